/*
 * Tests AutoStarterLauncherApplication against a fake workspace and a settings subclass that both
 * append to one shared journal, so each test can assert the interleaved order of
 * running-application listings, lookups, launches, settings reads and termination. The fixture
 * builds the launcher over these fakes and installs two identifiers with bundle paths. It also
 * replaces the shared application's termination handler with one that journals "terminate" and
 * records the sender, and TearDown clears that handler. The last test checks AppDelegate's log
 * messages in a forked child and in-process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "AppDelegate.hpp"
#include "AutoStarterLauncherApplication.hpp"
#include "Core/Error.hpp"
#include "SystemLog/SystemLog.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TemporaryEnvironment.hpp"
#include "Util/TargetAction.hpp"
#include "Util/With.hpp"

namespace fs = std::filesystem;
namespace plist = platform::plist;
using Tarvo_Launcher::AppDelegate;
using Tarvo_Launcher::AutoStarterLauncherApplication;
using TarvoSettings::AutostartMode;


namespace {

// The configuration every launch is expected to carry: launch arguments holding only "--silent".
const plist::Dictionary silentConfiguration{
    {std::string(platform::Workspace::launchConfigurationArguments), plist::Array{"--silent"}}};

// Stands in for the workspace and writes what the launcher asks of it into one journal,
// together with the settings reads, so the order across both shows.
struct FakeWorkspace final : platform::Workspace {
  // A reference into the fixture's journal, which is declared before both fakes and so is built
  // before them and destroyed after them.
  std::vector<std::string>& journal;
  std::vector<platform::RunningApplication> running;
  // Maps an identifier to a bundle path; an identifier missing here makes urlForApplication return
  // nullopt, which the launcher must treat as not installed.
  std::map<std::string, fs::path> installed;
  // Paths whose launch throws a POSIX ENOENT error.
  std::set<fs::path> failing;
  // One entry per launch attempt, failed ones included, since recording happens before the throw.
  std::vector<std::uint64_t> options;
  std::vector<plist::Dictionary> configurations;

  explicit FakeWorkspace(std::vector<std::string>& sharedJournal) : journal(sharedJournal) {}

  std::vector<platform::RunningApplication> runningApplications() const override {
    journal.emplace_back("list running");
    return running;
  }
  std::optional<fs::path> urlForApplication(std::string_view identifier) const override {
    journal.push_back("locate " + std::string(identifier));
    const auto found = installed.find(std::string(identifier));
    return found == installed.end() ? std::nullopt : std::optional(found->second);
  }
  platform::RunningApplication launchApplication(const fs::path& url, platform::LaunchOptions launchOptions,
                                                 const plist::Dictionary& configuration) override {
    journal.push_back("launch " + url.string());
    options.push_back(launchOptions.rawValue);
    configurations.push_back(configuration);
    // Thrown only after journalling and recording, so a failed launch still shows as "launch …" in
    // the journal.
    if (failing.count(url) != 0) throw platform::SystemError::posix(ENOENT, url.string());
    return {};
  }
};

// The real store over a scratch suite, with the one read the launcher makes journalled.
struct FakeSettings final : TarvoSettings::Settings {
  std::vector<std::string>& journal;
  // Under launchHelper the run goes on to launch the main app; under disabled it stops after the
  // read.
  AutostartMode mode = AutostartMode::launchHelper;
  explicit FakeSettings(std::vector<std::string>& sharedJournal)
      : Settings(platform::UserDefaults::suite("launcher-test")), journal(sharedJournal) {}
  AutostartMode autostartMode() const override {
    journal.emplace_back("read autostartMode");
    return mode;
  }
};

class LauncherTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::vector<std::string> journal;
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>(journal);
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>(journal);
  std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
  std::vector<platform::Object*> terminations;
  // Declared after workspace and settings so that those shared pointers are already initialised
  // when the launcher is built from them.
  AutoStarterLauncherApplication launcher{platform::Bundle::main(), workspace,
                                          platform::DistributedNotificationCenter::defaultCenter(),
                                          platform::Application::shared(), settings};

  void SetUp() override {
    workspace->installed = {{"com.vantoro.TarvoUninstall", "/apps/Uninstall.app"},
                            {"com.vantoro.TarvoQuelmar", "/apps/Quelmar.app"}};
    platform::Application::shared()->setDelegate(delegate);
    platform::Application::shared()->setTerminationHandler([this](platform::Object* sender) {
      journal.emplace_back("terminate");
      terminations.push_back(sender);
    });
  }
  void TearDown() override { platform::Application::shared()->setTerminationHandler({}); }
};

}  // namespace

// The cases share one launcher and workspace, and the journal is cleared per case, so a launch
// shows as the last journal entry. The case with no identifier before a match shows that an entry
// without an identifier is passed over rather than ending the search.
TEST_F(LauncherTest, LaunchIfNeededMatchesTheIdentifierExactly) {
  struct Case {
    const char* name;
    std::vector<platform::RunningApplication> running;
    bool launches;
  };
  const std::vector<Case> cases = {
      {"nothing running", {}, true},
      {"running", {{"com.vantoro.TarvoQuelmar", 1, {}}}, false},
      {"other letter case", {{"com.vantoro.tarvoquelmar", 1, {}}}, true},
      {"prefix only", {{"com.vantoro.TarvoQuelmar.helper", 1, {}}}, true},
      {"no identifier before a match", {{std::nullopt, 1, {}}, {"com.vantoro.TarvoQuelmar", 2, {}}}, false},
      {"no identifier only", {{std::nullopt, 1, {}}}, true},
  };
  for (const auto& testCase : cases) {
    journal.clear();
    workspace->running = testCase.running;
    launcher.launchIfNeeded("com.vantoro.TarvoQuelmar");
    EXPECT_EQ(!journal.empty() && journal.back() == "launch /apps/Quelmar.app", testCase.launches) << testCase.name;
  }
  // Only the last launch's configuration and options are checked; they should be the silent
  // arguments and raw options 0.
  EXPECT_EQ(workspace->configurations.back(), silentConfiguration);
  EXPECT_EQ(workspace->options.back(), 0u);
}

// Uninstall is absent, so its lookup is followed by no launch, and the Quelmar launch throws. The
// run still reads the settings after the first lookup and still terminates, so neither outcome
// stops the sequence.
TEST_F(LauncherTest, NotInstalledOrFailingApplicationsAreSkippedQuietly) {
  workspace->installed.erase("com.vantoro.TarvoUninstall");
  workspace->failing = {"/apps/Quelmar.app"};
  launcher.run();
  EXPECT_EQ(journal, (std::vector<std::string>{"list running", "locate com.vantoro.TarvoUninstall", "read autostartMode",
                                               "list running", "locate com.vantoro.TarvoQuelmar",
                                               "launch /apps/Quelmar.app", "terminate"}));
}

TEST_F(LauncherTest, RunStartsUninstallFirstThenMainUnlessDisabledThenTerminatesThroughTheDelegate) {
  // Each mode reruns the same launcher; under disabled, Quelmar is never even listed or looked up.
  for (const auto mode : {AutostartMode::launchHelper, AutostartMode::disabled}) {
    journal.clear();
    terminations.clear();
    settings->mode = mode;
    launcher.run();
    std::vector<std::string> expected{"list running", "locate com.vantoro.TarvoUninstall", "launch /apps/Uninstall.app",
                                      "read autostartMode"};
    if (mode == AutostartMode::launchHelper) {
      expected.insert(expected.end(),
                      {"list running", "locate com.vantoro.TarvoQuelmar", "launch /apps/Quelmar.app"});
    }
    expected.emplace_back("terminate");
    EXPECT_EQ(journal, expected);
    // Delivered along the responder chain to the delegate, which asks with itself as sender.
    EXPECT_EQ(terminations, std::vector<platform::Object*>{delegate.get()});
  }
  // Covers every launch recorded across both modes.
  for (const auto& configuration : workspace->configurations) EXPECT_EQ(configuration, silentConfiguration);
}

TEST_F(LauncherTest, TerminateReportsWhetherTheActionWasDelivered) {
  EXPECT_TRUE(launcher.terminate());
  delegate.reset();  // the application holds its delegate weakly: nobody answers now
  EXPECT_FALSE(launcher.terminate());
  // Only the first terminate reached the handler.
  EXPECT_EQ(terminations.size(), 1u);
}

TEST_F(LauncherTest, TheDelegateAndTheLauncherAreObjectsThatWithAndControlsTake) {
  // with hands back the very pointer it was given.
  EXPECT_EQ(Util::with(delegate, [](std::shared_ptr<AppDelegate>&) {}), delegate);
  const auto sharedLauncher = std::make_shared<AutoStarterLauncherApplication>(
      platform::Bundle::main(), workspace, platform::DistributedNotificationCenter::defaultCenter(),
      platform::Application::shared(), settings);
  EXPECT_EQ(Util::with(sharedLauncher, [](std::shared_ptr<AutoStarterLauncherApplication>&) {}), sharedLauncher);

  platform::Control control;
  control.setAction("terminate");
  control.setTarget(delegate);
  EXPECT_TRUE(control.sendAction());
  control.setTarget(sharedLauncher);  // which sends it on to the delegate
  EXPECT_TRUE(control.sendAction());
  EXPECT_EQ(terminations, (std::vector<platform::Object*>{delegate.get(), delegate.get()}));
}

TEST(AppDelegate, WritesItsMessagesAroundTheRunAndTheLastOnlyWhenTerminateReturns) {
  // The settings suites opened by earlier tests run a thread, which a forked child lacks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TemporaryEnvironment environment;
  setenv("XDG_DATA_HOME", (environment.root() / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (environment.root() / "none").c_str(), 1);
  auto delegate = std::make_shared<AppDelegate>();
  platform::Application::shared()->setDelegate(delegate);

  // The child runs with no termination handler installed, and its atexit hook prints the captured
  // messages in brackets to stderr. The pattern demands exactly the first two messages and exit
  // code 0, so in the child terminate ends the process before "Autostarter Finished" is written.
  EXPECT_EXIT(
      {
        static auto* capture = new platform::SystemLogCapture();
        std::atexit([] {
          for (const auto& message : capture->messages()) std::fprintf(stderr, "[%s]", message.c_str());
        });
        delegate->applicationDidFinishLaunching({});
      },
      ::testing::ExitedWithCode(0), "^\\[Start Launcher\\]\\[Autostartet initialized\\]$");

  // In-process, a counting handler makes terminate return, so all three messages are logged and
  // the handler runs exactly once.
  platform::SystemLogCapture capture;
  int terminations = 0;
  platform::Application::shared()->setTerminationHandler([&](platform::Object*) { ++terminations; });
  delegate->applicationDidFinishLaunching({});
  // Cleared so that no later call reaches a handler that refers to this function's local counter.
  platform::Application::shared()->setTerminationHandler({});
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"Start Launcher", "Autostartet initialized", "Autostarter Finished"}));
}
