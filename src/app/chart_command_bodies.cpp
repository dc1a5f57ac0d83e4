#include "app/chart_command_bodies.hpp"

#include "app/services.hpp"
#include "framework/command.hpp"
#include "t2med/chart_commands.hpp"

namespace ordalo::app {
namespace {

// The page's promise settles with the command's answer, from whichever thread it ends on.
t2med::ChartAnswer answer_to(framework::Reply reply) {
  return [reply = std::move(reply)](Result<json::Record> outcome) mutable { reply.answer(std::move(outcome)); };
}

}  // namespace

void chart_status_command(const json::Record& args, const CommandContext& context, framework::Reply reply) {
  auto group_id = framework::read_string(args, "chart_status", "groupId");
  if (!group_id) return reply.reject(group_id.error());
  auto logout = framework::read_bool(args, "chart_status", "logout");
  if (!logout) return reply.reject(logout.error());
  t2med::chart_status(std::move(*group_id), *logout, context.services.chart(), answer_to(std::move(reply)));
}

void chart_select_site_command(const json::Record& args, const CommandContext& context, framework::Reply reply) {
  auto group_id = framework::read_string(args, "chart_select_site", "groupId");
  if (!group_id) return reply.reject(group_id.error());
  auto site_id = framework::read_string(args, "chart_select_site", "siteId");
  if (!site_id) return reply.reject(site_id.error());
  t2med::chart_select_site(std::move(*group_id), std::move(*site_id), context.services.chart(),
                           answer_to(std::move(reply)));
}

void chart_switch_command(const json::Record& args, const CommandContext& context, framework::Reply reply) {
  auto group_id = framework::read_string(args, "chart_switch", "groupId");
  if (!group_id) return reply.reject(group_id.error());
  t2med::chart_switch(std::move(*group_id), context.services.chart(), answer_to(std::move(reply)));
}

void chart_login_command(const json::Record& args, const CommandContext& context, framework::Reply reply) {
  auto group_id = framework::read_string(args, "chart_login", "groupId");
  if (!group_id) return reply.reject(group_id.error());
  auto username = framework::read_string(args, "chart_login", "username");
  if (!username) return reply.reject(username.error());
  auto password = framework::read_string(args, "chart_login", "password");
  if (!password) return reply.reject(password.error());
  t2med::chart_login(std::move(*group_id), std::move(*username), std::move(*password), context.services.chart(),
                     answer_to(std::move(reply)));
}

}  // namespace ordalo::app
