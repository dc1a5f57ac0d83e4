#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"

namespace ordalo::framework {

// The rejection a page gets when a command's reply was destroyed without an answer (a handler
// that forgot to answer, or a task dropped at shutdown).
inline constexpr std::string_view kReplyDroppedText = "command dropped without answer";

// "Command {} not found": the framework's answer for a name no handler took.
std::string command_not_found(std::string_view name);

// JSON text that a command hands on as it came, once json::check_strict has passed it: it goes
// into the answer as it is, so that a server's answer of 50,000 recalls is not built into a value
// only to be written out again.
struct CheckedJson {
  std::string text;
};
// What a command answers with: a value, or such a text.
using Answer = std::variant<json::Record, CheckedJson>;

// The answer as the bridge hands it to the page: {"value": …} or {"error": "…"}. Written around
// the value, not copied into an envelope first: an answer of 50,000 recalls is a large value.
std::string answer_envelope(const Result<Answer>& outcome);

// The answer channel of one command call. It answers exactly once: the first answer goes to the
// page, later ones are ignored, and a reply destroyed unanswered rejects with kReplyDroppedText.
// It may be answered and destroyed on any thread; the framework delivers the answer to the page
// on the main thread. Move-only, so that exactly one owner can answer.
class Reply {
 public:
  // Receives the answer, on the answering thread. The framework's sink posts the delivery to the
  // main thread; tests may pass any function.
  using Sink = std::move_only_function<void(Result<Answer>)>;

  explicit Reply(Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(json::Record value);
  void reject(std::string error);
  void answer(Result<json::Record> outcome);
  // The outcome with a text checked by json::check_strict as its value.
  void answer_checked(Result<CheckedJson> outcome);
  // Hands on an answer as another reply's sink received it.
  void pass_on(Result<Answer> outcome);

  // False once answered (or moved from).
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

// Argument readers for command handlers. `args` is the object the page passed; anything else
// (null, an array) has no members. A missing required member gives
// "command {command} missing required key {key}"; a member of the wrong type gives
// "invalid args `{key}` for command `{command}`: {fault}", where the fault reads like
// "invalid type: string \"x\", expected a boolean" or "invalid value: integer `-1`, expected u64".
// For the optional readers a member that is null counts as absent.
Result<std::string> read_string(const json::Record& args, std::string_view command, std::string_view key);
Result<bool> read_bool(const json::Record& args, std::string_view command, std::string_view key);
// Only a JSON object: an array or null is refused.
Result<json::Record> read_object(const json::Record& args, std::string_view command, std::string_view key);
// Only a JSON number that is a non-negative integer in range: -1 and 1.5 are refused.
Result<std::uint64_t> read_u64(const json::Record& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> read_optional_string(const json::Record& args, std::string_view command,
                                                        std::string_view key);
Result<std::optional<bool>> read_optional_bool(const json::Record& args, std::string_view command,
                                               std::string_view key);
// Any JSON value; never fails.
std::optional<json::Record> read_optional_json(const json::Record& args, std::string_view key);

}  // namespace ordalo::framework
