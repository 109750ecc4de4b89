// A user-defaults object as a replaceable seam.
//
//   UserDefaultsProtocol   12 of the settings' properties (read, write, modify in place each)
//                          and the five operations around them, in this order. Held by
//                          reference (std::shared_ptr); no requirement has a default.
//   UserDefaultsAdapter    adopts it for a platform::UserDefaults, through the properties and
//                          operations of UserDefaultsProperties.hpp, so each setter's
//                          synchronize rule holds (once per write and per modification).
//
// modifyX reads the property once, hands the value to the callable and writes it back once,
// also when the callable throws and when nothing changed.
//
// Thread safety: UserDefaultsAdapter takes no lock; it is as safe from any thread as the
// user-defaults object it wraps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bundles/Bundle.hpp"
#include "CoreGraphics/CoreGraphics.hpp"
#include "PropertyList/Date.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"
#include "UserDefaults/UserDefaults.hpp"

namespace TarvoSettings {

// Callers reach an implementation only through these virtual calls, so code written against this
// type works unchanged with UserDefaultsAdapter or any other subclass.
class UserDefaultsProtocol {
 public:
  // The callable receives the current value by non-const reference and returns nothing, so the new
  // value is whatever the argument holds when it returns. For example, a Modify<bool> doing v = !v
  // turns a stored true into false.
  template <typename Value>
  using Modify = std::function<void(Value&)>;

  // Needed because declaring the copy constructor, even as deleted, removes the implicitly
  // declared default constructor.
  UserDefaultsProtocol() = default;
  // Deleting copying here also deletes the copy constructor of every derived class, so an
  // implementation cannot be sliced or duplicated through a base reference.
  UserDefaultsProtocol(const UserDefaultsProtocol&) = delete;
  UserDefaultsProtocol& operator=(const UserDefaultsProtocol&) = delete;
  // Virtual so that deleting an implementation through a pointer to this base runs the derived
  // destructor.
  virtual ~UserDefaultsProtocol() = default;

  // [[nodiscard]] on each getter flags calls whose result is dropped, since reading a setting is
  // of no use if the value is ignored.
  [[nodiscard]] virtual std::int64_t bigHintShowed() const = 0;
  virtual void setBigHintShowed(std::int64_t value) = 0;
  virtual void modifyBigHintShowed(const Modify<std::int64_t>& modify) = 0;

