#include "documents/avv_download.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/regular_file.hpp"

namespace ordalo::documents {

namespace {

constexpr std::string_view kPdfMagic = "%PDF-";
constexpr std::size_t kReadBackChunk = 16'384;
constexpr int kTemporaryNameAttempts = 32;

// Counts every attempt at a temporary name in this process; with the process id and the time
// it keeps concurrent saves from choosing the same name, and creating the file new catches the
// rest.
std::atomic<std::uint64_t> temporary_name_counter{0};

std::uint64_t nanoseconds_since_1970() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
}

std::unexpected<std::string> refuse(std::string_view code) { return fail(std::string(code)); }

// The steps after the temporary file exists; every failure leaves it to the caller to remove.
Result<void> write_and_verify(platform::NewFile& file, const ValidatedPdf& pdf) {
  if (!file.write_all(pdf.bytes) || !file.flush_to_disk() || !file.seek_to_start()) return refuse(kSaveFailed);
  // Compared byte for byte with the validated PDF, which the digest already vouches for.
  std::array<std::uint8_t, kReadBackChunk> buffer{};
  std::size_t count = 0;
  for (;;) {
    auto got = file.read_some(buffer);
    if (!got) return refuse(kSaveFailed);
    if (*got == 0) break;
    if (*got > pdf.bytes.size() - count) return refuse(kSaveFailed);
    if (std::memcmp(buffer.data(), pdf.bytes.data() + count, *got) != 0) return refuse(kSaveFailed);
    count += *got;
  }
  if (count != pdf.bytes.size()) return refuse(kSaveFailed);
  if (!file.close()) return refuse(kSaveFailed);
  return {};
}

// Whether the standard padded encoding of the bytes is the text, encoded a slice at a time so
// that a 32 MiB document is not held a third time.
bool encodes_to(std::span<const std::uint8_t> bytes, std::string_view text) {
  constexpr std::size_t kSliceBytes = 3 * 16'384;
  std::size_t at = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kSliceBytes) {
    const std::string slice = crypto::base64_encode(bytes.subspan(offset, std::min(kSliceBytes, bytes.size() - offset)));
    if (text.substr(at, slice.size()) != slice) return false;
    at += slice.size();
  }
  return at == text.size();
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<ValidatedPdf> validate_pdf_base64(std::string_view base64, std::string_view sha256) {
  if (base64.size() > kMaxPdfBase64) return refuse(kPdfTooLarge);
  if (!is_sha256_hex(sha256)) return refuse(kPdfInvalid);
  auto bytes = crypto::base64_decode(base64);
  if (!bytes) return refuse(kPdfInvalid);
  if (bytes->size() > kMaxPdfBytes) return refuse(kPdfTooLarge);
  if (bytes->size() < kPdfMagic.size() || !std::equal(kPdfMagic.begin(), kPdfMagic.end(), bytes->begin())) {
    return refuse(kPdfInvalid);
  }
  // The decoder takes only canonical text already; encoding again makes sure of it.
  if (!encodes_to(*bytes, base64)) return refuse(kPdfInvalid);
  const crypto::Digest digest = crypto::sha256(*bytes);
  if (!crypto::hex_equal_ignoring_case(crypto::to_hex(digest), sha256)) return refuse(kPdfHashMismatch);
  return ValidatedPdf{std::move(*bytes), digest};
}

Result<std::optional<std::filesystem::path>> read_dialog_reply(std::string_view reply) {
  if (reply.size() > kMaxDialogReplyBytes) return refuse(kSaveFailed);
  // Strict reading: a member twice, trailing text or invalid UTF-8 is no reply.
  auto value = json::parse_strict(reply);
  if (!value || !value->is_object()) return refuse(kSaveFailed);
  const auto status = value->find("status");
  if (status == value->end() || !status->is_string()) return refuse(kSaveFailed);
  if (*status == "cancelled" && value->size() == 1) return std::optional<std::filesystem::path>();
  if (*status != "selected" || value->size() != 2) return refuse(kSaveFailed);
  const auto path = value->find("path");
  if (path == value->end() || !path->is_string()) return refuse(kSaveFailed);
  std::filesystem::path destination = platform::path_from_text(path->get<std::string>());
  if (!is_pdf_destination(destination)) return refuse(kSaveFailed);
  return std::optional<std::filesystem::path>(std::move(destination));
}

std::string selected_reply(std::string_view path) {
  json::Record reply = json::Record::object();
  reply["status"] = "selected";
  reply["path"] = path;
  return json::write(reply);
}

std::string cancelled_reply() { return R"({"status":"cancelled"})"; }

bool is_pdf_destination(const std::filesystem::path& path) {
  const auto text = platform::path_text(path);
  if (!text || text->find('\0') != std::string::npos || !path.is_absolute() || !path.has_filename()) return false;
  const auto filename = platform::path_text(path.filename());
  if (!filename) return false;
  const std::string& name = *filename;
  const auto dot = name.rfind('.');
  // A name whose only dot is its first character (".pdf") has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension.size() == 3 && std::tolower(static_cast<unsigned char>(extension[0])) == 'p' &&
         std::tolower(static_cast<unsigned char>(extension[1])) == 'd' &&
         std::tolower(static_cast<unsigned char>(extension[2])) == 'f';
}

Result<void> write_pdf_file(const std::filesystem::path& destination, const ValidatedPdf& pdf,
                            platform::DocumentFiles& files) {
  if (!is_pdf_destination(destination)) return refuse(kSaveFailed);
  // Also when the user confirmed the dialog's overwrite question: an existing file is never
  // replaced, so that the page can ask for another name.
  if (files.entry_exists(destination)) return refuse(kDestinationExists);
  const std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) return refuse(kSaveFailed);

  const std::uint64_t nanoseconds = nanoseconds_since_1970();
  const std::uint64_t process = files.process_id();
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::uint64_t counter = temporary_name_counter.fetch_add(1);
    const std::filesystem::path temporary =
        folder / (".norvi-avv-" + std::to_string(process) + "-" + std::to_string(nanoseconds) + "-" +
                  std::to_string(counter) + ".tmp");
    auto created = files.create_new(temporary);
    if (!created && created.error() == platform::CreateFailure::NameTaken) continue;
    if (!created) return refuse(kSaveFailed);

    auto written = write_and_verify(**created, pdf);
    created->reset();  // closed before it is moved or removed
    if (written && files.move_without_overwrite(temporary, destination)) return {};
    files.remove(temporary);
    // A destination that appeared meanwhile is still somebody else's file, untouched.
    return refuse(kSaveFailed);
  }
  return refuse(kSaveFailed);
}

json::Record pdf_save_result(const std::optional<std::filesystem::path>& saved_at) {
  json::Record result = json::Record::object();
  result["saved"] = saved_at.has_value();
  if (saved_at) {
    result["fileName"] = platform::path_text(saved_at->filename()).value_or("");
  } else {
    result["fileName"] = nullptr;
  }
  return result;
}

}  // namespace ordalo::documents
