/*
 * Finds running applications in the process table, finds installed .app bundles in the XDG
 * application folders through secure path checks, and starts a checked executable through its
 * descriptor. On the main thread, runningApplications caches one snapshot in a shared Snapshot and
 * queues its reset on the main queue; launchApplication appends to that cached snapshot. Other
 * threads bypass the cache entirely. A test hook, guarded by a mutex, runs between the checks and
 * the spawn.
 */
#include "Workspace/Workspace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "Core/Error.hpp"
#include "Core/SecurePath.hpp"
#include "Dispatch/DispatchQueue.hpp"
#include "Workspace/ApplicationBundle.hpp"
#include "Workspace/ProcessTable.hpp"
#include "Workspace/ProgramStart.hpp"
#include "Workspace/SearchPath.hpp"
#include "Workspace/Spawn.hpp"
#include "Workspace/Testing.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The user folder comes first, then each absolute data directory in order. Example: with
// XDG_DATA_HOME unset, HOME=/home/u and XDG_DATA_DIRS unset, the result is
// /home/u/.local/share/applications, /usr/local/share/applications, /usr/share/applications.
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
    // Relative data-directory entries are dropped rather than resolved against the working
    // directory.
    if (folder.starts_with('/')) folders.emplace_back(fs::path(folder) / "applications");
  }
  return folders;
}

// The names of the .app entries of a folder opened securely, in name order.
std::vector<std::string> bundleNamesIn(const SecureFile& folder) {
  std::vector<std::string> names;
  // The folder is reopened because fdopendir takes ownership of the descriptor it is given; this
  // leaves folder.descriptor open for the caller.
  const int listing = ::openat(folder.descriptor.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* const directory = ::fdopendir(listing);
  // If fdopendir fails, it has not taken ownership, so the descriptor must be closed here.
  if (directory == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    // The size check excludes an entry named just ".app".
    if (name.size() > 4 && name.ends_with(".app")) names.emplace_back(name);
  }
  ::closedir(directory);
  // readdir returns entries in no set order; sorting gives the name order that lookups rely on.
  std::sort(names.begin(), names.end());
  return names;
}

std::mutex hookMutex;
testing::BetweenCheckAndStart& betweenCheckAndStart() {  // guarded by hookMutex
  // The hook is allocated once and never freed, so it is never destroyed.
  static auto* hook = new testing::BetweenCheckAndStart();
  return *hook;
}

// The hook is copied under the lock and called after the lock is released. The hook can therefore
// call setBetweenCheckAndStart itself without deadlocking on the non-recursive mutex.
void callBetweenCheckAndStart(const fs::path& program) {
  testing::BetweenCheckAndStart hook;
  {
    std::lock_guard lock(hookMutex);
    if (!betweenCheckAndStart()) return;
    hook = betweenCheckAndStart();
  }
  hook(program);
}

// A missing entry yields no arguments. A non-list value, or any element that is not a string,
// throws EINVAL before anything is spawned. Example: ["--silent"] yields {"--silent"}.
std::vector<std::string> launchArguments(const plist::Dictionary& configuration) {
  std::vector<std::string> arguments;
  const auto entry = configuration.find(Workspace::launchConfigurationArguments);
  if (entry == configuration.end()) return arguments;
  const auto* list = entry->second.get<plist::Array>();
  if (list == nullptr) throw SystemError::posix(EINVAL, "launch arguments are no list");
  for (const auto& argument : *list) {
    const auto* text = argument.get<std::string>();
    if (text == nullptr) throw SystemError::posix(EINVAL, "a launch argument is no string");
    arguments.push_back(*text);
  }
  return arguments;
}

std::vector<RunningApplication> takeSnapshot() {
  std::vector<RunningApplication> running;
  for (auto& process : processes::bundleProcessesOfCurrentUser()) {
    running.push_back(
        {std::move(process.bundleIdentifier), process.processIdentifier, std::move(process.bundlePath)});
  }
  return running;
}

}  // namespace

// An empty optional means no snapshot has been taken in this pass. The struct is held through
// shared_ptr so the queued reset keeps it alive even if the Workspace goes first.
struct Workspace::Snapshot {
  std::optional<std::vector<RunningApplication>> applications;
};

