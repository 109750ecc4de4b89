// The built launcher, started as a login starts it, when the shared settings are hostile or
// out of reach: the suite file a FIFO or a link to /dev/zero, a configuration folder that
// cannot be made or written. The launcher must neither hang nor stop: it reads the defaults,
// or what the file holds, and starts the applications. Scratch XDG folders, the example
// bundles, real processes; every wait is bounded. These tests look at every process of the
// user, so they run alone (RUN_SERIAL).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "ChildProcess.hpp"
#include "ExampleApplications.hpp"
#include "HostileInputs.hpp"
#include "SuiteTestFiles.hpp"
#include "TemporaryEnvironment.hpp"
#include "Workspace/Workspace.hpp"

namespace fs = std::filesystem;

namespace {

const std::string mainStarted = "com.vantoro.TarvoQuelmar [\"--silent\"]";
const std::string uninstallStarted = "com.vantoro.TarvoUninstall [\"--silent\"]";

}  // namespace

class LauncherSettingsEndToEnd : public ExampleApplicationsTest {
 protected:
  fs::path suiteFile = environment.preferences() / "group.com.vantoro.Tarvo.plist";

  void SetUp() override {
    ExampleApplicationsTest::SetUp();
    fs::create_directories(environment.preferences());
  }

  // The launcher's exit status; none when it did not end within the bound (it is killed then).
  static std::optional<int> runLauncher(ChildProcess::Privileges privileges = ChildProcess::Privileges::kept) {
    ChildProcess launcher((fs::path(TARVO_LAUNCHER_BUNDLE) / "Contents/MacOS/TarvoLauncher").string(), {}, privileges);
    return launcher.wait(std::chrono::seconds(20));
  }

  // The applications' records of their starts, once `count` are there (bounded), sorted: two
  // applications started one after the other may write theirs in either order.
  std::vector<std::string> records(std::size_t count) const {
    auto lines = exampleRecords(record, count);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(LauncherSettingsEndToEnd, ASuiteFileThatIsNoRegularFileNeitherHangsNorStopsTheLauncher) {
  for (const auto& [name, plant] : hostileFiles) {
    fs::remove_all(suiteFile);
    fs::remove(record);
    plant(suiteFile);
    EXPECT_EQ(runLauncher(), 0) << name;
    // Nothing readable: the defaults, so both applications start.
    EXPECT_EQ(records(2), (std::vector<std::string>{mainStarted, uninstallStarted})) << name;
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(suiteFile))) << name << ": left as it was";
    TearDown();
  }
}

// A reader that took the comments' closing tags for structure would see one level and read
// autostart as disabled; the real nesting is refused as a whole, so the defaults hold.
TEST_F(LauncherSettingsEndToEnd, ASuiteNestedTooDeepIsUnreadableNotACrash) {
  std::ofstream(suiteFile, std::ios::binary)
      << platform::plist::crafted::deeplyNestedXml(200'000, "<key>autostartMode</key><integer>2</integer>");
  EXPECT_EQ(runLauncher(), 0);
  EXPECT_EQ(records(2), (std::vector<std::string>{mainStarted, uninstallStarted}));
}

TEST_F(LauncherSettingsEndToEnd, WherePreferencesCannotBeMadeTheLauncherStillStartsBothApplications) {
  const fs::path file = environment.root() / "file";
  std::ofstream(file) << "not a folder";
  const fs::path readOnly = environment.root() / "read-only-config";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    fs::path configurationHome;
    ChildProcess::Privileges privileges;  // dropped: the folder's mode holds even under root
  };
  const Case cases[] = {
      {"below a file", file / "config", ChildProcess::Privileges::kept},
      {"a read-only folder", readOnly, ChildProcess::Privileges::dropped},
  };
  for (const auto& [name, configurationHome, privileges] : cases) {
    fs::remove(record);
    setenv("XDG_CONFIG_HOME", configurationHome.c_str(), 1);
    EXPECT_EQ(runLauncher(privileges), 0) << name;
    EXPECT_EQ(records(2), (std::vector<std::string>{mainStarted, uninstallStarted})) << name;
    EXPECT_FALSE(fs::exists(configurationHome / "preferences")) << name;
    TearDown();
  }
  fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(LauncherSettingsEndToEnd, AReadOnlyConfigurationFolderGivesWhatTheSuiteHolds) {
  std::ofstream(suiteFile, std::ios::binary) << encodedSuite({{"autostartMode", 2}});
  fs::permissions(environment.preferences(), fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(environment.root() / "config", fs::perms::owner_read | fs::perms::owner_exec);
  // Without privileges, so that the folders' modes hold for the launcher even under root.
  EXPECT_EQ(runLauncher(ChildProcess::Privileges::dropped), 0);
  EXPECT_EQ(records(1), std::vector<std::string>{uninstallStarted});  // autostart is disabled
  fs::permissions(environment.root() / "config", fs::perms::owner_all);
  fs::permissions(environment.preferences(), fs::perms::owner_all);
}

// Shared settings that switch autostart off, but which another user could have written (their
// file, a link of theirs, or the user's file in a folder the group may write), are not obeyed:
// both applications start, and the file is left as it was.
TEST_F(LauncherSettingsEndToEnd, ASuiteAnotherUserCouldHaveWrittenIsNotObeyed) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool needsAnotherUser;
  };
  const auto write = [](const fs::path& file) {
    std::ofstream(file, std::ios::binary) << encodedSuite({{"autostartMode", 2}});
  };
  const Case cases[] = {
      {"a file of another user",
       [&] {
         write(suiteFile);
         ASSERT_EQ(::lchown(suiteFile.c_str(), 12345, 12345), 0);
       },
       true},
      {"a link of another user",
       [&] {
         write(suiteFile.string() + ".target");
         fs::create_symlink(suiteFile.filename().string() + ".target", suiteFile);
         ASSERT_EQ(::lchown(suiteFile.c_str(), 12345, 12345), 0);
       },
       true},
      {"the user's file in a folder the group can write",
       [&] {
         write(suiteFile);
         fs::permissions(environment.preferences(), fs::perms::group_write, fs::perm_options::add);
       },
       false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    if (testCase.needsAnotherUser && ::geteuid() != 0) {
      std::printf("skipped \"%s\": giving a file to another user takes root\n", testCase.name);
      continue;
    }
    fs::remove_all(environment.preferences());
    fs::create_directories(environment.preferences());
    fs::remove(record);
    testCase.plant();
    const auto before = fs::symlink_status(suiteFile);
    EXPECT_EQ(runLauncher(), 0);
    EXPECT_EQ(records(2), (std::vector<std::string>{mainStarted, uninstallStarted}));
    EXPECT_EQ(fs::symlink_status(suiteFile).type(), before.type()) << "left as it was";
    TearDown();
  }
}
