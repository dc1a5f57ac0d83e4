#pragma once

#include <string>

#include "t2med/chart_services.hpp"

// The desktop commands of the T2med chart session. Each answers through `answer`, once: the
// practice server's answer (login, switch and site selection without its member "sessionId",
// status and logout exactly as sent), or a failure text. None waits for the network: they return
// once their request is on its way. The session id never appears in an answer.
namespace ordalo::t2med {

// Signs the user in to T2med through the practice server with this workstation's station; any
// session held before is ended first, whatever the outcome.
void chart_login(std::string group_id, std::string username, std::string password, const ChartServices& services,
                 ChartAnswer answer);

// Asks whether the session of `group_id` is still valid, or with `logout` ends it.
void chart_status(std::string group_id, bool logout, const ChartServices& services, ChartAnswer answer);

// Re-issues the session for another practice group.
void chart_switch(std::string group_id, const ChartServices& services, ChartAnswer answer);

// Binds the session of the current group to one of its sites.
void chart_select_site(std::string group_id, std::string site_id, const ChartServices& services,
                       ChartAnswer answer);

}  // namespace ordalo::t2med
