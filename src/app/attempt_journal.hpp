#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

// The attempt journal: a small record per page area of a send or payment whose outcome can stay
// open, written to the disk before the page lets the request leave and cleared once the outcome
// is settled, so that a crash, a kill or a power cut after the request left still leaves a
// record of a send that may have happened. Web storage is written lazily and would lose it.
namespace ordalo::app {

inline constexpr std::string_view kAttemptJournalFileName = "attempt-journal.json";

// The page areas that keep a record: the composer's SMS attempt, the invoice send awaiting its
// job, the test mail awaiting its answer, and the credit top-up awaiting its payment.
inline constexpr std::array<std::string_view, 4> kJournalAreas = {"compose", "invoice", "test-mail", "top-up"};

// The journal file exists but cannot be trusted: every area stays locked until the page discards
// it on the user's explicit decision.
inline constexpr std::string_view kJournalUnreadable = "attempt_journal_unreadable";
// The data folder cannot be found or written: nothing can be recorded, so nothing may be sent.
inline constexpr std::string_view kJournalUnavailable = "attempt_journal_unavailable";
// The page asked for something the journal does not keep (an unknown area, a record that is not
// ids and hashes only).
inline constexpr std::string_view kJournalInvalid = "attempt_journal_invalid";

class AttemptJournal {
 public:
  // The folder the journal file lives in; by default the user's data folder of the application.
  using DataFolder = std::function<Result<std::filesystem::path>()>;
  explicit AttemptJournal(DataFolder data_folder = {});

  // The area's record, or null when it has none.
  Result<json::Record> read(std::string_view area);
  // Replaces the area's record; returns only once the new journal is on the disk.
  Result<void> store(std::string_view area, const json::Record& record);
  // Removes the area's record when its `id` is the given one: a page that settled an older
  // attempt never removes a newer one. True when a record was removed.
  Result<bool> clear(std::string_view area, std::string_view id);
  // Replaces an unreadable journal by an empty one, on the user's explicit decision after
  // checking the send histories. A readable journal stays as it is (false).
  Result<bool> discard();

 private:
  // The journal as read under its lock, which the holder keeps until it has written it back.
  struct Opened {
    std::unique_lock<std::mutex> hold;
    std::filesystem::path path;
    Result<json::Record> records;  // unreadable: kJournalUnreadable
  };
  Result<Opened> open();
  Result<void> save(const std::filesystem::path& path, const json::Record& records) const;

  DataFolder data_folder_;
  // Serialises the read-change-write of the file. Nothing is kept in memory, and the file is
  // checked on every read, so a holder that throws leaves nothing half-written behind.
  std::mutex file_lock_;
};

// Whether a record may be kept: an object of at most a dozen members with a text `id`, each
// member an id or a hash (letters, digits, "_", "-", ".", ":"; at most 128 characters), a
// non-negative safe integer, a boolean or null. Message texts, addresses and names never fit.
bool journal_record_valid(const json::Record& record);

}  // namespace ordalo::app
