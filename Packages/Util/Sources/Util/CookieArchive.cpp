/*
 * Converts a cookie to and from a keyed archive. Archiving wraps the cookie's property dictionary
 * as one property-list value; unarchiving allows only property-list classes and requires a
 * dictionary at the root before it builds the cookie.
 */
#include "Util/CookieArchive.hpp"

#include "PropertyList/KeyedArchive.hpp"

namespace Util {

namespace plist = platform::plist;

std::optional<std::vector<std::uint8_t>> archivedData(const platform::HTTPCookie& cookie) {
  return plist::KeyedArchiver::archivedData(plist::Value(cookie.properties()));
}

std::optional<platform::HTTPCookie> cookieFromArchivedData(std::span<const std::uint8_t> data) {
  // A dictionary with what cookie properties hold: strings, numbers, dates, data, lists.
  auto root = plist::KeyedUnarchiver::unarchivedObject(data, plist::ArchiveClasses::propertyList());
  if (!root) return std::nullopt;
  const auto* properties = root->get<plist::Dictionary>();
  if (properties == nullptr) return std::nullopt;
  return platform::HTTPCookie::withProperties(*properties);
}

}  // namespace Util
