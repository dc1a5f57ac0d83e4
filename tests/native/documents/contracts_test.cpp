// The compiled-in contract documents: which URLs name them (exactly), which digests name their
// PDFs, which URLs may only be opened, and that the table's digests and the front end's assets
// are the very files the build set from the sources.

#include "documents/contracts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/crypto.hpp"
#include "framework/context.hpp"
#include "ordalo_web_assets.hpp"
#include "support/text.hpp"

namespace ordalo::documents {
namespace {

// Origin passed to each lookup; the test URLs are this origin followed by a contract path.
const std::string kOrigin = "https://vertrag.example.test";

using testing::upper;

// The table's order matters: entries are compared by index, and each lookup of origin plus path
// must return a pointer to that very entry.
TEST(EmbeddedContracts, TheFivePublishedDocuments) {
  struct Row {
    std::string_view path, template_key, file_name;
  };
  const Row expected[] = {
      {"/contracts/terms/1.0", "terms", "NORVI-Nutzungsbedingungen-1.0.pdf"},
      {"/contracts/terms/1.1", "terms-1.1", "NORVI-Nutzungsbedingungen-1.1.pdf"},
      {"/contracts/terms/1.2", "terms-1.2", "Ordalo-Nutzungsbedingungen-1.2.pdf"},
      {"/contracts/avv/1.1", "avv", "NORVI-AVV-Vertragsvorlage-1.1.pdf"},
      {"/contracts/avv/1.2", "avv-1.2", "Ordalo-AVV-Vertragsvorlage-1.2.pdf"},
  };
  const auto table = embedded_contracts();
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(table[i].path, expected[i].path);
    EXPECT_EQ(table[i].template_key, expected[i].template_key);
    EXPECT_EQ(table[i].file_name, expected[i].file_name);
    auto found = find_embedded_contract(kOrigin + std::string(expected[i].path), kOrigin);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, &table[i]);
  }
}

// Each URL is a near miss of the third entry's URL and is checked with that entry's correct
// digest, so only the URL can cause the refusal: a trailing slash, an upper-case host, the http
// scheme, another version, a query, no origin, a sandbox notice and an empty string.
TEST(EmbeddedContracts, UrlsAreComparedAsWholeStrings) {
  for (const std::string& url : std::vector<std::string>{
           kOrigin + "/contracts/terms/1.2/", "https://VERTRAG.example.test/contracts/terms/1.2",
        "http://vertrag.example.test/contracts/terms/1.2", kOrigin + "/contracts/terms/1.3",
        kOrigin + "/contracts/terms/1.2?x", "/contracts/terms/1.2", kOrigin + "/test-avv", ""}) {
    SCOPED_TRACE(url);
    auto found = check_embedded_contract(url, embedded_contracts()[2].sha256, kOrigin);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "contract_not_available");
  }
}

// An upper-case copy of the right digest passes; another entry's digest, one digit short, one
// digit long or with a non-hex digit, is reported as a changed version.
TEST(EmbeddedContracts, TheDigestMustNameTheEmbeddedFile) {
  const auto table = embedded_contracts();
  const std::string terms_1_2 = kOrigin + "/contracts/terms/1.2";
  EXPECT_TRUE(check_embedded_contract(terms_1_2, upper(std::string(table[2].sha256)), kOrigin));
  for (const std::string& digest : {std::string(table[1].sha256), std::string(table[2].sha256.substr(1)),
                                   std::string(table[2].sha256) + "0", "z" + std::string(table[2].sha256.substr(1))}) {
    SCOPED_TRACE(digest);
    auto checked = check_embedded_contract(terms_1_2, digest, kOrigin);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "contract_version_changed");
  }
}

// The two sandbox notice paths and every table path may be opened, but only table paths are
// documents; a trailing slash or another origin may not be opened.
TEST(EmbeddedContracts, SandboxNoticesOpenButAreNoDocuments) {
  for (const std::string_view path : {"/test-notices", "/test-avv"}) {
    EXPECT_TRUE(may_open_contract_url(kOrigin + std::string(path), kOrigin)) << path;
    EXPECT_FALSE(find_embedded_contract(kOrigin + std::string(path), kOrigin)) << path;
  }
  for (const auto& entry : embedded_contracts()) EXPECT_TRUE(may_open_contract_url(kOrigin + std::string(entry.path), kOrigin));
  EXPECT_FALSE(may_open_contract_url(kOrigin + "/test-avv/", kOrigin));
  EXPECT_FALSE(may_open_contract_url("https://example.org/test-avv", kOrigin));
}

// Each entry's asset must decompress to exactly its source file under the source directory's web
// folder, and its digest, byte count and PDF prefix must match the table.
TEST(EmbeddedContracts, DigestsAndAssetsAreTheFilesTheBuildSet) {
  const framework::AssetTable& assets = ordalo::web_assets();
  for (const auto& entry : embedded_contracts()) {
    SCOPED_TRACE(entry.asset);
    const framework::Asset* asset = assets.find(entry.asset);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->mime, "application/pdf");
    const auto embedded = framework::decompress(*asset);
    ASSERT_TRUE(embedded);
    // substr(1) drops the first character of the asset name, so the rest joins under the web
    // folder.
    std::ifstream file(std::filesystem::path(ORDALO_SOURCE_DIR) / "web" / entry.asset.substr(1), std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(*embedded, source);
    EXPECT_EQ(crypto::sha256_hex(*embedded), entry.sha256);
    EXPECT_EQ(embedded->size(), entry.bytes);
    EXPECT_TRUE(embedded->starts_with("%PDF-"));
  }
}

}  // namespace
}  // namespace ordalo::documents
