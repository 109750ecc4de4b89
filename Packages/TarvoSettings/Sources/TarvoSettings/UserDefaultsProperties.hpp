// The settings' properties on a user-defaults object, and the operations around them.
//
//   31 properties        one per stored key, named like the key: `skippedLogin(defaults)` reads
//                        "skippedLogin", `setSkippedLogin(defaults, value)` writes it. Each is
//                        exactly the platform read or write of that key's value form; 21 of
//                        the setters synchronize after writing (the table below says which).
//   registerDefaults     registers the dictionary of a bundle's "defaults.plist", then
//                        synchronizes; a missing or unreadable resource registers nothing.
//   rect / setRect       a rectangle kept as its text form under any key.
//   resetSettings        removes every key of Const::Key, in table order; no synchronize.
//   resetDebugSettings   the same for Const::DebugKey.
//
// Value forms and their fallbacks (a key has no value when neither the suite nor the
// registered defaults hold one):
//   Boolean          boolForKey (false without a number); the feature switches are written
//                    with setObject of a Boolean, every other one with setBool.
//   integer          integerForKey (0 without a number); setInteger.
//   date             objectForKey, only a date; absent otherwise. setObject, absent removes.
//   string array     stringArrayForKey, else the empty array (never absent); setObject.
//   string, data     stringForKey / dataForKey, absent otherwise; setObject, absent removes.
//   shortcut         objectForKey; data decoded into a new KeyboardShortcut, null for no data
//                    or data that does not decode. Null removes the key; a shortcut is stored
//                    as its binary property-list data, and a failed encoding stores nothing.
//
// No operation throws or reports a failure; synchronize results are ignored. No lock is
// taken: the functions are as thread-safe as the user-defaults object (safe from any thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Bundles/Bundle.hpp"
#include "CoreGraphics/CoreGraphics.hpp"
#include "PropertyList/Value.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"
#include "TarvoSettings/UserDefaultsKeys.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings::UserDefaults {

using Defaults = platform::UserDefaults;

// How each value form is read from and written to a key.
namespace Form {
struct Boolean {
  using Value = bool;
  static Value read(const Defaults& defaults, std::string_view key);
  static void write(Defaults& defaults, std::string_view key, Value value);
};
struct FeatureSwitch {
  using Value = bool;
  static Value read(const Defaults& defaults, std::string_view key);
  static void write(Defaults& defaults, std::string_view key, Value value);
};
struct Integer {
  using Value = std::int64_t;
  static Value read(const Defaults& defaults, std::string_view key);
  static void write(Defaults& defaults, std::string_view key, Value value);
};
struct OptionalDate {
  using Value = std::optional<platform::Date>;
  static Value read(const Defaults& defaults, std::string_view key);
  static void write(Defaults& defaults, std::string_view key, Value value);
};
struct StringArray {
  using Value = std::vector<std::string>;
  static Value read(const Defaults& defaults, std::string_view key);
  static void write(Defaults& defaults, std::string_view key, Value value);
};
struct OptionalString {
  using Value = std::optional<std::string>;
  static Value read(const Defaults& defaults, std::string_view key);
  static void write(Defaults& defaults, std::string_view key, Value value);
};
struct OptionalData {
  using Value = std::optional<platform::plist::Data>;
  static Value read(const Defaults& defaults, std::string_view key);
  static void write(Defaults& defaults, std::string_view key, Value value);
};
struct OptionalKeyboardShortcut {
  using Value = std::shared_ptr<KeyboardShortcut>;  // null: absent
  static Value read(const Defaults& defaults, std::string_view key);
  static void write(Defaults& defaults, std::string_view key, const Value& value);
};
}  // namespace Form

enum class Synchronize : bool { no = false, yes = true };

// One row of the table: the key, its value form, and whether the setter synchronizes.
template <typename ValueForm>
struct Property {
  std::string_view key;
  Synchronize synchronize;

  [[nodiscard]] typename ValueForm::Value get(const Defaults& defaults) const { return ValueForm::read(defaults, key); }
  void set(Defaults& defaults, typename ValueForm::Value value) const {
    ValueForm::write(defaults, key, std::move(value));
    if (synchronize == Synchronize::yes) (void)defaults.synchronize();
  }
};

