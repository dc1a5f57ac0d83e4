// The page-test backend: the asset table and the command bridge over HTTP on 127.0.0.1, with
// windows that are only records. HTTP requests are served on the server's threads; command
// calls travel to the main thread through a queue and their answers come back the same way, so
// the application sees the framework's thread model unchanged.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "framework/asset_protocol.hpp"
#include "framework/browser_host/browser_host.hpp"
#include "framework/browser_host/dialog_script.hpp"
#include "framework/browser_host/event_streams.hpp"
#include "framework/browser_host/window_records.hpp"
#include "framework/command.hpp"
#include "framework/csp.hpp"

namespace ordalo::framework::browser_host {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// Every open event stream holds one server thread for as long as its page stays.
constexpr std::size_t kServerThreads = 16;
// A stream learns that its page has gone only when a write fails, so an idle stream writes this
// often: a test that moves through many pages would otherwise find every server thread held by
// the streams of pages gone seconds ago, and its calls would wait for them.
constexpr auto kStreamIdle = std::chrono::seconds(1);
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kWindowHeader = "X-Ordalo-Window";
constexpr std::string_view kEnded = "the application has ended";

// One command call from a page. The HTTP thread that took it waits until `answer` is set.
struct PendingCall {
  std::string window;
  std::string name;
  json::Record args;
  std::optional<Result<Answer>> answer;  // guarded by Exchange::mutex
};

// What the HTTP threads and the main thread share.
struct Exchange {
  std::mutex mutex;
  std::condition_variable loop_wakeup;  // the main thread waits here in `iterate`
  std::condition_variable answered;     // the HTTP threads wait here for their answers
  std::deque<std::shared_ptr<PendingCall>> calls;
  bool woken = false;     // posted tasks wait to be run
  bool stopping = false;  // no answer will come any more
};

void settle(Exchange& exchange, PendingCall& call, Result<Answer> outcome) {
  {
    std::lock_guard lock(exchange.mutex);
    call.answer = std::move(outcome);
  }
  exchange.answered.notify_all();
}

// The page's call as the product's bridge script sends it: {"token", "name", "args"}, with the
// calling window in a header; a missing `args` is a call without arguments, as in the product.
Result<std::shared_ptr<PendingCall>> read_call(const httplib::Request& request) {
  auto message = json::parse_strict_in_order(request.body);
  if (!message || !message->is_object()) {
    return fail("a bridge call is a JSON object");
  }
  const auto name = message->find("name");
  const std::string window = request.get_header_value(std::string(kWindowHeader));
  if (name == message->end() || !name->is_string() || window.empty()) {
    return fail("a bridge call names its command and its window");
  }
  auto call = std::make_shared<PendingCall>();
  call->name = name->get<std::string>();
  call->window = window;
  call->args = json::Record::object();
  if (const auto args = message->find("args"); args != message->end()) {
    call->args = std::move(*args);
  }
  return call;
}

// httplib compresses a body given by set_content on the fly whenever the page accepts it, with
// brotli at its slowest quality: half a second for a large answer, and nine tenths of the host's
// time. A body written by a provider of known length goes out as it is, as the product's asset
// protocol and bridge hand it to the web view.
void set_body(httplib::Response& response, std::string body, std::string content_type) {
  if (body.empty()) {
    response.set_content(body, content_type);
    return;
  }
  auto text = std::make_shared<const std::string>(std::move(body));
  response.set_content_provider(text->size(), std::move(content_type),
                                [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return sink.write(text->data() + offset, length);
                                });
}

void answer_json(httplib::Response& response, int status, std::string body) {
  response.status = status;
  set_body(response, std::move(body), std::string(kJsonType));
}

class BrowserHostBackend final : public Backend {
 public:
  explicit BrowserHostBackend(Options options) : options_(std::move(options)) {}
  ~BrowserHostBackend() override { stop(); }

  Result<void> start(const AppContext& context, BackendHost& host) override;
  void iterate() override;
  void wake() override;
  Result<void> create_window(const WindowConfig& config, const WebViewOptions& options) override;
  Result<void> request(std::string_view window, const WindowRequest& request) override;
  Result<WindowStatus> status(std::string_view window) override;
  Result<void> evaluate(std::string_view window, std::string_view script) override;
  void emit(std::string_view event, const json::Value& payload) override;
  void choose_open_file(std::string_view window, const FileFilter& filter, FileChosen done) override;
  void choose_save_file(std::string_view window, const SaveFileDialog& dialog, FileChosen done) override;
  void stop() override;

 private:
  void add_routes();
  void serve_asset(const httplib::Request& request, httplib::Response& response) const;
  void serve_invoke(const httplib::Request& request, httplib::Response& response);
  void serve_events(httplib::Response& response);
  void dispatch(std::shared_ptr<PendingCall> call);

