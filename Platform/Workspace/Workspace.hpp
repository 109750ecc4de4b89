// The workspace: which applications run, where an application is installed, starting one.
//
//   RunningApplication   a process of this user that runs an application bundle's program (the
//                        executable itself, or a script run by the interpreter its first line
//                        names; see Workspace/ProcessTable.hpp), with that bundle's identifier
//                        (none when its Info.plist has none).
//   Workspace            the process-wide workspace (shared()); its operations are virtual so
//                        tests can stand in for it.
//
// Running applications are a snapshot, as on the platform: on the main thread one snapshot
// serves a whole pass of the main loop (it is taken at the first call of the pass and dropped
// when the main queue next turns; an application this workspace starts joins it at once), so a
// caller that polls it must let the main loop run. Off the main thread every call takes a new
// one.
//
// Applications are looked up as Name.app bundles in $XDG_DATA_HOME/applications (default
// ~/.local/share/applications), then in each $XDG_DATA_DIRS/applications in order (default
// /usr/local/share:/usr/share); within a folder in name order. A bundle is only found, read and
// started when no other user can have placed or changed it: every part of the path from "/" to
// its Info.plist and to its executable is root's or this user's, no folder on the way is
// writable by others unless it is sticky, and the executable, links resolved, lies inside the
// bundle (the rule of Core/SecurePath.hpp). That is checked before Info.plist is read, so a
// bundle another user planted in a shared folder is neither read nor run.
//
// A start runs exactly what was checked: the path is resolved once, the executable (and a
// script's interpreter, Workspace/ProgramStart.hpp) opened by that resolution and executed
// through its descriptor. Workspace/Testing.hpp has a seam between the checks and the start.
//
// Costs: a lookup walks the path to each folder and to each bundle's Info.plist (a few system
// calls per component); an Info.plist is read again only when its metadata changed (what is
// kept of it is its identifier and executable name, Workspace/ApplicationBundle.hpp); a
// snapshot costs what Workspace/ProcessTable.hpp says.
//
// Thread safety: safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PropertyList/Value.hpp"

namespace platform {

struct RunningApplication {
  std::optional<std::string> bundleIdentifier;
  pid_t processIdentifier = 0;
  std::filesystem::path bundleURL;
};

// The platform's launch option bits; no option is interpreted here.
struct LaunchOptions {
  std::uint64_t rawValue = 0;
};

class Workspace {
 public:
  // The configuration entry holding the launch arguments: a list of strings.
  static constexpr std::string_view launchConfigurationArguments = "NSWorkspaceLaunchConfigurationArguments";

  Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  virtual ~Workspace() = default;

  [[nodiscard]] static std::shared_ptr<Workspace> shared();

  [[nodiscard]] virtual std::vector<RunningApplication> runningApplications() const;
  // The first installed bundle whose identifier equals `bundleIdentifier` exactly.
  [[nodiscard]] virtual std::optional<std::filesystem::path> urlForApplication(std::string_view bundleIdentifier) const;
  // Starts the bundle's executable with argv[0] = its path followed by the configuration's
  // arguments exactly: no shell, in a session of its own, standard streams on /dev/null, no
  // other descriptor of this process. An ended program is collected at the next start, so it
  // stays no zombie for long. Throws a platform::Error when the bundle has no readable
  // Info.plist, names no executable, is not to be trusted (see above; EPERM), or the
  // executable or its interpreter is missing or cannot be run.
  virtual RunningApplication launchApplication(const std::filesystem::path& url, LaunchOptions options,
                                               const plist::Dictionary& configuration);
  // Hands the URL to the desktop's opener (xdg-open); false when it could not be started.
  virtual bool openURL(const std::string& url);

 private:
  struct Snapshot;
  std::shared_ptr<Snapshot> snapshot_;  // used on the main thread only
};

}  // namespace platform
