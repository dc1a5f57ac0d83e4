/*
 * Checks the command argument readers, the answer envelope and Reply. Each reader takes the parsed
 * arguments, a command name and a key, and returns either the value or an error text in fixed
 * wording. outcome turns any reader's result into one comparable string, so a single table of
 * cases covers every reader. Reply is tested for delivering exactly one answer, for rejecting when
 * it is dropped unanswered, and for passing that duty on when it is moved.
 */
#include "framework/command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/answer_value.hpp"

namespace ordalo::framework {
namespace {

json::Value parsed(std::string_view text) { return json::parse_strict(text).value(); }

// What a reader made of the member: the value as JSON (null for an absent optional), or its error.
template <class Read>
std::string outcome(Read read) {
  auto result = read();
  if (!result) {
    return "error: " + result.error();
  }
  // Optional readers return a result that holds an optional. The requires check picks these out,
  // so an empty optional prints "absent" and a filled one prints its value.
  if constexpr (requires { result->has_value(); }) {
    return result->has_value() ? json::write(json::Value(**result)) : "absent";
  } else {
    return json::write(json::Value(*result));
  }
}

struct ReaderCase {
  std::string reader;
  std::string args;  // JSON text as a page sends it
  std::string expected;
};

std::string read_with(const std::string& reader, const json::Value& args) {
  constexpr std::string_view command = "chart_status";
  constexpr std::string_view key = "logout";
  if (reader == "string") return outcome([&] { return read_string(args, command, key); });
  if (reader == "bool") return outcome([&] { return read_bool(args, command, key); });
  if (reader == "u64") return outcome([&] { return read_u64(args, command, key); });
  if (reader == "object") return outcome([&] { return read_object(args, command, key); });
  if (reader == "optional string") return outcome([&] { return read_optional_string(args, command, key); });
  if (reader == "optional bool") return outcome([&] { return read_optional_bool(args, command, key); });
  // Any other reader name, here "optional json", falls through to read_optional_json, which takes
  // no command name and returns only an optional.
  const auto value = read_optional_json(args, key);
  return value ? json::write(*value) : "absent";
}

TEST(CommandArguments, ReadersAnswerTheFrameworkTexts) {
  const std::string missing = "error: command chart_status missing required key logout";
  const std::string invalid = "error: invalid args `logout` for command `chart_status`: ";
  // Keys match case-sensitively, so "Logout" counts as missing, and arguments that are not an
  // object count as missing the key too. A number one past the u64 maximum is read as floating
  // point, so its error shows the rounded double text.
  const std::vector<ReaderCase> cases = {
      {"string", R"({"logout":"ja"})", R"("ja")"},
      {"string", R"({})", missing},
      {"string", R"({"logout":null})", invalid + "invalid type: null, expected a string"},
      {"string", R"({"logout":5})", invalid + "invalid type: integer `5`, expected a string"},
      {"string", R"({"Logout":"ja"})", missing},
      {"bool", R"({"logout":false})", "false"},
      {"bool", R"({"logout":"x"})", invalid + R"(invalid type: string "x", expected a boolean)"},
      {"bool", R"({"logout":[true]})", invalid + "invalid type: sequence, expected a boolean"},
      {"bool", R"({"logout":{}})", invalid + "invalid type: map, expected a boolean"},
      {"bool", R"(null)", missing},
      {"bool", R"([true])", missing},
      {"u64", R"({"logout":0})", "0"},
      {"u64", R"({"logout":18446744073709551615})", "18446744073709551615"},
      {"u64", R"({"logout":-1})", invalid + "invalid value: integer `-1`, expected u64"},
      {"u64", R"({"logout":1.5})", invalid + "invalid type: floating point `1.5`, expected u64"},
      {"u64", R"({"logout":18446744073709551616})",
       invalid + "invalid type: floating point `18446744073709552000`, expected u64"},
      {"u64", R"({"logout":true})", invalid + "invalid type: boolean `true`, expected u64"},
      {"u64", R"({"logout":"7"})", invalid + R"(invalid type: string "7", expected u64)"},
      {"object", R"({"logout":{"id":"a"}})", R"({"id":"a"})"},
      {"object", R"({})", missing},
      {"object", R"({"logout":null})", invalid + "invalid type: null, expected a map"},
      {"object", R"({"logout":["a"]})", invalid + "invalid type: sequence, expected a map"},
      {"optional string", R"({})", "absent"},
      {"optional string", R"({"logout":null})", "absent"},
      {"optional string", R"({"logout":"a\"b"})", R"("a\"b")"},
      {"optional string", R"({"logout":false})", invalid + "invalid type: boolean `false`, expected a string"},
      {"optional bool", R"({"logout":null})", "absent"},
      {"optional bool", R"({"logout":true})", "true"},
      {"optional bool", R"({"logout":"true"})", invalid + R"(invalid type: string "true", expected a boolean)"},
      {"optional json", R"({"logout":null})", "absent"},
      {"optional json", R"({"logout":{"a":[1]}})", R"({"a":[1]})"},
  };
  for (const ReaderCase& c : cases) {
    EXPECT_EQ(read_with(c.reader, parsed(c.args)), c.expected) << c.reader << " of " << c.args;
  }
}

TEST(CommandArguments, NonNegativeIntegerBuiltInCodeCountsAsU64) {
  // A dispatcher test may build its arguments in code, where 3 is a signed integer.
  EXPECT_EQ(read_u64(json::Value{{"revision", 3}}, "consume_gdt_import", "revision"), 3u);
}

TEST(CommandArguments, NotFoundText) { EXPECT_EQ(command_not_found("Desktop_Status"), "Command Desktop_Status not found"); }

// The page reads {"value": …} or {"error": "…"}; the value keeps its member order.
TEST(AnswerEnvelope, ValueOrErrorAsThePageReadsThem) {
  // Record::parse keeps the members in the order written, while an error text has its quotes
  // escaped inside the envelope.
  const std::pair<Result<Answer>, std::string> cases[] = {
      {json::Record::parse(R"({"z":1,"a":[true,null,"x"]})"), R"({"value":{"z":1,"a":[true,null,"x"]}})"},
      {json::Record(nullptr), R"({"value":null})"},
      // A checked text goes in as it came, escapes and blanks included.
      {CheckedJson{R"({"z":1, "a":"\u00e4"})"}, R"({"value":{"z":1, "a":"\u00e4"}})"},
      {fail(R"(say "no")"), R"({"error":"say \"no\""})"},
  };
  for (const auto& [outcome, expected] : cases) EXPECT_EQ(answer_envelope(outcome), expected);
}

