// Signatures made by Debian's minisign tool, checked by the update facility's own verifier.

#include "framework/update/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::framework {
namespace {

using testing::read_file;

// Each test gets a fresh folder with a key pair in it and a package file that SetUp writes;
// members are initialised in declaration order, so folder_ must stay declared before keys_ and
// package_, which both use its path.
class MinisignTest : public ::testing::Test {
 protected:
  // Signs the package file with the tool; "-l" makes the legacy (not prehashed) form.
  std::string sign(const std::vector<std::string>& options = {}) {
    // The options are inserted at position 2, right after "-S", so "-l" gives {"minisign", "-S",
    // "-l", "-s", key, "-m", package}; the tool writes the signature beside the package with
    // ".minisig" appended, and that file is read back.
    std::vector<std::string> argv{"minisign", "-S", "-s", keys_.secret_key.string(), "-m", package_.string()};
    argv.insert(argv.begin() + 2, options.begin(), options.end());
    testing::run_tool(argv);
    return read_file(package_.string() + ".minisig");
  }
  // The message is handed over as raw bytes through a span over the string's buffer, so the string
  // must outlive the call.
  Result<minisign::Verified> verify(const std::string& signature, const std::string& message) const {
    return minisign::verify(read_file(keys_.public_key), signature,
                            std::span(reinterpret_cast<const unsigned char*>(message.data()), message.size()));
  }

  testing::TempDir folder_;
  testing::MinisignKeys keys_{folder_.path()};
  // This file name reappears in the trusted comment checked below.
  std::filesystem::path package_ = folder_.path() / "NORVI-26.12.4-ubuntu-x64.AppImage";
  // 100000 'p' plus "end" gives 100003 bytes, so byte 50000 in the tampering test lies inside the
  // 'p' run.
  std::string content_ = std::string(100000, 'p') + "end";

  // The temporary ofstream is closed at the end of the statement, so the file is complete before
  // any test signs it.
  void SetUp() override { std::ofstream(package_, std::ios::binary) << content_; }
};

TEST_F(MinisignTest, AcceptsBothFormsOfTheTool) {
  for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"-l"}}) {
    SCOPED_TRACE(options.empty() ? "prehashed" : "plain");
    auto verified = verify(sign(options), content_);
    ASSERT_TRUE(verified) << verified.error();
    // The tool's trusted comment carries the signed file's name after a tab and "file:", in both
    // signature forms.
    EXPECT_TRUE(verified->trusted_comment.find("\tfile:NORVI-26.12.4-ubuntu-x64.AppImage") != std::string::npos)
        << verified->trusted_comment;
  }
}

TEST_F(MinisignTest, TheKeyLineAloneServesAsPublicKey) {
  const auto key_file = read_file(keys_.public_key);
  // The key file's first line is its untrusted comment; cutting after the first newline leaves
  // only the key line, with its newline, and verify still accepts it.
  const auto key_line = key_file.substr(key_file.find('\n') + 1);
  const std::string message = content_;
  auto verified = minisign::verify(key_line, sign(),
                                   std::span(reinterpret_cast<const unsigned char*>(message.data()), message.size()));
  EXPECT_TRUE(verified) << verified.error();
}

TEST_F(MinisignTest, RefusesWhatWasNotSignedByThisKey) {
  const auto signature = sign();
  std::string changed = content_;
  // Flipping the low bit turns one 'p' into 'q', so the signature itself is unchanged but no
  // longer matches the content.
  changed[50000] ^= 0x01;
  EXPECT_EQ(verify(signature, changed).error(), "the package signature does not verify");

  testing::TempDir other;
  // A second key pair in another folder yields a distinct error naming another key, not the
  // generic verification failure.
  const testing::MinisignKeys foreign(other.path());
  EXPECT_EQ(minisign::verify(read_file(foreign.public_key), signature,
                             std::span(reinterpret_cast<const unsigned char*>(content_.data()), content_.size()))
                .error(),
            "the package was signed with another key");

  // The trusted comment is covered by the global signature.
  std::string forged = signature;
  // "file:" occurs only in the trusted comment line, so only that line changes; the package
  // signature still holds and the failure comes from the global signature.
  forged.replace(forged.find("file:"), 5, "fILE:");
  EXPECT_EQ(verify(forged, content_).error(), "the trusted comment signature does not verify");

  // Malformed input only has to fail; no particular message is required.
  EXPECT_FALSE(verify("untrusted comment: x\nnot base64\n", content_));
}

}  // namespace
}  // namespace ordalo::framework
