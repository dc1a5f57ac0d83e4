#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/result.hpp"

// The published contract documents compiled into the program, keyed by their contract URLs
// (the contract host, one build setting, followed by a path). The PDFs themselves are the
// front end's assets under /contracts/; their digests are taken by the build.
namespace ordalo::documents {

inline constexpr std::string_view kContractNotAvailable = "contract_not_available";
inline constexpr std::string_view kContractVersionChanged = "contract_version_changed";
inline constexpr std::string_view kContractOpenFailed = "contract_open_failed";
inline constexpr std::string_view kContractSaveFailed = "contract_save_failed";

struct EmbeddedContract {
  std::string_view path;          // the contract URL after the host
  std::string_view template_key;
  std::string_view file_name;     // proposed by the save dialog
  std::string_view asset;         // the PDF among the front end's assets
  std::string_view sha256;        // of the PDF, lower-case hexadecimal, taken by the build
  std::size_t bytes;              // length of the PDF
};

std::span<const EmbeddedContract> embedded_contracts();

// The non-binding notices of the sandbox mode: they can be opened, not saved.
inline constexpr std::string_view kSandboxPaths[] = {"/test-notices", "/test-avv"};

// The entry whose contract URL is exactly `url` (whole string, case-sensitive), or
// kContractNotAvailable.
Result<const EmbeddedContract*> find_embedded_contract(std::string_view url, std::string_view contract_origin);

// The entry, when `sha256` names exactly its PDF (either case); kContractNotAvailable for an
// unknown URL, kContractVersionChanged for a malformed or other digest.
Result<const EmbeddedContract*> check_embedded_contract(std::string_view url, std::string_view sha256,
                                                        std::string_view contract_origin);

// True for the five contract URLs and the two sandbox URLs.
bool may_open_contract_url(std::string_view url, std::string_view contract_origin);

}  // namespace ordalo::documents
