// What the example applications leave for the launcher's end-to-end tests: the record each
// writes of its start, and the processes that keep running afterwards, with how to end them;
// and the fixture that installs them in a scratch XDG environment.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Eventually.hpp"
#include "TemporaryEnvironment.hpp"
#include "Workspace/Workspace.hpp"

// The lines of the record file once there are `atLeast` of them, or what is there after a bound
// that only keeps a test from hanging.
inline std::vector<std::string> exampleRecords(const std::filesystem::path& record, std::size_t atLeast) {
  std::vector<std::string> lines;
  (void)eventually([&] {
    lines.clear();
    std::ifstream stream(record);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines.size() >= atLeast;
  });
  return lines;
}

// The applications running now from bundles in one of `folders`. A workspace of its own, so a
// new snapshot each time: the shared one keeps its snapshot until the main queue runs.
inline std::vector<platform::RunningApplication> applicationsRunningFrom(
    std::initializer_list<std::filesystem::path> folders) {
  std::vector<platform::RunningApplication> found;
  for (auto& application : platform::Workspace().runningApplications()) {
    const auto folder = application.bundleURL.parent_path();
    for (const auto& wanted : folders) {
      if (folder == wanted) {
        found.push_back(std::move(application));
        break;
      }
    }
  }
  return found;
}

// Ends a process that is not this test's child and waits (boundedly) until it has: until then
// it still looks like a running application to the next launcher.
inline void stop(pid_t process) {
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
  ::kill(process, SIGKILL);
  if (handle < 0) return;
  pollfd ended{handle, POLLIN, 0};
  ::poll(&ended, 1, 20000);
  ::close(handle);
  ::waitpid(process, nullptr, WNOHANG);  // collected here when it was started by the test itself
}

// Both example bundles installed in the user's applications folder of a scratch XDG
// environment, whose system folder starts empty; the applications' records go to `record`.
// Whatever of them still runs is stopped after each test.
class ExampleApplicationsTest : public ::testing::Test {
 protected:
  TemporaryEnvironment environment;
  std::filesystem::path applications = environment.root() / "data" / "applications";
  std::filesystem::path systemApplications = environment.root() / "system" / "applications";
  std::filesystem::path record = environment.root() / "examples.log";

  void SetUp() override {
    setenv("XDG_DATA_HOME", (environment.root() / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (environment.root() / "system").c_str(), 1);
    setenv("TARVO_EXAMPLES_LOG", record.c_str(), 1);
    setenv("TARVO_EXAMPLE_STAY", "1", 1);  // started applications keep running, as real ones do
    for (const char* name : {"TarvoUninstall.app", "TarvoQuelmar.app"}) install(name, applications);
  }
  void TearDown() override {
    for (const auto& application : examplesRunning()) stop(application.processIdentifier);
  }

  void install(const char* name, const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    std::filesystem::copy(std::filesystem::path(TARVO_EXAMPLES_FOLDER) / name, folder / name,
                          std::filesystem::copy_options::recursive);
  }

  std::vector<platform::RunningApplication> examplesRunning() const {
    return applicationsRunningFrom({applications, systemApplications});
  }
};
