/*
 * Tests how connector tokens are gathered and how the connector CA file is found under a temporary
 * ProgramData folder, and how a certificate text becomes a display fingerprint. Each test gets a
 * fresh folder from mkdtemp through the ProgramData variable, and an in-memory credential store
 * behind a ConnectionStoreLock. collect_connector_tokens merges tokens from two service.json paths
 * with the saved connection's token when its endpoint matches. The cases pin which files are
 * passed over for encoding, size, owner, permissions or symbolic links, and the byte order and
 * uniqueness of the token list.
 */
#include "connector/trust/trust_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "connector/store/connection_format.hpp"
#include "support/memory_credential_store.hpp"
#include "support/text.hpp"
#include "core/crypto.hpp"

namespace ordalo::connector {
namespace {

namespace fs = std::filesystem;

const std::string kLower = "a" + std::string(63, '1');  // sorts after kUpper
// 'B' is 0x42 and 'a' is 0x61, so bytewise order lists this token before kLower.
const std::string kUpper = "B" + std::string(63, '1');
const std::string kSavedConnectionToken = std::string(64, '7');
const char* const kSavedEndpoint = "https://192.168.178.20:4004";
// Two candidate paths for each kind of file. For the CA file the A path is taken before the B path
// when both qualify.
const char* const kServiceA = "NORVI/Server/bootstrap/service.json";
const char* const kServiceB = "NORVI/config/service.json";
const char* const kCaA = "NORVI/Server/recovery/status/connector-ca.pem";
const char* const kCaB = "NORVI/config/connector-ca.pem";

// The token sits under NORVI_CONNECTOR_TOKEN, next to an unrelated member that the reader must
// tolerate.
std::string service_json(const std::string& token) {
  return R"({"name":"norvi","NORVI_CONNECTOR_TOKEN":")" + token + R"("})";
}

using testing::padded;

// As Windows tools write it: a byte-order mark FF FE, which is no UTF-8, then the units.
std::string windows_utf16(std::string_view ascii) {
  // Each ASCII character becomes its own byte followed by a zero byte, so 'a' becomes 61 00.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// A ProgramData folder of its own for each test, and a credential store in memory.
class TrustFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ordalo-programdata-XXXXXX";
    // mkdtemp replaces the X characters in pattern in place, so the created path is read back from
    // pattern.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("ProgramData", root_.c_str(), 1);
  }
  // The variable is unset before the tree is removed, so no later test sees this folder.
  void TearDown() override {
    ::unsetenv("ProgramData");
    fs::remove_all(root_);
  }

  // Creates any missing parent folders. Binary mode writes byte-order marks and zero bytes
  // unchanged.
  void write(const std::string& relative, const std::string& content) {
    const fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  void save(const std::string& endpoint, const std::string& token) {
    memory_->put_text(write_connection_json({.endpoint = endpoint, .token = token, .ca_pem = "PEM"}));
  }

  // The default endpoint differs from kSavedEndpoint, so a saved token is left out unless the
  // caller names its endpoint.
  std::vector<std::string> tokens(const std::string& endpoint = "https://127.0.0.1:4004") {
    return collect_connector_tokens(endpoint, lock_);
  }

  fs::path root_;
  MemoryCredentialStore* memory_ = new MemoryCredentialStore;
  ConnectionStoreLock lock_{std::unique_ptr<CredentialStore>(memory_)};
};

using Tokens = std::vector<std::string>;

// With ProgramData unset, the files on disk are not found. Only a saved token whose endpoint
// matches is returned, and no CA file is found.
TEST_F(TrustFiles, WithoutProgramDataOnlyTheSavedTokenOfThatEndpointRemains) {
  write(kServiceA, service_json(kLower));
  write(kCaA, "PEM");
  ::unsetenv("ProgramData");
  EXPECT_EQ(tokens(), Tokens{});
  save(kSavedEndpoint, kSavedConnectionToken);
  EXPECT_EQ(tokens(kSavedEndpoint), Tokens{kSavedConnectionToken});
  EXPECT_EQ(find_connector_ca_file(), std::nullopt);
}

TEST_F(TrustFiles, ServiceFilesContributeOnlyATextTokenOfTheRightForm) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    Tokens expected;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"one token", service_json(kLower), "", {kLower}},
      {"byte-order marks skipped", bom + bom + service_json(kLower), "", {kLower}},
      {"byte-order mark in the second file", "", bom + service_json(kUpper), {kUpper}},
      {"number", R"({"NORVI_CONNECTOR_TOKEN":5})", "", {}},
      {"null", R"({"NORVI_CONNECTOR_TOKEN":null})", "", {}},
      {"array at top level", "[" + service_json(kLower) + "]", "", {}},
      {"63 characters", service_json(std::string(63, 'a')), "", {}},
      {"65 characters", service_json(std::string(65, 'a')), "", {}},
      {"trailing space", service_json(kLower + " "), "", {}},
      {"trailing garbage", service_json(kLower) + "x", "", {}},
      {"UTF-16", windows_utf16(service_json(kLower)), "", {}},
      {"invalid UTF-8", service_json(kLower) + "\xFF", "", {}},
      {"same token twice", service_json(kLower), service_json(kLower), {kLower}},
      {"sorted by byte", service_json(kLower), service_json(kUpper), {kUpper, kLower}},
      {"at the size limit", padded(service_json(kLower), kServiceFileLimit), "", {kLower}},
      {"over the size limit", padded(service_json(kLower), kServiceFileLimit + 1), "", {}},
  };
  // Each case clears the NORVI tree first, and an empty string means that file is not written. A
  // token must be exactly 64 characters of text. Any number of UTF-8 byte-order marks are skipped,
  // UTF-16 is refused, duplicates are merged and the list is sorted bytewise.
  for (const auto& c : cases) {
    fs::remove_all(root_ / "NORVI");
    if (!c.first.empty()) write(kServiceA, c.first);
    if (!c.second.empty()) write(kServiceB, c.second);
    EXPECT_EQ(tokens(), c.expected) << c.name;
  }
}