  [[nodiscard]] virtual bool shouldShowFirstLaunchScreen() const = 0;
  virtual void setShouldShowFirstLaunchScreen(bool value) = 0;
  virtual void modifyShouldShowFirstLaunchScreen(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual std::optional<platform::Date> observingDisabled() const = 0;
  // Setters take their argument by value, so a caller may pass an rvalue and the implementation
  // can move it on.
  virtual void setObservingDisabled(std::optional<platform::Date> value) = 0;
  virtual void modifyObservingDisabled(const Modify<std::optional<platform::Date>>& modify) = 0;

  [[nodiscard]] virtual std::vector<std::string> blacklistItems() const = 0;
  virtual void setBlacklistItems(std::vector<std::string> value) = 0;
  virtual void modifyBlacklistItems(const Modify<std::vector<std::string>>& modify) = 0;

  [[nodiscard]] virtual bool privacySaveTexts() const = 0;
  virtual void setPrivacySaveTexts(bool value) = 0;
  virtual void modifyPrivacySaveTexts(const Modify<bool>& modify) = 0;

  // Null: absent.
  [[nodiscard]] virtual std::shared_ptr<KeyboardShortcut> keyboardShortcut() const = 0;
  // Passing a null pointer is how a caller clears the shortcut.
  virtual void setKeyboardShortcut(std::shared_ptr<KeyboardShortcut> value) = 0;
  virtual void modifyKeyboardShortcut(const Modify<std::shared_ptr<KeyboardShortcut>>& modify) = 0;

  [[nodiscard]] virtual bool singleShortcutEnabled() const = 0;
  virtual void setSingleShortcutEnabled(bool value) = 0;
  virtual void modifySingleShortcutEnabled(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual bool shortcutDisabled() const = 0;
  virtual void setShortcutDisabled(bool value) = 0;
  virtual void modifyShortcutDisabled(const Modify<bool>& modify) = 0;

  // The URL and its enabled flag are two separate properties, each with its own getter, setter and
  // modify method.
  [[nodiscard]] virtual std::optional<std::string> customURL() const = 0;
  virtual void setCustomURL(std::optional<std::string> value) = 0;
  virtual void modifyCustomURL(const Modify<std::optional<std::string>>& modify) = 0;

  [[nodiscard]] virtual bool customURLEnabled() const = 0;
  virtual void setCustomURLEnabled(bool value) = 0;
  virtual void modifyCustomURLEnabled(const Modify<bool>& modify) = 0;

  [[nodiscard]] virtual bool pasteSource() const = 0;
  virtual void setPasteSource(bool value) = 0;
  virtual void modifyPasteSource(const Modify<bool>& modify) = 0;

  // The raw stored integer, not the decoded mode.
  [[nodiscard]] virtual std::int64_t autostartMode() const = 0;
  // The interface imposes no range: the caller passes the raw integer that autostartMode() would
  // return.
  virtual void setAutostartMode(std::int64_t value) = 0;
  virtual void modifyAutostartMode(const Modify<std::int64_t>& modify) = 0;

  // Takes the bundle by const reference, so an implementation can only read from it during the
  // call.
  virtual void registerDefaults(const platform::Bundle& from) = 0;
  // The optional return lets a key with no stored rect come back empty instead of as a made-up
  // value.
  [[nodiscard]] virtual std::optional<platform::CGRect> rect(std::string_view key) const = 0;
  // The rect comes before the key here, the reverse of the single-argument order in rect(key).
  virtual void setRect(std::optional<platform::CGRect> rect, std::string_view key) = 0;
  virtual void resetSettings() = 0;
  virtual void resetDebugSettings() = 0;
};

// Marked final, so no further type can override its accessors. The modify methods' calls to
// bigHintShowed() and the like therefore always reach this class's own definitions.
class UserDefaultsAdapter final : public UserDefaultsProtocol {
 public:
  // Takes shared ownership of the store. Every method dereferences it, so the pointer must not be
  // null.
  explicit UserDefaultsAdapter(std::shared_ptr<platform::UserDefaults> userDefaults)
      : userDefaults_(std::move(userDefaults)) {}

  // Returns a reference to the member itself, valid only while the adapter lives. Callers can use
  // it to reach the store without going through the properties.
  [[nodiscard]] const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return userDefaults_; }

  [[nodiscard]] std::int64_t bigHintShowed() const override;
  void setBigHintShowed(std::int64_t value) override;
  void modifyBigHintShowed(const Modify<std::int64_t>& modify) override;
  [[nodiscard]] bool shouldShowFirstLaunchScreen() const override;
  void setShouldShowFirstLaunchScreen(bool value) override;
  void modifyShouldShowFirstLaunchScreen(const Modify<bool>& modify) override;
  [[nodiscard]] std::optional<platform::Date> observingDisabled() const override;
  void setObservingDisabled(std::optional<platform::Date> value) override;
  void modifyObservingDisabled(const Modify<std::optional<platform::Date>>& modify) override;
  [[nodiscard]] std::vector<std::string> blacklistItems() const override;
  void setBlacklistItems(std::vector<std::string> value) override;
  void modifyBlacklistItems(const Modify<std::vector<std::string>>& modify) override;
  [[nodiscard]] bool privacySaveTexts() const override;
  void setPrivacySaveTexts(bool value) override;
  void modifyPrivacySaveTexts(const Modify<bool>& modify) override;
  [[nodiscard]] std::shared_ptr<KeyboardShortcut> keyboardShortcut() const override;
  void setKeyboardShortcut(std::shared_ptr<KeyboardShortcut> value) override;
  void modifyKeyboardShortcut(const Modify<std::shared_ptr<KeyboardShortcut>>& modify) override;
  [[nodiscard]] bool singleShortcutEnabled() const override;
  void setSingleShortcutEnabled(bool value) override;
  void modifySingleShortcutEnabled(const Modify<bool>& modify) override;
  [[nodiscard]] bool shortcutDisabled() const override;
  void setShortcutDisabled(bool value) override;
  void modifyShortcutDisabled(const Modify<bool>& modify) override;
  [[nodiscard]] std::optional<std::string> customURL() const override;
  void setCustomURL(std::optional<std::string> value) override;
  void modifyCustomURL(const Modify<std::optional<std::string>>& modify) override;
  [[nodiscard]] bool customURLEnabled() const override;
  void setCustomURLEnabled(bool value) override;
  void modifyCustomURLEnabled(const Modify<bool>& modify) override;
  [[nodiscard]] bool pasteSource() const override;
  void setPasteSource(bool value) override;
  void modifyPasteSource(const Modify<bool>& modify) override;
  [[nodiscard]] std::int64_t autostartMode() const override;
  void setAutostartMode(std::int64_t value) override;
  void modifyAutostartMode(const Modify<std::int64_t>& modify) override;

  void registerDefaults(const platform::Bundle& from) override;
  [[nodiscard]] std::optional<platform::CGRect> rect(std::string_view key) const override;
  void setRect(std::optional<platform::CGRect> rect, std::string_view key) override;
  void resetSettings() override;
  void resetDebugSettings() override;

 private:
  // The pointer is const, so an adapter stays bound to one store for its whole life, while the
  // store it points to stays mutable for the setters.
  const std::shared_ptr<platform::UserDefaults> userDefaults_;
};

}  // namespace TarvoSettings
