// The store as the applications of the suite use it together: separate processes on one
// suite, a disk that is slow (another process holds the suite's lock), writes off the main
// thread. Helper processes have the test's XDG folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "ChildProcess.hpp"
#include "Dispatch/DispatchQueue.hpp"
#include "Eventually.hpp"
#include "Streams/Sink.hpp"
#include "Streams/TestScheduler.hpp"
#include "SuiteTestFiles.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TemporaryEnvironment.hpp"

using namespace TarvoSettings;
namespace plist = platform::plist;
namespace fs = std::filesystem;
using platform::RunLoop;

namespace {


// The elements of a shortcut stream, received on the main thread.
struct ReceivedShortcuts {
  std::vector<ShortcutSettings> elements;
  platform::AnyCancellable cancellable;

  explicit ReceivedShortcuts(const SettingStream<ShortcutSettings>& stream)
      : cancellable(stream | platform::sink([this](const ShortcutSettings& element) { elements.push_back(element); })) {}
};

const ShortcutSettings written =
    ShortcutSettings::singleStroke(std::make_shared<KeyboardShortcut>(49, platform::CGEventFlags{0x100000}));

}  // namespace

class SharedSuiteTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::suite("shared");
  Settings settings{defaults};
  fs::path file = environment.preferences() / "shared.plist";
};

TEST_F(SharedSuiteTest, AnAutostartSwitchReachesEveryProcessWithoutSynchronizeAndSurvivesTheLogout) {
  EXPECT_EQ(settings.autostartMode(), AutostartMode::launchHelper);
  ChildProcess application(SETTINGS_WRITER, {"shared", "autostart", "2"});
  ASSERT_EQ(application.readLine(), "written");
  EXPECT_TRUE(eventually([&] { return settings.autostartMode() == AutostartMode::disabled; }))
      << "a running process reads what another one wrote";
  application.signal(SIGTERM);  // how a desktop session ends its applications
  EXPECT_EQ(application.wait(), 128 + SIGTERM);
  EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"autostartMode", 2}}));
  ChildProcess nextLogin(USER_DEFAULTS_WRITER, {"--read", "shared", "autostartMode"});
  EXPECT_EQ(nextLogin.readLine(), "2");
}

TEST_F(SharedSuiteTest, AnotherProcesssShortcutWriteIsOneFileReplacementAndOneElement) {
  ReceivedShortcuts received(settings.shortcutSettingsChanges());
  ASSERT_TRUE(RunLoop::runMainUntil([&] { return received.elements.size() == 1; }));
  FileReplacements replacements(environment.preferences(), "shared.plist");
  ChildProcess application(SETTINGS_WRITER, {"shared", "shortcut"});
  ASSERT_EQ(application.wait(), 0);
  ASSERT_TRUE(RunLoop::runMainUntil([&] { return received.elements.back() == written; }));
  EXPECT_EQ(replacements.take(), 1);
  EXPECT_EQ(received.elements, (std::vector<ShortcutSettings>{ShortcutSettings::doubleStroke(nullptr), written}));
}

// The debounce runs on virtual time: a writer thread preempted between its key writes for
// longer than the debounce would otherwise give two elements, as it may in real time.
TEST_F(SharedSuiteTest, AShortcutWriteOffTheMainThreadGivesOneElementAndWaitsForNoDiskHoweverSlow) {
  platform::TestScheduler debounce;
  ReceivedShortcuts received(settings.shortcutSettingsChanges(debounce));
  debounce.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(RunLoop::runMainUntil([&] { return received.elements.size() == 1; }));
  FileReplacements replacements(environment.preferences(), "shared.plist");
  ChildProcess holder(USER_DEFAULTS_WRITER, {"--hold-lock", "shared", "10"});
  ASSERT_EQ(holder.readLine(), "locked");

  std::thread([this, value = written] { settings.setShortcutSettings(value); }).join();
  EXPECT_TRUE(defaults->hasPendingWrites()) << "the write returned before the disk took it";
  debounce.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(RunLoop::runMainUntil([&] { return received.elements.size() == 2; }));
  EXPECT_EQ(received.elements.back(), written) << "the first element after the write is its final state";
  holder.writeLine("release");
  EXPECT_EQ(holder.wait(), 0);

  ASSERT_TRUE(eventually([&] { return !defaults->hasPendingWrites(); }));
  EXPECT_EQ(replacements.take(), 1);
  debounce.run();  // persisting the write reports no change
  (void)RunLoop::drainMain();
  EXPECT_EQ(received.elements.size(), 2u);
}

TEST_F(SharedSuiteTest, ReadsOfTheStoreNeverWaitForAnotherProcesssHoldOfTheFile) {
  ChildProcess holder(USER_DEFAULTS_WRITER, {"--hold-lock", "shared", "10"});
  ASSERT_EQ(holder.readLine(), "locked");
  std::thread writer([this] { settings.setSkippedLogin(true); });  // a write that synchronizes
  ASSERT_TRUE(eventually([&] { return defaults->boolForKey("skippedLogin"); }));  // it is under way
  EXPECT_EQ(settings.autostartMode(), AutostartMode::launchHelper);
  EXPECT_TRUE(settings.skippedLogin());
  holder.writeLine("release");
  EXPECT_EQ(holder.wait(), 0) << "the read waited for the other process's lock";
  writer.join();
  ASSERT_TRUE(eventually([&] { return !defaults->hasPendingWrites(); }));
  EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"skippedLogin", true}}));
}
