#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "t2med/station.hpp"

namespace ordalo::t2med {

// The distinct stations of the text of T2med's `stationen.xml` (after its leading byte-order
// marks), in document order: every element named exactly `station` at any depth, by its
// attributes `objectId`, `name` and `server`. Read with libxml2's pull reader without network
// access, DTD loading or entity expansion; a document type declaration is refused outright.
// Fails with the station file's German sentences.
Result<std::vector<T2medStation>> read_station_list(std::string_view xml_text);

}  // namespace ordalo::t2med
