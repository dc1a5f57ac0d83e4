/*
 * Builds command answers and reads command arguments. Reply wraps a one-shot sink: resolve,
 * reject, answer and answer_checked all funnel into pass_on, which clears the sink before calling
 * it. So only the first answer reaches the sink, and a reply dropped or overwritten while still
 * pending rejects with kReplyDroppedText. answer_envelope turns an outcome into the page's JSON
 * text. The read_* functions look up one member of the args object and word type errors in a fixed
 * form.
 */
#include "framework/command.hpp"

#include <utility>

namespace ordalo::framework {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string answer_envelope(const Result<Answer>& outcome) {
  // The error is written as a JSON string so its quotes are escaped, whereas a CheckedJson text is
  // spliced in as it is: text `[1,2]` gives {"value":[1,2]}.
  if (!outcome) return R"({"error":)" + json::write(json::Record(outcome.error())) + "}";
  if (const auto* checked = std::get_if<CheckedJson>(&*outcome)) return R"({"value":)" + checked->text + "}";
  return R"({"value":)" + json::write(std::get<json::Record>(*outcome)) + "}";
}

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

// exchange leaves the source without a sink, so its destructor and any later answer on it do
// nothing.
Reply::Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The reply being overwritten still owes its page an answer, so it is rejected before it takes
    // the other reply's sink.
    if (sink_) {
      reject(std::string(kReplyDroppedText));
    }
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) {
    reject(std::string(kReplyDroppedText));
  }
}

void Reply::resolve(json::Record value) { answer(std::move(value)); }

void Reply::reject(std::string error) { answer(fail(std::move(error))); }

void Reply::answer(Result<json::Record> outcome) {
  // Both branches wrap the outcome again as Result<Answer>, the shape every sink receives.
  if (!outcome) return pass_on(fail(std::move(outcome.error())));
  pass_on(Answer(std::move(*outcome)));
}

void Reply::answer_checked(Result<CheckedJson> outcome) {
  if (!outcome) return pass_on(fail(std::move(outcome.error())));
  pass_on(Answer(std::move(*outcome)));
}

void Reply::pass_on(Result<Answer> outcome) {
  if (!sink_) {
    return;
  }
  // The sink is taken out first so that a sink which destroys this reply cannot answer twice.
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(outcome));
}

namespace {

// How the JSON reader names a value it did not expect: "string \"x\"", "integer `5`", "map".
std::string describe(const json::Record& value) {
  // Matches the wording of the reader's type errors: a string keeps its JSON quotes, e.g. "x",
  // while numbers and booleans go in backticks.
  switch (value.type()) {
    case json::Record::value_t::null:
    case json::Record::value_t::discarded:
      return "null";
    case json::Record::value_t::boolean:
      return "boolean `" + json::write(value) + "`";
    case json::Record::value_t::string:
      return "string " + json::write(value);
    case json::Record::value_t::number_integer:
    case json::Record::value_t::number_unsigned:
      return "integer `" + json::write(value) + "`";
    case json::Record::value_t::number_float:
      return "floating point `" + json::write(value) + "`";
    case json::Record::value_t::array:
      return "sequence";
    case json::Record::value_t::object:
      return "map";
    case json::Record::value_t::binary:
      return "bytes";
  }
  // Reached only if the type enum holds a value outside the listed cases.
  return "value";
}

std::unexpected<std::string> missing_key(std::string_view command, std::string_view key) {
  return fail("command " + std::string(command) + " missing required key " + std::string(key));
}

std::unexpected<std::string> invalid_args(std::string_view command, std::string_view key, std::string fault) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + fault);
}

std::unexpected<std::string> invalid_type(std::string_view command, std::string_view key, const json::Record& value,
                                          std::string_view expected) {
  return invalid_args(command, key, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// The member, or nothing when it is absent or `args` is no object.
const json::Record* member(const json::Record& args, std::string_view key) {
  // A non-object `args`, e.g. null or an array, behaves as if every key were missing.
  if (!args.is_object()) {
    return nullptr;
  }
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The member, or nothing when it is absent or null.
const json::Record* optional_member(const json::Record& args, std::string_view key) {
  const json::Record* value = member(args, key);
  // An explicit null counts as absent here, while member keeps it, so read_string reports a null
  // as an invalid type rather than a missing key.
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace

Result<std::string> read_string(const json::Record& args, std::string_view command, std::string_view key) {
  const json::Record* value = member(args, key);
  if (value == nullptr) {
    return missing_key(command, key);
  }
  if (!value->is_string()) {
    return invalid_type(command, key, *value, "a string");
  }
  // The string is copied out, since args is a const reference.
  return value->get<std::string>();
}

Result<bool> read_bool(const json::Record& args, std::string_view command, std::string_view key) {
  const json::Record* value = member(args, key);
  if (value == nullptr) {
    return missing_key(command, key);
  }
  if (!value->is_boolean()) {
    return invalid_type(command, key, *value, "a boolean");
  }
  return value->get<bool>();
}

Result<json::Record> read_object(const json::Record& args, std::string_view command, std::string_view key) {
  const json::Record* value = member(args, key);
  if (value == nullptr) {
    return missing_key(command, key);
  }
  if (!value->is_object()) {
    return invalid_type(command, key, *value, "a map");
  }
  return *value;
}

Result<std::uint64_t> read_u64(const json::Record& args, std::string_view command, std::string_view key) {
  const json::Record* value = member(args, key);
  if (value == nullptr) {
    return missing_key(command, key);
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  // Parsed text gives negative integers only; a value built in code may hold a signed one.
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    // A signed value of zero or more converts without loss, since it is at most the int64 maximum.
    if (number >= 0) {
      return static_cast<std::uint64_t>(number);
    }
    return invalid_args(command, key, "invalid value: " + describe(*value) + ", expected u64");
  }
  // A float such as 1.5, or any non-number, ends here as a type error: "invalid type: floating
  // point `1.5`, expected u64".
  return invalid_type(command, key, *value, "u64");
}

Result<std::optional<std::string>> read_optional_string(const json::Record& args, std::string_view command,
                                                        std::string_view key) {
  const json::Record* value = optional_member(args, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    return invalid_type(command, key, *value, "a string");
  }
  return value->get<std::string>();
}

Result<std::optional<bool>> read_optional_bool(const json::Record& args, std::string_view command,
                                               std::string_view key) {
  const json::Record* value = optional_member(args, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    return invalid_type(command, key, *value, "a boolean");
  }
  return value->get<bool>();
}

// Unlike the other readers it takes no command name, since any value is accepted and no error can
// arise.
std::optional<json::Record> read_optional_json(const json::Record& args, std::string_view key) {
  const json::Record* value = optional_member(args, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  return *value;
}

}  // namespace ordalo::framework
