#include "Workspace/ProcessTable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Bundles/Bundle.hpp"

namespace platform::processes {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readLink(const char* link) {
  char buffer[4096];
  const ssize_t length = ::readlink(link, buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The start of the command line: enough for the interpreter, its option and the script.
std::string readCommandLine(const char* file) {
  const int descriptor = ::open(file, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return {};
  char buffer[4096];
  const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
  ::close(descriptor);
  return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
}

}  // namespace

std::optional<fs::path> bundleOfProcess(const fs::path& executable, const std::string& commandLine,
                                        const std::function<fs::path()>& workingDirectory) {
  if (auto bundle = Bundle::bundlePathContainingExecutable(executable)) return bundle;
  // An interpreter running a script: argv[1..] holds the script before its own arguments.
  std::size_t start = commandLine.find('\0');
  while (start != std::string::npos && start + 1 < commandLine.size()) {
    const std::size_t end = commandLine.find('\0', start + 1);
    const std::string argument = commandLine.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (!argument.empty() && argument[0] != '-') {
      fs::path script(argument);
      if (script.is_relative()) script = workingDirectory() / script;
      return Bundle::bundlePathContainingExecutable(script.lexically_normal());
    }
    start = end;
  }
  return std::nullopt;
}

std::vector<BundleProcess> bundleProcessesOfCurrentUser(const fs::path& procRoot) {
  std::vector<BundleProcess> found;
  DIR* directory = ::opendir(procRoot.c_str());
  if (directory == nullptr) return found;
  const uid_t user = ::getuid();
  const std::string root = procRoot.string();
  std::string path;
  // Cheapest test first: a kernel thread has no executable, so one failed readlink rules it
  // out; the owner is asked only of processes that run from a bundle.
  auto at = [&](const char* process, const char* entry) -> const char* {
    path.assign(root).append("/").append(process);
    if (entry != nullptr) path.append("/").append(entry);
    return path.c_str();
  };
  while (const dirent* entry = ::readdir(directory)) {
    char* end = nullptr;
    const long identifier = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    const auto executable = readLink(at(entry->d_name, "exe"));
    if (!executable) continue;  // kernel threads, vanished processes, other users' processes
    std::optional<fs::path> bundle = Bundle::bundlePathContainingExecutable(*executable);
    if (!bundle) {
      const std::string commandLine = readCommandLine(at(entry->d_name, "cmdline"));
      const std::string process = entry->d_name;
      // The working directory matters only for a relative script path: read it lazily.
      bundle = bundleOfProcess(*executable, commandLine,
                               [&] { return fs::path(readLink(at(process.c_str(), "cwd")).value_or("/")); });
    }
    if (!bundle) continue;
    struct stat status {};
    if (::stat(at(entry->d_name, nullptr), &status) != 0 || status.st_uid != user) continue;
    found.push_back({static_cast<pid_t>(identifier), std::move(*bundle)});
  }
  ::closedir(directory);
  return found;
}

}  // namespace platform::processes
