// How writes reach the suite file and other processes: in the background, in one piece, and
// never lost to a held lock or a killed process.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <cstdio>

#include "ChildProcess.hpp"
#include "Eventually.hpp"
#include "Locks/ThreadSafety.hpp"
#include "SuiteTestFiles.hpp"
#include "TemporaryEnvironment.hpp"
#include "UserDefaults/UserDefaults.hpp"

using platform::UserDefaults;
namespace plist = platform::plist;
namespace fs = std::filesystem;

// Every flush this process asks for, by the path it was made on, so that a test can count
// the flushes of its own folder (the suite thread may be flushing another test's suite).
namespace {
// Filled by the fsync below from any thread, including the suite thread, so it is read and written
// only under this mutex.
platform::Mutex flushedMutex;
std::vector<fs::path> flushedPaths TARVO_GUARDED_BY(flushedMutex);
}  // namespace

// Defining fsync here intercepts calls made in this process. Each call records the path that the
// descriptor refers to, read through /proc/self/fd, and then issues the system call directly so
// the override does not call itself. If the link cannot be read, an empty path is recorded, and it
// matches no folder prefix.
extern "C" int fsync(int descriptor) {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
  {
    platform::MutexLock lock(flushedMutex);
    flushedPaths.push_back(std::move(path));
  }
  return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

namespace {

// The flushes of files and folders in `folder` and below since the last call.
std::vector<fs::path> takeFlushes(const fs::path& folder) {
  // Clears every recorded path, not only those that matched, so the next call counts only flushes
  // made after this one.
  platform::MutexLock lock(flushedMutex);
  std::vector<fs::path> taken;
  for (const auto& path : flushedPaths) {
    if (path.string().starts_with(folder.string())) taken.push_back(path);
  }
  flushedPaths.clear();
  return taken;
}

}  // namespace

class PersistenceTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  // The same place SuiteFile::path gives: preferences/<suite>.plist.
  fs::path file(const std::string& suite) const { return environment.preferences() / (suite + ".plist"); }
};

TEST_F(PersistenceTest, AWriteThatNoSynchronizeFollowsReachesTheFileSoThatAKilledProcessLosesNothing) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    // Each signal uses its own suite name, such as unsynchronized-15 and unsynchronized-9, so the
    // second round never starts out with the first round's file.
    const std::string suite = "unsynchronized-" + std::to_string(signal);
    ChildProcess child(USER_DEFAULTS_WRITER, {"--write-and-stay", suite, "autostartMode", "2"});
    ASSERT_EQ(child.readLine(), "written");
    // The file must hold the value before the signal arrives, so the check after the kill can only
    // pass if the write came from the background and not from anything done on the way out.
    EXPECT_TRUE(eventually([&] { return readSuiteFile(file(suite)) == plist::Dictionary{{"autostartMode", 2}}; }))
        << "the running writer persisted in the background";
    child.signal(signal);
    EXPECT_EQ(child.wait(), 128 + signal);
    EXPECT_EQ(readSuiteFile(file(suite)), (plist::Dictionary{{"autostartMode", 2}}));
  }
}

// Writes made close together reach the file together: a burst is not a flush per write.
TEST_F(PersistenceTest, ABurstOfWritesWithoutSynchronizeReachesTheFileInAFewReplacements) {
  auto defaults = UserDefaults::suite("burst");
  (void)takeFlushes(environment.preferences());
  constexpr int writes = 200;
  // 200 writes go round key0 to key9. The last write to key9 has index 199, so the wait ends only
  // once the final value is on disk.
  for (int index = 0; index < writes; ++index) defaults->setInteger("key" + std::to_string(index % 10), index);
  EXPECT_TRUE(eventually([&] {
    const auto stored = readSuiteFile(file("burst"));
    return stored.size() == 10 && stored.at("key9") == plist::Value(writes - 1);
  }));
  // Three flushes at most for all 200 writes, counting only this folder.
  EXPECT_LE(takeFlushes(environment.preferences()).size(), 3u);
}

TEST_F(PersistenceTest, ReadsTakeInAnotherProcesssCompletedWritesWithoutAnyObserver) {
  auto defaults = UserDefaults::suite("fresh");
  EXPECT_EQ(defaults->integerForKey("autostartMode"), 0);
  // Writes 2 and then 1, so the second round shows that a later write replaces an earlier one and
  // that the first value read does not stick.
  for (const char* value : {"2", "1"}) {
    ChildProcess writer(USER_DEFAULTS_WRITER, {"--write", "fresh", "autostartMode", value});
    ASSERT_EQ(writer.readLine(), "ok");
    EXPECT_TRUE(eventually([&] { return defaults->integerForKey("autostartMode") == std::atoi(value); })) << value;
  }
}

