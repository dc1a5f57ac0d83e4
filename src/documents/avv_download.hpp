#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/document_files.hpp"

// Saving a PDF where the user chooses: the document is checked before anyone is asked, the
// save dialog's reply is read strictly, and the file is written next to its destination,
// verified, and moved into place without ever replacing what is there.
namespace ordalo::documents {

// 32 MiB, and the length of its padded base64 encoding: 4 × ⌈33,554,432 / 3⌉.
inline constexpr std::size_t kMaxPdfBytes = 33'554'432;
inline constexpr std::size_t kMaxPdfBase64 = 44'739'244;
// A save dialog's reply is one small JSON object; anything longer is no reply of ours.
inline constexpr std::size_t kMaxDialogReplyBytes = 262'144;

inline constexpr std::string_view kAvvDefaultFileName = "Ordalo-AVV.pdf";
// The same title for the agreement and every contract document.
inline constexpr std::string_view kSaveDialogTitle = "Vertragsdokument als PDF speichern";
inline constexpr std::string_view kPdfFilterName = "PDF (*.pdf)";
inline constexpr std::string_view kPdfFilterPattern = "*.[Pp][Dd][Ff]";

inline constexpr std::string_view kPdfTooLarge = "avv_pdf_too_large";
inline constexpr std::string_view kPdfInvalid = "avv_pdf_invalid";
inline constexpr std::string_view kPdfHashMismatch = "avv_pdf_hash_mismatch";
inline constexpr std::string_view kDestinationExists = "avv_destination_exists";
inline constexpr std::string_view kSaveFailed = "avv_save_failed";

// A PDF that passed every check, owned by the running save; the write compares the file it
// wrote against exactly these bytes and this digest.
struct ValidatedPdf {
  std::vector<std::uint8_t> bytes;
  crypto::Digest digest;
};

// The checks in their fixed order, the first failure wins: length of the text, form of the
// digest, canonical standard base64, decoded length, "%PDF-" at the start, re-encoding, digest.
Result<ValidatedPdf> validate_pdf_base64(std::string_view base64, std::string_view sha256);

// True for 64 hexadecimal digits in either case.
bool is_sha256_hex(std::string_view text);

// The reply of a save dialog, the one JSON object {"status":"selected","path":"…"} or
// {"status":"cancelled"} (members in any order, blanks around it). The chosen destination, or
// nullopt when the user cancelled; kSaveFailed for an oversized or malformed reply or a path
// that is no PDF destination.
Result<std::optional<std::filesystem::path>> read_dialog_reply(std::string_view reply);

// The replies a dialog gives, in the form read_dialog_reply reads.
std::string selected_reply(std::string_view path);
std::string cancelled_reply();

// An absolute path with a final name whose extension is "pdf" in any case, and no NUL.
bool is_pdf_destination(const std::filesystem::path& path);

// Writes the PDF to the destination through a temporary file in its folder: created new,
// written, flushed to the disk, read back and compared, then moved without overwriting.
// kDestinationExists when anything stands at the destination (it stays untouched), kSaveFailed
// for every other failure; no temporary file is left behind.
Result<void> write_pdf_file(const std::filesystem::path& destination, const ValidatedPdf& pdf,
                            platform::DocumentFiles& files);

// The answer of both save commands: {saved, fileName}, fileName the destination's last name.
json::Record pdf_save_result(const std::optional<std::filesystem::path>& saved_at);

}  // namespace ordalo::documents
