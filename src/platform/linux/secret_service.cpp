/*
 * Implements the credential store on the desktop's Secret Service through libsecret's blocking
 * calls. call_with_time_limit runs each call on a detached thread with a GCancellable. The caller
 * waits at most the store's time limit and otherwise gets a "did not answer in time" failure.
 * SecretServiceStore first checks that the service answers, then hands out an entry. Each
 * SecretServiceEntry reads, writes or erases the one item whose service and account attributes
 * match, all under one schema.
 */
#include "platform/linux/secret_service.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ordalo::platform {
namespace {


// The schema is built once, on first use. Initialising a function-local static is thread-safe, and
// that matters here because the calls run on worker threads.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "de.norvi.client.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

constexpr const char* kLabel = ORDALO_PRODUCT_NAME " – Verbindung zum Praxisserver";

// Wraps a message as a Failed store failure; NoEntry is built separately where nothing matched.
std::unexpected<StoreFailure> failed(std::string description) {
  return std::unexpected(StoreFailure{StoreFailure::Kind::Failed, std::move(description)});
}

// Takes the error's message and frees it.
std::string take_message(GError* error) {
  std::string message = error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  return message;
}

// Runs one blocking libsecret call on a thread of its own and waits at most `limit` for it.
// When the time is up the call is cancelled and left to finish on its own; its result is then
// dropped (a secret it read is wiped with it).
template <class R>
std::optional<R> call_with_time_limit(std::chrono::milliseconds limit,
                                      std::function<R(GCancellable*)> call) {
  // Both the waiter and the worker hold this through a shared_ptr, so it outlives whichever of
  // them finishes last; its destructor releases the cancellable.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<R> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call)] {
    // The call runs without the lock; only storing the result and the notification are guarded.
    R result = call(shared->cancellable);
    std::lock_guard hold(shared->mutex);
    shared->result.emplace(std::move(result));
    shared->done.notify_one();
  }).detach();

  std::unique_lock hold(shared->mutex);
  // The predicate handles spurious wake-ups and a result that arrived before the wait began.
  if (!shared->done.wait_for(hold, limit, [&] { return shared->result.has_value(); })) {
    // Cancelling only asks the call to stop. The thread still stores its result, which nobody then
    // reads.
    g_cancellable_cancel(shared->cancellable);
    return std::nullopt;
  }
  return std::move(shared->result);
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string account, std::chrono::milliseconds limit)
      : service_(std::move(service)), account_(std::move(account)), limit_(limit) {}

  std::expected<SecretBytes, StoreFailure> read() override {
    using R = std::expected<SecretBytes, StoreFailure>;
    // service and account are copied into the lambda because the thread may outlive this entry.
    auto result = call_with_time_limit<R>(limit_, [service = service_, account = account_](
                                                      GCancellable* cancellable) -> R {
      GError* error = nullptr;
      SecretValue* value = secret_password_lookup_binary_sync(
          credential_schema(), cancellable, &error, "service", service.c_str(), "account",
          account.c_str(), nullptr);
      if (error != nullptr) return failed(take_message(error));
      // A null value without an error means no item matches, reported as NoEntry with an empty
      // description.
      if (value == nullptr) return std::unexpected(StoreFailure{StoreFailure::Kind::NoEntry, ""});
      gsize length = 0;
      const gchar* data = secret_value_get(value, &length);
      // The bytes are copied out of libsecret's value before the value is released.
      SecretBytes bytes(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
      secret_value_unref(value);
      return bytes;
    });
    if (!result) return failed("Secret Service did not answer in time");
    return std::move(*result);
  }

  std::expected<void, StoreFailure> write(std::span<const std::uint8_t> secret) override {
    using R = std::expected<void, StoreFailure>;
    // secret_value_new copies the bytes into libsecret's own (wiped) memory.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()),
                                          "application/octet-stream");
    // The worker takes over the reference to value and drops it whether or not the caller is still
    // waiting.
    auto result = call_with_time_limit<R>(
        limit_, [service = service_, account = account_, value](GCancellable* cancellable) -> R {
          GError* error = nullptr;
          const gboolean stored = secret_password_store_binary_sync(
              credential_schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, cancellable, &error,
              "service", service.c_str(), "account", account.c_str(), nullptr);
          secret_value_unref(value);
          if (error != nullptr) return failed(take_message(error));
          if (!stored) return failed("Secret Service refused the item");
          return {};
        });
    if (!result) return failed("Secret Service did not answer in time");
    return *result;
  }

  std::expected<void, StoreFailure> erase() override {
    using R = std::expected<void, StoreFailure>;
    auto result = call_with_time_limit<R>(
        limit_, [service = service_, account = account_](GCancellable* cancellable) -> R {
          GError* error = nullptr;
          const gboolean removed =
              secret_password_clear_sync(credential_schema(), cancellable, &error, "service",
                                         service.c_str(), "account", account.c_str(), nullptr);
          if (error != nullptr) return failed(take_message(error));
          // The clear call returns false when no item matched, so erasing an absent entry gives
          // NoEntry.
          if (!removed) return std::unexpected(StoreFailure{StoreFailure::Kind::NoEntry, ""});
          return {};
        });
    if (!result) return failed("Secret Service did not answer in time");
    return *result;
  }

 private:
  std::string service_;
  std::string account_;
  std::chrono::milliseconds limit_;
};

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds time_limit)
    : time_limit_(time_limit) {}

Result<void> SecretServiceStore::reach() const {
  // Opening the transfer session proves that a daemon answers on the session bus.
  auto reached = call_with_time_limit<Result<void>>(
      time_limit_, [](GCancellable* cancellable) -> Result<void> {
        GError* error = nullptr;
        SecretService* secret_service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
        if (error != nullptr) return fail(take_message(error));
        // Only the reference taken here is released; the service object is not used beyond this
        // check.
        g_object_unref(secret_service);
        return {};
      });
  if (!reached) return fail("Secret Service did not answer in time");
  return *reached;
}

Result<std::unique_ptr<CredentialEntry>> SecretServiceStore::open(
    std::string_view service, std::string_view account) {
  // Checking here makes an unreachable service fail at open rather than on the first read.
  if (auto reached = reach(); !reached) return fail(reached.error());
  return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account),
                                              time_limit_);
}

void SecretServiceStore::warm_up() {
  // Nothing is warmed when the service cannot be reached, and the failure is not reported.
  if (!reach()) return;
  // The first lookup is slow as well, whatever it looks for. One for an entry that nobody
  // stores (empty service and account) readies the way without reading a secret, and with
  // nothing found there is nothing to unlock, so no prompt comes up.
  SecretServiceEntry nobody("", "", time_limit_);
  (void)nobody.read();
}

// Uses the default time limit of 5000 ms.
std::unique_ptr<CredentialStore> system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace ordalo::platform
