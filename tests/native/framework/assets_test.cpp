/*
 * Checks the embedded asset table built from the fixture folder. Each non-hidden file becomes one
 * entry keyed by its path with a leading slash, stored brotli-compressed, with a MIME type taken
 * from its extension; the table also holds a generated build record that describes every copied
 * file. The helpers read files straight from disk and decompress entries, so each test compares
 * the table with the source bytes. Further tests cover the script hash list, the hash expression
 * itself, the refusal of damaged or oversized streams, and the embedder program refusing a folder
 * that already holds a build record.
 */
#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "framework/script_hash.hpp"
#include "ordalo_fixture_assets.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::framework {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtureFolder = fs::path(ORDALO_SOURCE_DIR) / "tests/fixtures/assets";

const AssetTable& fixture() { return ordalo::testing::fixture_assets(); }

// Keys start with '/', so substr(1) gives the path relative to the fixture folder. A file that
// cannot be opened reads as empty.
std::string read_fixture(std::string_view key) {
  std::ifstream in(kFixtureFolder / key.substr(1), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failure is added to the running test rather than aborting it. The helper then returns an empty
// string, so the caller's own comparison also fails and shows the key.
std::string decompressed(std::string_view key) {
  const Asset* asset = fixture().find(key);
  if (asset == nullptr) {
    ADD_FAILURE() << key << " is not in the table";
    return {};
  }
  const std::optional<std::string> plain = decompress(*asset);
  if (!plain) {
    ADD_FAILURE() << key << " does not decompress";
    return {};
  }
  return *plain;
}

// Compresses at quality 1 into a buffer of the encoder's worst-case size, then shrinks the buffer
// to the size the encoder reports. Used to build inputs just at and just over kMaxAssetBytes.
std::vector<std::uint8_t> brotli(const std::string& plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  EXPECT_EQ(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                  reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

std::optional<std::string> decompress_bytes(const std::vector<std::uint8_t>& bytes) {
  // decompress takes an Asset, so the raw bytes are wrapped in a throwaway one.
  return decompress(Asset{"/x", "text/plain", bytes});
}

bool is_script_key(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// The build record is produced by the embedder rather than read from the folder, so it is in the
// table but not on disk.
constexpr std::string_view kBuildRecord = "/protection-manifest.json";

// The keys of the fixture folder's files, hidden ones left out, in no particular order.
std::vector<std::string> keys_on_disk() {
  std::vector<std::string> keys;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kFixtureFolder)) {
    const std::string relative = entry.path().lexically_relative(kFixtureFolder).generic_string();
    // An entry is skipped when its relative path begins with a dot; directories are skipped by
    // is_regular_file.
    if (entry.is_regular_file() && !relative.starts_with('.')) {
      keys.push_back("/" + relative);
    }
  }
  return keys;
}

TEST(AssetTable, HoldsEveryFileOfTheFolderExceptHiddenOnesAndDecodesEachToItsBytes) {
  const std::vector<std::string> on_disk = keys_on_disk();
  std::vector<std::string> expected = on_disk;
  // The table must hold exactly the files on disk plus the build record, in any order.
  expected.emplace_back(kBuildRecord);
  std::vector<std::string> keys_in_table;
  for (const Asset& asset : fixture().assets) {
    keys_in_table.emplace_back(asset.path);
  }
  EXPECT_THAT(keys_in_table, ::testing::UnorderedElementsAreArray(expected));

  for (const std::string& key : on_disk) {
    EXPECT_EQ(decompressed(key), read_fixture(key)) << key;
  }
}

TEST(BuildRecord, DescribesEveryOtherEntryAsAByteIdenticalCopySortedByPath) {
  const Asset* asset = fixture().find(kBuildRecord);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->mime, "application/json");
  const nlohmann::json record = nlohmann::json::parse(decompressed(kBuildRecord));

  EXPECT_EQ(record.at("schemaVersion"), 1);
  // Every file is recorded as a plain copy, so each entry's source and output sizes and digests
  // must be equal.
  EXPECT_EQ(record.at("mode"), "copy");
  EXPECT_EQ(record.at("encrypted"), false);
  EXPECT_EQ(record.at("merged"), false);
  EXPECT_EQ(record.at("sourceMaps"), false);

  std::vector<std::string> expected_paths;
  for (const std::string& key : keys_on_disk()) {
    expected_paths.push_back(key.substr(1));
  }
  // The record lists its files sorted by path without the leading slash, matching this sorted
  // list.
  std::ranges::sort(expected_paths);
  std::vector<std::string> paths;
  for (const nlohmann::json& file : record.at("files")) {
    const std::string path = file.at("path");
    paths.push_back(path);
    const std::string bytes = read_fixture("/" + path);
    EXPECT_EQ(file.at("mode"), "copy") << path;
    EXPECT_EQ(file.at("sourceBytes"), bytes.size()) << path;
    EXPECT_EQ(file.at("outputBytes"), bytes.size()) << path;
    EXPECT_EQ(file.at("outputSha256"), file.at("sourceSha256")) << path;
  }
  EXPECT_EQ(paths, expected_paths);
}

TEST(BuildRecord, DigestsAreTheLowerCaseHexSha256OfTheFile) {
  // Computed apart from the program: sha256sum <file>
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"start.js", "3b5dde110d8032df0b1461ccd2f207460304ed1d904d0e24f1f82f27c4a52589"},
      {"empty.txt", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"grows-when-compressed.png", "de8e32bb564fefa13502f88a7cb7fc2517965f7f48e5bae96d7f7c622af4731a"},
  };
  // The digests were computed outside the program, so they check the embedder's hashing on its own
  // terms.
  const nlohmann::json record = nlohmann::json::parse(decompressed(kBuildRecord));
  for (const auto& [path, digest] : cases) {
    const auto& files = record.at("files");
    const auto file = std::ranges::find_if(files, [&](const nlohmann::json& f) { return f.at("path") == path; });
    ASSERT_NE(file, files.end()) << path;
    EXPECT_EQ(file->at("sourceSha256"), digest) << path;
    EXPECT_EQ(file->at("outputSha256"), digest) << path;
  }
}

