/*
 * Performs one blocking HTTP GET through libcurl per call to fetch. fetch sets up a handle with
 * the client rules, TLS checks, the time limit and two callbacks, then runs the transfer. on_body
 * takes each chunk into a Receiving record that lives on fetch's stack, and it refuses an answer
 * outside 2xx or a body past the limit. on_progress aborts the transfer once a stop is requested.
 * After the transfer, fetch reads the flags that Receiving collected in a fixed order (status,
 * then size, then curl's own code) to pick the error kind.
 */
#include "framework/update/update_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace ordalo::framework {

namespace {

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The function-local static makes curl_global_init run only at the first call. A failure is
// remembered, so every later fetch fails with Setup.
bool curl_initialised() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct Receiving {
  const FetchSettings* settings;
  const ChunkCallback* on_chunk;
  CURL* handle;
  std::string body;
  long status = 0;
  bool status_refused = false;
  bool too_large = false;
};

// The status is read at the first chunk, since the head has arrived by then. Returning
// CURL_WRITEFUNC_ERROR makes curl_easy_perform fail with a write error, which fetch turns into
// Status or Body by the flags set here.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& receiving = *static_cast<Receiving*>(user);
  const std::size_t length = size * count;
  if (receiving.status == 0) {
    curl_easy_getinfo(receiving.handle, CURLINFO_RESPONSE_CODE, &receiving.status);
  }
  // The body of a refused answer is neither kept nor reported as progress.
  if (receiving.status < 200 || receiving.status > 299) {
    receiving.status_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // With a limit of 100 and 80 bytes kept, a 30-byte chunk fails the transfer. A body of exactly
  // the limit is accepted.
  if (receiving.body.size() + length > receiving.settings->body_limit) {
    receiving.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  receiving.body.append(data, length);
  if (*receiving.on_chunk) {
    // The value stays -1 when curl knows no length, for example without a Content-Length header,
    // and the callback then gets no content length.
    curl_off_t announced = -1;
    curl_easy_getinfo(receiving.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> content_length;
    if (announced >= 0) content_length = static_cast<std::uint64_t>(announced);
    (*receiving.on_chunk)(length, content_length);
  }
  return length;
}

// curl calls this during the transfer; a non-zero return aborts it. kind_of does not list the
// resulting code, so an abandoned request counts as Body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const FetchSettings*>(user)->abandon.stop_requested() ? 1 : 0;
}

// Only the connection and time-out codes make connection_or_timeout() true. Every unlisted code
// counts as Body, including the write error on_body causes.
TransferError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransferError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransferError::Kind::Timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransferError::Kind::Setup;
    default:
      return TransferError::Kind::Body;
  }
}

bool apply_client_rules(CURL* h, const ClientRules& rules) {
  // Both the request and any redirect are restricted to these schemes, and FOLLOWLOCATION 0 turns
  // following off as well.
  const char* schemes = rules.schemes == ClientRules::Schemes::HttpsOnly ? "https" : "http,https";
  bool applied = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  if (applied && rules.proxies == ClientRules::Proxies::None) {
    // An empty proxy, and no host that may use one, so proxy variables of the environment are
    // ignored too.
    applied = curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK && curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK;
  }
  return applied;
}

}  // namespace

std::expected<std::string, TransferError> fetch(const std::string& url, const FetchSettings& settings,
                                                const ChunkCallback& on_chunk) {
  auto refused = [](TransferError::Kind kind, std::string text) {
    return std::unexpected(TransferError{kind, std::move(text)});
  };
  if (!curl_initialised()) return refused(TransferError::Kind::Setup, "libcurl could not be set up");
  std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  if (!handle) return refused(TransferError::Kind::Setup, "no transfer handle");
  CURL* h = handle.get();
  if (!apply_client_rules(h, settings.client)) {
    return refused(TransferError::Kind::Setup, "the client rules could not be applied");
  }

  // curl writes into receiving and error_text during curl_easy_perform, through the pointers set
  // below.
  Receiving receiving{&settings, &on_chunk, h, {}};
  char error_text[CURL_ERROR_SIZE] = {};
  // NOSIGNAL keeps curl from using signals for its time-outs. VERIFYHOST 2 requires the
  // certificate's name to match the host. NOPROGRESS 0 is what makes curl call on_progress.
  bool configured = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.time_limit.count())) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiving) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &settings) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  // When root certificates are given, CAPATH is cleared so that only the roots in that file are
  // trusted.
  if (configured && settings.root_certificates) {
    configured = curl_easy_setopt(h, CURLOPT_CAINFO, settings.root_certificates->c_str()) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (!configured) return refused(TransferError::Kind::Setup, "the transfer could not be configured");

  const CURLcode outcome = curl_easy_perform(h);
  // When no body chunk arrived (an empty body, or a failure before one), the status has not been
  // read yet and is read here.
  if (receiving.status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &receiving.status);
  // A head with a refused status ends the request whatever curl made of the rest.
  if (receiving.status_refused || (receiving.status != 0 && (receiving.status < 200 || receiving.status > 299))) {
    return refused(TransferError::Kind::Status, "HTTP status " + std::to_string(receiving.status));
  }
  // This is checked before curl's code, because that code is then only the write error that
  // on_body caused.
  if (receiving.too_large) return refused(TransferError::Kind::Body, "the body exceeds its limit");
  if (outcome != CURLE_OK) {
    std::string description = curl_easy_strerror(outcome);
    // Appends curl's own detail text when curl wrote one into the buffer.
    if (error_text[0] != '\0') description += std::string(": ") + error_text;
    return refused(kind_of(outcome), std::move(description));
  }
  return std::move(receiving.body);
}

}  // namespace ordalo::framework
