// What exactly the workspace executes for a program it has checked, and with which arguments.
//
//   planStart(program, path, arguments)
//       `program` is the checked program, opened (Core/SecurePath.hpp, SecureTarget::program);
//       `path` the path it was checked at; `arguments` its argv, argv[0] first.
//
// A binary is executed through its descriptor, so what starts is the file checked, whatever its
// path names by then. A script (a first line "#!") is not left to the kernel, which would open
// the interpreter by the path the line names, unchecked: the interpreter is opened by the same
// rule and executed through its descriptor, with the arguments the kernel would give it (the
// interpreter's path as the line names it, the line's argument if any, the script's path, then
// the arguments after argv[0]). For "#!/usr/bin/env NAME" the program NAME is looked up on $PATH
// as env looks it up (absolute entries only: a relative one has no trusted start), checked, and
// executed in env's stead with the arguments env would give it (NAME, the script's path, ...).
// An interpreter that is itself a script is treated alike, four levels deep at most, as the
// kernel allows.
//
// The script reaches its interpreter by its checked path, as the kernel passes it: no other user
// can make that path name another file (every folder on it is root's or this user's and
// writable by no one else), and $0 and the process table, which knows a running script by that
// path, see what they always saw. Passing /dev/fd/N would pin the file even against root and
// this user, but would change $0 for every script and hand the program a descriptor.
//
// The descriptor planned is close-on-exec. Should the program be a script that could not be read
// to look (execute-only), the kernel refuses to run a script through a close-on-exec descriptor
// (ENOENT) instead of opening an unchecked interpreter.
//
// The program and each interpreter must be executable by this process, as the kernel requires.
//
// Throws platform::SystemError: EACCES for a program or interpreter this process may not
// execute, EPERM with the reason for an interpreter not to be trusted,
// ENOENT for one that is missing, ENOEXEC for a first line naming a relative interpreter or env
// with anything but a program name, ELOOP for interpreters nested deeper than four.
// Thread safety: a pure function of the file system and the environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Core/Error.hpp"
#include "Core/SecurePath.hpp"

namespace platform {

struct ProgramStart {
  UniqueDescriptor program;            // the file to execute, close-on-exec
  std::filesystem::path path;          // where it was checked
  std::vector<std::string> arguments;  // argv, argv[0] first
};

[[nodiscard]] ProgramStart planStart(SecureFile program, const std::filesystem::path& path,
                                     std::vector<std::string> arguments);

// The error a failed secure open of `path` is reported as (see above); `what` begins the text.
[[nodiscard]] SystemError openFailure(const SecureFile& file, const std::filesystem::path& path, std::string_view what);

}  // namespace platform
