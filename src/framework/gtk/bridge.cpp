#include "framework/gtk/bridge.hpp"

#include "bridge_source.hpp"  // kBridgeSource, made from bridge.js at configure time

namespace ordalo::framework::gtk {

namespace {

constexpr std::string_view kRefused = "command refused: the caller is not the application's top frame";
constexpr std::string_view kTokenPlaceholder = "@TOKEN@";

}  // namespace

bool is_app_url(std::string_view url) {
  return url.starts_with(kAppOrigin) && url.substr(kAppOrigin.size()).starts_with('/');
}

std::string bridge_script(std::string_view token) {
  std::string source(kBridgeSource);
  source.replace(source.find(kTokenPlaceholder), kTokenPlaceholder.size(), token);
  return source;
}

std::string event_script(std::string_view event, const json::Value& payload) {
  return "window.__ORDALO__ && window.__ORDALO__.event.__deliver(" + json::write(json::Value(std::string(event))) +
         ", " + json::write(payload) + ");";
}

Result<BridgeCall> read_bridge_message(std::string_view text, std::string_view token, std::string_view page_url) {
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
  BridgeCall call{name->get<std::string>(), json::Record::object()};
  // JSON.stringify leaves out an `args` of undefined; that is a call without arguments.
  if (const auto args = message->find("args"); args != message->end()) {
    call.args = std::move(*args);
  }
  return call;
}

PendingReplies::~PendingReplies() {
  for (auto& [id, entry] : entries_) {
    release(entry);
  }
}

std::uint64_t PendingReplies::add(WebKitScriptMessageReply* reply, JSCContext* context) {
  const std::uint64_t id = next_id_++;
  entries_.emplace(id, Entry{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))});
  return id;
}

void PendingReplies::answer(std::uint64_t id, const Result<json::Record>& outcome) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) {
    return;
  }
  json::Record envelope = json::Record::object();
  if (outcome) {
    envelope["value"] = *outcome;
  } else {
    envelope["error"] = outcome.error();
  }
  const std::string text = json::write(envelope);
  JSCValue* value = jsc_value_new_string(it->second.context, text.c_str());
  webkit_script_message_reply_return_value(it->second.reply, value);
  g_object_unref(value);
  release(it->second);
  entries_.erase(it);
}

void PendingReplies::release(Entry& entry) {
  webkit_script_message_reply_unref(entry.reply);
  g_object_unref(entry.context);
}

}  // namespace ordalo::framework::gtk
