// Saving a PDF: the checks of the page's document in their order, the strict reading of the
// save dialog's reply, which destinations count, and the write through a temporary file that
// never replaces anything and leaves nothing behind, also when the process dies halfway.

#include "documents/avv_download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.hpp"
#include "platform/linux/document_files.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace ordalo::documents {
namespace {

namespace fs = std::filesystem;

// Copies each character of the text into one byte, so a test PDF becomes the byte vector that
// ValidatedPdf holds.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Starts with the "%PDF-" prefix that the validation cases require, and is the document most write
// tests save; read_file must give it back byte for byte.
const std::string kPdf = "%PDF-1.4\n% a small document\n%%EOF\n";

// Hex SHA-256 of the text, the form validate_pdf_base64 takes as its second argument.
std::string digest_of(std::string_view text) { return crypto::sha256_hex(text); }

using testing::upper;

// Reads the whole file in binary mode, so no byte is translated; a file that cannot be opened
// reads as an empty string, which then fails the content comparisons.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file; the temporary stream is destroyed at the end of the statement, so
// the bytes are flushed into the file before the next step reads them or races with them.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// --- Validation ------------------------------------------------------------------------------

struct ValidationCase {
  // Passed to SCOPED_TRACE, so a failing assertion names its case.
  std::string name;
  std::string base64;
  std::string sha256;
  std::string expected;  // "" for a PDF that passes
};

// Each case sends one text and one digest through validate_pdf_base64 and checks the error it
// names. Cases that break two rules at once show which check runs first: a text one character too
// long with the digest "bad" is reported as too large, not as invalid, and a hash mismatch is
// reported only when length, digest form, encoding and PDF prefix all pass.
TEST(ValidatePdfBase64, ChecksInTheirOrder) {
  const std::string pdf64 = crypto::base64_encode(kPdf);
  const std::string digest = digest_of(kPdf);
  const std::string other_digest = digest_of("something else");
  // "%PDF-1" encodes to a final group with non-zero unused bits when the last symbol changes.
  const std::string two_bytes_tail = crypto::base64_encode(std::string_view("%PDF-12"));  // "JVBERi0xMg=="
  // Index size - 3 is the last data symbol before the two padding characters; in the 12-character
  // text that is index 9.
  std::string trailing_bits = two_bytes_tail;
  trailing_bits[trailing_bits.size() - 3] = 'h';  // 'g' → 'h' sets an unused bit
  // Bytes chosen so that their standard encoding contains '+' or '/'; the assertion below checks
  // that the replacement really changed the text, since otherwise the case would test nothing.
  std::string url_safe_pdf = "%PDF-\xfb\xff";
  const std::string url_safe = [&] {
    std::string text = crypto::base64_encode(url_safe_pdf);
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    return text;
  }();
  ASSERT_NE(url_safe, crypto::base64_encode(url_safe_pdf)) << "the fixture must use the URL-safe letters";
  // The prefix check needs the dash: "%PDF" alone fails while "%PDF-" alone passes. An upper-case
  // copy of the digest is accepted.
  const std::vector<ValidationCase> cases = {
      {"longest text passes the length check", std::string(kMaxPdfBase64, 'A'), digest, "avv_pdf_too_large"},
      {"one character too long, even with a bad digest", std::string(kMaxPdfBase64 + 1, 'A'), "bad", "avv_pdf_too_large"},
      {"63 digits", pdf64, digest.substr(1), "avv_pdf_invalid"},
      {"65 digits", pdf64, digest + "0", "avv_pdf_invalid"},
      {"a non-hexadecimal digit", pdf64, "g" + digest.substr(1), "avv_pdf_invalid"},
      {"upper-case digest", pdf64, upper(digest), ""},
      {"line break", pdf64.substr(0, 8) + "\n" + pdf64.substr(8), digest, "avv_pdf_invalid"},
      {"missing padding", crypto::base64_encode(std::string_view("%PDF-12")).substr(0, 10),
       digest_of("%PDF-12"), "avv_pdf_invalid"},
      {"non-zero trailing bits", trailing_bits, digest_of("%PDF-12"), "avv_pdf_invalid"},
      {"URL-safe alphabet", url_safe, digest_of(url_safe_pdf), "avv_pdf_invalid"},
      {"empty text", "", digest_of(""), "avv_pdf_invalid"},
      {"\"%PDF\" alone", crypto::base64_encode(std::string_view("%PDF")), digest_of("%PDF"), "avv_pdf_invalid"},
      {"\"%PDF-\" alone", crypto::base64_encode(std::string_view("%PDF-")), digest_of("%PDF-"), ""},
      {"not a PDF", crypto::base64_encode(std::string_view("<html>")), digest_of("<html>"), "avv_pdf_invalid"},
      {"another digest", pdf64, other_digest, "avv_pdf_hash_mismatch"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // On success the result holds the decoded bytes and their digest; on failure it holds an error
    // code string.
    auto result = validate_pdf_base64(test.base64, test.sha256);
    if (test.expected.empty()) {
      ASSERT_TRUE(result) << result.error();
      // The returned digest must be the SHA-256 of the returned bytes, so the digest belongs to
      // the bytes that are handed on, not merely to the text.
      EXPECT_EQ(crypto::to_hex(result->digest), crypto::sha256_hex(std::string(result->bytes.begin(), result->bytes.end())));
    } else {
      // An ASSERT inside the loop ends the whole test, so the cases after a failing one are not
      // run.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), test.expected);
    }
  }
}

TEST(ValidatePdfBase64, DecodedLengthAboveTheLimitIsTooLarge) {
  // The largest text decodes to one byte more than the limit allows only with fewer padding
  // characters; a text at the limit of a PDF one byte too long must be refused as too large.
  std::string pdf = "%PDF-";
  // The 5-character prefix is padded with 'x' to one byte over kMaxPdfBytes, so only the decoded
  // size is out of range.
  pdf.resize(kMaxPdfBytes + 1, 'x');
  const std::string text = crypto::base64_encode(pdf);
  // The encoded text sits exactly at kMaxPdfBase64, so the text-length check passes and the
  // refusal must come from the decoded length.
  ASSERT_EQ(text.size(), kMaxPdfBase64);
  auto result = validate_pdf_base64(text, digest_of(pdf));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "avv_pdf_too_large");

  // One byte shorter, the same PDF passes, which puts the limit at exactly kMaxPdfBytes decoded
  // bytes.
  pdf.resize(kMaxPdfBytes);
  EXPECT_TRUE(validate_pdf_base64(crypto::base64_encode(pdf), digest_of(pdf)));
}

// --- The dialog's reply and the destination --------------------------------------------------

TEST(ReadDialogReply, OnlyTheTwoRepliesCount) {
  // The three outcomes of read_dialog_reply: a path, a cancellation, or the error
  // "avv_save_failed".
  struct Case {
    std::string reply;
    std::optional<std::string> path;  // nullopt with cancelled true: the user cancelled
    bool cancelled = false;
  };
  // Only two shapes pass: a selected reply with exactly the keys status and path, the path
  // absolute and ending in a PDF name, and a cancelled reply with status alone. Whitespace around
  // the object and the order of the keys do not matter. Extra or duplicate keys, text after the
  // object, a path of the wrong type or with an embedded NUL, a relative path and an unknown
  // status are all refused with the same error.
  const std::vector<Case> cases = {
      {R"({"status":"selected","path":"/home/a/AVV.pdf"})", "/home/a/AVV.pdf"},
      {" \n{ \"path\" : \"/home/a/A.PDF\", \"status\" : \"selected\" }\r\n", "/home/a/A.PDF"},
      {R"({"status":"cancelled"})", std::nullopt, true},
      {R"({"status":"selected","path":"/home/a/AVV.pdf","extra":1})", std::nullopt},
      {R"({"status":"selected","path":"/home/a/AVV.pdf","path":"/home/a/B.pdf"})", std::nullopt},
      {R"({"status":"selected","status":"selected","path":"/home/a/AVV.pdf"})", std::nullopt},
      {R"({"status":"selected","path":"/home/a/AVV.pdf"} x)", std::nullopt},
      {R"({"status":"selected","path":"/home/a/AVV.pdf"}{})", std::nullopt},
      {R"({"status":"cancelled","path":"/home/a/AVV.pdf"})", std::nullopt},
      {R"({"status":"selected"})", std::nullopt},
      {R"({"status":"selected","path":7})", std::nullopt},
      {R"({"status":"chosen","path":"/home/a/AVV.pdf"})", std::nullopt},
      {R"(["selected","/home/a/AVV.pdf"])", std::nullopt},
      {"", std::nullopt},
      {R"({"status":"selected","path":"/home/a/notes.txt"})", std::nullopt},
      {R"({"status":"selected","path":"AVV.pdf"})", std::nullopt},
      {R"({"status":"selected","path":"/home/a/AVV.pdf\u0000x.pdf"})", std::nullopt},
      {R"({"status":"cancelled"})" + std::string(kMaxDialogReplyBytes, ' '), std::nullopt},
  };
  // The last case is a valid cancelled reply padded with kMaxDialogReplyBytes spaces; it is
  // refused, so the whole length of the reply counts against the limit, trailing spaces included.
  for (const auto& test : cases) {
    // Only the first 80 characters go into the trace, so the long padded reply does not flood the
    // output.
    SCOPED_TRACE(test.reply.substr(0, 80));
    // Two layers: the outer expected fails on a refused reply, and the inner optional is empty on
    // a cancellation and holds the path on a selection.
    auto result = read_dialog_reply(test.reply);
    if (test.cancelled) {
      ASSERT_TRUE(result);
      EXPECT_FALSE(result->has_value());
    } else if (test.path) {
      ASSERT_TRUE(result) << result.error();
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->string(), *test.path);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "avv_save_failed");
    }
  }
}

