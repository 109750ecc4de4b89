/*
 * Tests the setting streams built over a UserDefaults suite. Each stream sends the key's current
 * value on subscription and then one element per write to that key, converted to its type with a
 * fallback for values of the wrong kind. Subscribers record the elements and whether each arrived
 * on the main thread. Later tests cover sharing one stream between subscribers and writes from
 * another thread. They also cover the shortcut stream, which waits 10 ms on a test scheduler
 * before sending the final state, and the same streams offered through the SettingsProtocol
 * interface.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Dispatch/DispatchQueue.hpp"
#include "Streams/Sink.hpp"
#include "Streams/TestScheduler.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TarvoSettings/SettingsStreams.hpp"
#include "TemporaryEnvironment.hpp"

using namespace TarvoSettings;
namespace plist = platform::plist;
using platform::logging::Level;

namespace {

// What a subscriber of a setting stream received, and on which thread.
template <typename Element>
struct Received {
  std::vector<Element> elements;
  bool allOnMainThread = true;
  // The sink captures this, so the object must stay at its address while the subscription is live.
  platform::AnyCancellable cancellable;

  explicit Received(const SettingStream<Element>& stream)
      : cancellable(stream | platform::sink([this](const Element& element) {
                      // Stays false once any element arrives off the main thread.
                      allOnMainThread = allOnMainThread && platform::isMainThread();
                      elements.push_back(element);
                    })) {}
};

}  // namespace

class SettingsStreamsTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::suite("streams");
};

TEST_F(SettingsStreamsTest, BooleanStreamsGiveTheCurrentValueFirstThenEachChange) {
  Received<bool> received(streams::booleanChanges(defaults, "pasteSource"));
  // The number 5 reads true, while the string YES falls back to the stream's default: false here,
  // and true for privacySaveTexts below.
  defaults->setObject("pasteSource", plist::Value(5));
  defaults->setObject("pasteSource", plist::Value("YES"));
  defaults->setBool("pasteSource", false);
  defaults->setBool("pasteSource", false);  // equal elements are not dropped
  defaults->setBool("customURLEnabled", true);  // another key: nothing
  EXPECT_EQ(received.elements, (std::vector<bool>{false, true, false, false, false}));
  EXPECT_TRUE(received.allOnMainThread);

  Received<bool> privacy(streams::booleanChanges(defaults, "privacySaveTexts", true));
  defaults->setObject("privacySaveTexts", plist::Value("YES"));
  defaults->setBool("privacySaveTexts", false);
  EXPECT_EQ(privacy.elements, (std::vector<bool>{true, true, false}));
}

TEST_F(SettingsStreamsTest, ElementRulesOfTheTypedStreams) {
  Received<std::optional<std::string>> customURL(streams::optionalStringChanges(defaults, "customURL"));
  defaults->setObject("customURL", plist::Value("https://example.invalid"));
  // A value that is not a string reads as absent, the same as removing the key.
  defaults->setObject("customURL", plist::Value(7));
  defaults->removeObjectForKey("customURL");
  EXPECT_EQ(customURL.elements, (std::vector<std::optional<std::string>>{
                                    std::nullopt, "https://example.invalid", std::nullopt, std::nullopt}));

  Received<std::optional<Level>> logLevel(streams::logLevelChanges(defaults));
  // Only the exact lower-case name parses; other names, other letter case and numbers read as
  // absent.
  for (const auto& stored : {plist::Value("debug"), plist::Value("Debug"), plist::Value("verbose"), plist::Value(1)}) {
    defaults->setObject("logLevel", stored);
  }
  EXPECT_EQ(logLevel.elements,
            (std::vector<std::optional<Level>>{std::nullopt, Level::debug, std::nullopt, std::nullopt, std::nullopt}));

  Received<AutostartMode> autostart(streams::autostartModeChanges(defaults));
  for (const auto& stored : {plist::Value(2), plist::Value(1), plist::Value(0), plist::Value(3), plist::Value("2"),
                             plist::Value(2.0)}) {
    defaults->setObject("autostartMode", stored);
  }
  using enum AutostartMode;
  // The integer 2 and the real 2.0 read disabled; absence, 1, 0, 3 and the string 2 all read
  // launchHelper.
  EXPECT_EQ(autostart.elements,
            (std::vector<AutostartMode>{launchHelper, disabled, launchHelper, launchHelper, launchHelper, launchHelper, disabled}));

  Received<std::vector<std::string>> blacklist(streams::blacklistItemsChanges(defaults));
  defaults->setObject("blacklistItems", plist::Value(plist::Array{"a", "b"}));
  defaults->setObject("blacklistItems", plist::Value(plist::Array{"a", 1}));
  // An array with any non-string item reads as empty, not as its string items.
  EXPECT_EQ(blacklist.elements, (std::vector<std::vector<std::string>>{{}, {"a", "b"}, {}}));

  Received<DocumentsDefaultFolder> folder(streams::documentsDefaultFolderChanges(defaults));
  // Data that does not decode reads as askAlways, the same as an absent key.
  defaults->setObject("documentsDefaultFolder", plist::Value(plist::Data{'n', 'o'}));
  EXPECT_EQ(folder.elements, (std::vector<DocumentsDefaultFolder>{DocumentsDefaultFolder::askAlways(),
                                                                   DocumentsDefaultFolder::askAlways()}));
  Received<PDFMechanismSetting> pdf(streams::pdfMechanismChanges(defaults));
  // A write through Settings reaches the stream, and removing the key returns it to ask.
  Settings(defaults).setPdfMechanism(PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation));
  defaults->removeObjectForKey("pdfMechanism");
  EXPECT_EQ(pdf.elements, (std::vector<PDFMechanismSetting>{PDFMechanismSetting::ask(),
                                                             PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation),
                                                             PDFMechanismSetting::ask()}));
}

TEST_F(SettingsStreamsTest, ASecondSubscriberGetsTheLatestElementAndTwoBuildsAreIndependent) {
  const auto stream = streams::booleanChanges(defaults, "skippedLogin");
  Received<bool> first(stream);
  defaults->setBool("skippedLogin", true);
  Received<bool> second(stream);
  // A later subscriber starts from the latest value, true, not from the initial false.
  EXPECT_EQ(second.elements, std::vector<bool>{true});
  Received<bool> independent(streams::booleanChanges(defaults, "skippedLogin"));
  first.cancellable.cancel();
  second.cancellable.cancel();
  defaults->setBool("skippedLogin", false);
  // A separately built stream keeps receiving after both subscribers of the first are cancelled,
  // and the cancelled ones get nothing more.
  EXPECT_EQ(independent.elements, (std::vector<bool>{true, false}));
  EXPECT_EQ(first.elements, (std::vector<bool>{false, true}));
}

TEST_F(SettingsStreamsTest, ElementsFromAnotherThreadArriveOnTheMainThread) {
  Received<bool> received(streams::booleanChanges(defaults, "snapshotShortcut"));
  std::thread([&] { defaults->setBool("snapshotShortcut", true); }).join();
  // The write on another thread is delivered asynchronously, so the main run loop must run until
  // both the initial and the new element arrive.
  EXPECT_TRUE(platform::RunLoop::runMainUntil([&] { return received.elements.size() == 2; }));
  EXPECT_TRUE(received.allOnMainThread);
}

TEST_F(SettingsStreamsTest, OneShortcutWriteGivesOneElementTheFinalStateAfterTenMilliseconds) {
  auto settings = std::make_shared<Settings>(defaults);
  platform::TestScheduler scheduler;
  Received<ShortcutSettings> received(streams::shortcutSettingsChanges(
      defaults, [settings] { return settings->shortcutSettings(); }, scheduler));
  EXPECT_TRUE(received.elements.empty());  // even the first element waits 10 ms
  scheduler.advance(std::chrono::milliseconds(10));
  ASSERT_EQ(received.elements.size(), 1u);
  // With nothing stored, the shortcut settings read as doubleStroke with no shortcut.
  EXPECT_EQ(received.elements[0], ShortcutSettings::doubleStroke(nullptr));

  settings->setShortcutSettings(ShortcutSettings::singleStroke(nullptr));  // up to three keys, one by one
  // Nine milliseconds are not enough; the element arrives only once the full 10 ms have passed
  // since the write.
  scheduler.advance(std::chrono::milliseconds(9));
  EXPECT_EQ(received.elements.size(), 1u);
  scheduler.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(received.elements.size(), 2u);
  EXPECT_EQ(received.elements[1], ShortcutSettings::singleStroke(nullptr));
  // A write to an unrelated key schedules nothing, so running the scheduler to its end adds no
  // element.
  defaults->setBool("customURLEnabled", true);
  scheduler.run();
  EXPECT_EQ(received.elements.size(), 2u);
}

TEST_F(SettingsStreamsTest, TheStoreOffersEachStreamThroughItsInterface) {
  const auto store = std::make_shared<Settings>(defaults);
  const std::shared_ptr<SettingsProtocol> settings = store;
  Received<AutostartMode> autostart(settings->autostartModeChanges());
  Received<bool> privacy(settings->privacySaveTextsChanges());
  Received<std::optional<std::string>> proxyHost(settings->proxymanHostNameChanges());
  settings->setAutostartMode(AutostartMode::disabled);
  settings->setProxymanHostName("proxy.invalid");
  settings->resetSettings();
  EXPECT_EQ(autostart.elements, (std::vector<AutostartMode>{AutostartMode::launchHelper, AutostartMode::disabled,
                                                            AutostartMode::launchHelper}));
  // Absent reads true here, false as a property; the reset reports the removal again.
  EXPECT_EQ(privacy.elements, (std::vector<bool>{true, true}));
  EXPECT_FALSE(settings->privacySaveTexts());
  // There is no third element, because the reset sends nothing for this key.
  EXPECT_EQ(proxyHost.elements, (std::vector<std::optional<std::string>>{std::nullopt, "proxy.invalid"}));

  platform::TestScheduler scheduler;
  Received<ShortcutSettings> shortcut(store->shortcutSettingsChanges(scheduler));
  settings->setShortcutSettings(ShortcutSettings::none(nullptr));
  scheduler.run();
  // The write comes within the first 10 ms, so the initial state and the write yield one element
  // with the final value.
  EXPECT_EQ(shortcut.elements, std::vector<ShortcutSettings>{ShortcutSettings::none(nullptr)});
}
