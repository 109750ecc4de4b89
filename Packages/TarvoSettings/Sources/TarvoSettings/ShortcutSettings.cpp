/*
 * Compares and hashes ShortcutSettings by case, then by whether a shortcut is present and by that
 * shortcut's own equality or hash.
 */
#include "TarvoSettings/ShortcutSettings.hpp"

#include "PropertyList/Hashing.hpp"

namespace TarvoSettings {

bool operator==(const ShortcutSettings& left, const ShortcutSettings& right) {
  if (left.case_ != right.case_) return false;
  if (!left.shortcut_ || !right.shortcut_) return !left.shortcut_ && !right.shortcut_;
  return left.shortcut_->isEqual(right.shortcut_.get());
}

std::size_t ShortcutSettings::hash() const {
  platform::Hasher hasher;
  hasher.combine(static_cast<std::uint64_t>(case_));
  if (!shortcut_) {
    // A presence tag, so an absent shortcut hashes apart from a present one whose own hash is
    // zero.
    hasher.combine(std::uint64_t{0});
  } else {
    hasher.combine(std::uint64_t{1});
    hasher.combine(static_cast<std::uint64_t>(shortcut_->hash()));
  }
  return hasher.finalize();
}

}  // namespace TarvoSettings
