// Feature switches: named Boolean switches kept in a user-defaults object.
//
//   Feature                      a switch: its display name, isEnabled (read, write, modify in
//                                place) and rxEnabled, a main-thread stream of its value now
//                                and after every change.
//   FeatureRegistry              the suite's switches: quickTranslate, nativeTranslator and
//                                allFeatures (the same two objects, in that order).
//   UserDefaultsFeatureRegistry  the registry over one user-defaults object.
//   UserDefaultsFeature          a switch under one key of the user defaults.
//
// A key with no value reads false through isEnabled, while rxEnabled gives the switch's
// default value for it (both false for the registry's switches). Writes do not synchronize.
// Thread safety: reads and writes from any thread; rxEnabled delivers on the main thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarvoSettings/SettingsStreams.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings {

class Feature {
 public:
  Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;
  virtual ~Feature() = default;

  [[nodiscard]] virtual const std::string& name() const = 0;
  [[nodiscard]] virtual bool isEnabled() const = 0;
  virtual void setIsEnabled(bool enabled) = 0;
  virtual void modifyIsEnabled(const std::function<void(bool&)>& modify) = 0;
  [[nodiscard]] virtual const SettingStream<bool>& rxEnabled() const = 0;
};

class FeatureRegistry {
 public:
  virtual ~FeatureRegistry() = default;

  [[nodiscard]] virtual const std::shared_ptr<Feature>& quickTranslate() const = 0;
  [[nodiscard]] virtual const std::shared_ptr<Feature>& nativeTranslator() const = 0;
  [[nodiscard]] virtual const std::vector<std::shared_ptr<Feature>>& allFeatures() const = 0;
};

class UserDefaultsFeature final : public Feature {
 public:
  // The switch's key: raw value = case name.
  enum class Key { featureQuickTranslateEnabled, featureNativeTranslatorEnabled };
  static constexpr std::array<Key, 2> allKeys{Key::featureQuickTranslateEnabled, Key::featureNativeTranslatorEnabled};
  [[nodiscard]] static constexpr std::string_view rawValue(Key key) {
    return key == Key::featureQuickTranslateEnabled ? "featureQuickTranslateEnabled" : "featureNativeTranslatorEnabled";
  }
  [[nodiscard]] static constexpr std::optional<Key> keyFromRawValue(std::string_view rawValue) {
    for (const Key key : allKeys) {
      if (UserDefaultsFeature::rawValue(key) == rawValue) return key;
    }
    return std::nullopt;
  }

  UserDefaultsFeature(std::shared_ptr<platform::UserDefaults> userDefaults, Key key, std::string name, bool defaultValue);

  [[nodiscard]] const std::string& name() const override { return name_; }
  [[nodiscard]] bool isEnabled() const override;
  void setIsEnabled(bool enabled) override;
  void modifyIsEnabled(const std::function<void(bool&)>& modify) override;
  [[nodiscard]] const SettingStream<bool>& rxEnabled() const override { return rxEnabled_; }
  [[nodiscard]] Key key() const { return key_; }
  // What rxEnabled gives for a key with no value; isEnabled reads false for it regardless.
  [[nodiscard]] bool defaultValue() const { return defaultValue_; }

 private:
  std::string name_;
  SettingStream<bool> rxEnabled_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  Key key_;
  bool defaultValue_;
};

class UserDefaultsFeatureRegistry final : public FeatureRegistry {
 public:
  explicit UserDefaultsFeatureRegistry(const std::shared_ptr<platform::UserDefaults>& userDefaults);

  [[nodiscard]] const std::shared_ptr<Feature>& quickTranslate() const override { return quickTranslate_; }
  [[nodiscard]] const std::shared_ptr<Feature>& nativeTranslator() const override { return nativeTranslator_; }
  [[nodiscard]] const std::vector<std::shared_ptr<Feature>>& allFeatures() const override { return allFeatures_; }

 private:
  std::shared_ptr<Feature> quickTranslate_;
  std::shared_ptr<Feature> nativeTranslator_;
  std::vector<std::shared_ptr<Feature>> allFeatures_;
};

}  // namespace TarvoSettings

template <>
struct std::hash<TarvoSettings::UserDefaultsFeature::Key> {
  std::size_t operator()(TarvoSettings::UserDefaultsFeature::Key key) const noexcept {
    return std::hash<std::string_view>{}(TarvoSettings::UserDefaultsFeature::rawValue(key));
  }
};
