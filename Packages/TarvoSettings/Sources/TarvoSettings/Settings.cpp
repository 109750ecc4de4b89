#include "TarvoSettings/Settings.hpp"

#include <atomic>

#include "TarvoSettings/SharedUserDefaults.hpp"
#include "TarvoSettings/UserDefaultsProperties.hpp"
#include "Util/PerformLocked.hpp"

namespace TarvoSettings {

namespace {

std::atomic<std::shared_ptr<Settings>>& sharedSettings() {
  // The magic static is the run-once creation; it opens the shared suite first.
  static std::atomic<std::shared_ptr<Settings>> shared{std::make_shared<Settings>(UserDefaults::shared())};
  return shared;
}

// Read, hand out, write back: also when `modify` throws and when nothing changed.
template <typename Value, typename Read, typename Write, typename Modify>
void modifyInPlace(Read&& read, Write&& write, Modify&& modify) {
  Value value = read();
  struct WriteBack {
    Write& write;
    Value& value;
    ~WriteBack() { write(value); }
  } writeBack{write, value};
  modify(value);
}

}  // namespace

Settings::Settings(std::shared_ptr<platform::UserDefaults> userDefaults)
    : userDefaults_(std::move(userDefaults)), lock_(std::make_shared<platform::RecursiveLock>()) {}

std::shared_ptr<Settings> Settings::shared() { return sharedSettings().load(); }

void Settings::setShared(std::shared_ptr<Settings> settings) { sharedSettings().store(std::move(settings)); }

AutostartMode Settings::autostartMode() const {
  const auto stored = Util::performLocked(lock_, [&] { return UserDefaults::autostartMode(*userDefaults_); });
  return stored == rawValue(AutostartMode::disabled) ? AutostartMode::disabled : AutostartMode::launchHelper;
}

void Settings::setAutostartMode(AutostartMode mode) {
  Util::performLocked(lock_, [&] { UserDefaults::setAutostartMode(*userDefaults_, rawValue(mode)); });
}

void Settings::modifyAutostartMode(const std::function<void(AutostartMode&)>& modify) {
  modifyInPlace<AutostartMode>([&] { return autostartMode(); }, [&](AutostartMode mode) { setAutostartMode(mode); },
                               modify);
}

}  // namespace TarvoSettings