TEST_F(PersistenceTest, AProcessThatDoesNotWatchItsSuitesReadsThemWithoutAThreadAndStillPersistsItsWrites) {
  auto defaults = UserDefaults::suite("read-once");
  defaults->setInteger("autostartMode", 2);
  // Synchronized so that both readers find autostartMode 2 in the file.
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
    // The helper prints the value and the number of threads it added. value_or("") turns a missing
    // line into a failed parse that shows the empty line.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &value, &threadsAdded), 2) << line;
    EXPECT_EQ(value, 2) << row.watched;
    // A lower bound when watched, since extra runtime threads may appear. Exactly zero when
    // unwatched.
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
    // The unwatched writer must add logLevel while keeping the autostartMode written earlier, and
    // it must do so while still running.
    return readSuiteFile(file("read-once")) == plist::Dictionary{{"autostartMode", 2}, {"logLevel", 3}};
  })) << "the unwatched writer persisted in the background";
  // Tells the writer to end, and the wait confirms it exits with 0.
  writer.writeLine("done");
  EXPECT_EQ(writer.wait(), 0);
}

TEST_F(PersistenceTest, AChangeGroupIsOneFileReplacementMadeOffTheWritingThreadHoweverLongTheLockIsHeld) {
  auto defaults = UserDefaults::suite("grouped");
  defaults->setInteger("before", 1);
  ASSERT_TRUE(defaults->synchronize());
  // Created after the synchronize, so the earlier replacement of the file is not included in
  // take().
  FileReplacements replacements(environment.preferences(), "grouped.plist");
  (void)takeFlushes(environment.preferences());
  // Another process holds the suite's lock: as slow as a disk can be.
  ChildProcess holder(USER_DEFAULTS_WRITER, {"--hold-lock", "grouped", "30"});
  ASSERT_EQ(holder.readLine(), "locked");
  {
    // Each synchronize inside the group returns true even though another process holds the lock,
    // so none of them waited on it.
    UserDefaults::ChangeGroup group(*defaults);
    defaults->setBool("shortcutDisabled", false);
    EXPECT_TRUE(defaults->synchronize());
    defaults->setBool("singleShortcutEnabled", true);
    EXPECT_TRUE(defaults->synchronize());
    defaults->setObject("keyboardShortcut", plist::Value(plist::Data{1, 2}));
    EXPECT_TRUE(defaults->synchronize());
  }
  // Once the group ends the writes are still pending, since the lock is still held.
  EXPECT_TRUE(defaults->hasPendingWrites());
  holder.writeLine("release");
  EXPECT_EQ(holder.wait(), 0) << "the writes did not wait for the lock";
  ASSERT_TRUE(eventually([&] { return !defaults->hasPendingWrites(); }));
  EXPECT_EQ(replacements.take(), 1);
  const auto flushes = takeFlushes(environment.preferences());
  ASSERT_EQ(flushes.size(), 1u) << "one flush, of the new file";
  EXPECT_TRUE(flushes.front().filename().string().starts_with(".grouped.plist.")) << flushes.front();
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
  // With the lock held, synchronize gives up after its bounded wait and returns false. The value
  // can still be read, and the write stays pending until the background retry after release.
  EXPECT_FALSE(defaults->synchronize());
  EXPECT_EQ(defaults->integerForKey("key"), 1);
  EXPECT_TRUE(defaults->hasPendingWrites());
  holder.writeLine("release");
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_TRUE(eventually([&] { return !defaults->hasPendingWrites(); }));
  EXPECT_EQ(readSuiteFile(file("contended")), (plist::Dictionary{{"key", 1}}));
}

TEST_F(PersistenceTest, WritesOfASuiteWhoseLastObjectWentAwayWhileTheLockWasHeldAreMadeOnceItIsFree) {
  auto defaults = UserDefaults::suite("abandoned");
  ChildProcess other(USER_DEFAULTS_WRITER, {"--write", "abandoned", "other", "1"});
  ASSERT_EQ(other.readLine(), "ok");
  // Only once this object reads the other process's write is the suite known to be watched.
  ASSERT_TRUE(eventually([&] { return defaults->integerForKey("other") == 1; })) << "the suite is watched";
  ChildProcess holder(USER_DEFAULTS_WRITER, {"--hold-lock", "abandoned", "30"});
  ASSERT_EQ(holder.readLine(), "locked");
  {
    // Only the way out writes, so that no background write of the suite is under way then.
    auto paused = UserDefaults::suite("abandoned", {.backgroundPersistenceDelay = std::nullopt});
    paused->setInteger("key", 1);
    defaults.reset();
    // After both resets no object of the suite is left, and the pending write must still be made
    // once the lock is free, alongside other=1.
    paused.reset();  // its last object: the write it tries on the way out finds the lock held
  }
  holder.writeLine("release");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(eventually([&] {
    return readSuiteFile(file("abandoned")) == plist::Dictionary{{"other", 1}, {"key", 1}};
  }));
}

