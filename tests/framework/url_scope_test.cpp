/*
 * Checks the two rules for addresses: which ones count as https, and which ones lie within a given
 * site. Both are pure text checks on literal addresses, so nothing is opened or looked up.
 */
#include "url_scope.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlScope, HttpsOnlyByTheFirstEightBytes) {
  EXPECT_TRUE(framework::is_https_url("https://x.example/"));
  EXPECT_FALSE(framework::is_https_url("HTTPS://x.example/"));
  EXPECT_FALSE(framework::is_https_url("http://x.example/"));
  EXPECT_FALSE(framework::is_https_url("javascript:alert(1)"));
  EXPECT_FALSE(framework::is_https_url("https:/"));
}

TEST(UrlScope, ThePageOpensOnlyTheSiteAndWhatLiesBelowIt) {
  const char* site = "https://rovoroduv.example";
  struct Case {
    const char* url;
    bool allowed;
  };
  // Starting with the site is not enough: the next character must be the end, "/", "?" or "#". In
  // the sixth row it is ".", so the host is a different one and the address is refused.
  const Case cases[] = {
      {"https://rovoroduv.example", true},
      {"https://rovoroduv.example/", true},
      {"https://rovoroduv.example/download?x=1", true},
      {"https://rovoroduv.example?ref=app", true},
      {"https://rovoroduv.example#top", true},
      {"https://rovoroduv.example.evil.test/", false},
      {"https://rovoroduv.example@evil.test/", false},
      {"https://rovoroduv.example:8443/", false},
      {"http://rovoroduv.example/", false},
      {"https://evil.test/https://rovoroduv.example/", false},
      {"https://rovoroduv.example/a b", false},
      {"https://rovoroduv.example/\\evil", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(framework::is_within_site(c.url, site), c.allowed) << c.url;
  // A site written with a trailing slash covers the same pages.
  EXPECT_TRUE(framework::is_within_site("https://rovoroduv.example/x", "https://rovoroduv.example/"));
}

}  // namespace
