// A cookie's property dictionary as a keyed archive, and back.
//
//   archivedData(cookie)           the keyed archive (the platform's layout, root object under
//                                  "root") of the cookie's properties; none on failure.
//   cookieFromArchivedData(data)   the cookie made from the archive's root dictionary; none
//                                  when the data is no keyed archive, its root is no
//                                  dictionary (of property-list content), or the properties
//                                  make no cookie. Failures are never reported otherwise.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Cookies/HTTPCookie.hpp"

namespace Util {

[[nodiscard]] std::optional<std::vector<std::uint8_t>> archivedData(const platform::HTTPCookie& cookie);
[[nodiscard]] std::optional<platform::HTTPCookie> cookieFromArchivedData(std::span<const std::uint8_t> data);

}  // namespace Util
