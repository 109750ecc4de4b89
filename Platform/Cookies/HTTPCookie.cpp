/*
 * Validates a property dictionary into an HTTPCookie and reads typed values back from its stored
 * copy. withProperties needs name, value and path strings, plus a domain taken from a non-empty
 * Domain string or else from the host that hostOfURL finds in OriginURL; that domain is written
 * back into the copy, which isSecure and expiresDate consult on each call.
 */
#include "Cookies/HTTPCookie.hpp"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// Null when the key is absent or holds something other than a string, so a wrongly typed property
// counts as missing.
const std::string* stringProperty(const plist::Dictionary& properties, std::string_view key) {
  const auto found = properties.find(key);
  return found == properties.end() ? nullptr : found->second.get<std::string>();
}

}  // namespace

std::optional<std::string> hostOfURL(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 literal keeps its brackets, because its own colons are not a port separator.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    authority = authority.substr(0, close + 1);
  } else {
    authority = authority.substr(0, authority.find(':'));
  }
  if (authority.empty()) return std::nullopt;
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

std::optional<HTTPCookie> HTTPCookie::withProperties(const plist::Dictionary& properties) {
  const std::string* name = stringProperty(properties, HTTPCookiePropertyKey::name);
  const std::string* value = stringProperty(properties, HTTPCookiePropertyKey::value);
  const std::string* path = stringProperty(properties, HTTPCookiePropertyKey::path);
  if (name == nullptr || value == nullptr || path == nullptr) return std::nullopt;
  std::string domain;
  // An empty Domain string is treated like an absent one, so OriginURL is consulted next.
  if (const std::string* given = stringProperty(properties, HTTPCookiePropertyKey::domain); given != nullptr && !given->empty()) {
    domain = *given;
  } else if (const std::string* origin = stringProperty(properties, HTTPCookiePropertyKey::originURL)) {
    auto host = hostOfURL(*origin);
    if (!host) return std::nullopt;
    domain = std::move(*host);
  } else {
    return std::nullopt;
  }
  plist::Dictionary kept = properties;
  kept.insert_or_assign(HTTPCookiePropertyKey::domain, plist::Value(domain));
  return HTTPCookie(std::move(kept), *name, *value, std::move(domain), *path);
}

bool HTTPCookie::isSecure() const {
  const auto found = properties_.find(HTTPCookiePropertyKey::secure);
  if (found == properties_.end()) return false;
  if (const auto* flag = found->second.get<bool>()) return *flag;
  // Any other string, such as "TRUE" or "no", counts as secure.
  if (const auto* text = found->second.get<std::string>()) return *text != "FALSE" && *text != "0" && *text != "false";
  // When the value has no integer reading it defaults to 1, so the presence of such a value alone
  // means secure.
  return found->second.integerValue().value_or(1) != 0;
}

std::optional<plist::Date> HTTPCookie::expiresDate() const {
  const auto found = properties_.find(HTTPCookiePropertyKey::expires);
  if (found == properties_.end()) return std::nullopt;
  if (const auto* date = found->second.get<plist::Date>()) return *date;
  return std::nullopt;
}

}  // namespace platform
