/*
 * Builds the change streams that SettingsStreams.hpp declares. Each one observes one key of the
 * user defaults weakly and maps the optional raw value to the setting's type. It is then shared on
 * the main thread through asMainThreadStream, which is handed a start value. A missing or unusable
 * value maps to a fixed fallback: the given Boolean, an empty list, no level, launchHelper, or a
 * default folder or PDF setting.
 */
#include "TarvoSettings/SettingsStreams.hpp"

#include "TarvoSettings/CodableTransformer.hpp"
#include "TarvoSettings/UserDefaultsProperties.hpp"

namespace TarvoSettings::streams {

using platform::asMainThreadStream;
using platform::map;
using platform::observeWeakly;
namespace observed = platform::observed;
using UserDefaults::Const::DebugKey;
using UserDefaults::Const::Key;

// The caller's `absent` is what a missing key maps to, whether the key is removed or was never
// stored.
SettingStream<bool> booleanChanges(const Defaults& defaults, std::string_view key, bool absent) {
  return observeWeakly(defaults, std::string(key), observed::Boolean{}) |
         map([absent](const std::optional<bool>& value) { return value.value_or(absent); }) | asMainThreadStream(false);
}

SettingStream<std::optional<std::string>> optionalStringChanges(const Defaults& defaults, std::string_view key) {
  return observeWeakly(defaults, std::string(key), observed::String{}) |
         asMainThreadStream(std::optional<std::string>());
}

SettingStream<std::vector<std::string>> blacklistItemsChanges(const Defaults& defaults) {
  // Converted first, mapped on the main thread afterwards.
  return observeWeakly(defaults, std::string(rawValue(Key::blacklistItems)), observed::StringList{}) |
         asMainThreadStream(std::optional<std::vector<std::string>>(std::vector<std::string>{})) |
         map([](const std::optional<std::vector<std::string>>& value) { return value.value_or(std::vector<std::string>{}); });
}

SettingStream<std::optional<platform::logging::Level>> logLevelChanges(const Defaults& defaults) {
  return observeWeakly(defaults, std::string(rawValue(DebugKey::logLevel)), observed::String{}) |
         map([](const std::optional<std::string>& name) -> std::optional<platform::logging::Level> {
           // A missing key gives no level; a present name gives whatever levelFromRawValue returns
           // for it, which may also be none.
           if (!name) return std::nullopt;
           return platform::logging::levelFromRawValue(*name);
         }) |
         asMainThreadStream(std::optional<platform::logging::Level>());
}

SettingStream<AutostartMode> autostartModeChanges(const Defaults& defaults) {
  return observeWeakly(defaults, std::string(rawValue(Key::autostartMode)), observed::Integer{}) |
         map([](const std::optional<std::int32_t>& value) {
           // The optional is compared with the raw value of disabled. So a stored 2 gives
           // disabled, while a stored 1, any other number, or no value (nullopt never equals it)
           // gives launchHelper.
           return value == rawValue(AutostartMode::disabled) ? AutostartMode::disabled : AutostartMode::launchHelper;
         }) |
         asMainThreadStream(AutostartMode::launchHelper);
}

namespace {

// The value decoded from the key's data; no data, or data that does not decode, gives `fallback`.
template <typename Value>
SettingStream<Value> decodedChanges(const Defaults& defaults, Key key, const Value& fallback) {
  return observeWeakly(defaults, std::string(rawValue(key)), observed::Data{}) |
         map([fallback](const std::optional<platform::plist::Data>& data) {
           if (!data) return fallback;
           // Each element decodes with a fresh transformer; data that fails to decode falls back
           // rather than ending the stream.
           return CodableTransformer().decode<Value>(*data).value_or(fallback);
         }) |
         asMainThreadStream(fallback);
}

}  // namespace

SettingStream<DocumentsDefaultFolder> documentsDefaultFolderChanges(const Defaults& defaults) {
  return decodedChanges(defaults, Key::documentsDefaultFolder, DocumentsDefaultFolder::askAlways());
}

SettingStream<PDFMechanismSetting> pdfMechanismChanges(const Defaults& defaults) {
  return decodedChanges(defaults, Key::pdfMechanism, PDFMechanismSetting::ask());
}

// Reads the shortcut through the keyboardShortcut helper of UserDefaultsProperties.hpp.
std::shared_ptr<KeyboardShortcut> storedKeyboardShortcut(const platform::UserDefaults& defaults) {
  return UserDefaults::keyboardShortcut(defaults);
}

}  // namespace TarvoSettings::streams
