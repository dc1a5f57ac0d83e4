#pragma once

#include <string_view>

#include "framework/context.hpp"

namespace ordalo::testing {

// The names `front_end_named` knows, for usage texts.
inline constexpr std::string_view kFrontEndNames = "web|web-pages|web+web-pages";

// The front end of that name: "web" (the product's), "web-pages" (the page-test fixtures in
// tests/web-pages) or "web+web-pages" (both); nothing for another name.
const framework::AssetTable* front_end_named(std::string_view name);

}  // namespace ordalo::testing