// selected_reply and cancelled_reply build the replies of this code's own dialog; a path with
// quotes, a backslash and a space must come back unchanged, so the escaping in selected_reply and
// the parsing in read_dialog_reply must agree.
TEST(ReadDialogReply, RepliesOfOurOwnDialogReadBack) {
  EXPECT_EQ(read_dialog_reply(selected_reply("/tmp/\"quoted\" \\ name.pdf"))->value(), "/tmp/\"quoted\" \\ name.pdf");
  EXPECT_FALSE(read_dialog_reply(cancelled_reply())->has_value());
}

// Accepted are absolute paths whose last component ends in ".pdf", in any letter case, after at
// least one other character. Refused are other extensions, a bare "pdf" or ".pdf" name, a trailing
// slash, relative paths, a longer extension and an embedded NUL.
TEST(IsPdfDestination, AbsolutePathsToAPdfName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/home/a/Ordalo-AVV.pdf", true},
      {"/home/a/A.PDF", true},
      {"/home/a/archive.tar.Pdf", true},
      {"/home/a/notes.txt", false},
      {"/home/a/pdf", false},
      {"/home/a/.pdf", false},
      {"/home/a/x.pdf/", false},
      {"home/a/x.pdf", false},
      {"x.pdf", false},
      {"/home/a/x.pdfx", false},
      {std::string("/home/a\0b/x.pdf", 15), false},
  };
  // The last path is built with an explicit length of 15, so its NUL byte stays in the string; the
  // const char* constructor would stop at it.
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_pdf_destination(path), expected);
  }
}