// Collects what a reply sends to the page.
struct Answers {
  std::vector<Result<json::Record>> seen;
  Reply reply() {
    // answer_value turns each answer the reply sends into a record or an error, stored in the
    // order they arrive.
    return Reply([this](Result<Answer> outcome) { seen.push_back(testing::answer_value(outcome)); });
  }
};

TEST(CommandReply, AnswersExactlyOnce) {
  Answers answers;
  {
    Reply reply = answers.reply();
    reply.resolve(json::Value{{"ok", true}});
    // The reject after resolve is ignored, because a reply answers only once and is then no longer
    // pending.
    reply.reject("später");
    EXPECT_FALSE(reply.pending());
  }
  ASSERT_EQ(answers.seen.size(), 1u);
  EXPECT_EQ(answers.seen[0], json::Value({{"ok", true}}));
}

TEST(CommandReply, DroppedUnansweredRejectsWithFixedText) {
  Answers answers;
  { Reply reply = answers.reply(); }
  ASSERT_EQ(answers.seen.size(), 1u);
  ASSERT_FALSE(answers.seen[0].has_value());
  EXPECT_EQ(answers.seen[0].error(), kReplyDroppedText);
}

TEST(CommandReply, MovingHandsOverTheDutyToAnswer) {
  Answers first;
  Answers second;
  Reply moved_from = first.reply();
  Reply target = second.reply();
  target = std::move(moved_from);  // second's unanswered reply is dropped here
  ASSERT_EQ(second.seen.size(), 1u);
  EXPECT_EQ(second.seen[0].error(), kReplyDroppedText);
  // first's reply has only been moved so far, not answered.
  EXPECT_TRUE(first.seen.empty());

  // target now answers on first's behalf.
  target.resolve(nullptr);
  ASSERT_EQ(first.seen.size(), 1u);
  EXPECT_EQ(first.seen[0], json::Value(nullptr));
}

}  // namespace
}  // namespace ordalo::framework
