#include "Workspace/Spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "Core/Error.hpp"

extern char** environ;

namespace platform {

namespace {

// The spawn's arguments, file actions (standard streams on /dev/null) and attributes (new
// session, default signals, empty mask).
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

// Children started earlier that have ended, collected without waiting: a long-lived caller
// keeps no zombies beyond its next start.
std::mutex startedMutex;
std::vector<pid_t> started;  // guarded by startedMutex

void reapEndedChildren() {
  std::lock_guard lock(startedMutex);
  std::erase_if(started, [](pid_t child) {
    int status = 0;
    const pid_t result = ::waitpid(child, &status, WNOHANG);
    return result == child || (result < 0 && errno == ECHILD);
  });
}

}  // namespace

pid_t spawnDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw SystemError::posix(EINVAL, "spawn");
  reapEndedChildren();
  SpawnPlan plan(arguments);
  // posix_spawn returns once the program has been executed (or reports why it could not be),
  // without copying this process.
  pid_t program = 0;
  const int result = posix_spawn(&program, plan.argv[0], &plan.fileActions, &plan.attributes, plan.argv.data(), environ);
  if (result != 0) throw SystemError::posix(result, arguments[0]);
  std::lock_guard lock(startedMutex);
  started.push_back(program);
  return program;
}

}  // namespace platform