TEST(PdfSaveResult, NamesTheChosenFileUnchanged) {
  // Only the file name is reported, in the letter case it was chosen with, never the folder;
  // without a path the result says saved false with a null fileName.
  EXPECT_EQ(json::write(pdf_save_result(fs::path("/home/a/Vertrag.PDF"))), R"({"saved":true,"fileName":"Vertrag.PDF"})");
  EXPECT_EQ(json::write(pdf_save_result(std::nullopt)), R"({"saved":false,"fileName":null})");
}

// --- Writing ---------------------------------------------------------------------------------

ValidatedPdf validated(std::string_view text) {
  // Builds the validated form straight from the text, without validate_pdf_base64, with the binary
  // SHA-256 of the same text.
  return ValidatedPdf{bytes_of(text), crypto::sha256(text)};
}

// The folder's entries other than those named.
std::vector<std::string> leftovers(const fs::path& folder, const std::set<std::string>& expected = {}) {
  // With the default empty set every entry is listed, which the concurrency test counts.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (!expected.contains(name)) names.push_back(name);
  }
  return names;
}

// The real files, with a fault or an interference at one step.
class InterferingFiles : public platform::DocumentFiles {
 public:
  // Each override forwards to the real Linux implementation; only the hooks a test sets change
  // what happens.
  bool entry_exists(const fs::path& path) override { return real.entry_exists(path); }
  std::expected<std::unique_ptr<platform::NewFile>, platform::CreateFailure> create_new(const fs::path& path) override {
    {
      // Each attempted path is recorded under the mutex, because the concurrency test calls this
      // from eight threads at once; a path is recorded even when its creation then fails.
      std::lock_guard lock(mutex);
      created.push_back(path);
    }
    // Fires once: a file is written at the first temporary name just before the real call, so that
    // call finds the name taken and the writer must try another.
    if (create_takes_name) {
      create_takes_name = false;
      write_file(path, "someone else's");
    }
    auto file = real.create_new(path);
    // Only the read side is corrupted and the written bytes stay correct, so only a read-back
    // comparison can notice.
    if (file && corrupt_read_back) return std::make_unique<CorruptingFile>(std::move(*file));
    return file;
  }
  Result<void> move_without_overwrite(const fs::path& from, const fs::path& to) override {
    // Writes the destination just before the real move, as if another program had created it after
    // the writer's existence check.
    if (!destination_appears.empty()) write_file(to, destination_appears);
    return real.move_without_overwrite(from, to);
  }
  void remove(const fs::path& path) override { real.remove(path); }
  std::uint64_t process_id() override { return real.process_id(); }

