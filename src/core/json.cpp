#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "core/utf8.hpp"

namespace ordalo::json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// nlohmann's messages begin "[json.exception.parse_error.101] "; the rest reads on its own.
std::string without_exception_prefix(std::string_view message) {
  const auto end_of_prefix = message.find("] ");
  if (!message.starts_with("[json.exception.") || end_of_prefix == std::string_view::npos) {
    return std::string(message);
  }
  return std::string(message.substr(end_of_prefix + 2));
}

// Replacing bytes that are not valid UTF-8 by U+FFFD keeps this from throwing; non-ASCII stays
// UTF-8 and control characters are escaped as JavaScript escapes them.
std::string string_literal(const std::string& text) {
  return Value(text).dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Printable ASCII other than '"' and '\\' stands in a JSON string as it is.
bool needs_no_escape(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// The string as a literal at the end of `out`: most names and texts need no escape and are copied
// as they are, without the temporary value and text of string_literal.
void append_string(std::string& out, const std::string& text) {
  if (!needs_no_escape(text)) {
    out += string_literal(text);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// What both strict readers keep besides the value: the depth, whether the value is complete
// (after which only the end of the input may follow) and the fault that stopped the reading.
class StrictReading {
 public:
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    // Once the value is complete, the only error left is the check for the end of the input.
    fault_ = value_complete_ ? "trailing characters after the value" : without_exception_prefix(error.what());
    return false;
  }
  const std::string& fault() const { return fault_; }

 protected:
  // An object or array opens; false (with the fault) when it would nest too deep.
  bool enter() {
    if (depth_ == kMaxDepth) {
      fault_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() {
    --depth_;
    if (depth_ == 0) value_complete_ = true;
  }
  void scalar_read() {
    if (depth_ == 0) value_complete_ = true;
  }

  // An object's member names are searched while it has fewer, and kept in a set from then on.
  static constexpr std::size_t kScannedMembers = 32;

  std::size_t depth_ = 0;
  bool value_complete_ = false;
  std::string fault_;
};

// Builds the value and stops at what nlohmann's own DOM builder would accept silently: a member
// name given twice in one object, and nesting deeper than kMaxDepth. nlohmann's parser is
// iterative, so depth costs heap, not stack. A repeat is looked for among the object's members
// while it has few (a name set of its own for each of the many small objects of a large answer
// cost more than the rest of the reading) and in a name set from kScannedMembers on, so that an
// object of many members still reads in linear time.
template <class Json>
class StrictBuilder : public StrictReading {
 public:
  using String = typename Json::string_t;

  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) { return scalar(Json(value)); }
  bool number_integer(typename Json::number_integer_t value) { return scalar(Json(value)); }
  bool number_unsigned(typename Json::number_unsigned_t value) { return scalar(Json(value)); }
  bool number_float(typename Json::number_float_t value, const String& /*token*/) {
    return scalar(Json(value));
  }
  bool string(String& value) { return scalar(Json(std::move(value))); }
  bool binary(typename Json::binary_t& value) { return scalar(Json(std::move(value))); }

  bool start_object(std::size_t /*size*/) {
    if (!enter()) return false;
    open_.push_back(place(Json::object()));
    member_names_.emplace_back();
    return true;
  }
  bool key(String& name) {
    auto& members = open_.back()->template get_ref<typename Json::object_t&>();
    if (repeated(members, name)) {
      fault_ = "duplicate member " + string_literal(name);
      return false;
    }
    if constexpr (requires { members.emplace_back(std::move(name), Json()); }) {
      members.emplace_back(std::move(name), Json());  // ordered: appended in text order
      member_ = &members.back().second;
    } else {
      member_ = &members.emplace(std::move(name), Json()).first->second;
    }
    return true;
  }
  bool end_object() {
    member_names_.pop_back();
    return close();
  }
  bool start_array(std::size_t /*size*/) {
    if (!enter()) return false;
    open_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() { return close(); }

 private:
  // Puts a value where the text has it: the root, the end of the open array, or the member just
  // named. The containers above it do not grow while it is open, so the pointer stays valid.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.template get_ref<typename Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  // Whether the open object has a member `name` already; from kScannedMembers members on, the
  // object's names are also kept in its set.
  bool repeated(const typename Json::object_t& members, const String& name) {
    auto& names = member_names_.back();
    if (members.size() < kScannedMembers) {
      for (const auto& member : members) {
        if (member.first == name) return true;
      }
      if (members.size() + 1 == kScannedMembers) {
        for (const auto& member : members) names.insert(member.first);
        names.insert(name);
      }
      return false;
    }
    return !names.insert(name).second;
  }
  bool scalar(Json value) {
    place(std::move(value));
    scalar_read();
    return true;
  }
  bool close() {
    open_.pop_back();
    leave();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;  // the open objects and arrays, innermost last
  Json* member_ = nullptr;   // the member whose value comes next
  // One set per open object, filled once it has kScannedMembers members.
  std::vector<std::unordered_set<std::string>> member_names_;
};

// The builder's checks without the value: the member names of each open object are kept by the
// checker itself, in a list while they are few and in a set from kScannedMembers on. The lists
// of closed objects are kept for the next ones at their depth, so that the many small objects of
// a large answer cost no allocation each.
class StrictChecker : public StrictReading {
 public:
  using Json = Value;
  using String = Json::string_t;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t) { return scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
  bool number_float(Json::number_float_t, const String&) { return scalar(); }
  bool string(String&) { return scalar(); }
  bool binary(Json::binary_t&) { return scalar(); }
  bool start_object(std::size_t) {
    if (!enter()) return false;
    if (open_.size() < depth_) open_.resize(depth_);
    Names& names = open_[depth_ - 1];
    names.listed.clear();
    names.set.clear();
    return true;
  }
  bool key(String& name) {
    Names& names = open_[depth_ - 1];
    if (!names.add(std::move(name))) {
      fault_ = "duplicate member " + string_literal(names.refused);
      return false;
    }
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return close(); }

 private:
  struct Names {
    std::vector<String> listed;
    std::unordered_set<String> set;
    String refused;
    // False when the object has the name already.
    bool add(String name) {
      if (listed.size() < kScannedMembers) {
        if (std::ranges::find(listed, name) != listed.end()) {
          refused = std::move(name);
          return false;
        }
        listed.push_back(std::move(name));
        if (listed.size() == kScannedMembers) set.insert(listed.begin(), listed.end());
        return true;
      }
      if (set.contains(name)) {
        refused = std::move(name);
        return false;
      }
      set.insert(std::move(name));
      return true;
    }
  };

  bool scalar() {
    scalar_read();
    return true;
  }
  bool close() {
    leave();
    return true;
  }

  std::vector<Names> open_;  // by depth (arrays' slots unused); those deeper than depth_ are closed, kept for reuse
};

// JavaScript's Number-to-String (ECMA-262, Number::toString): the shortest digits that read back
// as the same double, plainly written for decimal exponents -7 < e < 21, else as d.ddde±x.
void append_number(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  if (number == 0) {  // -0 too
    out += '0';
    return;
  }
  char buffer[32];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, written.ptr);  // e.g. "-1.25e+20"
  if (text.starts_with('-')) {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e_at = text.find('e');
  std::string digits(1, text[0]);
  if (e_at > 1) digits += text.substr(2, e_at - 2);  // skip the point
  std::string_view exponent_text = text.substr(e_at + 1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The value is 0.digits × 10^point.
  const int count = static_cast<int>(digits.size());
  const int point = exponent + 1;
  if (count <= point && point <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (0 < point && point <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-6 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  }
}

template <class Integer>
void append_integer(std::string& out, Integer number) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, written.ptr);
}

template <class Json>
void append(std::string& out, const Json& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.template get_ref<const typename Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, name);
        out += ':';
        append(out, member);
      }
      out += '}';
      return;
    }
    case nlohmann::detail::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.template get_ref<const typename Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append(out, element);
      }
      out += ']';
      return;
    }
    case nlohmann::detail::value_t::number_float:
      append_number(out, value.template get<double>());
      return;
    case nlohmann::detail::value_t::string:
      append_string(out, value.template get_ref<const typename Json::string_t&>());
      return;
    case nlohmann::detail::value_t::number_integer:
      append_integer(out, value.template get<std::int64_t>());
      return;
    case nlohmann::detail::value_t::number_unsigned:
      append_integer(out, value.template get<std::uint64_t>());
      return;
    case nlohmann::detail::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::detail::value_t::null:
      out += "null";
      return;
    default:  // binary values, which no text of ours holds: as nlohmann writes them
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

template <class Json>
std::string write_compact(const Json& value) {
  std::string out;
  append(out, value);
  return out;
}

// What nlohmann would let pass before it reads: a byte-order mark and NUL bytes.
Result<void> check_before_reading(std::string_view text) {
  // nlohmann skips a byte-order mark by default; none of our texts may start with one.
  if (text.starts_with(kByteOrderMark)) return fail("byte-order mark");
  // nlohmann takes a NUL byte for the end of the input, so "1\0x" would read as 1. JSON text
  // holds no raw NUL anywhere (inside strings it must be escaped).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("NUL character at byte " + std::to_string(nul));
  }
  return {};
}

template <class Json>
Result<Json> parse_strict_as(std::string_view text) {
  if (auto readable = check_before_reading(text); !readable) return fail(readable.error());
  Json root;
  StrictBuilder<Json> builder(root);
  if (!Json::sax_parse(text, &builder)) return fail(builder.fault());
  return root;
}

}  // namespace