TEST_F(PersistenceTest, TheOptionsOfAnOpeningLeaveOtherSuitesAlone) {
  auto paused = UserDefaults::suite("paused", {.backgroundPersistenceDelay = std::nullopt});
  auto plain = UserDefaults::suite("plain");
  paused->setInteger("key", 1);
  plain->setInteger("key", 1);
  EXPECT_TRUE(eventually([&] { return !plain->hasPendingWrites(); })) << "persisted in the background";
  // A nullopt delay means no background write, but only for the object opened with it. synchronize
  // still writes.
  EXPECT_TRUE(paused->hasPendingWrites());
  EXPECT_TRUE(paused->synchronize());
  EXPECT_EQ(readSuiteFile(file("paused")), (plist::Dictionary{{"key", 1}}));
}

TEST_F(PersistenceTest, ReadsTakeInAnotherProcesssWritesAlsoAfterThePreferencesFolderWasRemoved) {
  auto defaults = UserDefaults::suite("removed");
  for (const char* value : {"2", "1"}) {
    ChildProcess writer(USER_DEFAULTS_WRITER, {"--write", "removed", "autostartMode", value});
    ASSERT_EQ(writer.readLine(), "ok");
    EXPECT_TRUE(eventually([&] { return defaults->integerForKey("autostartMode") == std::atoi(value); })) << value;
    // After the first round the folder is gone, so the second writer has to make it again, and the
    // reader has to see the new value all the same.
    fs::remove_all(environment.preferences());  // the user clears the settings by hand
  }
}

TEST_F(PersistenceTest, TheSuiteThreadKeepsToTheProcessorsTheProcessWasStartedOn) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: nothing to keep to";
  // The lowest processor this thread may use, which is set and so ends the loop.
  int chosen = 0;
  while (!CPU_ISSET(chosen, &allowed)) ++chosen;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(chosen, &one);
  // Only this thread is pinned. The child spawned next inherits that set, and the test's own
  // affinity is restored straight after.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // as taskset starts a program
  ChildProcess child(USER_DEFAULTS_WRITER, {"--thread-processors", "pinned"});
  ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(child.readLine(), std::to_string(chosen));
  // After the one processor number the helper writes nothing more: it ends or times out, and
  // readLine gives nullopt either way.
  EXPECT_EQ(child.readLine(), std::nullopt) << "every thread on the chosen processor";
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(PersistenceTest, WhatAWriterKilledWhileSynchronizingLeavesIsNoLargerThanItsFileAndIsRemovedByTheNextWrite) {
  // Sizes of the leftover .killed.plist.* temporaries, leaving out the lock file.
  const auto temporaries = [&] {
    std::vector<std::uintmax_t> sizes;
    for (const auto& entry : fs::directory_iterator(environment.preferences())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".killed.plist.") && name != ".killed.plist.lock") sizes.push_back(entry.file_size());
    }
    return sizes;
  };
  std::vector<std::uintmax_t> leftovers;
  for (int round = 0; round < 20; ++round) {
    const std::string prefix = "round" + std::to_string(round) + "-";
    ChildProcess writer(USER_DEFAULTS_WRITER, {"killed", prefix, "1000000", "sync"});
    // Waits until the writer has written at least its second key, for example round3-1, so that
    // the kill lands while it is still synchronizing.
    ASSERT_TRUE(eventually([&] { return readSuiteFile(file("killed")).contains(prefix + "1"); }));
    writer.signal(SIGKILL);  // most of a synchronization is the flush: it is most likely cut there
    ASSERT_EQ(writer.wait(), 128 + SIGKILL);
    const auto left = temporaries();
    leftovers.insert(leftovers.end(), left.begin(), left.end());
  }
  auto defaults = UserDefaults::suite("killed");
  defaults->setInteger("mine", 1);
  ASSERT_TRUE(defaults->synchronize());
  // The write made while holding the lock has removed every leftover from all 20 rounds.
  EXPECT_TRUE(temporaries().empty());
  // A leftover held what its writer was writing: a key fewer or more than this file, never
  // space set aside beyond it.
  const auto written = fs::file_size(file("killed"));
  // Compared with twice the final file, which holds more keys than any cut-off round. A leftover
  // with space reserved beyond its contents would exceed this.
  for (const auto size : leftovers) EXPECT_LT(size, 2 * written);
}
