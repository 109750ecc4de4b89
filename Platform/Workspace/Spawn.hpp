// Starting a program detached from this process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Runs `arguments` (argv[0] first, `arguments[0]` is the program's path) with this process's
// environment: no shell, a new session, standard streams on /dev/null and no other descriptor
// of this process (closed in the child, so a descriptor opened meanwhile by another thread
// cannot slip through), default signal dispositions and an empty signal mask. Children that
// have ended are collected at the next start (without waiting), so a long-lived caller keeps
// no zombies around; when the caller exits, the programs it started go on. Returns the process
// identifier; throws a platform::SystemError with the errno of the failed step.
pid_t spawnDetached(const std::vector<std::string>& arguments);

namespace detail {
// The same start through vfork, for a C library whose posix_spawn cannot close descriptors
// above a number; spawnDetached uses it only there. The child is not collected later.
pid_t spawnDetachedWithVfork(const std::vector<std::string>& arguments);
}  // namespace detail

}  // namespace platform
