#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/backend.hpp"

namespace ordalo::framework::browser_host {

enum class DialogKind { Open, Save };

// The browser host's file dialogs: nobody can click in them, so page tests script their answers
// beforehand, and every dialog is recorded with the answer it gave. Scripted on the HTTP threads
// and answered on the main thread, so every member function takes the lock.
class DialogScript {
 public:
  // Queues answers in order: {"answers": [{"dialog": "open" | "save", "file": "/path" | null}]},
  // where a null file is the user cancelling.
  Result<void> add(const json::Value& request);
  // The next queued answer, taken by a dialog of `kind` over `window`. A dialog that finds no
  // answer, or one for the other kind, cannot be shown. `shown` adds to the record what else the
  // dialog showed (a save dialog's title and proposed file name).
  FileChoice answer(DialogKind kind, std::string_view window, const FileFilter& filter,
                    const json::Record& shown = json::Record::object());
  // Every dialog so far: dialog, window, filter {name, pattern}, what else it showed, and file
  // (the path, null when cancelled) or error.
  json::Record shown() const;

 private:
  struct Answer {
    DialogKind kind;
    std::optional<std::string> file;
  };

  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  json::Record shown_ = json::Record::array();
};

}  // namespace ordalo::framework::browser_host
