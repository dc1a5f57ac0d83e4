#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

// This workstation's T2med station, read from T2med's own files under LOCALAPPDATA: the host of
// the active T2med server from `T2med/appconfig.json`, and the one station of
// `T2med/app/stationen.xml` that names that host. Both files belong to T2med and are only read,
// afresh on every call. Every failure is a finished German sentence.
namespace ordalo::t2med {

inline constexpr std::size_t kMaxServerConfigBytes = 1048576;
inline constexpr std::size_t kMaxServerUrlBytes = 8192;
inline constexpr std::size_t kMaxStationFileBytes = 65536;
inline constexpr std::size_t kMaxDistinctStations = 32;

struct T2medStation {
  std::string id;      // 1 to 128 bytes of A-Z, a-z, 0-9, "_"
  std::string name;    // 1 to 128 bytes
  std::string server;  // 0 to 253 bytes without control bytes; empty when the attribute is absent

  bool operator==(const T2medStation&) const = default;
};

// {"id", "name", "server"} in that order.
json::Record station_to_json(const T2medStation& station);

// Reads both files below `local_app_data` (the value of LOCALAPPDATA, nullopt when unset) and
// answers a list holding exactly the one station of the active server.
Result<std::vector<T2medStation>> load_t2med_station_from(const std::optional<std::filesystem::path>& local_app_data);

// The same with the process's own LOCALAPPDATA.
Result<std::vector<T2medStation>> load_t2med_station();

// The part of the load that works on the two texts already read; touches no file.
Result<std::vector<T2medStation>> select_t2med_station(std::string_view station_text,
                                                       std::string_view config_text);

}  // namespace ordalo::t2med
