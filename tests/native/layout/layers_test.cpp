// The layers of src/ as their includes show them: only the Linux backend names src/platform/linux
// (src/platform declares its factories), only that backend names the system's own headers, no
// public header of the layers below the framework reaches a third-party library's header, and no
// two layers include each other, directly or round a longer cycle. A Windows backend can then
// replace the Linux one without touching the layers above.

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

TEST(Layers, NothingAboveTheLinuxBackendNamesIt) {
  for (const auto& include : includes_of_source()) {
    if (layer_of(include.to_file) != "platform/linux") continue;
    EXPECT_EQ(layer_of(include.from_file), "platform/linux") << include.from_file << " includes " << include.to_file;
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

// The layers whose public headers name no third-party library, and the libraries' header prefixes
// (curl, OpenSSL, GLib and GIO, GTK and GDK, WebKit and its JavaScript engine, libsoup,
// libsecret, libxml2).
const std::set<std::string> kLibraryFreeLayers = {"core", "connector", "t2med", "session", "documents", "desktop", "app"};
const std::vector<std::string> kLibraryHeaderPrefixes = {
    "curl/", "openssl/", "glib", "gio/", "gtk/", "gdk/", "webkit2/", "webkit/", "jsc/", "JavaScriptCore/",
    "libsoup/", "libsecret/", "libxml/"};

bool names_a_library(const std::string& header) {
  return std::ranges::any_of(kLibraryHeaderPrefixes, [&](const std::string& prefix) { return header.starts_with(prefix); });
}

// A header inside a detail/ folder belongs to the code beside that folder; every other one is
// public.
bool is_detail(const std::string& file) { return file.find("/detail/") != std::string::npos; }

// The includes of src/, keyed by the including file: files of src/ by their path, other headers
// as <name>.
std::map<std::string, std::vector<std::string>> include_graph() {
  static const std::regex library(R"re(^\s*#\s*include\s*<([^>]+)>)re");
  std::map<std::string, std::vector<std::string>> graph;
  for (const auto& include : includes_of_source()) graph[include.from_file].push_back(include.to_file);
  for (const auto& include : includes_of_source(library)) graph[include.from_file].push_back("<" + include.to_file + ">");
  return graph;
}

// The path from `file` to the first library header it reaches through its includes, or empty.
std::vector<std::string> path_to_library(const std::map<std::string, std::vector<std::string>>& graph,
                                         const std::string& file, std::set<std::string>& seen) {
  if (!seen.insert(file).second) return {};
  const auto includes = graph.find(file);
  if (includes == graph.end()) return {};
  for (const auto& included : includes->second) {
    if (included.starts_with("<")) {
      if (names_a_library(included.substr(1, included.size() - 2))) return {file, included};
      continue;
    }
    auto rest = path_to_library(graph, included, seen);
    if (rest.empty()) continue;
    rest.insert(rest.begin(), file);
    return rest;
  }
  return {};
}

TEST(Layers, PublicHeadersReachNoLibraryHeader) {
  const auto graph = include_graph();
  int checked = 0;
  for (const auto& [file, _] : graph) {
    if (!file.ends_with(".hpp") || is_detail(file) || !kLibraryFreeLayers.contains(layer_of(file))) continue;
    ++checked;
    std::set<std::string> seen;
    const auto path = path_to_library(graph, file, seen);
    EXPECT_TRUE(path.empty()) << ::testing::PrintToString(path);
  }
  EXPECT_GT(checked, 50) << "the public headers were found";
}

TEST(Layers, DetailHeadersStayBesideTheirCode) {
  for (const auto& include : includes_of_source()) {
    if (!is_detail(include.to_file)) continue;
    const std::string owner = include.to_file.substr(0, include.to_file.find("/detail/") + 1);
    EXPECT_TRUE(include.from_file.starts_with(owner)) << include.from_file << " includes " << include.to_file;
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
