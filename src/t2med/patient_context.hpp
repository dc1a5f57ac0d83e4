#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "t2med/chart_services.hpp"
#include "t2med/gdt_import.hpp"

// Which patient is open in T2med on this workstation, and whether it is the patient of the current
// GDT hand-over. The practice server answers; around its one request the GDT import is claimed
// for this login before, and after the answer the login, the import generation and the station
// are checked again and the chart's patient is compared with the handed-over one.
namespace ordalo::t2med {

struct PatientContextServices {
  GdtImports& gdt;
  std::function<Result<std::vector<T2medStation>>()> load_station;
  // One request to the practice server through the request proxy (POST with `data` as body).
  std::function<void(std::string path, json::Record data, ChartAnswer answer)> send;
};

// Body of the desktop command `patient_context`: the server's answer with the member `gdt`
// {active, revision, verified} added, or a failure text (a code or a German sentence).
void patient_context(std::string group_id, std::optional<std::string> mail_patient_id,
                     const PatientContextServices& services, ChartAnswer answer);

}  // namespace ordalo::t2med
