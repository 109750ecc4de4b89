// The built launcher, started as a login starts it, on the example bundles in a scratch XDG
// environment. These tests look at every process of the user, so they run alone (RUN_SERIAL).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "Core/UntrustedFile.hpp"
#include "ExampleApplications.hpp"
#include "HostileInputs.hpp"
#include "QuietStart.hpp"
#include "TemporaryEnvironment.hpp"
#include "Testing/TracedPeakMemory.hpp"
#include "UserDefaults/UserDefaults.hpp"
#include "Workspace/Workspace.hpp"

namespace fs = std::filesystem;

extern char** environ;


namespace {

const fs::path launcherProgram = fs::path(TARVO_LAUNCHER_BUNDLE) / "Contents/MacOS/TarvoLauncher";
const std::string uninstallRecord = "com.vantoro.TarvoUninstall [\"--silent\"]";
const std::string mainRecord = "com.vantoro.TarvoQuelmar [\"--silent\"]";

pid_t start(const fs::path& program, std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), program.string());
  return startQuietly(std::move(arguments));
}

// Waits for a child to end, at most `limit`; one that is still running then is killed. The exit
// status, or nothing when it did not end by itself.
std::optional<int> finish(pid_t child, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd ended{handle, POLLIN, 0};
  const bool endedInTime = handle >= 0 && ::poll(&ended, 1, static_cast<int>(limit.count() * 1000)) == 1;
  if (handle >= 0) ::close(handle);
  if (!endedInTime) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!endedInTime || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// Whether a process waits in pause(), as a started example application does once it has
// written its record and closed its file.
bool pausing(pid_t process) {
#ifdef SYS_pause
  constexpr long pauseCall = SYS_pause;
#else
  constexpr long pauseCall = SYS_ppoll;
#endif
  std::ifstream stream("/proc/" + std::to_string(process) + "/syscall");
  long systemCall = -1;
  stream >> systemCall;
  return systemCall == pauseCall;
}

// Runs the launcher to its end under ptrace and returns its peak resident set size in KiB
// (VmHWM as it exits; -1 when it could not be read). wait4's figure would not do: a child
// started with fork inherits the high-water mark of this test's memory before its exec.
long launcherPeakKibibytes() {
  std::string path = launcherProgram.string();
  char* argv[] = {path.data(), nullptr};
  // A sanitized build's leak check stops the process with ptrace, which a traced process cannot.
  std::vector<std::string> variables;
  std::string sanitizerOptions = "ASAN_OPTIONS=detect_leaks=0";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    if (text.starts_with("ASAN_OPTIONS=")) {
      sanitizerOptions = std::string(text) + ":detect_leaks=0";
    } else {
      variables.emplace_back(text);
    }
  }
  variables.push_back(sanitizerOptions);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  return tracedPeakResidentKibibytes(argv, envp.data());
}

std::set<int> descriptorsOf(pid_t process) {
  std::set<int> descriptors;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
    descriptors.insert(std::stoi(entry.path().filename().string()));
  }
  return descriptors;
}

}  // namespace

class LauncherEndToEnd : public ExampleApplicationsTest {
 protected:
  static std::optional<int> runLauncher() { return finish(start(launcherProgram)); }

  std::vector<std::string> records(std::size_t atLeast) const { return exampleRecords(record, atLeast); }

  // The records of started applications, in no particular order: two started one after the
  // other may write theirs in either order.
  std::multiset<std::string> startedRecords(std::size_t atLeast) const {
    const auto lines = records(atLeast);
    return {lines.begin(), lines.end()};
  }

  std::multiset<std::string> identifiersRunning() const {
    std::multiset<std::string> identifiers;
    for (const auto& application : examplesRunning()) identifiers.insert(application.bundleIdentifier.value_or("?"));
    return identifiers;
  }

  static void storeAutostartMode(int mode) {
    auto suite = platform::UserDefaults::suite("group.com.vantoro.Tarvo");
    suite->setInteger("autostartMode", mode);
    ASSERT_TRUE(suite->synchronize());
  }
};

class LauncherAutostartMode : public LauncherEndToEnd, public ::testing::WithParamInterface<std::optional<int>> {};

