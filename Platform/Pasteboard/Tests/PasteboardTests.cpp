/*
 * Checks that names map to one shared pasteboard, and that declaring types drops earlier content,
 * keeps declaration order and removes repeats. It also checks that writing strings appends the
 * string type and that clearing empties both the types and the contents.
 */
#include <gtest/gtest.h>

#include "Pasteboard/Pasteboard.hpp"

namespace {

using platform::Pasteboard;

TEST(Pasteboard, OneObjectPerName) {
  EXPECT_EQ(Pasteboard::withName("tests.same"), Pasteboard::withName("tests.same"));
  EXPECT_NE(Pasteboard::withName("tests.same"), Pasteboard::withName("tests.other"));
  EXPECT_EQ(Pasteboard::general(), Pasteboard::general());
}

TEST(Pasteboard, DeclaredTypesKeepTheirOrderAndClearingEmptiesThem) {
  // Constructed directly, outside the registry, so no other test shares it.
  Pasteboard pasteboard("tests.declare");
  const long before = pasteboard.changeCount();
  pasteboard.setString("old", "old.type");
  // Declaring types empties the contents, so "old.type" disappears, and the returned count is
  // higher than before.
  EXPECT_GT(pasteboard.declareTypes({"b.type", "a.type", "b.type"}, nullptr), before);
  EXPECT_EQ(pasteboard.types(), (std::vector<std::string>{"b.type", "a.type"}));
  EXPECT_EQ(pasteboard.stringForType("old.type"), std::nullopt);

  EXPECT_TRUE(pasteboard.writeObjects({"text"}));
  // The string type was not declared, so writing adds it after "b.type" and "a.type".
  EXPECT_EQ(pasteboard.types(), (std::vector<std::string>{"b.type", "a.type", platform::pasteboardTypeString}));
  EXPECT_EQ(pasteboard.stringForType(platform::pasteboardTypeString), "text");
  // An empty list writes nothing and returns false.
  EXPECT_FALSE(pasteboard.writeObjects({}));

  pasteboard.clearContents();
  EXPECT_TRUE(pasteboard.types().empty());
  EXPECT_EQ(pasteboard.stringForType(platform::pasteboardTypeString), std::nullopt);
}

}  // namespace
