/*
 * Opens the Extensions preference pane by handing its file URL to the workspace.
 */
#include "TarvoSettings/SystemSettings.hpp"

#include <string>

namespace TarvoSettings {

void SystemSettings::openExtensionsPreferences() const {
  (void)workspace_->openURL("file://" + std::string(extensionsPreferencePane));
}

}  // namespace TarvoSettings
