#include "t2med/station_xml.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "t2med/identifier.hpp"

namespace ordalo::t2med {
namespace {

constexpr std::string_view kFileInvalid = "Stationsdatei ungültig.";
constexpr std::string_view kDeclarationRefused = "Stationsdatei enthält nicht unterstützte XML-Deklarationen.";
constexpr std::string_view kIdMissing = "Stations-ID fehlt.";
constexpr std::string_view kNameMissing = "Stationsname fehlt.";
constexpr std::string_view kStationInvalid = "Stationszuordnung ungültig.";
constexpr std::string_view kTooManyStations = "Zu viele Stationszuordnungen.";

constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxServerBytes = 253;

// libxml2 must be initialised once, on one thread, before any thread parses.
void init_libxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct ReaderFree {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderFree>;

// What the reader reported besides its return values: any error counts, also those after which
// libxml2 would go on (an undeclared namespace prefix). A text without any element (only blanks,
// the XML declaration or comments) is no error here: it simply holds no station.
struct ErrorLog {
  bool element_seen = false;
  bool failed = false;
  bool no_element = false;
};

void record_error(void* context, xmlErrorPtr error) {
  auto* log = static_cast<ErrorLog*>(context);
  if (error == nullptr || error->level < XML_ERR_ERROR) return;
  const bool without_element = error->code == XML_ERR_DOCUMENT_EMPTY || error->code == XML_ERR_DOCUMENT_END;
  if (without_element && !log->element_seen) {
    log->no_element = true;
    return;
  }
  log->failed = true;
}

// Whether the document read so far has a document type declaration. Asking for the document makes
// it the caller's to free, after the reader.
bool declares_document_type(Reader reader) {
  const xmlDocPtr document = xmlTextReaderCurrentDoc(reader.get());
  const bool declared = document != nullptr && (document->intSubset != nullptr || document->extSubset != nullptr);
  reader.reset();
  if (document != nullptr) xmlFreeDoc(document);
  return declared;
}

std::string_view text_of(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// No network, no DTD loading, no entity substitution: the defaults of XML_PARSE_NOENT and
// XML_PARSE_DTDLOAD stay off. Messages go to the error log, never to standard error.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct StationAttributes {
  std::optional<std::string> object_id;
  std::optional<std::string> name;
  std::optional<std::string> server;
};

// The attributes of the current element; nullopt when the reader reports an error on the way.
std::optional<StationAttributes> read_attributes(xmlTextReaderPtr reader, const ErrorLog& log) {
  StationAttributes found;
  int moved = xmlTextReaderMoveToFirstAttribute(reader);
  while (moved == 1) {
    const std::string_view name = text_of(xmlTextReaderConstName(reader));
    const xmlChar* value = xmlTextReaderConstValue(reader);
    if (value == nullptr || log.failed) return std::nullopt;
    if (name == "objectId") found.object_id = std::string(text_of(value));
    if (name == "name") found.name = std::string(text_of(value));
    if (name == "server") found.server = std::string(text_of(value));
    moved = xmlTextReaderMoveToNextAttribute(reader);
  }
  if (moved < 0 || log.failed) return std::nullopt;
  xmlTextReaderMoveToElement(reader);
  return found;
}

bool is_server_text(std::string_view server) {
  if (server.size() > kMaxServerBytes) return false;
  return std::ranges::none_of(server, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Result<T2medStation> station_of(StationAttributes attributes) {
  if (!attributes.object_id) return fail(std::string(kIdMissing));
  if (!attributes.name) return fail(std::string(kNameMissing));
  T2medStation station{std::move(*attributes.object_id), std::move(*attributes.name),
                       attributes.server.value_or("")};
  if (!is_identifier(station.id) || station.name.empty() || station.name.size() > kMaxNameBytes ||
      !is_server_text(station.server)) {
    return fail(std::string(kStationInvalid));
  }
  return station;
}

}  // namespace

Result<std::vector<T2medStation>> read_station_list(std::string_view xml_text) {
  std::vector<T2medStation> stations;
  // An empty text has no events at all; libxml2 would not even make a reader for it.
  if (xml_text.empty()) return stations;
  if (xml_text.size() > INT_MAX) return fail(std::string(kFileInvalid));

  init_libxml();
  ErrorLog log;
  Reader reader(xmlReaderForMemory(xml_text.data(), static_cast<int>(xml_text.size()), nullptr, "UTF-8",
                                   kReaderOptions));
  if (!reader) return fail(std::string(kFileInvalid));
  xmlTextReaderSetStructuredErrorHandler(reader.get(), record_error, &log);

  for (;;) {
    const int read = xmlTextReaderRead(reader.get());
    // The reader parses ahead of the node it reports: a document type declaration may already have
    // been read when a later fault (an entity in an attribute) stops it. It is refused all the same.
    if (log.failed) {
      return fail(std::string(declares_document_type(std::move(reader)) ? kDeclarationRefused : kFileInvalid));
    }
    if (read == 0 || log.no_element) break;
    if (read < 0) return fail(std::string(kFileInvalid));

    const int type = xmlTextReaderNodeType(reader.get());
    if (type == XML_READER_TYPE_ELEMENT) log.element_seen = true;
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) return fail(std::string(kDeclarationRefused));
    if (type != XML_READER_TYPE_ELEMENT || text_of(xmlTextReaderConstName(reader.get())) != "station") continue;

    auto attributes = read_attributes(reader.get(), log);
    if (!attributes) return fail(std::string(kFileInvalid));
    auto station = station_of(std::move(*attributes));
    if (!station) return fail(std::move(station.error()));
    if (std::ranges::find(stations, *station) != stations.end()) continue;
    stations.push_back(std::move(*station));
    if (stations.size() > kMaxDistinctStations) return fail(std::string(kTooManyStations));
  }
  return stations;
}

}  // namespace ordalo::t2med
