// Finding a viewer by DNS-SD, end to end against a real Avahi daemon.
//
// Each test re-runs itself inside network, mount and process namespaces made for it, beside a
// system bus and an Avahi daemon that see only the loopback interface (Testing/
// discovery-namespace.sh). Without root or without the daemons' packages it is skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "RemoteViewer/Frame.hpp"
#include "RemoteViewer/RemoteViewer.hpp"
#include "RemoteViewer/Testing/LoopbackViewer.hpp"
#include "RemoteViewer/Testing/ViewerAnnouncement.hpp"

// Declares the process environment array; the child processes spawned by `run` do not inherit it,
// since `run` always hands them an explicit environment.
extern char** environ;

// Under ThreadSanitizer: the D-Bus and Avahi client libraries are not instrumented, so the
// sanitizer misses their own atomics and reports their internals. Reports whose stacks run
// through this code are kept.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libdbus-1.so\n"
         "deadlock:libdbus-1.so\n"
         "race:libdns_sd.so\n"
         "deadlock:libdns_sd.so\n"
         "race:libavahi-client.so\n"
         "deadlock:libavahi-client.so\n"
         "race:libavahi-common.so\n"
         "deadlock:libavahi-common.so\n";
}

namespace platform::remoteviewer {
namespace {

using namespace std::chrono_literals;
namespace viewer = platform::remoteviewer::loopback;

// Set to 1 in the environment of the namespace run (see `runInsideNamespace`). Its mere presence
// tells a test process that it is the inner run and should execute the test body itself.
constexpr const char* insideVariable = "TARVO_INSIDE_DISCOVERY_NAMESPACE";
// Bound on the whole namespace run, including starting the bus and Avahi daemons. Past it the run
// gets SIGTERM, and SIGKILL 15 seconds later.
constexpr auto namespaceRunBound = 180s;
constexpr auto deliveryBound = std::chrono::seconds(60);

bool insideNamespace() { return std::getenv(insideVariable) != nullptr; }

// Searches PATH first, then a fixed list of sbin and bin folders appended after it, so that
// daemons in sbin are found even when PATH leaves sbin out. The first executable match wins. Empty
// entries, such as the one between "::", are skipped rather than resolved against the working
// directory.
std::optional<std::string> findExecutable(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// `status` is -1 when the program could not be started; otherwise it is the raw waitpid status, to
// be read with WIFEXITED and WEXITSTATUS.
struct RunResult {
  int status = -1;
  std::string output;
};

// Runs a program with its output in `outputFile`, ending it if it outlives `bound`.
RunResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              const std::filesystem::path& outputFile, std::chrono::seconds bound) {
  // Standard output goes to `outputFile`, created or truncated, and standard error is then
  // duplicated onto it, so both streams end up interleaved in the one file that is read back
  // below.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn does not search PATH, so `arguments[0]` must be a full path, such as one from
  // `findExecutable`. argv and envp point into the caller's strings, which outlive the call.
  const int spawnError = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) return {-1, "cannot start " + arguments[0]};

