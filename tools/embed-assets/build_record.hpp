#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace embed_assets {

// The key under which the table carries its build record.
inline constexpr std::string_view kBuildRecordKey = "/protection-manifest.json";

// One front-end file as it went into the table: its bytes in the folder and as embedded.
struct PreparedFile {
  std::string key;     // "/" + path inside the folder
  std::string source;  // the file in the front-end folder
  std::string output;  // what the table serves for it
};

// The build record: a JSON document saying how each file was prepared, with the SHA-256 digest
// and size of its source and output. `files` must be sorted by key. Nothing reads it at run time;
// it documents the build.
std::string build_record(const std::vector<PreparedFile>& files);

}  // namespace embed_assets
