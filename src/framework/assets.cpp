#include "framework/assets.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace ordalo::framework {

// The entries are sorted by path at build time, so an exact lookup is a binary search: about
// eight comparisons for the product's table, no allocation and no normalisation of the key.
const Asset* AssetTable::find(std::string_view path) const {
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const Asset& asset, std::string_view key) { return asset.path < key; });
  if (it == assets.end() || it->path != path) {
    return nullptr;
  }
  return &*it;
}

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

std::optional<std::string> decompress(const Asset& asset) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::nullopt;
  }

  std::size_t available_in = asset.compressed.size();
  const std::uint8_t* next_in = asset.compressed.data();
  std::array<std::uint8_t, 64 * 1024> chunk;
  std::string plain;

  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);

    const std::size_t produced = chunk.size() - available_out;
    if (produced > kMaxAssetBytes - plain.size()) {
      return std::nullopt;
    }
    plain.append(reinterpret_cast<const char*>(chunk.data()), produced);

    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A value is exactly one stream; bytes after its end mean the value is damaged.
        if (available_in != 0) {
          return std::nullopt;
        }
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was handed over at once, so the stream is cut short.
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace ordalo::framework
