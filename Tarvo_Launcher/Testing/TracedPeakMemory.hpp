// For the launcher's tests and benchmark: how much memory a program run needs at its peak.
//
//   tracedPeakResidentKibibytes(argv, envp)  runs the program to its end under ptrace, its output
//       discarded, and reads its peak resident set size as it exits (the kernel's VmHWM); -1 when
//       it cannot be started or traced, or does not exit with status 0.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

// waitpid for `child`, again when a signal interrupts it: whether `child` changed state.
inline bool waitForTracee(pid_t child, int& status) {
  for (;;) {
    if (::waitpid(child, &status, 0) == child) return true;
    if (errno != EINTR) return false;
  }
}

inline long tracedPeakResidentKibibytes(char* const argv[], char* const envp[]) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0 || ::dup2(quiet, STDERR_FILENO) < 0 ||
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || !waitForTracee(child, status)) return -1;  // stopped at its exec
  if (!WIFSTOPPED(status)) return -1;                          // ended (and reaped) before it
  // A tracee that cannot be continued would stay stopped and the wait for it never end.
  const auto abandon = [&] {
    ::kill(child, SIGKILL);
    while (waitForTracee(child, status) && WIFSTOPPED(status)) {
      (void)::ptrace(PTRACE_CONT, child, nullptr, nullptr);  // killed, it may still stop at its exit
    }
    return -1L;
  };
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0 ||
      ::ptrace(PTRACE_CONT, child, nullptr, nullptr) != 0) {
    return abandon();
  }
  long peak = -1;
  while (waitForTracee(child, status) && WIFSTOPPED(status)) {
    if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream statusFile("/proc/" + std::to_string(child) + "/status");
      for (std::string line; std::getline(statusFile, line);) {
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
      }
    }
    const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    if (::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0) return abandon();
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}
