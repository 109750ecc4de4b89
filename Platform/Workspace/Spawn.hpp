// Starting a program detached from this process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Runs `arguments` (argv[0] first, `arguments[0]` is the program's path) with this process's
// environment: no shell, a new session, standard streams on /dev/null, default signal
// dispositions and an empty signal mask. Children that have ended are collected at the next
// start (without waiting), so a long-lived caller keeps no zombies around; when the caller
// exits, the programs it started go on. Returns the process identifier; throws a
// platform::SystemError with the errno of the failed step.
pid_t spawnDetached(const std::vector<std::string>& arguments);

}  // namespace platform
