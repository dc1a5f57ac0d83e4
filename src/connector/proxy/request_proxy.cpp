#include "connector/proxy/request_proxy.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

#include "connector/proxy/answer_mapping.hpp"
#include "connector/proxy/endpoint_allowlist.hpp"
#include "connector/proxy/error_values.hpp"
#include "connector/store/registration_mark.hpp"
#include "connector/store/saved_connection.hpp"
#include "core/permit.hpp"
#include "core/url.hpp"

namespace ordalo::connector {
namespace {

constexpr std::string_view kNotAllowed = "Anfrage nicht freigegeben.";
using texts::kPracticeSwitchBusy;
constexpr std::string_view kRequestTooLarge = "Anfrage zu groß.";
constexpr std::string_view kNoConnection = "Bitte zuerst einen Ordalo-Server verbinden.";
constexpr std::string_view kEndpointInvalid = "Serveradresse ungültig.";
using texts::kSmtpLocalOnly;
constexpr std::string_view kSignIn = "Bitte mit Ihrem T2med-Benutzer anmelden.";
constexpr std::string_view kUnreachable =
    "Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.";
using texts::kReplyInvalid;
constexpr std::string_view kWalletOutcomeUnknown = "wallet_outcome_unknown";
constexpr std::string_view kAvvOutcomeUnknown = "avv_outcome_unknown";
constexpr std::string_view kGdtEventChanged = "gdt_event_changed";
constexpr std::string_view kGdtPatientUnverified = "gdt_patient_unverified";
constexpr std::string_view kGdtBindingChanged = "gdt_binding_changed";
constexpr std::string_view kSmsInputInvalid = "sms_input_invalid";

constexpr std::string_view kSmsQuotePath = "/v1/t2med/sms/quote";
constexpr std::string_view kSmsSendPath = "/v1/t2med/sms/send";
constexpr std::string_view kEmailSettingsPath = "/v1/t2med/email-settings";
constexpr std::string_view kPracticePath = "/v1/t2med/practice";
constexpr std::string_view kConnectorStatusPath = "/v1/registration/connector-status";
constexpr std::string_view kAvvPrefix = "/v1/t2med/avv/";

constexpr std::string_view kSessionHeader = "X-NORVI-User-Session";

// Who hears the answer: a caller that works with its value, or the page, which reads the text.
using AnyAnswer = std::variant<ProxyAnswer, ProxyTextAnswer>;

// What the GDT gate let through for an SMS request, checked again when a quote is accepted.
struct GdtGateRecord {
  std::string binding;
  std::uint64_t generation = 0;
};

// The record of one running request. It lives until the answer is produced or the request is
// abandoned; the practice-switch permit of a wallet write goes with it.
struct InFlight {
  InFlight(std::string path, AnyAnswer answer, std::stop_token abandon, const ProxyServices& services)
      : path(std::move(path)), answer(std::move(answer)), abandon(std::move(abandon)), services(services) {}

  std::string path;
  AnyAnswer answer;
  std::stop_token abandon;
  ProxyServices services;

