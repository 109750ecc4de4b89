#include "Workspace/Workspace.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <system_error>

#include "Bundles/Bundle.hpp"
#include "Core/Error.hpp"
#include "Workspace/ProcessTable.hpp"
#include "Workspace/Spawn.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> applicationFolders() {
  std::vector<fs::path> folders;
  // Relative XDG paths are ignored, as the base-directory rules say.
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') {
    folders.emplace_back(fs::path(dataHome) / "applications");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folders.emplace_back(fs::path(home) / ".local" / "share" / "applications");
  }
  const char* dataDirectories = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(dataDirectories != nullptr && dataDirectories[0] != '\0' ? dataDirectories
                                                                                    : "/usr/local/share:/usr/share");
  for (std::string folder; std::getline(list, folder, ':');) {
    if (!folder.empty() && folder[0] == '/') folders.emplace_back(fs::path(folder) / "applications");
  }
  return folders;
}

std::vector<fs::path> bundlesIn(const fs::path& folder) {
  std::vector<fs::path> bundles;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().extension() == ".app" && entry->is_directory(error)) bundles.push_back(entry->path());
  }
  std::sort(bundles.begin(), bundles.end());
  return bundles;
}

}  // namespace

std::shared_ptr<Workspace> Workspace::shared() {
  static const std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
  return workspace;
}

std::vector<RunningApplication> Workspace::runningApplications() const {
  std::vector<RunningApplication> running;
  std::map<fs::path, std::optional<std::string>> identifiers;  // one Info.plist read per bundle
  for (auto& process : processes::bundleProcessesOfCurrentUser()) {
    auto known = identifiers.find(process.bundlePath);
    if (known == identifiers.end()) {
      const auto info = Bundle::readInfoDictionary(process.bundlePath);
      known = identifiers.emplace(process.bundlePath, info ? Bundle::bundleIdentifier(*info) : std::nullopt).first;
    }
    running.push_back({known->second, process.processIdentifier, std::move(process.bundlePath)});
  }
  return running;
}

std::optional<fs::path> Workspace::urlForApplication(std::string_view bundleIdentifier) const {
  for (const auto& folder : applicationFolders()) {
    for (const auto& bundlePath : bundlesIn(folder)) {
      const auto info = Bundle::readInfoDictionary(bundlePath);
      if (info && Bundle::bundleIdentifier(*info) == bundleIdentifier) return bundlePath;
    }
  }
  return std::nullopt;
}

RunningApplication Workspace::launchApplication(const fs::path& url, LaunchOptions /*options*/,
                                                const plist::Dictionary& configuration) {
  const auto bundle = Bundle::atPath(url);
  if (!bundle || !Bundle::readInfoDictionary(url)) {
    throw SystemError("NSCocoaErrorDomain", 260, "The application at \"" + url.string() + "\" has no readable Info.plist.");
  }
  const auto executable = bundle->executablePath();
  if (!executable) {
    throw SystemError("NSCocoaErrorDomain", 260, "The application at \"" + url.string() + "\" names no executable.");
  }
  if (::access(executable->c_str(), X_OK) != 0) throw SystemError::posix(errno, executable->string());

  std::vector<std::string> arguments{executable->string()};
  if (const auto entry = configuration.find(launchConfigurationArguments); entry != configuration.end()) {
    const auto* list = entry->second.get<plist::Array>();
    if (list == nullptr) throw SystemError::posix(EINVAL, "launch arguments are no list");
    for (const auto& argument : *list) {
      const auto* text = argument.get<std::string>();
      if (text == nullptr) throw SystemError::posix(EINVAL, "a launch argument is no string");
      arguments.push_back(*text);
    }
  }
  const pid_t process = spawnDetached(arguments);
  return {bundle->bundleIdentifier(), process, url};
}

bool Workspace::openURL(const std::string& url) {
  try {
    spawnDetached({"/usr/bin/xdg-open", url});
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace platform
