#include "framework/app.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "framework/single_instance.hpp"

namespace ordalo::framework {

namespace detail {

// The application behind every App and Window handle. It owns the backend, runs the event loop
// on the thread that called Builder::run, and keeps what other threads may touch (the task
// queue, the exit request and the set of window labels) behind one mutex.
class Core final : public std::enable_shared_from_this<Core>, public BackendHost {
 public:
  Core(Builder&& builder, AppContext context, std::unique_ptr<Backend> backend)
      : context_(std::move(context)),
        backend_(std::move(backend)),
        second_instance_(std::move(builder.second_instance_)),
        updater_(builder.updater_),
        managed_(std::move(builder.managed_)),
        setup_(std::move(builder.setup_)),
        command_handler_(std::move(builder.command_handler_)),
        page_load_hook_(std::move(builder.page_load_hook_)),
        run_event_handler_(std::move(builder.run_event_handler_)) {}

  Result<int> run();

  // For App.
  const AppContext& context() const { return context_; }
  const UpdaterConfig* updater() const { return updater_ ? &context_.updater : nullptr; }
  void* managed(std::type_index type) const;
  std::optional<Window> window(std::string_view label);
  Result<Window> create_window(const WindowConfig& config, const WebViewOptions& options);
  bool post(std::move_only_function<void()> task);
  bool emit(std::string_view event, json::Value payload);
  void choose_open_file(std::string window, FileFilter filter, FileChosen done);
  void choose_save_file(std::string window, SaveFileDialog dialog, FileChosen done);
  void request_exit(int code);

  // For Window.
  Result<void> window_request(std::string_view label, const WindowRequest& request);
  Result<WindowStatus> window_status(std::string_view label);
  Result<void> evaluate(std::string_view label, std::string_view script);

  // BackendHost.
  void run_posted_tasks() override;
  void command(std::string_view window, std::string name, json::Record args, Delivery deliver) override;
  void page_load(std::string_view window, const PageLoadEvent& event) override;
  void window_closed(std::string_view window) override;

 private:
  App app() { return App(shared_from_this()); }
  Result<void> check_window(std::string_view label) const;
  Result<void> start();
  std::optional<int> exit_code() const;
  void emit_run_event(RunEvent event);
  void receive_from_later_start(single_instance::Message message, single_instance::Receipt receipt);
  void shut_down();

  const AppContext context_;
  const std::unique_ptr<Backend> backend_;
  const std::optional<SecondInstanceCallback> second_instance_;
  const bool updater_;
  const std::map<std::type_index, std::shared_ptr<void>> managed_;
  SetupHook setup_;
  const CommandHandler command_handler_;
  const PageLoadHook page_load_hook_;
  const RunEventHandler run_event_handler_;

  std::atomic<std::thread::id> main_thread_{};

  mutable std::mutex mutex_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool accepting_ = true;         // false once the loop has ended
  bool backend_started_ = false;  // `wake` may be called
  std::optional<int> exit_code_;
  std::set<std::string, std::less<>> windows_;
};

void* Core::managed(std::type_index type) const {
  const auto it = managed_.find(type);
  if (it == managed_.end()) {
    throw std::logic_error(std::string("no managed value of type ") + type.name());
  }
  return it->second.get();
}

Result<void> Core::check_window(std::string_view label) const {
  if (std::this_thread::get_id() != main_thread_.load()) {
    return fail("window operations run on the main thread only");
  }
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) {
    return fail("window " + std::string(label) + " not found");
  }
  return {};
}

std::optional<Window> Core::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) {
    return std::nullopt;
  }
  return Window(shared_from_this(), std::string(label));
}

Result<Window> Core::create_window(const WindowConfig& config, const WebViewOptions& options) {
  if (std::this_thread::get_id() != main_thread_.load()) {
    return fail("windows are created on the main thread only");
  }
  {
    std::lock_guard lock(mutex_);
    if (!backend_started_ || !accepting_) {
      return fail("the application is not running");
    }
    if (windows_.contains(config.label)) {
      return fail("a window labelled " + config.label + " already exists");
    }
  }
  auto created = backend_->create_window(config, options);
  if (!created) {
    return fail(created.error());
  }
  std::lock_guard lock(mutex_);
  windows_.insert(config.label);
  return Window(shared_from_this(), config.label);
}

bool Core::post(std::move_only_function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!accepting_) {
    // `task` is destroyed after the lock is released, so whatever it holds may post again.
    return false;
  }
  tasks_.push_back(std::move(task));
  if (backend_started_) {
    backend_->wake();
  }
  return true;
}

bool Core::emit(std::string_view event, json::Value payload) {
  // Posted, so that events keep their order with everything else sent to the main thread.
  return post([this, event = std::string(event), payload = std::move(payload)] { backend_->emit(event, payload); });
}

