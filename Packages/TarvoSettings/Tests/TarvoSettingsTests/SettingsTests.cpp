/*
 * Tests the settings store over a user-defaults suite: how each setting reads its stored form,
 * falling back to its default on any missing or mistyped value; what each write or in-place
 * modification stores and how often it synchronizes; and what the two resets remove. Each fixture
 * builds a temporary environment first, then a suite, then a `Settings` over it; tests then write
 * raw values straight into the suite and read them back through the store, or the reverse.
 * `StoreTest` adds a synchronization counter, so a test can assert how many file replacements a
 * call causes. It takes the count and clears it with `take()`.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "PropertyList/Codec.hpp"
#include "SynchronizeCounter.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TarvoSettings/SharedUserDefaults.hpp"
#include "TarvoSettings/UserDefaultsProperties.hpp"
#include "TemporaryEnvironment.hpp"
#include "Util/PerformLocked.hpp"

using namespace TarvoSettings;
namespace plist = platform::plist;
using platform::Url;

// Members initialize in declaration order, so the temporary environment exists before the suite is
// opened and before the store is built over that suite.
class SettingsTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::suite("settings-test");
  Settings settings{defaults};
};

// Only an integer or real equal to 2 gives `disabled`. Any other number, a missing key or the
// string "2" falls back to `launchHelper`.
TEST_F(SettingsTest, OnlyAStoredTwoReadsAsDisabled) {
  struct Case {
    const char* name;
    std::optional<plist::Value> stored;
    AutostartMode expected;
  };
  const Case cases[] = {
      {"2", plist::Value(2), AutostartMode::disabled},
      {"2.0", plist::Value(2.0), AutostartMode::disabled},
      {"1", plist::Value(1), AutostartMode::launchHelper},
      {"0", plist::Value(0), AutostartMode::launchHelper},
      {"3", plist::Value(3), AutostartMode::launchHelper},
      {"-1", plist::Value(-1), AutostartMode::launchHelper},
      {"absent", std::nullopt, AutostartMode::launchHelper},
      {"string 2", plist::Value("2"), AutostartMode::launchHelper},
  };
  // Each case overwrites the same key, and `setObject` with `nullopt` removes it. The read goes
  // through the `SettingsProtocol` interface rather than the concrete class.
  for (const auto& testCase : cases) {
    defaults->setObject("autostartMode", testCase.stored);
    const SettingsProtocol& protocol = settings;
    EXPECT_EQ(protocol.autostartMode(), testCase.expected) << testCase.name;
  }
}

// Each change is preceded by a read, so a value the store kept from that read must not hide the
// change. Traced: disabled, then 1, then 2 from another object, then removal, then a registered 2,
// then the string "2". The reads give disabled, launchHelper, disabled, launchHelper, disabled,
// launchHelper.
TEST_F(SettingsTest, AReadAfterAnyChangeOfTheUserDefaultsGivesTheNewValue) {
  // Each read below follows a read of the same setting, which the store may have kept.
  auto other = platform::UserDefaults::suite("settings-test");  // another object of the suite
  const std::function<void()> changes[] = {
      [&] { settings.setAutostartMode(AutostartMode::disabled); },
      [&] { defaults->setInteger("autostartMode", 1); },
      [&] { other->setInteger("autostartMode", 2); },
      [&] { other->removeObjectForKey("autostartMode"); },
      [&] { defaults->registerDefaults({{"autostartMode", 2}}); },  // shows through the removed value
      [&] { defaults->setObject("autostartMode", plist::Value("2")); },
  };
  const AutostartMode expected[] = {AutostartMode::disabled, AutostartMode::launchHelper, AutostartMode::disabled,
                                    AutostartMode::launchHelper, AutostartMode::disabled, AutostartMode::launchHelper};
  // Reading twice after each change checks that the second read, which may come from a kept value,
  // agrees with the first.
  for (std::size_t index = 0; index < std::size(changes); ++index) {
    (void)settings.autostartMode();
    changes[index]();
    EXPECT_EQ(settings.autostartMode(), expected[index]) << "change " << index;
    EXPECT_EQ(settings.autostartMode(), expected[index]) << "change " << index << ", read again";
  }
  // Every kept value is its own: changing what a read gave changes no later read.
  settings.setBlacklistItems({"a"});
  // `items` is the caller's own vector, so pushing "b" onto it must leave the stored list at
  // {"a"}.
  auto items = settings.blacklistItems();
  items.push_back("b");
  EXPECT_EQ(settings.blacklistItems(), std::vector<std::string>{"a"});
  settings.setShortcutSettings(ShortcutSettings::singleStroke(std::make_shared<KeyboardShortcut>(1, platform::CGEventFlags{0})));
  // The shortcut handed out by a read is a separate object: marking it taken does not reach the
  // next read.
  settings.shortcutSettings().shortcut()->setAlreadyTaken(true);
  EXPECT_FALSE(settings.shortcutSettings().shortcut()->alreadyTaken());
}

TEST_F(SettingsTest, WritesTheRawValueAndModifyWritesBackEvenWhenThrowingOrUnchanged) {
  // `disabled` is stored as its raw integer 2.
  settings.setAutostartMode(AutostartMode::disabled);
  EXPECT_EQ(defaults->objectForKey("autostartMode"), plist::Value(2));

  // A stored 7 reads as `launchHelper`, so an untouched modification writes back 1 rather than
  // leaving the 7 in place.
  defaults->setObject("autostartMode", plist::Value(7));  // reads launchHelper
  settings.modifyAutostartMode([](AutostartMode&) {});
  EXPECT_EQ(defaults->objectForKey("autostartMode"), plist::Value(1));

  // The closure changes the mode and then throws. The exception reaches the caller, yet the
  // changed value has still been written back.
  EXPECT_THROW(settings.modifyAutostartMode([](AutostartMode& mode) {
    mode = AutostartMode::disabled;
    throw std::runtime_error("caller failed");
  }),
               std::runtime_error);
  EXPECT_EQ(settings.autostartMode(), AutostartMode::disabled);
}

// The store's lock is held while reading, so a read must work while the same thread already holds
// that lock.
TEST_F(SettingsTest, AReadFromInsideTheStoresLockCompletes) {
  settings.setAutostartMode(AutostartMode::disabled);
  const auto mode = Util::performLocked(settings.lock(), [&] { return settings.autostartMode(); });
  EXPECT_EQ(mode, AutostartMode::disabled);
}

// `sequence()` is even while the lock is free and odd while it is held. A nested hold on the same
// thread keeps the same value, and releasing the outermost hold leaves the free value plus 2, for
// example 4 → odd → 6.
TEST(StoreLock, TheSequenceIsOddWhileHeldAndMovesOnWithEachOutermostHold) {
  StoreLock lock;
  const auto free = lock.sequence();
  EXPECT_EQ(free % 2, 0u);
  Util::performLocked(lock, [&] {
    const auto held = lock.sequence();
    EXPECT_EQ(held % 2, 1u);
    Util::performLocked(lock, [&] { EXPECT_EQ(lock.sequence(), held); });  // the same hold
    // Inside the hold, `sequenceAfterReads()` gives the same odd value as `sequence()`.
    EXPECT_EQ(lock.sequenceAfterReads(), held);
  });
  EXPECT_EQ(lock.sequence(), free + 2);
}

// Raw values 1 and 2 are the only valid ones; 0 and 3 map to no mode, and `disabled` maps back to
// 2.
TEST(AutostartMode, RawValuesAndParameters) {
  EXPECT_EQ(autostartModeFromRawValue(1), AutostartMode::launchHelper);
  EXPECT_EQ(autostartModeFromRawValue(2), AutostartMode::disabled);
  EXPECT_EQ(autostartModeFromRawValue(0), std::nullopt);
  EXPECT_EQ(autostartModeFromRawValue(3), std::nullopt);
  EXPECT_EQ(rawValue(AutostartMode::disabled), 2);
  static_assert(AutostartModeParameters::silent == "--silent");  // a compile-time constant
  // The two modes must hash differently, so both can serve as distinct keys in hashed containers.
  EXPECT_NE(std::hash<AutostartMode>{}(AutostartMode::disabled), std::hash<AutostartMode>{}(AutostartMode::launchHelper));
}

// The shared store is built lazily, once, over the shared suite. That suite's file lies in the
// temporary environment's preferences folder.
TEST(SharedSettings, IsCreatedOnceOverTheSharedSuiteAndCanBeReplaced) {
  TemporaryEnvironment environment;
  const auto first = Settings::shared();
  EXPECT_EQ(Settings::shared(), first);
  EXPECT_EQ(first->userDefaults(), UserDefaults::shared());
  EXPECT_EQ(UserDefaults::shared()->filePath(), environment.preferences() / "group.com.vantoro.Tarvo.plist");

  auto replacement = std::make_shared<Settings>(platform::UserDefaults::suite("replacement"));
  // `setShared` changes only what later `shared()` calls return. `first` still works on the suite
  // it was built over, and the replacement's own suite still reads the default.
  Settings::setShared(replacement);
  EXPECT_EQ(Settings::shared(), replacement);
  first->setAutostartMode(AutostartMode::disabled);  // the store obtained before still works
  EXPECT_EQ(first->autostartMode(), AutostartMode::disabled);
  EXPECT_EQ(replacement->autostartMode(), AutostartMode::launchHelper);
}

// The suites of other tests run a thread, which a forked child would lack: the children run
// the test binary anew, and so make temporary folders of their own, which they remove before
// they end, as no destructor runs then.
class SharedSettingsDeathTest : public ::testing::Test {
 protected:
  // Set in `SetUp` so that it applies to both death tests before each `EXPECT_EXIT` or
  // `EXPECT_DEATH` spawns its child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The child process reports its result through its exit code. It exits 0 only if the shared store
// was still created, read the default, read back its own write and failed to synchronize.
TEST_F(SharedSettingsDeathTest, AConfigurationFolderThatCannotBeMadeStillGivesTheStore) {
  TemporaryEnvironment environment;
  EXPECT_EXIT(
      {
        setenv("XDG_CONFIG_HOME", "/proc/version/config", 1);  // below a file: no folder can be made
        const auto settings = Settings::shared();
        const bool defaultRead = settings->autostartMode() == AutostartMode::launchHelper;
        settings->setAutostartMode(AutostartMode::disabled);
        const bool ownWriteRead = settings->autostartMode() == AutostartMode::disabled;
        const bool writeFailed = !settings->userDefaults()->synchronize();
        std::filesystem::remove_all(environment.root());
        std::_Exit(defaultRead && ownWriteRead && writeFailed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The child drops to a user id and removes both `XDG_CONFIG_HOME` and `HOME`, so opening the
// shared suite has no folder to use. `Settings::shared()` must then end the process.
TEST_F(SharedSettingsDeathTest, ASuiteThatCannotBeOpenedStopsTheProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become a user without a home folder";
  TemporaryEnvironment environment;
  EXPECT_DEATH(
      {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
        std::filesystem::remove_all(environment.root());
        if (::setuid(54321) != 0) std::_Exit(0);  // no passwd entry: no home, no suite
        (void)Settings::shared();
      },
      "");
}

namespace {

// Encodes a value as a binary property list, the form the store writes for structured settings.
plist::Data binary(const plist::Value& value) { return plist::encodeBinary(value); }
// The XML encoding is text; its bytes are copied into `Data` so that it can be stored the same way
// as the binary form.
plist::Data xml(const plist::Value& value) {
  const auto text = plist::encodeXml(value);
  return plist::Data(text.begin(), text.end());
}

// The stored form of a keyboard shortcut. Its flags equal those used by `shortcut()` below, so
// decoding it compares equal to `shortcut(49)`.
const plist::Dictionary shortcutForm{{"keyCode", 49}, {"modifierFlags", 0x100000}, {"alreadyTaken", false}};
// The trailing `true` marks a directory, which gives the trailing slash seen in the stored
// `relative` string below.
const Url homeDocuments = Url::fileURL("/home/me/Documents", true);
const plist::Dictionary storedDocumentsForm{{"state", 1}, {"directoryURL", plist::Dictionary{{"relative", "file:///home/me/Documents/"}}}};
const plist::Dictionary emptyForm{};

// Uses the same modifier flags as `shortcutForm`, so shortcuts differ here only by key code.
std::shared_ptr<KeyboardShortcut> shortcut(std::uint16_t keyCode) {
  return std::make_shared<KeyboardShortcut>(keyCode, platform::CGEventFlags{0x100000});
}

}  // namespace

// A suite whose file exists, so that its synchronizations can be counted.
class StoreTest : public ::testing::Test {
 protected:
  // The members initialize in order: the environment, the suite, the store, then the counter last.
  // The fixture's own synchronize therefore happens before the counter exists and is not counted.
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = [] {
    // Without background persistence, a write that does not synchronize stays pending.
    // `hasPendingWrites()` can then tell it apart from one that did synchronize.
    auto suite = platform::UserDefaults::suite("store-test", withoutBackgroundPersistence);
    suite->setBool("existing", true);
    (void)suite->synchronize();
    return suite;
  }();
  Settings settings{defaults};
  SettingsProtocol& protocol = settings;
  SynchronizeCounter synchronizations{defaults};

  // Writes a raw value straight into the suite, bypassing the store, to test how the store reads
  // it.
  void store(std::string_view key, const plist::Value& value) { defaults->setObject(key, value); }
};

// The fixture's suite holds only the unrelated "existing" key, so every setting below reads its
// default.
TEST_F(StoreTest, AnEmptySuiteReadsEveryDefault) {
  EXPECT_EQ(protocol.shortcutSettings(), ShortcutSettings::doubleStroke(nullptr));
  EXPECT_EQ(protocol.blacklistItems(), std::vector<std::string>{});
  const std::function<bool()> booleans[] = {
      [&] { return protocol.pasteSource(); },           [&] { return protocol.customURLEnabled(); },
      [&] { return protocol.remoteLogViewerEnabled(); }, [&] { return protocol.proxymanEnabled(); },
      [&] { return protocol.skippedLogin(); },          [&] { return protocol.privacySaveTexts(); },
      [&] { return protocol.presentedDocumentsFLE(); }, [&] { return protocol.translationBookmarksHintPresented(); },
      [&] { return protocol.snapshotShortcut(); }};
  for (const auto& read : booleans) EXPECT_FALSE(read());
  const std::function<std::optional<std::string>()> strings[] = {
      [&] { return protocol.customURL(); },          [&] { return protocol.customRestURL(); },
      [&] { return protocol.customDocumentURL(); },  [&] { return protocol.customStatisticURL(); },
      [&] { return protocol.customExperimentsURL(); }, [&] { return protocol.customUpdatesURL(); },
      [&] { return protocol.proxymanHostName(); },   [&] { return protocol.documentsTargetLanguage(); },
      [&] { return protocol.documentsTargetFormality(); }};
  for (const auto& read : strings) EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(protocol.logLevel(), std::nullopt);
  EXPECT_EQ(protocol.autostartMode(), AutostartMode::launchHelper);
  EXPECT_EQ(protocol.documentsDefaultFolder(), DocumentsDefaultFolder::askAlways());
  EXPECT_EQ(protocol.pdfMechanism(), PDFMechanismSetting::ask());
}

// `shortcutDisabled` wins over `singleShortcutEnabled`: both true still reads `none`. The stored
// shortcut is carried in every case.
TEST_F(StoreTest, ShortcutSettingsReadTheirCaseFromTwoBooleansAndAlwaysCarryTheShortcut) {
  struct Case {
    bool shortcutDisabled;
    bool singleShortcutEnabled;
    ShortcutSettings::Case expected;
  };
  const Case cases[] = {
      {false, false, ShortcutSettings::Case::doubleStroke},
      {false, true, ShortcutSettings::Case::singleStroke},
      {true, false, ShortcutSettings::Case::none},
      {true, true, ShortcutSettings::Case::none},
  };
  // Written once; only the two Booleans change from case to case.
  store("keyboardShortcut", binary(shortcutForm));
  for (const auto& [disabled, single, expected] : cases) {
    store("shortcutDisabled", disabled);
    store("singleShortcutEnabled", single);
    const auto read = protocol.shortcutSettings();
    EXPECT_EQ(read.kind(), expected) << disabled << single;
    ASSERT_NE(read.shortcut(), nullptr);
    EXPECT_EQ(*read.shortcut(), *shortcut(49));
  }
}

// A setter writes three keys plus one synchronize, and the counter must see exactly one file
// replacement.
TEST_F(StoreTest, ShortcutSettingsAreWrittenToThreeKeysAndPersistedOnceAsOneChange) {
  // Two Booleans, the shortcut and the store synchronize: one file replacement for all.
  protocol.setShortcutSettings(ShortcutSettings::singleStroke(shortcut(1)));
  ASSERT_TRUE(synchronizations.settled());
  EXPECT_EQ(synchronizations.take(), 1);

  // `none` writes only `shortcutDisabled`. `singleShortcutEnabled` keeps the true written for
  // `singleStroke` above, and the read still gives `none` because `shortcutDisabled` wins.
  protocol.setShortcutSettings(ShortcutSettings::none(shortcut(2)));  // singleShortcutEnabled is left alone
  ASSERT_TRUE(synchronizations.settled());
  EXPECT_EQ(synchronizations.take(), 1);
  EXPECT_EQ(defaults->objectForKey("shortcutDisabled"), plist::Value(true));
  EXPECT_EQ(defaults->objectForKey("singleShortcutEnabled"), plist::Value(true));
  EXPECT_EQ(protocol.shortcutSettings(), ShortcutSettings::none(shortcut(2)));

  // `doubleStroke` clears both Booleans.
  protocol.setShortcutSettings(ShortcutSettings::doubleStroke(shortcut(3)));
  EXPECT_EQ(defaults->objectForKey("shortcutDisabled"), plist::Value(false));
  EXPECT_EQ(defaults->objectForKey("singleShortcutEnabled"), plist::Value(false));
  EXPECT_EQ(protocol.shortcutSettings(), ShortcutSettings::doubleStroke(shortcut(3)));

  // A null shortcut removes `keyboardShortcut` even when a shortcut was stored just before, in
  // every one of the three cases.
  for (const auto& value : {ShortcutSettings::doubleStroke(nullptr), ShortcutSettings::singleStroke(nullptr),
                            ShortcutSettings::none(nullptr)}) {
    store("keyboardShortcut", binary(shortcutForm));
    protocol.setShortcutSettings(value);
    EXPECT_EQ(defaults->objectForKey("keyboardShortcut"), std::nullopt);
    EXPECT_EQ(protocol.shortcutSettings(), value);
  }
}

// Every stored form that is not a well-formed encoded dictionary falls back to the setting's
// default. This includes a string that merely starts like a binary property list.
TEST_F(StoreTest, StructuredSettingsReadFromTheirStoredForms) {
  struct Case {
    const char* name;
    std::optional<plist::Value> stored;
    std::shared_ptr<KeyboardShortcut> expected;  // null: absent
  };
  const Case shortcuts[] = {
      {"binary", binary(shortcutForm), shortcut(49)},
      {"XML", xml(shortcutForm), shortcut(49)},
      {"without alreadyTaken", binary(plist::Dictionary{{"keyCode", 49}, {"modifierFlags", 0x100000}}), shortcut(49)},
      {"missing", std::nullopt, nullptr},
      {"no property list", plist::Data{1, 2, 3}, nullptr},
      {"an array", binary(plist::Array{49}), nullptr},
      {"without keyCode", binary(plist::Dictionary{{"modifierFlags", 0}}), nullptr},
      {"a string", plist::Value("bplist00"), nullptr},
  };
  // A missing value is made by writing a placeholder and then removing the key, so the case leaves
  // no stale value from the previous case.
  for (const auto& [name, stored, expected] : shortcuts) {
    store("keyboardShortcut", stored.value_or(false));
    if (!stored) defaults->removeObjectForKey("keyboardShortcut");
    EXPECT_EQ(protocol.shortcutSettings(), ShortcutSettings::doubleStroke(expected)) << name;
  }

  struct FolderCase {
    const char* name;
    plist::Value stored;
    DocumentsDefaultFolder expected;
  };
  // Only state 1 with a `directoryURL` gives a directory. Any other state, a state stored as a
  // string, a missing URL, undecodable data or a dictionary stored without encoding all read
  // `askAlways`. Extra entries are ignored.
  const FolderCase folders[] = {
      {"askAlways", binary(plist::Dictionary{{"state", 0}}), DocumentsDefaultFolder::askAlways()},
      {"directory", binary(storedDocumentsForm), DocumentsDefaultFolder::directory(homeDocuments)},
      {"directory as XML", xml(storedDocumentsForm), DocumentsDefaultFolder::directory(homeDocuments)},
      {"extra entries", binary(plist::Dictionary{{"state", 1}, {"directoryURL", storedDocumentsForm.at("directoryURL")}, {"x", 1}}),
       DocumentsDefaultFolder::directory(homeDocuments)},
      {"no property list", plist::Data{'x'}, DocumentsDefaultFolder::askAlways()},
      {"no state", binary(plist::Dictionary{{"directoryURL", storedDocumentsForm.at("directoryURL")}}),
       DocumentsDefaultFolder::askAlways()},
      {"state 2", binary(plist::Dictionary{{"state", 2}}), DocumentsDefaultFolder::askAlways()},
      {"state a string", binary(plist::Dictionary{{"state", "1"}, {"directoryURL", storedDocumentsForm.at("directoryURL")}}),
       DocumentsDefaultFolder::askAlways()},
      {"state 1 without URL", binary(plist::Dictionary{{"state", 1}}), DocumentsDefaultFolder::askAlways()},
      {"not data", storedDocumentsForm, DocumentsDefaultFolder::askAlways()},
  };
  for (const auto& [name, stored, expected] : folders) {
    store("documentsDefaultFolder", stored);
    EXPECT_EQ(protocol.documentsDefaultFolder(), expected) << name;
  }

  // The `alwaysUse` case nests its mechanism under `_0`, as a dictionary with one key that names
  // the mechanism.
  const plist::Dictionary alwaysText{{"alwaysUse", plist::Dictionary{{"_0", plist::Dictionary{{"textTranslation", emptyForm}}}}}};
  struct MechanismCase {
    const char* name;
    plist::Value stored;
    PDFMechanismSetting expected;
  };
  // Exactly one case key is required: two case keys, an empty or missing `_0`, a non-dictionary
  // payload under `ask` or empty data all read `ask`.
  const MechanismCase mechanisms[] = {
      {"ask", binary(plist::Dictionary{{"ask", emptyForm}}), PDFMechanismSetting::ask()},
      {"alwaysUse document",
       binary(plist::Dictionary{{"alwaysUse", plist::Dictionary{{"_0", plist::Dictionary{{"documentTranslation", emptyForm}}}}}}),
       PDFMechanismSetting::alwaysUse(PDFMechanism::documentTranslation)},
      {"alwaysUse text", binary(alwaysText), PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation)},
      {"alwaysUse text as XML", xml(alwaysText), PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation)},
      {"no property list", plist::Data{}, PDFMechanismSetting::ask()},
      {"no entry", binary(emptyForm), PDFMechanismSetting::ask()},
      {"two cases", binary(plist::Dictionary{{"ask", emptyForm}, {"alwaysUse", alwaysText.at("alwaysUse")}}),
       PDFMechanismSetting::ask()},
      {"alwaysUse without _0", binary(plist::Dictionary{{"alwaysUse", emptyForm}}), PDFMechanismSetting::ask()},
      {"alwaysUse with an empty mechanism", binary(plist::Dictionary{{"alwaysUse", plist::Dictionary{{"_0", emptyForm}}}}),
       PDFMechanismSetting::ask()},
      {"ask holding a number", binary(plist::Dictionary{{"ask", 1}}), PDFMechanismSetting::ask()},
      {"not data", alwaysText, PDFMechanismSetting::ask()},
  };
  for (const auto& [name, stored, expected] : mechanisms) {
    store("pdfMechanism", stored);
    EXPECT_EQ(protocol.pdfMechanism(), expected) << name;
  }
}

TEST_F(StoreTest, StructuredSettingsAreWrittenAsBinaryPropertyLists) {
  // Returns a value only when the data begins with the eight-byte header of a binary property
  // list. An XML write therefore fails these comparisons.
  const auto storedForm = [&](std::string_view key) -> std::optional<plist::Value> {
    const auto data = defaults->dataForKey(key);
    if (!data || data->size() < 8 || std::string(data->begin(), data->begin() + 8) != "bplist00") return std::nullopt;
    return plist::decode(*data);
  };
  protocol.setDocumentsDefaultFolder(DocumentsDefaultFolder::directory(homeDocuments));
  EXPECT_EQ(storedForm("documentsDefaultFolder"), plist::Value(storedDocumentsForm));
  protocol.setDocumentsDefaultFolder(DocumentsDefaultFolder::askAlways());
  // `askAlways` is written as state 0 with no URL entry.
  EXPECT_EQ(storedForm("documentsDefaultFolder"), plist::Value(plist::Dictionary{{"state", 0}}));

  protocol.setPdfMechanism(PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation));
  EXPECT_EQ(storedForm("pdfMechanism"),
            plist::Value(plist::Dictionary{{"alwaysUse", plist::Dictionary{{"_0", plist::Dictionary{{"textTranslation", emptyForm}}}}}}));
  protocol.setPdfMechanism(PDFMechanismSetting::ask());
  EXPECT_EQ(storedForm("pdfMechanism"), plist::Value(plist::Dictionary{{"ask", emptyForm}}));

  protocol.setShortcutSettings(ShortcutSettings::singleStroke(shortcut(49)));
  EXPECT_EQ(storedForm("keyboardShortcut"), plist::Value(shortcutForm));
}

// Each level round-trips through its raw name. Reading needs an exact, case-sensitive match: a
// capitalized or space-prefixed name, an unknown name, an empty string or a number all read no
// level.
TEST_F(StoreTest, LogLevelsAreStoredByExactName) {
  for (const auto level : platform::logging::allLevels) {
    protocol.setLogLevel(level);
    EXPECT_EQ(defaults->objectForKey("logLevel"), plist::Value(platform::logging::rawValue(level)));
    EXPECT_EQ(protocol.logLevel(), level);
  }
  struct Case {
    plist::Value stored;
    std::optional<LogLevel> expected;
  };
  const Case cases[] = {
      {"warning", LogLevel::warning}, {"Warning", std::nullopt}, {" warning", std::nullopt},
      {"verbose", std::nullopt},      {"", std::nullopt},        {3, std::nullopt},
  };
  for (const auto& [stored, expected] : cases) {
    store("logLevel", stored);
    EXPECT_EQ(protocol.logLevel(), expected);
  }
  // Setting no level removes the key. Across every write in this test, log-level writes cause no
  // synchronization at all.
  protocol.setLogLevel(std::nullopt);
  EXPECT_EQ(defaults->objectForKey("logLevel"), std::nullopt);
  EXPECT_EQ(synchronizations.take(), 0);
}

// A list with any non-string element reads as empty as a whole, not as its strings alone. A
// Boolean read accepts a nonzero number as true but reads the string "YES" and a date as false.
TEST_F(StoreTest, MistypedStoredValuesReadTheDefaults) {
  store("blacklistItems", "one item");
  EXPECT_EQ(protocol.blacklistItems(), std::vector<std::string>{});
  store("blacklistItems", plist::Array{"a", 1});
  EXPECT_EQ(protocol.blacklistItems(), std::vector<std::string>{});
  store("blacklistItems", plist::Array{"a", "b"});
  EXPECT_EQ(protocol.blacklistItems(), (std::vector<std::string>{"a", "b"}));
  store("customUpdatesURL", 5);
  EXPECT_EQ(protocol.customUpdatesURL(), std::nullopt);
  store("documentsTargetLanguage", plist::Array{"de"});
  EXPECT_EQ(protocol.documentsTargetLanguage(), std::nullopt);
  store("snapshotShortcut", "YES");
  EXPECT_FALSE(protocol.snapshotShortcut());
  store("snapshotShortcut", 5);
  EXPECT_TRUE(protocol.snapshotShortcut());
  store("privacySaveTexts", plist::Date{1});
  EXPECT_FALSE(protocol.privacySaveTexts());
}

// The last field of each row is the exact number of synchronizations expected from the write, and
// again from the modification. Rows with 0 must leave the write pending instead.
TEST_F(StoreTest, EachWriteAndModificationSynchronizesAsTheTableSays) {
  // A write that synchronizes (once or more) is persisted at once, in one file replacement;
  // one that does not stays pending (here, where nothing persists in the background).
  struct Row {
    const char* setting;
    std::function<void()> write;
    std::function<void()> modify;
    int synchronizations;
  };
  // A generic no-op, so that each modification leaves its value unchanged.
  const auto touch = [](auto&) {};
  const std::optional<std::string> text = "text";
  const Row rows[] = {
      {"shortcutSettings", [&] { protocol.setShortcutSettings(ShortcutSettings::doubleStroke(shortcut(1))); },
       [&] { protocol.modifyShortcutSettings(touch); }, 1},
      {"blacklistItems", [&] { protocol.setBlacklistItems({"a"}); }, [&] { protocol.modifyBlacklistItems(touch); }, 1},
      {"pasteSource", [&] { protocol.setPasteSource(true); }, [&] { protocol.modifyPasteSource(touch); }, 1},
      {"customURLEnabled", [&] { protocol.setCustomURLEnabled(true); }, [&] { protocol.modifyCustomURLEnabled(touch); }, 1},
      {"customURL", [&] { protocol.setCustomURL(text); }, [&] { protocol.modifyCustomURL(touch); }, 1},
      {"customRestURL", [&] { protocol.setCustomRestURL(text); }, [&] { protocol.modifyCustomRestURL(touch); }, 1},
      {"customDocumentURL", [&] { protocol.setCustomDocumentURL(text); }, [&] { protocol.modifyCustomDocumentURL(touch); }, 1},
      {"customStatisticURL", [&] { protocol.setCustomStatisticURL(text); }, [&] { protocol.modifyCustomStatisticURL(touch); }, 1},
      {"customExperimentsURL", [&] { protocol.setCustomExperimentsURL(text); },
       [&] { protocol.modifyCustomExperimentsURL(touch); }, 1},
      {"customUpdatesURL", [&] { protocol.setCustomUpdatesURL(text); }, [&] { protocol.modifyCustomUpdatesURL(touch); }, 1},
      {"remoteLogViewerEnabled", [&] { protocol.setRemoteLogViewerEnabled(true); },
       [&] { protocol.modifyRemoteLogViewerEnabled(touch); }, 0},
      {"proxymanEnabled", [&] { protocol.setProxymanEnabled(true); }, [&] { protocol.modifyProxymanEnabled(touch); }, 1},
      {"proxymanHostName", [&] { protocol.setProxymanHostName(text); }, [&] { protocol.modifyProxymanHostName(touch); }, 1},
      {"logLevel", [&] { protocol.setLogLevel(LogLevel::debug); }, [&] { protocol.modifyLogLevel(touch); }, 0},
      {"autostartMode", [&] { protocol.setAutostartMode(AutostartMode::disabled); },
       [&] { protocol.modifyAutostartMode(touch); }, 0},
      {"skippedLogin", [&] { protocol.setSkippedLogin(true); }, [&] { protocol.modifySkippedLogin(touch); }, 1},
      {"documentsDefaultFolder", [&] { protocol.setDocumentsDefaultFolder(DocumentsDefaultFolder::directory(homeDocuments)); },
       [&] { protocol.modifyDocumentsDefaultFolder(touch); }, 1},
      {"pdfMechanism", [&] { protocol.setPdfMechanism(PDFMechanismSetting::ask()); },
       [&] { protocol.modifyPdfMechanism(touch); }, 1},
      {"privacySaveTexts", [&] { protocol.setPrivacySaveTexts(true); }, [&] { protocol.modifyPrivacySaveTexts(touch); }, 0},
      {"presentedDocumentsFLE", [&] { protocol.setPresentedDocumentsFLE(true); },
       [&] { protocol.modifyPresentedDocumentsFLE(touch); }, 1},
      {"documentsTargetLanguage", [&] { protocol.setDocumentsTargetLanguage(text); },
       [&] { protocol.modifyDocumentsTargetLanguage(touch); }, 1},
      {"documentsTargetFormality", [&] { protocol.setDocumentsTargetFormality(text); },
       [&] { protocol.modifyDocumentsTargetFormality(touch); }, 1},
      {"translationBookmarksHintPresented", [&] { protocol.setTranslationBookmarksHintPresented(true); },
       [&] { protocol.modifyTranslationBookmarksHintPresented(touch); }, 1},
      {"snapshotShortcut", [&] { protocol.setSnapshotShortcut(true); }, [&] { protocol.modifySnapshotShortcut(touch); }, 1},
  };
  // Fixes the table at 24 settings, so a setting cannot be dropped from it without this count
  // changing too.
  ASSERT_EQ(std::size(rows), 24U);
  for (const auto& row : rows) {
    // Every setting lives under its own name, but for the shortcut settings' three keys.
    const std::string key = row.setting == std::string_view("shortcutSettings") ? "keyboardShortcut" : row.setting;
    const auto before = defaults->objectForKey(key);
    row.write();
    // Every key starts absent here, since the fixture stored only "existing". Any write must
    // therefore change what the key holds.
    EXPECT_NE(defaults->objectForKey(key), before) << row.setting << ": the write lands on its key";
    EXPECT_TRUE(row.synchronizations > 0 ? synchronizations.settled() : defaults->hasPendingWrites()) << row.setting;
    EXPECT_EQ(synchronizations.take(), row.synchronizations) << row.setting;
    // An unchanged modification still writes back, with the same synchronizations.
    const auto written = defaults->objectForKey(key);
    // The modification reads the written value, leaves it, and writes it back, so the key keeps
    // the same content.
    row.modify();
    EXPECT_EQ(defaults->objectForKey(key), written) << row.setting;
    EXPECT_TRUE(row.synchronizations > 0 ? synchronizations.settled() : defaults->hasPendingWrites()) << row.setting;
    EXPECT_EQ(synchronizations.take(), row.synchronizations) << row.setting;
  }
}

// The closure's changes to the value it was handed are what get stored. This holds even when the
// closure throws, and even when the stored value was mistyped.
TEST_F(StoreTest, ModificationsInPlaceWriteTheChangedValueBack) {
  protocol.setBlacklistItems({"a"});
  protocol.modifyBlacklistItems([](std::vector<std::string>& items) { items.push_back("b"); });
  EXPECT_EQ(defaults->objectForKey("blacklistItems"), plist::Value(plist::Array{"a", "b"}));

  protocol.modifyShortcutSettings([](ShortcutSettings& value) { value = ShortcutSettings::none(value.shortcut()); });
  EXPECT_EQ(protocol.shortcutSettings().kind(), ShortcutSettings::Case::none);

  EXPECT_THROW(protocol.modifyCustomURL([](std::optional<std::string>& url) {
    url = "https://changed";
    throw std::runtime_error("caller failed");
  }),
               std::runtime_error);
  EXPECT_EQ(protocol.customURL(), "https://changed");

  // "YES" is not a Boolean, so the modification starts from the default false and writes a real
  // false.
  store("privacySaveTexts", "YES");  // reads false, and false is what goes back
  protocol.modifyPrivacySaveTexts([](bool&) {});
  EXPECT_EQ(defaults->objectForKey("privacySaveTexts"), plist::Value(false));
}

class StoreResetTest : public StoreTest {
 protected:
  // Two keys that belong to neither key list, used to show that both resets leave them alone.
  const std::vector<std::string> featureKeys{"featureQuickTranslateEnabled", "featureNativeTranslatorEnabled"};
  // Fills every user key and every debug key with 2 and both feature keys with true. It then
  // synchronizes and clears the counter, so a test counts only its reset's synchronizations.
  void storeEveryKey() {
    for (const auto key : UserDefaults::Const::allCases<UserDefaults::Const::Key>) store(rawValue(key), 2);
    for (const auto key : UserDefaults::Const::allCases<UserDefaults::Const::DebugKey>) store(rawValue(key), 2);
    for (const auto& key : featureKeys) store(key, true);
    (void)defaults->synchronize();
    (void)synchronizations.take();
  }
  // True only if every key of the enum `K` is present (or, for `false`, every key is absent). One
  // key that differs makes it false.
  template <typename K>
  bool allStored(bool stored) {
    for (const K key : UserDefaults::Const::allCases<K>) {
      if (defaults->objectForKey(rawValue(key)).has_value() != stored) return false;
    }
    return true;
  }
  bool featuresStored() {
    return defaults->objectForKey(featureKeys[0]).has_value() && defaults->objectForKey(featureKeys[1]).has_value();
  }
  static std::string_view rawValue(auto key) { return UserDefaults::Const::rawValue(key); }
};

// After the reset, reads give the defaults again, not the stored 2. The file on disk is checked as
// well, through one key the reset removes and one it keeps.
TEST_F(StoreResetTest, ResetSettingsRemovesTheUserKeysOnlyAndSynchronizesOnce) {
  storeEveryKey();
  protocol.resetSettings();
  ASSERT_TRUE(synchronizations.settled());
  EXPECT_EQ(synchronizations.take(), 1);
  EXPECT_TRUE(allStored<UserDefaults::Const::Key>(false));
  EXPECT_TRUE(allStored<UserDefaults::Const::DebugKey>(true));
  EXPECT_TRUE(featuresStored());
  EXPECT_EQ(protocol.autostartMode(), AutostartMode::launchHelper);
  EXPECT_FALSE(protocol.privacySaveTexts());
  // Synchronized: the file no longer holds the removed keys.
  const auto onDisk = plist::readDictionary(defaults->filePath());
  ASSERT_TRUE(onDisk);
  EXPECT_FALSE(onDisk->contains("trackingSession"));
  EXPECT_TRUE(onDisk->contains("experimentOverrides"));
}

// The mirror case: only the debug keys go, and the user and feature keys stay.
TEST_F(StoreResetTest, ResetDebugSettingsRemovesTheDebugKeysOnlyAndSynchronizesOnce) {
  storeEveryKey();
  protocol.resetDebugSettings();
  ASSERT_TRUE(synchronizations.settled());
  EXPECT_EQ(synchronizations.take(), 1);
  EXPECT_TRUE(allStored<UserDefaults::Const::DebugKey>(false));
  EXPECT_TRUE(allStored<UserDefaults::Const::Key>(true));
  EXPECT_TRUE(featuresStored());
}

// With nothing to remove, each reset still causes exactly one synchronization, and it does not
// touch the unrelated "existing" key.
TEST_F(StoreResetTest, AResetOfAnEmptySuiteStillSynchronizes) {
  protocol.resetSettings();
  ASSERT_TRUE(synchronizations.settled());
  EXPECT_EQ(synchronizations.take(), 1);
  protocol.resetDebugSettings();
  ASSERT_TRUE(synchronizations.settled());
  EXPECT_EQ(synchronizations.take(), 1);
  EXPECT_EQ(defaults->objectForKey("existing"), plist::Value(true));
}

// Registers defaults from a bundle laid out at `Contents/Resources/defaults.plist`. The registered
// `pdfMechanism` is binary data nested inside the XML file, as the store expects.
TEST_F(StoreResetTest, RegisteredDefaultsFillReadsAndSurviveTheResets) {
  const auto bundleFolder = environment.root() / "Defaults.app";
  std::filesystem::create_directories(bundleFolder / "Contents" / "Resources");
  std::ofstream(bundleFolder / "Contents" / "Resources" / "defaults.plist", std::ios::binary)
      << plist::encodeXml(plist::Dictionary{{"privacySaveTexts", true},
                                            {"autostartMode", 2},
                                            {"blacklistItems", plist::Array{"registered"}},
                                            {"customURL", "https://registered"},
                                            {"pdfMechanism", binary(plist::Dictionary{{"alwaysUse", plist::Dictionary{{"_0", plist::Dictionary{{"textTranslation", emptyForm}}}}}})}});
  // Gives the folder an empty `Info.plist` next to its resources, the bundle layout
  // `Bundle::atPath` is then given.
  std::ofstream(bundleFolder / "Contents" / "Info.plist") << plist::encodeXml(plist::Dictionary{});
  // Registered values sit beneath stored ones: a stored value hides them, and removing it lets
  // them show again.
  UserDefaults::registerDefaults(*defaults, *platform::Bundle::atPath(bundleFolder));

  const auto expectRegistered = [&](const char* when) {
    EXPECT_TRUE(protocol.privacySaveTexts()) << when;
    EXPECT_EQ(protocol.autostartMode(), AutostartMode::disabled) << when;
    EXPECT_EQ(protocol.blacklistItems(), std::vector<std::string>{"registered"}) << when;
    EXPECT_EQ(protocol.customURL(), "https://registered") << when;
    EXPECT_EQ(protocol.pdfMechanism(), PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation)) << when;
  };
  expectRegistered("registered");
  // Stored writes override the registered values until the resets remove them.
  protocol.setPrivacySaveTexts(false);
  protocol.setCustomURL("https://stored");
  EXPECT_FALSE(protocol.privacySaveTexts());
  EXPECT_EQ(protocol.customURL(), "https://stored");
  // The resets remove only stored values, so every registered value reads again afterwards.
  protocol.resetSettings();
  protocol.resetDebugSettings();
  expectRegistered("after the resets");
}

// The suite file starts with the binary property-list header but holds nothing decodable. Opening
// the suite must not throw, and every read gives its default.
TEST(StoreOverACorruptSuite, EveryReadGivesItsDefaultWithoutThrowing) {
  TemporaryEnvironment environment;
  std::filesystem::create_directories(environment.preferences());
  std::ofstream(environment.preferences() / "corrupt.plist", std::ios::binary) << "bplist00 but then nothing useful";
  Settings settings(platform::UserDefaults::suite("corrupt"));
  EXPECT_EQ(settings.shortcutSettings(), ShortcutSettings::doubleStroke(nullptr));
  EXPECT_EQ(settings.autostartMode(), AutostartMode::launchHelper);
  EXPECT_EQ(settings.documentsDefaultFolder(), DocumentsDefaultFolder::askAlways());
  EXPECT_EQ(settings.pdfMechanism(), PDFMechanismSetting::ask());
  EXPECT_EQ(settings.blacklistItems(), std::vector<std::string>{});
  // A write over the corrupt file still lands and reads back.
  settings.setSkippedLogin(true);  // the corrupt file is kept aside, the write lands
  EXPECT_TRUE(settings.skippedLogin());
}
