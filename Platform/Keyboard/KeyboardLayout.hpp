// The user's keyboard layout, for showing what a key types.
//
//   KeyboardLayout  one compiled XKB keymap of the user's current layout. Unlike a raw
//                   xkb_keymap it is addressed by the platform's virtual key codes (ANSI
//                   positions: 0 is the key left of S, 6 the key right of left Shift, ...)
//                   through a fixed table to XKB key names, and it is always ASCII-capable.
//
// Which layout: the environment's XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT, _OPTIONS
// first; for what they leave open, the system default in /etc/default/keyboard (XKBLAYOUT,
// ...); then xkbcommon's defaults. Of several comma-separated layouts (groups) the first
// ASCII-capable one is used, with the variant at the same position: a layout is ASCII-capable
// when it types every letter a to z without modifiers. When none is, "us" stands in.
//
// Thread safety: a KeyboardLayout is immutable after creation: safe to share; currentASCIICapable
// reads the environment and files on each call, nothing is cached.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class KeyboardLayout {
 public:
  // None only when not even the "us" layout can be compiled (no XKB data installed).
  [[nodiscard]] static std::optional<KeyboardLayout> currentASCIICapable();
  // A named layout (tests, tools); none when it cannot be compiled.
  [[nodiscard]] static std::optional<KeyboardLayout> named(const std::string& layout, const std::string& variant = {});

  // The layout's name, e.g. "de" or "us".
  [[nodiscard]] const std::string& layoutName() const;
  // Whether the layout's first group types every letter a to z without modifiers.
  [[nodiscard]] bool isASCIICapable() const;
  // UTF-8 of what the key types without modifiers (Num Lock on, so the keypad types digits;
  // a dead key gives its spacing accent). None for a code without a key in the table or a key
  // that types nothing.
  [[nodiscard]] std::optional<std::string> translate(std::uint16_t virtualKeyCode) const;

  struct Keymap;

 private:
  KeyboardLayout(std::shared_ptr<const Keymap> keymap, std::string layoutName);

  std::shared_ptr<const Keymap> keymap_;
  std::string layoutName_;
};

}  // namespace platform
