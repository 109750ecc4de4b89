/*
 * Runs the launcher once when launching finishes, building it from the process-wide shared bundle,
 * workspace, notification center, application and settings. It also maps the "terminate" action to
 * a termination request to the shared application.
 */
#include "AppDelegate.hpp"

#include <memory>

#include "AutoStarterLauncherApplication.hpp"
#include "SystemLog/SystemLog.hpp"
#include "TarvoSettings/Settings.hpp"

namespace Tarvo_Launcher {

void AppDelegate::terminate() { platform::Application::shared()->terminate(this); }

void AppDelegate::applicationDidFinishLaunching(const platform::Notification& /*notification*/) {
  platform::systemLog("Start Launcher");
  auto launcher = std::make_unique<AutoStarterLauncherApplication>(
      platform::Bundle::main(), platform::Workspace::shared(), platform::DistributedNotificationCenter::defaultCenter(),
      platform::Application::shared(), TarvoSettings::Settings::shared());
  platform::systemLog("Autostartet initialized");
  // run completes synchronously, so the last log line follows the whole pass; the launcher is
  // destroyed at scope end.
  launcher->run();
  platform::systemLog("Autostarter Finished");
}

bool AppDelegate::tryToPerform(std::string_view selector, platform::Object* /*sender*/) {
  // Other selectors return false, which leaves them for other responders.
  if (selector != "terminate") return false;
  terminate();
  return true;
}

}  // namespace Tarvo_Launcher