  // Waits for the child without polling its state: its pidfd becomes readable when it ends.
  const int processDescriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  // A pidfd becomes readable once the child has exited, so poll returns above 0; a timeout returns
  // 0. Without a pidfd this reports true, which leaves `waitpid` below to block with no bound.
  auto endsWithin = [&](std::chrono::milliseconds limit) {
    if (processDescriptor < 0) return true;  // no pidfd: wait without a bound
    pollfd entry{processDescriptor, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
  };
  if (!endsWithin(bound)) {
    ::kill(child, SIGTERM);  // the script stops its daemons on TERM
    if (!endsWithin(15s)) ::kill(child, SIGKILL);
  }
  // Reaps the child in every case, including after SIGTERM or SIGKILL, so no zombie is left and
  // `status` holds how it ended.
  int status = 0;
  ::waitpid(child, &status, 0);
  if (processDescriptor >= 0) ::close(processDescriptor);
  std::ifstream file(outputFile);
  std::stringstream text;
  text << file.rdbuf();
  return {status, text.str()};
}

// In the test process: runs the current test again inside its own namespaces and reports
// what it did there (pass, failure with its output, or skip).
void runInsideNamespace() {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network and mount namespaces for an Avahi daemon";
  std::map<std::string, std::string> tools;
  for (const char* tool : {"unshare", "ip", "mount", "dbus-daemon", "avahi-daemon"}) {
    const auto found = findExecutable(tool);
    if (!found) {
      GTEST_SKIP() << "needs " << tool
                   << " (the test-only packages avahi-daemon, dbus, iproute2 and util-linux of scripts/install-deps.sh)";
    }
    tools[tool] = *found;
  }
  // The folder name includes the process id, so test processes running side by side never share a
  // scratch folder. Every return path below removes it.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("tarvo-discovery-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch / "home");
  // The inner run gets only this environment: the marker variable, a home and XDG folders inside
  // the scratch folder, and a fixed PATH. Only the sanitizer options added next are carried over
  // from the outer environment.
  std::vector<std::string> environment{std::string(insideVariable) + "=1",
                                       "HOME=" + (scratch / "home").string(),
                                       "XDG_CONFIG_HOME=" + (scratch / "home/config").string(),
                                       "XDG_DATA_HOME=" + (scratch / "home/data").string(),
                                       "XDG_CACHE_HOME=" + (scratch / "home/cache").string(),
                                       "XDG_RUNTIME_DIR=" + (scratch / "home/runtime").string(),
                                       "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                       "AVAHI_COMPAT_NOWARN=1"};
  for (const char* kept : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(kept)) environment.push_back(std::string(kept) + "=" + value);
  }

  // A cheap probe: entering bare network and mount namespaces and running `true` shows whether
  // this kernel or container permits namespaces at all. A failure turns into a skip that carries
  // the probe's output. The scratch folder is removed first, because GTEST_SKIP returns from this
  // function.
  const RunResult probe = run({tools["unshare"], "--net", "--mount", "true"}, environment, scratch / "probe", 30s);
  if (probe.status != 0) {
    std::filesystem::remove_all(scratch);
    GTEST_SKIP() << "cannot make network and mount namespaces here: " << probe.output;
  }

  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The filter names only the current test. For a parameterised test, gtest's names make it, for
  // example, "--gtest_filter=PlainAndTls/Discovery.<test>/Tls".
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  // Runs the same test binary through the namespace script. `--fork` with `--pid` makes the script
  // the first process of a new pid namespace. `--mount-proc` gives it a matching /proc, and
  // `--kill-child` ends it if unshare dies, so a timeout also takes down the daemons it started.
  const RunResult result =
      run({tools["unshare"], "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc", "/bin/sh",
           TARVO_DISCOVERY_NAMESPACE_SCRIPT, std::filesystem::read_symlink("/proc/self/exe").string(), filter,
           "--gtest_color=no"},
          environment, scratch / "output", namespaceRunBound);
  std::filesystem::remove_all(scratch);
  // Exit status 0 is not enough on its own. A skip inside is passed outward as a skip. Otherwise
  // the output must report exactly one passed test, which catches a filter that matched nothing.
  if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) {
    if (result.output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << result.output;
    if (result.output.find("[  PASSED  ] 1 test") == std::string::npos) {
      ADD_FAILURE() << "the test did not run inside the namespace:\n" << result.output;
    }
    return;
  }
  ADD_FAILURE() << "inside the namespace (status " << result.status << "):\n" << result.output;
}

// The test body runs inside the namespace; outside, the test starts that run.
#define RUN_INSIDE_DISCOVERY_NAMESPACE() \
  if (!insideNamespace()) {              \
    runInsideNamespace();                \
    return;                              \
  }

// Checks the condition before the first sleep, so a condition that already holds returns at once.
// After that it rechecks every 5 ms and gives up once `bound` has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds bound = deliveryBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> messages(const std::vector<viewer::Frame>& frames) {
  std::vector<std::string> result;
  for (const viewer::Frame& frame : frames) result.push_back(viewer::findPart(frame, PartKey::message)->text());
  return result;
}

// Example: numbered("before", 3) gives "before 1", "before 2", "before 3".
std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> result;
  for (int index = 1; index <= count; ++index) result.push_back(prefix + " " + std::to_string(index));
  return result;
}

void logEach(Client& client, const std::vector<std::string>& messages) {
  for (const std::string& message : messages) client.log("Discovery", 3, message, "f", 1, "g");
}

