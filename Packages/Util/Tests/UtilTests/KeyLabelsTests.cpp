/*
 * Tests for key labels, function key detection, modifier flag symbols and masks, and the bridging
 * of CoreGraphics errors. The key name tests use KeyNameTest, which fixes the layout variables
 * before each test and sets XKB_DEFAULT_LAYOUT per row where a row needs another layout. The other
 * tests compare results from fixed tables or flag combinations against literal strings and
 * numbers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>

#include "Core/ErrorBridging.hpp"
#include "Util/CGError.hpp"
#include "Util/EventFlags.hpp"
#include "Util/KeyLabels.hpp"

namespace {

using platform::CGEventFlags;

// The layout comes from the environment only; the machine's own setting must not leak in.
class KeyNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rules, model, variant and options are cleared so that only the layout variable differs
    // between rows; TearDown removes it again so later tests do not inherit it.
    for (const char* name : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_VARIANT", "XKB_DEFAULT_OPTIONS"}) {
      ::unsetenv(name);
    }
    ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
  }
  void TearDown() override { ::unsetenv("XKB_DEFAULT_LAYOUT"); }
};

// Codes in the fixed table get their label whatever the layout; 82 and 71 share one label.
TEST_F(KeyNameTest, FixedLabelsWinOverTheLayout) {
  const std::pair<std::uint16_t, const char*> rows[] = {
      {122, "F1"}, {90, "F20"}, {49, "Space"}, {36, "\u21A9"}, {82, "\u2327"}, {71, "\u2327"}, {114, "?\u20DD"}, {76, "\u2305"},
  };
  for (const auto& [code, label] : rows) EXPECT_EQ(Util::keyName(code), label) << code;
  // The table has 38 entries, and inserting each code into a set fails on any duplicate.
  EXPECT_EQ(Util::keyCodeLabels().size(), 38U);
  std::unordered_set<std::uint16_t> codes;
  for (const auto& entry : Util::keyCodeLabels()) EXPECT_TRUE(codes.insert(entry.first).second) << entry.first;
}

TEST_F(KeyNameTest, OtherKeysShowTheLayoutsCharacterUpperCased) {
  struct Row {
    const char* layout;
    std::uint16_t code;
    const char* label;
  };
  const Row rows[] = {
      {"us", 0x00, "A"}, {"us", 0x10, "Y"}, {"us", 0x06, "Z"}, {"us", 0x12, "1"}, {"us", 0x2B, ","},
      {"de", 0x10, "Z"}, {"de", 0x06, "Y"}, {"de", 0x00, "A"}, {"de", 0x29, "\u00D6"},  // ö -> Ö
      {"ru", 0x10, "Y"},  // not ASCII-capable: US stands in
      {"ru,de", 0x10, "Z"}, {"ru,de", 0x06, "Y"},  // the first ASCII-capable group labels the keys
  };
  // The layout is changed between calls, so keyName must pick up the current value on each call.
  for (const auto& row : rows) {
    ::setenv("XKB_DEFAULT_LAYOUT", row.layout, 1);
    EXPECT_EQ(Util::keyName(row.code), row.label) << row.layout << " " << row.code;
  }
  // A code with no key yields an empty string rather than an error.
  EXPECT_EQ(Util::keyName(0xFFFF), "");  // no such key
}

// 122 (F1 in the fixed table) and 64 count as function keys, while 49 (Space) and 36 do not; the
// list holds exactly 20 codes.
TEST(IsFunctionKey, OnlyF1ToF20) {
  EXPECT_TRUE(Util::isFunctionKey(64));
  EXPECT_TRUE(Util::isFunctionKey(122));
  EXPECT_FALSE(Util::isFunctionKey(49));
  EXPECT_FALSE(Util::isFunctionKey(36));
  EXPECT_EQ(Util::functionKeyCodes().size(), 20U);
}

TEST(EventFlagsSymbols, FixedOrderWhateverTheBits) {
  // Symbols come out in one fixed order however the bits are combined; the numeric pad and
  // secondary fn bits add nothing, and all bits set yields every symbol.
  const std::pair<std::uint64_t, const char*> rows[] = {
      {CGEventFlags::maskCommand | CGEventFlags::maskShift, "\u21E7\u2318"},
      {CGEventFlags::maskControl | CGEventFlags::maskAlternate | CGEventFlags::maskShift | CGEventFlags::maskCommand,
       "\u2303\u2325\u21E7\u2318"},
      {CGEventFlags::maskAlphaShift | CGEventFlags::maskHelp | CGEventFlags::maskControl, "\u21EA?\u20DD\u2303"},
      {CGEventFlags::maskNumericPad, ""},
      {CGEventFlags::maskSecondaryFn, ""},
      {0, ""},
      {~0ULL, "\u21EA?\u20DD\u2303\u2325\u21E7\u2318"},
  };
  for (const auto& [bits, expected] : rows) EXPECT_EQ(Util::symbols(CGEventFlags{bits}), expected) << std::hex << bits;
}

TEST(EventFlagsMasks, ShortcutModifiersAreShiftControlOptionCommand) {
  // The shortcut mask is exactly shift, control, option and command; modifierKeysMask lies inside
  // deviceIndependentMask, and the hash of the flags equals the hash of their raw value.
  EXPECT_EQ(Util::shortcutModifiersMask.rawValue, CGEventFlags::maskShift | CGEventFlags::maskControl |
                                                      CGEventFlags::maskAlternate | CGEventFlags::maskCommand);
  EXPECT_EQ((Util::modifierKeysMask & Util::deviceIndependentMask), Util::modifierKeysMask);
  EXPECT_EQ(std::hash<CGEventFlags>{}(CGEventFlags{42}), std::hash<std::uint64_t>{}(42));
}

TEST(CoreGraphicsError, BridgesBothWays) {
  try {
    // A thrown CoreGraphicsError shows the domain "CoreGraphics.CGError" and code 1001 for
    // illegalArgument.
    throw Util::CoreGraphicsError(platform::CGError::illegalArgument);
  } catch (const std::exception& error) {
    EXPECT_EQ(platform::errorDomain(error), "CoreGraphics.CGError");
    EXPECT_EQ(platform::errorCode(error), 1001);
  }
  // Bridging back maps 1004 to cannotComplete and keeps an unnamed code such as 77 as its raw
  // value; another domain, or a code like 1 << 40 that does not fit in 32 bits, does not bridge.
  const auto back = platform::bridgeError<Util::CoreGraphicsError>(platform::SystemError("CoreGraphics.CGError", 1004));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->cgError(), platform::CGError::cannotComplete);
  const auto unnamed = platform::bridgeError<Util::CoreGraphicsError>(platform::SystemError("CoreGraphics.CGError", 77));
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(static_cast<std::int32_t>(unnamed->cgError()), 77);
  EXPECT_FALSE(platform::bridgeError<Util::CoreGraphicsError>(platform::SystemError("Other", 1004)).has_value());
  EXPECT_FALSE(platform::bridgeError<Util::CoreGraphicsError>(platform::SystemError("CoreGraphics.CGError", 1L << 40))
                   .has_value());
}

}  // namespace
