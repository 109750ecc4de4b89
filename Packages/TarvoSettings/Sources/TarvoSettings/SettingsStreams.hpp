// The settings' change streams: each a main-thread shared stream that cannot fail, giving the
// setting's current value first and then its value after every change of its key(s) in the
// user defaults, whoever made it (see platform::observeWeakly). Each call builds a new stream
// with its own observation; the streams read without the store's lock, except the shortcut
// stream, which re-reads the store's shortcut settings through `readShortcutSettings` after
// its debounce, on the debounce's scheduler.
//
//   booleanChanges(defaults, key, absent)   a number's truth; absent (or no number): `absent`
//   optionalStringChanges(defaults, key)    the string; anything else: absent
//   blacklistItemsChanges                   the list of strings; anything else: empty
//   logLevelChanges                         the level named exactly; anything else: absent
//   autostartModeChanges                    2: disabled; anything else: launchHelper
//   documentsDefaultFolderChanges           decoded data; anything else: askAlways
//   pdfMechanismChanges                     decoded data; anything else: ask
//   shortcutSettingsChanges                 three keys combined, debounced 10 ms, re-read
//
// The single-key streams hold neither the store nor the user-defaults object.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Logging/LogLevel.hpp"
#include "ReactiveUserDefaults/KeyObservation.hpp"
#include "Streams/CombineLatest.hpp"
#include "Streams/Debounce.hpp"
#include "Streams/MainThreadStream.hpp"
#include "TarvoSettings/AutostartMode.hpp"
#include "TarvoSettings/DocumentsDefaultFolder.hpp"
#include "TarvoSettings/PDFMechanism.hpp"
#include "TarvoSettings/ShortcutSettings.hpp"
#include "TarvoSettings/UserDefaultsKeys.hpp"

namespace TarvoSettings {

template <typename Element>
using SettingStream = platform::MainThreadStream<Element>;

namespace streams {

using Defaults = std::shared_ptr<platform::UserDefaults>;

[[nodiscard]] SettingStream<bool> booleanChanges(const Defaults& defaults, std::string_view key, bool absent = false);
[[nodiscard]] SettingStream<std::optional<std::string>> optionalStringChanges(const Defaults& defaults,
                                                                             std::string_view key);
[[nodiscard]] SettingStream<std::vector<std::string>> blacklistItemsChanges(const Defaults& defaults);
[[nodiscard]] SettingStream<std::optional<platform::logging::Level>> logLevelChanges(const Defaults& defaults);
[[nodiscard]] SettingStream<AutostartMode> autostartModeChanges(const Defaults& defaults);
[[nodiscard]] SettingStream<DocumentsDefaultFolder> documentsDefaultFolderChanges(const Defaults& defaults);
[[nodiscard]] SettingStream<PDFMechanismSetting> pdfMechanismChanges(const Defaults& defaults);

// The three shortcut keys, combined once each has reported and on every later report; the
// observed values are ignored. A report is debounced by 10 ms on `scheduler`, and only then
// is the store re-read, on the scheduler's thread, through `readShortcutSettings` (under the
// store's lock); the element moves to the main thread. The fallback carries the shortcut
// stored when the stream is built.
//
// The re-read comes after the debounce, not on the thread that reported the change: a writer
// holding one store's lock while its key writes notify another store's stream must not take
// that store's lock on its own thread (two stores on one suite writing at once would each
// wait for the other's lock). One element per burst of reports, read once.
template <typename Scheduler>
[[nodiscard]] SettingStream<ShortcutSettings> shortcutSettingsChanges(const Defaults& defaults,
                                                                     std::function<ShortcutSettings()> readShortcutSettings,
                                                                     Scheduler scheduler);

// The shortcut that the fallback element carries: the "keyboardShortcut" property, read once.
[[nodiscard]] std::shared_ptr<KeyboardShortcut> storedKeyboardShortcut(const platform::UserDefaults& defaults);

template <typename Scheduler>
SettingStream<ShortcutSettings> shortcutSettingsChanges(const Defaults& defaults,
                                                        std::function<ShortcutSettings()> readShortcutSettings,
                                                        Scheduler scheduler) {
  using platform::observed::Boolean;
  using platform::observed::Data;
  using UserDefaults::Const::Key;
  const auto stored = [](Key key) { return std::string(rawValue(key)); };
  const auto fallback = ShortcutSettings::doubleStroke(storedKeyboardShortcut(*defaults));
  struct Reported {};  // that one of the keys changed; what it changed to is read afterwards
  return platform::combineLatest(platform::observeWeakly(defaults, stored(Key::singleShortcutEnabled), Boolean{}),
                                 platform::observeWeakly(defaults, stored(Key::keyboardShortcut), Data{}),
                                 platform::observeWeakly(defaults, stored(Key::shortcutDisabled), Boolean{}),
                                 [](const auto&, const auto&, const auto&) { return Reported{}; }) |
         platform::debounce(std::chrono::milliseconds(10), std::move(scheduler)) |
         platform::map([read = std::move(readShortcutSettings)](Reported) { return read(); }) |
         platform::asMainThreadStream(fallback);
}

}  // namespace streams
}  // namespace TarvoSettings
