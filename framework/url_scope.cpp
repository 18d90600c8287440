#include "url_scope.h"

namespace framework {

bool is_https_url(std::string_view url) { return url.substr(0, 8) == "https://"; }

bool is_within_site(std::string_view url, std::string_view site) {
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  if (!is_https_url(site) || !is_https_url(url)) return false;
  if (url.substr(0, site.size()) != site) return false;
  if (url.size() == site.size()) return true;
  char next = url[site.size()];
  if (next != '/' && next != '?' && next != '#') return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\') return false;
  return true;
}

}  // namespace framework
