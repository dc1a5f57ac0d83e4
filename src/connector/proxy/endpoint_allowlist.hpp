#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/json.hpp"

// Which requests a page may send to the practice server through `connector_request`, and which
// of them must carry the T2med session. The list is compiled in: no configuration, file or
// server answer can widen it.
namespace ordalo::connector {

// The form of one request: without data the proxy sends a GET, with data a POST.
enum class RequestForm { WithoutData, WithData };

// Absent data and JSON null both make a request without data; any other value is data.
RequestForm request_form_of(const std::optional<json::Record>& data);

// The forms in which an allowed path may be requested.
enum class AllowedForms { WithoutData, WithData, Both };

struct AllowedPath {
  std::string_view path;
  AllowedForms forms;
};

// Paths longer than this are refused before any comparison.
inline constexpr std::size_t kMaxRequestPathBytes = 250;

// True when the page may send this path in this form. Paths are compared byte for byte: letter
// case, slashes, percent escapes and any query the list does not name make a different path.
// Allocates nothing and touches no shared state, so it runs before anything else of a request.
bool is_request_allowed(std::string_view path, RequestForm form);

// The wallet writes: checkout, settings, poll and method setup of the SMS credit, compared
// whole (no query). The proxy runs them under the practice-switch permit.
bool is_wallet_write_path(std::string_view path);

// Whether a request to this path must carry the T2med session of the current connection. Only
// the part before the first '?' counts; the session-free paths are the practice and chart-login
// paths and everything under /v1/registration/. The empty path needs the session.
bool path_requires_t2med_session(std::string_view path);

// The exact rows of the list in ascending byte order, without the three query forms; for tests
// that hold the list against its definition row by row.
std::span<const AllowedPath> exact_allowed_paths();

}  // namespace ordalo::connector
