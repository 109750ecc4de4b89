/*
 * Gives shortcuts a hash and an equality that use only the key code and the raw modifier flags. It
 * codes the shared object as a keyed container with "keyCode", "modifierFlags" and "alreadyTaken".
 * Each decode makes a new shared object.
 */
#include "TarvoSettings/KeyboardShortcut.hpp"

#include <typeinfo>

#include "PropertyList/Hashing.hpp"

namespace TarvoSettings {

std::size_t KeyboardShortcut::hash() const {
  platform::Hasher hasher;
  // The type's hash code is mixed in first; typeid hash codes may differ between runs, so these
  // hashes must not be stored.
  hasher.combine(static_cast<std::uint64_t>(typeid(KeyboardShortcut).hash_code()));
  hasher.combine(static_cast<std::uint64_t>(keyCode_));
  // The whole 64-bit raw value counts, so flags that differ in any bit give different shortcuts.
  hasher.combine(modifierFlags_.rawValue);
  return hasher.finalize();
}

bool KeyboardShortcut::isEqual(const KeyboardShortcut* other) const {
  return other != nullptr && keyCode_ == other->keyCode_ && modifierFlags_ == other->modifierFlags_;
}

}  // namespace TarvoSettings

namespace platform::plist {

using TarvoSettings::KeyboardShortcut;

void Coding<std::shared_ptr<KeyboardShortcut>>::encode(Encoder& encoder, const std::shared_ptr<KeyboardShortcut>& value) {
  // A null pointer throws invalidValue rather than writing an empty container.
  if (!value) throw EncodingError::invalidValue("KeyboardShortcut", encoder.codingPath(), "No shortcut to encode.");
  const auto& keys = KeyboardShortcut::codingKeys;
  auto container = encoder.container();
  container.encode(keys.stringValue(KeyboardShortcut::CodingKeys::keyCode), value->keyCode());
  container.encode(keys.stringValue(KeyboardShortcut::CodingKeys::modifierFlags), value->modifierFlags().rawValue);
  container.encode(keys.stringValue(KeyboardShortcut::CodingKeys::alreadyTaken), value->alreadyTaken());
}

std::shared_ptr<KeyboardShortcut> Coding<std::shared_ptr<KeyboardShortcut>>::decode(const Decoder& decoder) {
  const auto& keys = KeyboardShortcut::codingKeys;
  const auto container = decoder.container();
  const auto keyCode = container.decode<std::uint16_t>(keys.stringValue(KeyboardShortcut::CodingKeys::keyCode));
  const auto flags = container.decode<std::uint64_t>(keys.stringValue(KeyboardShortcut::CodingKeys::modifierFlags));
  // Data without "alreadyTaken" reads false; "keyCode" and "modifierFlags" are required.
  const auto alreadyTaken =
      container.decodeIfPresent<bool>(keys.stringValue(KeyboardShortcut::CodingKeys::alreadyTaken)).value_or(false);
  auto shortcut = std::make_shared<KeyboardShortcut>(keyCode, TarvoSettings::CGEventFlags{flags});
  // The constructor takes only the key code and flags, so the flag is set afterwards.
  shortcut->setAlreadyTaken(alreadyTaken);
  return shortcut;
}

}  // namespace platform::plist
