// Round trips of the desktop command `connector_request` against the practice-server simulator,
// beside two floors: the same requests made directly with libcurl from this program with the same
// pinned certificate, each on a fresh connection, and one after another over a connection kept
// open. All three run in one process, interleaved, so that the machine's mood weighs on all
// alike, together with the hand-over alone (a task on the runtime answering a waiting caller),
// which every command pays. The command's body is called directly, with the saved connection in
// memory: this is the proxy's own cost, without the bridge and the Secret Service
// (bench/connector-e2e.mjs measures the whole way). bench/run-connector-request.sh starts the
// simulator and runs both.
//
//   bench_connector_request --state-dir DIR --control-port PORT [--count N] [--summary FILE]
//
// With --summary, the floors' medians and 99th percentiles in µs are written to FILE as
// {"GET": {"fresh": {"median": …, "p99": …}, "kept": {…}}, "POST": {…}}.
//
// Exit status 0 when the proxy's medians stay within 1.5 times the kept-alive floor's and its
// 99th percentiles within 2 times, 1 when not, 2 when the run could not be made.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services.hpp"
#include "support/memory_credential_store.hpp"
#include "connector/proxy/request_proxy.hpp"
#include "connector/store/saved_connection.hpp"
#include "core/runtime.hpp"

namespace {

using namespace ordalo;
using namespace ordalo::connector;
using Clock = std::chrono::steady_clock;

constexpr double kMedianTarget = 1.5;
constexpr double kP99Target = 2.0;
constexpr int kWarmUp = 50;

const std::string kEndpoint = "https://127.0.0.1:4004";
const std::string kToken(64, '5');

struct Probe {
  const char* name;
  std::string path;
  std::optional<std::string> body;  // POST with this JSON, else GET
};

const Probe kProbes[] = {
    {"GET", "/v1/registration/options", std::nullopt},
    {"POST", "/v1/registration/email-challenge", R"({"email":"praxis@example.de"})"},
};

struct Options {
  std::string state_dir;
  std::string control_port;
  int count = 1000;
  std::string summary;  // where the floor's figures go as JSON, for the end-to-end figure
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--state-dir") {
      options.state_dir = argv[i + 1];
    } else if (name == "--control-port") {
      options.control_port = argv[i + 1];
    } else if (name == "--count") {
      options.count = std::stoi(argv[i + 1]);
    } else if (name == "--summary") {
      options.summary = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (options.state_dir.empty() || options.control_port.empty() || options.count < 1) return std::nullopt;
  return options;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Scripts the simulator's answer for a probe's path, for every request of the run.
bool script_answer(const Options& options, const Probe& probe) {
  const std::string url = "http://127.0.0.1:" + options.control_port + "/__sim/script";
  const std::string body = std::string(R"({"path":")") + probe.path + R"(","method":")" + probe.name +
                           R"(","status":200,"body":{"ok":true},"times":1000000})";
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  const bool sent = curl_easy_perform(handle) == CURLE_OK;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  return sent && status == 200;
}

// How a floor request gets its connection.
enum class Reuse { Fresh, Kept };

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

// A floor: one request as plain libcurl makes it, with the settings of our client (pinned root,
// TLS 1.2 or newer, no proxy) and the same headers; on a connection of its own (Fresh), or on
// `kept`, a handle that keeps its connection open for the next request (Kept).
std::optional<double> floor_round_trip(const Probe& probe, const std::string& ca_pem, Reuse reuse, CURL* kept) {
  const auto started = Clock::now();
  Handle fresh(reuse == Reuse::Fresh ? curl_easy_init() : nullptr);
  CURL* handle = reuse == Reuse::Fresh ? fresh.get() : kept;
  const std::string url = kEndpoint + probe.path;
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  headers = curl_slist_append(headers, ("Authorization: Bearer " + kToken).c_str());
  if (probe.body) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_blob root{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
  std::string reply;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  const long own_connection = reuse == Reuse::Fresh ? 1L : 0L;
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, own_connection);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, own_connection);
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &root);
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
  if (probe.body) curl_easy_setopt(handle, CURLOPT_POSTFIELDS, probe.body->c_str());
  const CURLcode outcome = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  fresh.reset();
  curl_slist_free_all(headers);
  if (outcome != CURLE_OK || status != 200 || reply.empty()) return std::nullopt;
  return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

// One call as the dispatcher makes it: the command's body as a task on the runtime, the answer's
// text from whichever thread gives it.
std::optional<double> proxy_round_trip(const Probe& probe, app::Services& services) {
  auto answered = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = answered->get_future();
  std::optional<json::Record> data;
  if (probe.body) data = *json::parse_strict_in_order(*probe.body);
  const auto started = Clock::now();
  services.runtime().detach([&probe, &services, answered, data = std::move(data)]() mutable {
    page_connector_request(probe.path, std::move(data),
                           [answered](Result<std::string> result) { answered->set_value(std::move(result)); },
                           services.proxy());
  });
  const auto result = answer.get();
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  if (!result) {
    std::fprintf(stderr, "connector_request %s: %s\n", probe.path.c_str(), result.error().c_str());
    return std::nullopt;
  }
  return micros;
}

