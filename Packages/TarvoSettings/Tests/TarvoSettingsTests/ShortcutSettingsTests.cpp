/*
 * Checks equality, hashing and copying of ShortcutSettings. A table of pairs is compared in both
 * orders, and equal pairs must also hash equally. A copy is shown to share its KeyboardShortcut
 * object with the original, so a change made through one is seen through the other.
 */
#include <gtest/gtest.h>

#include "TarvoSettings/ShortcutSettings.hpp"

using namespace TarvoSettings;

namespace {

// Builds a shortcut with fixed flags; taken sets alreadyTaken, which the equality table shows
// plays no part in comparison.
std::shared_ptr<KeyboardShortcut> shortcut(std::uint16_t keyCode, bool taken = false) {
  auto result = std::make_shared<KeyboardShortcut>(keyCode, CGEventFlags{0x100000});
  result->setAlreadyTaken(taken);
  return result;
}

}  // namespace

TEST(ShortcutSettings, EqualityByCaseAndShortcut) {
  struct Case {
    const char* label;
    ShortcutSettings left;
    ShortcutSettings right;
    bool equal;
  };
  const Case cases[] = {
      {"both double, no shortcut", ShortcutSettings::doubleStroke(nullptr), ShortcutSettings::doubleStroke(nullptr), true},
      {"double vs single, no shortcut", ShortcutSettings::doubleStroke(nullptr), ShortcutSettings::singleStroke(nullptr), false},
      {"double vs none, no shortcut", ShortcutSettings::doubleStroke(nullptr), ShortcutSettings::none(nullptr), false},
      {"none with vs without", ShortcutSettings::none(shortcut(1)), ShortcutSettings::none(nullptr), false},
      {"equal shortcuts, different objects", ShortcutSettings::singleStroke(shortcut(1)),
       ShortcutSettings::singleStroke(shortcut(1, true)), true},
      {"different key codes", ShortcutSettings::singleStroke(shortcut(1)), ShortcutSettings::singleStroke(shortcut(2)), false},
  };
  // Checks both orders so that equality is symmetric. Hashes are compared only for equal pairs,
  // since unequal ones may collide.
  for (const auto& [label, left, right, equal] : cases) {
    EXPECT_EQ(left == right, equal) << label;
    EXPECT_EQ(right == left, equal) << label;
    if (equal) {
      EXPECT_EQ(left.hash(), right.hash()) << label;
    }
  }
  // Discriminators differ, so the three empty cases should not collide.
  EXPECT_NE(ShortcutSettings::doubleStroke(nullptr).hash(), ShortcutSettings::none(nullptr).hash());
}

TEST(ShortcutSettings, CopiesShareTheShortcut) {
  const auto settings = ShortcutSettings::none(shortcut(7));
  const ShortcutSettings copy = settings;
  // Works on a const copy because shortcut() hands out the shared pointer to a mutable object, so
  // the original sees the change too.
  copy.shortcut()->setAlreadyTaken(true);
  EXPECT_TRUE(settings.shortcut()->alreadyTaken());
  EXPECT_EQ(copy.kind(), ShortcutSettings::Case::none);
}
