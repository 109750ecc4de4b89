// The launcher's application delegate: runs the launcher once launching has finished, and
// answers the "terminate" action by asking the application to terminate.
#pragma once

#include <string_view>

#include "Application/Application.hpp"

namespace Tarvo_Launcher {

class AppDelegate final : public platform::ApplicationDelegate {
 public:
  // Asks the shared application to terminate, with this delegate as sender.
  void terminate();
  // Writes its system-log messages around one run of the launcher.
  void applicationDidFinishLaunching(const platform::Notification& notification) override;

  bool tryToPerform(std::string_view selector, platform::Object* sender) override;
};

}  // namespace Tarvo_Launcher
