// Which addresses count as the page's own: the scheme handler, the navigation policy and the command
// bridge all ask is_app_address.
#include "gtk/app_origin.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(AppAddress, OnlyThePageOriginAndItsPaths) {
  struct Case {
    std::string_view uri;
    bool own;
  };
  const Case cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html", true},
      {"app://localhost/assets/index.js?x=1#top", true},
      {"app://localhost.example.com/", false},
      {"app://localhostx/index.html", false},
      {"app://localhost:8080/", false},
      {"app://localhost?x", false},
      {"app://other/", false},
      {"https://localhost/", false},
      {"https://example.com/?app://localhost/", false},
      {"app:/localhost/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(framework::is_app_address(c.uri), c.own) << c.uri;
}

}  // namespace
