// This user's processes whose program lies in an application bundle, from /proc.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::processes {

struct BundleProcess {
  pid_t processIdentifier;
  std::filesystem::path bundlePath;
};

// The bundle a process runs from: its executable's, or for an interpreter, the script's (the
// first argument after argv[0] that is no option). `commandLine` is /proc's NUL-separated form;
// `workingDirectory` gives the folder that resolves a relative script path (asked only then).
[[nodiscard]] std::optional<std::filesystem::path> bundleOfProcess(
    const std::filesystem::path& executable, const std::string& commandLine,
    const std::function<std::filesystem::path()>& workingDirectory);

[[nodiscard]] std::vector<BundleProcess> bundleProcessesOfCurrentUser(const std::filesystem::path& procRoot = "/proc");

}  // namespace platform::processes
