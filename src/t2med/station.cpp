#include "t2med/station.hpp"

#include <filesystem>

#include "core/utf8.hpp"
#include "platform/regular_file.hpp"
#include "platform/user_folders.hpp"
#include "t2med/station_xml.hpp"
#include "t2med/t2med_server_url.hpp"

namespace ordalo::t2med {
namespace {

constexpr std::string_view kNoUserFolder = "T2med-Benutzerverzeichnis nicht verfügbar.";
constexpr std::string_view kServerConfigInvalid =
    "Aktive T2med-Serverkonfiguration ungültig. T2med öffnen und die Serververbindung prüfen.";
constexpr std::string_view kStationTextTooLarge = "Stationsdatei zu groß.";
constexpr std::string_view kNoStation = "Keine T2med-Station gefunden.";
constexpr std::string_view kNoStationForServer =
    "Keine Station für den aktiven T2med-Server gefunden. T2med auf diesem Arbeitsplatz starten und die "
    "Serverzuordnung prüfen.";
constexpr std::string_view kAmbiguousStation =
    "Stationszuordnung für den aktiven T2med-Server ist mehrdeutig. Bitte die Stationskonfiguration in T2med "
    "prüfen.";

// One of T2med's files, with the sentence for each way it can fail.
struct T2medFile {
  std::string_view relative_path;
  std::size_t max_bytes;
  std::string_view missing;
  std::string_view invalid_or_too_large;
  std::string_view unreadable;
};

constexpr T2medFile kServerConfigFile{
    "appconfig.json", kMaxServerConfigBytes,
    "Aktive T2med-Serverkonfiguration fehlt. T2med auf diesem Arbeitsplatz einmal starten.",
    "T2med-Serverkonfiguration ungültig oder zu groß.", "T2med-Serverkonfiguration nicht lesbar."};
constexpr T2medFile kStationFile{
    "app/stationen.xml", kMaxStationFileBytes,
    "T2med-Stationsdatei fehlt. T2med auf diesem Arbeitsplatz einmal starten.",
    "Stationsdatei ungültig oder zu groß.", "T2med-Stationsdatei nicht lesbar."};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The whole file as UTF-8 text. The file itself is looked at without following a link; the
// folders above it may be links (a T2med folder behind a junction is read normally). Only a
// regular file counts: a pipe or a device could block the reader or never end.
Result<std::string> read_t2med_file(const std::filesystem::path& folder, const T2medFile& file) {
  auto text = platform::read_regular_file(folder / file.relative_path, file.max_bytes, platform::FinalLink::Refuse);
  if (!text) {
    switch (text.error()) {
      case platform::FileFault::Missing:
        return fail(std::string(file.missing));
      case platform::FileFault::NotRegular:
      case platform::FileFault::TooLarge:
        return fail(std::string(file.invalid_or_too_large));
      case platform::FileFault::Unreadable:
        break;
    }
    return fail(std::string(file.unreadable));
  }
  if (!utf8::is_well_formed(*text)) return fail(std::string(file.unreadable));
  return std::move(*text);
}

// A drive or UNC prefix with a root separator on Windows; a path from the root here.
bool is_absolute_folder(const std::filesystem::path& folder) { return folder.is_absolute(); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

json::Record station_to_json(const T2medStation& station) {
  json::Record record = json::Record::object();
  record["id"] = station.id;
  record["name"] = station.name;
  record["server"] = station.server;
  return record;
}

Result<std::vector<T2medStation>> load_t2med_station_from(const std::optional<std::filesystem::path>& local_app_data) {
  if (!local_app_data || !is_absolute_folder(*local_app_data)) return fail(std::string(kNoUserFolder));
  const std::filesystem::path folder = *local_app_data / "T2med";
  // Both files are read before either is interpreted.
  auto config_text = read_t2med_file(folder, kServerConfigFile);
  if (!config_text) return fail(std::move(config_text.error()));
  auto station_text = read_t2med_file(folder, kStationFile);
  if (!station_text) return fail(std::move(station_text.error()));
  return select_t2med_station(*station_text, *config_text);
}

Result<std::vector<T2medStation>> load_t2med_station() {
  return load_t2med_station_from(platform::environment_folder("LOCALAPPDATA"));
}

Result<std::vector<T2medStation>> select_t2med_station(std::string_view station_text,
                                                       std::string_view config_text) {
  const auto host = active_server_host(config_text);
  if (!host) return fail(std::string(kServerConfigInvalid));

  while (station_text.starts_with(kByteOrderMark)) station_text.remove_prefix(kByteOrderMark.size());
  if (station_text.size() > kMaxStationFileBytes) return fail(std::string(kStationTextTooLarge));
  auto stations = read_station_list(station_text);
  if (!stations) return fail(std::move(stations.error()));
  if (stations->empty()) return fail(std::string(kNoStation));

  std::vector<T2medStation> kept;
  for (auto& station : *stations) {
    // A station without a server never matches: the host is never empty.
    if (equal_ignoring_ascii_case(station.server, *host)) kept.push_back(std::move(station));
  }
  if (kept.empty()) return fail(std::string(kNoStationForServer));
  if (kept.size() > 1) return fail(std::string(kAmbiguousStation));
  return kept;
}

}  // namespace ordalo::t2med
