/*
 * Checks the pair of download origins and the rule that decides whether a package URL counts as
 * live. The origins must come from the vendor table in config, primary first and legacy second.
 * is_live_package_url is then run over a table of version, URL, operating system and architecture
 * cases, each of which must give the expected live flag.
 */
#include "app/download_origins.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace ordalo::app {
namespace {

TEST(DownloadOrigins, ComeFromTheBuiltInTableInOrder) {
  const auto& origins = download_origins();
  EXPECT_EQ(origins.primary, config::vendor_origins().download);
  EXPECT_EQ(origins.legacy, config::vendor_origins().download_former);
  for (const auto& origin : {origins.primary, origins.legacy}) {
    EXPECT_TRUE(origin.starts_with("https://")) << origin;
    EXPECT_FALSE(origin.ends_with("/")) << origin;
  }
  EXPECT_NE(origins.primary, origins.legacy);
}

// Only an exact URL under the legacy origin counts. The same path under the primary origin fails,
// and so do a trailing slash, a query, a lowercase name in the file, 'Windows' instead of
// 'windows' and 'x64' instead of 'x86_64'.
TEST(LivePackageUrl, Table) {
  const std::string legacy = download_origins().legacy;
  const std::string primary = download_origins().primary;
  const std::string windows = legacy + "/releases/client-live/26.12.3/NORVI-26.12.3-x64-setup.exe";
  struct Case {
    std::string version, url, os, arch;
    bool live;
  };
  // The version must be three dot-separated numbers, so two or four parts, a suffix, a leading v
  // or an empty part all fail. A part of ten digits passes, one of eleven fails, and a leading
  // zero as in 01 is allowed. The mac package matches only aarch64.
  const Case cases[] = {
      {"26.12.3", windows, "windows", "x86_64", true},
      {"26.12.3", primary + "/releases/client-live/26.12.3/NORVI-26.12.3-x64-setup.exe", "windows", "x86_64", false},
      {"26.12.3", windows + "/", "windows", "x86_64", false},
      {"26.12.3", windows + "?x=1", "windows", "x86_64", false},
      {"26.12.3", legacy + "/releases/client-live/26.12.3/norvi-26.12.3-x64-setup.exe", "windows", "x86_64", false},
      {"26.12.3", windows, "Windows", "x86_64", false},
      {"26.12.3", windows, "windows", "x64", false},
      {"26.12", legacy + "/releases/client-live/26.12/NORVI-26.12-x64-setup.exe", "windows", "x86_64", false},
      {"26.12.3.1", legacy + "/releases/client-live/26.12.3.1/NORVI-26.12.3.1-x64-setup.exe", "windows", "x86_64", false},
      {"26.12.3-beta", legacy + "/releases/client-live/26.12.3-beta/NORVI-26.12.3-beta-x64-setup.exe", "windows", "x86_64", false},
      {"v26.12.3", legacy + "/releases/client-live/v26.12.3/NORVI-v26.12.3-x64-setup.exe", "windows", "x86_64", false},
      {"26..3", legacy + "/releases/client-live/26..3/NORVI-26..3-x64-setup.exe", "windows", "x86_64", false},
      {"12345678901.1.1", legacy + "/releases/client-live/12345678901.1.1/NORVI-12345678901.1.1-x64-setup.exe", "windows", "x86_64", false},
      {"1234567890.1.1", legacy + "/releases/client-live/1234567890.1.1/NORVI-1234567890.1.1-x64-setup.exe", "windows", "x86_64", true},
      {"01.2.3", legacy + "/releases/client-live/01.2.3/NORVI-01.2.3-x64-setup.exe", "windows", "x86_64", true},
      {"26.12.3", legacy + "/releases/client-live/26.12.3/NORVI-26.12.3-ubuntu-x64.AppImage", "linux", "x86_64", true},
      {"26.12.3", legacy + "/releases/client-live/26.12.3/NORVI-26.12.3-macos-arm64.app.tar.gz", "macos", "aarch64", true},
      {"26.12.3", legacy + "/releases/client-live/26.12.3/NORVI-26.12.3-macos-arm64.app.tar.gz", "macos", "x86_64", false},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE names the case in any failure raised by the loop body.
    SCOPED_TRACE(c.version + " " + c.os + " " + c.arch + " " + c.url);
    EXPECT_EQ(is_live_package_url(c.version, c.url, c.os, c.arch), c.live);
  }
}

}  // namespace
}  // namespace ordalo::app