  bool adhoc_mail = false;
  bool wallet_write = false;
  std::optional<SinglePermit::Permit> permit;
  Connection connection;
  bool session_required = false;
  bool session_optional = false;
  std::optional<GdtGateRecord> gate;
  std::optional<std::string> session_id;
  std::uint64_t epoch = 0;
};

// A request ready to go, and the client to send it with.
struct Outgoing {
  std::unique_ptr<ConnectorTransport::Client> client;
  HttpRequest request;
};

// A request that failed before an answer: where its effect may already have happened, the page
// is told that the outcome is open and must not resend.
std::string_view transport_error_text(const InFlight& flight) {
  if (flight.wallet_write) return kWalletOutcomeUnknown;
  if (flight.path.starts_with(kAvvPrefix)) return kAvvOutcomeUnknown;
  return kUnreachable;
}

// A 2xx answer whose body is no JSON; the same open outcomes as above.
std::string_view body_error_text(const InFlight& flight) {
  if (flight.wallet_write) return kWalletOutcomeUnknown;
  if (flight.path.starts_with(kAvvPrefix)) return kAvvOutcomeUnknown;
  return kReplyInvalid;
}

bool is_true_member(const json::Record& value, std::string_view key) {
  if (!value.is_object()) return false;
  const auto member = value.find(key);
  return member != value.end() && member->is_boolean() && member->get<bool>();
}

const std::string* string_member(const std::optional<json::Record>& value, std::string_view key) {
  if (!value || !value->is_object()) return nullptr;
  const auto member = value->find(key);
  if (member == value->end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

// An SMTP password travels only over a secure connection or to the server on this PC.
Result<void> check_smtp_password_rule(std::string_view path, const std::optional<json::Record>& data,
                                      const std::string& endpoint) {
  if (path != kEmailSettingsPath) return {};
  const std::string* password = string_member(data, "password");
  if (password == nullptr || password->empty()) return {};
  const auto parsed = url::parse(endpoint);
  if (!parsed) return err_from_literal(kEndpointInvalid);
  if (parsed->scheme == "https") return {};
  const std::string host = parsed->host ? parsed->host->text : std::string();
  if (host == "127.0.0.1" || host == "[::1]" || host == "::1") return {};
  return err_from_literal(kSmtpLocalOnly);
}

// The GDT gate of an SMS quote or send. For a quote it puts the imported patient number into the
// data in place of whatever the page sent, so the page can neither supply nor suppress it.
Result<GdtGateRecord> pass_gdt_gate(std::string_view path, std::optional<json::Record>& data,
                                    const ProxyServices& services) {
  std::string group_id;
  {
    auto guard = session_required_error(services.session.session().lock());
    if (!guard) return fail(std::move(guard.error()));
    const auto& session = **guard;
    if (!session) return err_from_literal(kSessionRequiredText);
    group_id = session->group_id;
  }
  auto binding = services.gdt.compute_gdt_binding(group_id);
  if (!binding) return fail(std::move(binding.error()));
  auto claim = services.gdt.claim_gdt_import(*binding);
  if (!claim) return fail(std::move(claim.error()));
  auto verified = services.gdt.require_verified_gdt(*binding);
  if (!verified) return fail(std::move(verified.error()));
  if (*verified != claim->generation) return err_from_literal(kGdtEventChanged);

  if (path == kSmsSendPath) {
    const std::string* quote_id = string_member(data, "quoteId");
    if (quote_id == nullptr) return err_from_literal(kGdtPatientUnverified);
    if (auto checked = services.gdt.check_gdt_event(*binding, *quote_id); !checked) {
      return fail(std::move(checked.error()));
    }
  } else {
    if (!data || !data->is_object()) return err_from_literal(kSmsInputInvalid);
    // In the place of the page's member where it sent one, so that the data keeps its order.
    if (claim->patient_number) {
      (*data)["gdtPatientNumber"] = *claim->patient_number;
    } else {
      data->erase("gdtPatientNumber");
    }
  }
  return GdtGateRecord{std::move(*binding), claim->generation};
}

// The session id a path that needs the session must carry: that of a session made with this
// connection's token.
Result<std::string> required_session_id(session::SessionState& state, const std::string& token) {
  auto guard = session_locked_error(state.session().lock());
  if (!guard) return fail(std::move(guard.error()));
  const auto& session = **guard;
  if (!session || session->token != token || !session->session_id) return err_from_literal(kSignIn);
  return *session->session_id;
}

// The session id a request may carry when one exists for this connection; none is no error.
Result<std::optional<std::string>> optional_session_id(session::SessionState& state,
                                                       const std::string& token) {
  auto guard = session_locked_error(state.session().lock());
  if (!guard) return fail(std::move(guard.error()));
  const auto& session = **guard;
  if (session && session->token == token) return session->session_id;
  return std::nullopt;
}

// Whether the mapping of a refused answer needs the server's code; 2xx bodies are always read.
std::function<bool(long)> body_wanted(const InFlight& flight) {
  return [path = flight.path, adhoc_mail = flight.adhoc_mail](long status) {
    if (status >= 200 && status <= 299) return true;
    return answer_mapping_reads_code({path, static_cast<std::uint16_t>(status), adhoc_mail});
  };
}

// Everything from the classification of the request to the moment it can be sent; each failure
// ends the request with its text.
Result<Outgoing> prepare(InFlight& flight, std::optional<json::Record> data) {
  const ProxyServices& services = flight.services;
  if (request_form_of(data) == RequestForm::WithoutData) data.reset();

  flight.adhoc_mail = is_adhoc_mail_request(flight.path, data);
  flight.wallet_write = data.has_value() && is_wallet_write_path(flight.path);

  // Taken without waiting: a wallet write never queues behind a practice change.
  if (flight.wallet_write) {
    flight.permit = services.session.practice_switch_lock().try_acquire();
    if (!flight.permit) return err_from_literal(kPracticeSwitchBusy);
  }

  // Measured in the form that is sent, before any credential is read.
  std::optional<std::string> body;
  if (data) {
    body = json::write(*data);
    if (body->size() > kMaxRequestBodyBytes) return err_from_literal(kRequestTooLarge);
  }

  auto saved = load_saved_connection(services.store);
  if (!saved) return fail(std::move(saved.error()));
  if (!*saved) return err_from_literal(kNoConnection);
  flight.connection = std::move(**saved);

  if (auto smtp = check_smtp_password_rule(flight.path, data, flight.connection.endpoint); !smtp) {
    return fail(std::move(smtp.error()));
  }

  flight.session_required = path_requires_t2med_session(flight.path);

  if (flight.path == kSmsQuotePath || flight.path == kSmsSendPath) {
    auto gate = pass_gdt_gate(flight.path, data, services);
    if (!gate) return fail(std::move(gate.error()));
    flight.gate = std::move(*gate);
    // The size limit applied to what the page sent; the gate may have changed the quote's data.
    if (data) body = json::write(*data);
  }

  if (flight.session_required) {
    auto session_id = required_session_id(services.session, flight.connection.token);
    if (!session_id) return fail(std::move(session_id.error()));
    flight.session_id = std::move(*session_id);
  }

  auto client = services.transport.client_for(flight.connection);
  if (!client) return fail(std::move(client.error()));

  HttpRequest request;
  request.url = flight.connection.endpoint + flight.path;
  request.method = body ? HttpMethod::Post : HttpMethod::Get;
  request.json_body = std::move(body);

  flight.session_optional = flight.connection.enrolled_device || flight.path == kPracticePath ||
                            flight.path == kConnectorStatusPath;
  if (!flight.session_id && flight.session_optional) {
    auto session_id = optional_session_id(services.session, flight.connection.token);
    if (!session_id) return fail(std::move(session_id.error()));
    flight.session_id = std::move(*session_id);
  }

  flight.epoch = services.session.epoch();

  if (flight.session_id) request.headers.push_back({std::string(kSessionHeader), *flight.session_id});
  std::chrono::milliseconds limit = kClientTimeLimit;
  if (auto own = request_time_limit(flight.path)) limit = *own;
  request.time_limit = services.time_scale(limit);
  request.headers.push_back({"Authorization", "Bearer " + flight.connection.token});
  request.body_limit = kMaxReplyBodyBytes;
  request.read_body_if = body_wanted(flight);
  return Outgoing{std::move(*client), std::move(request)};
}

// A 2xx answer counts only while the session it was sent with is still the current one.
Result<void> recheck_session(const InFlight& flight) {
  auto guard = session_required_error(flight.services.session.session().lock());
  if (!guard) return fail(std::move(guard.error()));
  const auto& session = **guard;
  const bool same_session = session && session->token == flight.connection.token &&
                            session->session_id == flight.session_id;
  if (flight.services.session.epoch() != flight.epoch || !same_session) {
    return err_from_literal(kSessionRequiredText);
  }
  return {};
}

// An accepted quote is recorded for the binding it was made under, so that only its own send
// passes the gate later.
Result<void> record_quote(const InFlight& flight, const json::Record& answer) {
  if (!flight.gate) return err_from_literal(kGdtPatientUnverified);
  auto current = flight.services.gdt.current_gdt_binding();
  if (!current) return fail(std::move(current.error()));
  if (!*current || **current != flight.gate->binding) return err_from_literal(kGdtBindingChanged);
  const auto quote_id = answer.find("quoteId");
  if (quote_id == answer.end() || !quote_id->is_string()) {
    return err_from_literal(kGdtPatientUnverified);
  }
  return flight.services.gdt.record_gdt_event(quote_id->get_ref<const std::string&>(),
                                              flight.gate->binding, flight.gate->generation);
}

std::string refusal_text(const InFlight& flight, const HttpResponse& reply) {
  const RefusedAnswer refused{flight.path, static_cast<std::uint16_t>(reply.status), flight.adhoc_mail};
  // A body that was not read, or not whole, holds no code.
  std::optional<std::string> code;
  if (reply.body_state == BodyState::Complete) code = error_code_of(reply.body);
  return answer_error_text(refused, code ? ServerCode(*code) : ServerCode());
}

// Acts on the two answers the proxy itself reads (both small): an accepted quote and a
// registered connector.
Result<void> act_on_answer(const InFlight& flight, std::string_view text) {
  if (flight.path != kSmsQuotePath && flight.path != kConnectorStatusPath) return {};
  const auto answer = json::parse_strict_in_order(text);
  if (!answer) return err_from_literal(body_error_text(flight));
  if (flight.path == kSmsQuotePath && is_true_member(*answer, "available")) return record_quote(flight, *answer);
  if (flight.path == kConnectorStatusPath && is_true_member(*answer, "registered")) {
    return mark_onboarding_completed(flight.connection, flight.services.store);
  }
  return {};
}

// The answer's text, once it has passed the strict reading; it is read into a value only where
// a caller needs one (see finish), so that the page's lists of tens of thousands of items are
// checked but not built and written again.
Result<std::string> answer_of(const InFlight& flight, Result<HttpResponse> outcome) {
  if (!outcome) return err_from_literal(transport_error_text(flight));
  HttpResponse& reply = *outcome;
  if (reply.status < 200 || reply.status > 299) return fail(refusal_text(flight, reply));

  if (reply.body_state != BodyState::Complete) return err_from_literal(body_error_text(flight));
  if (!json::check_strict(reply.body)) return err_from_literal(body_error_text(flight));

  if (flight.session_id && (flight.session_required || flight.session_optional)) {
    if (auto current = recheck_session(flight); !current) return fail(std::move(current.error()));
  }
  if (auto acted = act_on_answer(flight, reply.body); !acted) return fail(std::move(acted.error()));
  return std::move(reply.body);
}

// Ends the request: the permit goes back before the caller hears the answer, so that a caller
// who starts the next wallet write at once does not find it still taken.
void finish(std::unique_ptr<InFlight> flight, Result<std::string> result) {
  AnyAnswer answer = std::move(flight->answer);
  if (auto* text_answer = std::get_if<ProxyTextAnswer>(&answer)) {
    flight.reset();
    return (*text_answer)(std::move(result));
  }
  // Read in order: member order is data the page may rely on. The text passed the same reading.
  Result<json::Record> value = fail(result ? std::string(body_error_text(*flight)) : std::move(result.error()));
  if (result) {
    if (auto read = json::parse_strict_in_order(*result)) value = std::move(*read);
  }
  flight.reset();
  std::get<ProxyAnswer>(answer)(std::move(value));
}

void handle_outcome(std::unique_ptr<InFlight> flight, Result<HttpResponse> outcome) {
  if (flight->abandon.stop_requested()) return;
  auto result = answer_of(*flight, std::move(outcome));
  finish(std::move(flight), std::move(result));
}

void send_request(std::string path, std::optional<json::Record> data, AnyAnswer answer, std::stop_token abandon,
                  const ProxyServices& services) {
  auto flight = std::make_unique<InFlight>(std::move(path), std::move(answer), abandon, services);
  auto outgoing = prepare(*flight, std::move(data));
  if (!outgoing) {
    finish(std::move(flight), fail(std::move(outgoing.error())));
    return;
  }
  auto run_answer = services.run_answer;
  auto done = [flight = std::move(flight), run_answer](Result<HttpResponse> outcome) mutable {
    run_answer([flight = std::move(flight), outcome = std::move(outcome)]() mutable {
      handle_outcome(std::move(flight), std::move(outcome));
    });
  };
  outgoing->client->send(outgoing->request, std::move(done), std::move(abandon));
}

// The allow-list first ("Anfrage nicht freigegeben." without any other step), then the request.
template <class Answer>
void send_if_allowed(std::string path, std::optional<json::Record> data, Answer answer, const ProxyServices& services) {
  if (!is_request_allowed(path, request_form_of(data))) {
    answer(err_from_literal(kNotAllowed));
    return;
  }
  send_request(std::move(path), std::move(data), std::move(answer), {}, services);
}

}  // namespace

void proxy_connector_request(std::string path, std::optional<json::Record> data, ProxyAnswer answer,
                             std::stop_token abandon, const ProxyServices& services) {
  send_request(std::move(path), std::move(data), std::move(answer), std::move(abandon), services);
}

void connector_request(std::string path, std::optional<json::Record> data, ProxyAnswer answer,
                       const ProxyServices& services) {
  send_if_allowed(std::move(path), std::move(data), std::move(answer), services);
}

void page_connector_request(std::string path, std::optional<json::Record> data, ProxyTextAnswer answer,
                            const ProxyServices& services) {
  send_if_allowed(std::move(path), std::move(data), std::move(answer), services);
}

}  // namespace ordalo::connector
