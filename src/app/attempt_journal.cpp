/*
 * Keeps one small JSON record per known page area in a single file under the data folder, and
 * rewrites the whole file on each change. Every public call goes through open, which takes the
 * mutex, reads at most 16 KiB and parses the text strictly. A missing file counts as an empty
 * journal, while any text that fails the shape checks marks the records unreadable. read, store
 * and clear then work on that parsed copy while the lock is held, and store and clear write it
 * back through save before the lock is released. discard is the only call that replaces an
 * unreadable file.
 */
#include "app/attempt_journal.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "platform/durable_file.hpp"
#include "platform/regular_file.hpp"
#include "platform/user_folders.hpp"

namespace ordalo::app {

namespace {

constexpr int kJournalVersion = 1;
constexpr std::size_t kMaxMembers = 12;
constexpr std::size_t kMaxNameLength = 32;
constexpr std::size_t kMaxValueLength = 128;
constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1, exact in JavaScript
// Four areas of a dozen short members stay far below this.
constexpr std::size_t kMaxFileBytes = 16 * 1024;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter_or_digit(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A name must start with a lower-case letter and continue with ASCII letters or digits, up to 32
// characters: "jobId" passes, while "JobId" and "job_id" fail.
bool member_name_valid(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && is_lower(name.front()) &&
         std::ranges::all_of(name, is_letter_or_digit);
}

bool id_text_valid(std::string_view text) {
  // A value such as "sha256:ab12" passes. A space or "@" fails, so free text and mail addresses
  // are refused.
  return !text.empty() && text.size() <= kMaxValueLength && std::ranges::all_of(text, [](char c) {
           return is_letter_or_digit(c) || c == '_' || c == '-' || c == '.' || c == ':';
         });
}

bool member_value_valid(const json::Record& value) {
  if (value.is_null() || value.is_boolean()) return true;
  // Integers above 2^53 - 1 are refused so that the page reads them back exactly.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMaxSafeInteger;
  // Negative numbers are held in the signed form: -1 fails here, and 5 held signed still passes.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= 0 && static_cast<std::uint64_t>(number) <= kMaxSafeInteger;
  }
  // Only strings that pass id_text_valid remain; floats, arrays and objects end up false.
  return value.is_string() && id_text_valid(value.get_ref<const std::string&>());
}

bool area_known(std::string_view area) { return std::ranges::find(kJournalAreas, area) != kJournalAreas.end(); }

json::Record empty_journal() {
  return json::Record{{"version", kJournalVersion}, {"records", json::Record::object()}};
}

// The records of a journal text, or nothing when the text is not a journal this program wrote.
std::optional<json::Record> records_of(std::string_view text) {
  auto parsed = json::parse_strict_in_order(text);
  // The top level must have exactly two members, so any extra key makes the text a non-journal.
  if (!parsed || !parsed->is_object() || parsed->size() != 2) return std::nullopt;
  const auto version = parsed->find("version");
  const auto records = parsed->find("records");
  // The version must be the unsigned number 1; "1" or 1.0 fail.
  if (version == parsed->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != kJournalVersion ||
      records == parsed->end() || !records->is_object()) {
    return std::nullopt;
  }
  // One unknown area or invalid record rejects the whole file; nothing is dropped silently.
  for (const auto& [area, record] : records->items()) {
    if (!area_known(area) || !journal_record_valid(record)) return std::nullopt;
  }
  return *records;
}

}  // namespace

bool journal_record_valid(const json::Record& record) {
  // The limit of a dozen members includes `id`.
  if (!record.is_object() || record.size() > kMaxMembers) return false;
  const auto id = record.find("id");
  if (id == record.end() || !id->is_string()) return false;
  return std::ranges::all_of(record.items(), [](const auto& member) {
    return member_name_valid(member.key()) && member_value_valid(member.value());
  });
}

AttemptJournal::AttemptJournal(DataFolder data_folder) : data_folder_(std::move(data_folder)) {
  // With no folder function given, the default folder is looked up again on every open, not
  // cached.
  if (!data_folder_) data_folder_ = [] { return platform::user_data_folder(ORDALO_IDENTIFIER); };
}

// The records on the disk; a missing file is an empty journal, anything else that is not a
// journal of this program is unreadable.
Result<AttemptJournal::Opened> AttemptJournal::open() {
  auto folder = data_folder_();
  // A missing folder fails before the lock is taken.
  if (!folder) return fail(std::string(kJournalUnavailable));
  // The lock lives in opened.hold, so one caller's read-change-write cannot interleave with
  // another's. The records start as an empty object, which is what a missing file leaves.
  Opened opened{std::unique_lock(file_lock_), *folder / kAttemptJournalFileName, json::Record::object()};
  auto text = platform::read_regular_file(opened.path, kMaxFileBytes, platform::FinalLink::Refuse);
  if (!text) {
    // Only Missing counts as empty; every other read fault marks the records unreadable. The outer
    // result still succeeds, so discard can reach the path.
    if (text.error() != platform::FileFault::Missing) opened.records = fail(std::string(kJournalUnreadable));
    return opened;
  }
  auto records = records_of(*text);
  if (records) opened.records = std::move(*records);
  else opened.records = fail(std::string(kJournalUnreadable));
  return opened;
}

Result<void> AttemptJournal::save(const std::filesystem::path& path, const json::Record& records) const {
  std::error_code error;
  // Creating the folder on every save covers a first store, when the file and its folder may not
  // exist.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail(std::string(kJournalUnavailable));
  json::Record journal = empty_journal();
  journal["records"] = records;
  if (!platform::replace_file_durably(path, json::write(journal))) return fail(std::string(kJournalUnavailable));
  return {};
}

Result<json::Record> AttemptJournal::read(std::string_view area) {
  if (!area_known(area)) return fail(std::string(kJournalInvalid));
  auto opened = open();
  if (!opened) return fail(opened.error());
  if (!opened->records) return fail(opened->records.error());
  const auto found = opened->records->find(area);
  // An area with no record answers JSON null, not an error.
  return found == opened->records->end() ? json::Record(nullptr) : *found;
}

Result<void> AttemptJournal::store(std::string_view area, const json::Record& record) {
  if (!area_known(area) || !journal_record_valid(record)) return fail(std::string(kJournalInvalid));
  auto opened = open();
  if (!opened) return fail(opened.error());
  // An unreadable journal is never overwritten: the records of the other areas would be lost.
  if (!opened->records) return fail(opened->records.error());
  (*opened->records)[std::string(area)] = record;
  // save runs while `opened` still holds the lock.
  return save(opened->path, *opened->records);
}

Result<bool> AttemptJournal::clear(std::string_view area, std::string_view id) {
  if (!area_known(area)) return fail(std::string(kJournalInvalid));
  auto opened = open();
  if (!opened) return fail(opened.error());
  if (!opened->records) return fail(opened->records.error());
  json::Record& records = *opened->records;
  const auto found = records.find(area);
  // Every loaded record passed journal_record_valid, so its `id` exists and is a string. A
  // different id answers false without writing.
  if (found == records.end() || found->at("id").get_ref<const std::string&>() != id) return false;
  records.erase(found);
  if (auto saved = save(opened->path, records); !saved) return fail(saved.error());
  return true;
}

Result<bool> AttemptJournal::discard() {
  auto opened = open();
  if (!opened) return fail(opened.error());
  // A readable journal, even an empty one, is left untouched.
  if (opened->records) return false;
  if (auto saved = save(opened->path, json::Record::object()); !saved) return fail(saved.error());
  return true;
}

}  // namespace ordalo::app
