# The compiled-in application configuration and the product's front end as its asset table.
# Included from src/CMakeLists.txt once ordalo_shell and ordalo_client exist.
include(${CMAKE_CURRENT_LIST_DIR}/vendor.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/program_icons.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/contracts.cmake)

target_sources(ordalo_shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_config.cpp)
target_include_directories(ordalo_shell PUBLIC ${PROJECT_SOURCE_DIR})
# Only this file reads the vendor settings; everything else asks it, so a changed setting
# recompiles one file.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/app_config.cpp PROPERTIES COMPILE_DEFINITIONS
  "ORDALO_CONTRACT_ORIGIN=\"${ORDALO_CONTRACT_ORIGIN}\";ORDALO_CONTRACT_ORIGIN_FORMER=\"${ORDALO_CONTRACT_ORIGIN_FORMER}\";ORDALO_DOWNLOAD_ORIGIN=\"${ORDALO_DOWNLOAD_ORIGIN}\";ORDALO_DOWNLOAD_ORIGIN_FORMER=\"${ORDALO_DOWNLOAD_ORIGIN_FORMER}\";ORDALO_UPDATE_PUBKEY=\"${ORDALO_UPDATE_PUBKEY}\"")

# The pages take the mail domain from this generated module; it must exist before the asset
# table lists web/.
file(CONFIGURE OUTPUT ${PROJECT_SOURCE_DIR}/web/praxis-mail-domain.mjs CONTENT
  "// Made by the build from the mail-domain setting (config/vendor.cmake); not edited by hand.
export const praxisMailDomain = '@ORDALO_PRAXIS_MAIL_DOMAIN@';
" @ONLY)

ordalo_embed_assets(ordalo_web_assets DIRECTORY ${PROJECT_SOURCE_DIR}/web FUNCTION ordalo::web_assets)
# The start-up code in the shell library hands the table to the application context.
target_link_libraries(ordalo_shell PUBLIC ordalo_web_assets)
