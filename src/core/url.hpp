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
// Otherwise the result equals Node 20's `URL` (the Standard as of that version: '^' is not
// encoded in paths), except where Node departs from the Standard itself: "foo://h/.." has
// the path "/" here, as the Standard says, and "" in Node 20.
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