// The 31 properties in declaration order.
namespace Properties {
using Const::DebugKey;
using Const::Key;
using Const::rawValue;
// clang-format off
inline constexpr Property<Form::FeatureSwitch> featureQuickTranslateEnabled{"featureQuickTranslateEnabled", Synchronize::no};
inline constexpr Property<Form::FeatureSwitch> featureNativeTranslatorEnabled{"featureNativeTranslatorEnabled", Synchronize::no};
inline constexpr Property<Form::OptionalKeyboardShortcut> keyboardShortcut{rawValue(Key::keyboardShortcut), Synchronize::yes};
inline constexpr Property<Form::Integer> bigHintShowed{rawValue(Key::bigHintShowed), Synchronize::no};
inline constexpr Property<Form::Boolean> shouldShowFirstLaunchScreen{rawValue(Key::shouldShowFirstLaunchScreen), Synchronize::no};
inline constexpr Property<Form::OptionalDate> observingDisabled{rawValue(Key::observingDisabled), Synchronize::no};
inline constexpr Property<Form::StringArray> blacklistItems{rawValue(Key::blacklistItems), Synchronize::no};
inline constexpr Property<Form::OptionalString> logLevel{rawValue(DebugKey::logLevel), Synchronize::no};
inline constexpr Property<Form::Integer> autostartMode{rawValue(Key::autostartMode), Synchronize::no};
inline constexpr Property<Form::Boolean> remoteLogViewerEnabled{rawValue(DebugKey::remoteLogViewerEnabled), Synchronize::no};
inline constexpr Property<Form::Boolean> privacySaveTexts{rawValue(Key::privacySaveTexts), Synchronize::no};
inline constexpr Property<Form::Boolean> singleShortcutEnabled{rawValue(Key::singleShortcutEnabled), Synchronize::yes};
inline constexpr Property<Form::Boolean> shortcutDisabled{rawValue(Key::shortcutDisabled), Synchronize::yes};
inline constexpr Property<Form::OptionalData> documentsDefaultFolder{rawValue(Key::documentsDefaultFolder), Synchronize::yes};
inline constexpr Property<Form::OptionalData> pdfMechanism{rawValue(Key::pdfMechanism), Synchronize::yes};
inline constexpr Property<Form::Boolean> presentedDocumentsFLE{rawValue(Key::presentedDocumentsFLE), Synchronize::yes};
inline constexpr Property<Form::Boolean> proxymanEnabled{rawValue(DebugKey::proxymanEnabled), Synchronize::yes};
inline constexpr Property<Form::OptionalString> proxymanHostName{rawValue(DebugKey::proxymanHostName), Synchronize::yes};
inline constexpr Property<Form::OptionalString> documentsTargetLanguage{rawValue(Key::documentsTargetLanguage), Synchronize::yes};
inline constexpr Property<Form::OptionalString> documentsTargetFormality{rawValue(Key::documentsTargetFormality), Synchronize::yes};
inline constexpr Property<Form::OptionalString> customURL{rawValue(DebugKey::customURL), Synchronize::yes};
inline constexpr Property<Form::OptionalString> customRestURL{rawValue(DebugKey::customRestURL), Synchronize::yes};
inline constexpr Property<Form::OptionalString> customDocumentURL{rawValue(DebugKey::customDocumentURL), Synchronize::yes};
inline constexpr Property<Form::OptionalString> customStatisticURL{rawValue(DebugKey::customStatisticURL), Synchronize::yes};
inline constexpr Property<Form::OptionalString> customExperimentsURL{rawValue(DebugKey::customExperimentsURL), Synchronize::yes};
inline constexpr Property<Form::OptionalString> customUpdatesURL{rawValue(DebugKey::customUpdatesURL), Synchronize::yes};
inline constexpr Property<Form::Boolean> customURLEnabled{rawValue(DebugKey::customURLEnabled), Synchronize::yes};
inline constexpr Property<Form::Boolean> pasteSource{rawValue(DebugKey::pasteSource), Synchronize::yes};
inline constexpr Property<Form::Boolean> skippedLogin{rawValue(Key::skippedLogin), Synchronize::yes};
inline constexpr Property<Form::Boolean> translationBookmarksHintPresented{rawValue(Key::translationBookmarksHintPresented), Synchronize::yes};
inline constexpr Property<Form::Boolean> snapshotShortcut{rawValue(Key::snapshotShortcut), Synchronize::yes};
// clang-format on
}  // namespace Properties

