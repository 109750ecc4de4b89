// The suite's additions to the CoreGraphics event modifier flags.
//
//   symbols(flags)          the symbols of the set modifier bits, always in the order
//                           ⇪ ?⃝ ⌃ ⌥ ⇧ ⌘ (caps lock, help, control, option, shift, command);
//                           every other bit is ignored.
//   deviceIndependentMask   0xFFFF0000, modifierKeysMask 0x00FF0000, shortcutModifiersMask
//                           0x001E0000 (shift, control, option, command).
//   std::hash<CGEventFlags> the raw 64-bit value alone.
//   Coding<CGEventFlags>    keyed coding as one unsigned 64-bit number; any number decodes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "CoreGraphics/CoreGraphics.hpp"
#include "PropertyList/Coding.hpp"

namespace Util {

inline constexpr platform::CGEventFlags deviceIndependentMask{0xFFFF0000};
inline constexpr platform::CGEventFlags modifierKeysMask{0x00FF0000};
inline constexpr platform::CGEventFlags shortcutModifiersMask{0x001E0000};

[[nodiscard]] inline std::string symbols(platform::CGEventFlags flags) {
  using Flags = platform::CGEventFlags;
  static constexpr std::pair<std::uint64_t, const char*> ordered[] = {
      {Flags::maskAlphaShift, "\u21EA"}, {Flags::maskHelp, "?\u20DD"},  {Flags::maskControl, "\u2303"},
      {Flags::maskAlternate, "\u2325"},  {Flags::maskShift, "\u21E7"},   {Flags::maskCommand, "\u2318"},
  };
  std::string result;
  for (const auto& [bit, symbol] : ordered) {
    if (flags.contains(bit)) result += symbol;
  }
  return result;
}

}  // namespace Util

template <>
struct std::hash<platform::CGEventFlags> {
  std::size_t operator()(platform::CGEventFlags flags) const { return std::hash<std::uint64_t>{}(flags.rawValue); }
};

template <>
struct platform::plist::Coding<platform::CGEventFlags> {
  static void encode(Encoder& encoder, platform::CGEventFlags flags) {
    encoder.singleValueContainer().encode(flags.rawValue);
  }
  static platform::CGEventFlags decode(const Decoder& decoder) {
    return platform::CGEventFlags{decoder.singleValueContainer().decode<std::uint64_t>()};
  }
};