TEST(BuildRecord, TheEmbedderRefusesAFolderThatAlreadyHoldsOne) {
  const testing::TempDir folder;
  // A folder with a page and a file at the build record's path, which the embedder must refuse.
  std::ofstream(folder.path() / "start.html") << "<!doctype html>";
  std::ofstream(folder.path() / "protection-manifest.json") << "{}";
  const fs::path source = folder.path() / "table.cpp";

  // Runs the embedder as a child process with the input folder, the output source, the output
  // header and a namespace.
  auto embedder = testing::ChildProcess::start(
      {ORDALO_EMBED_ASSETS_EXE, folder.path().string(), source.string(), (folder.path() / "table.hpp").string(),
       "ordalo::testing::refused"},
      testing::environment_with({}));
  ASSERT_TRUE(embedder.has_value()) << embedder.error();
  const auto ended = embedder->finish(std::chrono::seconds(30));
  EXPECT_EQ(ended.exit_code, 1);
  EXPECT_THAT(ended.err, ::testing::HasSubstr("/protection-manifest.json is written by the embedder"));
  // The refusal comes before any output source is written.
  EXPECT_FALSE(fs::exists(source));
}

TEST(AssetTable, KeysAreSortedUniqueAndFreeOfQueries) {
  // A copy of the entries, checked in table order.
  const auto keys = fixture().assets;
  ASSERT_FALSE(keys.empty());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(keys[i].path.starts_with('/')) << keys[i].path;
    EXPECT_EQ(keys[i].path.find_first_of("?#\\"), std::string_view::npos) << keys[i].path;
    if (i > 0) {
      // Each key must be strictly greater than the one before, which means the keys are sorted and
      // none repeats.
      EXPECT_LT(keys[i - 1].path, keys[i].path);
    }
  }
}

TEST(AssetTable, FindsOnlyTheExactKey) {
  EXPECT_EQ(fixture().find("/start.html")->path, "/start.html");
  EXPECT_EQ(fixture().find("/lists/patient-lists-ui.mjs")->path, "/lists/patient-lists-ui.mjs");
  EXPECT_EQ(fixture().find("/fonts/OFL.txt")->path, "/fonts/OFL.txt");

  // Near misses: changed case, a missing or doubled slash, a query or fragment, a dot segment, a
  // directory, a trailing blank, and keys that sort before the first or after the last entry. Only
  // an exact match finds an entry.
  const std::string_view misses[] = {
      "/Start.html",  "/start.HTML",          "/fonts/ofl.txt",        "start.html",
      "//start.html", "/start.html?v=1",      "/start.html#top",       "/lists/../start.html",
      "/lists",       "/lists/",              "/",                     "",
      "/.hidden-note", "/start.html ",        "/zzz-after-the-last",   "/0-before-the-first",
  };
  for (const std::string_view key : misses) {
    EXPECT_EQ(fixture().find(key), nullptr) << '"' << key << '"';
  }
}

