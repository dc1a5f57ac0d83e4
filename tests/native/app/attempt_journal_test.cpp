// The attempt journal: what a record may hold, the records per area, and what a torn or corrupt
// file does: a draft left by a kill between write and rename leaves the last whole journal, and a
// corrupt file locks every area until it is discarded on purpose.

#include "app/attempt_journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/durable_file.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::app {
namespace {

namespace fs = std::filesystem;

json::Record journal_json(std::string_view text) { return json::parse_strict_in_order(text).value(); }

// A journal over a folder of the test's own.
struct JournalFolder {
  testing::TempDir folder;
  AttemptJournal journal{[this]() -> Result<fs::path> { return folder.path() / "data"; }};
  fs::path file() const { return folder.path() / "data" / kAttemptJournalFileName; }
  void write_file(std::string_view text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
};

std::string read_in_words(AttemptJournal& journal, std::string_view area) {
  auto record = journal.read(area);
  return record ? json::write(*record) : "error " + record.error();
}

TEST(AttemptJournal, KeepsIdsAndHashesOnly) {
  const std::string hash(64, 'a');
  struct Case {
    std::string record;
    bool kept;
  };
  const std::vector<Case> cases = {
      {R"({"id":"7f1c2b9e-3c4d-4e5f-8a9b-0c1d2e3f4a5b","quoteId":"q-1","scopeHash":")" + hash + R"("})", true},
      {R"({"id":"a","invoiceId":"inv_1","revision":3,"documentType":"dunning_1","parent":null,"smsRequired":true})", true},
      {R"({"id":"a","revision":9007199254740991})", true},
      {R"({"id":"a","revision":9007199254740992})", false},
      {R"({"id":"a","revision":-1})", false},
      {R"({"id":"a","amount":1.5})", false},
      {R"({"quoteId":"q"})", false},
      {R"({"id":7})", false},
      {R"({"id":""})", false},
      {R"({"id":"a","text":"Guten Tag Frau Muster"})", false},
      {R"({"id":"a","to":"praxis@example.org"})", false},
      {R"({"id":"a","binding":"[\"local\",\"u1\"]"})", false},
      {R"({"id":"a","nested":{"id":"b"}})", false},
      {R"({"id":"a","list":["b"]})", false},
      {R"({"id":")" + std::string(129, 'a') + R"("})", false},
      {R"({"id":"a","Upper":"b"})", false},
      {R"({"id":"a","with-dash":"b"})", false},
      {R"({"id":"a","b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1})", true},
      {R"({"id":"a","b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1,"m":1})", false},
      {R"(["id"])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journal_record_valid(journal_json(c.record)), c.kept) << c.record;
  }
}

TEST(AttemptJournal, StoresReadsAndClearsARecordPerArea) {
  JournalFolder at;
  EXPECT_EQ(read_in_words(at.journal, "compose"), "null");
  ASSERT_TRUE(at.journal.store("compose", journal_json(R"({"id":"a1","quoteId":"q1"})")));
  ASSERT_TRUE(at.journal.store("invoice", journal_json(R"({"id":"b1","jobId":null})")));
  EXPECT_EQ(read_in_words(at.journal, "compose"), R"({"id":"a1","quoteId":"q1"})");
  EXPECT_EQ(read_in_words(at.journal, "test-mail"), "null");

  // A newer attempt replaces the older one of its area; clearing the older one then removes nothing.
  ASSERT_TRUE(at.journal.store("compose", journal_json(R"({"id":"a2","quoteId":"q2"})")));
  EXPECT_EQ(at.journal.clear("compose", "a1"), false);
  EXPECT_EQ(read_in_words(at.journal, "compose"), R"({"id":"a2","quoteId":"q2"})");
  EXPECT_EQ(at.journal.clear("compose", "a2"), true);
  EXPECT_EQ(read_in_words(at.journal, "compose"), "null");
  EXPECT_EQ(read_in_words(at.journal, "invoice"), R"({"id":"b1","jobId":null})");
  EXPECT_EQ(at.journal.clear("top-up", "x"), false);

  EXPECT_EQ(at.journal.read("recall").error(), kJournalInvalid);
  EXPECT_EQ(at.journal.store("Compose", journal_json(R"({"id":"a"})")).error(), kJournalInvalid);
  EXPECT_EQ(at.journal.store("compose", journal_json(R"({"id":"a","text":"Hallo Welt"})")).error(), kJournalInvalid);
  EXPECT_EQ(read_in_words(at.journal, "compose"), "null");
}

TEST(AttemptJournal, WithoutADataFolderNothingIsRecorded) {
  AttemptJournal journal{[]() -> Result<fs::path> { return fail("no home"); }};
  EXPECT_EQ(journal.read("compose").error(), kJournalUnavailable);
  EXPECT_EQ(journal.store("compose", journal_json(R"({"id":"a"})")).error(), kJournalUnavailable);
  EXPECT_EQ(journal.clear("compose", "a").error(), kJournalUnavailable);
}

// A kill between the write of the draft and the rename leaves the draft beside the journal: the
// journal still holds the record before it, and the next store goes through.
TEST(AttemptJournal, ATornWriteLeavesTheLastWholeJournal) {
  JournalFolder at;
  ASSERT_TRUE(at.journal.store("compose", journal_json(R"({"id":"old"})")));
  const std::string whole = testing::read_file(at.file());
  const std::string newer = R"({"version":1,"records":{"compose":{"id":"new"}}})";
  for (std::size_t cut : {std::size_t{0}, std::size_t{12}, newer.size()}) {
    std::ofstream(platform::durable_file_draft(at.file()), std::ios::binary) << newer.substr(0, cut);
    EXPECT_EQ(read_in_words(at.journal, "compose"), R"({"id":"old"})") << "draft of " << cut << " bytes";
  }
  ASSERT_TRUE(at.journal.store("compose", journal_json(R"({"id":"newest"})")));
  EXPECT_EQ(read_in_words(at.journal, "compose"), R"({"id":"newest"})");
  EXPECT_FALSE(fs::exists(platform::durable_file_draft(at.file())));
  EXPECT_NE(testing::read_file(at.file()), whole);
}

// A journal that is not whole or not ours locks every area: reads report it, stores and clears
// leave it untouched, and only an explicit discard empties it.
TEST(AttemptJournal, ACorruptJournalLocksUntilDiscardedOnPurpose) {
  const std::vector<std::string> corrupt = {
      R"({"version":1,"records":{"compose":{"id":"a")",                         // cut off
      "",                                                                        // empty
      R"({"version":2,"records":{}})",                                           // another version
      R"({"version":1,"records":{"recall":{"id":"a"}}})",                        // unknown area
      R"({"version":1,"records":{"compose":{"id":"a","text":"Guten Tag"}}})",    // not ids only
      R"({"version":1,"records":{"compose":{"id":"a"},"compose":{"id":"b"}}})",  // doubled area
      R"({"version":1,"records":{},"extra":true})",
      std::string(20000, ' '),                                                   // too large
  };
  for (const auto& text : corrupt) {
    SCOPED_TRACE(text.substr(0, 60));
    JournalFolder at;
    at.write_file(text);
    for (std::string_view area : kJournalAreas) EXPECT_EQ(read_in_words(at.journal, area), "error attempt_journal_unreadable");
    EXPECT_EQ(at.journal.store("compose", journal_json(R"({"id":"b"})")).error(), kJournalUnreadable);
    EXPECT_EQ(at.journal.clear("compose", "a").error(), kJournalUnreadable);
    EXPECT_EQ(testing::read_file(at.file()), text);

    EXPECT_EQ(at.journal.discard(), true);
    EXPECT_EQ(read_in_words(at.journal, "compose"), "null");
    EXPECT_EQ(at.journal.discard(), false);
    EXPECT_TRUE(at.journal.store("compose", journal_json(R"({"id":"b"})")));
  }
}

TEST(AttemptJournal, AReadableJournalIsNeverDiscarded) {
  JournalFolder at;
  ASSERT_TRUE(at.journal.store("top-up", journal_json(R"({"id":"t1"})")));
  EXPECT_EQ(at.journal.discard(), false);
  EXPECT_EQ(read_in_words(at.journal, "top-up"), R"({"id":"t1"})");
}

}  // namespace
}  // namespace ordalo::app
