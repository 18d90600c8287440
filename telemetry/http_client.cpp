#include "http_client.h"

#include <mutex>

namespace {

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

CURL* new_curl_handle() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

// What has come of the answer so far.
struct AnswerProgress {
  CURL* handle = nullptr;
  bool head_complete = false;  // the head of the latest response has ended
  bool stopped_at_body = false;
};

// Watches the head of each response. A successful status is final: the exchange ends with its head,
// without waiting for a body that may never come.
size_t watch_head(char* line, size_t size, size_t count, void* progress_pointer) {
  auto& progress = *static_cast<AnswerProgress*>(progress_pointer);
  const std::string_view text(line, size * count);
  if (text.starts_with("HTTP/")) progress.head_complete = false;
  if (text != "\r\n" && text != "\n") return size * count;
  progress.head_complete = true;
  long status = 0;
  curl_easy_getinfo(progress.handle, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299 ? 0 : size * count;
}

// The body of the answer is not wanted: stop the transfer when it starts to arrive.
size_t stop_at_body(char*, size_t, size_t, void* progress_pointer) {
  static_cast<AnswerProgress*>(progress_pointer)->stopped_at_body = true;
  return 0;
}

bool set_common_options(CURL* handle, std::chrono::milliseconds total_timeout) {
  return curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count())) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
}

}  // namespace

std::optional<HttpClient> HttpClient::configured(std::chrono::milliseconds total_timeout) {
  CURL* handle = new_curl_handle();
  if (!handle) return std::nullopt;
  HttpClient client(handle);
  const bool ok = set_common_options(handle, total_timeout) &&
                  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  if (!ok) return std::nullopt;
  return client;
}

std::optional<HttpClient> HttpClient::with_defaults(std::chrono::milliseconds total_timeout) {
  CURL* handle = new_curl_handle();
  if (!handle) return std::nullopt;
  HttpClient client(handle);
  if (!set_common_options(handle, total_timeout)) return std::nullopt;
  return client;
}

std::optional<long> HttpClient::post_json(const std::string& url, std::string_view body) {
  CURL* handle = handle_.get();
  // A strict parse: an address without a scheme or with an unknown one is not guessed at.
  const std::unique_ptr<CURLU, CurlUrlCleanup> address(curl_url());
  if (!address || curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;

  curl_slist* list = curl_slist_append(nullptr, "content-type: application/json");
  const std::unique_ptr<curl_slist, HeaderListCleanup> headers(list);
  if (!list || !curl_slist_append(list, "Expect:")) return std::nullopt;

  AnswerProgress progress{handle};
  curl_easy_setopt(handle, CURLOPT_CURLU, address.get());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, stop_at_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, watch_head);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &progress);
  const CURLcode result = curl_easy_perform(handle);
  // The handle keeps no pointer to what is released at the end of this call.
  curl_easy_setopt(handle, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);

  // Once a whole head has come, its status is the answer, whatever then became of the body.
  const bool answered = result == CURLE_OK || progress.head_complete;
  if (!answered) return std::nullopt;
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) return std::nullopt;
  return status;
}

std::optional<HttpClient> make_http_client(std::chrono::milliseconds total_timeout,
                                           std::chrono::milliseconds fallback_timeout) {
  if (auto client = HttpClient::configured(total_timeout)) return client;
  return HttpClient::with_defaults(fallback_timeout);
}
