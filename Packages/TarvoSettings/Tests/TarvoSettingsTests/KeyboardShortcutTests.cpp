/*
 * Tests KeyboardShortcut's stored form, a dictionary of keyCode, modifierFlags and alreadyTaken
 * that is written and read through CodableTransformer as binary property-list data and handled as
 * a shared pointer. A table of stored dictionaries fixes which shapes and ranges decode. Further
 * tests show that equality and hashing ignore alreadyTaken, that a null pointer is never encoded
 * and that the coding keys match by exact name.
 */
#include <gtest/gtest.h>

#include "PropertyList/Codec.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"

using namespace TarvoSettings;
using platform::plist::Dictionary;
using platform::plist::Value;
using Shortcut = std::shared_ptr<KeyboardShortcut>;

namespace {

std::optional<Shortcut> decodeStoredShortcut(const Value& stored) {
  // Encodes the Value as binary property-list data first, so decoding takes the same path as
  // stored bytes.
  return CodableTransformer().decode<Shortcut>(platform::plist::encodeBinary(stored));
}

}  // namespace

TEST(KeyboardShortcut, EncodesEveryEntryAlreadyTakenIncluded) {
  const auto shortcut = std::make_shared<KeyboardShortcut>(49, CGEventFlags{0x100108});
  std::optional<Value> stored;
  CodableTransformer().encode(shortcut, [&](std::vector<std::uint8_t> data) { stored = platform::plist::decode(data); });
  // alreadyTaken is written even when it is false.
  EXPECT_EQ(stored, Value(Dictionary{{"keyCode", 49}, {"modifierFlags", 0x100108}, {"alreadyTaken", false}}));

  shortcut->setAlreadyTaken(true);
  // Bytes from PropertyListEncoder decode through CodableTransformer too, and a true alreadyTaken
  // survives the round trip.
  const auto decoded = CodableTransformer().decode<Shortcut>(platform::plist::PropertyListEncoder().encode(shortcut));
  // The optional must hold a value, and that value must be a non-null pointer.
  ASSERT_TRUE(decoded && *decoded);
  EXPECT_EQ((*decoded)->keyCode(), 49);
  EXPECT_EQ((*decoded)->modifierFlags(), CGEventFlags{0x100108});
  EXPECT_TRUE((*decoded)->alreadyTaken());
}

TEST(KeyboardShortcut, StoredFormsDecodeOrFail) {
  struct Case {
    const char* label;
    Value stored;
    bool decodes;
  };
  // alreadyTaken may be absent but must be a Boolean when present. keyCode must fit 0 to 65535, so
  // 65536 and -1 fail. modifierFlags takes every unsigned 64-bit value but no negative one.
  // Unknown keys are ignored, and the root must be a dictionary.
  const Case cases[] = {
      {"alreadyTaken missing", Dictionary{{"keyCode", 1}, {"modifierFlags", 2}}, true},
      {"extra key", Dictionary{{"keyCode", 1}, {"modifierFlags", 2}, {"other", "x"}}, true},
      {"all 64 flag bits", Dictionary{{"keyCode", 65535}, {"modifierFlags", std::uint64_t{UINT64_MAX}}}, true},
      {"alreadyTaken integer", Dictionary{{"keyCode", 1}, {"modifierFlags", 2}, {"alreadyTaken", 1}}, false},
      {"alreadyTaken string", Dictionary{{"keyCode", 1}, {"modifierFlags", 2}, {"alreadyTaken", "YES"}}, false},
      {"keyCode missing", Dictionary{{"modifierFlags", 2}}, false},
      {"modifierFlags missing", Dictionary{{"keyCode", 1}}, false},
      {"keyCode 65536", Dictionary{{"keyCode", 65536}, {"modifierFlags", 2}}, false},
      {"keyCode negative", Dictionary{{"keyCode", -1}, {"modifierFlags", 2}}, false},
      {"modifierFlags negative", Dictionary{{"keyCode", 1}, {"modifierFlags", -1}}, false},
      {"root array", platform::plist::Array{1, 2}, false},
  };
  for (const auto& [label, stored, decodes] : cases) {
    const auto decoded = decodeStoredShortcut(stored);
    EXPECT_EQ(decoded.has_value(), decodes) << label;
  }
  // A missing alreadyTaken decodes as false.
  EXPECT_FALSE(decodeStoredShortcut(Dictionary{{"keyCode", 1}, {"modifierFlags", 2}}).value()->alreadyTaken());
  EXPECT_EQ(decodeStoredShortcut(Dictionary{{"keyCode", 65535}, {"modifierFlags", std::uint64_t{UINT64_MAX}}}).value()->modifierFlags(),
            CGEventFlags{UINT64_MAX});
}

TEST(KeyboardShortcut, EqualityAndHashIgnoreAlreadyTaken) {
  const KeyboardShortcut plain(12, CGEventFlags{0x80000});
  KeyboardShortcut taken(12, CGEventFlags{0x80000});
  taken.setAlreadyTaken(true);
  EXPECT_TRUE(plain.isEqual(&taken));
  EXPECT_EQ(plain.hash(), taken.hash());
  // Comparing with no object gives false rather than an error.
  EXPECT_FALSE(plain.isEqual(nullptr));
  // Any differing bit counts, device-dependent ones included.
  for (const std::uint64_t bit : {std::uint64_t{1}, std::uint64_t{1} << 8, std::uint64_t{1} << 63}) {
    EXPECT_FALSE(plain == KeyboardShortcut(12, CGEventFlags{0x80000 | bit})) << bit;
  }
  EXPECT_FALSE(plain == KeyboardShortcut(13, CGEventFlags{0x80000}));
}

TEST(KeyboardShortcut, EncodingNoObjectFailsWithoutCallingBack) {
  bool called = false;
  // A null pointer produces no data, so the callback is never reached.
  CodableTransformer().encode(Shortcut{}, [&](std::vector<std::uint8_t>) { called = true; });
  EXPECT_FALSE(called);
}

// Shortcuts are made from a key code and flags, or decoded; never blank, never copied.
static_assert(!std::is_default_constructible_v<KeyboardShortcut>);
static_assert(!std::is_copy_constructible_v<KeyboardShortcut>);

TEST(KeyboardShortcut, CodingKeysMatchExactly) {
  const auto& keys = KeyboardShortcut::codingKeys;
  EXPECT_EQ(keys.fromStringValue("alreadyTaken"), KeyboardShortcut::CodingKeys::alreadyTaken);
  EXPECT_EQ(keys.fromStringValue("KeyCode"), std::nullopt);
  // Keys have no integer value in either direction.
  EXPECT_EQ(keys.intValue(KeyboardShortcut::CodingKeys::keyCode), std::nullopt);
  EXPECT_EQ(keys.fromIntValue(0), std::nullopt);
}
