/*
 * Turns the page's chart commands into calls of the t2med chart functions. Each body reads its
 * named arguments and rejects the reply on the first one that read_string or read_bool refuses. It
 * hands the values, the one process-wide ChartServices and a completion callback to the t2med
 * function. The callback passes the outcome to the reply, so the body returns at once and the
 * page's answer arrives whenever the chart function completes.
 */
#include "app/chart_command_bodies.hpp"

#include "connector/request_proxy.hpp"
#include "connector/saved_connection.hpp"
#include "framework/command.hpp"
#include "t2med/chart_commands.hpp"

namespace ordalo::app {
namespace {

// The page's promise settles with the command's answer, from whichever thread it ends on.
t2med::ChartAnswer answer_to(framework::Reply reply) {
  // The reply is moved into the callback, so it stays alive until the chart command answers.
  return [reply = std::move(reply)](Result<json::Value> outcome) mutable { reply.answer(std::move(outcome)); };
}

}  // namespace

const t2med::ChartServices& shared_chart_services() {
  // A function-local static is built once on its first call, with thread-safe initialisation by
  // the language. All four commands share the same session state and connection loader.
  static const t2med::ChartServices services{
      .session = t2med::SessionState::shared(),
      .load_connection = [] { return connector::load_saved_connection(); },
      .send =
          [](std::string path, json::Value data, t2med::ChartAnswer answer) {
            connector::proxy_connector_request(std::move(path), std::move(data), std::move(answer));
          },
      .load_station = [] { return t2med::load_t2med_station(); },
  };
  return services;
}

void chart_status_command(const json::Value& args, const CommandContext&, framework::Reply reply) {
  // The command name is passed along with the key, so a failed read can say which command it
  // belongs to.
  auto group_id = framework::read_string(args, "chart_status", "groupId");
  if (!group_id) return reply.reject(group_id.error());
  auto logout = framework::read_bool(args, "chart_status", "logout");
  if (!logout) return reply.reject(logout.error());
  // The reply is moved into the callback only after every argument has been read, so each earlier
  // rejection still owns it.
  t2med::chart_status(std::move(*group_id), *logout, shared_chart_services(), answer_to(std::move(reply)));
}

void chart_select_site_command(const json::Value& args, const CommandContext&, framework::Reply reply) {
  auto group_id = framework::read_string(args, "chart_select_site", "groupId");
  if (!group_id) return reply.reject(group_id.error());
  auto site_id = framework::read_string(args, "chart_select_site", "siteId");
  if (!site_id) return reply.reject(site_id.error());
  t2med::chart_select_site(std::move(*group_id), std::move(*site_id), shared_chart_services(),
                           answer_to(std::move(reply)));
}

void chart_switch_command(const json::Value& args, const CommandContext&, framework::Reply reply) {
  auto group_id = framework::read_string(args, "chart_switch", "groupId");
  if (!group_id) return reply.reject(group_id.error());
  t2med::chart_switch(std::move(*group_id), shared_chart_services(), answer_to(std::move(reply)));
}

void chart_login_command(const json::Value& args, const CommandContext&, framework::Reply reply) {
  auto group_id = framework::read_string(args, "chart_login", "groupId");
  if (!group_id) return reply.reject(group_id.error());
  auto username = framework::read_string(args, "chart_login", "username");
  if (!username) return reply.reject(username.error());
  auto password = framework::read_string(args, "chart_login", "password");
  if (!password) return reply.reject(password.error());
  t2med::chart_login(std::move(*group_id), std::move(*username), std::move(*password), shared_chart_services(),
                     answer_to(std::move(reply)));
}

}  // namespace ordalo::app
