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

// The same for the program open at `program` (any descriptor of it, O_PATH included), executed
// through the descriptor (execveat with AT_EMPTY_PATH), so that what starts is that file,
// whatever its path names by then; `arguments` is argv, argv[0] first. The descriptor reaches
// the program only as far as the exec: the child's copy is close-on-exec like every other.
// Through vfork: posix_spawn cannot execute a descriptor.
pid_t spawnDetached(int program, const std::vector<std::string>& arguments);

namespace detail {
// The start by path through vfork, for a C library whose posix_spawn cannot close descriptors
// above a number; spawnDetached uses it only there. The child is not collected later.
pid_t spawnDetachedWithVfork(const std::vector<std::string>& arguments);
}  // namespace detail

}  // namespace platform