// A loopback viewer, plain or TLS with its own self-signed certificate, announced by DNS-SD
// under the matching service type as long as it lives.
struct AnnouncedViewer {
  // Member order matters here. `loopback` is built first, so its port exists when the announcement
  // is made. Members are destroyed in reverse, so the service is withdrawn before the viewer stops
  // listening.
  AnnouncedViewer(const std::string& name, bool secure, const viewer::Certificate& certificate)
      : loopback(secure ? std::optional(certificate) : std::nullopt),
        announcement(name, secure ? secureViewerServiceType : viewerServiceType, loopback.port()) {}
  viewer::LoopbackViewer loopback;
  viewer::ViewerAnnouncement announcement;
};

// The default configuration, or the same without encryption; a TLS viewer is trusted by its
// own certificate.
void configure(Client& client, bool secure, const viewer::Certificate& certificate) {
  // The secure case keeps `defaultOptions` unchanged, so encryption is part of the default
  // configuration. The plain case clears only that bit.
  client.setOptions(secure ? defaultOptions : defaultOptions & ~Option::secureConnection);
  if (secure) client.setTrustedCertificates(certificate.certificatePem);
}

class Discovery : public ::testing::TestWithParam<bool> {};

// Five records are logged before any viewer exists and must stay queued. Once the viewer is
// announced, all ten arrive, the five earlier ones first, each in the order it was logged.
TEST_P(Discovery, FindsTheAnnouncedViewerAndDeliversEarlierAndLaterRecordsInOrder) {
  RUN_INSIDE_DISCOVERY_NAMESPACE();
  const bool secure = GetParam();
  const viewer::Certificate certificate = viewer::makeSelfSignedCertificate();
  Client client;
  configure(client, secure, certificate);
  logEach(client, numbered("before", 5));
  EXPECT_FALSE(client.isConnected());

  AnnouncedViewer announced("Tarvo test viewer", secure, certificate);
  logEach(client, numbered("after", 5));
  ASSERT_TRUE(announced.loopback.waitForFrames(10, deliveryBound));
  std::vector<std::string> expected = numbered("before", 5);
  for (const std::string& message : numbered("after", 5)) expected.push_back(message);
  EXPECT_THAT(messages(announced.loopback.frames()), ::testing::ElementsAreArray(expected));
  EXPECT_TRUE(client.isConnected());
}

