// What every HTTP exchange of the program does the same way with libcurl: handles with one owner, one
// global initialisation, only http and https (a scheme is never guessed, and a redirect may not leave
// them), and the watch on the answer's head that ends an exchange as soon as the head has said enough.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlHeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlHeadersDeleter>;

// A new easy handle, after libcurl's one global initialisation; null when libcurl cannot make one.
CurlEasy new_curl_easy();

// Why `url` cannot be requested, or nothing when it can: it must parse as it stands, with a scheme of its
// own (libcurl would otherwise guess one), and that scheme must be http or https.
std::optional<std::string> web_address_problem(const std::string& url);

// Only http and https, for the request and for redirects, which are followed (at most 10).
bool allow_only_web_protocols(CURL* easy);

// The exchange failed at a redirect that could not be followed: one too many, or a target that does not
// parse or is not http or https.
bool redirect_refused(CURL* easy, CURLcode code);

// libcurl's own description of a failure: its error buffer when it wrote one, else the code's text.
std::string curl_failure_text(CURLcode code, const char* error_buffer);

// Follows the heads of one exchange, redirects and interim answers included, from the lines of the
// header callback, and ends the exchange at the complete head of an answer whose status `ends_at` names.
class AnswerHead {
 public:
  using EndsAt = bool (*)(long status);

  // `ends_at` null: the exchange goes on whatever the status.
  AnswerHead(CURL* easy, EndsAt ends_at) : easy_(easy), ends_at_(ends_at) {}

  // One line of the header callback; false when the exchange is to end here.
  bool take_line(std::string_view line);
  // The status of the last complete head, 0 while none.
  long status() const { return status_; }
  // The server has answered the request itself: a complete head that is neither interim nor a redirect.
  bool answered() const { return status_ >= 200 && !(status_ >= 300 && status_ < 400); }

 private:
  CURL* easy_;
  EndsAt ends_at_;
  long status_ = 0;
};

// A header callback whose CURLOPT_HEADERDATA is an AnswerHead.
size_t on_answer_head(char* data, size_t size, size_t count, void* head);
