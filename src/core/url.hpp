#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

// Absolute-URL parsing by the WHATWG URL Standard, as browsers and Node's `URL` do it.
//
// What the program needs of URLs is covered: special schemes, user name and password, domain,
// IPv4 (all the short, octal and hexadecimal forms) and bracketed IPv6 hosts, ports, dot
// segments, opaque paths ("mailto:x"), and whether an empty query or fragment was given.
// Two things are refused instead of being parsed: `file:` URLs, and domains that need IDNA
// processing (non-ASCII letters, or a label beginning "xn--"); Node's `URL` accepts both.
// Otherwise the result follows the current Standard, and equals Node's `URL` wherever Node 20
// follows it too. Knowing differences from Node 20 (rows marked "nodeDiffers" in
// tests/fixtures/url-cases.json), each as the Standard says:
// - '^' in a path is percent-encoded ("https://h/^" has the path "/%5E"; Node 20 keeps '^');
// - a space that ends an opaque path before '?' or '#' is encoded ("mailto:a ?b" has the path
//   "a%20"; Node 20 keeps the space);
// - "foo://h/.." has the path "/" (Node 20: "").
namespace ordalo::url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind;
  // Serialised: a lower-case domain, IPv4 in dotted decimal, IPv6 compressed inside "[ ]",
  // an opaque host percent-encoded, or "" for the empty host of "foo://".
  std::string text;
};

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string path;  // serialised: "/" at least for special schemes; an opaque path as given
  std::optional<std::string> query;  // without '?'; present, maybe empty, when '?' was there
  std::optional<std::string> fragment;  // without '#'; present, maybe empty, when '#' was there

  bool special() const;
  std::string href() const;    // the whole URL serialised; equals Node's `url.href`
  std::string origin() const;  // "scheme://host[:port]" for special schemes, else "null"
};

// Parses an absolute URL (no base). The error is a short English description of the failure.
Result<Url> parse(std::string_view input);

}  // namespace ordalo::url
