// The page's origin, app://localhost, and which addresses lie on it: the one test that the scheme
// handler, the navigation policy and the command bridge share.
#pragma once

#include <string_view>

namespace framework {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";

// Whether `uri` lies on the page's origin: kAppOrigin alone or followed by a path.
inline bool is_app_address(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  return uri.substr(0, origin.size()) == origin && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace framework
