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

std::optional<std::string> readLink(const fs::path& link) {
  char buffer[4096];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string readSmallFile(const fs::path& file) {
  std::string content;
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return content;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count <= 0 || content.size() > 65536) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return content;
}

}  // namespace

std::optional<fs::path> bundleOfProcess(const fs::path& executable, const std::string& commandLine,
                                        const fs::path& workingDirectory) {
  if (auto bundle = Bundle::bundlePathContainingExecutable(executable)) return bundle;
  // An interpreter running a script: argv[1..] holds the script before its own arguments.
  std::size_t start = commandLine.find('\0');
  while (start != std::string::npos && start + 1 < commandLine.size()) {
    const std::size_t end = commandLine.find('\0', start + 1);
    const std::string argument = commandLine.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (!argument.empty() && argument[0] != '-') {
      fs::path script(argument);
      if (script.is_relative()) script = workingDirectory / script;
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
  while (const dirent* entry = ::readdir(directory)) {
    char* end = nullptr;
    const long identifier = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    const fs::path processFolder = procRoot / entry->d_name;
    struct stat status {};
    if (::stat(processFolder.c_str(), &status) != 0 || status.st_uid != user) continue;
    const auto executable = readLink(processFolder / "exe");
    if (!executable) continue;  // kernel threads and vanished processes
    const auto workingDirectory = readLink(processFolder / "cwd").value_or("/");
    std::optional<fs::path> bundle = Bundle::bundlePathContainingExecutable(*executable);
    if (!bundle) bundle = bundleOfProcess(*executable, readSmallFile(processFolder / "cmdline"), workingDirectory);
    if (bundle) found.push_back({static_cast<pid_t>(identifier), std::move(*bundle)});
  }
  ::closedir(directory);
  return found;
}

}  // namespace platform::processes
