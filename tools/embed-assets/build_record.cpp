#include "build_record.hpp"

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"

namespace embed_assets {

namespace {

// Files are served exactly as written (no bundler, no minifier), so every file is a copy and
// the table holds neither encrypted nor merged files nor source maps.
constexpr std::string_view kCopy = "copy";
constexpr int kSchemaVersion = 1;

}  // namespace

std::string build_record(const std::vector<PreparedFile>& files) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const PreparedFile& file : files) {
    entries.push_back({
        {"path", file.key.substr(1)},
        {"mode", kCopy},
        {"sourceSha256", ordalo::crypto::sha256_hex(file.source)},
        {"sourceBytes", file.source.size()},
        {"outputSha256", ordalo::crypto::sha256_hex(file.output)},
        {"outputBytes", file.output.size()},
    });
  }
  const nlohmann::ordered_json record = {
      {"schemaVersion", kSchemaVersion},
      {"mode", kCopy},
      {"encrypted", false},
      {"merged", false},
      {"sourceMaps", false},
      {"files", std::move(entries)},
  };
  return record.dump(2) + "\n";
}

}  // namespace embed_assets
