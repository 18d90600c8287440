#include "http_client.h"

#include "curl_exchange.h"

namespace {

// The status decides, whatever it is: the exchange ends with the head of the answer, without waiting for
// a body that may never come.
bool any_status(long) { return true; }

// The body is not wanted. The head of an answer has ended the exchange before its body; what gets here
// is the body of a final 3xx that was not followed, which is no success either way.
size_t stop_at_body(char*, size_t, size_t, void*) { return 0; }

bool set_common_options(CURL* handle, std::chrono::milliseconds total_timeout) {
  return curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count())) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
}

}  // namespace

std::optional<HttpClient> HttpClient::configured(std::chrono::milliseconds total_timeout) {
  CurlEasy handle = new_curl_easy();
  if (!handle) return std::nullopt;
  if (!set_common_options(handle.get(), total_timeout) || !allow_only_web_protocols(handle.get()))
    return std::nullopt;
  return HttpClient(std::move(handle));
}

std::optional<HttpClient> HttpClient::with_defaults(std::chrono::milliseconds total_timeout) {
  CurlEasy handle = new_curl_easy();
  if (!handle) return std::nullopt;
  if (!set_common_options(handle.get(), total_timeout)) return std::nullopt;
  return HttpClient(std::move(handle));
}

std::optional<long> HttpClient::post_json(const std::string& url, std::string_view body) {
  CURL* handle = handle_.get();
  if (web_address_problem(url)) return std::nullopt;

  CurlHeaders headers(curl_slist_append(nullptr, "content-type: application/json"));
  if (!headers || !curl_slist_append(headers.get(), "Expect:")) return std::nullopt;

  AnswerHead head(handle, any_status);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, stop_at_body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_answer_head);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &head);
  const CURLcode result = curl_easy_perform(handle);
  // The handle keeps no pointer to what is released at the end of this call.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);

  // Once the head of the answer has come, its status is the answer, whatever then became of the body.
  if (head.answered()) return head.status();
  if (result != CURLE_OK) return std::nullopt;
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) return std::nullopt;
  return status;
}

std::optional<HttpClient> make_http_client(std::chrono::milliseconds total_timeout,
                                           std::chrono::milliseconds fallback_timeout) {
  if (auto client = HttpClient::configured(total_timeout)) return client;
  return HttpClient::with_defaults(fallback_timeout);
}
