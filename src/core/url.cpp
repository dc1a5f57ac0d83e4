/*
 * Parses an absolute URL string into a Url record and writes it back out. parse checks the bytes
 * are well-formed UTF-8, trims and cleans them, and cuts off the scheme. For special schemes it
 * then reads the authority and path. Other schemes get an optional "//" authority, a slash path,
 * or an opaque path. A query and fragment follow, each percent-encoded with its own set. Hosts are
 * reduced to one serialised form per kind (domain, IPv4, IPv6, opaque, empty). href and origin
 * rebuild text from the stored parts.
 */
#include "core/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "core/utf8.hpp"

// The steps below follow the WHATWG URL Standard's basic URL parser for the case without a
// base URL and without a state override. That case has no back-tracking worth a state machine,
// so each part (scheme, authority, path, query, fragment) is cut off and parsed on its own.
namespace ordalo::url {
namespace {

using namespace std::string_view_literals;

// A scheme with special parsing rules, and the port that parse_port drops when it is given
// explicitly.
struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// Searched linearly by find_special. file has no default port, so no port of a file URL would ever
// be dropped.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// Returns a pointer into the constant table, or null when the scheme is not special.
const SpecialScheme* find_special(std::string_view scheme) {
  const auto it = std::ranges::find(kSpecialSchemes, scheme, &SpecialScheme::name);
  return it == kSpecialSchemes.end() ? nullptr : &*it;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only A–Z change. Other bytes, including UTF-8 bytes of non-ASCII letters, pass through
// unchanged.
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

// Precondition: c is a hex digit. For example, 'B' becomes 'b' - 'a' + 10 = 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), to_lower);
  return out;
}

// Leading and trailing C0 controls and spaces go; tab, LF and CR go wherever they are.
std::string clean_input(std::string_view input) {
  // The cast matters. With a signed char, every byte of 0x80 or above would compare below 0x20 and
  // be stripped.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Path extends Query, SpecialQuery adds the apostrophe to Query, and Userinfo extends Path.
// Fragment stands apart from these.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool needs_encoding(char c, EncodeSet set) {
  const auto byte = static_cast<unsigned char>(c);
  // Every byte outside printable ASCII is encoded in every set, including DEL and each byte of a
  // multibyte character. The space passes this test and is left to the set.
  if (byte < 0x20 || byte > 0x7E) return true;
  const auto in_query_set = " \"#<>"sv.contains(c);
  const auto in_path_set = in_query_set || "?^`{}"sv.contains(c);
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return " \"<>`"sv.contains(c);
    case EncodeSet::Query:
      return in_query_set;
    case EncodeSet::SpecialQuery:
      return in_query_set || c == '\'';
    case EncodeSet::Path:
      return in_path_set;
    case EncodeSet::Userinfo:
      return in_path_set || "/:;=@[\\]|"sv.contains(c);
  }
  // Reached only for a value outside the enum, which is then encoded.
  return true;
}

// Appends without clearing out and uses upper-case hex digits. For example, the bytes 0xC3 0xA9
// become "%C3%A9", and a space in a path becomes "%20".
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : text) {
    if (!needs_encoding(c, set)) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
}

// Decodes "%" followed by two hex digits. A lone '%', "%4" at the end, or "%zz" is copied
// unchanged. For example, "EX%41MPLE" becomes "EXAMPLE".
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Always yields at least one part. "" gives one empty part, "a..b" gives "a", "", "b", and a
// trailing separator gives a trailing empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// ---- IPv4 ---------------------------------------------------------------------------------

// Values above this are all equally out of range; saturating keeps a long run of digits from
// overflowing while it still counts as a number for the "ends in a number" rule.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;

// One dot-separated part: decimal, octal with a leading "0", or hexadecimal after "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // An empty part is not a number, so "1..2" is refused as an IPv4 address.
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" with no digits after it leaves an empty text and yields 0.
  if (text.size() >= 2 && text[0] == '0' && to_lower(text[1]) == 'x') {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    // Each character must be a digit of the radix. "08" fails as octal, and "1a" fails as decimal.
    if (!is_hex_digit(c)) return std::nullopt;
    const auto digit = static_cast<unsigned>(hex_value(c));
    if (digit >= radix) return std::nullopt;
    // The value never exceeds 2^33, so value * 16 stays far inside 64 bits.
    value = std::min(value * radix + digit, kSaturated);
  }
  return value;
}

