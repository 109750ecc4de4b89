// The interface of the settings store: read, write and in-place modification of each
// setting. Held by reference (std::shared_ptr) only; Settings is its one adopter.
//
// In-place modification (modifyX) reads the setting, hands the value to the callable, and
// writes it back when the callable returns or throws, also when nothing changed. The read and
// the write are two separate lock holds: the whole is not atomic against other writers.
#pragma once

#include <functional>

#include "TarvoSettings/AutostartMode.hpp"

namespace TarvoSettings {

class SettingsProtocol {
 public:
  SettingsProtocol() = default;
  SettingsProtocol(const SettingsProtocol&) = delete;
  SettingsProtocol& operator=(const SettingsProtocol&) = delete;
  virtual ~SettingsProtocol() = default;

  // Only a stored 2 reads as disabled; every other value, a missing one included, as
  // launchHelper.
  [[nodiscard]] virtual AutostartMode autostartMode() const = 0;
  virtual void setAutostartMode(AutostartMode mode) = 0;
  virtual void modifyAutostartMode(const std::function<void(AutostartMode&)>& modify) = 0;
};

}  // namespace TarvoSettings
