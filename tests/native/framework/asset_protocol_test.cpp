/*
 * Checks answer_asset_request, which turns a request target into an answer from an asset table.
 * Each answer carries a status, a content type and exactly three headers, one of them the given
 * policy, and a found asset's body is its decompressed bytes. Missing assets and a null table both
 * give 404 with text/plain.
 */
#include "framework/asset_protocol.hpp"

#include <gtest/gtest.h>

#include <map>

#include "ordalo_fixture_assets.hpp"

namespace ordalo::framework {
namespace {

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self' 'sha256-x'";

std::map<std::string, std::string> headers_of(const AssetResponse& response) {
  return {response.headers.begin(), response.headers.end()};
}

TEST(AssetProtocol, AnswersCarryTypePolicyAndNoSniffing) {
  struct Case {
    std::string target;
    int status;
    std::string type;
  };
  // The query and fragment are cut off and "%2E" is decoded before lookup. Keys match
  // case-sensitively, and a lone "%" or an escape that decodes to NUL gives 404.
  const std::vector<Case> cases = {
      {"/start.html", 200, "text/html"},
      {"/start.js?v=2#top", 200, "text/javascript"},
      {"/lists/patient-lists-ui.mjs", 200, "text/javascript"},
      {"/start%2Ecss", 200, "text/css"},
      {"/missing.html", 404, "text/plain"},
      {"/START.HTML", 404, "text/plain"},
      {"/", 404, "text/plain"},
      {"/start.html%", 404, "text/plain"},
      {"/start.html%00", 404, "text/plain"},
  };
  for (const Case& c : cases) {
    const AssetResponse response = answer_asset_request(&testing::fixture_assets(), kPolicy, c.target);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.content_type, c.type) << c.target;
    const auto headers = headers_of(response);
    // Three headers even on a 404, so error answers carry the policy and nosniff as well.
    EXPECT_EQ(headers.size(), 3u) << c.target;
    EXPECT_EQ(headers.at("Content-Type"), c.type) << c.target;
    EXPECT_EQ(headers.at("Content-Security-Policy"), kPolicy) << c.target;
    EXPECT_EQ(headers.at("X-Content-Type-Options"), "nosniff") << c.target;
  }
}

TEST(AssetProtocol, BodyIsTheDecompressedFile) {
  const auto* asset = testing::fixture_assets().find("/start.css");
  ASSERT_NE(asset, nullptr);
  const AssetResponse response = answer_asset_request(&testing::fixture_assets(), kPolicy, "/start.css");
  EXPECT_EQ(response.body, decompress(*asset).value());
  EXPECT_FALSE(response.body.empty());
}

TEST(AssetProtocol, WithoutATableEverythingIsMissing) {
  EXPECT_EQ(answer_asset_request(nullptr, kPolicy, "/start.html").status, 404);
}

}  // namespace
}  // namespace ordalo::framework