TEST_P(LauncherAutostartMode, StartsWhatIsMissingWithSilentAndExitsWithZero) {
  const auto storedMode = GetParam();
  if (storedMode) storeAutostartMode(*storedMode);
  // The uninstall application is already running from its bundle.
  ASSERT_GT(start(applications / "TarvoUninstall.app/Contents/MacOS/TarvoUninstall"), 0);
  ASSERT_EQ(records(1), std::vector<std::string>{"com.vantoro.TarvoUninstall []"});

  EXPECT_EQ(runLauncher(), 0);

  // Whatever the launcher started is running by the time it has exited.
  const bool mainExpected = storedMode != 2;
  std::multiset<std::string> expectedRunning{"com.vantoro.TarvoUninstall"};
  if (mainExpected) expectedRunning.insert("com.vantoro.TarvoQuelmar");
  EXPECT_EQ(identifiersRunning(), expectedRunning);
  std::vector<std::string> expectedRecords{"com.vantoro.TarvoUninstall []"};
  if (mainExpected) expectedRecords.push_back(mainRecord);
  EXPECT_EQ(records(expectedRecords.size()), expectedRecords);
}

INSTANTIATE_TEST_SUITE_P(Stored, LauncherAutostartMode, ::testing::Values(std::nullopt, 1, 2),
                         [](const auto& parameter) { return parameter.param ? "stored" + std::to_string(*parameter.param) : std::string("absent"); });

TEST_F(LauncherEndToEnd, WithNothingRunningAndAutostartDisabledOnlyUninstallStarts) {
  storeAutostartMode(2);
  EXPECT_EQ(runLauncher(), 0);
  EXPECT_EQ(identifiersRunning(), std::multiset<std::string>{"com.vantoro.TarvoUninstall"});
  EXPECT_EQ(records(1), std::vector<std::string>{uninstallRecord});
}

// An Info.plist that would block a reader for good, or feed it without end, is an unreadable
// bundle: that bundle is not found, and the launcher goes on and ends in time.
TEST_F(LauncherEndToEnd, AHostileInfoPlistNeitherHangsNorFloodsTheLauncher) {
  struct Case {
    const char* name;
    const char* bundle;
    std::function<void(const fs::path& info)> make;
    std::multiset<std::string> started;
  };
  const auto fifo = [](const fs::path& info) { ASSERT_EQ(::mkfifo(info.c_str(), 0600), 0); };
  const auto zero = [](const fs::path& info) { fs::create_symlink("/dev/zero", info); };
  // Under the bundle file cap, so that the parser itself must refuse the depth.
  const auto deep = [](const fs::path& info) {
    std::ofstream(info, std::ios::binary) << platform::plist::crafted::deeplyNestedXml(
        100'000, "<key>CFBundleIdentifier</key><string>com.vantoro.TarvoQuelmar</string>"
                 "<key>CFBundleExecutable</key><string>TarvoQuelmar</string>");
  };
  const Case cases[] = {
      {"an unrelated bundle's is a FIFO", "AAA.app", fifo, {mainRecord, uninstallRecord}},
      {"an unrelated bundle's links to /dev/zero", "AAA.app", zero, {mainRecord, uninstallRecord}},
      {"the main application's is a FIFO", "TarvoQuelmar.app", fifo, {uninstallRecord}},
      {"the main application's links to /dev/zero", "TarvoQuelmar.app", zero, {uninstallRecord}},
      {"the main application's is nested 100,000 deep", "TarvoQuelmar.app", deep, {uninstallRecord}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    fs::remove_all(applications);
    for (const char* name : {"TarvoUninstall.app", "TarvoQuelmar.app"}) install(name, applications);
    const fs::path info = applications / testCase.bundle / "Contents" / "Info.plist";
    fs::create_directories(info.parent_path());
    fs::remove(info);
    testCase.make(info);
    fs::remove(record);

    EXPECT_EQ(runLauncher(), 0);
    EXPECT_EQ(startedRecords(testCase.started.size()), testCase.started);
    for (const auto& application : examplesRunning()) stop(application.processIdentifier);
  }
}

// Only a process that runs the main application's program counts as the main application.
TEST_F(LauncherEndToEnd, AProcessThatOnlyNamesTheMainProgramDoesNotCountAsRunning) {
  const fs::path program = applications / "TarvoQuelmar.app/Contents/MacOS/TarvoQuelmar";
  const pid_t tail = start("/usr/bin/tail", {"-f", program.string()});
  ASSERT_GT(tail, 0);
  EXPECT_EQ(runLauncher(), 0);
  EXPECT_EQ(startedRecords(2), (std::multiset<std::string>{uninstallRecord, mainRecord}));
  ::kill(tail, SIGKILL);
  ::waitpid(tail, nullptr, 0);
}

// A bundle claiming the main application's identifier that another user could have placed or
// changed, in a shared folder searched before the genuine one, is passed over: the genuine one
// starts.
class LauncherBesidePlantedBundle : public LauncherEndToEnd {
 protected:
  void expectPlantedBundlePassedOver(const std::function<void(const fs::path& bundle)>& spoil) {
    const fs::path shared = environment.root() / "shared" / "applications";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    install("TarvoQuelmar.app", shared);
    spoil(shared / "TarvoQuelmar.app");
    fs::remove_all(applications / "TarvoQuelmar.app");
    install("TarvoQuelmar.app", systemApplications);
    setenv("XDG_DATA_DIRS", (shared.parent_path().string() + ":" + systemApplications.parent_path().string()).c_str(), 1);

    EXPECT_EQ(runLauncher(), 0);
    EXPECT_EQ(startedRecords(2), (std::multiset<std::string>{mainRecord, uninstallRecord}));
    for (const auto& application : examplesRunning()) {
      EXPECT_NE(application.bundleURL.parent_path(), shared);
    }
    EXPECT_EQ(identifiersRunning(), (std::multiset<std::string>{"com.vantoro.TarvoQuelmar", "com.vantoro.TarvoUninstall"}));
  }
};

TEST_F(LauncherBesidePlantedBundle, OwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a bundle another user's takes root: run the tests as root to check this";
  expectPlantedBundlePassedOver([](const fs::path& bundle) {
    ASSERT_EQ(::chown(bundle.c_str(), 2001, 2001), 0);
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
      ASSERT_EQ(::chown(entry.path().c_str(), 2001, 2001), 0);
    }
  });
}