Result<Value> parse_strict(std::string_view text) { return parse_strict_as<Value>(text); }
Result<Record> parse_strict_in_order(std::string_view text) { return parse_strict_as<Record>(text); }

Result<void> check_strict(std::string_view text) {
  if (auto readable = check_before_reading(text); !readable) return readable;
  StrictChecker checker;
  if (!Value::sax_parse(text, &checker)) return fail(checker.fault());
  return {};
}

std::string ascii_escaped(std::string text) {
  const auto first = std::ranges::find_if(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (first == text.end()) return text;

  std::string out(text.begin(), first);
  out.reserve(text.size() + text.size() / 8);
  const auto escape = [&out](std::uint32_t unit) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  const std::string_view bytes(text);
  for (std::size_t i = static_cast<std::size_t>(first - text.begin()); i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || !utf8::is_well_formed(bytes.substr(i, length))) {
      escape(0xFFFD);
      ++i;
      continue;
    }
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    i += length;
    if (code < 0x10000) {
      escape(code);
    } else {
      code -= 0x10000;
      escape(0xD800 + (code >> 10));
      escape(0xDC00 + (code & 0x3FF));
    }
  }
  return out;
}

std::string write(const Value& value) { return write_compact(value); }
std::string write(const Record& value) { return write_compact(value); }

bool is_u64(const Value& value) { return value.is_number_unsigned(); }

}  // namespace ordalo::json
