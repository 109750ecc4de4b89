/*
 * Tests the feature switches stored in a UserDefaults suite, the Extensions-pane opener and the
 * operator that maps optional shortcut data to shortcuts. Each switch has a synchronous read, a
 * setter, an in-place modifier and a stream. The stream sends the current value on subscription
 * and then every change. The tests check where these agree and where they differ for a missing
 * key. A workspace that records each URL captures the opener's calls, and a passthrough subject
 * feeds data elements to the mapping operator.
 */
#include <gtest/gtest.h>

#include "Streams/Just.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Sink.hpp"
#include "TarvoSettings/FeatureSwitches.hpp"
#include "TarvoSettings/KeyboardShortcutStream.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TarvoSettings/SystemSettings.hpp"
#include "TemporaryEnvironment.hpp"

using namespace TarvoSettings;
namespace plist = platform::plist;

namespace {

// Returns a copy taken right after subscribing, so it holds only the elements the stream sent
// synchronously on subscription; the subscription itself lives on in keep.
std::vector<bool> collect(const SettingStream<bool>& stream, std::vector<platform::AnyCancellable>& keep) {
  auto received = std::make_shared<std::vector<bool>>();
  (stream | platform::sink([received](bool value) { received->push_back(value); })).store(keep);
  return *received;
}

struct RecordingWorkspace final : platform::Workspace {
  std::vector<std::string> opened;
  bool openURL(const std::string& url) override {
    opened.push_back(url);
    return false;  // a refused open goes unnoticed
  }
};

}  // namespace

class FeatureSwitchesTest : public ::testing::Test {
 protected:
  // Declared before defaults, so it is constructed before the suite is created and destroyed after
  // the suite is released.
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::suite("features");
};

TEST_F(FeatureSwitchesTest, RegistryHoldsTheTwoSwitchesOffByDefault) {
  UserDefaultsFeatureRegistry registry(defaults);
  ASSERT_EQ(registry.allFeatures().size(), 2u);
  // The order of allFeatures is fixed: quick translation first, native translator second.
  EXPECT_EQ(registry.allFeatures()[0], registry.quickTranslate());
  EXPECT_EQ(registry.allFeatures()[1], registry.nativeTranslator());
  EXPECT_EQ(registry.quickTranslate()->name(), "Quick Translation");
  EXPECT_EQ(registry.nativeTranslator()->name(), "Native Translator");
  std::vector<platform::AnyCancellable> keep;
  for (const auto& feature : registry.allFeatures()) {
    EXPECT_FALSE(feature->isEnabled());
    EXPECT_EQ(collect(feature->rxEnabled(), keep), std::vector<bool>{false});
  }
}

TEST_F(FeatureSwitchesTest, WritingOneSwitchChangesItsReadItsStreamAndItsKeyOnly) {
  UserDefaultsFeatureRegistry registry(defaults);
  auto received = std::make_shared<std::vector<bool>>();
  // Subscribed before the write, so received starts with the initial false.
  auto cancellable = registry.quickTranslate()->rxEnabled() | platform::sink([received](bool value) { received->push_back(value); });
  registry.quickTranslate()->setIsEnabled(true);
  EXPECT_TRUE(registry.quickTranslate()->isEnabled());
  EXPECT_EQ(defaults->objectForKey("featureQuickTranslateEnabled"), plist::Value(true));
  EXPECT_FALSE(registry.nativeTranslator()->isEnabled());
  registry.quickTranslate()->modifyIsEnabled([](bool& enabled) { enabled = !enabled; });
  // The toggle runs on the stored true and writes false, giving one element per write.
  EXPECT_EQ(*received, (std::vector<bool>{false, true, false}));

  Settings(defaults).resetSettings();
  Settings(defaults).resetDebugSettings();
  EXPECT_TRUE(defaults->objectForKey("featureQuickTranslateEnabled").has_value());  // no table holds it
}

TEST_F(FeatureSwitchesTest, ReadAndStreamDifferForAMissingKeyWhenTheDefaultIsTrue) {
  // A switch built with a default of true: the read reports false for a missing key, while the
  // stream reports the default.
  UserDefaultsFeature feature(defaults, UserDefaultsFeature::Key::featureNativeTranslatorEnabled, "Native Translator", true);
  std::vector<platform::AnyCancellable> keep;
  EXPECT_FALSE(feature.isEnabled());
  EXPECT_EQ(collect(feature.rxEnabled(), keep), std::vector<bool>{true});
  feature.setIsEnabled(false);
  defaults->removeObjectForKey("featureNativeTranslatorEnabled");
  auto received = std::make_shared<std::vector<bool>>();
  // A new subscriber after the key is removed gets true again, so the stream's default does not
  // depend on earlier writes.
  auto cancellable = feature.rxEnabled() | platform::sink([received](bool value) { received->push_back(value); });
  EXPECT_EQ(*received, std::vector<bool>{true});
  EXPECT_EQ(UserDefaultsFeature::keyFromRawValue("featureNativeTranslatorEnabled"),
            UserDefaultsFeature::Key::featureNativeTranslatorEnabled);
  // Key raw values match case-sensitively.
  EXPECT_EQ(UserDefaultsFeature::keyFromRawValue("FeatureNativeTranslatorEnabled"), std::nullopt);
}

TEST(SystemSettings, OpensTheExtensionsPaneOncePerCallWhateverTheResult) {
  auto workspace = std::make_shared<RecordingWorkspace>();
  const SystemSettings settings(workspace);
  settings.openExtensionsPreferences();
  settings.openExtensionsPreferences();
  // Both calls open the same pane URL, even though the workspace reports failure each time.
  EXPECT_EQ(workspace->opened, (std::vector<std::string>{"file:///System/Library/PreferencePanes/Extensions.prefPane",
                                                        "file:///System/Library/PreferencePanes/Extensions.prefPane"}));
}

TEST(MapKeyboardShortcut, AbsentEmptyOrUndecodableDataGiveAnAbsentShortcutAndTheStreamGoesOn) {
  platform::PassthroughSubject<std::optional<plist::Data>, platform::Never> subject;
  std::vector<std::shared_ptr<KeyboardShortcut>> received;
  int finished = 0;
  auto cancellable = subject | mapKeyboardShortcut() |
                     platform::sink([&](const auto&) { ++finished; }, [&](const auto& shortcut) { received.push_back(shortcut); });
  std::optional<plist::Data> stored;
  CodableTransformer().encode(std::make_shared<KeyboardShortcut>(std::uint16_t{12}, CGEventFlags{}),
                              [&](std::vector<std::uint8_t> data) { stored = std::move(data); });
  ASSERT_TRUE(stored);
  // Absent data, empty data and bytes that are not a property list each yield a null shortcut
  // instead of ending the stream; only the fourth element, encoded above, decodes.
  for (const auto& element : {std::optional<plist::Data>(), std::optional<plist::Data>(plist::Data{}),
                              std::optional<plist::Data>(plist::Data{'x'}), stored}) {
    subject.send(element);
  }
  subject.send(platform::Completion<platform::Never>::finished());
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0], nullptr);
  EXPECT_EQ(received[1], nullptr);
  EXPECT_EQ(received[2], nullptr);
  ASSERT_NE(received[3], nullptr);
  EXPECT_EQ(received[3]->keyCode(), 12);
  // The completion is forwarded exactly once, after all four elements.
  EXPECT_EQ(finished, 1);
}
