/*
 * Maps virtual key codes to display labels. A fixed table covers the F-keys and the navigation and
 * editing keys. Any other code is translated with the current ASCII-capable keyboard layout and
 * then uppercased. The table is copied once into a hash map for lookup, and a separate set of the
 * twenty F-key codes answers isFunctionKey.
 */
#include "Util/KeyLabels.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <unordered_map>

#include "Keyboard/KeyboardLayout.hpp"

namespace Util {

namespace {

const std::unordered_map<std::uint16_t, std::string>& labelByCode() {
  // Built once, on first use, from keyCodeLabels; range construction keeps the first pair if a
  // code were repeated.
  static const std::unordered_map<std::uint16_t, std::string> table(keyCodeLabels().begin(), keyCodeLabels().end());
  return table;
}

// Locale-independent, like the platform's uppercaseString.
std::string uppercased(const std::string& text) {
  std::string result;
  // The root locale avoids language-specific casing; for example, "a" becomes "A" whatever the
  // user's locale.
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(result);
  return result;
}

}  // namespace

const std::vector<std::pair<std::uint16_t, std::string>>& keyCodeLabels() {
  static const std::vector<std::pair<std::uint16_t, std::string>> labels{
      {122, "F1"},  {120, "F2"},  {99, "F3"},   {118, "F4"},  {96, "F5"},   {97, "F6"},   {98, "F7"},
      {100, "F8"},  {101, "F9"},  {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"},
      {113, "F15"}, {106, "F16"}, {64, "F17"},  {79, "F18"},  {80, "F19"},  {90, "F20"},
      {49, "Space"},
      {51, "\u232B"},         // ⌫
      {117, "\u2326"},        // ⌦
      {82, "\u2327"},         // ⌧
      {123, "\u2190"},        // ←
      {124, "\u2192"},        // →
      {126, "\u2191"},        // ↑
      {125, "\u2193"},        // ↓
      {119, "\u2198"},        // ↘
      {115, "\u2196"},        // ↖
      {53, "\u238B"},         // ⎋
      {121, "\u21DF"},        // ⇟
      {116, "\u21DE"},        // ⇞
      {48, "\u21E5"},         // ⇥
      {36, "\u21A9"},         // ↩
      {114, "?\u20DD"},       // ?⃝
      {71, "\u2327"},         // ⌧
      {76, "\u2305"},         // ⌅
  };
  return labels;
}

const std::unordered_set<std::uint16_t>& functionKeyCodes() {
  // Holds the same twenty codes as the F1–F20 entries of keyCodeLabels and must be kept in step
  // with them.
  static const std::unordered_set<std::uint16_t> codes{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                       103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
  return codes;
}

std::string keyName(std::uint16_t keyCode) {
  // The table takes precedence over the layout, so 49 yields "Space". An unknown code yields an
  // empty string when there is no layout or no translation.
  if (const auto found = labelByCode().find(keyCode); found != labelByCode().end()) return found->second;
  const auto layout = platform::KeyboardLayout::currentASCIICapable();
  if (!layout) return {};
  const auto text = layout->translate(keyCode);
  if (!text) return {};
  return uppercased(*text);
}

bool isFunctionKey(std::uint16_t keyCode) { return functionKeyCodes().contains(keyCode); }

}  // namespace Util
