/*
 * Picks the Linux backends: a new Secret Service store per call, and one function-local static
 * document-files object shared by all callers.
 */
#include "app/system_platform.hpp"

#include "platform/linux/document_files.hpp"
#include "platform/linux/secret_service.hpp"

namespace ordalo::app {

std::unique_ptr<platform::CredentialStore> system_credential_store() {
  return std::make_unique<platform::SecretServiceStore>();
}

platform::DocumentFiles& system_document_files() {
  static platform::LinuxDocumentFiles files;
  return files;
}

}  // namespace ordalo::app
