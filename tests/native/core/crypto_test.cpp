/*
 * Checks the hashing, hex and Base64 helpers against fixed vectors. SHA-256 digests are compared
 * as lowercase hex text, and hex formatting is tested in both letter cases along with
 * case-insensitive comparison of hex strings. Base64 is tested both ways: every canonical vector
 * must encode and then decode back to its plain text, and a strict decoder must refuse each
 * non-canonical form. The tests share no state.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ordalo::crypto {
namespace {

TEST(Sha256, KnownDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  // The input is streamed into the failure message, so a mismatch names the vector that broke.
  for (const auto& [input, hex] : cases) EXPECT_EQ(sha256_hex(input), hex) << input;
}

TEST(Sha256, HashesEmbeddedNulBytes) {
  // The length argument keeps the NUL in the string; built from the bare literal, the string would
  // end at the NUL. Both inequalities show that bytes after an embedded NUL are hashed.
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("ab"));
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
}

TEST(Hex, LowerAndUpperCase) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa5ff");
  EXPECT_EQ(to_hex(bytes, HexCase::Upper), "000FA5FF");
  // An empty span must give an empty string rather than fail.
  EXPECT_EQ(to_hex(std::span<const std::uint8_t>{}), "");
}

TEST(Hex, DigestComparisonIgnoresCaseOnly) {
  EXPECT_TRUE(hex_equal_ignoring_case("00ffAb", "00FFab"));
  EXPECT_FALSE(hex_equal_ignoring_case("00ff", "00fe"));
  // A difference in length alone must make the comparison false, so a matching prefix is not
  // enough.
  EXPECT_FALSE(hex_equal_ignoring_case("00ff", "00ff0"));
  // Only the hexadecimal letters fold: 'G' and 'g' stay different.
  EXPECT_FALSE(hex_equal_ignoring_case("g", "G"));
}

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, encoded] : cases) {
    // Every failure in this pass is labelled with the encoded text, because the plain text may be
    // empty or unprintable.
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    // ASSERT ends the test before a failed decode is dereferenced on the next line.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64, RefusesNonCanonicalInput) {
  const char* refused[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zh==",        // unused bits set: not the canonical form of "f"
      "Zm9=",        // unused bits set
      "Zm 9v",       // blank
      "Zm9v\n",      // line break
      "Zg==Zg==",    // padding before the end
      "Z===",        // three padding symbols
      "====",
      "Zm9-",        // URL-safe alphabet
      "Zm9_",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    // Every entry must give the empty result; none may decode to some nearby value.
    EXPECT_FALSE(base64_decode(text));
  }
}

}  // namespace
}  // namespace ordalo::crypto
