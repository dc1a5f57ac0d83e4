/*
 * Checks the served content security policy. generated_context must carry the configured policy
 * text unchanged, and policy_with_script_hashes must append the table's script hashes at the end
 * of the script-src directive and change nothing else. Without a script-src directive, without a
 * table, or without any hashes, the policy stays as configured.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/generated_context.hpp"
#include "config/app_config.hpp"
#include "framework/csp.hpp"
#include "ordalo_fixture_assets.hpp"

namespace ordalo::framework {
namespace {

// Rebuilds the expected policy from the configured vendor origins, with the directives in the
// expected order.
std::string configured_policy() {
  const config::VendorOrigins& vendor = config::vendor_origins();
  return "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
         "font-src 'self'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost "
         "http://127.0.0.1:4004 " +
         std::string(vendor.contract) + " " + std::string(vendor.contract_former) + " " +
         std::string(vendor.download) + " " + std::string(vendor.download_former);
}

TEST(ContentSecurityPolicy, IsTheConfiguredPolicyByteForByte) {
  const AppContext context = app::generated_context(ordalo::testing::fixture_assets());
  EXPECT_EQ(context.content_security_policy, configured_policy());
}

TEST(ContentSecurityPolicy, AddsTheTableScriptHashesToScriptSrcOnly) {
  const AssetTable& table = ordalo::testing::fixture_assets();
  ASSERT_EQ(table.script_hashes.size(), 2u);
  const AppContext context = app::generated_context(table);

  const std::string policy = configured_policy();
  const std::string script_src = "script-src 'self'";
  std::string expected = policy;
  // The hashes go right after script-src's sources, in table order, each preceded by a single
  // space.
  expected.insert(policy.find(script_src) + script_src.size(),
                  " " + std::string(table.script_hashes[0]) + " " + std::string(table.script_hashes[1]));
  EXPECT_EQ(policy_with_script_hashes(context), expected);
}

TEST(ContentSecurityPolicy, PlacesHashesAtTheEndOfTheScriptSrcDirectiveWhereverItIs) {
  constexpr std::string_view kHashes[] = {"'sha256-A'", "'sha256-B'"};
  // A table with no assets and just two hashes, which is all that policy_with_script_hashes reads
  // here.
  const AssetTable table{{}, kHashes};

  // Blanks before a semicolon stay after the inserted hashes, and script-src-elem is not taken for
  // script-src.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"script-src 'self'", "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"default-src 'self'; script-src 'self'  ; img-src data:",
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'  ; img-src data:"},
      {"script-src-elem 'self'; script-src 'none'",
       "script-src-elem 'self'; script-src 'none' 'sha256-A' 'sha256-B'"},
      // Without script-src, default-src governs scripts; a hash-only script-src would drop 'self'.
      {"default-src 'self'; script-src-elem 'self'", "default-src 'self'; script-src-elem 'self'"},
      {"", ""},
  };
  for (const auto& [configured, served] : cases) {
    AppContext context;
    context.content_security_policy = configured;
    context.assets = &table;
    EXPECT_EQ(policy_with_script_hashes(context), served) << configured;
  }
}

TEST(ContentSecurityPolicy, StaysAsConfiguredWithoutScriptHashes) {
  const AssetTable table{};
  AppContext context;
  context.content_security_policy = "default-src 'self'; script-src 'self'";
  EXPECT_EQ(policy_with_script_hashes(context), context.content_security_policy);
  // Neither a null assets pointer nor a table without hashes changes the policy.
  context.assets = &table;
  EXPECT_EQ(policy_with_script_hashes(context), context.content_security_policy);
}

}  // namespace
}  // namespace ordalo::framework
