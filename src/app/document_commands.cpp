#include "app/document_commands.hpp"

#include <memory>
#include <utility>

#include "app/checkout_link.hpp"
#include "config/app_config.hpp"
#include "core/crypto.hpp"
#include "documents/avv_download.hpp"
#include "documents/contracts.hpp"
#include "platform/document_files.hpp"
#include "platform/regular_file.hpp"

namespace ordalo::app {

namespace {

using Destination = Result<std::optional<std::filesystem::path>>;

// The page's answer to one save. A save that ends without answering (its work threw, or was
// dropped at shutdown) answers with the command's own failure code, not the framework's text.
class SaveReply {
 public:
  SaveReply(framework::Reply reply, std::string_view failure) : reply_(std::move(reply)), failure_(failure) {}
  SaveReply(SaveReply&&) noexcept = default;
  SaveReply& operator=(SaveReply&&) noexcept = default;
  ~SaveReply() {
    if (reply_.pending()) reply_.reject(failure_);
  }

  void answer(Result<json::Record> outcome) { reply_.answer(std::move(outcome)); }

 private:
  framework::Reply reply_;
  std::string failure_;
};

// The dialog's pick in the reply form the save reads, so that every dialog, whatever shows it,
// passes the same strict reading.
Destination read_choice(const framework::FileChoice& choice) {
  if (!choice) return fail(std::string(documents::kSaveFailed));
  if (!choice->has_value()) return documents::read_dialog_reply(documents::cancelled_reply());
  const auto chosen = platform::path_text(**choice);
  if (!chosen) return fail(std::string(documents::kSaveFailed));
  auto destination = documents::read_dialog_reply(documents::selected_reply(*chosen));
  // A name that is not UTF-8 does not survive the reply unchanged; writing elsewhere than the
  // user chose is no option.
  if (destination && (!destination->has_value() || platform::path_text(**destination) != chosen)) {
    return fail(std::string(documents::kSaveFailed));
  }
  return destination;
}

// Shows the save dialog from the main thread and returns at once: no thread waits for the
// user. `done` gets the destination on the main thread, or is dropped if the window goes first.
void ask_pdf_destination(const CommandContext& context, std::string_view default_name,
                         std::move_only_function<void(Destination)> done) {
  framework::SaveFileDialog dialog{
      std::string(documents::kSaveDialogTitle),
      {std::string(documents::kPdfFilterName), std::string(documents::kPdfFilterPattern)},
      std::string(default_name)};
  context.app.choose_save_file(context.window, std::move(dialog),
                               [done = std::move(done)](framework::FileChoice choice) mutable {
                                 done(read_choice(choice));
                               });
}

// Asks for the destination, then writes the checked PDF there on the blocking pool.
void save_validated_pdf(documents::ValidatedPdf pdf, std::string_view default_name, const CommandContext& context,
                        SaveReply reply) {
  Services* services = &context.services;
  ask_pdf_destination(
      context, default_name,
      [pdf = std::move(pdf), reply = std::move(reply), services](Destination destination) mutable {
        if (!destination) return reply.answer(fail(destination.error()));
        if (!destination->has_value()) return reply.answer(documents::pdf_save_result(std::nullopt));
        services->runtime().detach(
            [pdf = std::move(pdf), reply = std::move(reply), path = std::move(**destination)]() mutable {
              auto written = documents::write_pdf_file(path, pdf, platform::system_document_files());
              if (!written) return reply.answer(fail(written.error()));
              reply.answer(documents::pdf_save_result(path));
            },
            Pool::Blocking);
      });
}

std::string_view contract_origin() { return config::vendor_origins().contract; }

// A string argument read in place: the PDF text can be 44 MB, and a copy would count against the
// memory a save may take. Refused exactly as the framework's reader refuses it.
Result<std::string_view> string_in_place(const json::Record& args, std::string_view command, std::string_view key) {
  const auto member = args.is_object() ? args.find(key) : args.end();
  if (member == args.end() || !member->is_string()) {
    auto refused = framework::read_string(args, command, key);
    return fail(refused ? "" : refused.error());
  }
  return std::string_view(member->get_ref<const std::string&>());
}

}  // namespace

void save_avv_pdf_command(const json::Record& args, const CommandContext& context, framework::Reply page_reply) {
  auto base64 = string_in_place(args, "save_avv_pdf", "base64");
  if (!base64) return page_reply.reject(base64.error());
  auto sha256 = framework::read_string(args, "save_avv_pdf", "sha256");
  if (!sha256) return page_reply.reject(sha256.error());
  SaveReply reply(std::move(page_reply), documents::kSaveFailed);

  // Nothing is asked of the user for a document that fails its checks.
  auto pdf = documents::validate_pdf_base64(*base64, *sha256);
  if (!pdf) return reply.answer(fail(pdf.error()));
  save_validated_pdf(std::move(*pdf), documents::kAvvDefaultFileName, context, std::move(reply));
}

void save_contract_pdf_command(const json::Record& args, const CommandContext& context, framework::Reply page_reply) {
  auto url = framework::read_string(args, "save_contract_pdf", "url");
  if (!url) return page_reply.reject(url.error());
  auto sha256 = framework::read_string(args, "save_contract_pdf", "sha256");
  if (!sha256) return page_reply.reject(sha256.error());
  SaveReply reply(std::move(page_reply), documents::kContractSaveFailed);

  auto entry = documents::check_embedded_contract(*url, *sha256, contract_origin());
  if (!entry) return reply.answer(fail(entry.error()));
  const framework::Asset* asset = context.app.context().assets->find((*entry)->asset);
  const auto bytes = asset == nullptr ? std::nullopt : framework::decompress(*asset);
  if (!bytes) return reply.answer(fail(std::string(documents::kContractNotAvailable)));
  // The embedded file goes through the same checks as one from the page, against the digest
  // the build took of it.
  auto pdf = documents::validate_pdf_base64(crypto::base64_encode(*bytes), (*entry)->sha256);
  if (!pdf) return reply.answer(fail(pdf.error()));
  save_validated_pdf(std::move(*pdf), (*entry)->file_name, context, std::move(reply));
}

Result<json::Record> open_contract_document_command(const json::Record& args, const CommandContext&) {
  auto url = framework::read_string(args, "open_contract_document", "url");
  if (!url) return fail(url.error());
  if (!documents::may_open_contract_url(*url, contract_origin())) {
    return fail(std::string(documents::kContractNotAvailable));
  }
  if (!open_in_system_browser(*url)) return fail(std::string(documents::kContractOpenFailed));
  return nullptr;
}

}  // namespace ordalo::app