// A saved token equal to a file token appears once. A different saved token is added only for its
// own endpoint, after the file token, because '7' (0x37) sorts before 'a' (0x61).
TEST_F(TrustFiles, SavedTokenGoesOnlyToItsOwnEndpointAndIsListedOnce) {
  write(kServiceA, service_json(kSavedConnectionToken));
  write(kServiceB, service_json(kSavedConnectionToken));
  save(kSavedEndpoint, kSavedConnectionToken);
  EXPECT_EQ(tokens(kSavedEndpoint), Tokens{kSavedConnectionToken});

  save(kSavedEndpoint, kLower);
  EXPECT_EQ(tokens(kSavedEndpoint), (Tokens{kSavedConnectionToken, kLower}));
  EXPECT_EQ(tokens("https://127.0.0.1:4004"), Tokens{kSavedConnectionToken})
      << "the saved device token must not be offered to another endpoint";
}

// Both an unreadable saved record and a poisoned store lock are skipped, and the token from the
// file is still returned.
TEST_F(TrustFiles, UnreadableSavedConnectionIsPassedOver) {
  write(kServiceA, service_json(kLower));
  memory_->put_text("[]");
  EXPECT_EQ(tokens(), Tokens{kLower});
  lock_.poison();
  EXPECT_EQ(tokens(), Tokens{kLower});
}

TEST_F(TrustFiles, TrustFileMustBeShorterThan16000BytesAndUtf8) {
  struct Case {
    const char* name;
    std::optional<std::string> first;
    std::optional<std::string> second;
    std::optional<std::string> expected;
  };
  // 15,999 bytes is the largest accepted size. A 16,000-byte first file falls through to the
  // second file. A UTF-8 byte-order mark stays part of the returned text.
  const std::string long_text(15999, 'x');
  const Case cases[] = {
      {"first wins", "first", "second", "first"},
      {"15,999 bytes taken", long_text, "second", long_text},
      {"16,000 bytes passed over", long_text + "x", "second", "second"},
      {"UTF-16 passed over", windows_utf16("first"), "second", "second"},
      {"byte-order mark kept", "\xEF\xBB\xBF" "first", std::nullopt, "\xEF\xBB\xBF" "first"},
      {"second alone", std::nullopt, "second", "second"},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "NORVI");
    if (c.first) write(kCaA, *c.first);
    if (c.second) write(kCaB, *c.second);
    EXPECT_EQ(find_connector_ca_file(), c.expected) << c.name;
  }
}

