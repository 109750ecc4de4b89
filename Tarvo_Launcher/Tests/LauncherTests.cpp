#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "AppDelegate.hpp"
#include "AutoStarterLauncherApplication.hpp"
#include "Core/Error.hpp"
#include "SystemLog/SystemLog.hpp"
#include "TarvoSettings/Settings.hpp"
#include "TemporaryEnvironment.hpp"

namespace fs = std::filesystem;
namespace plist = platform::plist;
using Tarvo_Launcher::AppDelegate;
using Tarvo_Launcher::AutoStarterLauncherApplication;
using TarvoSettings::AutostartMode;

extern char** environ;

namespace {

const plist::Dictionary silentConfiguration{
    {std::string(platform::Workspace::launchConfigurationArguments), plist::Array{"--silent"}}};

// Stands in for the workspace and writes what the launcher asks of it into one journal,
// together with the settings reads, so the order across both shows.
struct FakeWorkspace final : platform::Workspace {
  std::vector<std::string>& journal;
  std::vector<platform::RunningApplication> running;
  std::map<std::string, fs::path> installed;
  std::set<fs::path> failing;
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
    if (failing.count(url) != 0) throw platform::SystemError::posix(ENOENT, url.string());
    return {};
  }
};

// The real store over a scratch suite, with the one read the launcher makes journalled.
struct FakeSettings final : TarvoSettings::Settings {
  std::vector<std::string>& journal;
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
  EXPECT_EQ(workspace->configurations.back(), silentConfiguration);
  EXPECT_EQ(workspace->options.back(), 0u);
}

TEST_F(LauncherTest, NotInstalledOrFailingApplicationsAreSkippedQuietly) {
  workspace->installed.erase("com.vantoro.TarvoUninstall");
  workspace->failing = {"/apps/Quelmar.app"};
  launcher.run();
  EXPECT_EQ(journal, (std::vector<std::string>{"list running", "locate com.vantoro.TarvoUninstall", "read autostartMode",
                                               "list running", "locate com.vantoro.TarvoQuelmar",
                                               "launch /apps/Quelmar.app", "terminate"}));
}

TEST_F(LauncherTest, RunStartsUninstallFirstThenMainUnlessDisabledThenTerminatesThroughTheDelegate) {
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
  for (const auto& configuration : workspace->configurations) EXPECT_EQ(configuration, silentConfiguration);
}

TEST_F(LauncherTest, TerminateReportsWhetherTheActionWasDelivered) {
  EXPECT_TRUE(launcher.terminate());
  delegate.reset();  // the application holds its delegate weakly: nobody answers now
  EXPECT_FALSE(launcher.terminate());
  EXPECT_EQ(terminations.size(), 1u);
}

TEST(AppDelegate, WritesItsMessagesAroundTheRunAndTheLastOnlyWhenTerminateReturns) {
  TemporaryEnvironment environment;
  setenv("XDG_DATA_HOME", (environment.root() / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (environment.root() / "none").c_str(), 1);
  auto delegate = std::make_shared<AppDelegate>();
  platform::Application::shared()->setDelegate(delegate);

  EXPECT_EXIT(
      {
        static auto* capture = new platform::SystemLogCapture();
        std::atexit([] {
          for (const auto& message : capture->messages()) std::fprintf(stderr, "[%s]", message.c_str());
        });
        delegate->applicationDidFinishLaunching({});
      },
      ::testing::ExitedWithCode(0), "^\\[Start Launcher\\]\\[Autostartet initialized\\]$");

  platform::SystemLogCapture capture;
  int terminations = 0;
  platform::Application::shared()->setTerminationHandler([&](platform::Object*) { ++terminations; });
  delegate->applicationDidFinishLaunching({});
  platform::Application::shared()->setTerminationHandler({});
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"Start Launcher", "Autostartet initialized", "Autostarter Finished"}));
}

// The built launcher, run as a login would run it, on the example bundles.
class LauncherEndToEnd : public ::testing::TestWithParam<std::optional<int>> {
 protected:
  TemporaryEnvironment environment;
  fs::path applications = environment.root() / "data" / "applications";
  fs::path record = environment.root() / "examples.log";
  std::vector<pid_t> started;

