// First: the module's umbrella header compiles on its own.
#include "TarvoSettings/TarvoSettings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "TarvoSettings/UserDefaultsKeys.hpp"

using namespace TarvoSettings::UserDefaults::Const;

namespace {

// Collects each key's raw name in allCases order. A missing, duplicated or reordered case
// therefore changes the vector and fails the comparison.
template <KeyTable K>
std::vector<std::string> rawValues() {
  std::vector<std::string> names;
  for (const K key : allCases<K>) names.emplace_back(rawValue(key));
  return names;
}

}  // namespace

TEST(UserDefaultsKeys, BothTablesListEveryKeyOnceInTableOrder) {
  // The user-key names in table order, 19 of them, matching the static_assert below.
  const std::vector<std::string> userKeys{"blacklistItems",
                                          "privacySaveTexts",
                                          "observingDisabled",
                                          "bigHintShowed",
                                          "shouldShowFirstLaunchScreen",
                                          "singleShortcutEnabled",
                                          "shortcutDisabled",
                                          "keyboardShortcut",
                                          "trackingSession",
                                          "effectiveAppearance",
                                          "autostartMode",
                                          "skippedLogin",
                                          "documentsDefaultFolder",
                                          "pdfMechanism",
                                          "presentedDocumentsFLE",
                                          "documentsTargetLanguage",
                                          "documentsTargetFormality",
                                          "translationBookmarksHintPresented",
                                          "snapshotShortcut"};
  // The debug-key names in table order, 13 of them.
  const std::vector<std::string> debugKeys{"customURL",         "customRestURL",          "customDocumentURL",
                                           "customStatisticURL", "customExperimentsURL",  "customUpdatesURL",
                                           "customURLEnabled",   "pasteSource",           "logLevel",
                                           "remoteLogViewerEnabled", "proxymanEnabled",   "proxymanHostName",
                                           "experimentOverrides"};
  EXPECT_EQ(rawValues<Key>(), userKeys);
  EXPECT_EQ(rawValues<DebugKey>(), debugKeys);
  static_assert(allCases<Key>.size() == 19 && allCases<DebugKey>.size() == 13);
  // Being a constant expression, rawValue can fill tables built at compile time.
  static_assert(rawValue(Key::autostartMode) == "autostartMode");  // usable in constant tables
}

TEST(UserDefaultsKeys, FromRawValueTakesExactlyACaseName) {
  // Every case of each table survives a round trip through its raw name.
  for (const Key key : allCases<Key>) EXPECT_EQ(fromRawValue<Key>(rawValue(key)), key);
  for (const DebugKey key : allCases<DebugKey>) EXPECT_EQ(fromRawValue<DebugKey>(rawValue(key)), key);

  struct Case {
    const char* text;
    std::optional<Key> expected;
  };
  // Matching is exact: a changed letter case, surrounding spaces, empty text, a debug key's name
  // and a feature key's name all give nullopt.
  const Case cases[] = {
      {"autostartMode", Key::autostartMode},
      {"AutostartMode", std::nullopt},
      {"autostartmode", std::nullopt},
      {"autostartMode ", std::nullopt},
      {" autostartMode", std::nullopt},
      {"", std::nullopt},
      {"customURL", std::nullopt},  // a debug key is no user key
      {"featureQuickTranslateEnabled", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fromRawValue<Key>(text), expected) << '"' << text << '"';
  // Tables are separate both ways: a user key's name is no debug key.
  EXPECT_EQ(fromRawValue<DebugKey>("autostartMode"), std::nullopt);
  EXPECT_EQ(fromRawValue<DebugKey>("experimentOverrides"), DebugKey::experimentOverrides);
}

TEST(UserDefaultsKeys, HashIsTheHashOfTheRawValue) {
  // The hash of a key is the string_view hash of its raw name.
  EXPECT_EQ(std::hash<Key>{}(Key::pdfMechanism), std::hash<std::string_view>{}("pdfMechanism"));
  EXPECT_EQ(std::hash<DebugKey>{}(DebugKey::logLevel), std::hash<std::string_view>{}("logLevel"));
  const std::unordered_set<Key> keys(allCases<Key>.begin(), allCases<Key>.end());
  // 19 distinct elements in the set means no two user keys compare equal.
  EXPECT_EQ(keys.size(), 19U);
}

TEST(UserDefaultsKeys, DefaultsResourceIsMadeOnce) {
  EXPECT_EQ(TarvoSettings::defaultsResource().name, "defaults");
  EXPECT_EQ(TarvoSettings::defaultsResource().extension, "plist");
  // Two calls return the same address, so the resource is made once and reused.
  EXPECT_EQ(&TarvoSettings::defaultsResource(), &TarvoSettings::defaultsResource());
}
