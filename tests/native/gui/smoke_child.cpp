// The start-up self-test over a test front end, as a process of its own: the self-test ends the
// process that runs it.
//   smoke_child <page case> <nonce>
// Page cases: each is a start page that would pass (tests/smoke-pages/start-page) with one
// change that makes the self-test fail or wait.
//   without-logo   its start.html without the logo (tests/smoke-pages/without-logo)
//   missing-asset  without login.js, one of the ten assets the self-test fetches
//   wrong-nonce    its start.js acknowledges with the nonce in capitals (tests/smoke-pages/wrong-nonce)

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup_smoke.hpp"
#include "ordalo_smoke_start_page.hpp"
#include "ordalo_smoke_without_logo.hpp"
#include "ordalo_smoke_wrong_nonce.hpp"

namespace {

using ordalo::framework::Asset;
using ordalo::framework::AssetTable;

// An asset table made of a base table, with the files of an overlay in place of the same paths
// and without the left-out paths. Lives as long as the tables it was made of.
class ComposedTable {
 public:
  ComposedTable(const AssetTable& base, const AssetTable* overlay, std::set<std::string_view> left_out) {
    for (const Asset& asset : base.assets) {
      const bool replaced = overlay != nullptr && overlay->find(asset.path) != nullptr;
      if (!replaced && !left_out.contains(asset.path)) assets_.push_back(asset);
    }
    hashes_.assign(base.script_hashes.begin(), base.script_hashes.end());
    if (overlay != nullptr) {
      assets_.insert(assets_.end(), overlay->assets.begin(), overlay->assets.end());
      hashes_.insert(hashes_.end(), overlay->script_hashes.begin(), overlay->script_hashes.end());
    }
    // Lookups search by path.
    std::ranges::sort(assets_, {}, &Asset::path);
    table_ = AssetTable{assets_, hashes_};
  }

  const AssetTable& table() const { return table_; }

 private:
  std::vector<Asset> assets_;
  std::vector<std::string_view> hashes_;
  AssetTable table_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ordalo::testing;
  if (argc != 3) {
    std::fprintf(stderr, "usage: smoke_child <page case> <nonce>\n");
    return 2;
  }
  const std::string_view page_case = argv[1];
  const std::string nonce = argv[2];
  if (page_case == "without-logo") {
    const ComposedTable table(smoke_start_page(), &smoke_without_logo(), {});
    return ordalo::app::run_startup_smoke(nonce, table.table());
  }
  if (page_case == "missing-asset") {
    const ComposedTable table(smoke_start_page(), nullptr, {"/login.js"});
    return ordalo::app::run_startup_smoke(nonce, table.table());
  }
  if (page_case == "wrong-nonce") {
    const ComposedTable table(smoke_start_page(), &smoke_wrong_nonce(), {});
    return ordalo::app::run_startup_smoke(nonce, table.table());
  }
  std::fprintf(stderr, "smoke_child: unknown page case\n");
  return 2;
}
