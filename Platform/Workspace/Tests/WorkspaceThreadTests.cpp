/*
 * Checks that a Workspace used off the main thread sees a process started after its first
 * runningApplications call. The test builds a bundle whose executable is a copy of /bin/sleep and
 * spawns it from a worker thread that has already taken one snapshot. It then polls until the new
 * process identifier shows up or a deadline passes. The child is killed and reaped afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PropertyList/Codec.hpp"
#include "TemporaryEnvironment.hpp"
#include "Workspace/Workspace.hpp"

namespace fs = std::filesystem;

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

// Off the main thread there is no pass of the main loop to share a snapshot with: every call
// looks at the processes again.
TEST(WorkspaceOffTheMainThread, EveryCallTakesANewSnapshot) {
  TemporaryEnvironment environment;
  const fs::path bundle = environment.root() / "Waiting.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  const auto info = platform::plist::encodeBinary(
      platform::plist::Dictionary{{"CFBundleIdentifier", "com.vantoro.Waiting"}, {"CFBundleExecutable", "Waiting"}});
  std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary)
      .write(reinterpret_cast<const char*>(info.data()), static_cast<std::streamsize>(info.size()));
  const fs::path program = bundle / "Contents" / "MacOS" / "Waiting";
  // The spawned process then runs the bundle's own executable, so the process table can tie it to
  // this bundle.
  fs::copy_file("/bin/sleep", program);

  bool seenAfter = false;
  pid_t process = 0;
  std::thread([&] {
    platform::Workspace workspace;
    (void)workspace.runningApplications();  // no main loop turns after this one
    std::string path = program.string();
    std::string seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    // If the spawn fails, the thread returns with seenAfter still false, so the expectation below
    // fails.
    if (posix_spawn(&process, argv[0], nullptr, nullptr, argv, environ) != 0) return;
    // The 20-second bound is shorter than the 30-second sleep, so the child is still alive for the
    // whole poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seenAfter && std::chrono::steady_clock::now() < deadline) {
      for (const auto& application : workspace.runningApplications()) {
        seenAfter = seenAfter || application.processIdentifier == process;
      }
    }
  }).join();
  EXPECT_TRUE(seenAfter);
  // The child is killed and reaped even when the expectation failed, so it neither keeps sleeping
  // nor stays a zombie.
  if (process > 0) {
    ::kill(process, SIGKILL);
    ::waitpid(process, nullptr, 0);
  }
}
