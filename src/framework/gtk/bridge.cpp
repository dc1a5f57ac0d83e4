/*
 * Checks and decodes the messages a page's bridge script sends over the message channel, and
 * settles their promises. Long string arguments arrive first as piece arrays through
 * read_bridge_piece, collecting in the web view's AttachedStrings. The call itself then arrives as
 * JSON text through read_bridge_message, which checks the page origin and token and moves those
 * strings into the call's arguments. PendingReplies holds each reply under an id until answer
 * resolves it; replies never answered are released by its destructor.
 */
#include "framework/gtk/bridge.hpp"

#include <utility>

#include "bridge_source.hpp"  // kBridgeSource, made from bridge.js at configure time
#include "core/json.hpp"
#include "framework/command.hpp"

namespace ordalo::framework::gtk {

namespace {

constexpr std::string_view kRefused = "command refused: the caller is not the application's top frame";
constexpr std::string_view kNotAttached = "command refused: its attached strings did not arrive";
constexpr std::string_view kTokenPlaceholder = "@TOKEN@";

// A member of a JavaScript array, or nothing beyond its end.
struct ArrayMember {
  explicit ArrayMember(JSCValue* array, unsigned index) : value(jsc_value_object_get_property_at_index(array, index)) {}
  ArrayMember(const ArrayMember&) = delete;
  ArrayMember& operator=(const ArrayMember&) = delete;
  // Drops the one reference taken by the constructor; copies are deleted so it is never dropped
  // twice.
  ~ArrayMember() { g_object_unref(value); }
  JSCValue* value;
};

}  // namespace

// Example: pieces (true,"ab"), (false,"cd"), (true,"x") give the strings "abcd" and "x"; a
// continuation before any first piece is refused.
Result<void> AttachedStrings::add_piece(bool first, std::string_view piece) {
  if (first) {
    strings_.emplace_back();
  } else if (strings_.empty()) {
    return fail(std::string(kNotAttached));
  }
  strings_.back().append(piece);
  return {};
}

Result<void> AttachedStrings::put_into(json::Record& args, const json::Record& keys) {
  // The strings are taken out before any check, so a refused call drops them too and the next call
  // starts with none.
  std::vector<std::string> strings = std::exchange(strings_, {});
  if (!keys.is_array() || keys.size() != strings.size() || !args.is_object()) {
    return fail(std::string(kNotAttached));
  }
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // Each key must name an existing member whose value is null: keys ["text"] with args {"text":
    // null} gets args.text set to the first string.
    const auto member = keys[i].is_string() ? args.find(keys[i].get_ref<const std::string&>()) : args.end();
    if (member == args.end() || !member->is_null()) {
      return fail(std::string(kNotAttached));
    }
    *member = std::move(strings[i]);
  }
  return {};
}

bool is_app_url(std::string_view url) {
  return url.starts_with(kAppOrigin) && url.substr(kAppOrigin.size()).starts_with('/');
}

std::string bridge_script(std::string_view token) {
  std::string source(kBridgeSource);
  // Only the first occurrence of the placeholder is replaced.
  source.replace(source.find(kTokenPlaceholder), kTokenPlaceholder.size(), token);
  return source;
}

std::string event_script(std::string_view event, const json::Value& payload) {
  // The guard makes the script do nothing on a page where the bridge script did not define the
  // global; the event name goes through the JSON writer so its quotes are escaped.
  return "window.__ORDALO__ && window.__ORDALO__.event.__deliver(" + json::write(json::Value(std::string(event))) +
         ", " + json::write(payload) + ");";
}

Result<BridgeCall> read_bridge_message(std::string_view text, std::string_view token, std::string_view page_url,
                                       AttachedStrings& attached) {
  if (!is_app_url(page_url)) {
    return fail(std::string(kRefused));
  }
  auto message = json::parse_strict_in_order(text);
  if (!message || !message->is_object()) {
    return fail(std::string(kRefused));
  }
  const auto sent_token = message->find("token");
  if (sent_token == message->end() || !sent_token->is_string() || sent_token->get_ref<const std::string&>() != token) {
    return fail(std::string(kRefused));
  }
  const auto name = message->find("name");
  if (name == message->end() || !name->is_string()) {
    return fail(std::string(kRefused));
  }
  // Arguments default to an empty object.
  BridgeCall call{name->get<std::string>(), json::Record::object()};
  // JSON.stringify leaves out an `args` of undefined; that is a call without arguments.
  if (const auto args = message->find("args"); args != message->end()) {
    call.args = std::move(*args);
  }
  // A call without attached strings leaves those of a call still on its way alone.
  if (const auto keys = message->find("attached"); keys != message->end() && !keys->empty()) {
    if (auto put = attached.put_into(call.args, *keys); !put) {
      return fail(put.error());
    }
  }
  return call;
}

Result<void> read_bridge_piece(JSCValue* message, std::string_view token, std::string_view page_url,
                               AttachedStrings& attached) {
  if (!is_app_url(page_url) || !jsc_value_is_array(message)) {
    return fail(std::string(kRefused));
  }
  ArrayMember sent_token(message, 0);
  ArrayMember first(message, 1);
  ArrayMember piece(message, 2);
  // A token that is not a string counts as a mismatch.
  char* sent = jsc_value_is_string(sent_token.value) ? jsc_value_to_string(sent_token.value) : nullptr;
  const bool from_page = sent != nullptr && std::string_view(sent) == token;
  g_free(sent);
  if (!from_page || !jsc_value_is_boolean(first.value) || !jsc_value_is_string(piece.value)) {
    return fail(std::string(kRefused));
  }
  char* text = jsc_value_to_string(piece.value);
  if (text == nullptr) {
    attached.clear();  // its call is refused for want of this piece
    return fail(std::string(kNotAttached));
  }
  auto added = attached.add_piece(jsc_value_to_boolean(first.value), text);
  g_free(text);
  return added;
}

// Replies still open are released without a value being returned to the page.
PendingReplies::~PendingReplies() {
  for (auto& [id, entry] : entries_) {
    release(entry);
  }
}

std::uint64_t PendingReplies::add(WebKitScriptMessageReply* reply, JSCContext* context) {
  // Ids start at 1 and only grow, so an id already answered is not found again and its later
  // answer is ignored.
  const std::uint64_t id = next_id_++;
  // References to both reply and context keep them alive until answer or the destructor releases
  // them.
  entries_.emplace(id, Entry{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))});
  return id;
}

void PendingReplies::answer(std::uint64_t id, const Result<Answer>& outcome) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) {
    return;
  }
  // In ASCII, JavaScriptCore keeps the text at one byte per character: a list answer of tens of
  // megabytes with a few umlauts would otherwise be widened to two, and copied so into the page.
  const std::string text = json::ascii_escaped(answer_envelope(outcome));
  JSCValue* value = jsc_value_new_string(it->second.context, text.c_str());
  // The string is made in the reply's own JavaScript context; the local reference is dropped after
  // returning it.
  webkit_script_message_reply_return_value(it->second.reply, value);
  g_object_unref(value);
  release(it->second);
  entries_.erase(it);
}

// Drops the two references taken in add.
void PendingReplies::release(Entry& entry) {
  webkit_script_message_reply_unref(entry.reply);
  g_object_unref(entry.context);
}

}  // namespace ordalo::framework::gtk
