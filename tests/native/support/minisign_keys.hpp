#pragma once

// Minisign key pairs and signatures made with Debian's minisign tool, for tests that check the
// update facility against the reference implementation.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::testing {

// Runs a tool found on PATH (minisign, node) to its end; throws when it fails.
inline void run_tool(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "/usr/bin/env");
  auto child = ChildProcess::start(argv, environment_with({}));
  if (!child) throw std::runtime_error(child.error());
  auto ended = child->finish(std::chrono::seconds(30));
  if (ended.exit_code != 0) throw std::runtime_error(argv[1] + " failed: " + ended.err);
}

// A minisign key pair without a password, made with Debian's minisign tool.
struct MinisignKeys {
  explicit MinisignKeys(const std::filesystem::path& folder)
      : public_key(folder / "update.pub"), secret_key(folder / "update.key") {
    run_tool({"minisign", "-G", "-W", "-p", public_key.string(), "-s", secret_key.string()});
  }
  // The public-key file as the configuration carries it: base64 of the whole file.
  std::string configured() const { return crypto::base64_encode(read_file(public_key)); }

  std::filesystem::path public_key;
  std::filesystem::path secret_key;
};

}  // namespace ordalo::testing
