#include "front_ends.hpp"

#include "ordalo_web_assets.hpp"
#include "ordalo_web_test_pages.hpp"

namespace ordalo::testing {

namespace {

struct FrontEnd {
  std::string_view name;
  const framework::AssetTable& (*table)();
};

constexpr FrontEnd kFrontEnds[] = {
    {"web", ordalo::web_assets},
    {"web-pages", ordalo::testing::web_pages},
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
