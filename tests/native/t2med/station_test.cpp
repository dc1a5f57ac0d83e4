/*
 * Tests the station lookup. It reads a JSON server configuration and an XML station list, keeps
 * the stations whose server matches the configured host, and reports each kind of failure as a
 * fixed sentence. select_t2med_station judges the two texts directly. load_t2med_station_from
 * takes a user folder, checks and reads the two files in its subfolder, and reports file-level
 * faults with their own sentences. The StationFolder fixture gives each test a private temporary
 * folder and puts files, links, folders or a FIFO into it, so file checks and text checks can both
 * be reached.
 */
#include "t2med/station.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ordalo::t2med {
namespace {

namespace fs = std::filesystem;

// The tests compare text, so each sentence must match the library's byte for byte.
const char* const kNoUserFolder = "T2med-Benutzerverzeichnis nicht verfügbar.";
const char* const kConfigMissing =
    "Aktive T2med-Serverkonfiguration fehlt. T2med auf diesem Arbeitsplatz einmal starten.";
const char* const kConfigFileInvalid = "T2med-Serverkonfiguration ungültig oder zu groß.";
const char* const kConfigUnreadable = "T2med-Serverkonfiguration nicht lesbar.";
const char* const kStationFileMissing = "T2med-Stationsdatei fehlt. T2med auf diesem Arbeitsplatz einmal starten.";
const char* const kStationFileInvalid = "Stationsdatei ungültig oder zu groß.";
const char* const kStationFileUnreadable = "T2med-Stationsdatei nicht lesbar.";
const char* const kConfigInvalid =
    "Aktive T2med-Serverkonfiguration ungültig. T2med öffnen und die Serververbindung prüfen.";
const char* const kStationTextTooLarge = "Stationsdatei zu groß.";
const char* const kXmlInvalid = "Stationsdatei ungültig.";
const char* const kDeclaration = "Stationsdatei enthält nicht unterstützte XML-Deklarationen.";
const char* const kIdMissing = "Stations-ID fehlt.";
const char* const kNameMissing = "Stationsname fehlt.";
const char* const kStationInvalid = "Stationszuordnung ungültig.";
const char* const kTooMany = "Zu viele Stationszuordnungen.";
const char* const kNoStation = "Keine T2med-Station gefunden.";
const char* const kNoStationForServer =
    "Keine Station für den aktiven T2med-Server gefunden. T2med auf diesem Arbeitsplatz starten und die "
    "Serverzuordnung prüfen.";
const char* const kAmbiguous =
    "Stationszuordnung für den aktiven T2med-Server ist mehrdeutig. Bitte die Stationskonfiguration in T2med "
    "prüfen.";

// The test station's server is this URL's host; the port and path play no part in the match.
const std::string kGoodConfig = R"({"serverUrl":"https://t2med.praxis.local:16567/t2med"})";
const std::string kEmpfang = R"({"id":"AP_EMPFANG","name":"Empfang","server":"t2med.praxis.local"})";

// The answer as one text: the station list's JSON, or the failure sentence.
std::string text_of(const Result<std::vector<T2medStation>>& result) {
  if (!result) return result.error();
  std::string text;
  for (const auto& station : *result) text += json::write(station_to_json(station));
  return text;
}

// The builders do not escape their arguments, so those must hold no quotes or markup.
std::string stations_xml(const std::string& body) { return "<stationen>" + body + "</stationen>"; }
std::string station_xml(const std::string& id, const std::string& name, const std::string& server) {
  return "<station objectId=\"" + id + "\" name=\"" + name + "\" server=\"" + server + "\"/>";
}

// A LOCALAPPDATA folder of its own per test; removed afterwards.
class StationFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, so pattern then holds the created path.
    char pattern[] = "/tmp/ordalo-localappdata-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  // remove_all removes links without following them, so linked fixture folders survive.
  void TearDown() override { fs::remove_all(root_); }

