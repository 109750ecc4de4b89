// What the example applications leave for the launcher's end-to-end tests: the record each
// writes of its start, and the processes that keep running afterwards, with how to end them.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Workspace/Workspace.hpp"

// The lines of the record file once there are `atLeast` of them, or what is there after a bound
// that only keeps a test from hanging.
inline std::vector<std::string> exampleRecords(const std::filesystem::path& record, std::size_t atLeast) {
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
