// The launcher's one pass: start the uninstall application, then, unless autostart is
// disabled, the main application, each with "--silent" and only when not already running;
// then send "terminate" along the responder chain.
//
// Built from its five collaborators only (no plain initializer); bundle and distributed
// notification center are held for the object's life without being used. Use on the main
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Application/Application.hpp"
#include "Bundles/Bundle.hpp"
#include "Notifications/DistributedNotificationCenter.hpp"
#include "TarvoSettings/SettingsProtocol.hpp"
#include "Workspace/Workspace.hpp"

namespace Tarvo_Launcher {

class AutoStarterLauncherApplication : public platform::Object {
 public:
  static constexpr std::string_view uninstallBundleIdentifier = "com.vantoro.TarvoUninstall";
  static constexpr std::string_view mainBundleIdentifier = "com.vantoro.TarvoQuelmar";

  AutoStarterLauncherApplication(std::shared_ptr<platform::Bundle> bundle,
                                 std::shared_ptr<platform::Workspace> workspace,
                                 std::shared_ptr<platform::DistributedNotificationCenter> distributedNotificationCenter,
                                 std::shared_ptr<platform::Application> application,
                                 std::shared_ptr<TarvoSettings::SettingsProtocol> settings);

  virtual void run();
  // Starts the application with exactly this bundle identifier unless one is running; a
  // missing installation or a failed start is ignored.
  virtual void launchIfNeeded(const std::string& bundleIdentifier);
  // Sends "terminate" with no target and this object as sender; whether it was delivered.
  bool terminate();

  bool tryToPerform(std::string_view selector, platform::Object* sender) override;

 private:
  const std::shared_ptr<platform::Bundle> bundle_;
  const std::shared_ptr<platform::Workspace> workspace_;
  const std::shared_ptr<platform::DistributedNotificationCenter> distributedNotificationCenter_;
  const std::shared_ptr<platform::Application> application_;
  const std::shared_ptr<TarvoSettings::SettingsProtocol> settings_;
};

}  // namespace Tarvo_Launcher
