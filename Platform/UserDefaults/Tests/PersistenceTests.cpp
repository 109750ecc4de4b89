// How writes reach the suite file and other processes: in the background, in one piece, and
// never lost to a held lock or a killed process.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "ChildProcess.hpp"
#include "Eventually.hpp"
#include "SuiteTestFiles.hpp"
#include "TemporaryEnvironment.hpp"
#include "UserDefaults/UserDefaults.hpp"

using platform::UserDefaults;
namespace plist = platform::plist;
namespace fs = std::filesystem;

namespace {


}  // namespace

class PersistenceTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  fs::path file(const std::string& suite) const { return environment.preferences() / (suite + ".plist"); }
};

TEST_F(PersistenceTest, AWriteThatNoSynchronizeFollowsReachesTheFileSoThatAKilledProcessLosesNothing) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    const std::string suite = "unsynchronized-" + std::to_string(signal);
    ChildProcess child(USER_DEFAULTS_WRITER, {"--write-and-stay", suite, "autostartMode", "2"});
    ASSERT_EQ(child.readLine(), "written");
    EXPECT_TRUE(eventually([&] { return readSuiteFile(file(suite)) == plist::Dictionary{{"autostartMode", 2}}; }))
        << "the running writer persisted in the background";
    child.signal(signal);
    EXPECT_EQ(child.wait(), 128 + signal);
    EXPECT_EQ(readSuiteFile(file(suite)), (plist::Dictionary{{"autostartMode", 2}}));
  }
}

TEST_F(PersistenceTest, ReadsTakeInAnotherProcesssCompletedWritesWithoutAnyObserver) {
  auto defaults = UserDefaults::suite("fresh");
  EXPECT_EQ(defaults->integerForKey("autostartMode"), 0);
  for (const char* value : {"2", "1"}) {
    ChildProcess writer(USER_DEFAULTS_WRITER, {"--write", "fresh", "autostartMode", value});
    ASSERT_EQ(writer.readLine(), "ok");
    EXPECT_TRUE(eventually([&] { return defaults->integerForKey("autostartMode") == std::atoi(value); })) << value;
  }
}

TEST_F(PersistenceTest, AProcessThatDoesNotWatchItsSuitesReadsThemWithoutAThreadAndStillPersistsItsWrites) {
  auto defaults = UserDefaults::suite("read-once");
  defaults->setInteger("autostartMode", 2);
  ASSERT_TRUE(defaults->synchronize());
  // The watched row shows that the count sees the watch's thread (a sanitizer's runtime may add
  // one of its own beside it).
  struct Case {
    std::vector<std::string> arguments;
    bool watched;
  };
  const Case cases[] = {
      {{"--read-and-count-threads", "read-once", "autostartMode"}, true},
      {{"--unwatched", "--read-and-count-threads", "read-once", "autostartMode"}, false},
  };
  for (const auto& row : cases) {
    ChildProcess reader(USER_DEFAULTS_WRITER, row.arguments);
    const auto line = reader.readLine().value_or("");
    int value = 0;
    int threadsAdded = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &value, &threadsAdded), 2) << line;
    EXPECT_EQ(value, 2) << row.watched;
    if (row.watched) {
      EXPECT_GE(threadsAdded, 1);
    } else {
      EXPECT_EQ(threadsAdded, 0);
    }
    EXPECT_EQ(reader.wait(), 0);
  }

  ChildProcess writer(USER_DEFAULTS_WRITER, {"--unwatched", "--write-and-stay", "read-once", "logLevel", "3"});
  ASSERT_EQ(writer.readLine(), "written");
  EXPECT_TRUE(eventually([&] {
    return readSuiteFile(file("read-once")) == plist::Dictionary{{"autostartMode", 2}, {"logLevel", 3}};
  })) << "the unwatched writer persisted in the background";
  writer.writeLine("done");
  EXPECT_EQ(writer.wait(), 0);
}

TEST_F(PersistenceTest, AChangeGroupIsOneFileReplacementMadeOffTheWritingThreadHoweverLongTheLockIsHeld) {
  auto defaults = UserDefaults::suite("grouped");
  defaults->setInteger("before", 1);
  ASSERT_TRUE(defaults->synchronize());
  FileReplacements replacements(environment.preferences(), "grouped.plist");
  // Another process holds the suite's lock: as slow as a disk can be.
  ChildProcess holder(USER_DEFAULTS_WRITER, {"--hold-lock", "grouped", "30"});
  ASSERT_EQ(holder.readLine(), "locked");
  {
    UserDefaults::ChangeGroup group(*defaults);
    defaults->setBool("shortcutDisabled", false);
    EXPECT_TRUE(defaults->synchronize());
    defaults->setBool("singleShortcutEnabled", true);
    EXPECT_TRUE(defaults->synchronize());
    defaults->setObject("keyboardShortcut", plist::Value(plist::Data{1, 2}));
    EXPECT_TRUE(defaults->synchronize());
  }
  EXPECT_TRUE(defaults->hasPendingWrites());
  holder.writeLine("release");
  EXPECT_EQ(holder.wait(), 0) << "the writes did not wait for the lock";
  ASSERT_TRUE(eventually([&] { return !defaults->hasPendingWrites(); }));
  EXPECT_EQ(replacements.take(), 1);
  EXPECT_EQ(readSuiteFile(file("grouped")), (plist::Dictionary{{"before", 1},
                                                               {"shortcutDisabled", false},
                                                               {"singleShortcutEnabled", true},
                                                               {"keyboardShortcut", plist::Data{1, 2}}}));
}

TEST_F(PersistenceTest, AHeldLockFailsSynchronizeAfterABoundedWaitAndTheWriteIsMadeOnceTheLockIsFree) {
  auto defaults = UserDefaults::suite("contended");
  ChildProcess holder(USER_DEFAULTS_WRITER, {"--hold-lock", "contended", "30"});
  ASSERT_EQ(holder.readLine(), "locked");
  defaults->setInteger("key", 1);
  EXPECT_FALSE(defaults->synchronize());
  EXPECT_EQ(defaults->integerForKey("key"), 1);
  EXPECT_TRUE(defaults->hasPendingWrites());
  holder.writeLine("release");
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(eventually([&] { return !defaults->hasPendingWrites(); }));
  EXPECT_EQ(readSuiteFile(file("contended")), (plist::Dictionary{{"key", 1}}));
}
