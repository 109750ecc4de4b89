#include <gtest/gtest.h>

#include <stdexcept>

#include "TarvoSettings/Settings.hpp"
#include "TarvoSettings/SharedUserDefaults.hpp"
#include "TemporaryEnvironment.hpp"
#include "Util/PerformLocked.hpp"

using namespace TarvoSettings;
namespace plist = platform::plist;

class SettingsTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::suite("settings-test");
  Settings settings{defaults};
};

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
  for (const auto& testCase : cases) {
    defaults->setObject("autostartMode", testCase.stored);
    const SettingsProtocol& protocol = settings;
    EXPECT_EQ(protocol.autostartMode(), testCase.expected) << testCase.name;
  }
}

TEST_F(SettingsTest, WritesTheRawValueAndModifyWritesBackEvenWhenThrowingOrUnchanged) {
  settings.setAutostartMode(AutostartMode::disabled);
  EXPECT_EQ(defaults->objectForKey("autostartMode"), plist::Value(2));

  defaults->setObject("autostartMode", plist::Value(7));  // reads launchHelper
  settings.modifyAutostartMode([](AutostartMode&) {});
  EXPECT_EQ(defaults->objectForKey("autostartMode"), plist::Value(1));

  EXPECT_THROW(settings.modifyAutostartMode([](AutostartMode& mode) {
    mode = AutostartMode::disabled;
    throw std::runtime_error("caller failed");
  }),
               std::runtime_error);
  EXPECT_EQ(settings.autostartMode(), AutostartMode::disabled);
}

TEST_F(SettingsTest, AReadFromInsideTheStoresLockCompletes) {
  settings.setAutostartMode(AutostartMode::disabled);
  const auto mode = Util::performLocked(settings.lock(), [&] { return settings.autostartMode(); });
  EXPECT_EQ(mode, AutostartMode::disabled);
}

TEST(AutostartMode, RawValuesAndParameters) {
  EXPECT_EQ(autostartModeFromRawValue(1), AutostartMode::launchHelper);
  EXPECT_EQ(autostartModeFromRawValue(2), AutostartMode::disabled);
  EXPECT_EQ(autostartModeFromRawValue(0), std::nullopt);
  EXPECT_EQ(autostartModeFromRawValue(3), std::nullopt);
  EXPECT_EQ(rawValue(AutostartMode::disabled), 2);
  static_assert(AutostartModeParameters::silent == "--silent");  // a compile-time constant
  EXPECT_NE(std::hash<AutostartMode>{}(AutostartMode::disabled), std::hash<AutostartMode>{}(AutostartMode::launchHelper));
}

TEST(SharedSettings, IsCreatedOnceOverTheSharedSuiteAndCanBeReplaced) {
  TemporaryEnvironment environment;
  const auto first = Settings::shared();
  EXPECT_EQ(Settings::shared(), first);
  EXPECT_EQ(first->userDefaults(), UserDefaults::shared());
  EXPECT_EQ(UserDefaults::shared()->filePath(), environment.preferences() / "group.com.vantoro.Tarvo.plist");

  auto replacement = std::make_shared<Settings>(platform::UserDefaults::suite("replacement"));
  Settings::setShared(replacement);
  EXPECT_EQ(Settings::shared(), replacement);
  first->setAutostartMode(AutostartMode::disabled);  // the store obtained before still works
  EXPECT_EQ(first->autostartMode(), AutostartMode::disabled);
  EXPECT_EQ(replacement->autostartMode(), AutostartMode::launchHelper);
}

TEST(SharedSettingsDeathTest, ASuiteThatCannotBeOpenedStopsTheProcess) {
  TemporaryEnvironment environment;
  EXPECT_DEATH(
      {
        setenv("XDG_CONFIG_HOME", "/proc/version", 1);  // a file: no folder can be made under it
        setenv("HOME", "/proc/version", 1);
        (void)Settings::shared();
      },
      "");
}