  void SetUp() override {
    setenv("XDG_DATA_HOME", (environment.root() / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (environment.root() / "no-system-applications").c_str(), 1);
    setenv("TARVO_EXAMPLES_LOG", record.c_str(), 1);
    setenv("TARVO_EXAMPLE_STAY", "1", 1);  // started applications keep running, as real ones do
    fs::create_directories(applications);
    for (const char* name : {"TarvoUninstall.app", "TarvoQuelmar.app"}) {
      fs::copy(fs::path(TARVO_EXAMPLES_FOLDER) / name, applications / name, fs::copy_options::recursive);
    }
  }
  void TearDown() override {
    for (const auto& application : platform::Workspace::shared()->runningApplications()) {
      if (application.bundleURL.parent_path() == applications) ::kill(application.processIdentifier, SIGKILL);
    }
  }

  static int run(const fs::path& program, std::vector<std::string> arguments, bool wait) {
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    if (!wait) return child;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> records(std::size_t atLeast) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines;
    do {
      lines.clear();
      std::ifstream stream(record);
      for (std::string line; std::getline(stream, line);) lines.push_back(line);
      if (lines.size() >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }

  std::multiset<std::string> runningExamples() const {
    std::multiset<std::string> identifiers;
    for (const auto& application : platform::Workspace::shared()->runningApplications()) {
      if (application.bundleURL.parent_path() == applications) identifiers.insert(application.bundleIdentifier.value_or("?"));
    }
    return identifiers;
  }
};

TEST_P(LauncherEndToEnd, StartsWhatIsMissingWithSilentAndExitsWithZero) {
  const auto storedMode = GetParam();
  if (storedMode) {
    auto suite = platform::UserDefaults::suite("group.com.vantoro.Tarvo");
    suite->setInteger("autostartMode", *storedMode);
    ASSERT_TRUE(suite->synchronize());
  }
  // The uninstall application is already running from its bundle.
  ASSERT_GT(run(applications / "TarvoUninstall.app/Contents/MacOS/TarvoUninstall", {}, false), 0);
  ASSERT_EQ(records(1), std::vector<std::string>{"com.vantoro.TarvoUninstall []"});

  EXPECT_EQ(run(fs::path(TARVO_LAUNCHER_BUNDLE) / "Contents/MacOS/TarvoLauncher", {}, true), 0);

  // Whatever the launcher started is running by the time it has exited.
  const bool mainExpected = storedMode != 2;
  std::multiset<std::string> expectedRunning{"com.vantoro.TarvoUninstall"};
  if (mainExpected) expectedRunning.insert("com.vantoro.TarvoQuelmar");
  EXPECT_EQ(runningExamples(), expectedRunning);
  std::vector<std::string> expectedRecords{"com.vantoro.TarvoUninstall []"};
  if (mainExpected) expectedRecords.emplace_back("com.vantoro.TarvoQuelmar [\"--silent\"]");
  EXPECT_EQ(records(expectedRecords.size()), expectedRecords);
}

INSTANTIATE_TEST_SUITE_P(AutostartMode, LauncherEndToEnd, ::testing::Values(std::nullopt, 1, 2),
                         [](const auto& parameter) { return parameter.param ? "stored" + std::to_string(*parameter.param) : std::string("absent"); });

TEST_F(LauncherEndToEnd, WithNothingRunningAndAutostartDisabledOnlyUninstallStarts) {
  auto suite = platform::UserDefaults::suite("group.com.vantoro.Tarvo");
  suite->setInteger("autostartMode", 2);
  ASSERT_TRUE(suite->synchronize());
  EXPECT_EQ(run(fs::path(TARVO_LAUNCHER_BUNDLE) / "Contents/MacOS/TarvoLauncher", {}, true), 0);
  EXPECT_EQ(runningExamples(), std::multiset<std::string>{"com.vantoro.TarvoUninstall"});
  EXPECT_EQ(records(1), std::vector<std::string>{"com.vantoro.TarvoUninstall [\"--silent\"]"});
}
