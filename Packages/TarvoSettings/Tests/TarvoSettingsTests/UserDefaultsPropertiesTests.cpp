/*
 * Tests the free functions that read and write each setting on a platform::UserDefaults suite,
 * then the defaults registered from a bundle resource and the UserDefaultsAdapter. Each fixture
 * opens a suite whose file already exists and whose writes stay in memory until synchronized. A
 * SynchronizeCounter counts synchronizations through file opens, so each test checks both the
 * stored value and how many synchronizations a call made. Tables drive most tests: setters with
 * their expected synchronizations, fallbacks for missing or wrong-kind values, shortcut data that
 * does or does not decode, and resources that cannot be read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "PropertyList/Codec.hpp"
#include "SuiteTestFiles.hpp"
#include "SynchronizeCounter.hpp"
#include "TarvoSettings/UserDefaultsProperties.hpp"
#include "TarvoSettings/UserDefaultsProtocol.hpp"
#include "TemporaryEnvironment.hpp"

using namespace TarvoSettings;
using namespace TarvoSettings::UserDefaults;
namespace plist = platform::plist;
using platform::CGRect;

namespace {

// Feature switch keys that are in neither key table; both resets must leave them in place.
const std::vector<std::string> featureKeys{"featureQuickTranslateEnabled", "featureNativeTranslatorEnabled"};

// A suite whose file exists, opened so that only its synchronizations write the file.
std::shared_ptr<platform::UserDefaults> suiteWithFile(std::string_view name) {
  // withoutBackgroundPersistence keeps unsynchronized writes in memory, so only synchronizations
  // open the file and the counter sees nothing else.
  auto defaults = platform::UserDefaults::suite(name, withoutBackgroundPersistence);
  defaults->setBool("existing", true);  // a key of no table, so that the suite file exists
  (void)defaults->synchronize();
  return defaults;
}

// Every key of both tables, the feature switches and one foreign key, each holding a value.
void storeEveryKey(platform::UserDefaults& defaults) {
  for (const auto key : Const::allCases<Const::Key>) defaults.setObject(Const::rawValue(key), plist::Value(1));
  for (const auto key : Const::allCases<Const::DebugKey>) defaults.setObject(Const::rawValue(key), plist::Value(1));
  for (const auto& key : featureKeys) defaults.setObject(key, plist::Value(true));
}

// Encodes a dictionary as a binary property list, the data form a stored shortcut takes.
plist::Data keyedForm(const plist::Dictionary& dictionary) { return plist::encodeBinary(plist::Value(dictionary)); }

}  // namespace

class UserDefaultsPropertiesTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = suiteWithFile("properties-test");
  // Declared after defaults because members initialize in declaration order, and the counter
  // throws unless the suite file already exists.
  SynchronizeCounter synchronizations{defaults};
};

TEST_F(UserDefaultsPropertiesTest, EachSetterWritesItsKeyAndSynchronizesAsTheTableSays) {
  const auto shortcut = std::make_shared<KeyboardShortcut>(49, platform::CGEventFlags{0x100000});
  struct Row {
    const char* key;
    std::function<void(Defaults&)> write;
    int synchronizations;
  };
  const std::optional<std::string> text = "text";
  // The third column is how many synchronizations each setter makes: keyboardShortcut makes 1, for
  // example, and bigHintShowed makes 0.
  const Row rows[] = {
      {"featureQuickTranslateEnabled", [](Defaults& d) { setFeatureQuickTranslateEnabled(d, true); }, 0},
      {"featureNativeTranslatorEnabled", [](Defaults& d) { setFeatureNativeTranslatorEnabled(d, true); }, 0},
      {"keyboardShortcut", [&](Defaults& d) { setKeyboardShortcut(d, shortcut); }, 1},
      {"bigHintShowed", [](Defaults& d) { setBigHintShowed(d, 3); }, 0},
      {"shouldShowFirstLaunchScreen", [](Defaults& d) { setShouldShowFirstLaunchScreen(d, true); }, 0},
      {"observingDisabled", [](Defaults& d) { setObservingDisabled(d, platform::Date{5}); }, 0},
      {"blacklistItems", [](Defaults& d) { setBlacklistItems(d, {"a"}); }, 0},
      {"logLevel", [&](Defaults& d) { setLogLevel(d, text); }, 0},
      {"autostartMode", [](Defaults& d) { setAutostartMode(d, 2); }, 0},
      {"remoteLogViewerEnabled", [](Defaults& d) { setRemoteLogViewerEnabled(d, true); }, 0},
      {"privacySaveTexts", [](Defaults& d) { setPrivacySaveTexts(d, true); }, 0},
      {"singleShortcutEnabled", [](Defaults& d) { setSingleShortcutEnabled(d, true); }, 1},
      {"shortcutDisabled", [](Defaults& d) { setShortcutDisabled(d, true); }, 1},
      {"documentsDefaultFolder", [](Defaults& d) { setDocumentsDefaultFolder(d, plist::Data{1}); }, 1},
      {"pdfMechanism", [](Defaults& d) { setPdfMechanism(d, plist::Data{1}); }, 1},
      {"presentedDocumentsFLE", [](Defaults& d) { setPresentedDocumentsFLE(d, true); }, 1},
      {"proxymanEnabled", [](Defaults& d) { setProxymanEnabled(d, true); }, 1},
      {"proxymanHostName", [&](Defaults& d) { setProxymanHostName(d, text); }, 1},
      {"documentsTargetLanguage", [&](Defaults& d) { setDocumentsTargetLanguage(d, text); }, 1},
      {"documentsTargetFormality", [&](Defaults& d) { setDocumentsTargetFormality(d, text); }, 1},
      {"customURL", [&](Defaults& d) { setCustomURL(d, text); }, 1},
      {"customRestURL", [&](Defaults& d) { setCustomRestURL(d, text); }, 1},
      {"customDocumentURL", [&](Defaults& d) { setCustomDocumentURL(d, text); }, 1},
      {"customStatisticURL", [&](Defaults& d) { setCustomStatisticURL(d, text); }, 1},
      {"customExperimentsURL", [&](Defaults& d) { setCustomExperimentsURL(d, text); }, 1},
      {"customUpdatesURL", [&](Defaults& d) { setCustomUpdatesURL(d, text); }, 1},
      {"customURLEnabled", [](Defaults& d) { setCustomURLEnabled(d, true); }, 1},
      {"pasteSource", [](Defaults& d) { setPasteSource(d, true); }, 1},
      {"skippedLogin", [](Defaults& d) { setSkippedLogin(d, true); }, 1},
      {"translationBookmarksHintPresented", [](Defaults& d) { setTranslationBookmarksHintPresented(d, true); }, 1},
      {"snapshotShortcut", [](Defaults& d) { setSnapshotShortcut(d, true); }, 1},
  };
  // Guards the table against a dropped or added row.
  ASSERT_EQ(std::size(rows), 31U);
  for (const auto& row : rows) {
    row.write(*defaults);
    EXPECT_TRUE(defaults->objectForKey(row.key).has_value()) << row.key;
    // take() also clears the count, so each row is judged by its own write alone.
    EXPECT_EQ(synchronizations.take(), row.synchronizations) << row.key;
  }
}

TEST_F(UserDefaultsPropertiesTest, KeysWithNoValueReadTheFallbacks) {
  const std::function<bool(const platform::UserDefaults&)> booleans[] = {
      featureQuickTranslateEnabled, featureNativeTranslatorEnabled, shouldShowFirstLaunchScreen, remoteLogViewerEnabled,
      privacySaveTexts,  singleShortcutEnabled,  shortcutDisabled,  presentedDocumentsFLE,  proxymanEnabled,
      customURLEnabled,  pasteSource,  skippedLogin,  translationBookmarksHintPresented,  snapshotShortcut};
  // Every boolean with no stored value reads false.
  for (const auto& read : booleans) EXPECT_FALSE(read(*defaults));
  const std::function<std::optional<std::string>(const platform::UserDefaults&)> strings[] = {
      logLevel,          proxymanHostName,   documentsTargetLanguage, documentsTargetFormality, customURL,
      customRestURL,     customDocumentURL,  customStatisticURL,      customExperimentsURL,     customUpdatesURL};
  for (const auto& read : strings) EXPECT_EQ(read(*defaults), std::nullopt);
  EXPECT_EQ(bigHintShowed(*defaults), 0);
  // Integers with no stored value read 0.
  EXPECT_EQ(autostartMode(*defaults), 0);
  EXPECT_EQ(observingDisabled(*defaults), std::nullopt);
  EXPECT_EQ(blacklistItems(*defaults), std::vector<std::string>{});
  EXPECT_EQ(documentsDefaultFolder(*defaults), std::nullopt);
  EXPECT_EQ(pdfMechanism(*defaults), std::nullopt);
  EXPECT_EQ(keyboardShortcut(*defaults), nullptr);
}

TEST_F(UserDefaultsPropertiesTest, StoredValuesOfAnotherKindReadTheFallbacks) {
  // A string in a date key is not a date, so it reads as absent.
  defaults->setObject("observingDisabled", plist::Value("2024-01-01"));
  EXPECT_EQ(observingDisabled(*defaults), std::nullopt);
  defaults->setObject("customURL", plist::Value(5));
  EXPECT_EQ(customURL(*defaults), std::nullopt);
  defaults->setObject("documentsDefaultFolder", plist::Value("data?"));
  EXPECT_EQ(documentsDefaultFolder(*defaults), std::nullopt);
  // A lone string, and an array holding a non-string element, both read as the empty list rather
  // than a partial one.
  for (const auto& stored : {plist::Value("single"), plist::Value(plist::Array{"a", 1})}) {
    defaults->setObject("blacklistItems", stored);
    EXPECT_EQ(blacklistItems(*defaults), std::vector<std::string>{});
  }
  defaults->setObject("bigHintShowed", plist::Value("3"));
  EXPECT_EQ(bigHintShowed(*defaults), 0);
  // The string "YES" reads false while the integer 5 reads true, so the boolean read accepts
  // numbers but not this text.
  defaults->setObject("skippedLogin", plist::Value("YES"));
  EXPECT_FALSE(skippedLogin(*defaults));
  defaults->setObject("skippedLogin", plist::Value(5));
  EXPECT_TRUE(skippedLogin(*defaults));
}

TEST_F(UserDefaultsPropertiesTest, WritesStoreThePlatformFormsAndAbsentRemoves) {
  // A date round-trips exactly, and writing nullopt removes the key rather than storing an empty
  // value.
  setObservingDisabled(*defaults, platform::Date{12.5});
  EXPECT_EQ(observingDisabled(*defaults), platform::Date{12.5});
  setObservingDisabled(*defaults, std::nullopt);
  EXPECT_EQ(defaults->objectForKey("observingDisabled"), std::nullopt);

  setCustomURL(*defaults, "https://example.test");
  EXPECT_EQ(customURL(*defaults), "https://example.test");
  setCustomURL(*defaults, std::nullopt);
  EXPECT_EQ(defaults->objectForKey("customURL"), std::nullopt);
  // With the key removed, the plain boolean read falls back to false.
  EXPECT_FALSE(defaults->boolForKey("customURL"));

  setDocumentsDefaultFolder(*defaults, plist::Data{1, 2});
  EXPECT_EQ(documentsDefaultFolder(*defaults), (plist::Data{1, 2}));  // raw, not validated
  setDocumentsDefaultFolder(*defaults, std::nullopt);
  EXPECT_EQ(defaults->objectForKey("documentsDefaultFolder"), std::nullopt);

  setBlacklistItems(*defaults, {});
  EXPECT_EQ(defaults->objectForKey("blacklistItems"), plist::Value(plist::Array{}));  // stored, not removed
  setBlacklistItems(*defaults, {"a", "b"});
  EXPECT_EQ(defaults->objectForKey("blacklistItems"), plist::Value(plist::Array{"a", "b"}));

  // Booleans and integers are stored as plain property-list values of that kind.
  setFeatureQuickTranslateEnabled(*defaults, true);
  EXPECT_EQ(defaults->objectForKey("featureQuickTranslateEnabled"), plist::Value(true));
  setShouldShowFirstLaunchScreen(*defaults, true);
  EXPECT_EQ(defaults->objectForKey("shouldShowFirstLaunchScreen"), plist::Value(true));
  setBigHintShowed(*defaults, 3);
  EXPECT_EQ(defaults->objectForKey("bigHintShowed"), plist::Value(3));
  setAutostartMode(*defaults, 7);  // the raw integer, whatever it means
  EXPECT_EQ(autostartMode(*defaults), 7);
}

TEST_F(UserDefaultsPropertiesTest, KeyboardShortcutIsStoredAsItsKeyedFormAndReadBackFromData) {
  setKeyboardShortcut(*defaults, std::make_shared<KeyboardShortcut>(49, platform::CGEventFlags{0x100000}));
  const auto data = defaults->dataForKey("keyboardShortcut");
  ASSERT_TRUE(data);
  // The stored data begins with the binary property-list header, 8 bytes long.
  EXPECT_EQ(std::string(data->begin(), data->begin() + 8), "bplist00");
  // The keyed form holds keyCode, modifierFlags and alreadyTaken.
  EXPECT_EQ(plist::decode(*data),
            plist::Value(plist::Dictionary{{"keyCode", 49}, {"modifierFlags", 0x100000}, {"alreadyTaken", false}}));

  struct Case {
    const char* name;
    plist::Value stored;
    bool decodes;
  };
  // Binary and XML data both decode, and XML without alreadyTaken still decodes. A keyCode of
  // 65536, one past the 16-bit maximum, fails; so do alreadyTaken as a number, non-plist or empty
  // data, and a string or dictionary stored in place of data.
  const Case cases[] = {
      {"binary", keyedForm({{"keyCode", 12}, {"modifierFlags", 0}, {"alreadyTaken", true}}), true},
      {"XML", [] {
         const auto xml = plist::encodeXml(plist::Dictionary{{"keyCode", 12}, {"modifierFlags", 0}});
         return plist::Data(xml.begin(), xml.end());
       }(), true},
      {"no property list", plist::Data{'n', 'o'}, false},
      {"empty data", plist::Data{}, false},
      {"keyCode out of range", keyedForm({{"keyCode", 65536}, {"modifierFlags", 0}}), false},
      {"alreadyTaken a number", keyedForm({{"keyCode", 1}, {"modifierFlags", 0}, {"alreadyTaken", 1}}), false},
      {"a string, not data", plist::Value("keyCode"), false},
      {"the dictionary itself, not data", plist::Dictionary{{"keyCode", 1}, {"modifierFlags", 0}}, false},
  };
  for (const auto& [name, stored, decodes] : cases) {
    defaults->setObject("keyboardShortcut", stored);
    const auto shortcut = keyboardShortcut(*defaults);
    EXPECT_EQ(shortcut != nullptr, decodes) << name;
    if (shortcut) {
      // Both decodable cases store key code 12.
      EXPECT_EQ(shortcut->keyCode(), 12) << name;
    }
  }

  (void)synchronizations.take();
  setKeyboardShortcut(*defaults, nullptr);
  EXPECT_EQ(defaults->objectForKey("keyboardShortcut"), std::nullopt);
  // Removal with nullptr synchronizes once, as a write does.
  EXPECT_EQ(synchronizations.take(), 1);
}

TEST_F(UserDefaultsPropertiesTest, RectanglesAreKeptAsTheirTextAndEachWriteSynchronizes) {
  const CGRect frame{{10, -20}, {300, 400}};
  setRect(*defaults, frame, "windowFrame");
  // A rectangle is stored as text of the form {{x, y}, {w, h}}.
  EXPECT_EQ(defaults->stringForKey("windowFrame"), "{{10, -20}, {300, 400}}");
  EXPECT_EQ(rect(*defaults, "windowFrame"), frame);
  setRect(*defaults, std::nullopt, "windowFrame");
  EXPECT_EQ(rect(*defaults, "windowFrame"), std::nullopt);
  EXPECT_EQ(defaults->objectForKey("windowFrame"), std::nullopt);
  // One synchronization for the write and one for the removal.
  EXPECT_EQ(synchronizations.take(), 2);

  defaults->setObject("windowFrame", plist::Value("no rectangle"));
  // Text that does not parse gives the zero rectangle, while a number gives nullopt.
  EXPECT_EQ(rect(*defaults, "windowFrame"), CGRect{});  // parsed leniently, not absent
  defaults->setObject("windowFrame", plist::Value(5));
  EXPECT_EQ(rect(*defaults, "windowFrame"), std::nullopt);
}

TEST_F(UserDefaultsPropertiesTest, ResetsRemoveTheirTableOnlyAndDoNotSynchronize) {
  storeEveryKey(*defaults);
  (void)defaults->synchronize();
  (void)synchronizations.take();

  // resetSettings removes only the user-key table; debug keys, feature switches and the foreign
  // key stay.
  resetSettings(*defaults);
  for (const auto key : Const::allCases<Const::Key>) EXPECT_FALSE(defaults->objectForKey(Const::rawValue(key))) << Const::rawValue(key);
  for (const auto key : Const::allCases<Const::DebugKey>) EXPECT_TRUE(defaults->objectForKey(Const::rawValue(key))) << Const::rawValue(key);
  for (const auto& key : featureKeys) EXPECT_TRUE(defaults->objectForKey(key)) << key;
  EXPECT_TRUE(defaults->objectForKey("existing"));

  resetDebugSettings(*defaults);
  for (const auto key : Const::allCases<Const::DebugKey>) EXPECT_FALSE(defaults->objectForKey(Const::rawValue(key))) << Const::rawValue(key);
  for (const auto& key : featureKeys) EXPECT_TRUE(defaults->objectForKey(key)) << key;
  // Neither reset synchronizes.
  EXPECT_EQ(synchronizations.take(), 0);
  // Not synchronized: the file still holds what was there before the resets.
  const auto onDisk = plist::readDictionary(defaults->filePath());
  ASSERT_TRUE(onDisk);
  // The file still holds a user key and a debug key that both resets removed in memory.
  EXPECT_TRUE(onDisk->contains("trackingSession"));
  EXPECT_TRUE(onDisk->contains("experimentOverrides"));
}

class RegisteredDefaultsTest : public UserDefaultsPropertiesTest {
 protected:
  std::filesystem::path bundleFolder = environment.root() / "Bundle";
  void writeResource(const std::string& contents) {
    std::filesystem::create_directories(bundleFolder);
    std::ofstream(bundleFolder / "defaults.plist", std::ios::binary) << contents;
  }
  // registerDefaults reads defaults.plist from the bundle at bundleFolder.
  void registerFromBundle() { UserDefaults::registerDefaults(*defaults, *platform::Bundle::atPath(bundleFolder)); }
};

TEST_F(RegisteredDefaultsTest, TheResourcesDictionaryFillsKeysWithoutAStoredValue) {
  writeResource(plist::encodeXml(plist::Dictionary{{"privacySaveTexts", true}, {"customURL", "https://registered"}}));
  defaults->setObject("customURL", plist::Value("https://stored"));
  registerFromBundle();
  // Registering a readable resource synchronizes once.
  EXPECT_EQ(synchronizations.take(), 1);
  EXPECT_TRUE(privacySaveTexts(*defaults));
  // A stored value wins over a registered one; once it is removed, the registered value shows.
  EXPECT_EQ(customURL(*defaults), "https://stored");
  setCustomURL(*defaults, std::nullopt);
  EXPECT_EQ(customURL(*defaults), "https://registered");
}

TEST_F(RegisteredDefaultsTest, AMissingOrUnreadableResourceRegistersNothingAndDoesNotSynchronize) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;
    std::function<void(const std::filesystem::path&)> plant;  // instead of contents
  };
  const Case cases[] = {
      {"no resource", std::nullopt, {}},
      {"no property list", "privacySaveTexts = true", {}},
      {"an array at the root", plist::encodeXml(plist::Array{"privacySaveTexts"}), {}},
      {"empty file", "", {}},
      // Neither hangs the reader nor reads without end.
      {hostileFiles[0].name, std::nullopt, hostileFiles[0].plant},
      {hostileFiles[1].name, std::nullopt, hostileFiles[1].plant},
      {hostileFiles[2].name, std::nullopt, hostileFiles[2].plant},
  };
  for (const auto& [name, contents, plant] : cases) {
    // The folder is recreated for each case so no earlier resource remains; the "no resource" case
    // leaves it empty.
    std::filesystem::remove_all(bundleFolder);
    std::filesystem::create_directories(bundleFolder);
    if (contents) writeResource(*contents);
    if (plant) plant(bundleFolder / "defaults.plist");
    registerFromBundle();
    EXPECT_EQ(synchronizations.take(), 0) << name;
    // Only privacySaveTexts is checked, and it stays false in every case.
    EXPECT_FALSE(privacySaveTexts(*defaults)) << name;
  }
}

TEST_F(UserDefaultsPropertiesTest, TheAdapterModifiesInPlaceWithOneReadAndOneWrite) {
  UserDefaultsAdapter adapter(defaults);
  UserDefaultsProtocol& protocol = adapter;

  // Each modify reads the list, runs the callback and writes the result, so the two appends keep
  // their order.
  protocol.modifyBlacklistItems([](std::vector<std::string>& items) { items.push_back("x"); });
  protocol.modifyBlacklistItems([](std::vector<std::string>& items) { items.push_back("y"); });
  EXPECT_EQ(protocol.blacklistItems(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(synchronizations.take(), 0);  // the property does not synchronize

  protocol.modifySingleShortcutEnabled([](bool&) {});  // unchanged: still written once
  EXPECT_EQ(defaults->objectForKey("singleShortcutEnabled"), plist::Value(false));
  EXPECT_EQ(synchronizations.take(), 1);

  // The callback changes the URL and then throws. The changed value is still stored and
  // synchronized once, and the exception still reaches the caller.
  EXPECT_THROW(protocol.modifyCustomURL([](std::optional<std::string>& url) {
    url = "https://changed";
    throw std::runtime_error("caller failed");
  }),
               std::runtime_error);
  EXPECT_EQ(protocol.customURL(), "https://changed");
  EXPECT_EQ(synchronizations.take(), 1);

  // With no stored value the raw mode reads 0, so adding 2 stores 2.
  protocol.modifyAutostartMode([](std::int64_t& raw) { raw += 2; });
  EXPECT_EQ(defaults->objectForKey("autostartMode"), plist::Value(2));

  storeEveryKey(*defaults);
  // The adapter's resets remove the same tables as the free functions: user keys first, debug keys
  // after.
  protocol.resetSettings();
  EXPECT_FALSE(defaults->objectForKey("trackingSession"));
  EXPECT_TRUE(defaults->objectForKey("experimentOverrides"));
  protocol.resetDebugSettings();
  EXPECT_FALSE(defaults->objectForKey("experimentOverrides"));
  // Rectangles round-trip through the adapter under a caller-given key.
  protocol.setRect(CGRect{{1, 2}, {3, 4}}, "frame");
  EXPECT_EQ(protocol.rect("frame"), (CGRect{{1, 2}, {3, 4}}));
}
