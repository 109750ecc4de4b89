/*
 * Implements UserDefaultsAdapter by forwarding each getter and setter to the matching entry of
 * UserDefaults::Properties, applied to the store held in userDefaults_. Each modify method builds
 * a getter lambda and a setter lambda from the adapter's own accessors. It hands them, with the
 * caller's callable, to modifyInPlace, so the read-modify-write order is set there and not
 * repeated here. The five remaining operations hand the wrapped store to the free functions of the
 * same name in UserDefaults: registering defaults from a bundle, reading and writing a rect by
 * key, and the two resets.
 */
#include "TarvoSettings/UserDefaultsProtocol.hpp"

#include "TarvoSettings/ModifyInPlace.hpp"
#include "TarvoSettings/UserDefaultsProperties.hpp"

namespace TarvoSettings {

namespace Properties = UserDefaults::Properties;

// Each requirement goes through the property of the same name, so its setter's synchronize
// rule applies; modifications read and write through the adapter's own (virtual) accessors.

std::int64_t UserDefaultsAdapter::bigHintShowed() const { return Properties::bigHintShowed.get(*userDefaults_); }
// Each setter call is one write through the property's set, so changing two settings in a row
// makes two separate writes to the store.
void UserDefaultsAdapter::setBigHintShowed(std::int64_t value) { Properties::bigHintShowed.set(*userDefaults_, value); }
void UserDefaultsAdapter::modifyBigHintShowed(const Modify<std::int64_t>& modify) {
  // The lambdas capture by reference and live only for this call. Because they reuse
  // bigHintShowed() and setBigHintShowed(), a modification reads and writes exactly as a separate
  // get followed by a set would.
  modifyInPlace([&] { return bigHintShowed(); }, [&](std::int64_t value) { setBigHintShowed(value); }, modify);
}

bool UserDefaultsAdapter::shouldShowFirstLaunchScreen() const { return Properties::shouldShowFirstLaunchScreen.get(*userDefaults_); }
void UserDefaultsAdapter::setShouldShowFirstLaunchScreen(bool value) { Properties::shouldShowFirstLaunchScreen.set(*userDefaults_, value); }
void UserDefaultsAdapter::modifyShouldShowFirstLaunchScreen(const Modify<bool>& modify) {
  modifyInPlace([&] { return shouldShowFirstLaunchScreen(); }, [&](bool value) { setShouldShowFirstLaunchScreen(value); }, modify);
}

std::optional<platform::Date> UserDefaultsAdapter::observingDisabled() const { return Properties::observingDisabled.get(*userDefaults_); }
// The optional is taken by value and moved into the property's set, and an empty optional is
// passed on like any other value.
void UserDefaultsAdapter::setObservingDisabled(std::optional<platform::Date> value) { Properties::observingDisabled.set(*userDefaults_, std::move(value)); }
void UserDefaultsAdapter::modifyObservingDisabled(const Modify<std::optional<platform::Date>>& modify) {
  modifyInPlace([&] { return observingDisabled(); }, [&](std::optional<platform::Date> value) { setObservingDisabled(std::move(value)); }, modify);
}

std::vector<std::string> UserDefaultsAdapter::blacklistItems() const { return Properties::blacklistItems.get(*userDefaults_); }
void UserDefaultsAdapter::setBlacklistItems(std::vector<std::string> value) { Properties::blacklistItems.set(*userDefaults_, std::move(value)); }
void UserDefaultsAdapter::modifyBlacklistItems(const Modify<std::vector<std::string>>& modify) {
  // The callable sees the whole list. With ["a"] stored, a callable that appends "b" leaves ["a",
  // "b"] in its argument, and that full vector is what setBlacklistItems receives.
  modifyInPlace([&] { return blacklistItems(); }, [&](std::vector<std::string> value) { setBlacklistItems(std::move(value)); }, modify);
}

bool UserDefaultsAdapter::privacySaveTexts() const { return Properties::privacySaveTexts.get(*userDefaults_); }
void UserDefaultsAdapter::setPrivacySaveTexts(bool value) { Properties::privacySaveTexts.set(*userDefaults_, value); }
void UserDefaultsAdapter::modifyPrivacySaveTexts(const Modify<bool>& modify) {
  modifyInPlace([&] { return privacySaveTexts(); }, [&](bool value) { setPrivacySaveTexts(value); }, modify);
}

std::shared_ptr<KeyboardShortcut> UserDefaultsAdapter::keyboardShortcut() const { return Properties::keyboardShortcut.get(*userDefaults_); }
// A null pointer is a legal value here and stands for no shortcut, so the modify below may also
// leave its argument null or set it to null.
void UserDefaultsAdapter::setKeyboardShortcut(std::shared_ptr<KeyboardShortcut> value) { Properties::keyboardShortcut.set(*userDefaults_, std::move(value)); }
void UserDefaultsAdapter::modifyKeyboardShortcut(const Modify<std::shared_ptr<KeyboardShortcut>>& modify) {
  modifyInPlace([&] { return keyboardShortcut(); }, [&](std::shared_ptr<KeyboardShortcut> value) { setKeyboardShortcut(std::move(value)); }, modify);
}

bool UserDefaultsAdapter::singleShortcutEnabled() const { return Properties::singleShortcutEnabled.get(*userDefaults_); }
void UserDefaultsAdapter::setSingleShortcutEnabled(bool value) { Properties::singleShortcutEnabled.set(*userDefaults_, value); }
void UserDefaultsAdapter::modifySingleShortcutEnabled(const Modify<bool>& modify) {
  modifyInPlace([&] { return singleShortcutEnabled(); }, [&](bool value) { setSingleShortcutEnabled(value); }, modify);
}

bool UserDefaultsAdapter::shortcutDisabled() const { return Properties::shortcutDisabled.get(*userDefaults_); }
void UserDefaultsAdapter::setShortcutDisabled(bool value) { Properties::shortcutDisabled.set(*userDefaults_, value); }
void UserDefaultsAdapter::modifyShortcutDisabled(const Modify<bool>& modify) {
  modifyInPlace([&] { return shortcutDisabled(); }, [&](bool value) { setShortcutDisabled(value); }, modify);
}

std::optional<std::string> UserDefaultsAdapter::customURL() const { return Properties::customURL.get(*userDefaults_); }
// This setter touches only the URL property, and the separate customURLEnabled property keeps
// whatever it held.
void UserDefaultsAdapter::setCustomURL(std::optional<std::string> value) { Properties::customURL.set(*userDefaults_, std::move(value)); }
void UserDefaultsAdapter::modifyCustomURL(const Modify<std::optional<std::string>>& modify) {
  modifyInPlace([&] { return customURL(); }, [&](std::optional<std::string> value) { setCustomURL(std::move(value)); }, modify);
}

bool UserDefaultsAdapter::customURLEnabled() const { return Properties::customURLEnabled.get(*userDefaults_); }
void UserDefaultsAdapter::setCustomURLEnabled(bool value) { Properties::customURLEnabled.set(*userDefaults_, value); }
void UserDefaultsAdapter::modifyCustomURLEnabled(const Modify<bool>& modify) {
  modifyInPlace([&] { return customURLEnabled(); }, [&](bool value) { setCustomURLEnabled(value); }, modify);
}

bool UserDefaultsAdapter::pasteSource() const { return Properties::pasteSource.get(*userDefaults_); }
void UserDefaultsAdapter::setPasteSource(bool value) { Properties::pasteSource.set(*userDefaults_, value); }
void UserDefaultsAdapter::modifyPasteSource(const Modify<bool>& modify) {
  modifyInPlace([&] { return pasteSource(); }, [&](bool value) { setPasteSource(value); }, modify);
}

std::int64_t UserDefaultsAdapter::autostartMode() const { return Properties::autostartMode.get(*userDefaults_); }
// Any 64-bit value is passed to the property unchanged, and this method does no range check.
void UserDefaultsAdapter::setAutostartMode(std::int64_t value) { Properties::autostartMode.set(*userDefaults_, value); }
void UserDefaultsAdapter::modifyAutostartMode(const Modify<std::int64_t>& modify) {
  modifyInPlace([&] { return autostartMode(); }, [&](std::int64_t value) { setAutostartMode(value); }, modify);
}

void UserDefaultsAdapter::registerDefaults(const platform::Bundle& from) {
  // Hands the wrapped store to the free function; the bundle is only borrowed for the duration of
  // the call.
  UserDefaults::registerDefaults(*userDefaults_, from);
}
// Unlike the twelve properties, rects are addressed by a caller-chosen key, so this one pair of
// methods serves any number of stored frames.
std::optional<platform::CGRect> UserDefaultsAdapter::rect(std::string_view key) const {
  return UserDefaults::rect(*userDefaults_, key);
}
void UserDefaultsAdapter::setRect(std::optional<platform::CGRect> rect, std::string_view key) {
  // The rect is passed on as an optional, so what nullopt does is decided by
  // UserDefaults::setRect.
  UserDefaults::setRect(*userDefaults_, rect, key);
}
// Both resets act on the wrapped store directly, and which keys they clear is decided by
// UserDefaults, not by this adapter.
void UserDefaultsAdapter::resetSettings() { UserDefaults::resetSettings(*userDefaults_); }
void UserDefaultsAdapter::resetDebugSettings() { UserDefaults::resetDebugSettings(*userDefaults_); }

}  // namespace TarvoSettings
