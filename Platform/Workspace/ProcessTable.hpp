// This user's processes that run an application bundle's program, from /proc.
//
// A process runs bundle B when its executable is B's program (Contents/MacOS/<CFBundleExecutable>,
// links resolved), or, for a program that is a script, when its executable is the interpreter
// the script's first line names (for "env", the program env would find on PATH) and the script
// is its first argument (its second when the first is the argument the first line adds). So
// `tail -f X.app/Contents/MacOS/X` does not run X.
//
// Only bundles this user may trust count (Workspace/ApplicationBundle.hpp): a bundle of another
// user, or in a folder others can write, is never read, so its programs count as no
// application.
//
// Costs, for one snapshot: one read of the kernel's own list of kernel threads, then per other
// process one readlink of its executable; per process whose executable lies in no bundle, one
// read of its command line; the rest (bundles' checks and info dictionaries, scripts' first
// lines, the owner) only for processes that come close to a bundle. Thread safety: pure
// functions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::processes {

struct BundleProcess {
  pid_t processIdentifier;
  std::filesystem::path bundlePath;
  std::optional<std::string> bundleIdentifier;  // CFBundleIdentifier of its Info.plist
};

// The kernel reads no more of a script than this for its first line.
inline constexpr std::size_t kInterpreterLineLimit = 256;

// What a script's first line asks for, read as the kernel reads it: "#!", optional blanks, the
// interpreter's path up to a blank, then the rest of the line without surrounding blanks as one
// argument (none when empty).
struct InterpreterLine {
  std::string interpreter;
  std::optional<std::string> argument;

  bool operator==(const InterpreterLine&) const = default;
};
[[nodiscard]] std::optional<InterpreterLine> interpreterLine(std::string_view fileStart);

[[nodiscard]] std::vector<BundleProcess> bundleProcessesOfCurrentUser();

}  // namespace platform::processes
