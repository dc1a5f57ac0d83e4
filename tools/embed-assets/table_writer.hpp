#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace embed_assets {

// One file of the folder, ready to be written into the table.
struct EmbeddedFile {
  std::string key;                          // "/" + path inside the folder
  std::string_view mime;
  std::string compressed;                   // one complete brotli stream
  std::optional<std::string> script_hash;   // "'sha256-…'" for scripts
};

// A qualified C++ function name such as "ordalo::web_assets", split into its parts.
struct FunctionName {
  std::vector<std::string> namespaces;
  std::string name;
};

// Nothing when the text is not a qualified C++ identifier.
std::optional<FunctionName> parse_function_name(std::string_view qualified);

// The header declaring the table's function.
std::string table_header(const FunctionName& function);

// The source defining the table; `files` must be sorted by key. `header_name` is the file name
// of the header from `table_header`, included by the source.
std::string table_source(const std::vector<EmbeddedFile>& files, const FunctionName& function,
                         std::string_view header_name);

}  // namespace embed_assets