// The same hand-over without a request: a task on the runtime that answers at once, to a caller
// waiting on a future. Every command pays it, whatever its body does.
double hand_over_round_trip(app::Services& services) {
  auto answered = std::make_shared<std::promise<void>>();
  auto answer = answered->get_future();
  const auto started = Clock::now();
  services.runtime().detach([answered] { answered->set_value(); });
  answer.get();
  return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

struct Figures {
  double median;
  double p99;
};

Figures figures_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  const auto p99_rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
  return {median, samples[std::max<std::size_t>(p99_rank, 1) - 1]};
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: bench_connector_request --state-dir DIR --control-port PORT [--count N] [--summary FILE]\n");
    return 2;
  }
  const auto ca_pem = read_file(options->state_dir + "/ca.pem");
  if (!ca_pem || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "bench_connector_request: no simulator certificate in %s\n", options->state_dir.c_str());
    return 2;
  }
  for (const auto& probe : kProbes) {
    if (!script_answer(*options, probe)) {
      std::fprintf(stderr, "bench_connector_request: the simulator's control API did not answer\n");
      return 2;
    }
  }

  // The saved connection in memory: the credential store is not what is measured.
  auto* memory = new MemoryCredentialStore;
  memory->put_text(write_connection_json({.endpoint = kEndpoint, .token = kToken, .ca_pem = *ca_pem}));
  app::Services services{std::unique_ptr<CredentialStore>(memory)};

  std::printf("connector_request round trips on loopback TLS, %d of each, beside libcurl on a fresh and on a kept-alive connection\n\n",
              options->count);
  std::printf("%-11s %12s %12s %12s %12s %9s %9s\n", "", "floor med", "proxy med", "floor p99", "proxy p99",
              "med ×", "p99 ×");
  bool met = true;
  json::Record summary = json::Record::object();
  for (const auto& probe : kProbes) {
    Handle kept(curl_easy_init());
    std::vector<double> fresh_samples;
    std::vector<double> kept_samples;
    std::vector<double> proxy_samples;
    std::vector<double> hand_over_samples;
    for (int i = -kWarmUp; i < options->count; ++i) {
      // Rotate which goes first, so that none always meets a cooler or warmer machine.
      std::optional<double> fresh_time;
      std::optional<double> kept_time;
      std::optional<double> proxy_time;
      double hand_over_time = 0;
      const auto measure = [&](int which) {
        if (which == 0) fresh_time = floor_round_trip(probe, *ca_pem, Reuse::Fresh, nullptr);
        if (which == 1) kept_time = floor_round_trip(probe, *ca_pem, Reuse::Kept, kept.get());
        if (which == 2) proxy_time = proxy_round_trip(probe, services);
        if (which == 3) hand_over_time = hand_over_round_trip(services);
      };
      const int first = (i + kWarmUp) % 4;
      for (int step = 0; step < 4; ++step) measure((first + step) % 4);
      if (!fresh_time || !kept_time || !proxy_time) {
        std::fprintf(stderr, "bench_connector_request: a %s request failed\n", probe.name);
        return 2;
      }
      if (i < 0) continue;
      fresh_samples.push_back(*fresh_time);
      kept_samples.push_back(*kept_time);
      proxy_samples.push_back(*proxy_time);
      hand_over_samples.push_back(hand_over_time);
    }
    const Figures proxy = figures_of(proxy_samples);
    const Figures fresh = figures_of(fresh_samples);
    const Figures kept_floor = figures_of(kept_samples);
    for (const auto& [label, floor] : {std::pair{"fresh", fresh}, std::pair{"kept", kept_floor}}) {
      std::printf("%-4s %-6s %9.0f µs %9.0f µs %9.0f µs %9.0f µs %8.2f× %8.2f×\n", probe.name, label,
                  floor.median, proxy.median, floor.p99, proxy.p99, proxy.median / floor.median,
                  proxy.p99 / floor.p99);
    }
    const Figures hand_over = figures_of(hand_over_samples);
    std::printf("%-4s of the proxy's time, the hand-over to the runtime and back alone: median %.0f µs, p99 %.0f µs\n",
                probe.name, hand_over.median, hand_over.p99);
    met = met && proxy.median / kept_floor.median <= kMedianTarget && proxy.p99 / kept_floor.p99 <= kP99Target;
    summary[probe.name] = {{"fresh", {{"median", fresh.median}, {"p99", fresh.p99}}},
                           {"kept", {{"median", kept_floor.median}, {"p99", kept_floor.p99}}}};
  }
  std::printf("\ntargets: median ≤ %.1f× the kept-alive floor's, p99 ≤ %.1f×: %s\n", kMedianTarget, kP99Target,
              met ? "met" : "MISSED");
  if (!options->summary.empty() && !(std::ofstream(options->summary) << json::write(summary))) {
    std::fprintf(stderr, "bench_connector_request: cannot write %s\n", options->summary.c_str());
    return 2;
  }
  return met ? 0 : 1;
}
