#pragma once

#include "app/dispatcher.hpp"
#include "t2med/chart_services.hpp"

// The dispatcher's bodies of the T2med chart commands: they read the page's arguments and run
// the commands on the process's own session state, saved connection, request proxy and station.
namespace ordalo::app {

// The process's own services of the chart commands.
const t2med::ChartServices& shared_chart_services();

void chart_status_command(const json::Value& args, const CommandContext& context, framework::Reply reply);
void chart_select_site_command(const json::Value& args, const CommandContext& context, framework::Reply reply);
void chart_switch_command(const json::Value& args, const CommandContext& context, framework::Reply reply);
void chart_login_command(const json::Value& args, const CommandContext& context, framework::Reply reply);

}  // namespace ordalo::app
