#include "Workspace/Spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Core/Error.hpp"

extern char** environ;

namespace platform {

namespace {

// Everything the intermediate child needs, prepared before fork: after fork only
// async-signal-safe work may run.
struct SpawnPlan {
  std::vector<char*> argv;
  posix_spawn_file_actions_t fileActions{};
  posix_spawnattr_t attributes{};

  explicit SpawnPlan(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_init(&fileActions);
    posix_spawn_file_actions_addopen(&fileActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fileActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fileActions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&fileActions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
};

bool readExactly(int descriptor, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(descriptor, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

pid_t spawnDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw SystemError::posix(EINVAL, "spawn");
  SpawnPlan plan(arguments);
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) throw SystemError::posix(errno, "pipe");

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    const int error = errno;
    ::close(channel[0]);
    ::close(channel[1]);
    throw SystemError::posix(error, "fork");
  }
  if (intermediate == 0) {
    // The intermediate child reports the program's pid (or -errno) and exits at once, so the
    // program is re-parented and never becomes our zombie.
    pid_t program = 0;
    const int result = posix_spawn(&program, plan.argv[0], &plan.fileActions, &plan.attributes, plan.argv.data(), environ);
    const std::int64_t report = result == 0 ? program : -static_cast<std::int64_t>(result);
    [[maybe_unused]] const ssize_t written = ::write(channel[1], &report, sizeof report);
    ::_exit(0);
  }

  ::close(channel[1]);
  std::int64_t report = -EIO;
  const bool received = readExactly(channel[0], &report, sizeof report);
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  if (!received) throw SystemError::posix(EIO, "spawn");
  if (report < 0) throw SystemError::posix(static_cast<int>(-report), arguments[0]);
  return static_cast<pid_t>(report);
}

}  // namespace platform