// A domain whose last label is a number must be an IPv4 address ("10.0.0.256" is no domain).
bool ends_in_a_number(std::string_view domain) {
  // One trailing dot is ignored, so "1.2.3.4." ends in "4". The domain "" has no number and
  // returns false.
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Any run of decimal digits counts, even one that will not parse. "example.09" ends in a number,
  // and then parse_ipv4 refuses the octal 9, so the whole host fails.
  if (!last.empty() && all_digits(last)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split(text, '.');
  // Drops a single trailing empty part, matching ends_in_a_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // At most four parts remain, so leading is at most 3 and every shift below stays in range.
  if (parts.size() > 4) return fail("IPv4 address has more than four parts");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return fail("IPv4 address part is not a number");
    numbers.push_back(*number);
  }
  // The last number fills all the bytes the parts before it leave: "127.1" is 127.0.0.1.
  const auto leading = numbers.size() - 1;
  // Every part before the last must fit one byte.
  if (std::ranges::any_of(numbers.begin(), numbers.begin() + leading,
                          [](std::uint64_t n) { return n > 255; })) {
    return fail("IPv4 address part is above 255");
  }
  // The last number must fit the bytes left over. For "127.1" that is below 1 << 24. For a single
  // part it is below 1 << 32, which also refuses a saturated value.
  if (numbers.back() >= std::uint64_t{1} << (8 * (4 - leading))) {
    return fail("IPv4 address is out of range");
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i < leading; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Writes the most significant byte first, as four decimal numbers.
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---- IPv6 ---------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Takes the text inside the brackets. piece is the next 16-bit slot to fill, and compress is the
// slot where "::" stood.
Result<Ipv6Address> parse_ipv6(std::string_view in) {
  const auto invalid = [] { return fail("invalid IPv6 address"); };
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](char c) { return p < in.size() && in[p] == c; };

  // A leading ':' must be "::", so ":1::" fails.
  if (at(':')) {
    if (p + 1 >= in.size() || in[p + 1] != ':') return invalid();
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    // A ninth piece fails. "1::2:3:4:5:6:7:8" fails here because "::" always uses up at least one
    // slot.
    if (piece == 8) return invalid();
    if (at(':')) {
      // A second "::" fails.
      if (compress) return invalid();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. "12345" stops after four, and then '5' is refused further
    // down.
    while (length < 4 && p < in.size() && is_hex_digit(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    // A '.' after digits means those digits began an embedded IPv4 address. p is moved back to its
    // start.
    if (at('.')) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0 || piece > 6) return invalid();
      p -= length;
      int numbers_seen = 0;
      while (p < in.size()) {
        if (numbers_seen > 0) {
          if (!at('.') || numbers_seen == 4) return invalid();
          ++p;
        }
        if (p >= in.size() || !is_digit(in[p])) return invalid();
        std::optional<unsigned> number;
        while (p < in.size() && is_digit(in[p])) {
          const auto digit = static_cast<unsigned>(in[p] - '0');
          // Holds only when a digit follows a leading 0, so "01" is refused.
          if (number == 0u) return invalid();  // no leading zeros
          number = number.value_or(0) * 10 + digit;
          if (*number > 255) return invalid();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    // A ':' that ends the input, as in "1:", fails. Any other character after a piece fails too.
    if (at(':')) {
      ++p;
      if (p >= in.size()) return invalid();
    } else if (p < in.size()) {
      return invalid();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Move the pieces after "::" to the end; the gap becomes zeros.
    auto swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid();
  }
  return address;
}

// run_length starts at 1, so only runs of two or more zeros qualify. The strict > keeps the first
// of equal runs. For example, [1,0,0,2,0,0,0,3] compresses at index 4 and is written
// "[1:0:0:2::3]". All zeros give "[::]".
std::string serialize_ipv6(const Ipv6Address& address) {
  // The first of the longest runs of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < address.size();) {
    auto end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > run_length) {
      compress = i;
      run_length = end - i;
    }
    // Jumps past a zero run, or steps one piece when i is not zero.
    i = end == i ? i + 1 : end;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < address.size(); ++i) {
    // Never true when compress is empty. A run at index 0 needs both colons, elsewhere the
    // preceding ':' is already written.
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    std::array<char, 4> digits{};
    // Lower-case hex without leading zeros. Four characters hold any value up to 0xFFFF.
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), address[i], 16).ptr;
    out.append(digits.data(), end);
    if (i != address.size() - 1) out += ':';
  }
  out += ']';
  return out;
}

// ---- Hosts --------------------------------------------------------------------------------

bool is_forbidden_host_char(char c) { return "\0\t\n\r #/:<>?@[\\]^|"sv.contains(c); }

// Checked after percent-decoding, so "%25" decodes to '%' and is refused.
bool is_forbidden_domain_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Without IDNA tables we cannot map non-ASCII names or check "xn--" labels as the Standard
// does, so such names are refused rather than parsed differently from a browser.
bool needs_idna(std::string_view lowercase_domain) {
  // Looks at lowercased text, so "XN--" labels are caught as well.
  const auto non_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (std::ranges::any_of(lowercase_domain, non_ascii)) return true;
  return std::ranges::any_of(split(lowercase_domain, '.'),
                             [](std::string_view label) { return label.starts_with("xn--"); });
}

// The forbidden check comes first. '%' and other C0 bytes are allowed, and non-ASCII and C0 bytes
// are percent-encoded.
Result<Host> parse_opaque_host(std::string_view text) {
  if (std::ranges::any_of(text, is_forbidden_host_char)) {
    return fail("host contains a forbidden character");
  }
  if (text.empty()) return Host{HostKind::Empty, ""};
  Host host{HostKind::Opaque, ""};
  append_encoded(host.text, text, EncodeSet::C0Control);
  return host;
}

// Brackets mean IPv6 for any scheme. Other hosts are opaque for non-special schemes. Special hosts
// are decoded, lowercased and checked, then classed as IPv4 or domain.
Result<Host> parse_host(std::string_view text, bool special) {
  if (text.starts_with('[')) {
    // "[::1" fails. "[]" passes an empty text to parse_ipv6, which refuses it for having no
    // pieces.
    if (!text.ends_with(']')) return fail("IPv6 address lacks its closing bracket");
    const auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return fail(address.error());
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (!special) return parse_opaque_host(text);

  // Decoding comes before lowercasing, so "EX%41MPLE.com" becomes "example.com".
  const auto domain = ascii_lowercase(percent_decode(text));
  if (needs_idna(domain)) return fail("internationalised domain names are not supported");
  if (std::ranges::any_of(domain, is_forbidden_domain_char)) {
    return fail("host contains a forbidden character");
  }
  if (ends_in_a_number(domain)) {
    const auto address = parse_ipv4(domain);
    if (!address) return fail(address.error());
    return Host{HostKind::Ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::Domain, domain};
}

// ---- Parts of the URL ---------------------------------------------------------------------

std::string_view take_until_any(std::string_view& rest, std::string_view stops) {
  // Leaves the stop character at the front of rest. With no stop character, the whole of rest is
  // taken.
  const auto part = rest.substr(0, rest.find_first_of(stops));
  rest.remove_prefix(part.size());
  return part;
}

// An opaque path ("mailto:…") keeps its characters but C0 controls. A space that ends it before a
// query or fragment is encoded, so that the path cannot lose it when the URL is written and read
// again.
std::string parse_opaque_path(std::string_view text) {
  std::string path;
  // Only one trailing space is set aside. The rest keep their spaces, since the C0Control set
  // leaves spaces alone.
  const bool trailing_space = text.ends_with(' ');
  if (trailing_space) text.remove_suffix(1);
  append_encoded(path, text, EncodeSet::C0Control);
  if (trailing_space) path += "%20";
  return path;
}

// A scheme starts with a letter and runs up to a ':'. "1http:" and "http//x" both fail.
// Lowercasing keeps the length, so the prefix removed is exactly the scheme and its ':'.
Result<std::string> parse_scheme(std::string_view& rest) {
  const auto is_scheme_char = [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  };
  if (rest.empty() || !is_alpha(rest.front())) return fail("missing scheme");
  const auto end = std::ranges::find_if_not(rest.begin() + 1, rest.end(), is_scheme_char);
  if (end == rest.end() || *end != ':') return fail("missing scheme");
  auto scheme = ascii_lowercase(std::string_view(rest.begin(), end));
  rest.remove_prefix(scheme.size() + 1);
  return scheme;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text,
                                                std::optional<std::uint16_t> default_port) {
  if (!all_digits(text)) return fail("port is not a number");
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never grows past 65535 * 10 + 9.
    if (value > 65535) return fail("port is out of range");
  }
  if (value == default_port) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "user:pass@host:port". Only the last '@' ends the credentials; earlier ones are data.
Result<void> parse_authority(std::string_view authority, Url& url) {
  // The user name ends at the first ':' of the credentials. "a:b:c@h" gives the user "a" and the
  // password "b%3Ac", because ':' is in the Userinfo set.
  auto host_and_port = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto credentials = authority.substr(0, at);
    const auto colon = credentials.find(':');
    append_encoded(url.username, credentials.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) {
      append_encoded(url.password, credentials.substr(colon + 1), EncodeSet::Userinfo);
    }
    host_and_port = authority.substr(at + 1);
    if (host_and_port.empty()) return fail("missing host");
  }

  // A ':' inside brackets belongs to an IPv6 address, not to the port.
  auto colon = std::string_view::npos;
  bool in_brackets = false;
  // Brackets are tracked so "[::1]:8080" splits at the colon after ']'.
  for (std::size_t i = 0; i < host_and_port.size(); ++i) {
    const char c = host_and_port[i];
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  const auto host_text = host_and_port.substr(0, colon);
  const auto* special = find_special(url.scheme);
  if (host_text.empty() && (special || colon != std::string_view::npos)) {
    return fail("missing host");
  }
  auto host = parse_host(host_text, special != nullptr);
  if (!host) return fail(host.error());
  url.host = std::move(*host);

  if (colon != std::string_view::npos) {
    auto port = parse_port(host_and_port.substr(colon + 1),
                           special ? special->default_port : std::nullopt);
    if (!port) return fail(port.error());
    url.port = *port;
  }
  return {};
}

// Compares case-insensitively, so "%2E" counts as a dot segment too.
bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii_lowercase(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
  const auto lower = ascii_lowercase(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// `text` is the path after its leading slash, up to the query or fragment.
std::string parse_path(std::string_view text, bool special) {
  std::vector<std::string> segments;
  std::string segment;
  for (std::size_t i = 0;; ++i) {
    const bool at_end = i == text.size();
    if (!at_end && text[i] != '/' && !(special && text[i] == '\\')) {
      append_encoded(segment, text.substr(i, 1), EncodeSet::Path);
      continue;
    }
    // A trailing "." or ".." still leaves the path ending in a slash.
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    segment.clear();
    if (at_end) break;
  }
  std::string path;
  for (const auto& s : segments) path += '/' + s;
  return path;
}

}  // namespace

// Decided by the scheme table alone.
bool Url::special() const { return find_special(scheme) != nullptr; }

// Credentials appear only with a host, and '@' only when a user name or password is non-empty.
std::string Url::href() const {
  auto out = scheme + ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += host->text;
    if (port) out += ':' + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without "/." the first segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

// No port is added for a default port, since parsing never stored one.
std::string Url::origin() const {
  if (!special() || !host) return "null";
  auto out = scheme + "://" + host->text;
  if (port) out += ':' + std::to_string(*port);
  return out;
}

Result<Url> parse(std::string_view input) {
  // Parsing works on bytes. That equals the Standard's work on code points only for well-formed
  // UTF-8, because then every byte of a non-ASCII character is percent-encoded alike.
  if (!utf8::is_well_formed(input)) return fail("URL is not valid UTF-8");
  // rest views the cleaned copy, and every part is copied into url before it is returned.
  const auto cleaned = clean_input(input);
  std::string_view rest = cleaned;

  Url url;
  auto scheme = parse_scheme(rest);
  if (!scheme) return fail(scheme.error());
  url.scheme = std::move(*scheme);
  if (url.scheme == "file") return fail("file URLs are not supported");
  const bool special = url.special();

  if (special) {
    // Any run of slashes or backslashes may stand between the scheme and the authority.
    while (rest.starts_with('/') || rest.starts_with('\\')) rest.remove_prefix(1);
    const auto done = parse_authority(take_until_any(rest, "/\\?#"), url);
    if (!done) return fail(done.error());
    // One separator is removed because parse_path expects the text after the leading slash. The
    // special path is at least "/", even when empty.
    if (rest.starts_with('/') || rest.starts_with('\\')) rest.remove_prefix(1);
    url.path = parse_path(take_until_any(rest, "?#"), special);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto done = parse_authority(take_until_any(rest, "/?#"), url);
    if (!done) return fail(done.error());
    if (rest.starts_with('/')) {
      rest.remove_prefix(1);
      url.path = parse_path(take_until_any(rest, "?#"), special);
    }
  } else if (rest.starts_with('/')) {
    rest.remove_prefix(1);
    url.path = parse_path(take_until_any(rest, "?#"), special);
  } else {
    url.path = parse_opaque_path(take_until_any(rest, "?#"));
  }

  if (rest.starts_with('?')) {
    rest.remove_prefix(1);
    url.query.emplace();
    append_encoded(*url.query, take_until_any(rest, "#"),
                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  if (rest.starts_with('#')) {
    rest.remove_prefix(1);
    url.fragment.emplace();
    // The fragment takes all the rest, so a later '#' stays as it is.
    append_encoded(*url.fragment, rest, EncodeSet::Fragment);
  }
  return url;
}

}  // namespace ordalo::url
