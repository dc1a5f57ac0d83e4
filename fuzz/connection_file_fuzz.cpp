// A connection file's bytes through the same steps the import takes before it asks the server:
// UTF-8 check, byte-order marks dropped, the JSON form read, the validity rules applied. A
// connection read from a file must write and read back unchanged, as the credential store keeps
// it in that form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connector/store/connection_format.hpp"
#include "connector/connection_import.hpp"
#include "core/utf8.hpp"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ordalo::connector;
  if (size > kMaxConnectionFileBytes) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!ordalo::utf8::is_well_formed(text)) return 0;
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const auto connection = read_connection_json(text);
  if (!connection) return 0;
  static_cast<void>(is_valid_connection(*connection));
  const std::string written = write_connection_json(*connection);
  const auto reread = read_connection_json(written);
  if (!reread) fault("written connection does not read back", written);
  if (*reread != *connection) fault("written connection reads back different", written);
  return 0;
}
