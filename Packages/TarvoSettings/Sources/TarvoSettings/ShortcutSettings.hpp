// How the global keyboard shortcut is triggered, with the shortcut itself.
//
//   ShortcutSettings   doubleStroke(singleStroke:), singleStroke(_:) or none(singleStroke:),
//                      each carrying an optional shared KeyboardShortcut (null = absent).
//                      A value type; copies share the shortcut object. No stored form of its
//                      own: the settings store keeps it in three keys.
//
// Equality: same case, and both shortcuts absent or both present and equal (alreadyTaken is
// not compared). Thread safety: as for KeyboardShortcut.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "TarvoSettings/KeyboardShortcut.hpp"

namespace TarvoSettings {

class ShortcutSettings {
 public:
  // In declaration order; the position is the hash discriminator.
  enum class Case { doubleStroke, singleStroke, none };

  [[nodiscard]] static ShortcutSettings doubleStroke(std::shared_ptr<KeyboardShortcut> singleStroke) {
    return ShortcutSettings(Case::doubleStroke, std::move(singleStroke));
  }
  [[nodiscard]] static ShortcutSettings singleStroke(std::shared_ptr<KeyboardShortcut> shortcut) {
    return ShortcutSettings(Case::singleStroke, std::move(shortcut));
  }
  [[nodiscard]] static ShortcutSettings none(std::shared_ptr<KeyboardShortcut> singleStroke) {
    return ShortcutSettings(Case::none, std::move(singleStroke));
  }

  [[nodiscard]] Case kind() const { return case_; }
  // The carried shortcut, null when absent.
  [[nodiscard]] const std::shared_ptr<KeyboardShortcut>& shortcut() const { return shortcut_; }

  friend bool operator==(const ShortcutSettings& left, const ShortcutSettings& right);
  [[nodiscard]] std::size_t hash() const;

 private:
  ShortcutSettings(Case kind, std::shared_ptr<KeyboardShortcut> shortcut) : case_(kind), shortcut_(std::move(shortcut)) {}

  Case case_;
  std::shared_ptr<KeyboardShortcut> shortcut_;
};

}  // namespace TarvoSettings

template <>
struct std::hash<TarvoSettings::ShortcutSettings> {
  std::size_t operator()(const TarvoSettings::ShortcutSettings& settings) const { return settings.hash(); }
};
