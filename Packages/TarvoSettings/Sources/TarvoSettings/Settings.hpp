// The settings store over the app group's user defaults.
//
//   Settings            reads, writes and modifies the suite's settings. Every read, write and
//                       reset runs under the store's own recursive lock (one per store), so a
//                       body that calls back into the same store on the same thread does not
//                       block. The store caches nothing: every read goes to the user defaults.
//   Settings::shared()  the process-wide store over UserDefaults::shared(), created on the
//                       first read or write of the variable; setShared() replaces it (running
//                       the creation first if it has not run). Stores obtained earlier keep
//                       working.
//
// Thread safety: distinct objects: safe; shared object: every accessor is safe from any
// thread. Reading and replacing Settings::shared() are atomic.
#pragma once

#include <memory>

#include "Locks/Locking.hpp"
#include "TarvoSettings/SettingsProtocol.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings {

class Settings : public SettingsProtocol {
 public:
  explicit Settings(std::shared_ptr<platform::UserDefaults> userDefaults);

  [[nodiscard]] static std::shared_ptr<Settings> shared();
  static void setShared(std::shared_ptr<Settings> settings);

  [[nodiscard]] const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return userDefaults_; }
  [[nodiscard]] const std::shared_ptr<platform::Locking>& lock() const { return lock_; }

  [[nodiscard]] AutostartMode autostartMode() const override;
  void setAutostartMode(AutostartMode mode) override;
  void modifyAutostartMode(const std::function<void(AutostartMode&)>& modify) override;

 private:
  const std::shared_ptr<platform::UserDefaults> userDefaults_;
  const std::shared_ptr<platform::Locking> lock_;
};

}  // namespace TarvoSettings
