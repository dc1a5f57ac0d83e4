# The program's icons, drawn from the app mark (web/app-mark.svg) at build time: icons/icon.png is
# the window icon on Linux and is compiled into the client; icons/icon.ico and icons/icon.icns
# are the same drawing for the Windows and macOS packages. The desktop entry names the icon and
# the window class. Included from config/app_config.cmake.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
find_program(PNG2ICNS png2icns REQUIRED)

set(ORDALO_APP_MARK ${PROJECT_SOURCE_DIR}/web/app-mark.svg)
set(ORDALO_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(icon_sizes_dir ${ORDALO_ICON_DIR}/sizes)
# Sizes each format holds: Windows shows 16 to 64 and the large 256; macOS its own set.
set(ico_sizes 16 24 32 48 64)
set(icns_sizes 16 32 48 128 256 512 1024)
set(window_icon_size 256)

set(render_commands)
set(rendered)
foreach(size IN LISTS ico_sizes icns_sizes window_icon_size)
  if(NOT ${size} IN_LIST rendered)
    list(APPEND rendered ${size})
    list(APPEND render_commands
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${icon_sizes_dir}/${size}.png
              ${ORDALO_APP_MARK})
  endif()
endforeach()
list(TRANSFORM ico_sizes REPLACE "(.+)" "${icon_sizes_dir}/\\1.png" OUTPUT_VARIABLE ico_inputs)
list(TRANSFORM icns_sizes REPLACE "(.+)" "${icon_sizes_dir}/\\1.png" OUTPUT_VARIABLE icns_inputs)

add_custom_command(
  OUTPUT ${ORDALO_ICON_DIR}/icon.png ${ORDALO_ICON_DIR}/icon.ico ${ORDALO_ICON_DIR}/icon.icns
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_sizes_dir}
  ${render_commands}
  COMMAND ${CMAKE_COMMAND} -E copy ${icon_sizes_dir}/${window_icon_size}.png ${ORDALO_ICON_DIR}/icon.png
  # The 256-pixel image is kept as PNG, as Windows expects for that size.
  COMMAND ${ICOTOOL} --create --output=${ORDALO_ICON_DIR}/icon.ico ${ico_inputs}
          --raw=${icon_sizes_dir}/256.png
  COMMAND ${PNG2ICNS} ${ORDALO_ICON_DIR}/icon.icns ${icns_inputs}
  DEPENDS ${ORDALO_APP_MARK}
  COMMENT "Drawing the program icons from web/app-mark.svg"
  VERBATIM)
add_custom_target(ordalo_program_icons ALL
  DEPENDS ${ORDALO_ICON_DIR}/icon.png ${ORDALO_ICON_DIR}/icon.ico ${ORDALO_ICON_DIR}/icon.icns)

# The window icon inside the client: nothing of the program is read from disk at run time.
set(window_icon_source ${CMAKE_CURRENT_BINARY_DIR}/window_icon.cpp)
add_custom_command(
  OUTPUT ${window_icon_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${ORDALO_ICON_DIR}/icon.png -DOUTPUT=${window_icon_source}
          -DFUNCTION=window_icon_png -P ${PROJECT_SOURCE_DIR}/cmake/BytesToSource.cmake
  DEPENDS ${ORDALO_ICON_DIR}/icon.png ${PROJECT_SOURCE_DIR}/cmake/BytesToSource.cmake
  COMMENT "Compiling in the window icon"
  VERBATIM)
target_sources(ordalo_shell PRIVATE ${window_icon_source})

# The desktop entry: the launcher groups the windows by StartupWMClass, which must be the
# window class the client sets (its application identifier).
configure_file(${CMAKE_CURRENT_LIST_DIR}/linux/desktop-entry.desktop.in
  ${PROJECT_BINARY_DIR}/linux/${ORDALO_IDENTIFIER}.desktop @ONLY)

include(GNUInstallDirs)
install(TARGETS ordalo_client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/linux/${ORDALO_IDENTIFIER}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORDALO_ICON_DIR}/icon.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${window_icon_size}x${window_icon_size}/apps
  RENAME ${ORDALO_IDENTIFIER}.png)
