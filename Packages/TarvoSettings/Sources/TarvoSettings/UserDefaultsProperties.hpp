// The settings' properties on a user-defaults object: one per key, named like the key. Each
// is exactly the platform read or write of that key's stored form.
#pragma once

#include <cstdint>

#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings::UserDefaults {

// "autostartMode": the raw stored integer (integerForKey; 0 when missing or no number).
[[nodiscard]] inline std::int64_t autostartMode(const platform::UserDefaults& defaults) {
  return defaults.integerForKey("autostartMode");
}
// Stores the integer (setInteger); no synchronize.
inline void setAutostartMode(platform::UserDefaults& defaults, std::int64_t value) {
  defaults.setInteger("autostartMode", value);
}

}  // namespace TarvoSettings::UserDefaults
