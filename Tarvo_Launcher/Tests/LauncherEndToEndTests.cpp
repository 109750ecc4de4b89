// The built launcher, started as a login starts it, on the example bundles in a scratch XDG
// environment. These tests look at every process of the user, so they run alone (RUN_SERIAL).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "TemporaryEnvironment.hpp"
#include "UserDefaults/UserDefaults.hpp"
#include "Workspace/Workspace.hpp"

namespace fs = std::filesystem;

extern char** environ;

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