// Each property's getter and setter by name.
// clang-format off
[[nodiscard]] inline bool featureQuickTranslateEnabled(const Defaults& defaults) { return Properties::featureQuickTranslateEnabled.get(defaults); }
inline void setFeatureQuickTranslateEnabled(Defaults& defaults, bool value) { Properties::featureQuickTranslateEnabled.set(defaults, value); }
[[nodiscard]] inline bool featureNativeTranslatorEnabled(const Defaults& defaults) { return Properties::featureNativeTranslatorEnabled.get(defaults); }
inline void setFeatureNativeTranslatorEnabled(Defaults& defaults, bool value) { Properties::featureNativeTranslatorEnabled.set(defaults, value); }
[[nodiscard]] inline std::shared_ptr<KeyboardShortcut> keyboardShortcut(const Defaults& defaults) { return Properties::keyboardShortcut.get(defaults); }
inline void setKeyboardShortcut(Defaults& defaults, std::shared_ptr<KeyboardShortcut> value) { Properties::keyboardShortcut.set(defaults, std::move(value)); }
[[nodiscard]] inline std::int64_t bigHintShowed(const Defaults& defaults) { return Properties::bigHintShowed.get(defaults); }
inline void setBigHintShowed(Defaults& defaults, std::int64_t value) { Properties::bigHintShowed.set(defaults, value); }
[[nodiscard]] inline bool shouldShowFirstLaunchScreen(const Defaults& defaults) { return Properties::shouldShowFirstLaunchScreen.get(defaults); }
inline void setShouldShowFirstLaunchScreen(Defaults& defaults, bool value) { Properties::shouldShowFirstLaunchScreen.set(defaults, value); }
[[nodiscard]] inline std::optional<platform::Date> observingDisabled(const Defaults& defaults) { return Properties::observingDisabled.get(defaults); }
inline void setObservingDisabled(Defaults& defaults, std::optional<platform::Date> value) { Properties::observingDisabled.set(defaults, value); }
[[nodiscard]] inline std::vector<std::string> blacklistItems(const Defaults& defaults) { return Properties::blacklistItems.get(defaults); }
inline void setBlacklistItems(Defaults& defaults, std::vector<std::string> value) { Properties::blacklistItems.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> logLevel(const Defaults& defaults) { return Properties::logLevel.get(defaults); }
inline void setLogLevel(Defaults& defaults, std::optional<std::string> value) { Properties::logLevel.set(defaults, std::move(value)); }
[[nodiscard]] inline std::int64_t autostartMode(const Defaults& defaults) { return Properties::autostartMode.get(defaults); }
inline void setAutostartMode(Defaults& defaults, std::int64_t value) { Properties::autostartMode.set(defaults, value); }
[[nodiscard]] inline bool remoteLogViewerEnabled(const Defaults& defaults) { return Properties::remoteLogViewerEnabled.get(defaults); }
inline void setRemoteLogViewerEnabled(Defaults& defaults, bool value) { Properties::remoteLogViewerEnabled.set(defaults, value); }
[[nodiscard]] inline bool privacySaveTexts(const Defaults& defaults) { return Properties::privacySaveTexts.get(defaults); }
inline void setPrivacySaveTexts(Defaults& defaults, bool value) { Properties::privacySaveTexts.set(defaults, value); }
[[nodiscard]] inline bool singleShortcutEnabled(const Defaults& defaults) { return Properties::singleShortcutEnabled.get(defaults); }
inline void setSingleShortcutEnabled(Defaults& defaults, bool value) { Properties::singleShortcutEnabled.set(defaults, value); }
[[nodiscard]] inline bool shortcutDisabled(const Defaults& defaults) { return Properties::shortcutDisabled.get(defaults); }
inline void setShortcutDisabled(Defaults& defaults, bool value) { Properties::shortcutDisabled.set(defaults, value); }
[[nodiscard]] inline std::optional<platform::plist::Data> documentsDefaultFolder(const Defaults& defaults) { return Properties::documentsDefaultFolder.get(defaults); }
inline void setDocumentsDefaultFolder(Defaults& defaults, std::optional<platform::plist::Data> value) { Properties::documentsDefaultFolder.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<platform::plist::Data> pdfMechanism(const Defaults& defaults) { return Properties::pdfMechanism.get(defaults); }
inline void setPdfMechanism(Defaults& defaults, std::optional<platform::plist::Data> value) { Properties::pdfMechanism.set(defaults, std::move(value)); }
[[nodiscard]] inline bool presentedDocumentsFLE(const Defaults& defaults) { return Properties::presentedDocumentsFLE.get(defaults); }
inline void setPresentedDocumentsFLE(Defaults& defaults, bool value) { Properties::presentedDocumentsFLE.set(defaults, value); }
[[nodiscard]] inline bool proxymanEnabled(const Defaults& defaults) { return Properties::proxymanEnabled.get(defaults); }
inline void setProxymanEnabled(Defaults& defaults, bool value) { Properties::proxymanEnabled.set(defaults, value); }
[[nodiscard]] inline std::optional<std::string> proxymanHostName(const Defaults& defaults) { return Properties::proxymanHostName.get(defaults); }
inline void setProxymanHostName(Defaults& defaults, std::optional<std::string> value) { Properties::proxymanHostName.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> documentsTargetLanguage(const Defaults& defaults) { return Properties::documentsTargetLanguage.get(defaults); }
inline void setDocumentsTargetLanguage(Defaults& defaults, std::optional<std::string> value) { Properties::documentsTargetLanguage.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> documentsTargetFormality(const Defaults& defaults) { return Properties::documentsTargetFormality.get(defaults); }
inline void setDocumentsTargetFormality(Defaults& defaults, std::optional<std::string> value) { Properties::documentsTargetFormality.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> customURL(const Defaults& defaults) { return Properties::customURL.get(defaults); }
inline void setCustomURL(Defaults& defaults, std::optional<std::string> value) { Properties::customURL.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> customRestURL(const Defaults& defaults) { return Properties::customRestURL.get(defaults); }
inline void setCustomRestURL(Defaults& defaults, std::optional<std::string> value) { Properties::customRestURL.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> customDocumentURL(const Defaults& defaults) { return Properties::customDocumentURL.get(defaults); }
inline void setCustomDocumentURL(Defaults& defaults, std::optional<std::string> value) { Properties::customDocumentURL.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> customStatisticURL(const Defaults& defaults) { return Properties::customStatisticURL.get(defaults); }
inline void setCustomStatisticURL(Defaults& defaults, std::optional<std::string> value) { Properties::customStatisticURL.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> customExperimentsURL(const Defaults& defaults) { return Properties::customExperimentsURL.get(defaults); }
inline void setCustomExperimentsURL(Defaults& defaults, std::optional<std::string> value) { Properties::customExperimentsURL.set(defaults, std::move(value)); }
[[nodiscard]] inline std::optional<std::string> customUpdatesURL(const Defaults& defaults) { return Properties::customUpdatesURL.get(defaults); }
inline void setCustomUpdatesURL(Defaults& defaults, std::optional<std::string> value) { Properties::customUpdatesURL.set(defaults, std::move(value)); }
[[nodiscard]] inline bool customURLEnabled(const Defaults& defaults) { return Properties::customURLEnabled.get(defaults); }
inline void setCustomURLEnabled(Defaults& defaults, bool value) { Properties::customURLEnabled.set(defaults, value); }
[[nodiscard]] inline bool pasteSource(const Defaults& defaults) { return Properties::pasteSource.get(defaults); }
inline void setPasteSource(Defaults& defaults, bool value) { Properties::pasteSource.set(defaults, value); }
[[nodiscard]] inline bool skippedLogin(const Defaults& defaults) { return Properties::skippedLogin.get(defaults); }
inline void setSkippedLogin(Defaults& defaults, bool value) { Properties::skippedLogin.set(defaults, value); }
[[nodiscard]] inline bool translationBookmarksHintPresented(const Defaults& defaults) { return Properties::translationBookmarksHintPresented.get(defaults); }
inline void setTranslationBookmarksHintPresented(Defaults& defaults, bool value) { Properties::translationBookmarksHintPresented.set(defaults, value); }
[[nodiscard]] inline bool snapshotShortcut(const Defaults& defaults) { return Properties::snapshotShortcut.get(defaults); }
inline void setSnapshotShortcut(Defaults& defaults, bool value) { Properties::snapshotShortcut.set(defaults, value); }
// clang-format on

// Registers the dictionary of the bundle's resource defaultsResource() and synchronizes. A
// missing resource, one that is no regular file of at most kBundleFileCap (a FIFO never
// hangs the reader), or one that is no property-list dictionary, registers nothing and does
// not synchronize.
void registerDefaults(Defaults& defaults, const platform::Bundle& from);

// The rectangle of the text under the key; absent when the key holds no string. A text that
// is no rectangle gives what the lenient parser makes of it, not absent.
[[nodiscard]] std::optional<platform::CGRect> rect(const Defaults& defaults, std::string_view key);
// Stores the rectangle's text form, or removes the key for absent; synchronizes either way.
void setRect(Defaults& defaults, std::optional<platform::CGRect> rect, std::string_view key);

// Remove every key of their table, in table order; neither synchronizes.
void resetSettings(Defaults& defaults);
void resetDebugSettings(Defaults& defaults);

}  // namespace TarvoSettings::UserDefaults
