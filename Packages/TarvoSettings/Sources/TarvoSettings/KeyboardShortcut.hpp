// The suite's global keyboard shortcut and how it is triggered.
//
//   KeyboardShortcut   a key code and modifier flags (all 64 bits count), plus the flag alreadyTaken. A reference
//                      type: holders share one object through std::shared_ptr, so a change of
//                      alreadyTaken is seen by all. Equality and hash ignore alreadyTaken.
//                      There is no default constructor.
//   Keyed form         { "keyCode": integer, "modifierFlags": integer, "alreadyTaken": Boolean };
//                      "alreadyTaken" is optional when decoding (absent reads false).
//
// Thread safety: keyCode and modifierFlags are immutable; alreadyTaken of a shared object is
// not synchronized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "CoreGraphics/CoreGraphics.hpp"
#include "TarvoSettings/CodableTransformer.hpp"

namespace TarvoSettings {

using platform::CGEventFlags;

class KeyboardShortcut final {
 public:
  enum class CodingKeys { keyCode, modifierFlags, alreadyTaken };
  static constexpr CodingKeySet<CodingKeys, 3> codingKeys{{"keyCode", "modifierFlags", "alreadyTaken"}};

  KeyboardShortcut(std::uint16_t keyCode, CGEventFlags modifierFlags) : keyCode_(keyCode), modifierFlags_(modifierFlags) {}
  KeyboardShortcut(const KeyboardShortcut&) = delete;  // shared, never copied
  KeyboardShortcut& operator=(const KeyboardShortcut&) = delete;

  [[nodiscard]] std::uint16_t keyCode() const { return keyCode_; }
  [[nodiscard]] CGEventFlags modifierFlags() const { return modifierFlags_; }
  [[nodiscard]] bool alreadyTaken() const { return alreadyTaken_; }
  void setAlreadyTaken(bool alreadyTaken) { alreadyTaken_ = alreadyTaken; }

  // Over the class, keyCode and the raw modifier flags.
  [[nodiscard]] std::size_t hash() const;
  // False for no object; else keyCode and the raw modifier flags are equal.
  [[nodiscard]] bool isEqual(const KeyboardShortcut* other) const;
  friend bool operator==(const KeyboardShortcut& left, const KeyboardShortcut& right) { return left.isEqual(&right); }

 private:
  std::uint16_t keyCode_;
  CGEventFlags modifierFlags_;
  bool alreadyTaken_ = false;
};

}  // namespace TarvoSettings

// Coded as the shared object a holder keeps. Encoding no object fails (invalid value).
template <>
struct platform::plist::Coding<std::shared_ptr<TarvoSettings::KeyboardShortcut>> {
  static void encode(Encoder& encoder, const std::shared_ptr<TarvoSettings::KeyboardShortcut>& value);
  static std::shared_ptr<TarvoSettings::KeyboardShortcut> decode(const Decoder& decoder);
};

template <>
struct std::hash<TarvoSettings::KeyboardShortcut> {
  std::size_t operator()(const TarvoSettings::KeyboardShortcut& shortcut) const { return shortcut.hash(); }
};