void Core::choose_open_file(std::string window, FileFilter filter, FileChosen done) {
  // Posted also when asked on the main thread: a command handler runs inside a toolkit signal,
  // and the dialog comes up in a later pass of the loop instead.
  post([this, window = std::move(window), filter = std::move(filter), done = std::move(done)]() mutable {
    backend_->choose_open_file(window, filter, std::move(done));
  });
}

void Core::choose_save_file(std::string window, SaveFileDialog dialog, FileChosen done) {
  post([this, window = std::move(window), dialog = std::move(dialog), done = std::move(done)]() mutable {
    backend_->choose_save_file(window, dialog, std::move(done));
  });
}

void Core::request_exit(int code) {
  std::lock_guard lock(mutex_);
  if (!accepting_ || exit_code_) {
    return;
  }
  exit_code_ = code;
  if (backend_started_) {
    backend_->wake();
  }
}

std::optional<int> Core::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Result<void> Core::window_request(std::string_view label, const WindowRequest& request) {
  auto checked = check_window(label);
  if (!checked) {
    return checked;
  }
  return backend_->request(label, request);
}

Result<WindowStatus> Core::window_status(std::string_view label) {
  auto checked = check_window(label);
  if (!checked) {
    return fail(checked.error());
  }
  return backend_->status(label);
}

Result<void> Core::evaluate(std::string_view label, std::string_view script) {
  auto checked = check_window(label);
  if (!checked) {
    return checked;
  }
  return backend_->evaluate(label, script);
}

void Core::run_posted_tasks() {
  std::deque<std::move_only_function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    task();
  }
}

void Core::command(std::string_view window, std::string name, json::Record args, Delivery deliver) {
  // The reply may be answered on any thread; the answer always travels through the task queue,
  // so the backend hands it to the page on the main thread. A reply answered after the loop has
  // ended is dropped together with its delivery.
  Reply reply([weak = weak_from_this(), deliver = std::move(deliver)](Result<Answer> outcome) mutable {
    if (const auto core = weak.lock()) {
      core->post([deliver = std::move(deliver), outcome = std::move(outcome)]() mutable {
        deliver(std::move(outcome));
      });
    }
  });

  // "plugin:" names belong to the framework's own plugins; events need no native call, so there
  // are none to answer, and such a call never reaches the application's handler.
  if (name.starts_with("plugin:") || !command_handler_) {
    reply.reject(command_not_found(name));
    return;
  }
  CommandCall call{std::move(name), std::move(args), std::string(window), app(), std::move(reply)};
  if (!command_handler_(call)) {
    call.reply.reject(command_not_found(call.name));
  }
}

void Core::page_load(std::string_view window, const PageLoadEvent& event) {
  if (!page_load_hook_) {
    return;
  }
  Window handle(shared_from_this(), std::string(window));
  page_load_hook_(handle, event);
}

void Core::window_closed(std::string_view window) {
  std::lock_guard lock(mutex_);
  windows_.erase(std::string(window));
  // The application ends with its last window, as a desktop application is expected to.
  if (windows_.empty() && accepting_ && !exit_code_) {
    exit_code_ = 0;
    backend_->wake();
  }
}

void Core::emit_run_event(RunEvent event) {
  if (!run_event_handler_) {
    return;
  }
  App handle = app();
  run_event_handler_(handle, event);
}

void Core::receive_from_later_start(single_instance::Message message, single_instance::Receipt receipt) {
  // The receipt goes back only once the callback has run on the main thread, so a later start
  // knows its arguments arrived; if the loop ends first, the dropped task closes the connection.
  post([this, message = std::move(message), receipt = std::move(receipt)]() mutable {
    App handle = app();
    (*second_instance_)(handle, std::move(message.argv), std::move(message.cwd));
    receipt.confirm();
  });
}

Result<void> Core::start() {
  auto started = backend_->start(context_, *this);
  if (!started) {
    return started;
  }
  {
    std::lock_guard lock(mutex_);
    backend_started_ = true;
    // Tasks posted and exits requested before the backend existed wake the first pass.
    if (!tasks_.empty() || exit_code_) {
      backend_->wake();
    }
  }
  for (const WindowConfig& config : context_.windows) {
    if (!config.create) {
      continue;
    }
    auto created = create_window(config, {});
    if (!created) {
      return fail(created.error());
    }
  }
  if (setup_) {
    App handle = app();
    return setup_(handle);
  }
  return {};
}