  fs::path t2med() const { return root_ / "T2med"; }
  void write(const fs::path& relative, const std::string& content) {
    // Parent folders are created first, so nested paths such as the station file can be written.
    fs::create_directories((t2med() / relative).parent_path());
    std::ofstream(t2med() / relative, std::ios::binary) << content;
  }
  std::string load() { return text_of(load_t2med_station_from(root_.string())); }

  fs::path root_;
};

// Each fixture folder is a T2med folder; it is reached through a link, as a T2med folder behind
// a junction would be, which must be read normally.
struct FixtureCase {
  const char* folder;
  std::string expected;
};

// Each row names a fixture folder and the expected station JSON or failure sentence. The rows
// cover URL forms, byte-order marks, declarations and entities, duplicate and ambiguous stations,
// missing attributes, encodings and missing files.
TEST_F(StationFolder, FixtureFolders) {
  const FixtureCase cases[] = {
      {"port-path-capital-host", R"({"id":"AP_1","name":"Empfang","server":"T2med.PRAXIS.local"})"},
      {"upper-case-scheme", kConfigInvalid},
      {"user-in-authority", kConfigInvalid},
      {"empty-query", kConfigInvalid},
      {"empty-fragment", kConfigInvalid},
      {"backslash", kConfigInvalid},
      {"trailing-space", kConfigInvalid},
      {"bare-scheme", kConfigInvalid},
      {"server-url-not-text", kConfigInvalid},
      {"config-not-json", kConfigInvalid},
      {"config-two-byte-order-marks", kEmpfang},
      {"station-byte-order-mark", kEmpfang},
      {"declaration-and-comments", kEmpfang},
      {"doctype", kDeclaration},
      {"entity-declarations-not-expanded", kDeclaration},
      {"undefined-entity", kXmlInvalid},
      {"predefined-entity-and-tab", R"({"id":"AP_EMPFANG","name":"Empfang & Labor 1","server":"t2med.praxis.local"})"},
      {"duplicate-stations", kEmpfang},
      {"ambiguous-server", kAmbiguous},
      {"missing-server", kNoStationForServer},
      {"empty-station-file", kNoStation},
      {"declaration-only", kNoStation},
      {"id-with-hyphen", kStationInvalid},
      {"id-missing", kIdMissing},
      {"name-missing", kNameMissing},
      {"attribute-twice", kXmlInvalid},
      {"end-tag-mismatch", kXmlInvalid},
      {"namespaced-station-ignored", kEmpfang},
      {"config-not-utf8", kConfigUnreadable},
      {"station-not-utf8", kStationFileUnreadable},
      {"config-missing", kConfigMissing},
      {"station-file-missing", kStationFileMissing},
  };
  const fs::path fixtures = fs::path(ORDALO_SOURCE_DIR) / "tests/fixtures/t2med-station";
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(fixtures)) folders += entry.is_directory() ? 1 : 0;
  // A folder count that differs from the row count shows a fixture folder without a row.
  EXPECT_EQ(folders, std::size(cases)) << "every fixture folder has its row";

  for (const auto& [folder, expected] : cases) {
    SCOPED_TRACE(folder);
    // Removes only the previous row's link, not its fixture; on the first row there is nothing to
    // remove.
    fs::remove(t2med());
    // A link at the folder level is followed, while links in place of the files are refused in a
    // later test.
    fs::create_directory_symlink(fixtures / folder, t2med());
    EXPECT_EQ(load(), expected);
  }
}

