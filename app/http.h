// libcurl handles with one owner, the settings every request of the program shares, and the status
// texts that error messages show.
#pragma once

#include <curl/curl.h>

#include <memory>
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

// A GET of `url` that follows redirects (at most 10), speaks only http and https, and sends no header
// of its own. Null when libcurl cannot make a handle.
CurlEasy make_get_request(const std::string& url);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(long code);

// The status of the last answer received, 0 before any.
long response_status(CURL* easy);

// Follows the answer heads of one request, redirects included, from the header callback's lines.
class AnswerHead {
 public:
  void take_line(CURL* easy, std::string_view line);
  // The status of the last complete head, 0 while none.
  long status() const { return status_; }
  // The server has answered the request itself, not only with a redirect.
  bool answered() const { return status_ >= 200 && !(status_ >= 300 && status_ < 400); }

 private:
  long status_ = 0;
};

// libcurl's own description of a failure: its error buffer when it wrote one, else the code's text.
std::string curl_failure_text(CURLcode code, const char* error_buffer);
