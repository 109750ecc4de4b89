/*
 * Tests UserDefaults suites against a fixture whose TemporaryEnvironment points HOME and
 * XDG_CONFIG_HOME into a fresh temporary folder, so every suite file a test touches lives under
 * environment.preferences(). The tests cover typed reads, how stored and registered values rank,
 * rejected names, folders that cannot be made or written, atomic binary writes, and merges across
 * processes. They also plant corrupt, hostile, unreadable and untrusted files. Second processes
 * run the USER_DEFAULTS_WRITER program, through runWriter for its exit status or through
 * ChildProcess for the lines it prints. Results are checked by decoding files with readSuiteFile
 * and by listing kept-aside copies with filesStartingWith.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "ChildProcess.hpp"
#include "Eventually.hpp"
#include "PropertyList/Codec.hpp"
#include "SuiteTestFiles.hpp"
#include "SystemLog/SystemLog.hpp"
#include "TemporaryEnvironment.hpp"
#include "UserDefaults/UserDefaults.hpp"

using platform::UserDefaults;
namespace plist = platform::plist;
namespace fs = std::filesystem;

// Passed to posix_spawn so the writer inherits this process's environment, including the HOME and
// XDG_CONFIG_HOME set by the fixture, and so opens the same suite files.
extern char** environ;

namespace {

// Runs the writer in its argument form "suite prefix count mode" and blocks until it exits; gives
// its exit status, or -1 when the spawn fails or the child ended without a normal exit.
int runWriter(const std::string& suite, const std::string& prefix, int count, const std::string& mode) {
  std::string countText = std::to_string(count);
  // posix_spawn takes non-const char* arguments, hence the casts; the list ends with nullptr, and
  // countText is a local copy so its data() is writable.
  char* arguments[] = {const_cast<char*>(USER_DEFAULTS_WRITER), const_cast<char*>(suite.c_str()),
                       const_cast<char*>(prefix.c_str()), countText.data(), const_cast<char*>(mode.c_str()),
                       nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, USER_DEFAULTS_WRITER, nullptr, nullptr, arguments, environ) != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole file as bytes; an empty string when the file cannot be opened.
std::string contentsOf(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}



}  // namespace

// Google Test constructs the fixture anew for every test, so each test gets its own temporary
// folder, which the environment's destructor removes afterwards.
class UserDefaultsTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;

  // Lists entries of the preferences folder whose file name begins with `prefix`.
  // directory_iterator throws when that folder does not exist, so callers use it only once the
  // folder has been made.
  [[nodiscard]] std::vector<fs::path> filesStartingWith(const std::string& prefix) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(environment.preferences())) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(UserDefaultsTest, TypedReadsFollowOneRule) {
  auto defaults = UserDefaults::suite("typed");
  ASSERT_TRUE(defaults);
  struct Case {
    const char* name;
    std::optional<plist::Value> stored;
    std::int64_t integer;
    bool boolean;
  };
  // Integer and bool readings for each stored type. Reals truncate toward zero, so -2.7 reads -2,
  // and 0.5 reads 0 while its bool is still true because the real itself is nonzero. A string "2",
  // data and arrays read 0 and false; storing nullopt reads like an absent key.
  const Case cases[] = {
      {"absent", std::nullopt, 0, false},
      {"integer 2", plist::Value(2), 2, true},
      {"integer 0", plist::Value(0), 0, false},
      {"negative", plist::Value(-1), -1, true},
      {"real 2.0", plist::Value(2.0), 2, true},
      {"real -2.7", plist::Value(-2.7), -2, true},
      {"real 0.5", plist::Value(0.5), 0, true},
      {"true", plist::Value(true), 1, true},
      {"false", plist::Value(false), 0, false},
      {"string 2", plist::Value("2"), 0, false},
      {"data", plist::Value(plist::Data{2}), 0, false},
      {"array", plist::Value(plist::Array{2}), 0, false},
  };
  // Every case stores under the same key, so each one replaces what the case before left.
  for (const auto& testCase : cases) {
    defaults->setObject("key", testCase.stored);
    EXPECT_EQ(defaults->integerForKey("key"), testCase.integer) << testCase.name;
    EXPECT_EQ(defaults->boolForKey("key"), testCase.boolean) << testCase.name;
  }
  // An array of only strings reads as a string array but never as a string; one non-string
  // element, as in {"a", 1}, makes the whole array read as none.
  defaults->setObject("key", plist::Value(plist::Array{"a", "b"}));
  EXPECT_EQ(defaults->stringArrayForKey("key"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(defaults->stringForKey("key"), std::nullopt);
  defaults->setObject("key", plist::Value(plist::Array{"a", 1}));
  EXPECT_EQ(defaults->stringArrayForKey("key"), std::nullopt);
}

// Two objects of one suite share stored values but not registrations. Once `first` removes "mode",
// no stored value is left for either object, and `first` falls back to its registered 1.
TEST_F(UserDefaultsTest, StoredDomainWinsOverRegisteredAndObjectsOfOneSuiteShareWrites) {
  auto first = UserDefaults::suite("shared");
  auto second = UserDefaults::suite("shared");
  first->registerDefaults({{"mode", 1}, {"only", "registered"}});
  EXPECT_EQ(first->integerForKey("mode"), 1);
  second->setInteger("mode", 2);
  EXPECT_EQ(first->integerForKey("mode"), 2);
  EXPECT_EQ(first->stringForKey("only"), "registered");
  EXPECT_EQ(second->stringForKey("only"), std::nullopt);  // registration is per object
  first->removeObjectForKey("mode");
  EXPECT_EQ(second->objectForKey("mode"), std::nullopt);
  EXPECT_EQ(first->integerForKey("mode"), 1);
}

// Empty names, dot entries and names with a slash cannot name a file inside the preferences
// folder, so no suite is given for them.
TEST_F(UserDefaultsTest, SuiteNamesItCannotServeGiveNone) {
  for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
    EXPECT_FALSE(UserDefaults::suite(name)) << name;
  }
}

// XDG_CONFIG_HOME is pointed beneath a regular file, so no preferences folder can ever be created
// there. Reads still give registered values and this process's own write, synchronize fails, and
// the write stays pending.
TEST_F(UserDefaultsTest, WhereNoFolderCanBeMadeReadsGiveDefaultsAndWritesFail) {
  std::ofstream(environment.root() / "file") << "x";
  setenv("XDG_CONFIG_HOME", (environment.root() / "file" / "config").c_str(), 1);
  auto defaults = UserDefaults::suite("group.com.vantoro.Tarvo");
  ASSERT_TRUE(defaults);
  defaults->registerDefaults({{"autostartMode", 1}});
  EXPECT_EQ(defaults->integerForKey("autostartMode"), 1);
  defaults->setInteger("autostartMode", 2);
  EXPECT_EQ(defaults->integerForKey("autostartMode"), 2);  // the process still sees its own write
  EXPECT_FALSE(defaults->synchronize());
  EXPECT_TRUE(defaults->hasPendingWrites());
}

// After one synchronize the file decodes to exactly the two values written, and filePath names
// <preferences>/<suite>.plist.
TEST_F(UserDefaultsTest, SynchronizeWritesABinaryPropertyListAtomically) {
  auto defaults = UserDefaults::suite("group.com.vantoro.Tarvo");
  defaults->setInteger("autostartMode", 2);
  defaults->setObject("name", plist::Value("x"));
  ASSERT_TRUE(defaults->synchronize());
  const fs::path file = environment.preferences() / "group.com.vantoro.Tarvo.plist";
  EXPECT_EQ(defaults->filePath(), file);
  EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"autostartMode", 2}, {"name", "x"}}));
  std::size_t files = 0;
  // Counts every entry; a temporary left over from the atomic replace would make this 3.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(environment.preferences())) ++files;
  EXPECT_EQ(files, 2u);  // the suite and its lock file: no temporary left behind
}

// The child writes key0 to key2 without synchronizing and exits; reading key2 as 2 shows that the
// exit alone persisted them.
TEST_F(UserDefaultsTest, WritesSurviveAProcessExitWithoutSynchronize) {
  ASSERT_EQ(runWriter("exit", "key", 3, "nosync"), 0);
  auto defaults = UserDefaults::suite("exit");
  EXPECT_EQ(defaults->integerForKey("key2"), 2);
}

TEST_F(UserDefaultsTest, TwoProcessesWritingDifferentKeysLoseNothing) {
  // One writer runs on a thread so both processes write to "merge" at the same time, each
  // synchronizing after every key. 81 is 40 keys per writer plus "mine".
  std::thread other([] { EXPECT_EQ(runWriter("merge", "first", 40, "sync"), 0); });
  EXPECT_EQ(runWriter("merge", "second", 40, "sync"), 0);
  other.join();
  auto defaults = UserDefaults::suite("merge");
  defaults->setInteger("mine", 1);  // this process's own write merges with both
  ASSERT_TRUE(defaults->synchronize());
  const auto stored = readSuiteFile(environment.preferences() / "merge.plist");
  EXPECT_EQ(stored.size(), 81u);
  for (int index = 0; index < 40; ++index) {
    EXPECT_EQ(defaults->integerForKey("first" + std::to_string(index)), index);
    EXPECT_EQ(defaults->integerForKey("second" + std::to_string(index)), index);
  }
}

// The file begins like a binary property list but does not decode. Reading gives nothing, yet it
// is only moved aside once there is something to write.
TEST_F(UserDefaultsTest, ACorruptSuiteReadsEmptyAndIsKeptAsideBeforeTheNextWrite) {
  fs::create_directories(environment.preferences());
  const fs::path file = environment.preferences() / "corrupt.plist";
  std::ofstream(file, std::ios::binary) << "bplist00 this is not a property list";
  auto defaults = UserDefaults::suite("corrupt");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->objectForKey("anything"), std::nullopt);
  ASSERT_TRUE(defaults->synchronize());  // nothing to write: the corrupt file stays in place
  EXPECT_TRUE(fs::exists(file));
  // Captured only after the first synchronize, so the single expected message comes from the write
  // that moved the file aside.
  platform::SystemLogCapture systemLog;
  defaults->setBool("fresh", true);
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"fresh", true}}));
  const auto aside = filesStartingWith("corrupt.plist.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(contentsOf(aside.front()), "bplist00 this is not a property list");
  // One notice tells the user which settings started anew and where the old ones are.
  const auto messages = systemLog.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages.front().find("corrupt"), std::string::npos) << messages.front();
  EXPECT_NE(messages.front().find(aside.front().string()), std::string::npos) << messages.front();
}

// Runs once per entry of hostileFiles, each under its own suite name. None of them may be read as
// data or treated as corrupt, and the write must wait until the obstacle is gone.
TEST_F(UserDefaultsTest, AFileThatCannotBeReadNowIsNeverTakenForCorruptAndTheWriteWaitsForIt) {
  fs::create_directories(environment.preferences());
  for (std::size_t index = 0; index < std::size(hostileFiles); ++index) {
    const auto& [name, plant] = hostileFiles[index];
    const std::string suite = "unreadable-" + std::to_string(index);
    const fs::path file = environment.preferences() / (suite + ".plist");
    plant(file);
    auto defaults = UserDefaults::suite(suite);  // neither hangs nor reads without end
    ASSERT_TRUE(defaults) << name;
    EXPECT_EQ(defaults->objectForKey("key"), std::nullopt) << name;
    defaults->setInteger("key", 7);
    EXPECT_FALSE(defaults->synchronize()) << name;
    EXPECT_TRUE(defaults->hasPendingWrites()) << name;
    // symlink_status does not follow the link, so the link to /dev/zero is checked as a link
    // rather than as the device behind it.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file))) << name << ": left as it was";
    EXPECT_TRUE(filesStartingWith(suite + ".plist.corrupt").empty()) << name;
    // Once the obstacle is gone, the background writes what was pending, without being asked.
    fs::remove_all(file);
    ASSERT_TRUE(eventually([&] { return !defaults->hasPendingWrites(); })) << name;
    EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"key", 7}})) << name;
  }
}

// The writer synchronizes once with all descriptors but one taken, expecting "failed", then again
// with them freed, expecting "ok". The file keeps its old key, gains the new one, and is never
// moved aside.
TEST_F(UserDefaultsTest, AFileThatCannotBeOpenedForLackOfDescriptorsIsNotCorrupt) {
  fs::create_directories(environment.preferences());
  const fs::path file = environment.preferences() / "starved.plist";
  std::ofstream(file, std::ios::binary) << encodedSuite({{"kept", 1}});
  ChildProcess child(USER_DEFAULTS_WRITER, {"--without-descriptors", "starved", "added", "2"});
  EXPECT_EQ(child.readLine(), "failed ok");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"kept", 1}, {"added", 2}}));
  EXPECT_TRUE(filesStartingWith("starved.plist.corrupt").empty());
}

// The file is given no permissions, and the child runs with dropped privileges because root would
// read it anyway. The write fails and the old contents stay unchanged.
TEST_F(UserDefaultsTest, AFileWithoutReadPermissionIsNotCorrupt) {
  fs::create_directories(environment.preferences());
  const fs::path file = environment.preferences() / "private.plist";
  std::ofstream(file, std::ios::binary) << encodedSuite({{"kept", 1}});
  fs::permissions(file, fs::perms::none);
  ChildProcess child(USER_DEFAULTS_WRITER, {"--write", "private", "added", "2"}, ChildProcess::Privileges::dropped);
  EXPECT_EQ(child.readLine(), "failed");
  EXPECT_EQ(child.wait(), 0);
  // Read permission is restored so this process can decode the file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"kept", 1}}));
  EXPECT_TRUE(filesStartingWith("private.plist.corrupt").empty());
}

// Folder and file are made read-only: a reader still gets the stored 2, while a writer fails and
// changes nothing.
TEST_F(UserDefaultsTest, AnUnwritableFolderGivesWhatTheFileHoldsAndWritesFail) {
  fs::create_directories(environment.preferences());
  const fs::path file = environment.preferences() / "read-only.plist";
  std::ofstream(file, std::ios::binary) << encodedSuite({{"autostartMode", 2}});
  fs::permissions(environment.preferences(), fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(file, fs::perms::owner_read);
  ChildProcess reader(USER_DEFAULTS_WRITER, {"--read", "read-only", "autostartMode"}, ChildProcess::Privileges::dropped);
  EXPECT_EQ(reader.readLine(), "2");
  ChildProcess writer(USER_DEFAULTS_WRITER, {"--write", "read-only", "autostartMode", "1"}, ChildProcess::Privileges::dropped);
  EXPECT_EQ(writer.readLine(), "failed");
  EXPECT_EQ(writer.wait(), 0);
  // Write permission on the folder is restored so the fixture's remove_all can delete its entries.
  fs::permissions(environment.preferences(), fs::perms::owner_all);
  EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"autostartMode", 2}}));
}

// A suite file that another user could have written, as a file or through a link, or in a
// folder others can write, is not obeyed: it reads as unreadable (the registered defaults
// apply), writes fail and leave it as it is, and the system log says so once. Once it can be
// trusted again, the write that waited is made.
TEST_F(UserDefaultsTest, ASuiteAnotherUserCouldHaveWrittenIsNotObeyed) {
  // Any uid other than the test's own; lchown to it needs root, so the cases that need another
  // user are skipped otherwise.
  constexpr uid_t otherUser = 12345;
  const fs::path preferences = environment.preferences();
  struct Case {
    const char* name;
    // Plants the suite file `file` holding autostartMode 2; returns what undoes the doubt.
    std::function<std::function<void()>(const fs::path& file)> plant;
    bool obeyed;
    bool needsAnotherUser;
  };
  // lchown changes the owner of a link itself, not of its target, so each case gives away exactly
  // the path it names.
  const auto giveAway = [](const fs::path& path) { EXPECT_EQ(::lchown(path.c_str(), otherUser, otherUser), 0) << path; };
  const auto takeBack = [](const fs::path& path) { EXPECT_EQ(::lchown(path.c_str(), ::geteuid(), ::getegid()), 0) << path; };
  const auto writeSuite = [](const fs::path& file) {
    std::ofstream(file, std::ios::binary) << encodedSuite({{"autostartMode", 2}});
  };
  const Case cases[] = {
      {"the user's own file", [&](const fs::path& file) { writeSuite(file); return std::function<void()>([] {}); }, true,
       false},
      {"the user's own file in a sticky folder everyone can write",
       [&](const fs::path& file) {
         // Replaces the folder's permissions with rwx for everyone plus the sticky bit; the undo
         // sets it back to owner-only.
         fs::permissions(preferences, fs::perms::all | fs::perms::sticky_bit);
         writeSuite(file);
         return std::function<void()>([&] { fs::permissions(preferences, fs::perms::owner_all); });
       },
       true, false},
      {"a file in a folder the group can write",
       [&](const fs::path& file) {
         // perm_options::add adds group write to the existing owner-only bits instead of replacing
         // them.
         fs::permissions(preferences, fs::perms::group_write, fs::perm_options::add);
         writeSuite(file);
         return std::function<void()>([&] { fs::permissions(preferences, fs::perms::owner_all); });
       },
       false, false},
      {"a file of another user",
       [&](const fs::path& file) {
         writeSuite(file);
         giveAway(file);
         return std::function<void()>([=] { takeBack(file); });
       },
       false, true},
      {"a link of another user to the user's file",
       [&](const fs::path& file) {
         // The link holds only the target's file name, so it resolves within the same folder.
         const fs::path target = file.string() + ".target";
         writeSuite(target);
         fs::create_symlink(target.filename(), file);
         giveAway(file);
         return std::function<void()>([=] { takeBack(file); });
       },
       false, true},
      {"the user's link to another user's file",
       [&](const fs::path& file) {
         const fs::path target = file.string() + ".target";
         writeSuite(target);
         giveAway(target);
         fs::create_symlink(target.filename(), file);
         return std::function<void()>([=] { takeBack(target); });
       },
       false, true},
  };
  fs::create_directories(preferences);
  int index = 0;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    if (testCase.needsAnotherUser && ::geteuid() != 0) {
      std::printf("skipped \"%s\": giving a file to another user takes root\n", testCase.name);
      continue;
    }
    // index advances only for cases that run, so every case has its own suite name and file.
    const std::string suite = "planted-" + std::to_string(index++);
    const fs::path file = preferences / (suite + ".plist");
    // Created before the plant, so every message about this suite is captured.
    platform::SystemLogCapture systemLog;
    const auto trustAgain = testCase.plant(file);
    const bool link = fs::is_symlink(file);
    // Where the bytes really are: for a link, its ".target" file.
    const fs::path stored = link ? fs::path(file.string() + ".target") : file;

    auto defaults = UserDefaults::suite(suite);
    ASSERT_TRUE(defaults);
    defaults->registerDefaults({{"autostartMode", 1}});
    // Obeyed, the file's 2 beats the registered 1; not obeyed, the file reads as unreadable and
    // the registered 1 applies.
    EXPECT_EQ(defaults->integerForKey("autostartMode"), testCase.obeyed ? 2 : 1);
    defaults->setInteger("autostartMode", 3);
    EXPECT_EQ(defaults->synchronize(), testCase.obeyed);
    if (testCase.obeyed) {
      EXPECT_TRUE(systemLog.messages().empty());
      trustAgain();
      continue;
    }
    // A second failed synchronize must not log again; the message count below still has to be 1.
    EXPECT_FALSE(defaults->synchronize());
    // A new object of the same suite in this process sees the pending 3, although nothing reached
    // the file.
    EXPECT_EQ(UserDefaults::suite(suite)->integerForKey("autostartMode"), 3) << "this process's own write";
    const auto messages = systemLog.messages();
    EXPECT_EQ(readSuiteFile(stored), (plist::Dictionary{{"autostartMode", 2}})) << "left as it was";
    EXPECT_EQ(fs::is_symlink(file), link) << "left as it was";
    EXPECT_TRUE(filesStartingWith(suite + ".plist.corrupt").empty());
    ASSERT_EQ(messages.size(), 1u) << "said once";
    EXPECT_NE(messages.front().find(file.string()), std::string::npos) << messages.front();

    // Once the doubt is undone, the background persists the pending 3 without being asked; for
    // links, readSuiteFile follows the link to its target.
    trustAgain();
    ASSERT_TRUE(eventually([&] { return !defaults->hasPendingWrites(); }));
    EXPECT_EQ(readSuiteFile(file), (plist::Dictionary{{"autostartMode", 3}}));
  }
}

// Four threads each write their own key 50 times, read a neighbour's key, and synchronize now and
// then; the last value of each key, 49, must survive, with exactly four keys in the file.
TEST_F(UserDefaultsTest, ReadersWritersAndSynchronizeFromManyThreads) {
  auto defaults = UserDefaults::suite("threads");
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&, thread] {
      for (int index = 0; index < 50; ++index) {
        defaults->setInteger("t" + std::to_string(thread), index);
        (void)defaults->integerForKey("t" + std::to_string((thread + 1) % 4));
        // Indexes 0, 10, 20, 30 and 40, so five synchronizations per thread, racing with the other
        // threads' writes; their results are not checked.
        if (index % 10 == 0) defaults->synchronize();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(defaults->synchronize());
  for (int thread = 0; thread < 4; ++thread) EXPECT_EQ(defaults->integerForKey("t" + std::to_string(thread)), 49);
  EXPECT_EQ(readSuiteFile(defaults->filePath()).size(), 4u);
}
