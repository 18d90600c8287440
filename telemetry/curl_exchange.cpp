/*
 * Prepares libcurl handles and interprets how an exchange went. The parts rely on an order:
 * web_address_problem checks the address before sending, allow_only_web_protocols limits the
 * handle, on_answer_head feeds the header lines to an AnswerHead, and redirect_refused sorts a
 * failure afterwards, counting on that first check.
 */
#include "curl_exchange.h"

#include <mutex>

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

long response_status(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

}  // namespace

CurlEasy new_curl_easy() {
  static std::once_flag once;
  // Threads that arrive during the initialisation wait here until it is done, so no handle is made
  // before it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return CurlEasy(curl_easy_init());
}

std::optional<std::string> web_address_problem(const std::string& url) {
  const std::unique_ptr<CURLU, CurlUrlDeleter> address(curl_url());
  if (!address) return std::string("out of memory");
  // No CURLU_GUESS_SCHEME and no default scheme: "127.0.0.1:8080/x" is not taken for an http address.
  const CURLUcode parsed = curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0);
  if (parsed == CURLUE_BAD_SCHEME || parsed == CURLUE_UNSUPPORTED_SCHEME)
    return std::string("invalid address: no http or https scheme");
  if (parsed != CURLUE_OK) return std::string("invalid address: ") + curl_url_strerror(parsed);
  char* scheme = nullptr;
  if (curl_url_get(address.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::string("invalid address");
  // Copied because the string is libcurl's allocation and is freed next, while the name is still
  // needed.
  const std::string name = scheme;
  curl_free(scheme);
  if (name != "http" && name != "https") return "invalid address: the scheme " + name + " is not http or https";
  return std::nullopt;
}

// Stops at the first option libcurl refuses; after false the limits are incomplete and the handle
// should not be used.
bool allow_only_web_protocols(CURL* easy) {
  return curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
}

bool redirect_refused(CURL* easy, CURLcode code) {
  if (code == CURLE_TOO_MANY_REDIRECTS) return true;
  // The address of the request itself was checked before it was sent: these come from a Location.
  if (code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_URL_MALFORMAT) return false;
  long redirects = 0;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
  return redirects > 0;
}

std::string curl_failure_text(CURLcode code, const char* error_buffer) {
  if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

bool AnswerHead::take_line(std::string_view line) {
  // A new status line opens another head, so the status of an earlier redirect or interim answer
  // no longer counts.
  if (line.starts_with("HTTP/")) status_ = 0;
  if (line != "\r\n" && line != "\n") return true;
  status_ = response_status(easy_);
  // With an `ends_at` that names 200 and 301, a 200 ends the exchange here, but a 301 does not:
  // redirects are not answers.
  return !(answered() && ends_at_ != nullptr && ends_at_(status_));
}

size_t on_answer_head(char* data, size_t size, size_t count, void* head) {
  const size_t length = size * count;
  // Returning fewer bytes than given makes libcurl abort with CURLE_WRITE_ERROR, so a deliberate
  // end also reaches the caller as a failure code.
  return static_cast<AnswerHead*>(head)->take_line(std::string_view(data, length)) ? length : 0;
}