// `first.reset()` withdraws the announcement and then closes the viewer. The client must notice
// the loss, keep "while away" queued, and deliver it before "back" to the second viewer. "to the
// first" must not be sent again. The second registration must get the same name, because the
// daemon renames only on a conflict.
TEST_P(Discovery, AViewerThatComesBackUnderTheSameNameIsFoundAgain) {
  RUN_INSIDE_DISCOVERY_NAMESPACE();
  const bool secure = GetParam();
  const viewer::Certificate certificate = viewer::makeSelfSignedCertificate();
  Client client;
  configure(client, secure, certificate);
  auto first = std::make_unique<AnnouncedViewer>("Tarvo test viewer", secure, certificate);
  const std::string name = first->announcement.name();
  client.log("Discovery", 3, "to the first", "f", 1, "g");
  ASSERT_TRUE(first->loopback.waitForFrames(1, deliveryBound));
  first.reset();  // withdrawn and gone
  ASSERT_TRUE(eventually([&] { return !client.isConnected(); }));

  client.log("Discovery", 3, "while away", "f", 1, "g");
  AnnouncedViewer second("Tarvo test viewer", secure, certificate);
  EXPECT_EQ(second.announcement.name(), name);
  client.log("Discovery", 3, "back", "f", 1, "g");
  ASSERT_TRUE(second.loopback.waitForFrames(2, deliveryBound));
  EXPECT_THAT(messages(second.loopback.frames()), ::testing::ElementsAre("while away", "back"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Discovery, ::testing::Values(false, true),
                         [](const auto& parameter) { return parameter.param ? "Tls" : "Plain"; });

// Both viewers use TLS with the same certificate. The client must settle on one of them: that
// viewer sees one connection and all six records, and the other sees no connection at all.
TEST(DiscoveryOfTwoViewers, OneOfThemGetsTheConnectionAndEveryRecord) {
  RUN_INSIDE_DISCOVERY_NAMESPACE();
  const viewer::Certificate certificate = viewer::makeSelfSignedCertificate();
  AnnouncedViewer one("Tarvo viewer one", true, certificate);
  AnnouncedViewer two("Tarvo viewer two", true, certificate);
  Client client;
  configure(client, true, certificate);
  logEach(client, numbered("record", 3));
  ASSERT_TRUE(eventually([&] { return one.loopback.frames().size() + two.loopback.frames().size() >= 3; }));
  logEach(client, numbered("later", 3));
  ASSERT_TRUE(eventually([&] { return one.loopback.frames().size() + two.loopback.frames().size() >= 6; }));

  AnnouncedViewer& chosen = one.loopback.connections() > 0 ? one : two;
  AnnouncedViewer& other = &chosen == &one ? two : one;
  EXPECT_EQ(other.loopback.connections(), 0u);
  EXPECT_EQ(chosen.loopback.connections(), 1u);
  EXPECT_EQ(chosen.loopback.frames().size(), 6u);
}

// The connection thread blocks inside DNS-SD while the daemon does not answer: D-Bus waits in
// poll(), where the idle connection thread would wait in epoll.
bool connectionThreadWaitsInPoll() {
  // When several threads carry the connection thread's name, the lowest task id is taken as the
  // connection thread. The first field of /proc/<task>/syscall is the number of the system call
  // the task is blocked in. SYS_poll is not defined on some architectures, which is why ppoll is
  // checked too.
  std::optional<long> lowest;  // the connection thread; DNS-SD's own threads come later
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    const long id = std::stol(task.path().filename().string());
    if (name == connectionThreadName && (!lowest || id < *lowest)) lowest = id;
  }
  // No thread with that name yet means browsing has not started, so the caller's `eventually`
  // keeps polling.
  if (!lowest) return false;
  std::ifstream syscallFile("/proc/self/task/" + std::to_string(*lowest) + "/syscall");
  long number = -1;
  syscallFile >> number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

TEST(DiscoveryThatHangs, NeverHoldsUpTheCallersThatLog) {
  RUN_INSIDE_DISCOVERY_NAMESPACE();
  // SIGSTOP freezes the Avahi daemon that the namespace script started, so browsing sends requests
  // that never get an answer.
  std::ifstream pidFile("/run/avahi-daemon/pid");
  pid_t daemon = 0;
  ASSERT_TRUE(pidFile >> daemon);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  // This guard sends SIGCONT when the scope ends, even if an ASSERT returns early, so the daemon
  // is never left frozen for the script's teardown.
  struct Resume {
    pid_t daemon;
    ~Resume() { ::kill(daemon, SIGCONT); }
  } resume{daemon};

  const viewer::Certificate certificate = viewer::makeSelfSignedCertificate();
  Client client;
  configure(client, true, certificate);
  client.log("Discovery", 3, "record 0", "f", 1, "g");
  ASSERT_TRUE(eventually(connectionThreadWaitsInPoll, 20s)) << "browsing did not wait for the frozen daemon";
  // With the connection thread stuck in poll, 10000 more records must be queued without blocking
  // the logging thread. Together with "record 0" that makes 10001 queued frames, none dropped.
  constexpr int count = 10000;
  for (int index = 1; index <= count; ++index) client.log("Discovery", 3, "record " + std::to_string(index), "f", 1, "g");
  EXPECT_EQ(client.queuedFrames().size(), std::size_t{count} + 1);
  EXPECT_TRUE(connectionThreadWaitsInPoll());

  ::kill(daemon, SIGCONT);
  AnnouncedViewer announced("Tarvo test viewer", true, certificate);
  ASSERT_TRUE(announced.loopback.waitForFrames(count + 1, deliveryBound));
  const auto frames = announced.loopback.frames();
  // Record i carries "record i", so a frame's index equals the number in its text. The loop stops
  // at the first mismatch rather than reporting up to 10001 failures.
  for (std::size_t index = 0; index < frames.size(); ++index) {
    EXPECT_EQ(viewer::findPart(frames[index], PartKey::message)->text(), "record " + std::to_string(index)) << index;
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace platform::remoteviewer
