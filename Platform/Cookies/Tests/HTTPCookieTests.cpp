/*
 * Checks that HTTPCookie::withProperties accepts a complete dictionary, derives a lowercase domain
 * from an origin URL, and refuses each incomplete or wrongly typed variant.
 */
#include <gtest/gtest.h>

#include "Cookies/HTTPCookie.hpp"

namespace {

namespace Key = platform::HTTPCookiePropertyKey;
using platform::HTTPCookie;
using platform::plist::Dictionary;
using platform::plist::Value;

// The smallest accepted set; each refusal row removes or retypes one entry of it.
Dictionary complete() {
  return {{Key::name, "session"}, {Key::value, "abc"}, {Key::domain, ".example.org"}, {Key::path, "/"}};
}

TEST(HTTPCookie, MadeFromCompleteProperties) {
  auto properties = complete();
  properties[Key::secure] = "TRUE";
  properties[Key::expires] = platform::plist::Date{1000};
  const auto cookie = HTTPCookie::withProperties(properties);
  ASSERT_TRUE(cookie.has_value());
  EXPECT_EQ(cookie->name(), "session");
  EXPECT_EQ(cookie->value(), "abc");
  EXPECT_EQ(cookie->domain(), ".example.org");
  EXPECT_EQ(cookie->path(), "/");
  EXPECT_TRUE(cookie->isSecure());
  EXPECT_EQ(cookie->expiresDate(), platform::plist::Date{1000});
  // Equal because the given Domain is stored back unchanged and every other property is kept as
  // given.
  EXPECT_EQ(cookie->properties(), properties);
}

TEST(HTTPCookie, TheDomainMayComeFromTheOriginURL) {
  auto properties = complete();
  properties.erase(Key::domain);
  properties[Key::originURL] = "https://user@WWW.Example.org:8443/path?q";
  const auto cookie = HTTPCookie::withProperties(properties);
  ASSERT_TRUE(cookie.has_value());
  EXPECT_EQ(cookie->domain(), "www.example.org");
  EXPECT_EQ(cookie->properties().at(Key::domain), Value("www.example.org"));
}

TEST(HTTPCookie, RefusesIncompleteOrIllTypedProperties) {
  struct Row {
    const char* why;
    Dictionary properties;
  };
  auto without = [](const char* key) {
    auto properties = complete();
    properties.erase(key);
    return properties;
  };
  auto with = [](const char* key, Value value) {
    auto properties = complete();
    properties[key] = std::move(value);
    return properties;
  };
  // Removes Domain, so the OriginURL passed in must supply the host.
  auto originOnly = [&](const char* origin) {
    auto properties = without(Key::domain);
    properties[Key::originURL] = origin;
    return properties;
  };
  const Row rows[] = {
      {"no name", without(Key::name)},          {"no value", without(Key::value)},
      {"no path", without(Key::path)},          {"no domain or origin", without(Key::domain)},
      {"name no string", with(Key::name, 5)},   {"origin without host", originOnly("file:///tmp/x")},
      {"origin no URL", originOnly("example")}, {"empty", {}},
  };
  // The row's reason is streamed into the failure message to show which row failed.
  for (const auto& row : rows) EXPECT_FALSE(HTTPCookie::withProperties(row.properties).has_value()) << row.why;
}

}  // namespace
