/*
 * Tests for Workspace and the start machinery under it: finding a bundle by identifier across the
 * XDG_DATA_HOME and XDG_DATA_DIRS folders, passing over bundles that others could have written or
 * that belong to another user (and never reading them), launching with exact arguments, planning
 * how a script's interpreter starts, starting detached programs, and telling which running process
 * belongs to which bundle. Helpers build bundles inside a TemporaryEnvironment, poll /proc for
 * what a child runs, and start and kill children of the test. The fixture points both XDG
 * variables at its own folders; tests that need fresh folders per case reset them each time. A
 * hook installed through setBetweenCheckAndStart swaps files after the checks so that what starts
 * can be compared, by device and inode, with what was checked.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "Core/Error.hpp"
#include "Core/UntrustedFile.hpp"
#include "Dispatch/DispatchQueue.hpp"
#include "PropertyList/Codec.hpp"
#include "QuietStart.hpp"
#include "TemporaryEnvironment.hpp"
#include "Core/SecurePath.hpp"
#include "Workspace/ProcessTable.hpp"
#include "Workspace/ProgramStart.hpp"
#include "Workspace/Spawn.hpp"
#include "Workspace/Testing.hpp"
#include "Workspace/Workspace.hpp"

namespace fs = std::filesystem;
namespace plist = platform::plist;
using platform::Workspace;


namespace {

// Loops forever, so a process started from it stays alive: its /proc exe is the shell, not the
// script, which is why callers compare against the canonical /bin/sh.
constexpr const char* waitingScript = "#!/bin/sh\nwhile :; do sleep 1; done\n";

// A bundle as the build makes them: the program is a stub script unless given.
fs::path makeBundle(const fs::path& folder, const std::string& name, const plist::Dictionary& info,
                    const std::string& program = "#!/bin/sh\n") {
  // programOf assumes the program's file name equals the bundle's stem, which holds only when
  // CFBundleExecutable is `name`, as every caller here gives it.
  const fs::path bundle = folder / (name + ".app");
  fs::create_directories(bundle / "Contents" / "MacOS");
  // Written as a binary property list; the oversized case below writes XML by hand to get past the
  // cap.
  const auto bytes = plist::encodeBinary(info);
  std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto executable = info.find("CFBundleExecutable");
  // No program file is made when CFBundleExecutable is absent or not a string, as for the
  // "Unnamed" bundle that must fail to launch.
  if (executable != info.end() && executable->second.get<std::string>() != nullptr) {
    const fs::path path = bundle / "Contents" / "MacOS" / *executable->second.get<std::string>();
    std::ofstream(path) << program;
    // Replaces the mode: owner rwx and group r-x, nothing for others, so no part is writable by
    // group or others until a case adds exactly one bit.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  return bundle;
}

plist::Dictionary infoFor(const std::string& identifier, const std::string& executable) {
  return {{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", executable}};
}

// For "Case.app" the stem is "Case", the file makeBundle wrote under Contents/MacOS.
fs::path programOf(const fs::path& bundle) {
  return bundle / "Contents" / "MacOS" / bundle.stem();
}

// Polls every 5 ms for up to 20 s; false on timeout, so the caller's ASSERT fails instead of the
// test hanging.
bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reads to end of stream rather than by size, which suits /proc files; a file that cannot be
// opened gives an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream stream(file);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

std::string executableOf(pid_t process) {
  std::error_code error;
  // With an error_code, a process that is gone or unreadable yields an empty path, hence an empty
  // string that matches no executable.
  return fs::read_symlink("/proc/" + std::to_string(process) + "/exe", error).string();
}

// Whether a process runs `executable` with its arguments in place: during an exec the new
// executable shows a moment before the new command line does.
bool runs(pid_t process, const std::string& executable) {
  // The link holds a resolved path, so callers pass canonical paths such as
  // fs::canonical("/bin/tail").
  return executableOf(process) == executable && !readFile("/proc/" + std::to_string(process) + "/cmdline").empty();
}

// Whether a process is blocked in the system call of that number, so that what it opened while
// it started is closed again.
bool blockedIn(pid_t process, int systemCall) {
  // The trailing space keeps one call number from matching a longer one that starts with it, as 1
  // would match 12.
  return readFile("/proc/" + std::to_string(process) + "/syscall").starts_with(std::to_string(systemCall) + " ");
}

std::set<int> descriptorsOf(pid_t process) {
  std::set<int> descriptors;
  // Each entry name is a descriptor number; the iterator throws if the process is already gone.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
    descriptors.insert(std::stoi(entry.path().filename().string()));
  }
  return descriptors;
}

// A process the test starts and ends itself.
class Process {
 public:
  // startQuietly gives -1 on failure; that value is kept so the destructor can tell it apart.
  explicit Process(std::vector<std::string> arguments, const std::optional<fs::path>& workingDirectory = std::nullopt)
      : identifier_(startQuietly(std::move(arguments), workingDirectory)) {}
  // Killing and then waiting reaps the child, so no zombie stays behind to be found by later
  // process scans.
  ~Process() {
    // kill with -1 would signal every process the test may signal, and 0 its whole group, so only
    // a positive identifier is killed.
    if (identifier_ <= 0) return;
    ::kill(identifier_, SIGKILL);
    ::waitpid(identifier_, nullptr, 0);
  }
  // Copies are deleted so each child is killed and reaped exactly once.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] pid_t identifier() const { return identifier_; }

 private:
  pid_t identifier_;
};

// Takes a fresh list from the workspace each call and returns the first entry with that
// identifier, or nullopt.
std::optional<platform::RunningApplication> runningWith(const Workspace& workspace, pid_t process) {
  for (auto& application : workspace.runningApplications()) {
    if (application.processIdentifier == process) return application;
  }
  return std::nullopt;
}

}  // namespace

class WorkspaceTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  // These members read `environment`, declared above them, so it is constructed first; moving them
  // above it would read an unbuilt object.
  fs::path userApplications = environment.root() / "data-home" / "applications";
  fs::path systemApplications = environment.root() / "data-dir" / "applications";

  void SetUp() override {
    setenv("XDG_DATA_HOME", (environment.root() / "data-home").c_str(), 1);
    // A relative entry leads the list, so every test in this fixture also runs with one in
    // XDG_DATA_DIRS.
    setenv("XDG_DATA_DIRS", ("relative:" + (environment.root() / "data-dir").string()).c_str(), 1);
  }
};

TEST_F(WorkspaceTest, FindsTheFirstBundleWithExactlyThatIdentifier) {
  // Differs from the identifier found below only in letter case, so a lookup that ignored case
  // would return this bundle.
  makeBundle(userApplications, "Other", infoFor("com.vantoro.tarvoquelmar", "Other"));
  // Has no CFBundleIdentifier at all and must match nothing.
  makeBundle(userApplications, "NoIdentifier", {{"CFBundleName", "x"}, {"CFBundleExecutable", "NoIdentifier"}});
  makeBundle(systemApplications, "System", infoFor("com.vantoro.TarvoQuelmar", "System"));
  // The same identifier sits in the system folder too; the user folder is searched first, so this
  // one wins.
  const auto user = makeBundle(userApplications, "User", infoFor("com.vantoro.TarvoUninstall", "User"));
  makeBundle(systemApplications, "Shadowed", infoFor("com.vantoro.TarvoUninstall", "Shadowed"));

  Workspace workspace;
  EXPECT_EQ(workspace.urlForApplication("com.vantoro.TarvoQuelmar"), systemApplications / "System.app");
  EXPECT_EQ(workspace.urlForApplication("com.vantoro.TarvoUninstall"), user);
  // A prefix of existing identifiers is not a match, nor is the empty string below.
  EXPECT_EQ(workspace.urlForApplication("com.vantoro.Tarvo"), std::nullopt);
  EXPECT_EQ(workspace.urlForApplication(""), std::nullopt);
}

TEST_F(WorkspaceTest, AnInfoPlistThatIsNoRegularFileOrTooLargeIsAnUnreadableBundle) {
  // The hostile bundles sort first, in the folder searched first.
  fs::create_directories(userApplications / "A1.app" / "Contents");
  // Opening a FIFO for reading blocks until a writer appears, so a reader that opened it would
  // hang.
  ASSERT_EQ(::mkfifo((userApplications / "A1.app" / "Contents" / "Info.plist").c_str(), 0600), 0);
  fs::create_directories(userApplications / "A2.app" / "Contents");
  // A link to an endless device: reading it without a cap never ends.
  fs::create_symlink("/dev/zero", userApplications / "A2.app" / "Contents" / "Info.plist");
  fs::create_directories(userApplications / "A3.app" / "Contents");
  {
    // Valid XML naming the identifier, padded with a comment beyond the cap.
    std::ofstream oversized(userApplications / "A3.app" / "Contents" / "Info.plist");
    // Padded with kBundleFileCap spaces inside a comment, so the file is valid and names the
    // wanted identifier yet is larger than the cap.
    oversized << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              << "<key>CFBundleIdentifier</key><string>com.vantoro.Wanted</string>"
              << "<key>CFBundleExecutable</key><string>A3</string></dict></plist>\n<!--"
              << std::string(platform::kBundleFileCap, ' ') << "-->\n";
  }
  fs::create_directories(userApplications / "A3.app" / "Contents" / "MacOS");
  std::ofstream(userApplications / "A3.app" / "Contents" / "MacOS" / "A3") << "#!/bin/sh\n";
  // Lives in the folder searched second, so the lookup must pass over all three hostile bundles to
  // reach it.
  const auto wanted = makeBundle(systemApplications, "Wanted", infoFor("com.vantoro.Wanted", "Wanted"));

  ::alarm(60);  // a reader that blocks on the FIFO ends this test binary instead of hanging it
  Workspace workspace;
  EXPECT_EQ(workspace.urlForApplication("com.vantoro.Wanted"), wanted);
  for (const char* name : {"A1.app", "A2.app", "A3.app"}) {
    // Launching each hostile bundle directly, not through the lookup, must also fail with an
    // Error.
    EXPECT_THROW(workspace.launchApplication(userApplications / name, {}, {}), platform::Error) << name;
  }
  ::alarm(0);
}

TEST_F(WorkspaceTest, LaunchPassesArgumentsExactlyWithoutAShell) {
  // The script writes its arguments one per line to a temporary file and renames it, so the record
  // appears only once complete and the wait below never sees half of it.
  const auto bundle = makeBundle(userApplications, "Recorder", infoFor("com.vantoro.Recorder", "Recorder"),
                                 "#!/bin/sh\n"
                                 "printf '%s\\n' \"$@\" > \"$0.arguments.tmp\"\n"
                                 "mv \"$0.arguments.tmp\" \"$0.arguments\"\n");
  Workspace workspace;
  const plist::Dictionary configuration{
      {std::string(Workspace::launchConfigurationArguments), plist::Array{"--silent", "two words", "$(touch x)"}}};
  const auto launched = workspace.launchApplication(bundle, {}, configuration);
  EXPECT_EQ(launched.bundleIdentifier, "com.vantoro.Recorder");
  EXPECT_GT(launched.processIdentifier, 0);
  const fs::path record = bundle / "Contents" / "MacOS" / "Recorder.arguments";
  ASSERT_TRUE(waitFor([&] { return fs::exists(record); }));
  EXPECT_EQ(readFile(record), "--silent\ntwo words\n$(touch x)\n");
}

TEST_F(WorkspaceTest, LaunchFailuresAreReportedAsErrors) {
  // A bundle folder with no Info.plist.
  const auto noInfo = userApplications / "NoInfo.app";
  fs::create_directories(noInfo / "Contents" / "MacOS");
  const auto missing = makeBundle(userApplications, "Missing", {{"CFBundleExecutable", "Missing"}});
  // The program named by Info.plist is deleted after being made.
  fs::remove(programOf(missing));
  const auto notExecutable = makeBundle(userApplications, "Plain", {{"CFBundleExecutable", "Plain"}});
  // Owner read and write only, so the program has no execute bit.
  fs::permissions(programOf(notExecutable), fs::perms::owner_read | fs::perms::owner_write);
  // No CFBundleExecutable, so makeBundle writes no program and the bundle names none.
  const auto unnamed = makeBundle(userApplications, "Unnamed", {{"CFBundleIdentifier", "x"}});
  Workspace workspace;
  for (const auto& bundle : {noInfo, missing, unnamed, userApplications / "Absent.app"}) {
    EXPECT_THROW(workspace.launchApplication(bundle, {}, {}), platform::Error) << bundle;
  }
  // Root can execute a file without execute bits for some callers, so this case only runs for
  // other users.
  if (::geteuid() != 0) {  // root may run anything
    EXPECT_THROW(workspace.launchApplication(notExecutable, {}, {}), platform::Error);
  }
}

// Each part on the way to the program, made writable by others or leading out of the bundle:
// the bundle is neither found nor started, and the lookup goes on to the next folder.
TEST_F(WorkspaceTest, ABundleOthersCouldHaveChangedIsSkipped) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle)> spoil;
    bool trusted;
  };
  const auto addPermissions = [](const char* part, fs::perms added) {
    return [part, added](const fs::path& bundle) {
      // An empty part means the bundle folder itself; perm_options::add keeps the bits makeBundle
      // set and adds one.
      fs::permissions(part[0] != '\0' ? bundle / part : bundle, added, fs::perm_options::add);
    };
  };
  // When `trusted` is true the lookup must return the bundle in the user folder; otherwise it must
  // fall through to the identical bundle in the system folder.
  const Case cases[] = {
      {"as built", [](const fs::path&) {}, true},
      {"bundle writable by the group", addPermissions("", fs::perms::group_write), false},
      {"Contents writable by others", addPermissions("Contents", fs::perms::others_write), false},
      {"Info.plist writable by the group", addPermissions("Contents/Info.plist", fs::perms::group_write), false},
      {"MacOS writable by others", addPermissions("Contents/MacOS", fs::perms::others_write), false},
      {"program writable by the group", addPermissions("Contents/MacOS/Case", fs::perms::group_write), false},
      {"program links out of the bundle",
       [](const fs::path& bundle) {
         fs::remove(bundle / "Contents/MacOS/Case");
         // An absolute link leaving the bundle, even to an existing shell.
         fs::create_symlink("/bin/sh", bundle / "Contents/MacOS/Case");
       },
       false},
      {"program links within the bundle",
       [](const fs::path& bundle) {
         fs::create_directories(bundle / "Contents/Resources");
         fs::rename(bundle / "Contents/MacOS/Case", bundle / "Contents/Resources/case.sh");
         // A relative link that stays inside the bundle is accepted.
         fs::create_symlink("../Resources/case.sh", bundle / "Contents/MacOS/Case");
       },
       true},
      {"applications folder writable by the group",
       [](const fs::path& bundle) { fs::permissions(bundle.parent_path(), fs::perms::group_write, fs::perm_options::add); },
       false},
      {"a folder above it writable by others",
       [](const fs::path& bundle) {
         // Two levels up from the bundle is caseRoot/user, the folder above the applications
         // folder.
         fs::permissions(bundle.parent_path().parent_path(), fs::perms::others_write, fs::perm_options::add);
       },
       false},
      {"a folder above it writable by all, sticky",
       [](const fs::path& bundle) {
         // World-writable with the sticky bit, as /tmp is; this case expects the bundle still to
         // be found.
         fs::permissions(bundle.parent_path().parent_path(), fs::perms::all | fs::perms::sticky_bit,
                         fs::perm_options::add);
       },
       true},
  };
  int index = 0;
  for (const auto& testCase : cases) {
    // Bundles are kept per path for the process's life: each case gets folders of its own.
    const fs::path caseRoot = environment.root() / ("case-" + std::to_string(index++));
    const std::string identifier = "com.vantoro.Case";
    const auto bundle = makeBundle(caseRoot / "user" / "applications", "Case", infoFor(identifier, "Case"));
    const auto fallback = makeBundle(caseRoot / "system" / "applications", "Case", infoFor(identifier, "Case"));
    // Both variables are reset per case so the lookup sees only this case's two bundles.
    setenv("XDG_DATA_HOME", (caseRoot / "user").c_str(), 1);
    setenv("XDG_DATA_DIRS", (caseRoot / "system").c_str(), 1);

    testCase.spoil(bundle);
    Workspace workspace;
    EXPECT_EQ(workspace.urlForApplication(identifier), testCase.trusted ? bundle : fallback) << testCase.name;
    // Only refused bundles are launched; the accepted case would start its stub script.
    if (!testCase.trusted) {
      EXPECT_THROW(workspace.launchApplication(bundle, {}, {}), platform::Error) << testCase.name;
    }
  }
}

TEST_F(WorkspaceTest, ABundleOfAnotherUserIsSkipped) {
  // chown to another user needs root; without it the whole test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "making a file another user's takes root; run as root to check this";
  constexpr uid_t otherUser = 2001;
  // Each part is given to another user alone; the empty part means the bundle folder itself.
  for (const char* part : {"", "Contents", "Contents/Info.plist", "Contents/MacOS", "Contents/MacOS/Planted"}) {
    // A new scratch root per part, so no change from a previous part carries over.
    TemporaryEnvironment scratch;
    const fs::path shared = scratch.root() / "shared" / "applications";
    const fs::path own = scratch.root() / "own" / "applications";
    const auto planted = makeBundle(shared, "Planted", infoFor("com.vantoro.Planted", "Planted"));
    const auto genuine = makeBundle(own, "Planted", infoFor("com.vantoro.Planted", "Planted"));
    ASSERT_EQ(::chown((planted / part).c_str(), otherUser, otherUser), 0) << part;
    // The planted bundle is in the folder searched first, so finding the genuine one proves it was
    // passed over.
    setenv("XDG_DATA_HOME", (scratch.root() / "shared").c_str(), 1);
    setenv("XDG_DATA_DIRS", (scratch.root() / "own").c_str(), 1);
    Workspace workspace;
    EXPECT_EQ(workspace.urlForApplication("com.vantoro.Planted"), genuine) << part;
    EXPECT_THROW(workspace.launchApplication(planted, {}, {}), platform::Error) << part;
  }
}

// A bundle others could have placed or changed is not even read: its Info.plist is never opened
// (inotify counts every open), whatever it holds. The lookup goes on to the genuine bundle.
TEST_F(WorkspaceTest, ABundleNotToBeTrustedIsNeverRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& shared, const fs::path& bundle)> spoil;
    bool needsAnotherUser;
  };
  constexpr uid_t otherUser = 12345;
  // lchown changes links themselves rather than what they point to, and a directory is walked so
  // every file under it changes owner.
  const auto chownAll = [](const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), otherUser, otherUser), 0);
    if (fs::is_directory(fs::symlink_status(path))) {
      for (const auto& entry : fs::recursive_directory_iterator(path)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), otherUser, otherUser), 0);
      }
    }
  };
  const Case cases[] = {
      {"in a folder the group can write",
       [](const fs::path& shared, const fs::path&) {
         fs::permissions(shared, fs::perms::group_write, fs::perm_options::add);
       },
       false},
      {"another user's, in a sticky folder everyone can write",
       [&](const fs::path& shared, const fs::path& bundle) {
         // Replaces the shared folder's mode with world-writable plus sticky, then gives the whole
         // bundle to another user.
         fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
         chownAll(bundle);
       },
       true},
      {"Contents another user's", [&](const fs::path&, const fs::path& bundle) { chownAll(bundle / "Contents"); }, true},
      {"Info.plist another user's",
       [&](const fs::path&, const fs::path& bundle) { chownAll(bundle / "Contents" / "Info.plist"); }, true},
      {"Info.plist writable by the group",
       [](const fs::path&, const fs::path& bundle) {
         fs::permissions(bundle / "Contents" / "Info.plist", fs::perms::group_write, fs::perm_options::add);
       },
       false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Skips one case with a printed note rather than GTEST_SKIP, which would end the whole test
    // and drop the cases that need no root.
    if (testCase.needsAnotherUser && ::geteuid() != 0) {
      std::printf("skipped \"%s\": giving files to another user takes root\n", testCase.name);
      continue;
    }
    TemporaryEnvironment scratch;
    const fs::path shared = scratch.root() / "shared" / "applications";
    const auto planted = makeBundle(shared, "Planted", infoFor("com.vantoro.Planted", "Planted"));
    const auto genuine = makeBundle(scratch.root() / "own" / "applications", "Planted",
                                    infoFor("com.vantoro.Planted", "Planted"));
    testCase.spoil(shared, planted);
    setenv("XDG_DATA_HOME", (scratch.root() / "shared").c_str(), 1);
    setenv("XDG_DATA_DIRS", (scratch.root() / "own").c_str(), 1);
    // Non-blocking, so the read loop ends when no events are left instead of waiting for more.
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    // Watching the Contents folder reports opens and reads of its files, each event carrying the
    // file's name.
    ASSERT_GE(::inotify_add_watch(opens, (planted / "Contents").c_str(), IN_OPEN | IN_ACCESS), 0);

    Workspace workspace;
    EXPECT_EQ(workspace.urlForApplication("com.vantoro.Planted"), genuine);
    // Lookup, launch and the process scan all run before events are read, so none of the three may
    // open the planted Info.plist.
    EXPECT_THROW(workspace.launchApplication(planted, {}, {}), platform::Error);
    (void)workspace.runningApplications();

    // Aligned so each event header read from the buffer is correctly aligned.
    alignas(inotify_event) char buffer[4096];
    int infoEvents = 0;
    for (ssize_t size; (size = ::read(opens, buffer, sizeof buffer)) > 0;) {
      for (char* next = buffer; next < buffer + size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(next);
        if (event->len > 0 && std::string_view(event->name) == "Info.plist") ++infoEvents;
        // Each record is the fixed header followed by `len` bytes of name, padding included.
        next += sizeof(inotify_event) + event->len;
      }
    }
    ::close(opens);
    EXPECT_EQ(infoEvents, 0) << "the planted Info.plist was opened or read";
  }
}

namespace {

// The file a process executes, as device and inode.
std::pair<dev_t, ino_t> fileOf(const fs::path& path) {
  // stat follows links, so for /proc/<pid>/exe it reports the file the process executes even after
  // its path was renamed or replaced; a failed stat gives {0, 0}.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {0, 0};
  return {status.st_dev, status.st_ino};
}

// Restores the hook of launchApplication when a test ends.
class HookBetweenCheckAndStart {
 public:
  // Installs the hook at once and keeps the one it replaced, which the destructor puts back so
  // later tests start with no hook.
  explicit HookBetweenCheckAndStart(platform::testing::BetweenCheckAndStart hook)
      : previous_(platform::testing::setBetweenCheckAndStart(std::move(hook))) {}
  ~HookBetweenCheckAndStart() { (void)platform::testing::setBetweenCheckAndStart(std::move(previous_)); }
  HookBetweenCheckAndStart(const HookBetweenCheckAndStart&) = delete;
  HookBetweenCheckAndStart& operator=(const HookBetweenCheckAndStart&) = delete;

 private:
  platform::testing::BetweenCheckAndStart previous_;
};

}  // namespace

// Between the checks and the start, the test (as the attacker would, given the chance) swaps
// what the checked path names: the whole bundle, the program, a script's interpreter. What
// starts is still the file that was checked: the process executes its inode.
TEST_F(WorkspaceTest, WhatStartsIsWhatWasCheckedWhateverThePathNamesByThen) {
  const fs::path tools = environment.root() / "tools";
  fs::create_directories(tools);
  fs::copy_file("/bin/sleep", tools / "sleep");
  // Same bytes as sleep but another inode, so only a device-and-inode comparison can tell the
  // impostor from the checked program.
  fs::copy_file("/bin/sleep", tools / "impostor");  // the same program, another file
  fs::copy_file(fs::canonical("/bin/sh"), tools / "sh");

  struct Case {
    const char* name;
    std::string program;  // the bundle's program: empty for a copy of sleep
    // Swaps files once the checks passed; the file that must run, as checked.
    std::function<void(const fs::path& bundle)> swap;
    std::function<fs::path(const fs::path& bundle)> checkedFile;
  };
  const Case cases[] = {
      {"the bundle folder renamed away and another put in its place", "",
       [&](const fs::path& bundle) {
         // The checked bundle moves to a ".checked" path; a new bundle with the same Info.plist
         // and an impostor program takes its old path.
         fs::rename(bundle, fs::path(bundle.string() + ".checked"));
         fs::create_directories(bundle / "Contents" / "MacOS");
         fs::copy_file(bundle.string() + ".checked/Contents/Info.plist", bundle / "Contents" / "Info.plist");
         fs::copy_file(tools / "impostor", programOf(bundle));
       },
       [](const fs::path& bundle) {
         return fs::path(bundle.string() + ".checked") / "Contents" / "MacOS" / bundle.stem();
       }},
      {"the program replaced", "",
       [&](const fs::path& bundle) {
         // The checked program keeps its inode under a ".checked" name; the impostor takes the
         // path that was checked.
         fs::rename(programOf(bundle), programOf(bundle).string() + ".checked");
         fs::copy_file(tools / "impostor", programOf(bundle));
       },
       [](const fs::path& bundle) { return fs::path(programOf(bundle).string() + ".checked"); }},
      {"a script's interpreter replaced", "#!" + (tools / "sh").string() + "\nwhile :; do sleep 1; done\n",
       [&](const fs::path&) {
         fs::rename(tools / "sh", tools / "sh.checked");
         fs::copy_file(tools / "impostor", tools / "sh");
       },
       [&](const fs::path&) { return tools / "sh.checked"; }},
  };
  int index = 0;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::string name = "Swapped" + std::to_string(index++);
    const auto bundle = makeBundle(userApplications, name, infoFor("com.vantoro." + name, name), testCase.program);
    // An empty program means the bundle's stub script is replaced by a copy of sleep.
    if (testCase.program.empty()) {
      fs::remove(programOf(bundle));
      fs::copy_file(tools / "sleep", programOf(bundle));
    }
    bool swapped = false;
    const HookBetweenCheckAndStart hook([&](const fs::path& program) {
      // The hook is given the program path that passed the checks.
      EXPECT_EQ(program, programOf(bundle));
      testCase.swap(bundle);
      swapped = true;
    });
    Workspace workspace;
    const plist::Dictionary configuration{
        {std::string(Workspace::launchConfigurationArguments), plist::Array{"30"}}};
    const auto launched = workspace.launchApplication(bundle, {}, configuration);
    // Without the hook having run nothing was swapped and the comparison would prove nothing.
    ASSERT_TRUE(swapped);
    // The start returns once the program has been executed: what the process runs is settled.
    const auto running = fileOf("/proc/" + std::to_string(launched.processIdentifier) + "/exe");
    EXPECT_EQ(running, fileOf(testCase.checkedFile(bundle)));
    EXPECT_NE(running, fileOf(tools / "impostor"));
    ::kill(launched.processIdentifier, SIGKILL);
  }
}

// A script's interpreter runs with the arguments the kernel would give it, through the
// descriptor of a file that passed the check; an interpreter that cannot pass is refused.
TEST_F(WorkspaceTest, AScriptsInterpreterIsCheckedAndGetsTheKernelsArguments) {
  const fs::path open = environment.root() / "open";
  fs::create_directories(open);
  fs::copy_file(fs::canonical("/bin/sh"), open / "sh");
  // Makes the folder group-writable, so the shell copied into it cannot pass the check.
  fs::permissions(open, fs::perms::group_write, fs::perm_options::add);
  const std::string shell = fs::canonical("/bin/sh").string();
  struct Case {
    const char* name;
    std::string firstLine;
    std::optional<std::vector<std::string>> arguments;  // none: refused
    std::string interpreter;                            // what runs
  };
  // Placeholder in the expected arguments, replaced by each case's program path before comparing.
  const std::string script = "SCRIPT";  // replaced by the script's path
  // Expected argv: the interpreter as written, its one optional argument, the script's path, then
  // the arguments after argv[0]; through env only the command name is kept; a binary keeps its
  // arguments as given. An empty interpreter means it is found from the plan itself.
  const Case cases[] = {
      {"plain", "#!/bin/sh", std::vector<std::string>{"/bin/sh", script, "--silent"}, shell},
      {"with an argument", "#! /bin/sh -e ", std::vector<std::string>{"/bin/sh", "-e", script, "--silent"}, shell},
      {"through env", "#!/usr/bin/env sh", std::vector<std::string>{"sh", script, "--silent"}, ""},
      {"a binary", "", std::vector<std::string>{script, "--silent"}, ""},
      {"an interpreter in a folder others can write", "#!" + (open / "sh").string(), std::nullopt, ""},
      {"a relative interpreter", "#!sh", std::nullopt, ""},
      {"env with options", "#!/usr/bin/env -S sh -e", std::nullopt, ""},
      {"a missing interpreter", "#!/nonexistent/sh", std::nullopt, ""},
  };
  int index = 0;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const fs::path program = environment.root() / ("program" + std::to_string(index++));
    if (testCase.firstLine.empty()) {
      // The binary case copies /bin/true, which has no "#!" line.
      fs::copy_file("/bin/true", program);
    } else {
      std::ofstream(program) << testCase.firstLine << "\nexit 0\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    auto opened = platform::openSecurely(program, platform::SecureTarget::program);
    // Every case's program must pass the check; refusal can only come from planStart.
    ASSERT_TRUE(opened.ok());
    if (!testCase.arguments) {
      EXPECT_THROW((void)platform::planStart(std::move(opened), program, {program.string(), "--silent"}), platform::Error);
      continue;
    }
    const auto start = platform::planStart(std::move(opened), program, {program.string(), "--silent"});
    auto expected = *testCase.arguments;
    for (auto& argument : expected) {
      if (argument == script) argument = program.string();
    }
    EXPECT_EQ(start.arguments, expected);
    struct stat planned {};
    ASSERT_EQ(::fstat(start.program.get(), &planned), 0);
    std::string runs = testCase.interpreter;
    if (testCase.firstLine.empty()) runs = program.string();
    // Through env the interpreter is found on PATH, so the file that must run is the canonical
    // form of the path the plan chose.
    if (runs.empty()) runs = fs::canonical(start.path).string();  // env: found on PATH
    EXPECT_EQ(std::make_pair(planned.st_dev, planned.st_ino), fileOf(runs));
    // The planned descriptor must be close-on-exec, so it reaches the started program only as far
    // as the exec.
    EXPECT_NE(::fcntl(start.program.get(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(InterpreterLine, ReadsTheFirstLineAsTheKernelDoes) {
  using platform::processes::InterpreterLine;
  struct Case {
    const char* text;
    std::optional<InterpreterLine> expected;
  };
  // Trailing spaces and tabs are trimmed, the argument is kept whole with its inner spaces as in
  // "-S a b", a line without a newline counts, and an empty interpreter, a lone "#", a binary
  // header or empty text give nullopt.
  const Case cases[] = {
      {"#!/bin/sh\necho", InterpreterLine{"/bin/sh", std::nullopt}},
      {"#! /bin/sh  \n", InterpreterLine{"/bin/sh", std::nullopt}},
      {"#!/bin/bash -e\n", InterpreterLine{"/bin/bash", "-e"}},
      {"#!/usr/bin/env python3\n", InterpreterLine{"/usr/bin/env", "python3"}},
      {"#!/usr/bin/env -S a b \t\n", InterpreterLine{"/usr/bin/env", "-S a b"}},
      {"#!/bin/sh", InterpreterLine{"/bin/sh", std::nullopt}},
      {"#!\n/bin/sh\n", std::nullopt},
      {"#", std::nullopt},
      {"\x7f" "ELF", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(platform::processes::interpreterLine(testCase.text), testCase.expected) << testCase.text;
  }
}

// A process counts as running a bundle only when its executable is the bundle's program, or
// the interpreter the program's first line names running it as a script.
TEST_F(WorkspaceTest, ARunningApplicationIsAProcessOfTheBundlesProgram) {
  const auto binary = makeBundle(userApplications, "Binary", infoFor("com.vantoro.Binary", "Binary"));
  fs::remove(programOf(binary));
  fs::copy_file("/bin/sleep", programOf(binary));
  // Same content as the program but a different file of the bundle, so it must not count as the
  // bundle running.
  fs::copy_file("/bin/sleep", binary / "Contents" / "MacOS" / "Helper");
  const auto script = makeBundle(userApplications, "Script", infoFor("com.vantoro.Script", "Script"), waitingScript);
  const auto envScript = makeBundle(userApplications, "EnvScript", infoFor("com.vantoro.EnvScript", "EnvScript"),
                                    "#!/usr/bin/env sh\nwhile :; do sleep 1; done\n");
  const auto anonymous = makeBundle(userApplications, "Anonymous", {{"CFBundleExecutable", "Anonymous"}}, waitingScript);
  const std::string shell = fs::canonical("/bin/sh").string();
  // When /bin/sh is bash, a script run under /bin/bash runs under the very interpreter its first
  // line names, so it counts.
  const bool bashIsTheShell = fs::canonical("/bin/bash") == fs::canonical("/bin/sh");

  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::string executableOnceStarted;
    std::optional<fs::path> workingDirectory;
    std::optional<fs::path> runs;
  };
  // The program named only as an argument of another executable, as with tail, does not count; a
  // script counts when its interpreter runs it, including by a path relative to the process's
  // working directory.
  const std::vector<Case> cases = {
      {"the program", {programOf(binary), "30"}, programOf(binary), {}, binary},
      {"another program of the bundle", {(binary / "Contents/MacOS/Helper").string(), "30"},
       (binary / "Contents/MacOS/Helper").string(), {}, std::nullopt},
      {"tail -f of the program", {"/usr/bin/tail", "-f", programOf(binary)}, fs::canonical("/usr/bin/tail"), {},
       std::nullopt},
      {"tail with the program first", {"/usr/bin/tail", programOf(binary), "-f"}, fs::canonical("/usr/bin/tail"), {},
       std::nullopt},
      {"tail with a script program first", {"/usr/bin/tail", programOf(script), "-f"}, fs::canonical("/usr/bin/tail"),
       {}, std::nullopt},
      {"a script started by itself", {programOf(script)}, shell, {}, script},
      {"a script given to its interpreter", {"/bin/sh", programOf(script)}, shell, {}, script},
      {"a script given by a relative path", {"/bin/sh", "Script"}, shell, script / "Contents/MacOS", script},
      {"a script given to another interpreter", {"/bin/bash", programOf(script)}, fs::canonical("/bin/bash"), {},
       bashIsTheShell ? std::optional(script) : std::nullopt},
      {"a script that names its interpreter through env", {programOf(envScript)}, shell, {}, envScript},
      {"a bundle without identifier", {programOf(anonymous)}, shell, {}, anonymous},
  };
  for (const auto& testCase : cases) {
    const Process process(testCase.command, testCase.workingDirectory);
    ASSERT_GT(process.identifier(), 0) << testCase.name;
    // The answer is only meaningful once the process runs what it will run.
    ASSERT_TRUE(waitFor([&] { return runs(process.identifier(), testCase.executableOnceStarted); }))
        << testCase.name;
    // A new Workspace per case, so no snapshot from an earlier case answers.
    const auto found = runningWith(Workspace(), process.identifier());
    EXPECT_EQ(found ? std::optional(found->bundleURL) : std::nullopt, testCase.runs) << testCase.name;
    // An anonymous bundle still counts as running, with no identifier.
    if (found && testCase.runs == anonymous) {
      EXPECT_EQ(found->bundleIdentifier, std::nullopt);
    }
    if (found && testCase.runs == binary) {
      EXPECT_EQ(found->bundleIdentifier, "com.vantoro.Binary");
    }
  }
}

TEST_F(WorkspaceTest, OnTheMainThreadOneSnapshotServesAPassOfTheMainLoop) {
  const auto script = makeBundle(userApplications, "Script", infoFor("com.vantoro.Script", "Script"), waitingScript);
  const auto other = makeBundle(userApplications, "Other", infoFor("com.vantoro.Other", "Other"), waitingScript);
  const std::string shell = fs::canonical("/bin/sh").string();
  Workspace workspace;
  // Empties the main loop, so the snapshot taken next belongs to a pass that has just begun.
  platform::RunLoop::drainMain();
  (void)workspace.runningApplications();

  // Started after that snapshot, so this workspace must not see it until the next pass.
  const Process process({programOf(script)});
  ASSERT_TRUE(waitFor([&] { return runs(process.identifier(), shell); }));
  EXPECT_FALSE(runningWith(workspace, process.identifier())) << "the snapshot taken in this pass";
  // What this workspace starts joins the snapshot at once.
  const auto launched = workspace.launchApplication(other, {}, {});
  EXPECT_TRUE(runningWith(workspace, launched.processIdentifier));
  // Running the main loop begins a new pass with a new snapshot, which does include the earlier
  // process.
  EXPECT_TRUE(platform::RunLoop::runMainUntil([&] { return runningWith(workspace, process.identifier()).has_value(); }));
  ::kill(launched.processIdentifier, SIGKILL);
}

// Descriptors the caller left open without close-on-exec never reach the started program.
TEST(Spawn, TheProgramGetsTheStandardStreamsAndNothingElse) {
  // Left open without close-on-exec, so only the closing done in the child keeps it from reaching
  // the program.
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as a careless parent leaves it
  ASSERT_GE(leaked, 3);
  // A high number too, so closing just the low descriptors would not pass.
  const int high = ::dup2(leaked, 100);
  ASSERT_EQ(high, 100);
  struct Variant {
    const char* name;
    pid_t (*spawn)(const std::vector<std::string>&);
  };
  const auto throughDescriptor = [](const std::vector<std::string>& arguments) {
    // O_PATH is enough for execveat; the descriptor is closed here once the child has started.
    const int program = ::open(arguments[0].c_str(), O_PATH | O_CLOEXEC);
    const pid_t child = platform::spawnDetached(program, arguments);
    ::close(program);
    return child;
  };
  // On a C library without closefrom, the first variant goes through vfork as well.
  for (const auto& variant : {Variant{"posix_spawn", &platform::spawnDetached},
                              Variant{"vfork", &platform::detail::spawnDetachedWithVfork},
                              Variant{"vfork, by descriptor", +throughDescriptor}}) {
    const pid_t child = variant.spawn({"/bin/sleep", "30"});
    // Waits until sleep is blocked in its sleep call, so the descriptors read are the running
    // program's, not those held while it started.
    ASSERT_TRUE(waitFor([&] { return blockedIn(child, SYS_clock_nanosleep); })) << variant.name;
    EXPECT_EQ(descriptorsOf(child), (std::set<int>{0, 1, 2})) << variant.name;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // On both paths a program that cannot be executed is reported by an exception in the caller, not
  // by a child that exits with 127.
  EXPECT_THROW(platform::detail::spawnDetachedWithVfork({"/nonexistent/program"}), platform::Error);
  EXPECT_THROW(platform::spawnDetached({"/nonexistent/program"}), platform::Error);
  // A script through a close-on-exec descriptor: the kernel would have to open its interpreter
  // by path, and refuses.
  const fs::path script = fs::temp_directory_path() / ("spawn-script-" + std::to_string(::getpid()));
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  const int scriptDescriptor = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_THROW(platform::spawnDetached(scriptDescriptor, {script.string()}), platform::Error);
  ::close(scriptDescriptor);
  fs::remove(script);
  ::close(leaked);
  ::close(high);
}
