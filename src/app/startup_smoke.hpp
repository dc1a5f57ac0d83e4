#pragma once

#include <string>

#include "framework/context.hpp"

namespace ordalo::app {

// The start-up self-test: opens the first configured window on its page with the embedded
// front end, lets an acceptance script check the page from inside, and ends the process with
// 0 (passed), 1 (not passed) or 3 (no acknowledgement within 25 s). The report goes to standard
// output as one line of JSON.
int run_startup_smoke(const std::string& nonce);
// The same with another front end, for tests.
int run_startup_smoke(const std::string& nonce, const framework::AssetTable& assets);

// The script the self-test evaluates in every page that finished loading.
std::string startup_acceptance_script(const std::string& nonce);

}  // namespace ordalo::app
