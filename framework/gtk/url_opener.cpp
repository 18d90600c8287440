/*
 * Turns away addresses that are not https before the desktop sees them, and passes a failed launch
 * back as text.
 */
#include "url_opener.h"

#include <gio/gio.h>

#include "gobject_ptr.h"
#include "url_scope.h"

namespace framework {

Result<void, std::string> open_in_browser(const std::string& url) {
  if (!is_https_url(url)) return fail(std::string(kOnlyHttps));
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) return fail(std::string(error.message()));
  return {};
}

}  // namespace framework
