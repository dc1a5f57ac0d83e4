/*
 * Gathers what the connector learns from files under the ProgramData folder: candidate access
 * tokens from service files and the first readable CA file. It also turns certificate text into
 * the grouped fingerprint shown to the user. Files are read with a size cap and kept only when
 * they are well-formed UTF-8. Tokens from the service files and from the saved connection for the
 * same endpoint are filtered to valid access tokens, sorted and deduplicated. The fingerprint
 * hashes the DER of the first certificate block, or the raw text when no block decodes.
 */
#include "connector/trust/trust_files.hpp"

#include <algorithm>
#include <filesystem>

#include "connector/store/connection_format.hpp"
#include "connector/store/saved_connection.hpp"
#include "connector/trust/pem_body.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/protected_file.hpp"
#include "platform/user_folders.hpp"

namespace ordalo::connector {
namespace {

constexpr std::string_view kTokenMember = "NORVI_CONNECTOR_TOKEN";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<std::string> read_utf8_file(const std::filesystem::path& program_data,
                                          std::string_view relative, std::size_t max_bytes) {
  auto text = platform::read_protected_file(program_data, std::filesystem::path(relative), max_bytes);
  // A failed read and text that is not well-formed UTF-8 both give nullopt.
  if (!text || !utf8::is_well_formed(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> token_of_service_file(const std::filesystem::path& program_data,
                                                 std::string_view relative) {
  auto text = read_utf8_file(program_data, relative, kServiceFileLimit);
  if (!text) return std::nullopt;
  // Any number of leading byte-order marks is dropped before the strict JSON parse.
  std::string_view rest = *text;
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  const auto value = json::parse_strict(rest);
  if (!value || !value->is_object()) return std::nullopt;
  const auto token = value->find(kTokenMember);
  // A missing member, or one that is not a string, gives nullopt; the token's form is checked only
  // later, in collect_connector_tokens.
  if (token == value->end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Only a CR directly before an LF is dropped, so "a\r\nb" and "a\nb" both give "a" and "b";
    // text that ends in LF adds a final empty line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The DER bytes of the first PEM certificate block, or nullopt when there is none that decodes.
std::optional<std::vector<std::uint8_t>> first_certificate_der(std::string_view text) {
  const auto lines = lines_of(text);
  auto line = std::ranges::find_if(
      lines, [](std::string_view l) { return l.starts_with("-----BEGIN CERTIFICATE"); });
  if (line == lines.end()) return std::nullopt;
  std::string body;
  // Lines up to the first one starting with -----END are joined with LF; with no END line, the
  // rest of the text is taken.
  for (++line; line != lines.end() && !line->starts_with("-----END"); ++line) (body += *line) += '\n';
  return pem_body_bytes(body);
}

}  // namespace

std::vector<std::string> collect_connector_tokens(std::string_view endpoint,
                                                  ConnectionStoreLock& lock) {
  std::vector<std::string> tokens;
  // Without a ProgramData folder no service file is read, so only the saved token can be offered.
  if (const auto folder = platform::environment_folder("ProgramData")) {
    for (const auto relative : kCandidateServiceFiles) {
      if (auto token = token_of_service_file(*folder, relative)) tokens.push_back(std::move(*token));
    }
  }
  // The saved token belongs to the saved server; offering it to whatever else listens at an
  // endpoint would hand it to any program that took that port first.
  if (const auto saved = load_saved_connection(lock); saved && *saved &&
                                                       (*saved)->endpoint == endpoint) {
    // This runs only when the load succeeded, something is stored and its address equals endpoint
    // exactly; a failed load adds nothing.
    tokens.push_back((*saved)->token);
  }
  std::erase_if(tokens, [](const std::string& token) { return !is_access_token(token); });
  // Sorting puts equal tokens side by side, so that unique can remove them; a token found both in
  // a file and in the saved connection is kept once.
  std::ranges::sort(tokens);
  const auto duplicates = std::ranges::unique(tokens);
  tokens.erase(duplicates.begin(), duplicates.end());
  return tokens;
}

std::optional<std::string> find_connector_ca_file() {
  const auto folder = platform::environment_folder("ProgramData");
  if (!folder) return std::nullopt;
  // Candidates are tried in list order, and the first one that reads as UTF-8 is returned.
  for (const auto relative : kCandidateCaFiles) {
    if (auto text = read_utf8_file(*folder, relative, kTrustFileLimit - 1)) return text;
  }
  return std::nullopt;
}

std::string certificate_display_fingerprint(std::string_view certificate_text) {
  const auto der = first_certificate_der(certificate_text);
  // When no block decodes, the text itself is hashed, so any text still gets a fingerprint.
  const auto digest = der ? crypto::sha256(*der) : crypto::sha256(certificate_text);
  const std::string hex = crypto::to_hex(digest, crypto::HexCase::Upper);
  std::string grouped;
  // Splits the hex into groups of four separated by blanks; 64 characters become 16 groups.
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    if (i > 0) grouped.push_back(' ');
    grouped.append(hex, i, 4);
  }
  return grouped;
}

}  // namespace ordalo::connector
