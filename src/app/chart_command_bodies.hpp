#pragma once

#include "app/dispatcher.hpp"
#include "t2med/chart_services.hpp"

// The dispatcher's bodies of the T2med chart commands: they read the page's arguments and run
// the commands on the program's session state, saved connection, request proxy and station.
namespace ordalo::app {

void chart_status_command(const json::Record& args, const CommandContext& context, framework::Reply reply);
void chart_select_site_command(const json::Record& args, const CommandContext& context, framework::Reply reply);
void chart_switch_command(const json::Record& args, const CommandContext& context, framework::Reply reply);
void chart_login_command(const json::Record& args, const CommandContext& context, framework::Reply reply);

}  // namespace ordalo::app
