# ordalo_embed_assets(<target> DIRECTORY <dir> FUNCTION <qualified function name>)
#
# Makes <target>, a static library holding every file of <dir> as a compiled-in asset table, and
# the header <target>.hpp declaring
#   const ::ordalo::framework::AssetTable& <function>();
# Linking <target> puts the header on the include path. The table is made again whenever a file
# of the folder changes, is added or is removed, and whenever the embedder itself changes.
function(ordalo_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DIRECTORY;FUNCTION" "")
  if(NOT ARG_DIRECTORY OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "ordalo_embed_assets(${target}): DIRECTORY and FUNCTION are required")
  endif()
  get_filename_component(folder "${ARG_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "ordalo_embed_assets(${target}): ${folder} is not a folder")
  endif()

  # CONFIGURE_DEPENDS re-runs the glob on every build, so an added or removed file reconfigures.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  list(SORT inputs)

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(source "${out_dir}/${target}.cpp")
  set(header "${out_dir}/${target}.hpp")
  # A removed file makes no remaining input newer than the table; the list of inputs, rewritten
  # only when it changes, carries that change to the build.
  set(input_list "${out_dir}/inputs.txt")
  string(REPLACE ";" "\n" input_lines "${inputs}")
  file(CONFIGURE OUTPUT "${input_list}" CONTENT "${input_lines}\n" @ONLY)

  add_custom_command(
    OUTPUT "${source}" "${header}"
    COMMAND ordalo_embed_assets "${folder}" "${source}" "${header}" "${ARG_FUNCTION}"
    DEPENDS ordalo_embed_assets ${inputs} "${input_list}"
    COMMENT "Embedding ${ARG_DIRECTORY} as ${ARG_FUNCTION}()"
    VERBATIM)

  add_library(${target} STATIC "${source}" "${header}")
  # Debug information would only repeat every byte of the table.
  set_source_files_properties("${source}" PROPERTIES COMPILE_OPTIONS "-g0")
  # The generated code needs only the table's types, not the rest of the shell.
  target_include_directories(${target} PUBLIC "${out_dir}" "${PROJECT_SOURCE_DIR}/src")
endfunction()
