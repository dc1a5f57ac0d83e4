# The contract documents: the PDFs that tools/contract-documents/prepare sets into web/contracts/
# (embedded there with the rest of the front end), the digests the native contract table takes
# from them, the descriptors the simulator hands out, and the contract host for the pages.
# Included from config/app_config.cmake.
set(contract_pdfs)
foreach(document terms-1.0 terms-1.1 terms-1.2 avv-1.1 avv-1.2)
  list(APPEND contract_pdfs ${PROJECT_SOURCE_DIR}/web/contracts/${document}.pdf)
endforeach()
set(contract_out ${PROJECT_BINARY_DIR}/contracts)
add_custom_command(
  OUTPUT ${contract_out}/contract_digests.hpp ${contract_out}/descriptors.json
  COMMAND ${CMAKE_COMMAND} -DPDF_DIR=${PROJECT_SOURCE_DIR}/web/contracts
          -DCONTRACT_ORIGIN=${ORDALO_CONTRACT_ORIGIN}
          -DHEADER=${contract_out}/contract_digests.hpp -DDESCRIPTORS=${contract_out}/descriptors.json
          -P ${CMAKE_CURRENT_LIST_DIR}/contract_digests.cmake
  DEPENDS ${contract_pdfs} ${CMAKE_CURRENT_LIST_DIR}/contract_digests.cmake
  COMMENT "Taking the digests of the contract documents"
  VERBATIM)
add_custom_target(ordalo_contract_digests DEPENDS ${contract_out}/contract_digests.hpp ${contract_out}/descriptors.json)
add_dependencies(ordalo_shell ordalo_contract_digests)
target_include_directories(ordalo_shell PRIVATE ${contract_out})
# Only the contract table reads the digests.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/documents/contracts.cpp PROPERTIES
  OBJECT_DEPENDS ${contract_out}/contract_digests.hpp)

# The pages take the contract host from this generated module, the native table from the
# configuration: one setting for both.
file(CONFIGURE OUTPUT ${PROJECT_SOURCE_DIR}/web/contract-origin.mjs CONTENT
  "// Made by the build from the contract-host setting (config/vendor.cmake); not edited by hand.
export const CONTRACT_ORIGIN = '@ORDALO_CONTRACT_ORIGIN@';
" @ONLY)