TEST_F(StationFolder, LimitsAtTheirEdges) {
  const std::string base = "https://t2med.praxis.local/";
  const auto config_of_length = [&](std::size_t bytes) {
    // The URL is exactly bytes long: the 27-byte base plus bytes - 27 letters, so 8192 gives 8165
    // letters.
    return R"({"serverUrl":")" + base + std::string(bytes - base.size(), 'a') + "\"}";
  };
  const std::string station = stations_xml(station_xml("AP_EMPFANG", "Empfang", "t2med.praxis.local"));
  EXPECT_EQ(text_of(select_t2med_station(station, config_of_length(8192))), kEmpfang);
  EXPECT_EQ(text_of(select_t2med_station(station, config_of_length(8193))), kConfigInvalid);

  // The 33rd distinct station fails at once, even though one station names the server host.
  std::string thirty_three = station_xml("AP_EMPFANG", "Empfang", "t2med.praxis.local");
  // AP_1 to AP_32 on another host make 33 distinct stations in all.
  for (int i = 1; i < 33; ++i) thirty_three += station_xml("AP_" + std::to_string(i), "Platz", "anderer.host");
  EXPECT_EQ(text_of(select_t2med_station(stations_xml(thirty_three), kGoodConfig)), kTooMany);
  // 33 elements of which two are equal are 32 stations.
  std::string with_repeat = station_xml("AP_EMPFANG", "Empfang", "t2med.praxis.local");
  for (int i = 1; i < 32; ++i) with_repeat += station_xml("AP_" + std::to_string(i), "Platz", "anderer.host");
  // Repeats AP_1 with identical attributes, so it is not counted again.
  with_repeat += station_xml("AP_1", "Platz", "anderer.host");
  EXPECT_EQ(text_of(select_t2med_station(stations_xml(with_repeat), kGoodConfig)), kEmpfang);

  std::string umlauts;
  // Each "ü" is two bytes in UTF-8: 64 of them, 128 bytes, pass, and one more character fails. The
  // id passes at 128 bytes and fails at 129.
  for (int i = 0; i < 64; ++i) umlauts += "ü";
  EXPECT_EQ(text_of(select_t2med_station(
                stations_xml(station_xml("AP_1", umlauts, "t2med.praxis.local")), kGoodConfig)),
            R"({"id":"AP_1","name":")" + umlauts + R"(","server":"t2med.praxis.local"})");
  EXPECT_EQ(text_of(select_t2med_station(
                stations_xml(station_xml("AP_1", umlauts + "x", "t2med.praxis.local")), kGoodConfig)),
            kStationInvalid);
  EXPECT_EQ(text_of(select_t2med_station(
                stations_xml(station_xml(std::string(129, 'A'), "Empfang", "t2med.praxis.local")), kGoodConfig)),
            kStationInvalid);
  EXPECT_EQ(text_of(select_t2med_station(
                stations_xml(station_xml(std::string(128, 'A'), "Empfang", "t2med.praxis.local")), kGoodConfig)),
            R"({"id":")" + std::string(128, 'A') + R"(","name":"Empfang","server":"t2med.praxis.local"})");

  // The text after its byte-order marks counts: 65,536 bytes pass the size check, one more fails.
  const std::string padded = station + std::string(65536 - station.size(), ' ');
  // The three-byte mark in front is not counted, so the 65,536 bytes after it still pass.
  EXPECT_EQ(text_of(select_t2med_station("\xEF\xBB\xBF" + padded, kGoodConfig)), kEmpfang);
  EXPECT_EQ(text_of(select_t2med_station(padded + " ", kGoodConfig)), kStationTextTooLarge);
  // The file itself is looked at first: the same 65,536 bytes behind a mark make it too large.
  write("appconfig.json", kGoodConfig);
  // On disk the mark counts toward the file's size, so the same content is refused as a file.
  write("app/stationen.xml", "\xEF\xBB\xBF" + padded);
  EXPECT_EQ(load(), kStationFileInvalid);
  write("app/stationen.xml", padded);
  EXPECT_EQ(load(), kEmpfang);

  // Leading spaces pad the configuration file to exactly 1,048,576 bytes, which pass; one byte
  // more is refused as a file.
  write("appconfig.json", std::string(1048576 - kGoodConfig.size(), ' ') + kGoodConfig);
  EXPECT_EQ(load(), kEmpfang);
  write("appconfig.json", std::string(1048577 - kGoodConfig.size(), ' ') + kGoodConfig);
  EXPECT_EQ(load(), kConfigFileInvalid);
}

