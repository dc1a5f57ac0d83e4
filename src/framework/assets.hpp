#pragma once

#include <cstddef>

#include "framework/context.hpp"

namespace ordalo::framework {

// The largest file the asset table may hold, decompressed. The embedder refuses bigger files at
// build time, and `decompress` stops at this size, so a damaged or hostile value cannot make the
// process allocate without bound.
inline constexpr std::size_t kMaxAssetBytes = std::size_t{32} << 20;

}  // namespace ordalo::framework
