#include "core/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using ordalo::url::HostKind;
using ordalo::url::Url;

// The same table tests/web/shell/url-cases.test.mjs checks against Node's `URL`, but for the rows
// marked "nodeDiffers", where Node 20 lags the Standard.
nlohmann::json load_cases() {
  std::ifstream file(ORDALO_SOURCE_DIR "/tests/fixtures/url-cases.json");
  return nlohmann::json::parse(file);
}

// The parsed URL as Node's `URL` getters show it, so that rows compare field by field.
std::map<std::string, std::string> node_fields(const Url& url) {
  const auto with_prefix = [](char prefix, const std::optional<std::string>& part) {
    return part && !part->empty() ? prefix + *part : std::string();
  };
  return {
      {"href", url.href()},
      {"protocol", url.scheme + ':'},
      {"username", url.username},
      {"password", url.password},
      {"hostname", url.host ? url.host->text : ""},
      {"port", url.port ? std::to_string(*url.port) : ""},
      {"pathname", url.path},
      {"search", with_prefix('?', url.query)},
      {"hash", with_prefix('#', url.fragment)},
      {"origin", url.origin()},
  };
}

TEST(UrlParse, MatchesTheSharedTable) {
  const auto cases = load_cases();
  ASSERT_GT(cases.size(), 50u);
  for (const auto& row : cases) {
    const auto input = row.at("input").get<std::string>();
    SCOPED_TRACE(row.at("note").get<std::string>() + ": " + nlohmann::json(input).dump());
    const auto& expected = row.at("expected");
    const auto parsed = ordalo::url::parse(input);

    if (expected.value("failure", false)) {
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const auto actual = node_fields(*parsed);
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [field, value] : expected.items()) {
      EXPECT_EQ(actual.at(field), value.get<std::string>()) << "field " << field;
    }
  }
}

// What Node's getters hide: the kind of host, and "no host" as opposed to an empty one.
TEST(UrlParse, TellsHostKinds) {
  const struct {
    const char* input;
    std::optional<HostKind> kind;
  } cases[] = {
      {"https://checkout.stripe.com/", HostKind::Domain},
      {"http://0x7f.1/", HostKind::Ipv4},
      {"http://[::1]:4004", HostKind::Ipv6},
      {"foo://Host.Example/", HostKind::Opaque},
      {"foo://", HostKind::Empty},
      {"foo:/path", std::nullopt},
      {"mailto:praxis@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = ordalo::url::parse(c.input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->host.has_value(), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(parsed->host->kind, *c.kind);
    }
  }
}

// Refused on purpose rather than parsed differently from Node: names that need IDNA, file URLs
// (Node accepts both), and bytes that are no UTF-8 (a JavaScript string cannot hold them).
TEST(UrlParse, RefusesWhatItDoesNotImplement) {
  const char* const cases[] = {
      "https://b\xC3\xBC" "cher.example/",   // non-ASCII domain needs IDNA mapping
      "https://b%C3%BCcher.example/",        // the same, percent-encoded
      "https://XN--bcher-kva.example/",      // punycode label needs IDNA validation
      "file:///etc/hosts",
      "FILE://localhost/C:/x",
      "https://h/\xFF",                       // not UTF-8
      "https://h/\xED\xA0\x80",               // an encoded surrogate is not UTF-8 either
      "https://h/\xC0\xAF",                   // overlong '/'
      "https://h/\xC3",                       // cut-off sequence
  };
  for (const auto* input : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    const auto parsed = ordalo::url::parse(input);
    EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
  }
}

}  // namespace
