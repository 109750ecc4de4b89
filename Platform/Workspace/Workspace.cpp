#include "Workspace/Workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "Bundles/Bundle.hpp"
#include "Core/Error.hpp"
#include "Dispatch/DispatchQueue.hpp"
#include "Workspace/ProcessTable.hpp"
#include "Workspace/SearchPath.hpp"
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
  for (const auto folder : searchPathEntries(dataDirectories != nullptr && dataDirectories[0] != '\0'
                                                 ? dataDirectories
                                                 : "/usr/local/share:/usr/share")) {
    if (folder.starts_with('/')) folders.emplace_back(fs::path(folder) / "applications");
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

// Whether this user may run the bundle as it lies, by the rule ssh applies to its own files:
// every part on the way to the program owned by root or this user and writable by no one else,
// and the program, links resolved, inside the bundle. Without links on the way that is lexically
// so; only links cost resolving paths.
bool isTrustworthy(const Bundle& bundle) {
  const auto program = bundle.executablePath();
  if (!program) return false;
  const uid_t user = ::geteuid();
  const auto trusted = [user](const struct stat& status) {
    return (status.st_uid == 0 || status.st_uid == user) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  const fs::path& root = bundle.bundlePath();
  struct stat status {};
  if (::stat(root.c_str(), &status) != 0 || !trusted(status)) return false;
  const fs::path contents = root / "Contents";
  bool linked = false;
  for (const fs::path& part : {contents, contents / "Info.plist", contents / "MacOS", *program}) {
    if (::lstat(part.c_str(), &status) != 0) return false;
    if (S_ISLNK(status.st_mode)) {
      linked = true;
      if (::stat(part.c_str(), &status) != 0) return false;
    }
    if (!trusted(status)) return false;
  }
  if (!linked) return true;
  std::error_code error;
  const std::string inside = fs::canonical(root, error).native() + "/";
  if (error) return false;
  const std::string resolved = fs::canonical(*program, error).native();
  return !error && resolved.compare(0, inside.size(), inside) == 0;
}

std::vector<RunningApplication> takeSnapshot() {
  std::vector<RunningApplication> running;
  for (auto& process : processes::bundleProcessesOfCurrentUser()) {
    const auto bundle = Bundle::atPath(process.bundlePath);
    running.push_back(
        {bundle ? bundle->bundleIdentifier() : std::nullopt, process.processIdentifier, std::move(process.bundlePath)});
  }
  return running;
}

}  // namespace

struct Workspace::Snapshot {
  std::optional<std::vector<RunningApplication>> applications;
};

Workspace::Workspace() : snapshot_(std::make_shared<Snapshot>()) {}

std::shared_ptr<Workspace> Workspace::shared() {
  static const std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
  return workspace;
}

std::vector<RunningApplication> Workspace::runningApplications() const {
  if (!isMainThread()) return takeSnapshot();
  if (!snapshot_->applications) {
    snapshot_->applications = takeSnapshot();
    DispatchQueue::main().async([snapshot = snapshot_] { snapshot->applications.reset(); });
  }
  return *snapshot_->applications;
}

std::optional<fs::path> Workspace::urlForApplication(std::string_view bundleIdentifier) const {
  for (const auto& folder : applicationFolders()) {
    for (const auto& bundlePath : bundlesIn(folder)) {
      const auto bundle = Bundle::atPath(bundlePath);
      if (bundle && bundle->bundleIdentifier() == bundleIdentifier && isTrustworthy(*bundle)) return bundlePath;
    }
  }
  return std::nullopt;
}

RunningApplication Workspace::launchApplication(const fs::path& url, LaunchOptions /*options*/,
                                                const plist::Dictionary& configuration) {
  const auto bundle = Bundle::atPath(url);
  if (!bundle || bundle->infoDictionary().empty()) {
    throw SystemError("NSCocoaErrorDomain", 260, "The application at \"" + url.string() + "\" has no readable Info.plist.");
  }
  const auto executable = bundle->executablePath();
  if (!executable) {
    throw SystemError("NSCocoaErrorDomain", 260, "The application at \"" + url.string() + "\" names no executable.");
  }
  if (!isTrustworthy(*bundle)) {
    throw SystemError::posix(EPERM, "the application at \"" + url.string() +
                                        "\" is owned or writable by another user, or runs a program outside it");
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
  RunningApplication launched{bundle->bundleIdentifier(), process, url};
  if (isMainThread() && snapshot_->applications) snapshot_->applications->push_back(launched);
  return launched;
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
