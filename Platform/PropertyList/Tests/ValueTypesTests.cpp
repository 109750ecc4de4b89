/*
 * Checks URL parsing, equality, hashing and file URLs, the lenient text form of rectangles, and
 * date conversion between the 1970 and reference-date epochs.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "PropertyList/Date.hpp"
#include "PropertyList/Geometry.hpp"
#include "PropertyList/Url.hpp"

using platform::Date;
using Rect = platform::CGRect;
using platform::Url;

TEST(Url, FromStringRefusesWhatNoUrlCanHold) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The empty string, spaces, newlines, raw non-ASCII bytes and a percent sign not followed by two
  // hex digits are refused. Relative text is allowed.
  const Case cases[] = {
      {"file:///Users/me/Documents/", true},
      {"https://example.com/a?b=c#d", true},
      {"relative/path", true},
      {"a%20b", true},
      {"", false},
      {"has space", false},
      {"bad%2", false},
      {"bad%zz", false},
      {"caf\xc3\xa9", false},
      {"line\nbreak", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(Url::fromString(text).has_value(), valid) << text;
  }
}

TEST(Url, EqualityAndHashTakeRelativeStringAndBase) {
  const auto base = Url::fromString("http://x/a/");
  const auto relative = Url::fromString("b", base);
  const auto absolute = Url::fromString("http://x/a/b");
  ASSERT_TRUE(base && relative && absolute);
  EXPECT_NE(*relative, *absolute);  // compared as given, not resolved
  EXPECT_EQ(*relative, *Url::fromString("b", Url::fromString("http://x/a/")));
  EXPECT_NE(*relative, *Url::fromString("b"));
  EXPECT_EQ(relative->hash(), Url::fromString("b", base)->hash());
  EXPECT_EQ(relative->description(), "b -- http://x/a/");
  // The two copies of relative collapse into one element, which leaves relative and absolute.
  std::unordered_set<Url> set{*relative, *absolute, *relative};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Url, FileUrlEscapesPathBytes) {
  EXPECT_EQ(Url::fileURL("/Users/me/My Docs", true).relativeString(), "file:///Users/me/My%20Docs/");
  EXPECT_EQ(Url::fileURL("/tmp/caf\xc3\xa9.txt").relativeString(), "file:///tmp/caf%C3%A9.txt");
  EXPECT_EQ(Url::fileURL("/", true).relativeString(), "file:///");
  // A relative path is resolved against the current directory.
  EXPECT_EQ(Url::fileURL("docs").relativeString(), Url::fileURL(std::filesystem::current_path() / "docs").relativeString());
  EXPECT_TRUE(Url::fromString(Url::fileURL("/a b/%c").relativeString()).has_value());
}

TEST(Rect, TextFormRoundTripsAndParsesLeniently) {
  const Rect rect{{10, -20.5}, {300, 0.1}};
  EXPECT_EQ(platform::stringFromRect(rect), "{{10, -20.5}, {300, 0.1}}");
  EXPECT_EQ(platform::rectFromString(platform::stringFromRect(rect)), rect);
  EXPECT_EQ(platform::stringFromRect(Rect{}), "{{0, 0}, {0, 0}}");

  struct Case {
    std::string_view text;
    Rect expected;
  };
  // Parsing collects numbers in order, whatever the punctuation. Extra numbers are dropped and
  // missing ones read as zero. In "x-y 3" only 3 is a number, which gives x = 3.
  const Case cases[] = {
      {"{{1,2},{3,4}}", {{1, 2}, {3, 4}}},
      {"1 2 3 4 5", {{1, 2}, {3, 4}}},
      {"{{1, 2}", {{1, 2}, {0, 0}}},
      {"garbage", {}},
      {"", {}},
      {"{{-.5, +2e1}, {1.5e-1, 7}}", {{-0.5, 20}, {0.15, 7}}},
      {"x-y 3", {{3, 0}, {0, 0}}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(platform::rectFromString(text), expected) << text;
  }
}

TEST(Date, ConvertsBetweenEpochs) {
  const Date date = Date::fromTimeIntervalSince1970(978307200.0 + 60);
  // The reference date lies 978307200 seconds after 1970, so 60 seconds past it reads as 60.
  EXPECT_EQ(date.timeIntervalSinceReferenceDate, 60);
  EXPECT_EQ(date.timeIntervalSince1970(), 978307260.0);
  EXPECT_LT(Date{1}, Date{2});
  // 0.0 and -0.0 compare equal, so their hashes have to agree.
  EXPECT_EQ(Date{0.0}.hash(), Date{-0.0}.hash());
}
