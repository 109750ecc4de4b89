// The short texts by which the suite shows a keyboard shortcut.
//
//   keyCodeLabels      the 38 fixed labels of the function, navigation and editing keys, by
//                      virtual key code, in table order (F1-F20 first).
//   functionKeyCodes   the codes of F1 to F20.
//   keyName(code)      the fixed label, else what the user's current ASCII-capable keyboard
//                      layout types on that key without modifiers, upper-cased ("" when the key
//                      types nothing, or when no keyboard layout is installed at all).
//   isFunctionKey(code)  whether the code is one of F1 to F20.
//
// The tables are built once per process on first use and read-only afterwards; the layout is
// read afresh on every fallback, so a change of layout shows at the next call. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Util {

[[nodiscard]] const std::vector<std::pair<std::uint16_t, std::string>>& keyCodeLabels();
[[nodiscard]] const std::unordered_set<std::uint16_t>& functionKeyCodes();

[[nodiscard]] std::string keyName(std::uint16_t keyCode);
[[nodiscard]] bool isFunctionKey(std::uint16_t keyCode);

}  // namespace Util