  const Options options_;
  BackendHost* host_ = nullptr;
  const AssetTable* assets_ = nullptr;
  std::string policy_;
  const std::shared_ptr<Exchange> exchange_ = std::make_shared<Exchange>();
  const std::shared_ptr<EventStreams> streams_ = std::make_shared<EventStreams>();
  WindowRecords windows_;
  DialogScript dialogs_;
  httplib::Server server_;
  // The listening socket, seen when the server sets its options.
  socket_t listening_socket_ = INVALID_SOCKET;
  std::thread listener_;
};

Result<void> BrowserHostBackend::start(const AppContext& context, BackendHost& host) {
  host_ = &host;
  assets_ = context.assets;
  policy_ = policy_with_script_hashes(context);
  add_routes();
  server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // One request per connection: nothing then keeps a server thread waiting on an idle
  // connection when the host stops.
  server_.set_keep_alive_max_count(1);
  server_.set_socket_options([this](socket_t socket) {
    httplib::default_socket_options(socket);
    listening_socket_ = socket;
  });

  int port = options_.port;
  if (port == 0) {
    port = server_.bind_to_any_port(kLoopback);
  } else if (!server_.bind_to_port(kLoopback, port)) {
    port = -1;
  }
  // The packaged httplib listens with a queue of 5, and with one request per connection a page's
  // parallel requests easily overflow it while the accept thread waits for a core: each SYN
  // dropped then costs its client a 1 s retransmission. Listening again only lengthens the queue
  // (listen and SOMAXCONN come with httplib's own socket header).
  if (port <= 0 || ::listen(listening_socket_, SOMAXCONN) != 0) {
    return fail("cannot listen on " + std::string(kLoopback) + ":" + std::to_string(options_.port));
  }
  listener_ = std::thread([this] { server_.listen_after_bind(); });
  // Server::stop only takes effect once the server runs, and this httplib offers no way to
  // wait for that; the listener marks it at once, as its first step.
  while (!server_.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (options_.listening) {
    options_.listening(static_cast<std::uint16_t>(port));
  }
  return {};
}

void BrowserHostBackend::add_routes() {
  server_.Post("/__bridge/invoke", [this](const httplib::Request& request, httplib::Response& response) {
    serve_invoke(request, response);
  });
  server_.Get("/__bridge/events", [this](const httplib::Request&, httplib::Response& response) {
    serve_events(response);
  });
  server_.Get("/__host/windows", [this](const httplib::Request&, httplib::Response& response) {
    answer_json(response, 200, json::write(windows_.to_json()));
  });
  server_.Post("/__host/dialogs", [this](const httplib::Request& request, httplib::Response& response) {
    auto body = json::parse_strict(request.body);
    auto added = body ? dialogs_.add(*body) : Result<void>(fail(body.error()));
    answer_json(response, added ? 200 : 400, added ? "null" : json::write(json::Value(added.error())));
  });
  server_.Get("/__host/dialogs", [this](const httplib::Request&, httplib::Response& response) {
    answer_json(response, 200, json::write(dialogs_.shown()));
  });
  server_.Get("/.*", [this](const httplib::Request& request, httplib::Response& response) {
    serve_asset(request, response);
  });
}

void BrowserHostBackend::serve_asset(const httplib::Request& request, httplib::Response& response) const {
  // The raw target, as the asset protocol decodes the path and strips the query itself.
  AssetResponse asset = answer_asset_request(assets_, policy_, request.target);
  response.status = asset.status;
  for (const auto& [name, value] : asset.headers) {
    if (name != "Content-Type") {
      response.set_header(name, value);
    }
  }
  // The table does not change while the host runs. Kept in the browser's cache, a page's scripts
  // are compiled once per browser instead of at every load: the product's web view reads them
  // from memory, not over a connection, and a page test's loads cost a third less so.
  if (asset.status == 200) {
    response.set_header("Cache-Control", "max-age=3600");
  }
  set_body(response, std::move(asset.body), std::move(asset.content_type));
}

void BrowserHostBackend::serve_invoke(const httplib::Request& request, httplib::Response& response) {
  // A JSON body needs a CORS preflight from another origin, which this host never grants, so
  // only the app's own pages reach the commands.
  if (!request.get_header_value("Content-Type").starts_with(kJsonType)) {
    answer_json(response, 415, answer_envelope(fail("a bridge call is sent as application/json")));
    return;
  }
  auto call = read_call(request);
  if (!call) {
    answer_json(response, 400, answer_envelope(fail(call.error())));
    return;
  }
  std::unique_lock lock(exchange_->mutex);
  if (!exchange_->stopping) {
    exchange_->calls.push_back(*call);
    exchange_->loop_wakeup.notify_one();
    exchange_->answered.wait(lock, [&] { return (*call)->answer.has_value() || exchange_->stopping; });
  }
  if (!(*call)->answer) {
    answer_json(response, 503, answer_envelope(fail(std::string(kEnded))));
    return;
  }
  answer_json(response, 200, answer_envelope(*(*call)->answer));
}

void BrowserHostBackend::serve_events(httplib::Response& response) {
  // Opened before the answer's head goes out, so that a page that saw the stream open misses no
  // event emitted after that.
  auto stream = streams_->open();
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [streams = streams_, stream](std::size_t, httplib::DataSink& sink) {
        auto text = streams->next(*stream, kStreamIdle);
        if (!text) {
          sink.done();
          return true;
        }
        return sink.write(text->data(), text->size());
      },
      [streams = streams_, stream](bool) { streams->close(stream); });
}

void BrowserHostBackend::iterate() {
  bool run_tasks = false;
  std::deque<std::shared_ptr<PendingCall>> calls;
  {
    std::unique_lock lock(exchange_->mutex);
    exchange_->loop_wakeup.wait(lock, [&] { return exchange_->woken || !exchange_->calls.empty(); });
    run_tasks = std::exchange(exchange_->woken, false);
    calls.swap(exchange_->calls);
  }
  if (run_tasks) {
    host_->run_posted_tasks();
  }
  for (auto& call : calls) {
    dispatch(std::move(call));
  }
}

void BrowserHostBackend::wake() {
  {
    std::lock_guard lock(exchange_->mutex);
    exchange_->woken = true;
  }
  exchange_->loop_wakeup.notify_one();
}

void BrowserHostBackend::dispatch(std::shared_ptr<PendingCall> call) {
  // The product's bridge only hears pages that live in a window; a page here names its window.
  if (!windows_.contains(call->window)) {
    settle(*exchange_, *call, fail("window " + call->window + " not found"));
    return;
  }
  // The delivery holds the shared state itself, so an answer that comes after the backend has
  // gone finds no one waiting and does no harm.
  const std::string window = call->window;
  std::string name = std::move(call->name);
  json::Record args = std::move(call->args);
  host_->command(window, std::move(name), std::move(args),
                 [exchange = exchange_, call = std::move(call)](Result<Answer> outcome) {
                   settle(*exchange, *call, std::move(outcome));
                 });
}

Result<void> BrowserHostBackend::create_window(const WindowConfig& config, const WebViewOptions&) {
  windows_.add(config);
  return {};
}

Result<void> BrowserHostBackend::request(std::string_view window, const WindowRequest& request) {
  return windows_.apply(window, request);
}

Result<WindowStatus> BrowserHostBackend::status(std::string_view window) { return windows_.status(window); }

Result<void> BrowserHostBackend::evaluate(std::string_view window, std::string_view) {
  // Pages here run under the product's script policy, which allows no eval: there is no way
  // to run a native-made script in them.
  if (!windows_.contains(window)) {
    return fail("window " + std::string(window) + " not found");
  }
  return fail("the browser host cannot run scripts in a page");
}

void BrowserHostBackend::emit(std::string_view event, const json::Value& payload) {
  streams_->publish("{\"event\":" + json::write(json::Value(std::string(event))) +
                    ",\"payload\":" + json::write(payload) + "}");
}

void BrowserHostBackend::choose_open_file(std::string_view window, const FileFilter& filter, FileChosen done) {
  if (!windows_.contains(window)) {
    done(fail("window " + std::string(window) + " not found"));
    return;
  }
  done(dialogs_.answer(DialogKind::Open, window, filter));
}

void BrowserHostBackend::choose_save_file(std::string_view window, const SaveFileDialog& dialog, FileChosen done) {
  if (!windows_.contains(window)) {
    done(fail("window " + std::string(window) + " not found"));
    return;
  }
  done(dialogs_.answer(DialogKind::Save, window, dialog.filter, {{"title", dialog.title}, {"fileName", dialog.file_name}}));
}

void BrowserHostBackend::stop() {
  {
    std::lock_guard lock(exchange_->mutex);
    if (exchange_->stopping) {
      return;
    }
    exchange_->stopping = true;
    exchange_->calls.clear();
  }
  exchange_->answered.notify_all();
  exchange_->loop_wakeup.notify_all();
  streams_->close_all();
  server_.stop();
  if (listener_.joinable()) {
    listener_.join();
  }
}

}  // namespace

std::unique_ptr<Backend> make_backend(Options options) {
  return std::make_unique<BrowserHostBackend>(std::move(options));
}

}  // namespace ordalo::framework::browser_host