TEST_F(LauncherBesidePlantedBundle, WritableByTheGroup) {
  expectPlantedBundlePassedOver([](const fs::path& bundle) {
    fs::permissions(bundle / "Contents" / "MacOS", fs::perms::group_write, fs::perm_options::add);
  });
}

// Ten bundles that claim the main application, planted where they are searched first by someone
// this user cannot trust, each with an Info.plist just under the 4 MiB cap that decodes into
// hundreds of thousands of values: the launcher never opens one (inotify sees every open), starts
// both genuine applications, and peaks within 1 MiB of its figure without them.
class LauncherBesideHeavyPlantedBundles : public LauncherEndToEnd,
                                          public ::testing::WithParamInterface<const char*> {};

TEST_P(LauncherBesideHeavyPlantedBundles, NeverReadsThemAndCostsNoMemory) {
  const std::string how = GetParam();
  const bool anotherUser = how == "another user's";
  if (anotherUser && ::geteuid() != 0) GTEST_SKIP() << "giving bundles to another user takes root: run as root to check this";
  const fs::path shared = environment.root() / "shared" / "applications";
  fs::create_directories(shared);
  // Another user's bundles in a folder everyone may write (sticky, as /tmp), or the user's own in
  // a folder the group may write.
  fs::permissions(shared, anotherUser ? fs::perms::all | fs::perms::sticky_bit : fs::perms::owner_all | fs::perms::group_all);
  // Searched first, for both applications; the genuine ones come after.
  setenv("XDG_DATA_HOME", shared.parent_path().c_str(), 1);
  setenv("XDG_DATA_DIRS", (applications.parent_path().string() + ":" + systemApplications.parent_path().string()).c_str(), 1);

  const long without = launcherPeakKibibytes();
  ASSERT_GT(without, 0);
  ASSERT_EQ(startedRecords(2), (std::multiset<std::string>{uninstallRecord, mainRecord}));
  for (const auto& application : examplesRunning()) stop(application.processIdentifier);
  fs::remove(record);

  std::string heavy =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>com.vantoro.TarvoQuelmar</string>"
      "<key>CFBundleExecutable</key><string>TarvoQuelmar</string><key>Padding</key><array>";
  const std::string closing = "</array></dict></plist>\n";
  while (heavy.size() + closing.size() + 20 <= platform::kBundleFileCap) heavy += "<integer>1</integer>";
  heavy += closing;
  const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  for (int index = 0; index < 10; ++index) {
    const fs::path bundle = shared / ("Planted" + std::to_string(index) + ".app");  // sorts first
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary) << heavy;
    fs::copy_file(applications / "TarvoQuelmar.app/Contents/MacOS/TarvoQuelmar", bundle / "Contents/MacOS/TarvoQuelmar");
    if (anotherUser) {
      ASSERT_EQ(::lchown(bundle.c_str(), 12345, 12345), 0);
      for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 12345, 12345), 0);
      }
    }
    ASSERT_GE(::inotify_add_watch(watcher, (bundle / "Contents").c_str(), IN_OPEN | IN_ACCESS), 0);
  }

  const long with = launcherPeakKibibytes();
  ASSERT_GT(with, 0);
  EXPECT_EQ(startedRecords(2), (std::multiset<std::string>{uninstallRecord, mainRecord}));
  for (const auto& application : examplesRunning()) EXPECT_NE(application.bundleURL.parent_path(), shared);
  int plantedEvents = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t size; (size = ::read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* next = buffer; next < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(next);
      if (event->len > 0) ++plantedEvents;
      next += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watcher);
  EXPECT_EQ(plantedEvents, 0) << "a planted Info.plist or program was opened";
  EXPECT_LT(std::abs(with - without), 1024) << "peak RSS without the planted bundles " << without << " KiB, with them "
                                            << with << " KiB";
  std::printf("launcher peak RSS without the planted bundles %ld KiB, with them %ld KiB\n", without, with);
}

