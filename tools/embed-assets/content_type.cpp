/*
 * Maps a front-end file path to its MIME type and script flag by one lookup of the file name's
 * last extension in a fixed table. Both public functions go through rule_for, so an unlisted
 * extension gets no type and never counts as a script.
 */
#include "content_type.hpp"

#include <array>

namespace embed_assets {

namespace {

struct TypeRule {
  std::string_view extension;  // with the dot; empty for a file without one (LICENSE)
  std::string_view mime;
  bool script;
};

constexpr std::array kTypes{
    TypeRule{".html", "text/html", false},
    TypeRule{".js", "text/javascript", true},
    TypeRule{".mjs", "text/javascript", true},
    TypeRule{".css", "text/css", false},
    TypeRule{".svg", "image/svg+xml", false},
    TypeRule{".png", "image/png", false},
    TypeRule{".ttf", "font/ttf", false},
    TypeRule{".json", "application/json", false},
    TypeRule{".pdf", "application/pdf", false},
    TypeRule{".txt", "text/plain", false},
    TypeRule{"", "text/plain", false},
};

// The extension of the file name (the last path segment), dot included; empty when it has none.
std::string_view extension_of(std::string_view path) {
  // With no '/', npos + 1 wraps to 0 and the whole path is the name.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  // The last dot wins: "/js/app.min.js" yields ".js".
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

const TypeRule* rule_for(std::string_view path) {
  const std::string_view extension = extension_of(path);
  for (const TypeRule& rule : kTypes) {
    // Comparison is exact and case-sensitive, so ".PNG" matches nothing; an extension-less name
    // matches the final empty rule.
    if (rule.extension == extension) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> content_type_for(std::string_view path) {
  const TypeRule* rule = rule_for(path);
  if (rule == nullptr) {
    return std::nullopt;
  }
  return rule->mime;
}

bool is_script(std::string_view path) {
  const TypeRule* rule = rule_for(path);
  return rule != nullptr && rule->script;
}

}  // namespace embed_assets
