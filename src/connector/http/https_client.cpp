#include "connector/http/https_client.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <mutex>
#include <string_view>

#include "connector/texts.hpp"
#include "connector/http/detail/curl_transfer.hpp"

namespace ordalo::connector {

// libcurl's share object holding the connection cache. The transfer loop's thread uses the cache
// while callers attach new handles to it, so libcurl asks for a lock around each use; the locks
// are held only inside libcurl's own calls.
class ConnectionPool {
 public:
  ConnectionPool() : share_(curl_share_init()) {
    const bool shared = share_ != nullptr &&
                        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock) == CURLSHE_OK &&
                        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock) == CURLSHE_OK &&
                        curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
    if (!shared && share_ != nullptr) {
      curl_share_cleanup(share_);
      share_ = nullptr;
    }
  }
  // No handle uses the share any more (each exchange holds the pool): its connections close.
  ~ConnectionPool() {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  CURLSH* share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionPool*>(user)->mutexes_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionPool*>(user)->mutexes_.at(static_cast<std::size_t>(data)).unlock();
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  CURLSH* share_;
};

std::shared_ptr<ConnectionPool> make_connection_pool() {
  if (!curl_ready()) return nullptr;
  auto pool = std::make_shared<ConnectionPool>();
  return pool->share() != nullptr ? pool : nullptr;
}

namespace {

constexpr std::string_view kConnectionInvalid = "Serveradresse oder Vertrauensdatei ungültig.";
constexpr std::string_view kCertificateInvalid = "Serverzertifikat ungültig.";
constexpr std::string_view kClientUnavailable = "Sichere Verbindung nicht verfügbar.";
using texts::kReplyIncomplete;
using texts::kReplyInvalid;
using texts::kReplyTooLarge;

// How long a kept connection may stay idle and still serve the next exchange. Servers close idle
// connections after a few seconds (Node's default is 5 s); one that closes just as a request
// arrives would fail that request, so connections are given up before that.
constexpr long kKeptIdleSeconds = 4;

// Whether the PEM text holds at least one certificate and nothing the TLS layer would refuse
// when it loads the text as its trust store (it reads it the same way).
bool holds_pem_certificates(const std::string& pem) {
  BIO* source = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (source == nullptr) return false;
  STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(source, nullptr, nullptr, nullptr);
  BIO_free(source);
  if (items == nullptr) return false;
  int certificates = 0;
  for (int i = 0; i < sk_X509_INFO_num(items); ++i) {
    if (sk_X509_INFO_value(items, i)->x509 != nullptr) ++certificates;
  }
  sk_X509_INFO_pop_free(items, X509_INFO_free);
  return certificates > 0;
}

bool safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// One exchange as the transfer loop drives it: the handle, everything curl reads from while it
// runs (headers, body), what arrives, and whom to tell at the end.
class CurlExchange final : public TransferLoop::Transfer {
 public:
  CurlExchange(Handle handle, std::shared_ptr<ConnectionPool> pool)
      : pool_(std::move(pool)), handle_(std::move(handle)) {}

  Result<void> configure(const HttpRequest& request) {
    CURL* h = handle_.get();
    // curl would otherwise wait for "100 Continue" before sending a larger body.
    bool built = append_header(headers_, "Expect:");
    for (const auto& header : request.headers) {
      if (!safe_header_text(header.name) || !safe_header_text(header.value)) {
        return fail("line break in a request header");
      }
      built = built && append_header(headers_, header.name + ": " + header.value);
    }
    if (request.json_body) built = built && append_header(headers_, "Content-Type: application/json");
    if (!built) return fail("could not build the request headers");

    body_limit_ = request.body_limit;
    read_body_if_ = request.read_body_if;
    const auto time_limit = request.time_limit.value_or(kClientTimeLimit);
    bool configured =
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_ready) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PREREQDATA, this) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_) == CURLE_OK &&
        (!pool_ || curl_easy_setopt(h, CURLOPT_SHARE, pool_->share()) == CURLE_OK);
    if (configured && request.method == HttpMethod::Post) {
      // curl reads the body from here while the exchange runs.
      sent_body_ = request.json_body.value_or("");
      configured = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(sent_body_.size())) == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_POSTFIELDS, sent_body_.c_str()) == CURLE_OK;
    }
    if (!configured) return fail("could not configure the transfer");
    return {};
  }

  void on_finished(HttpCompletion done) { done_ = std::move(done); }

  CURL* handle() override { return handle_.get(); }

  void finished(CURLcode outcome) override {
    HttpCompletion done = std::move(done_);
    done(outcome_of(outcome));
  }

 private:
  Result<HttpResponse> outcome_of(CURLcode outcome) {
    if (!head_complete_) {
      std::string description = curl_easy_strerror(outcome);
      if (error_text_[0] != '\0') description += std::string(": ") + error_text_;
      return fail(std::move(description));
    }
    HttpResponse reply;
    reply.status = status_;
    reply.body = std::move(received_);
    if (!read_body_) {
      reply.body_state = BodyState::NotRead;
    } else if (too_large_) {
      reply.body_state = BodyState::TooLarge;
    } else if (outcome != CURLE_OK) {
      reply.body_state = BodyState::Incomplete;
    } else {
      reply.body_state = BodyState::Complete;
    }
    return reply;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<CurlExchange*>(user);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      // The blank line ends a head; only a final (non-1xx) status makes it the reply's head.
      long status = 0;
      curl_easy_getinfo(exchange.handle_.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200) {
        exchange.head_complete_ = true;
        exchange.status_ = status;
        exchange.read_body_ = exchange.body_limit_.has_value() &&
                              (!exchange.read_body_if_ || exchange.read_body_if_(status));
      }
    }
    return size * count;
  }

  // Called each time the request is about to go out. libcurl sends a request again on a new
  // connection when a kept one closed before any answer arrived; but the server may have received
  // and acted on it (a send, a payment), and nothing may be sent twice. So a second time ends the
  // exchange without an answer.
  static int on_request_ready(void* user, char*, char*, int, int) {
    auto& exchange = *static_cast<CurlExchange*>(user);
    if (exchange.request_ready_) return CURL_PREREQFUNC_ABORT;
    exchange.request_ready_ = true;
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<CurlExchange*>(user);
    const std::size_t length = size * count;
    // Stopping here ends the transfer: the body is not wanted, or would grow past its limit.
    if (!exchange.read_body_) return CURL_WRITEFUNC_ERROR;
    if (exchange.received_.size() + length > *exchange.body_limit_) {
      exchange.too_large_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    exchange.received_.append(data, length);
    return length;
  }

  // Before the handle: a handle that uses the pool's connections goes first.
  std::shared_ptr<ConnectionPool> pool_;
  Handle handle_;
  HeaderList headers_;
  std::string sent_body_;
  std::optional<std::size_t> body_limit_;
  std::function<bool(long)> read_body_if_;
  char error_text_[CURL_ERROR_SIZE] = {};
  bool request_ready_ = false;
  bool head_complete_ = false;
  long status_ = 0;
  bool read_body_ = false;
  bool too_large_ = false;
  std::string received_;
  HttpCompletion done_;
};

}  // namespace

