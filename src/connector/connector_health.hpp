#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "connector/store/connection_format.hpp"
#include "connector/store/credential_store.hpp"
#include "connector/http/https_client.hpp"
#include "connector/http/server_calls.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

// Whether an endpoint is an Ordalo server this PC may use, and with which certificate and
// access token.
namespace ordalo::connector {

// Each request of the health check gets this long.
inline constexpr std::chrono::milliseconds kHealthTimeLimit{750};

// Whether a `/health` reply is one of ours: `service` the string "norvi-connector" and `ok` the
// JSON value true (not the string "true").
bool is_ordalo_health(const json::Value& body);

// The one health check of a server, shared by the check of an endpoint and by
// `connect_connector`: GET `/health` with the caller's time limit, the reply read up to
// kLimitedJsonBodyBytes. Each caller words the faults its own way.
enum class HealthFault {
  NoReply,     // no connection, TLS or certificate failure, time limit
  NotSuccess,  // a status outside 2xx
  TooLarge,    // a body longer than kLimitedJsonBodyBytes
  Incomplete,  // the body was cut off
  Invalid,     // no JSON
  NotOrdalo,   // JSON, but not our health reply
};
HttpRequest health_request(std::string_view endpoint, std::chrono::milliseconds time_limit);
// Judges the reply to health_request (nullopt: none came).
std::expected<void, HealthFault> judge_health_reply(std::optional<HttpResponse> reply);

// The access probe: an accepted bearer token gives a 2xx status. Its body is not read.
HttpRequest access_probe_request(std::string_view endpoint, std::string_view token,
                                 std::string_view json_body);

// The check's outcome: a Connection with the endpoint, the first accepted token and the
// certificate that was trusted, both flags false; or the German sentence for the page.
using HealthChecked = std::move_only_function<void(Result<Connection>)>;

// Checks the endpoint's certificate choice, `/health` and the access tokens found on this PC,
// one request after the other, each with kHealthTimeLimit. The certificate choice takes the
// store lock briefly on the calling thread (the caller must not hold it); the exchanges run on
// the transfer loop, the steps after them on task workers. `done` runs on the calling thread
// when the check ends before the first request, else on a task worker.
void check_connector_health(std::string_view endpoint, ConnectionStoreLock& lock, const ServerCalls& calls,
                            HealthChecked done);

}  // namespace ordalo::connector