  // Gives back one changed byte, as a disk that lost a write would.
  struct CorruptingFile : platform::NewFile {
    explicit CorruptingFile(std::unique_ptr<platform::NewFile> inner) : inner(std::move(inner)) {}
    Result<void> write_all(std::span<const std::uint8_t> bytes) override { return inner->write_all(bytes); }
    Result<void> flush_to_disk() override { return inner->flush_to_disk(); }
    Result<void> seek_to_start() override { return inner->seek_to_start(); }
    Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
      auto got = inner->read_some(buffer);
      // Flips the lowest bit of the first byte of each non-empty chunk, so every read-back differs
      // from what was written; errors and end of file pass through unchanged.
      if (got && *got > 0) buffer[0] ^= 1;
      return got;
    }
    Result<void> close() override { return inner->close(); }
    std::unique_ptr<platform::NewFile> inner;
  };

  platform::LinuxDocumentFiles real;
  std::mutex mutex;
  // Paths given to create_new, in call order, names that were already taken included.
  std::vector<fs::path> created;
  // Cleared at its first use, so only the first create_new is disturbed.
  bool create_takes_name = false;
  bool corrupt_read_back = false;
  // Content written at the destination before the move; empty means no interference.
  std::string destination_appears;
};

TEST(WritePdfFile, WritesExactlyThePdfAndNothingElse) {
  // A successful write leaves exactly one entry, the PDF under its chosen name, with no temporary
  // file beside it.
  testing::TempDir folder;
  platform::LinuxDocumentFiles files;
  const fs::path destination = folder.path() / "Ordalo-AVV.pdf";
  ASSERT_TRUE(write_pdf_file(destination, validated(kPdf), files));
  EXPECT_EQ(read_file(destination), kPdf);
  EXPECT_TRUE(leftovers(folder.path(), {"Ordalo-AVV.pdf"}).empty());
}

TEST(WritePdfFile, AnythingAtTheDestinationStaysAsItIs) {
  testing::TempDir folder;
  platform::LinuxDocumentFiles files;
  const fs::path existing_file = folder.path() / "file.pdf";
  write_file(existing_file, "mine");
  const fs::path existing_folder = folder.path() / "folder.pdf";
  fs::create_directory(existing_folder);
  const fs::path dangling = folder.path() / "dangling.pdf";
  fs::create_symlink(folder.path() / "nowhere.pdf", dangling);

  // An existing file, a directory and a symbolic link to nothing all count as taken, and each
  // refusal must leave the entry untouched.
  for (const fs::path& destination : {existing_file, existing_folder, dangling}) {
    SCOPED_TRACE(destination.filename().string());
    auto result = write_pdf_file(destination, validated(kPdf), files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "avv_destination_exists");
  }
  EXPECT_EQ(read_file(existing_file), "mine");
  EXPECT_TRUE(fs::is_empty(existing_folder));
  // The dangling link still points where it did and its target was not created, so the writer
  // neither followed nor replaced the link.
  EXPECT_EQ(fs::read_symlink(dangling), folder.path() / "nowhere.pdf");
  EXPECT_FALSE(fs::exists(folder.path() / "nowhere.pdf"));
  EXPECT_TRUE(leftovers(folder.path(), {"file.pdf", "folder.pdf", "dangling.pdf"}).empty());
}

