// The layers of src/ as their includes show them: only the composition root (src/app) and the
// Linux backend itself name src/platform/linux, only that backend names the system's own
// headers, and no two layers include each other, directly or round a longer cycle. A Windows
// backend can then replace the Linux one without touching the layers above.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace ordalo {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(ORDALO_SOURCE_DIR) / "src";

// Layers are folders of src/; the Linux backend counts as a layer of its own.
std::string layer_of(const fs::path& relative) {
  const std::string text = relative.generic_string();
  if (text.starts_with("platform/linux/")) return "platform/linux";
  const auto slash = text.find('/');
  return slash == std::string::npos ? "" : text.substr(0, slash);
}

struct Include {
  std::string from_file;
  std::string to_file;
};

// Every include of src/ whose name the pattern's first group matches.
std::vector<Include> includes_of_source(const std::regex& pattern) {
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(kSource)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    std::ifstream file(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(file, line)) {
      if (!std::regex_search(line, match, pattern)) continue;
      found.push_back({fs::relative(entry.path(), kSource).generic_string(), match[1].str()});
    }
  }
  return found;
}

// Every quoted include of src/ that names a file of src/.
std::vector<Include> includes_of_source() {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  auto found = includes_of_source(quoted);
  std::erase_if(found, [](const Include& include) { return !fs::exists(kSource / include.to_file); });
  return found;
}

TEST(Layers, OnlyTheCompositionRootNamesTheLinuxBackend) {
  const std::set<std::string> allowed = {"app", "platform/linux"};
  for (const auto& include : includes_of_source()) {
    if (layer_of(include.to_file) != "platform/linux") continue;
    EXPECT_TRUE(allowed.contains(layer_of(include.from_file)))
        << include.from_file << " includes " << include.to_file;
  }
}

// POSIX and Linux interfaces: sockets, descriptors, file status, processes, threads, users.
TEST(Layers, OnlyTheLinuxBackendNamesTheSystemsOwnHeaders) {
  static const std::regex system_header(
      R"re(^\s*#\s*include\s*<((sys|arpa|netinet|net|linux)/[^>]+|unistd\.h|fcntl\.h|spawn\.h|ifaddrs\.h|)re"
      R"re(pwd\.h|dirent\.h|poll\.h|pthread\.h|signal\.h|termios\.h|dlfcn\.h)>)re");
  const auto found = includes_of_source(system_header);
  EXPECT_FALSE(found.empty()) << "the Linux backend names them, so the pattern must find something";
  for (const auto& include : found) {
    EXPECT_EQ(layer_of(include.from_file), "platform/linux") << include.from_file << " includes <" << include.to_file << ">";
  }
}

TEST(Layers, NoIncludeCycleJoinsTwoLayers) {
  std::map<std::string, std::map<std::string, std::string>> edges;  // from → to → an example
  for (const auto& include : includes_of_source()) {
    const auto from = layer_of(include.from_file);
    const auto to = layer_of(include.to_file);
    if (from.empty() || to.empty() || from == to) continue;
    edges[from].try_emplace(to, include.from_file + " → " + include.to_file);
  }
  // Depth-first search; a layer met again while still on the path closes a cycle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::vector<std::string> cycles;
  std::function<void(const std::string&)> visit = [&](const std::string& layer) {
    state[layer] = 1;
    path.push_back(layer);
    for (const auto& [next, example] : edges[layer]) {
      if (state[next] == 1) {
        std::string cycle;
        for (auto at = std::find(path.begin(), path.end(), next); at != path.end(); ++at) cycle += *at + " → ";
        cycles.push_back(cycle + next + " (last step: " + example + ")");
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[layer] = 2;
  };
  for (const auto& [layer, _] : edges) {
    if (state[layer] == 0) visit(layer);
  }
  EXPECT_TRUE(cycles.empty()) << ::testing::PrintToString(cycles);
}

}  // namespace
}  // namespace ordalo
