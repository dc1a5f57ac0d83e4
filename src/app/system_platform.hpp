#pragma once

#include <memory>

#include "platform/credential_store.hpp"
#include "platform/document_files.hpp"

// The one place that names the operating system's backend: everything above src/platform sees
// only its neutral interfaces.
namespace ordalo::app {

// The system's credential store: the Secret Service on Linux.
std::unique_ptr<platform::CredentialStore> system_credential_store();

// The system's files for saving documents; it keeps no state, so one serves every save.
platform::DocumentFiles& system_document_files();

}  // namespace ordalo::app
