/*
 * Queues scripted file-dialog answers and logs each dialog that asks for one. add checks the whole
 * request before it takes the lock and appends, so a malformed entry leaves the queue as it was.
 * answer pops the front entry and checks its kind against the asking dialog. It then appends a
 * record of the dialog, with its file or error, to the log that shown returns a copy of.
 */
#include "framework/browser_host/dialog_script.hpp"

#include <utility>
#include <vector>

namespace ordalo::framework::browser_host {

namespace {

constexpr std::string_view kAnswersFormat =
    R"(dialog answers are {"answers": [{"dialog": "open" | "save", "file": "/path" | null}]})";

std::string_view kind_name(DialogKind kind) { return kind == DialogKind::Open ? "open" : "save"; }

}  // namespace

Result<void> DialogScript::add(const json::Value& request) {
  const auto answers = request.is_object() ? request.find("answers") : request.end();
  if (!request.is_object() || answers == request.end() || !answers->is_array()) {
    return fail(std::string(kAnswersFormat));
  }
  // Entries are collected here first, so one bad entry fails the whole request and nothing is
  // queued.
  std::vector<Answer> read;
  for (const auto& entry : *answers) {
    if (!entry.is_object()) return fail(std::string(kAnswersFormat));
    const auto dialog = entry.find("dialog");
    const auto file = entry.find("file");
    if (dialog == entry.end() || (*dialog != "open" && *dialog != "save") || file == entry.end() ||
        !(file->is_null() || file->is_string())) {
      return fail(std::string(kAnswersFormat));
    }
    // A null file stays nullopt, which answer turns into a cancelled choice rather than an error.
    Answer answer{*dialog == "open" ? DialogKind::Open : DialogKind::Save, std::nullopt};
    if (file->is_string()) answer.file = file->get<std::string>();
    read.push_back(std::move(answer));
  }
  std::lock_guard lock(mutex_);
  answers_.insert(answers_.end(), read.begin(), read.end());
  return {};
}

FileChoice DialogScript::answer(DialogKind kind, std::string_view window, const FileFilter& filter,
                                const json::Record& shown) {
  std::lock_guard lock(mutex_);
  json::Record record = json::Record::object();
  record["dialog"] = kind_name(kind);
  record["window"] = window;
  record["filter"] = {{"name", filter.name}, {"pattern", filter.pattern}};
  // Keys from `shown` overwrite dialog, window or filter when they use the same names.
  for (const auto& [key, value] : shown.items()) record[key] = value;

  // This error survives only when the queue is empty. An answer of the wrong kind is still popped,
  // so the next dialog sees the entry after it.
  FileChoice choice = fail("no answer scripted for this " + std::string(kind_name(kind)) + " dialog");
  if (!answers_.empty()) {
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    if (next.kind != kind) {
      choice = fail("the next scripted answer is for a " + std::string(kind_name(next.kind)) + " dialog");
    } else if (next.file) {
      choice = std::optional<std::filesystem::path>(*next.file);
    } else {
      choice = std::optional<std::filesystem::path>();
    }
  }
  if (!choice) {
    record["error"] = choice.error();
  } else if (*choice) {
    record["file"] = (*choice)->string();
  } else {
    record["file"] = nullptr;
  }
  shown_.push_back(std::move(record));
  return choice;
}

json::Record DialogScript::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace ordalo::framework::browser_host
