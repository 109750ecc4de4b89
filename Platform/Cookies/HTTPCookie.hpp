// HTTP cookies as property dictionaries.
//
//   HTTPCookie            an immutable cookie made from a dictionary under the platform's
//                         property keys (HTTPCookiePropertyKey). Creation checks what the
//                         platform checks: a string name, value and path, and a domain, taken
//                         from the origin URL's host when no domain is given; anything else
//                         refuses the properties. Other properties are kept as given.
//   HTTPCookiePropertyKey the platform's keys: "Name", "Value", "Domain", "Path", ...
//
// A value type; safe to share between threads.
#pragma once

#include <optional>
#include <string>

#include "PropertyList/Value.hpp"

namespace platform {

namespace HTTPCookiePropertyKey {
inline constexpr const char* name = "Name";
inline constexpr const char* value = "Value";
inline constexpr const char* originURL = "OriginURL";
inline constexpr const char* version = "Version";
inline constexpr const char* domain = "Domain";
inline constexpr const char* path = "Path";
inline constexpr const char* secure = "Secure";
inline constexpr const char* expires = "Expires";
inline constexpr const char* comment = "Comment";
inline constexpr const char* commentURL = "CommentURL";
inline constexpr const char* discard = "Discard";
inline constexpr const char* maximumAge = "Max-Age";
inline constexpr const char* port = "Port";
inline constexpr const char* sameSitePolicy = "SameSite";
}  // namespace HTTPCookiePropertyKey

class HTTPCookie {
 public:
  // None when the properties lack a name, value or path string, or both a domain string and
  // an origin URL with a host.
  [[nodiscard]] static std::optional<HTTPCookie> withProperties(const plist::Dictionary& properties);

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& value() const { return value_; }
  [[nodiscard]] const std::string& domain() const { return domain_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  // "Secure" present and not false ("FALSE", "0", false).
  [[nodiscard]] bool isSecure() const;
  [[nodiscard]] std::optional<plist::Date> expiresDate() const;
  // The properties it was made from, with the domain filled in.
  [[nodiscard]] const plist::Dictionary& properties() const { return properties_; }

  friend bool operator==(const HTTPCookie&, const HTTPCookie&) = default;

 private:
  HTTPCookie(plist::Dictionary properties, std::string name, std::string value, std::string domain, std::string path)
      : properties_(std::move(properties)), name_(std::move(name)), value_(std::move(value)),
        domain_(std::move(domain)), path_(std::move(path)) {}

  plist::Dictionary properties_;
  std::string name_;
  std::string value_;
  std::string domain_;
  std::string path_;
};

// The host of an absolute URL ("https://user@Example.org:8080/a" -> "example.org"); none
// without one.
[[nodiscard]] std::optional<std::string> hostOfURL(std::string_view url);

}  // namespace platform
