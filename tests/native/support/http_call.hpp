#pragma once

// One plain HTTP exchange with a test server on this host (a simulator's control API, the
// browser host's bridge), straight past any proxy the environment names.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

namespace ordalo::testing {

struct HttpAnswer {
  CURLcode outcome = CURLE_OK;
  long status = 0;
  std::string body;

  bool ok() const { return outcome == CURLE_OK && status == 200; }
};

// `body`, when given, is sent as the request body; `headers` are "Name: value" lines.
inline HttpAnswer http_call(const char* method, const std::string& url, const std::optional<std::string>& body,
                            const std::vector<std::string>& headers = {}) {
  // A guard only, so that a server that hangs fails the test instead of stalling it.
  constexpr long kLimitMs = 30'000;
  const auto collect = [](char* data, std::size_t size, std::size_t count, void* out) -> std::size_t {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  };
  HttpAnswer answer;
  CURL* handle = curl_easy_init();
  curl_slist* header_list = nullptr;
  for (const auto& header : headers) header_list = curl_slist_append(header_list, header.c_str());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);
  if (body) curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kLimitMs);
  answer.outcome = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(header_list);
  curl_easy_cleanup(handle);
  return answer;
}

}  // namespace ordalo::testing
