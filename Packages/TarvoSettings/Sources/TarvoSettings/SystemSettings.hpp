// Opening the system's extension settings, and the interfaces that hand out the module's
// shared objects.
//
//   SystemSettingsProtocol   the seam: openExtensionsPreferences().
//   SystemSettings           opens the file URL of the Extensions preference pane through the
//                            workspace (on Linux the desktop's opener); the result is ignored.
//   HasSettings, HasSystemSettings, HasFeatureRegistry
//                            each hands out one object; adopted by the suite's applications.
#pragma once

#include <memory>
#include <string_view>

#include "TarvoSettings/FeatureSwitches.hpp"
#include "TarvoSettings/SettingsProtocol.hpp"
#include "Workspace/Workspace.hpp"

namespace TarvoSettings {

class SystemSettingsProtocol {
 public:
  virtual ~SystemSettingsProtocol() = default;
  virtual void openExtensionsPreferences() const = 0;
};

class SystemSettings final : public SystemSettingsProtocol {
 public:
  static constexpr std::string_view extensionsPreferencePane = "/System/Library/PreferencePanes/Extensions.prefPane";

  explicit SystemSettings(std::shared_ptr<platform::Workspace> workspace) : workspace_(std::move(workspace)) {}

  [[nodiscard]] const std::shared_ptr<platform::Workspace>& workspace() const { return workspace_; }
  void openExtensionsPreferences() const override;

 private:
  std::shared_ptr<platform::Workspace> workspace_;
};

class HasSettings {
 public:
  virtual ~HasSettings() = default;
  [[nodiscard]] virtual std::shared_ptr<SettingsProtocol> settings() const = 0;
};

class HasSystemSettings {
 public:
  virtual ~HasSystemSettings() = default;
  [[nodiscard]] virtual std::shared_ptr<SystemSettingsProtocol> systemSettings() const = 0;
};

class HasFeatureRegistry {
 public:
  virtual ~HasFeatureRegistry() = default;
  [[nodiscard]] virtual std::shared_ptr<FeatureRegistry> featureRegistry() const = 0;
};

}  // namespace TarvoSettings