TEST(AssetTable, ContentTypeFollowsTheExtension) {
  // A file with no extension, such as LICENSE, gets text/plain just as .txt does.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/start.html", "text/html"},
      {"/start.js", "text/javascript"},
      {"/lists/patient-lists-ui.mjs", "text/javascript"},
      {"/start.css", "text/css"},
      {"/app-mark.svg", "image/svg+xml"},
      {"/grows-when-compressed.png", "image/png"},
      {"/fonts/Sample.ttf", "font/ttf"},
      {"/contracts/manifest.json", "application/json"},
      {"/contracts/sample.pdf", "application/pdf"},
      {"/fonts/OFL.txt", "text/plain"},
      {"/icons/LICENSE", "text/plain"},
  };
  for (const auto& [key, mime] : cases) {
    const Asset* asset = fixture().find(key);
    ASSERT_NE(asset, nullptr) << key;
    EXPECT_EQ(asset->mime, mime) << key;
  }
}

TEST(AssetTable, StoresEveryValueCompressedEvenWhenThatIsLarger) {
  const Asset* png = fixture().find("/grows-when-compressed.png");
  ASSERT_NE(png, nullptr);
  const std::string plain = read_fixture("/grows-when-compressed.png");
  // The PNG grows under compression, yet it is stored compressed all the same.
  EXPECT_GT(png->compressed.size(), plain.size());
  EXPECT_EQ(decompress(*png), plain);

  const Asset* empty = fixture().find("/empty.txt");
  ASSERT_NE(empty, nullptr);
  // An empty file still gets an entry, and that entry decompresses to an empty string.
  EXPECT_EQ(decompress(*empty), std::string());
}

TEST(AssetTable, HasExactlyOneHashPerScriptMatchingItsContent) {
  // Computed apart from the program: openssl dgst -sha256 -binary <file> | base64
  const std::vector<std::string> expected = {
      "'sha256-O13eEQ2AMt8LFGHM0vIHRgME7R2QTQ4k8fgvJ8SlJYk='",  // start.js
      "'sha256-/wI2n/LmTqWvgrRhi7AN/0EVsW8n9OOiazHfg53xvKQ='",  // lists/patient-lists-ui.mjs
  };
  // script_hashes must hold one expression for each .js or .mjs entry. It is compared both with
  // values computed outside the program and with hashes of the decompressed content.
  const std::vector<std::string> hashes(fixture().script_hashes.begin(), fixture().script_hashes.end());
  EXPECT_THAT(hashes, ::testing::UnorderedElementsAreArray(expected));

  std::vector<std::string> from_content;
  for (const Asset& asset : fixture().assets) {
    if (is_script_key(asset.path)) {
      from_content.push_back(script_hash_source(decompressed(asset.path)));
    }
  }
  EXPECT_THAT(hashes, ::testing::UnorderedElementsAreArray(from_content));
}

TEST(ScriptHash, IsTheBase64Sha256SourceExpression) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
      {std::string_view("\0\xff", 2), "'sha256-But9amnuGeX733SQGNPSq/oEvL0TZdsxLrhtxxaTibg='"},
  };
  for (const auto& [script, source] : cases) {
    EXPECT_EQ(script_hash_source(script), source);
  }
}

TEST(ScriptHash, ChangesWhenOneByteChanges) {
  const std::string script = decompressed("/start.js");
  std::string changed = script;
  // Flipping the lowest bit of the last byte is the smallest possible change to the script.
  changed.back() ^= 0x01;
  EXPECT_NE(script_hash_source(script), script_hash_source(changed));
}

TEST(Decompress, RefusesDamagedStreams) {
  const Asset* js = fixture().find("/start.js");
  ASSERT_NE(js, nullptr);
  const std::vector<std::uint8_t> good(js->compressed.begin(), js->compressed.end());
  ASSERT_TRUE(decompress_bytes(good).has_value());

  // Dropping the last byte and appending a zero byte check that the stream must end exactly where
  // the stored value ends.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x00);

  const std::pair<std::string_view, std::vector<std::uint8_t>> cases[] = {
      {"empty value", {}},
      {"not brotli", {'h', 'e', 'l', 'l', 'o'}},
      {"cut short", truncated},
      {"bytes after the stream", trailing},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(decompress_bytes(bytes), std::nullopt) << name;
  }
}

TEST(Decompress, StopsAtTheAssetLimit) {
  // Exactly kMaxAssetBytes decompresses; one byte more makes decompress return nullopt.
  const std::string at_limit(kMaxAssetBytes, 'a');
  const std::optional<std::string> plain = decompress_bytes(brotli(at_limit));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), kMaxAssetBytes);

  EXPECT_EQ(decompress_bytes(brotli(at_limit + 'a')), std::nullopt);
}

}  // namespace
}  // namespace ordalo::framework
