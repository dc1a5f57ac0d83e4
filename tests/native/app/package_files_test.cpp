// The files the package is built from beside the executable: the program icons drawn from the
// app mark and the desktop entry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "support/child_process.hpp"

namespace ordalo {
namespace {

namespace fs = std::filesystem;

// Icon files are read from the build tree, so the build must define ORDALO_BINARY_DIR for this to
// compile.
const fs::path kIcons = fs::path(ORDALO_BINARY_DIR) / "icons";
// The file name joins the identifier macro and the suffix literal at compile time.
const fs::path kDesktopEntry = fs::path(ORDALO_BINARY_DIR) / "linux" / (ORDALO_IDENTIFIER ".desktop");
// The signature a PNG file begins with, compared against the head of a file with starts_with.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Reads in binary mode so that no newline translation alters the bytes. A file that cannot be
// opened records a non-fatal failure and yields an empty string, which the callers' size
// assertions then stop on.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Walks from the last byte down and shifts left, so the first byte ends up least significant. For
// example, bytes 0x01 0x02 with size 2 give 0x0201 = 513. Callers pass sizes of 1, 2 or 4 and
// check the file length before reading.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i - 1]);
  }
  return value;
}

// Reads four bytes most significant first, as PNG and icns headers store them. For example, 00 00
// 01 00 gives 256.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

// The IHDR chunk type sits at offset 12, after the signature and the chunk's four-byte length,
// with width and height at 16 and 20. The size check keeps those reads inside the string. The file
// must also equal, byte for byte, the PNG the program embeds.
TEST(ProgramIcons, IconPngIsTheCompiledInWindowIconAt256Pixels) {
  const std::string png = read_file(kIcons / "icon.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_TRUE(png.starts_with(kPngSignature));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 256u) << "width";
  EXPECT_EQ(big_endian(png, 20), 256u) << "height";

  const std::span<const std::uint8_t> compiled_in = config::window_icon_png();
  EXPECT_EQ(std::string(compiled_in.begin(), compiled_in.end()), png);
}

// ICONDIR (reserved 0, type 1, count) and one 16-byte entry per image: width and height (0 means
// 256), …, size and offset of the image's bytes.
TEST(ProgramIcons, IcoHoldsTheWindowsSizesWithThe256ImageAsPng) {
  const std::string ico = read_file(kIcons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(little_endian(ico, 0, 2), 0u);
  EXPECT_EQ(little_endian(ico, 2, 2), 1u) << "not an icon file";
  const std::uint32_t count = little_endian(ico, 4, 2);
  // This checks that every directory entry lies inside the file before the loop reads it. count is
  // widened to size_t first, so 16 times it is computed in size_t.
  ASSERT_GE(ico.size(), 6 + 16 * std::size_t{count});

  std::vector<std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * std::size_t{i};
    // Width and height are single bytes at the start of the entry. The image's byte count and its
    // offset sit at 8 and 12.
    const std::uint32_t width = little_endian(ico, entry, 1) == 0 ? 256 : little_endian(ico, entry, 1);
    const std::uint32_t height = little_endian(ico, entry + 1, 1) == 0 ? 256 : little_endian(ico, entry + 1, 1);
    EXPECT_EQ(width, height);
    const std::uint32_t bytes = little_endian(ico, entry + 8, 4);
    const std::uint32_t offset = little_endian(ico, entry + 12, 4);
    // The sum is formed in size_t, so offset plus length cannot wrap before the comparison. A
    // failing image stops the test before the signature read below.
    ASSERT_LE(std::size_t{offset} + bytes, ico.size()) << "image " << width << " lies outside the file";
    // Only the 256 image is required to be PNG; the smaller images' contents are not inspected.
    if (width == 256) {
      EXPECT_TRUE(std::string_view(ico).substr(offset).starts_with(kPngSignature));
    }
    sizes.push_back(width);
  }
  // The sizes must appear in exactly this order, one image each.
  EXPECT_THAT(sizes, ::testing::ElementsAre(16, 24, 32, 48, 64, 256));
}

// 'icns' and the file's length, then elements of a four-letter type and a length that counts its
// own eight header bytes.
TEST(ProgramIcons, IcnsHoldsTheMacSizesFrom16To1024) {
  const std::string icns = read_file(kIcons / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The length in the header must equal the real file size.
  EXPECT_EQ(big_endian(icns, 4), icns.size());

  std::set<std::string> types;
  // Steps from element to element by each element's own length. The check that the length is at
  // least 8 guarantees progress, since a smaller length would never move past the header.
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size());
    const std::uint32_t length = big_endian(icns, at + 4);
    ASSERT_GE(length, 8u);
    types.insert(icns.substr(at, 4));
    at += length;
    ASSERT_LE(at, icns.size()) << "an element runs past the end";
  }
  // 16, 32, 48 and 128 as image and mask; 256, 512 and 1024 in one element each.
  EXPECT_THAT(types, ::testing::UnorderedElementsAre("is32", "s8mk", "il32", "l8mk", "ih32", "h8mk", "it32", "t8mk",
                                                     "ic08", "ic09", "ic10"));
}

// Splits each line at its first '=' only, so a value may itself contain '='. Lines without one,
// such as the group header, are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> desktop_entry_keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return keys;
}

TEST(DesktopEntry, NamesTheExecutableTheIconAndTheWindowClass) {
  const std::string text = read_file(kDesktopEntry);
  // The group header must be the very first line, followed by a newline.
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  const auto keys = desktop_entry_keys(text);
  // The launcher matches windows to the entry by their class, which the client sets to its
  // application identifier.
  EXPECT_EQ(keys.at("StartupWMClass"), "de.norvi.client");
  EXPECT_EQ(keys.at("Icon"), "de.norvi.client");
  EXPECT_EQ(keys.at("Exec"), "norvi-client");
  EXPECT_EQ(keys.at("Type"), "Application");
  EXPECT_EQ(keys.at("Comment"), "Ordalo Praxisnachrichten");
}

// Runs the system desktop-file-validate tool on the built entry, with environment_with({}) as its
// environment. The tool must exist at that fixed path, or the start fails.
TEST(DesktopEntry, PassesTheFreedesktopValidator) {
  auto validator = testing::ChildProcess::start({"/usr/bin/desktop-file-validate", kDesktopEntry.string()},
                                                testing::environment_with({}));
  ASSERT_TRUE(validator.has_value()) << validator.error() << " (desktop-file-utils, scripts/install-deps)";
  // finish waits up to 30 seconds for the tool to end.
  const auto ended = validator->finish(std::chrono::seconds(30));
  EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
  // Exit code 0 is not enough: any output, even hints, fails the test.
  EXPECT_EQ(ended.out, "") << "hints or warnings";
}

}  // namespace
}  // namespace ordalo
