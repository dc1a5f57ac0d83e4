#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "framework/context.hpp"

namespace ordalo::app {

// The GDT hand-over IPC self-test. The first process opens a minimised window, reports ready,
// and measures how its window comes forward when the second process hands over its arguments:
// exit 0 (held the focus 200 ms within 4000 ms), 1 (did not) or 3 (nothing arrived in 25 s).
int run_gdt_ipc_smoke(const std::string& nonce);

// Whole milliseconds from one instant to a later one; 0 when `to` is earlier.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

}  // namespace ordalo::app
