#pragma once

#include <memory>

#include "platform/credential_store.hpp"

// The one place that names the operating system's backend: everything above src/platform sees
// only its neutral interfaces.
namespace ordalo::app {

// The system's credential store: the Secret Service on Linux.
std::unique_ptr<platform::CredentialStore> system_credential_store();

}  // namespace ordalo::app