// Files and folders another user could have written are not trusted.
TEST_F(TrustFiles, FilesOthersCanChangeArePassedOver) {
  struct Case {
    const char* name;
    fs::path target;
    fs::perms added;
  };
  const Case cases[] = {
      {"file writable by everyone", kCaA, fs::perms::others_write},
      {"file writable by the group", kCaA, fs::perms::group_write},
      {"folder writable by everyone", "NORVI/Server/recovery", fs::perms::others_write},
      {"ProgramData writable by everyone", "", fs::perms::others_write},
  };
  // Each case adds one permission and removes it again afterwards, so later cases and TearDown
  // start from normal modes. Making ProgramData writable disqualifies both files, since both sit
  // below it. A writable recovery folder disqualifies only the first.
  for (const auto& c : cases) {
    fs::remove_all(root_ / "NORVI");
    write(kCaA, "first");
    write(kCaB, "second");
    fs::permissions(root_ / c.target, c.added, fs::perm_options::add);
    const auto expected = c.target.empty() ? std::nullopt : std::optional<std::string>("second");
    EXPECT_EQ(find_connector_ca_file(), expected) << c.name;
    fs::permissions(root_ / c.target, c.added, fs::perm_options::remove);
  }
}

// A symbolic link at the first CA path points to a real file, but the link is not followed, so the
// second file is used.
TEST_F(TrustFiles, LinksBelowProgramDataAreNotFollowed) {
  write("elsewhere/connector-ca.pem", "linked");
  fs::create_directories((root_ / kCaA).parent_path());
  fs::create_symlink(root_ / "elsewhere/connector-ca.pem", root_ / kCaA);
  write(kCaB, "second");
  EXPECT_EQ(find_connector_ca_file(), "second");
}

TEST_F(TrustFiles, FileOfAnotherOwnerIsPassedOver) {
  // Changing a file's owner needs root. Once the second service file belongs to uid 12345, only
  // the first token remains.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  write(kServiceA, service_json(kLower));
  write(kServiceB, service_json(kUpper));
  ASSERT_EQ(::chown((root_ / kServiceB).c_str(), 12345, 12345), 0);
  EXPECT_EQ(tokens(), Tokens{kLower});
}

// Uppercases hex digits and groups them in fours with spaces, so "abcd1234" becomes "ABCD 1234".
std::string grouped(const std::string& lower_hex) {
  std::string out;
  for (std::size_t i = 0; i < lower_hex.size(); i += 4) {
    if (i > 0) out += ' ';
    for (char c : lower_hex.substr(i, 4)) out += static_cast<char>(std::toupper(c));
  }
  return out;
}

// When a PEM block's body decodes, its decoded bytes are fingerprinted, and only the first block
// counts. A carriage return, text before the block, a missing end line or a longer begin line does
// not stop decoding. An empty body, a space inside the base64 or missing padding instead fall back
// to the grouped SHA-256 of the whole text.
TEST(CertificateFingerprint, FirstDecodableBlockOrElseTheWholeText) {
  // "aGVsbG8=" is the base64 of "hello".
  const std::string hello = "2CF2 4DBA 5FB0 A30E 26E8 3B2A C5B9 E29E 1B16 1E5C 1FA7 425E 7304 3362 938B 9824";
  const std::string empty = "E3B0 C442 98FC 1C14 9AFB F4C8 996F B924 27AE 41E4 649B 934C A495 991B 7852 B855";
  const std::string block = "-----BEGIN CERTIFICATE-----\naGVs\nbG8=\n-----END CERTIFICATE-----\n";
  const std::string empty_body = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
  const std::string stray_space = "-----BEGIN CERTIFICATE-----\naGVs bG8=\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string text;
    std::string fingerprint;
  };
  const Case cases[] = {
      {"LF", block, hello},
      {"CRLF", "-----BEGIN CERTIFICATE-----\r\naGVs\r\nbG8=\r\n-----END CERTIFICATE-----\r\n", hello},
      {"text before the block", "subject=CN Praxis\n" + block, hello},
      {"two certificates", block + "-----BEGIN CERTIFICATE-----\nd29ybGQ=\n-----END CERTIFICATE-----\n",
       hello},
      {"no end line", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n", hello},
      {"longer begin line", "-----BEGIN CERTIFICATE REQUEST-----\naGVsbG8=\n-----END\n", hello},
      {"empty text", "", empty},
      {"empty body", empty_body, grouped(crypto::sha256_hex(empty_body))},
      {"stray space", stray_space, grouped(crypto::sha256_hex(stray_space))},
      {"missing padding", "-----BEGIN CERTIFICATE-----\naGVsbG8\n-----END CERTIFICATE-----\n",
       grouped(crypto::sha256_hex(
           "-----BEGIN CERTIFICATE-----\naGVsbG8\n-----END CERTIFICATE-----\n"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(certificate_display_fingerprint(c.text), c.fingerprint) << c.name;
  }
  // 64 hex digits plus 15 separating spaces give the 79 characters of the grouped form.
  EXPECT_EQ(hello.size(), 79u);
}

}  // namespace
}  // namespace ordalo::connector
