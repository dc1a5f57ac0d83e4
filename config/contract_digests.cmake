# Run as a script by config/contracts.cmake at build time:
#   cmake -DPDF_DIR=… -DCONTRACT_ORIGIN=… -DHEADER=… -DDESCRIPTORS=… -P contract_digests.cmake
# Takes the SHA-256 and length of every contract PDF into the native contract table's header,
# and writes the contract descriptors the practice-server simulator hands out, so that both
# always name exactly the files the program embeds. Nobody types a digest.
set(documents terms-1.0 terms-1.1 terms-1.2 avv-1.1 avv-1.2)

set(rows "")
set(by_kind_terms "")
set(by_kind_avv "")
foreach(document IN LISTS documents)
  set(pdf "${PDF_DIR}/${document}.pdf")
  if(NOT EXISTS "${pdf}")
    message(FATAL_ERROR "${pdf} is missing; tools/contract-documents/prepare makes it")
  endif()
  file(SHA256 "${pdf}" digest)
  file(SIZE "${pdf}" bytes)
  string(APPEND rows "    {\"/contracts/${document}.pdf\", \"${digest}\", ${bytes}},\n")
  string(REGEX MATCH "^[a-z]+" kind "${document}")
  string(REGEX REPLACE "^[a-z]+-" "" version "${document}")
  if(NOT by_kind_${kind} STREQUAL "")
    string(APPEND by_kind_${kind} ",\n")
  endif()
  string(APPEND by_kind_${kind}
    "    \"${version}\": {\"version\": \"${version}\", \"url\": \"${CONTRACT_ORIGIN}/contracts/${kind}/${version}\", \"sha256\": \"${digest}\"}")
endforeach()

file(WRITE "${HEADER}.tmp" "#pragma once
// Made by config/contract_digests.cmake from the contract PDFs; not edited by hand.
#include <cstddef>
#include <string_view>
namespace ordalo::documents {
struct ContractDigest {
  std::string_view asset;
  std::string_view sha256;
  std::size_t bytes;
};
inline constexpr ContractDigest kContractDigests[] = {
${rows}};
}  // namespace ordalo::documents
")
file(WRITE "${DESCRIPTORS}.tmp" "{
  \"origin\": \"${CONTRACT_ORIGIN}\",
  \"sandbox\": {\"terms\": \"${CONTRACT_ORIGIN}/test-notices\", \"avv\": \"${CONTRACT_ORIGIN}/test-avv\"},
  \"terms\": {
${by_kind_terms}
  },
  \"avv\": {
${by_kind_avv}
  }
}
")
# Rewritten only when changed, so that nothing that includes them builds again for nothing.
file(COPY_FILE "${HEADER}.tmp" "${HEADER}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${DESCRIPTORS}.tmp" "${DESCRIPTORS}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.tmp" "${DESCRIPTORS}.tmp")
