// Which addresses the URL opener hands on: https only, and for the page itself only the vendor's site
// and the addresses below it.
#pragma once

#include <string_view>

namespace framework {

// The first eight bytes are exactly "https://".
bool is_https_url(std::string_view url);

// `url` is `site` itself or lies below it: after the site's address (without a trailing "/") comes
// nothing, "/", "?" or "#". "https://site.example.evil" and "https://site.example@evil" are not below
// "https://site.example".
bool is_within_site(std::string_view url, std::string_view site);

}  // namespace framework
