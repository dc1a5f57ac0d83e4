/*
 * Checks the application context that generated_context builds from the fixture assets: its name,
 * identifier and version, the one main window and its sizes, the update endpoints in their order,
 * and the updater's public key. The key is a base64 text of a two-line minisign key file, so the
 * test decodes it with a small helper built on OpenSSL's EVP_DecodeBlock. It then decodes the key
 * line inside and checks that the key id named in the comment line matches the key's own bytes.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "app/generated_context.hpp"
#include "config/app_config.hpp"
#include "ordalo_fixture_assets.hpp"

namespace ordalo::config {
namespace {

using app::generated_context;
using framework::AppContext;

// Standard base64 without line breaks; nothing for text that is not.
std::optional<std::string> base64_decode(std::string_view text) {
  // EVP_DecodeBlock works on whole 4-character groups, so other lengths and empty text are refused
  // before it is called.
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  // Each group gives at most 3 bytes, so 4n characters need room for 3n bytes.
  std::string out(text.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // A final group with one '=' makes EVP_DecodeBlock count 3 bytes for it; the cut keeps the 2
  // real ones.
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}

TEST(GeneratedContext, NamesTheApplication) {
  const AppContext context = generated_context(ordalo::testing::fixture_assets());
  EXPECT_EQ(context.product_name, "NORVI");
  EXPECT_EQ(context.identifier, "de.norvi.client");
  EXPECT_EQ(context.version, "26.12.3");
  EXPECT_EQ(context.assets, &ordalo::testing::fixture_assets());
}

TEST(GeneratedContext, OpensExactlyTheMainWindowInComposeSize) {
  const AppContext context = generated_context(ordalo::testing::fixture_assets());
  ASSERT_EQ(context.windows.size(), 1u);
  const framework::WindowConfig& main = context.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "start.html");
  EXPECT_EQ(main.title, "Ordalo \xC2\xB7 Nachricht");
  EXPECT_EQ(main.size.width, 680);
  EXPECT_EQ(main.size.height, 820);
  ASSERT_TRUE(main.min_size.has_value());
  EXPECT_EQ(main.min_size->width, 560);
  EXPECT_EQ(main.min_size->height, 680);
  EXPECT_TRUE(main.create);
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.resizable);
  EXPECT_FALSE(main.centered);
}

TEST(GeneratedContext, ReadsUpdatesFromBothDownloadOriginsInOrder) {
  const AppContext context = generated_context(ordalo::testing::fixture_assets());
  const VendorOrigins& vendor = vendor_origins();
  // The current download origin comes first, the former one second.
  EXPECT_EQ(context.updater.endpoints,
            (std::vector<std::string>{std::string(vendor.download) + "/updates/stable/latest.json",
                                      std::string(vendor.download_former) + "/updates/stable/latest.json"}));
  EXPECT_TRUE(context.updater.require_signed_version);
}

TEST(GeneratedContext, CarriesAMinisignPublicKeyFile) {
  const std::string& pubkey = generated_context(ordalo::testing::fixture_assets()).updater.pubkey;
  // 152 base64 characters decode to 114 bytes of key file.
  ASSERT_EQ(pubkey.size(), 152u);
  const std::optional<std::string> file = base64_decode(pubkey);
  ASSERT_TRUE(file.has_value());

  // "untrusted comment: minisign public key <KEY ID>\n<key line>\n"
  const std::size_t line_end = file->find('\n');
  ASSERT_NE(line_end, std::string::npos);
  const std::string comment = file->substr(0, line_end);
  const std::string key_line = file->substr(line_end + 1);
  // The newline is stripped before the key line is decoded, since the helper accepts no line
  // breaks.
  ASSERT_TRUE(key_line.ends_with('\n'));
  EXPECT_TRUE(comment.starts_with("untrusted comment: "));

  // The key line: "Ed", the 8-byte key id, the 32-byte Ed25519 public key.
  const std::optional<std::string> key = base64_decode(key_line.substr(0, key_line.size() - 1));
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ(key->substr(0, 2), "Ed");

  // minisign shows the key id as the little-endian number in upper-case hexadecimal.
  std::string key_id;
  // Bytes 2 to 9 hold the key id; walking from 9 down to 2 puts the most significant byte first,
  // so bytes 01 02 03 04 05 06 07 08 read as 0807060504030201.
  for (int i = 9; i >= 2; --i) {
    constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>((*key)[static_cast<std::size_t>(i)]);
    key_id += kHex[byte >> 4];
    key_id += kHex[byte & 0x0f];
  }
  EXPECT_TRUE(comment.ends_with(" " + key_id)) << comment;
}

}  // namespace
}  // namespace ordalo::config
