#pragma once

#include <string_view>

// The page texts that several connector modules answer with, each in one place (the one list of
// shared texts, as an error list would be). Texts only one module uses stay beside their use.
namespace ordalo::connector::texts {

// The credential store of the saved connection.
inline constexpr std::string_view kStoreLocked = "Zugangsspeicher gesperrt.";
inline constexpr std::string_view kStoreUnavailable = "System-Zugangsspeicher nicht verfügbar.";

// The T2med session lock, poisoned.
inline constexpr std::string_view kSessionLocked = "T2med-Sitzung gesperrt.";

// A server's reply.
inline constexpr std::string_view kReplyTooLarge = "Serverantwort zu groß.";
inline constexpr std::string_view kReplyIncomplete = "Serverantwort nicht vollständig.";
inline constexpr std::string_view kReplyInvalid = "Serverantwort ungültig.";
inline constexpr std::string_view kNotOrdalo = "Kein Ordalo-Server.";

}  // namespace ordalo::connector::texts
