/*
 * Checks that KeyboardLayout takes its layout from XKB_DEFAULT_LAYOUT and XKB_DEFAULT_VARIANT,
 * skips groups that cannot type a to z, falls back to "us", and translates virtual key codes into
 * what the chosen layout types. The fixture clears all five XKB_DEFAULT_* variables before each
 * test. Each test then sets a layout, so /etc/default/keyboard is never consulted.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Keyboard/KeyboardLayout.hpp"

namespace {

constexpr std::uint16_t keyA = 0x00;
// On de the keys at the US Z and Y positions swap letters, which is how the expectations tell de
// from us.
constexpr std::uint16_t keyZ = 0x06;  // US positions
constexpr std::uint16_t keyY = 0x10;

class KeyboardLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These variables are process-wide, so clearing them keeps a previous test's values from
    // leaking into this one.
    for (const char* name : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT", "XKB_DEFAULT_VARIANT",
                             "XKB_DEFAULT_OPTIONS"}) {
      ::unsetenv(name);
    }
  }
};

TEST_F(KeyboardLayoutTest, EnvironmentLayoutDecides) {
  ::setenv("XKB_DEFAULT_LAYOUT", "de", 1);
  const auto layout = platform::KeyboardLayout::currentASCIICapable();
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->layoutName(), "de");
  EXPECT_EQ(layout->translate(keyY), "z");
  EXPECT_EQ(layout->translate(keyZ), "y");
  EXPECT_EQ(layout->translate(keyA), "a");
}

TEST_F(KeyboardLayoutTest, TheFirstAsciiCapableOfSeveralLayoutsIsUsed) {
  const struct {
    const char* layouts;
    const char* variants;
    const char* used;
    const char* keyYLabel;
  } cases[] = {
      {"de,us", "", "de", "z"},
      {"ru,de", "", "de", "z"},   // the first group types Cyrillic
      {"ru,us,de", "", "us", "y"},
      {"ru,de", ",nodeadkeys", "de", "z"},
      {"ru", "", "us", "y"},      // none is: US stands in
      {",de", "", "de", "z"},
  };
  for (const auto& [layouts, variants, used, keyYLabel] : cases) {
    ::setenv("XKB_DEFAULT_LAYOUT", layouts, 1);
    ::setenv("XKB_DEFAULT_VARIANT", variants, 1);
    const auto layout = platform::KeyboardLayout::currentASCIICapable();
    ASSERT_TRUE(layout.has_value()) << layouts;
    EXPECT_EQ(layout->layoutName(), used) << layouts;
    EXPECT_EQ(layout->translate(keyY), keyYLabel) << layouts;
  }
}

TEST_F(KeyboardLayoutTest, ALayoutThatCannotTypeAsciiFallsBackToUs) {
  ::setenv("XKB_DEFAULT_LAYOUT", "ru", 1);
  // The result of named is dereferenced without a check, so this line needs a ru layout that
  // compiles.
  EXPECT_FALSE(platform::KeyboardLayout::named("ru")->isASCIICapable());
  const auto layout = platform::KeyboardLayout::currentASCIICapable();
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->layoutName(), "us");
  EXPECT_EQ(layout->translate(keyY), "y");
}

TEST_F(KeyboardLayoutTest, KeysWithoutATextOrOutsideTheTable) {
  const auto us = platform::KeyboardLayout::named("us");
  ASSERT_TRUE(us.has_value());
  // 0x7A and 0xFFFF are missing from the key table, so both give nullopt before any keymap lookup.
  EXPECT_EQ(us->translate(0x7A), std::nullopt);  // F1 is no character key
  EXPECT_EQ(us->translate(0xFFFF), std::nullopt);
  EXPECT_EQ(us->translate(0x53), "1");            // keypad 1 with Num Lock
  // On de the key at 0x32 is a dead circumflex, which is reported as its spacing accent.
  EXPECT_EQ(platform::KeyboardLayout::named("de")->translate(0x32), "^");  // dead circumflex
}

}  // namespace