Workspace::Workspace() : snapshot_(std::make_shared<Snapshot>()) {}

// The instance is created on the first call; every later call returns that same instance.
std::shared_ptr<Workspace> Workspace::shared() {
  static const std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
  return workspace;
}

// On the main thread, the first call of a pass fills the cache and queues its reset. Later calls
// in the same pass return a copy of the cached list.
std::vector<RunningApplication> Workspace::runningApplications() const {
  if (!isMainThread()) return takeSnapshot();
  if (!snapshot_->applications) {
    snapshot_->applications = takeSnapshot();
    DispatchQueue::main().async([snapshot = snapshot_] { snapshot->applications.reset(); });
  }
  return *snapshot_->applications;
}

// Folders that fail the secure open are skipped. A bundle matches only if its summary has this
// exact identifier and names an executable that also opens securely. The search goes in folder
// order, then name order.
std::optional<fs::path> Workspace::urlForApplication(std::string_view bundleIdentifier) const {
  for (const auto& folder : applicationFolders()) {
    const SecureFile opened = openSecurely(folder, SecureTarget::folder);
    if (!opened.ok()) continue;
    for (const auto& name : bundleNamesIn(opened)) {
      const auto bundle = ApplicationBundle::openIn(opened, folder, name);
      const auto summary = bundle.summary();
      if (!summary.summary || summary.summary->identifier != bundleIdentifier || !summary.summary->executable) continue;
      if (bundle.openProgram(*summary.summary->executable).ok()) return bundle.path();
    }
  }
  return std::nullopt;
}

RunningApplication Workspace::launchApplication(const fs::path& url, LaunchOptions /*options*/,
                                                const plist::Dictionary& configuration) {
  // A relative url is made absolute against the current working directory before the bundle is
  // opened.
  const auto bundle = ApplicationBundle::open(url.is_absolute() ? url : fs::absolute(url));
  const auto summary = bundle.summary();
  // Untrusted is checked first, so a bundle that is both untrusted and unreadable reports EPERM
  // rather than 260.
  if (summary.status == SecureFile::Status::untrusted) {
    throw SystemError::posix(EPERM, "the application at \"" + url.string() + "\" is not to be trusted: " + summary.offending);
  }
  if (!summary.summary) {
    throw SystemError("NSCocoaErrorDomain", 260, "The application at \"" + url.string() + "\" has no readable Info.plist.");
  }
  if (!summary.summary->executable) {
    throw SystemError("NSCocoaErrorDomain", 260, "The application at \"" + url.string() + "\" names no executable.");
  }
  // Resolved once: what is checked here is what starts, through its descriptor.
  const fs::path program = bundle.path() / "Contents" / "MacOS" / *summary.summary->executable;
  SecureFile opened = bundle.openProgram(*summary.summary->executable);
  if (!opened.ok()) throw openFailure(opened, program, "the program");
  std::vector<std::string> arguments = launchArguments(configuration);
  // Example: the arguments ["--silent"] become [".../Contents/MacOS/Name", "--silent"].
  arguments.insert(arguments.begin(), program.string());
  const ProgramStart start = planStart(std::move(opened), program, std::move(arguments));

  callBetweenCheckAndStart(program);
  const pid_t process = spawnDetached(start.program.get(), start.arguments);
  // The record keeps url as the caller gave it, which may be relative, not the resolved bundle
  // path.
  RunningApplication launched{summary.summary->identifier, process, url};
  // The launch is added only to a snapshot already taken in this pass. Without one, the next call
  // takes a fresh snapshot anyway.
  if (isMainThread() && snapshot_->applications) snapshot_->applications->push_back(launched);
  return launched;
}

namespace testing {

// The previous hook is returned so a caller can restore it afterwards.
BetweenCheckAndStart setBetweenCheckAndStart(BetweenCheckAndStart hook) {
  std::lock_guard lock(hookMutex);
  return std::exchange(betweenCheckAndStart(), std::move(hook));
}

}  // namespace testing

bool Workspace::openURL(const std::string& url) {
  try {
    // The url is passed as one argument, with no shell. Only platform Errors from the spawn turn
    // into false; any other exception propagates.
    spawnDetached({"/usr/bin/xdg-open", url});
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace platform