Result<int> Core::run() {
  main_thread_ = std::this_thread::get_id();

  std::unique_ptr<single_instance::Listener> listener;
  if (second_instance_) {
    // Decided before the toolkit starts, so that a later start opens no display connection.
    auto claimed = single_instance::claim(
        context_.identifier, single_instance::this_process(),
        [this](single_instance::Message message, single_instance::Receipt receipt) {
          receive_from_later_start(std::move(message), std::move(receipt));
        });
    if (!claimed) {
      return fail(claimed.error());
    }
    if (claimed->forwarded) {
      return 0;
    }
    listener = std::move(claimed->listener);
  }

  auto started = start();
  if (!started) {
    shut_down();
    return fail(started.error());
  }
  emit_run_event({RunEvent::Kind::Ready});

  std::optional<int> code;
  while (!(code = exit_code())) {
    backend_->iterate();
    emit_run_event({RunEvent::Kind::LoopPassDone});
  }
  // What was posted before the exit request still runs, in order (an event emitted just before
  // exiting, the answer of the command that asked for the exit).
  run_posted_tasks();
  emit_run_event({RunEvent::Kind::ExitRequested, *code});
  listener.reset();
  shut_down();
  return *code;
}

void Core::shut_down() {
  std::deque<std::move_only_function<void()>> dropped;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    started = backend_started_;
    dropped.swap(tasks_);
    windows_.clear();
  }
  // Dropped tasks release what they hold here, on the main thread, while the backend still
  // exists; replies among them reject, and their answers are refused by the closed queue.
  dropped.clear();
  if (started) {
    backend_->stop();
  }
}

}  // namespace detail

// App

App::App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

const AppContext& App::context() const { return core_->context(); }
const UpdaterConfig* App::updater() const { return core_->updater(); }
void* App::managed(std::type_index type) const { return core_->managed(type); }
std::optional<Window> App::window(std::string_view label) const { return core_->window(label); }

Result<Window> App::create_window(const WindowConfig& config, const WebViewOptions& options) const {
  return core_->create_window(config, options);
}

bool App::post(std::move_only_function<void()> task) const { return core_->post(std::move(task)); }
bool App::emit(std::string_view event, json::Value payload) const { return core_->emit(event, std::move(payload)); }
void App::choose_open_file(std::string window, FileFilter filter, FileChosen done) const {
  core_->choose_open_file(std::move(window), std::move(filter), std::move(done));
}

void App::choose_save_file(std::string window, SaveFileDialog dialog, FileChosen done) const {
  core_->choose_save_file(std::move(window), std::move(dialog), std::move(done));
}
void App::exit(int code) const { core_->request_exit(code); }

// Window

Window::Window(std::shared_ptr<detail::Core> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

Result<void> Window::make_request(WindowRequest request) const { return core_->window_request(label_, request); }
Result<WindowStatus> Window::status() const { return core_->window_status(label_); }

Result<void> Window::set_min_size(WindowSize size) const { return make_request(request::SetMinSize{size}); }
Result<void> Window::set_size(WindowSize size) const { return make_request(request::SetSize{size}); }
Result<void> Window::set_title(std::string title) const { return make_request(request::SetTitle{std::move(title)}); }
Result<void> Window::show() const { return make_request(request::Show{}); }
Result<void> Window::unminimize() const { return make_request(request::Unminimize{}); }
Result<void> Window::focus() const { return make_request(request::Focus{}); }
Result<void> Window::minimize() const { return make_request(request::Minimize{}); }

namespace {

// One answer out of the window's status, or the status's error.
template <class Field>
auto answer_of(const Result<WindowStatus>& status, Field field) -> Result<std::decay_t<decltype(field(*status))>> {
  if (!status) {
    return fail(status.error());
  }
  return field(*status);
}

}  // namespace

Result<bool> Window::is_visible() const {
  return answer_of(status(), [](const WindowStatus& status) { return status.visible; });
}
Result<bool> Window::is_minimized() const {
  return answer_of(status(), [](const WindowStatus& status) { return status.minimized; });
}
Result<bool> Window::is_focused() const {
  return answer_of(status(), [](const WindowStatus& status) { return status.focused; });
}
Result<WindowSize> Window::inner_size() const {
  return answer_of(status(), [](const WindowStatus& status) { return status.inner_size; });
}
Result<std::string> Window::title() const {
  return answer_of(status(), [](const WindowStatus& status) { return status.title; });
}

Result<void> Window::evaluate(std::string_view script) const { return core_->evaluate(label_, script); }

// Builder

Builder& Builder::single_instance(SecondInstanceCallback callback) {
  second_instance_ = std::move(callback);
  return *this;
}

Builder& Builder::updater() {
  updater_ = true;
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
  page_load_hook_ = std::move(hook);
  return *this;
}

Builder& Builder::on_run_event(RunEventHandler handler) {
  run_event_handler_ = std::move(handler);
  return *this;
}

Result<int> Builder::run(AppContext context, std::unique_ptr<Backend> backend) {
  if (!backend) {
    return fail("no desktop backend");
  }
  const auto core = std::make_shared<detail::Core>(std::move(*this), std::move(context), std::move(backend));
  return core->run();
}

}  // namespace ordalo::framework
