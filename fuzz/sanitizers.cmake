# Fuzzing builds instrument every target of the project: libFuzzer needs coverage counters in
# the library code the targets call, and AddressSanitizer and UndefinedBehaviorSanitizer must see
# its memory accesses. Undefined behaviour aborts, so the fuzzer records it as a crash.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ORDALO_FUZZ needs clang: configure with CC=clang CXX=clang++ (scripts/fuzz does).")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
