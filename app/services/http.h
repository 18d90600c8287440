// The GET requests of the application and the texts its error messages show of the HTTP layer.
#pragma once

#include <string>

#include "curl_exchange.h"
#include "result.h"

// A GET of `url` that follows redirects (at most 10), speaks only http and https, and sends no header
// of its own. The error is the HTTP layer's description when the address cannot be requested or libcurl
// cannot make a handle.
Result<CurlEasy, std::string> make_get_request(const std::string& url);

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_text(long code);

// A failure before an answer as the HTTP layer describes it: "error sending request for url ({url}):
// {cause}", or "error following redirect for url ({url}): {cause}" when a redirect could not be followed.
std::string request_failure_text(CURL* easy, CURLcode code, const char* error_buffer, const std::string& url);