// Links or folders where the files should be are refused, even a link to a valid file, unlike the
// link at the folder level.
TEST_F(StationFolder, LinksAndFoldersInPlaceOfTheFilesAreRefused) {
  write("appconfig.json", kGoodConfig);
  write("app/stationen.xml", stations_xml(station_xml("AP_EMPFANG", "Empfang", "t2med.praxis.local")));
  ASSERT_EQ(load(), kEmpfang);

  // A link to a valid file is refused all the same.
  write("real/stationen.xml", stations_xml(station_xml("AP_EMPFANG", "Empfang", "t2med.praxis.local")));
  fs::remove(t2med() / "app/stationen.xml");
  fs::create_symlink(t2med() / "real/stationen.xml", t2med() / "app/stationen.xml");
  EXPECT_EQ(load(), kStationFileInvalid);
  fs::remove(t2med() / "app/stationen.xml");
  fs::create_directory(t2med() / "app/stationen.xml");
  EXPECT_EQ(load(), kStationFileInvalid);

  write("real/appconfig.json", kGoodConfig);
  fs::remove(t2med() / "appconfig.json");
  fs::create_symlink(t2med() / "real/appconfig.json", t2med() / "appconfig.json");
  EXPECT_EQ(load(), kConfigFileInvalid);
  fs::remove(t2med() / "appconfig.json");
  fs::create_directory(t2med() / "appconfig.json");
  EXPECT_EQ(load(), kConfigFileInvalid);
}

// Opening a FIFO for reading blocks until a writer appears, so this test would hang if the lookup
// tried to read it.
TEST_F(StationFolder, FifoInPlaceOfTheStationFileIsRefusedWithoutBlocking) {
  write("appconfig.json", kGoodConfig);
  fs::create_directories(t2med() / "app");
  ASSERT_EQ(::mkfifo((t2med() / "app/stationen.xml").c_str(), 0600), 0);
  EXPECT_EQ(load(), kStationFileInvalid);
}

// An unset, relative or empty folder path all give the same sentence.
TEST(StationUserFolder, UnsetOrRelativeFolderIsRefused) {
  EXPECT_EQ(text_of(load_t2med_station_from(std::nullopt)), kNoUserFolder);
  EXPECT_EQ(text_of(load_t2med_station_from("AppData/Local")), kNoUserFolder);
  EXPECT_EQ(text_of(load_t2med_station_from("")), kNoUserFolder);
}

// The configuration is judged first, so a bad configuration is reported even when the station text
// is broken; with a good configuration the broken XML shows.
TEST(StationSelection, ServerConfigurationIsJudgedBeforeTheStationText) {
  EXPECT_EQ(text_of(select_t2med_station("<station", "{}")), kConfigInvalid);
  EXPECT_EQ(text_of(select_t2med_station("<station", kGoodConfig)), kXmlInvalid);
}

}  // namespace
}  // namespace ordalo::t2med

namespace ordalo::t2med {
namespace {

// The demo workstation folder that ./scripts/run.sh lays out names the simulator's demo station.
TEST(StationDemo, DemoWorkstationFolderNamesItsStation) {
  // Uses the same temporary-folder pattern as the fixture, set up by hand because this is a plain
  // test.
  char pattern[] = "/tmp/ordalo-localappdata-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  // Links the demo scenario in as the subfolder, as FixtureFolders does with its fixtures.
  std::filesystem::create_directory_symlink(
      std::filesystem::path(ORDALO_SOURCE_DIR) / "tools/connector-sim/scenarios/demo-t2med", root / "T2med");
  EXPECT_EQ(text_of(load_t2med_station_from(root.string())),
            R"({"id":"AP_EMPFANG","name":"Empfang","server":"t2med.sonnenhof.example"})");
  // Removing the root deletes the link but not the demo folder it points to.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ordalo::t2med
