#pragma once

#include "app/dispatcher.hpp"

// The desktop commands that save a PDF where the user chooses, or open a contract document in
// the user's browser.
namespace ordalo::app {

// `save_avv_pdf` (base64, sha256): checks the PDF the page passes, asks for a destination and
// writes it there; answers {saved, fileName} or a code.
void save_avv_pdf_command(const json::Record& args, const CommandContext& context, framework::Reply reply);
// `save_contract_pdf` (url, sha256): the same for an embedded contract document whose digest the
// page names.
void save_contract_pdf_command(const json::Record& args, const CommandContext& context, framework::Reply reply);
// `open_contract_document` (url): hands a contract or sandbox URL to the system browser.
Result<json::Record> open_contract_document_command(const json::Record& args, const CommandContext& context);

}  // namespace ordalo::app
