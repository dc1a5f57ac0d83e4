#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "connector/store/credential_store.hpp"
#include "session/gdt_gate.hpp"
#include "connector/proxy/proxy_transport.hpp"
#include "connector/proxy/request_timeouts.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "session/session_state.hpp"

// The one road from the pages (and the chart commands) to the practice server: one request per
// call, sent to the saved connection's endpoint with its access token, the T2med session header
// where the path needs it and the path's time limit, answered with the server's JSON or one
// error text. On the way it enforces what the pages cannot be trusted with: the practice-switch
// permit of wallet writes, the body size limit, the SMTP-password rule, the session of this
// connection and the GDT gate of SMS quotes and sends.
namespace ordalo::connector {

// Request data whose compact JSON is longer than this is refused ("Anfrage zu groß.").
inline constexpr std::size_t kMaxRequestBodyBytes = 256000;
// Reply bodies the proxy reads are cut off beyond this; a longer 2xx body counts as no JSON.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{64} * 1024 * 1024;

// Receives the server's JSON answer, its members in the server's order, or the error text for
// the page, exactly once.
using ProxyAnswer = std::move_only_function<void(Result<json::Record>)>;
// Receives the server's answer as the text it sent, once it has passed json::check_strict (so it
// reads as the value ProxyAnswer would receive), or the error text for the page, exactly once.
using ProxyTextAnswer = std::move_only_function<void(Result<std::string>)>;

// What the proxy works with: the program's services in the product, a world of their own in
// tests.
struct ProxyServices {
  session::SessionState& session;
  ConnectionStoreLock& store;
  session::GdtGate& gdt;
  ConnectorTransport& transport;
  TimeScale time_scale;
  // Runs the handling of an answer (JSON parsing, a credential-store write) away from the
  // transfer loop's thread, which every other request shares: on the runtime's workers.
  std::function<void(std::move_only_function<void()>)> run_answer;
};

// Sends one request. Without data (absent or JSON null) a GET, otherwise a POST with the data's
// compact JSON. Does not consult the allow-list: the chart commands call it with their own
// fixed paths. Everything up to sending runs on the calling thread and may answer there at once;
// the server's answer is handled through `services.run_answer`. No thread waits for the network.
//
// Requesting `abandon` before the answer is handled drops the request: the connection is
// closed, the practice-switch permit of a wallet write is returned and `answer` is destroyed
// without being called. A server-side effect that already happened is neither undone nor
// reported.
void proxy_connector_request(std::string path, std::optional<json::Record> data, ProxyAnswer answer,
                             std::stop_token abandon, const ProxyServices& services);

// Body of the desktop command `connector_request` {path, data}: the allow-list first
// ("Anfrage nicht freigegeben." without any other step), then proxy_connector_request. It
// returns once the request is on its way; run it as a task, since reading the saved connection
// may wait for the credential store.
void connector_request(std::string path, std::optional<json::Record> data, ProxyAnswer answer,
                       const ProxyServices& services);
// The same for the page, which reads the answer itself: the server's text is handed on as it
// came, so that a list of 50,000 recalls is checked, not built into a value and written again.
void page_connector_request(std::string path, std::optional<json::Record> data, ProxyTextAnswer answer,
                            const ProxyServices& services);

}  // namespace ordalo::connector
