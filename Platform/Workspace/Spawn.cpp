#include "Workspace/Spawn.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Core/Error.hpp"
#include "Locks/ThreadSafety.hpp"

extern char** environ;

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define TARVO_SPAWN_HAS_CLOSEFROM 1
#else
#define TARVO_SPAWN_HAS_CLOSEFROM 0
#endif

namespace platform {

namespace {

constexpr int firstInheritedByNobody = STDERR_FILENO + 1;

std::vector<char*> argumentVector(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

#if TARVO_SPAWN_HAS_CLOSEFROM
// posix_spawn's file actions (standard streams on /dev/null, nothing above them) and attributes
// (new session, default signals, empty mask).
struct SpawnPlan {
  posix_spawn_file_actions_t fileActions{};
  posix_spawnattr_t attributes{};

  SpawnPlan() {
    posix_spawn_file_actions_init(&fileActions);
    posix_spawn_file_actions_addopen(&fileActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fileActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fileActions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fileActions, firstInheritedByNobody);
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
#endif

// Children started earlier that have ended, collected without waiting: a long-lived caller
// keeps no zombies beyond its next start.
platform::Mutex startedMutex;
std::vector<pid_t> started TARVO_GUARDED_BY(startedMutex);

void reapEndedChildren() {
  const platform::MutexLock lock(startedMutex);
  std::erase_if(started, [](pid_t child) {
    int status = 0;
    const pid_t result = ::waitpid(child, &status, WNOHANG);
    return result == child || (result < 0 && errno == ECHILD);
  });
}

void remember(pid_t child) {
  const platform::MutexLock lock(startedMutex);
  started.push_back(child);
}

// Through vfork: the program at argv[0], or with `program` >= 0 the file open there. The child
// shares this process's memory until it executes the program, so it only makes system calls,
// and no signal handler of this process may run in it: every signal stays blocked until the
// handlers are reset.
pid_t spawnWithVfork(int program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argumentVector(arguments);
  char** const environment = environ;
  rlimit descriptors{};
  const int highestDescriptor =
      ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY && descriptors.rlim_cur < (1u << 20)
          ? static_cast<int>(descriptors.rlim_cur)
          : (1 << 20);
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  volatile int childError = 0;
  const pid_t child = ::vfork();
  if (child == 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    ::setsid();
    // The program's descriptor above the standard streams, close-on-exec, before they are made.
    const int kept = program >= 0 ? ::fcntl(program, F_DUPFD_CLOEXEC, firstInheritedByNobody) : -1;
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open("/dev/null", O_WRONLY);
    if ((program >= 0 && kept < 0) || input < 0 || output < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
        ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0) {
      childError = errno;
      ::_exit(127);
    }
    // Every other descriptor goes: [3, kept) and (kept, end].
    const int firstAfterKept = kept >= 0 ? kept + 1 : firstInheritedByNobody;
    const bool closed = (kept <= firstInheritedByNobody ||
                         ::syscall(SYS_close_range, firstInheritedByNobody, kept - 1, 0) == 0) &&
                        ::syscall(SYS_close_range, firstAfterKept, ~0u, 0) == 0;
    if (!closed) {
      for (int descriptor = firstInheritedByNobody; descriptor < highestDescriptor; ++descriptor) {
        if (descriptor != kept) ::close(descriptor);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (kept >= 0) {
      ::syscall(SYS_execveat, kept, "", argv.data(), environment, AT_EMPTY_PATH);
    } else {
      ::execve(argv[0], argv.data(), environment);
    }
    childError = errno;
    ::_exit(127);
  }
  const int error = child < 0 ? errno : childError;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) throw SystemError::posix(error, "spawn");
  if (error != 0) {
    ::waitpid(child, nullptr, 0);
    throw SystemError::posix(error, arguments[0]);
  }
  return child;
}

}  // namespace

namespace detail {

pid_t spawnDetachedWithVfork(const std::vector<std::string>& arguments) { return spawnWithVfork(-1, arguments); }

}  // namespace detail

pid_t spawnDetached(int program, const std::vector<std::string>& arguments) {
  if (arguments.empty() || program < 0) throw SystemError::posix(EINVAL, "spawn");
  reapEndedChildren();
  const pid_t child = spawnWithVfork(program, arguments);
  remember(child);
  return child;
}

pid_t spawnDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw SystemError::posix(EINVAL, "spawn");
  reapEndedChildren();
#if TARVO_SPAWN_HAS_CLOSEFROM
  // posix_spawn returns once the program has been executed (or reports why it could not be),
  // without copying this process.
  const SpawnPlan plan;
  std::vector<char*> argv = argumentVector(arguments);
  pid_t program = 0;
  const int result = posix_spawn(&program, argv[0], &plan.fileActions, &plan.attributes, argv.data(), environ);
  if (result != 0) throw SystemError::posix(result, arguments[0]);
#else
  const pid_t program = detail::spawnDetachedWithVfork(arguments);
#endif
  remember(program);
  return program;
}

}  // namespace platform