// A handle configured with the client's settings; each request runs on a duplicate of it, which
// shares no connection with any other, or, with a pool, the pool's connections.
class ConnectorClient::Prototype {
 public:
  Prototype(Handle handle, std::shared_ptr<ConnectionPool> pool)
      : handle_(std::move(handle)), pool_(std::move(pool)) {}

  Handle duplicate() const {
    std::lock_guard hold(mutex_);
    return Handle(curl_easy_duphandle(handle_.get()));
  }

  const std::shared_ptr<ConnectionPool>& pool() const { return pool_; }

 private:
  mutable std::mutex mutex_;
  Handle handle_;
  std::shared_ptr<ConnectionPool> pool_;
};

ConnectorClient::ConnectorClient(std::unique_ptr<Prototype> prototype, TransferLoop& transfers)
    : prototype_(std::move(prototype)), transfers_(&transfers) {}
ConnectorClient::ConnectorClient(ConnectorClient&&) noexcept = default;
ConnectorClient& ConnectorClient::operator=(ConnectorClient&&) noexcept = default;
ConnectorClient::~ConnectorClient() = default;

Result<ConnectorClient> build_connector_client(const Connection& connection,
                                               TransferLoop& transfers) {
  return build_connector_client(connection, transfers, nullptr);
}

Result<ConnectorClient> build_connector_client(const Connection& connection,
                                               TransferLoop& transfers,
                                               std::shared_ptr<ConnectionPool> pool) {
  if (!is_valid_connection(connection)) return fail(std::string(kConnectionInvalid));
  if (!connection.ca_pem.empty() && !holds_pem_certificates(connection.ca_pem)) {
    return fail(std::string(kCertificateInvalid));
  }
  if (!curl_ready()) return fail(std::string(kClientUnavailable));
  Handle handle(curl_easy_init());
  if (!handle) return fail(std::string(kClientUnavailable));

  CURL* h = handle.get();
  const long own_connection = pool ? 0L : 1L;
  bool accepted =
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      // An empty proxy, and no host that may use one, so proxy variables of the environment
      // are ignored.
      curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, own_connection) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, own_connection) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kKeptIdleSeconds) == CURLE_OK &&
      // Every connection is verified in a full handshake, never resumed from an earlier TLS
      // session, whose check would stand in for the one against the present certificate.
      curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kClientTimeLimit.count())) ==
          CURLE_OK;
  if (accepted && !connection.ca_pem.empty()) {
    curl_blob root{const_cast<char*>(connection.ca_pem.data()), connection.ca_pem.size(),
                   CURL_BLOB_COPY};
    // The blob replaces the CA file; the CA folder must be dropped too, or the system's roots
    // found there would be trusted beside the pinned certificate.
    accepted = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &root) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
  }
  if (!accepted) return fail(std::string(kClientUnavailable));
  return ConnectorClient(std::make_unique<ConnectorClient::Prototype>(std::move(handle), std::move(pool)),
                         transfers);
}

void ConnectorClient::send_async(const HttpRequest& request, HttpCompletion done,
                                 std::stop_token abandon) const {
  Handle handle = prototype_->duplicate();
  if (!handle) {
    done(fail("could not make a transfer handle"));
    return;
  }
  auto exchange = std::make_unique<CurlExchange>(std::move(handle), prototype_->pool());
  if (auto configured = exchange->configure(request); !configured) {
    done(fail(configured.error()));
    return;
  }
  exchange->on_finished(std::move(done));
  transfers_->start(std::move(exchange), std::move(abandon));
}

Result<json::Value> read_limited_json_body(HttpResponse&& reply) {
  const HttpResponse consumed = std::move(reply);
  if (consumed.body_state == BodyState::TooLarge ||
      consumed.body.size() > kLimitedJsonBodyBytes) {
    return fail(std::string(kReplyTooLarge));
  }
  if (consumed.body_state != BodyState::Complete) return fail(std::string(kReplyIncomplete));
  auto value = json::parse_strict(consumed.body);
  if (!value) return fail(std::string(kReplyInvalid));
  return std::move(*value);
}

}  // namespace ordalo::connector
