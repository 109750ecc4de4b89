/*
 * Builds the defaults resource descriptor once, on first use, and returns it.
 */
#include "TarvoSettings/UserDefaultsKeys.hpp"

namespace TarvoSettings {

const DefaultsResource& defaultsResource() {
  static const DefaultsResource resource{"defaults", "plist"};
  return resource;
}

}  // namespace TarvoSettings