INSTANTIATE_TEST_SUITE_P(Planted, LauncherBesideHeavyPlantedBundles,
                         ::testing::Values("another user's", "in a folder the group can write"),
                         [](const auto& parameter) {
                           return std::string(parameter.param) == "another user's" ? "OwnedByAnotherUser"
                                                                                    : "InAFolderTheGroupCanWrite";
                         });

// Descriptors the launcher's own parent left open reach none of the applications it starts.
TEST_F(LauncherEndToEnd, StartedApplicationsInheritNoDescriptorAboveTheStandardStreams) {
  const int leaked = ::open(record.parent_path().c_str(), O_RDONLY | O_DIRECTORY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  ASSERT_EQ(::dup2(leaked, 7), 7);
  EXPECT_EQ(runLauncher(), 0);
  ::close(7);
  ::close(leaked);
  ASSERT_EQ(startedRecords(2), (std::multiset<std::string>{uninstallRecord, mainRecord}));
  const auto running = examplesRunning();
  ASSERT_EQ(running.size(), 2u);
  for (const auto& application : running) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pausing(application.processIdentifier) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(descriptorsOf(application.processIdentifier), (std::set<int>{0, 1, 2}))
        << application.bundleIdentifier.value_or("?");
  }
}

// Beside the two it looks for, a folder of unrelated bundles costs one read of each at most:
// opens counted by inotify, each open followed by its close, so that no two merge.
TEST_F(LauncherEndToEnd, ARunReadsEachUnrelatedInfoPlistAtMostOnce) {
  constexpr int unrelatedBundles = 300;
  const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  std::map<int, fs::path> watched;
  for (int index = 0; index < unrelatedBundles; ++index) {
    const std::string name = "Other" + std::to_string(index);  // looked through before the two
    const fs::path contents = applications / (name + ".app") / "Contents";
    fs::create_directories(contents / "MacOS");
    std::ofstream(contents / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>com.example." << name << "</string>"
        << "<key>CFBundleExecutable</key><string>" << name << "</string></dict></plist>\n";
    const int watch = ::inotify_add_watch(watcher, contents.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    ASSERT_GE(watch, 0);
    watched[watch] = contents;
  }

  EXPECT_EQ(runLauncher(), 0);
  EXPECT_EQ(startedRecords(2), (std::multiset<std::string>{uninstallRecord, mainRecord}));

  std::map<fs::path, int> opens;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t size; (size = ::read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* next = buffer; next < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(next);
      if ((event->mask & IN_OPEN) != 0 && event->len > 0 && std::string_view(event->name) == "Info.plist") {
        ++opens[watched[event->wd]];
      }
      next += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watcher);
  EXPECT_EQ(opens.size(), std::size_t{unrelatedBundles}) << "the launcher looked through the folder";
  for (const auto& [contents, count] : opens) EXPECT_LE(count, 1) << contents;
}
