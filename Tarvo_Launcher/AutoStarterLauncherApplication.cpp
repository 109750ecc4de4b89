/*
 * Performs the launcher's single pass with injected, shared collaborators. run asks the workspace
 * whether each wanted bundle identifier is already running, looks up the installed bundle if it is
 * not, and launches it with the silent parameter. It then sends terminate through the application.
 */
#include "AutoStarterLauncherApplication.hpp"

#include <exception>

#include "TarvoSettings/AutostartMode.hpp"

namespace Tarvo_Launcher {

AutoStarterLauncherApplication::AutoStarterLauncherApplication(
    std::shared_ptr<platform::Bundle> bundle, std::shared_ptr<platform::Workspace> workspace,
    std::shared_ptr<platform::DistributedNotificationCenter> distributedNotificationCenter,
    std::shared_ptr<platform::Application> application, std::shared_ptr<TarvoSettings::SettingsProtocol> settings)
    : bundle_(std::move(bundle)),
      workspace_(std::move(workspace)),
      distributedNotificationCenter_(std::move(distributedNotificationCenter)),
      application_(std::move(application)),
      settings_(std::move(settings)) {}

void AutoStarterLauncherApplication::run() {
  // The uninstall application is launched whatever the autostart mode is.
  launchIfNeeded(std::string(uninstallBundleIdentifier));
  // Only the disabled mode suppresses the main application; every other mode launches it.
  if (settings_->autostartMode() != TarvoSettings::AutostartMode::disabled) {
    launchIfNeeded(std::string(mainBundleIdentifier));
  }
  (void)terminate();
}

void AutoStarterLauncherApplication::launchIfNeeded(const std::string& bundleIdentifier) {
  for (const auto& running : workspace_->runningApplications()) {
    // Running entries without a bundle identifier never match.
    if (running.bundleIdentifier && *running.bundleIdentifier == bundleIdentifier) return;
  }
  const auto location = workspace_->urlForApplication(bundleIdentifier);
  if (!location) return;
  // The configuration carries exactly one argument, the silent parameter, which follows argv[0].
  const platform::plist::Dictionary configuration{
      {std::string(platform::Workspace::launchConfigurationArguments),
       platform::plist::Array{std::string(TarvoSettings::AutostartModeParameters::silent)}}};
  try {
    (void)workspace_->launchApplication(*location, platform::LaunchOptions{}, configuration);
  } catch (const std::exception&) {
    // A failed start is not retried and not reported: the next login tries again.
  }
}

// A null target lets the application route the action along its responder chain.
bool AutoStarterLauncherApplication::terminate() { return application_->sendAction("terminate", nullptr, this); }

bool AutoStarterLauncherApplication::tryToPerform(std::string_view selector, platform::Object* /*sender*/) {
  if (selector != "terminate") return false;
  (void)terminate();
  return true;
}

}  // namespace Tarvo_Launcher
