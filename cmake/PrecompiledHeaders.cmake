# ordalo_precompile_headers(<target> [HEADER...])
#
# Precompiles the headers nearly every translation unit reads, plus the given ones, for <target>.
# The standard library, the JSON library and asio are nine tenths of each unit's text after
# preprocessing, and parsing them took most of a clean build's compile time.
#
# A compiler cache (CMAKE_CXX_COMPILER_LAUNCHER, ccache) cannot cache a unit built on a
# precompiled header without settings of its own, and serves repeated builds better by itself,
# so the headers are precompiled only where no launcher is set: a clean build, as under CI.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(precompile_default OFF)
else()
  set(precompile_default ON)
endif()
option(ORDALO_PRECOMPILE_HEADERS "Precompile the common headers (default: on without a compiler launcher)"
  ${precompile_default})

set(ORDALO_COMMON_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <fstream>
  <functional> <future> <map> <memory> <mutex> <optional> <span> <string> <string_view>
  <thread> <utility> <vector>
  <nlohmann/json.hpp> <asio/post.hpp> <asio/thread_pool.hpp>)

function(ordalo_precompile_headers target)
  if(ORDALO_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ORDALO_COMMON_HEADERS} ${ARGN})
  endif()
endfunction()
