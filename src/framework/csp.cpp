#include "framework/csp.hpp"

#include <string_view>

namespace ordalo::framework {

namespace {

constexpr std::string_view kScriptSrc = "script-src";
constexpr std::string_view kBlanks = " \t";

// Where the directive named `name` ends in `policy` (before its ';' or the end), or npos when
// the policy has no such directive. Directives are separated by ';'; a directive's name is its
// first token.
std::size_t end_of_directive(std::string_view policy, std::string_view name) {
  std::size_t begin = 0;
  while (begin <= policy.size()) {
    std::size_t end = policy.find(';', begin);
    if (end == std::string_view::npos) {
      end = policy.size();
    }
    std::string_view directive = policy.substr(begin, end - begin);
    const std::size_t first = directive.find_first_not_of(kBlanks);
    if (first != std::string_view::npos) {
      directive.remove_prefix(first);
      const std::string_view directive_name = directive.substr(0, directive.find_first_of(kBlanks));
      if (directive_name == name) {
        return policy.find_last_not_of(kBlanks, end - 1) + 1;
      }
    }
    begin = end + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string policy_with_script_hashes(const AppContext& context) {
  std::string policy = context.content_security_policy;
  if (context.assets == nullptr || context.assets->script_hashes.empty()) {
    return policy;
  }
  // Without a script-src the page's scripts fall under default-src; adding one that holds only
  // hashes would take away 'self', so the policy is left as configured.
  const std::size_t insert_at = end_of_directive(policy, kScriptSrc);
  if (insert_at == std::string_view::npos) {
    return policy;
  }

  std::string hashes;
  for (const std::string_view hash : context.assets->script_hashes) {
    hashes += ' ';
    hashes += hash;
  }
  policy.insert(insert_at, hashes);
  return policy;
}

}  // namespace ordalo::framework
