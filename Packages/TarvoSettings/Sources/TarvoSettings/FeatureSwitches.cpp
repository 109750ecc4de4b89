/*
 * Backs each switch with one Boolean user-defaults key: reads and writes go straight to the store,
 * and a stream built at construction follows the same key. The registry creates both switches with
 * a default of false.
 */
#include "TarvoSettings/FeatureSwitches.hpp"

#include "TarvoSettings/ModifyInPlace.hpp"

namespace TarvoSettings {

// rxEnabled_ is declared before userDefaults_, so the stream reads the pointer before it is moved
// into the member.
UserDefaultsFeature::UserDefaultsFeature(std::shared_ptr<platform::UserDefaults> userDefaults, Key key,
                                         std::string name, bool defaultValue)
    : name_(std::move(name)),
      rxEnabled_(streams::booleanChanges(userDefaults, std::string(rawValue(key)), defaultValue)),
      userDefaults_(std::move(userDefaults)),
      key_(key),
      defaultValue_(defaultValue) {}

bool UserDefaultsFeature::isEnabled() const { return userDefaults_->boolForKey(rawValue(key_)); }

void UserDefaultsFeature::setIsEnabled(bool enabled) {
  userDefaults_->setObject(rawValue(key_), platform::plist::Value(enabled));
}

void UserDefaultsFeature::modifyIsEnabled(const std::function<void(bool&)>& modify) {
  modifyInPlace([&] { return isEnabled(); }, [&](bool enabled) { setIsEnabled(enabled); }, modify);
}

// allFeatures_ is declared after both pointers, so it copies switches that already exist;
// reordering these members would fill it with empty pointers.
UserDefaultsFeatureRegistry::UserDefaultsFeatureRegistry(const std::shared_ptr<platform::UserDefaults>& userDefaults)
    : quickTranslate_(std::make_shared<UserDefaultsFeature>(
          userDefaults, UserDefaultsFeature::Key::featureQuickTranslateEnabled, "Quick Translation", false)),
      nativeTranslator_(std::make_shared<UserDefaultsFeature>(
          userDefaults, UserDefaultsFeature::Key::featureNativeTranslatorEnabled, "Native Translator", false)),
      allFeatures_{quickTranslate_, nativeTranslator_} {}

}  // namespace TarvoSettings
