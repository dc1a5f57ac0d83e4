# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P BytesToSource.cmake
#
# Writes a C++ source defining
#   std::span<const std::uint8_t> ordalo::config::<name>();
# that returns the bytes of INPUT. Every byte is a hexadecimal escape, so no escape can run into
# the character after it.
foreach(required INPUT OUTPUT FUNCTION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "BytesToSource: ${required} is not given")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# 32 bytes to a line.
set(lines "")
set(offset 0)
while(offset LESS hex_length)
  string(SUBSTRING "${hex}" ${offset} 64 chunk)
  string(REGEX REPLACE "(..)" "\\\\x\\1" chunk "${chunk}")
  string(APPEND lines "    \"${chunk}\"\n")
  math(EXPR offset "${offset} + 64")
endwhile()
get_filename_component(input_name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp" "// Generated from ${input_name} at build time. Do not edit.
#include <cstdint>
#include <span>

namespace ordalo::config {

std::span<const std::uint8_t> ${FUNCTION}() {
  // The literal's terminating NUL is not one of the bytes.
  static constexpr unsigned char kBytes[] =
${lines}    ;
  return {kBytes, ${byte_count}};
}

}  // namespace ordalo::config
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