TEST(WritePdfFile, AFolderThatTakesNoFileFailsWithoutLeftovers) {
  // Not even root may create a file in /proc; a missing folder fails the same way.
  platform::LinuxDocumentFiles files;
  // Both destinations fail when the file is created, and the error is the general save failure,
  // not avv_destination_exists.
  for (const fs::path& destination : {fs::path("/proc/ordalo-test.pdf"), fs::path("/nonexistent-ordalo/x.pdf")}) {
    auto result = write_pdf_file(destination, validated(kPdf), files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "avv_save_failed");
  }
  testing::TempDir folder;
  const fs::path read_only = folder.path() / "read-only";
  fs::create_directory(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  // Root is not stopped by directory permissions, so this part runs only for other users.
  if (::geteuid() != 0) {
    auto result = write_pdf_file(read_only / "x.pdf", validated(kPdf), files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "avv_save_failed");
    EXPECT_TRUE(fs::is_empty(read_only));
  }
  // Write permission is given back so that the temporary folder can be deleted afterwards.
  fs::permissions(read_only, fs::perms::owner_all);
}

TEST(WritePdfFile, FaultsLeaveNoDestinationAndNoTemporaryFile) {
  testing::TempDir folder;
  const fs::path destination = folder.path() / "x.pdf";
  {
    SCOPED_TRACE("the read-back differs from the PDF");
    InterferingFiles files;
    // Every read-back differs, so the write must be refused and the temporary file removed, which
    // leaves the folder empty.
    files.corrupt_read_back = true;
    auto result = write_pdf_file(destination, validated(kPdf), files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "avv_save_failed");
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
  {
    SCOPED_TRACE("the destination appears between the check and the move");
    InterferingFiles files;
    // The move must not overwrite the file that appeared: the write fails, that file keeps its
    // content, and the temporary file is removed.
    files.destination_appears = "arrived meanwhile";
    auto result = write_pdf_file(destination, validated(kPdf), files);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "avv_save_failed");
    EXPECT_EQ(read_file(destination), "arrived meanwhile");
    EXPECT_TRUE(leftovers(folder.path(), {"x.pdf"}).empty());
  }
}

TEST(WritePdfFile, ATakenTemporaryNameIsSkippedAndLeftAlone) {
  testing::TempDir folder;
  InterferingFiles files;
  files.create_takes_name = true;
  ASSERT_TRUE(write_pdf_file(folder.path() / "x.pdf", validated(kPdf), files));
  // The first recorded path is the taken name, which still holds the foreign content; the second,
  // the one actually used, is gone because it was moved to the destination.
  ASSERT_EQ(files.created.size(), 2u);
  EXPECT_EQ(read_file(files.created[0]), "someone else's");
  EXPECT_FALSE(fs::exists(files.created[1]));
  EXPECT_EQ(read_file(folder.path() / "x.pdf"), kPdf);
}

TEST(WritePdfFile, TemporaryNamesFollowTheirPatternAndDifferBetweenConcurrentSaves) {
  testing::TempDir folder;
  InterferingFiles files;
  std::vector<std::thread> saves;
  // Eight threads share one InterferingFiles, and each save records one temporary name.
  for (int i = 0; i < 8; ++i) {
    saves.emplace_back([&, i] {
      EXPECT_TRUE(write_pdf_file(folder.path() / ("save-" + std::to_string(i) + ".pdf"), validated(kPdf), files));
    });
  }
  for (auto& save : saves) save.join();
  // Eight distinct names for eight saves, so no two concurrent saves shared a temporary file.
  std::set<fs::path> distinct(files.created.begin(), files.created.end());
  EXPECT_EQ(distinct.size(), 8u);
  // A hidden name in the destination's folder: a dot prefix, the process id that getpid gives, two
  // decimal numbers and a .tmp ending.
  const std::regex pattern(R"(\.norvi-avv-)" + std::to_string(::getpid()) + R"(-[0-9]+-[0-9]+\.tmp)");
  for (const auto& path : files.created) {
    EXPECT_EQ(path.parent_path(), folder.path());
    EXPECT_TRUE(std::regex_match(path.filename().string(), pattern)) << path;
  }
  // Eight entries remain, the eight PDFs; every temporary file was moved away.
  EXPECT_EQ(leftovers(folder.path()).size(), 8u);
}

// Counts the steps of a write and ends the process, as a crash would, when the chosen step is
// reached: before it has any effect.
class DyingFiles : public platform::DocumentFiles {
 public:
  // die_at_ is the 1-based step at which the process is killed; -1 is never reached because the
  // counter only climbs from 1, so such an instance merely counts.
  explicit DyingFiles(int die_at) : die_at_(die_at) {}
  void step() {
    // SIGKILL cannot be caught or handled, so no cleanup in the writer runs, just as in a real
    // crash.
    if (++steps == die_at_) ::raise(SIGKILL);
  }
  bool entry_exists(const fs::path& path) override { return step(), real_.entry_exists(path); }
  std::expected<std::unique_ptr<platform::NewFile>, platform::CreateFailure> create_new(const fs::path& path) override {
    step();
    auto file = real_.create_new(path);
    if (!file) return file;
    // Only created files are wrapped; a failed creation returns its error as it is.
    return std::make_unique<DyingFile>(*this, std::move(*file));
  }
  Result<void> move_without_overwrite(const fs::path& from, const fs::path& to) override {
    step();
    return real_.move_without_overwrite(from, to);
  }
  void remove(const fs::path& path) override { step(), real_.remove(path); }
  // Not counted as a step, so the numbering covers only the file-system operations.
  std::uint64_t process_id() override { return real_.process_id(); }

  struct DyingFile : platform::NewFile {
    DyingFile(DyingFiles& owner, std::unique_ptr<platform::NewFile> inner) : owner(owner), inner(std::move(inner)) {}
    Result<void> write_all(std::span<const std::uint8_t> bytes) override {
      // Half the bytes first, so that a death in the middle of the write is one of the steps.
      const auto half = bytes.size() / 2;
      owner.step();
      if (auto written = inner->write_all(bytes.first(half)); !written) return written;
      owner.step();
      return inner->write_all(bytes.subspan(half));
    }
    Result<void> flush_to_disk() override { return owner.step(), inner->flush_to_disk(); }
    Result<void> seek_to_start() override { return owner.step(), inner->seek_to_start(); }
    Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
      return owner.step(), inner->read_some(buffer);
    }
    Result<void> close() override { return owner.step(), inner->close(); }
    DyingFiles& owner;
    std::unique_ptr<platform::NewFile> inner;
  };

  // Public so that the test can read the total after a completed write.
  int steps = 0;

 private:
  int die_at_;
  platform::LinuxDocumentFiles real_;
};

