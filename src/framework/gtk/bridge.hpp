#pragma once

// The command bridge and event channel between the native side and the pages of WebKitGTK web
// views. Internal to the GTK backend.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/command.hpp"

namespace ordalo::framework::gtk {

// The origin the asset protocol serves and the only one a web view may show.
inline constexpr std::string_view kAppScheme = "ordalo";
inline constexpr std::string_view kAppOrigin = "ordalo://localhost";

// The name of the page's message channel (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageChannel = "ordalo";

// True for a URL of the application origin (ordalo://localhost/…).
bool is_app_url(std::string_view url);

// The user script that defines window.__ORDALO__ in a web view's top frame. `token` is the web
// view's secret: messages without it come from somewhere else (a sub-frame can reach the
// message channel but not the script's closure) and are refused.
std::string bridge_script(std::string_view token);

// The script that hands an event to the listeners of the page.
std::string event_script(std::string_view event, const json::Value& payload);

struct BridgeCall {
  std::string name;
  json::Record args;
};

// The long string arguments of a web view's next call, which come ahead of it in pieces (see
// bridge.js). Main thread only.
class AttachedStrings {
 public:
  // Appends a piece; `first` begins the next string. A continuation with nothing begun is refused.
  Result<void> add_piece(bool first, std::string_view piece);
  // Puts the strings, in order, into the members of `args` that `keys` names (each must be null
  // there), and forgets them. Refused unless there is one string per key.
  Result<void> put_into(json::Record& args, const json::Record& keys);
  // Drops strings whose call never came (the page went away meanwhile).
  void clear() { strings_.clear(); }

 private:
  std::vector<std::string> strings_;
};

// Reads one call message of the page global, with the strings attached to it. Refused unless the
// web view shows a page of the application origin and the message carries the web view's token.
Result<BridgeCall> read_bridge_message(std::string_view text, std::string_view token, std::string_view page_url,
                                       AttachedStrings& attached);

// Reads one piece message [token, first, piece] into `attached`, under the same rules.
Result<void> read_bridge_piece(JSCValue* message, std::string_view token, std::string_view page_url,
                               AttachedStrings& attached);

// Command calls of the pages that still wait for their answer. Main thread only.
class PendingReplies {
 public:
  PendingReplies() = default;
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;
  ~PendingReplies();

  std::uint64_t add(WebKitScriptMessageReply* reply, JSCContext* context);
  // Settles the page's promise: resolved with the value, or rejected with the error text.
  void answer(std::uint64_t id, const Result<Answer>& outcome);

 private:
  struct Entry {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  static void release(Entry& entry);

  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace ordalo::framework::gtk
