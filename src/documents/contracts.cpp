/*
 * Builds, at compile time, a table of the five contract documents, each joined with the digest and
 * length the build generated for its asset, and answers contract URLs against it. A URL names an
 * entry only when it is the origin followed by the entry's path. check_embedded_contract adds a
 * digest comparison to that lookup, and may_open_contract_url also admits the sandbox paths. Found
 * entries are pointers into the static table.
 */
#include "documents/contracts.hpp"

#include <algorithm>
#include <array>

#include "core/crypto.hpp"
#include "documents/avv_download.hpp"
// Made by the build from the PDFs: kContractDigests, one {asset, sha256, bytes} per document.
#include "contract_digests.hpp"

namespace ordalo::documents {

namespace {

// Runs while the constexpr table is built; reaching the throw during constant evaluation makes the
// table no constant expression, so an asset without a generated digest stops the compile.
constexpr const ContractDigest& digest_of(std::string_view asset) {
  for (const ContractDigest& entry : kContractDigests) {
    if (entry.asset == asset) return entry;
  }
  throw "the build made no digest for this contract document";
}

constexpr EmbeddedContract contract(std::string_view path, std::string_view template_key, std::string_view file_name,
                                    std::string_view asset) {
  const ContractDigest& digest = digest_of(asset);
  return {path, template_key, file_name, asset, digest.sha256, digest.bytes};
}

constexpr std::array kContracts = {
    contract("/contracts/terms/1.0", "terms", "NORVI-Nutzungsbedingungen-1.0.pdf", "/contracts/terms-1.0.pdf"),
    contract("/contracts/terms/1.1", "terms-1.1", "NORVI-Nutzungsbedingungen-1.1.pdf", "/contracts/terms-1.1.pdf"),
    contract("/contracts/terms/1.2", "terms-1.2", "Ordalo-Nutzungsbedingungen-1.2.pdf", "/contracts/terms-1.2.pdf"),
    contract("/contracts/avv/1.1", "avv", "NORVI-AVV-Vertragsvorlage-1.1.pdf", "/contracts/avv-1.1.pdf"),
    contract("/contracts/avv/1.2", "avv-1.2", "Ordalo-AVV-Vertragsvorlage-1.2.pdf", "/contracts/avv-1.2.pdf"),
};

// The URL is the origin followed by the path, compared as one whole string.
bool names(std::string_view url, std::string_view contract_origin, std::string_view path) {
  return url.size() == contract_origin.size() + path.size() && url.starts_with(contract_origin) &&
         url.ends_with(path);
}

}  // namespace

std::span<const EmbeddedContract> embedded_contracts() { return kContracts; }

Result<const EmbeddedContract*> find_embedded_contract(std::string_view url, std::string_view contract_origin) {
  const auto found = std::ranges::find_if(
      kContracts, [&](const EmbeddedContract& entry) { return names(url, contract_origin, entry.path); });
  if (found == kContracts.end()) return fail(std::string(kContractNotAvailable));
  return &*found;
}

Result<const EmbeddedContract*> check_embedded_contract(std::string_view url, std::string_view sha256,
                                                        std::string_view contract_origin) {
  auto entry = find_embedded_contract(url, contract_origin);
  // An unknown URL keeps its kContractNotAvailable error unchanged.
  if (!entry) return entry;
  if (!is_sha256_hex(sha256) || !crypto::hex_equal_ignoring_case((*entry)->sha256, sha256)) {
    return fail(std::string(kContractVersionChanged));
  }
  return entry;
}

bool may_open_contract_url(std::string_view url, std::string_view contract_origin) {
  // Sandbox URLs pass here but never through find_embedded_contract, so they cannot be checked for
  // saving.
  return find_embedded_contract(url, contract_origin).has_value() ||
         std::ranges::any_of(kSandboxPaths, [&](std::string_view path) { return names(url, contract_origin, path); });
}

}  // namespace ordalo::documents
