// Starting a program detached from this process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Runs `arguments` (argv[0] first, `arguments[0]` is the program's path) with this process's
// environment: no shell, a new session, standard streams on /dev/null, default signal
// dispositions and an empty signal mask. The program is a grandchild, so nobody has to reap
// it. Returns its process identifier; throws a platform::SystemError with the errno of the
// failed step.
pid_t spawnDetached(const std::vector<std::string>& arguments);

}  // namespace platform