TEST(WritePdfFile, AProcessKilledAtAnyStepLeavesNoPartialDestination) {
  std::string pdf = "%PDF-1.4\n";
  // 100,000 bytes make a large content write, which DyingFile splits into two halves, each its own
  // step.
  pdf.resize(100'000, 'p');
  const ValidatedPdf document = validated(pdf);

  // A whole write, to count its steps.
  int total_steps = 0;
  {
    testing::TempDir folder;
    DyingFiles counting(-1);
    ASSERT_TRUE(write_pdf_file(folder.path() / "x.pdf", document, counting));
    total_steps = counting.steps;
  }
  ASSERT_GT(total_steps, 8);

  // Each step is tried in its own child process, so the kill ends the child while the test process
  // keeps going.
  for (int die_at = 1; die_at <= total_steps; ++die_at) {
    SCOPED_TRACE("killed at step " + std::to_string(die_at));
    testing::TempDir folder;
    const fs::path destination = folder.path() / "x.pdf";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DyingFiles dying(die_at);
      (void)write_pdf_file(destination, document, dying);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died by SIGKILL, which proves that the chosen step was reached.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Either nothing at the destination or the whole verified PDF; never a part of it.
    if (fs::exists(destination)) {
      // Whatever is present must be the whole PDF, byte for byte.
      EXPECT_EQ(read_file(destination), pdf);
    }
  }
}

}  // namespace
}  // namespace ordalo::documents
