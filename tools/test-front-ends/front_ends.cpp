#include "front_ends.hpp"

#include <algorithm>
#include <vector>

#include "ordalo_web_assets.hpp"
#include "ordalo_web_test_pages.hpp"

namespace ordalo::testing {

namespace {

// The product's front end with the page-test fixtures beside it, so that a test page (the
// component gallery) runs on the real style sheets and scripts. The two folders share no path;
// should they ever, the fixture wins, and the product file's script hash still goes with it.
const framework::AssetTable& web_with_test_pages() {
  static const auto merged = [] {
    struct Merged {
      std::vector<framework::Asset> assets;
      std::vector<std::string_view> hashes;
    } result;
    const auto& pages = ordalo::testing::web_pages();
    const auto& web = ordalo::web_assets();
    result.assets.assign(pages.assets.begin(), pages.assets.end());
    for (const auto& asset : web.assets) {
      if (pages.find(asset.path) == nullptr) {
        result.assets.push_back(asset);
      }
    }
    std::ranges::sort(result.assets, {}, &framework::Asset::path);
    result.hashes.assign(pages.script_hashes.begin(), pages.script_hashes.end());
    result.hashes.insert(result.hashes.end(), web.script_hashes.begin(), web.script_hashes.end());
    return result;
  }();
  static const framework::AssetTable table{merged.assets, merged.hashes};
  return table;
}

struct FrontEnd {
  std::string_view name;
  const framework::AssetTable& (*table)();
};

constexpr FrontEnd kFrontEnds[] = {
    {"web", ordalo::web_assets},
    {"web-pages", ordalo::testing::web_pages},
    {"web+web-pages", web_with_test_pages},
};

}  // namespace

const framework::AssetTable* front_end_named(std::string_view name) {
  for (const FrontEnd& front_end : kFrontEnds) {
    if (front_end.name == name) {
      return &front_end.table();
    }
  }
  return nullptr;
}

}  // namespace ordalo::testing
