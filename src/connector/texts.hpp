#pragma once

#include <string_view>

// The page texts and codes that several modules answer with (the connector's, and the T2med
// commands' above it), each in one place: the one list of shared texts, as an error list would
// be. Texts only one module uses stay beside their use.
namespace ordalo::connector::texts {

// The credential store of the saved connection.
inline constexpr std::string_view kStoreLocked = "Zugangsspeicher gesperrt.";
inline constexpr std::string_view kStoreUnavailable = "System-Zugangsspeicher nicht verfügbar.";

// The T2med session lock, poisoned.
inline constexpr std::string_view kSessionLocked = "T2med-Sitzung gesperrt.";
// No usable T2med session: the user signs in again.
inline constexpr std::string_view kSessionRequired = "t2med_session_required";
// The practice-switch permit is held by another command.
inline constexpr std::string_view kPracticeSwitchBusy = "practice_switch_busy";
// This workstation's T2med station is not known for certain.
inline constexpr std::string_view kStationUnverified =
    "T2med-Station konnte nicht eindeutig zugeordnet werden. T2med auf diesem Arbeitsplatz öffnen und erneut "
    "versuchen.";

// A known server shows another certificate.
inline constexpr std::string_view kCertificateChanged =
    "Das Serverzertifikat hat sich geändert. Verbindung gesperrt; bitte durch Ihre IT prüfen lassen.";

// The mail server's password is set only at the server itself.
inline constexpr std::string_view kSmtpLocalOnly =
    "SMTP-Passwort bitte direkt am Server über die lokale Verbindung hinterlegen.";

// A server's reply.
inline constexpr std::string_view kReplyTooLarge = "Serverantwort zu groß.";
inline constexpr std::string_view kReplyIncomplete = "Serverantwort nicht vollständig.";
inline constexpr std::string_view kReplyInvalid = "Serverantwort ungültig.";
inline constexpr std::string_view kNotOrdalo = "Kein Ordalo-Server.";

}  // namespace ordalo::connector::texts
