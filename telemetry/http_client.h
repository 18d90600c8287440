// The HTTP client of the telemetry thread: one libcurl handle, reused for every upload.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "curl_exchange.h"

class HttpClient {
 public:
  // The client of the telemetry worker: HTTP and HTTPS only, redirections followed, `total_timeout` for one
  // whole exchange. Nothing when libcurl cannot make it.
  static std::optional<HttpClient> configured(std::chrono::milliseconds total_timeout);
  // libcurl's defaults with only the total time-out set: the fallback when `configured` fails.
  static std::optional<HttpClient> with_defaults(std::chrono::milliseconds total_timeout);

  // POSTs `body` to `url` with the one header "content-type: application/json" (no "Expect", no user
  // agent). The final status once the response head has arrived (the body is not read); nothing when
  // the address cannot be used or no response came (connection, TLS, time-out).
  std::optional<long> post_json(const std::string& url, std::string_view body);

 private:
  explicit HttpClient(CurlEasy handle) : handle_(std::move(handle)) {}

  CurlEasy handle_;
};

// The worker's client: `configured` with `total_timeout`, else `with_defaults` with `fallback_timeout`.
std::optional<HttpClient> make_http_client(std::chrono::milliseconds total_timeout,
                                           std::chrono::milliseconds fallback_timeout);
