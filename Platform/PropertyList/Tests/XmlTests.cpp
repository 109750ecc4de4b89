/*
 * Checks decode on XML property lists. It covers every element as written, malformed documents,
 * byte-order marks and UTF-16, the nesting limit against comments and instructions that hide
 * closing tags, and "CF$UID" dictionaries read as UIDs. Failures read as an absent value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "HostileInputs.hpp"
#include "PropertyList/Codec.hpp"

using namespace platform::plist;

namespace {

// Wraps a body in the declaration, the document type and the plist element, so each case varies
// only the root value.
std::string document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         std::string(body) + "</plist>\n";
}

// Prepends the byte-order mark, then writes each 16-bit unit in the chosen order. A character
// above U+FFFF is already two units in the u16string.
std::vector<std::uint8_t> utf16(std::u16string_view text, bool bigEndian) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : std::u16string(1, u'\uFEFF') + std::u16string(text)) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xFF);
    bytes.push_back(bigEndian ? high : low);
    bytes.push_back(bigEndian ? low : high);
  }
  return bytes;
}

}  // namespace

TEST(PropertyListXml, ReadsEveryElementAsThePlatformWritesIt) {
  struct Case {
    std::string body;
    Value expected;
  };
  // Besides plain values, the cases pin down lenient readings. Integers may have surrounding
  // spaces, hex or a plus sign, and values above int64 max read as unsigned. Dates may lack the Z
  // or the day. Base64 may contain spaces or lack padding. Attributes are ignored, a repeated key
  // keeps its last value, and a bad byte reads as U+FFFD. Worked example: 2004-02-29 at noon is
  // three 365-day years, plus 31 + 28 days, plus 12 hours.
  const Case cases[] = {
      {"<string>a&amp;b&lt;&gt;&quot;&apos;&#65;&#x42;&#x1F600;</string>", "a&b<>\"'AB\U0001F600"},
      {"<string><![CDATA[<array>&amp;]]></string>", "<array>&amp;"},
      {"<string>a<!-- </string> -->b<?pi </string> ?>c</string>", "abc"},
      {"<string/>", ""},
      {"<string>  spaced\n </string>", "  spaced\n "},
      {"<string>gr\u00fc\u00df \xff</string>", "gr\u00fc\u00df \uFFFD"},
      {"<key>as a value</key>", "as a value"},
      {"<integer> 42 </integer>", 42},
      {"<integer>0x2A</integer>", 42},
      {"<integer>+5</integer>", 5},
      {"<integer>-1</integer>", -1},
      {"<integer>-9223372036854775808</integer>", std::numeric_limits<std::int64_t>::min()},
      {"<integer>9223372036854775807</integer>", std::numeric_limits<std::int64_t>::max()},
      {"<integer>9223372036854775808</integer>", std::uint64_t{1} << 63},
      {"<integer>18446744073709551615</integer>", std::numeric_limits<std::uint64_t>::max()},
      {"<real>2.5</real>", 2.5},
      {"<real>1</real>", 1.0},
      {"<real>.5</real>", 0.5},
      {"<real>-1e3</real>", -1000.0},
      {"<real>+infinity</real>", std::numeric_limits<double>::infinity()},
      {"<real>-infinity</real>", -std::numeric_limits<double>::infinity()},
      {"<real>inf</real>", std::numeric_limits<double>::infinity()},
      {"<date>2001-01-01T00:00:00Z</date>", platform::Date{0}},
      {"<date>2000-12-31T23:43:20Z</date>", platform::Date{-1000}},
      {"<date>1970-01-01T00:00:00Z</date>", platform::Date{-978307200}},
      {"<date>1900-01-01T00:00:00Z</date>", platform::Date{-3187296000.0}},
      {"<date>2001-01-01T00:00:00.5Z</date>", platform::Date{0.5}},
      {"<date>2001-01-02T00:00:00</date>", platform::Date{86400}},
      {"<date>2001-02Z</date>", platform::Date{31 * 86400}},
      {"<date>2004-02-29T12:00:00Z</date>", platform::Date{(3 * 365 + 31 + 28) * 86400.0 + 12 * 3600}},
      {"<data>YWJj</data>", Data{'a', 'b', 'c'}},
      {"<data>\n\tYW Jj\n</data>", Data{'a', 'b', 'c'}},
      {"<data>YQ==</data>", Data{'a'}},
      {"<data>YQ</data>", Data{'a'}},
      {"<data/>", Data{}},
      {"<true/>", true},
      {"<false/>", false},
      {"<true> </true>", true},
      {"<array/>", Array{}},
      {"<array></array>", Array{}},
      {"<array id=\"1\" note='a > b'><true/> <!-- c --> <false /></array>", Array{true, false}},
      {"<dict/>", Dictionary{}},
      {"<dict>\n\t<key>a</key><!-- c --><true/>\n\t<key>b</key><array><integer>1</integer></array></dict>",
       Dictionary{{"a", true}, {"b", Array{1}}}},
      {"<dict><key>z</key><true/><key>a</key><false/><key>z</key><integer>3</integer></dict>",
       Dictionary{{"a", false}, {"z", 3}}},
      {"<dict><key/><true/></dict>", Dictionary{{"", true}}},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(decode(document(body)), expected) << body;
  }
  // NaN never equals itself, so it is checked by kind and with isnan instead of in the table.
  const auto notANumber = decode(document("<real>nan</real>"));
  ASSERT_TRUE(notANumber && notANumber->is<double>());
  EXPECT_TRUE(std::isnan(*notANumber->get<double>()));

  // Around the root: a bare root element, a document type with an internal subset whose
  // strings and comments hold markup, trailing comments and instructions.
  EXPECT_EQ(decode(std::string_view("<dict><key>a</key><true/></dict>")), Value(Dictionary{{"a", true}}));
  // Neither the "]>" inside the quoted entity value nor the "] >" inside the comment may end the
  // internal subset. Comments and instructions after the root are accepted.
  EXPECT_EQ(decode(std::string_view("\n <!DOCTYPE plist [ <!ENTITY e \"]>\"> <!-- ] > --> ]>\n<plist><true/></plist>"
                                    "<!-- after --><?after ?>\n")),
            Value(true));
}

TEST(PropertyListXml, MalformedDocumentsReadAsAbsent) {
  // Each body breaks one rule. The rules are: a single root value; known lowercase element names;
  // matched and closed tags; no text or CDATA between container children; quoted, space-separated
  // attributes without "<"; every key followed by a value; only predefined or valid character
  // references; and numbers, dates and base64 that are well formed and in range (2001 has no
  // February 29).
  const std::string bodies[] = {
      "",
      "<true/><false/>",
      "text<true/>",
      "<foo/>",
      "<True/>",
      "<integer>1</real>",
      "<array><true/>",
      "<array><true/>junk</array>",
      "<array><![CDATA[x]]></array>",
      "<array a=1></array>",
      "<array a=\"<\"></array>",
      "<array a=\"1\"b=\"2\"></array>",
      "<dict><key>a</key></dict>",
      "<dict><true/></dict>",
      "<string><b/></string>",
      "<string>&unknown;</string>",
      "<string>&#0;</string>",
      "<string>&#xD800;</string>",
      "<string>&amp</string>",
      "<string><![CDATA[x</string>",
      "<string><!-- x</string>",
      "<true>x</true>",
      "<integer/>",
      "<integer>abc</integer>",
      "<integer>1e3</integer>",
      "<integer>--1</integer>",
      "<integer>18446744073709551616</integer>",
      "<integer>-9223372036854775809</integer>",
      "<real>abc</real>",
      "<real>2,5</real>",
      "<real>+-1</real>",
      "<date>garbage</date>",
      "<date>2001-13-01T00:00:00Z</date>",
      "<date>2001-02-29T00:00:00Z</date>",
      "<date>2001-01-01T24:00:00Z</date>",
      "<date>2001-01-01T00:00:00ZZ</date>",
      "<data>YW!Jj</data>",
      "<data>YQ==YQ</data>",
  };
  for (const auto& body : bodies) {
    EXPECT_FALSE(decode(document(body)).has_value()) << body;
  }
  // The whole documents here fail for these reasons: a plist element with no root, text after it,
  // a mismatched closing tag, an entity declared in the document type (only the predefined ones
  // are expanded), or a document type, declaration or comment that is never closed.
  for (std::string_view text : {
           "<plist></plist>",
           "<plist/>",
           "<plist><true/></plist>trailing",
           "<plist><true/></array>",
           "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>",
           "<!DOCTYPE plist [ <plist><true/></plist>",
           "<?xml version=\"1.0\"",
           "<!-- never closed <plist><true/></plist>",
       }) {
    EXPECT_FALSE(decode(text).has_value()) << text;
  }
}

TEST(PropertyListXml, ReadsUtf8WithAByteOrderMarkAndUtf16OfEitherByteOrder) {
  const Value expected = Dictionary{{"gr\u00fc\u00df", "\U0001F600 \u00e9"}, {"n", 1}};
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<plist version=\"1.0\"><dict><key>gr\u00fc\u00df</key>"
      u"<string>\U0001F600 \u00e9</string><key>n</key><integer>1</integer></dict></plist>\n";
  EXPECT_EQ(decode(utf16(text, false)), expected);
  EXPECT_EQ(decode(utf16(text, true)), expected);
  // One extra byte leaves half a UTF-16 unit, which makes the whole document unreadable.
  auto odd = utf16(text, true);
  odd.push_back('\n');
  EXPECT_FALSE(decode(odd).has_value());
  // An unpaired surrogate reads as the replacement character, as in binary lists.
  EXPECT_EQ(decode(utf16(u"<string>a\xD800</string>", false)), Value("a\uFFFD"));

  const std::string utf8 = encodeXml(expected);
  // The writer's UTF-8 output reads the same with or without a leading byte-order mark.
  EXPECT_EQ(decode("\xEF\xBB\xBF" + utf8), expected);
  EXPECT_EQ(decode(utf8), expected);
}

TEST(PropertyListXml, DepthIsCountedOnTheElementsNotOnTextThatLooksLikeTags) {
  // Closing tags hidden where no element can be: a reader that counted tags as text would
  // think the nesting never deeper than one level.
  struct Case {
    const char* label;
    std::string opening;
  };
  const Case cases[] = {
      {"comment", "<array><!--</array>-->"},
      {"processing instruction", "<array><?pi </array>?>"},
      {"comment with a whole closing element", "<array><!-- </array></dict></plist> -->"},
  };
  // Builds `levels` arrays in which every opening tag is followed by the hidden closing markup,
  // and then adds the real closing tags.
  const auto nested = [](const std::string& opening, std::size_t levels) {
    std::string text = "<plist>";
    text.reserve(levels * (opening.size() + 8) + 16);
    for (std::size_t level = 0; level < levels; ++level) text += opening;
    for (std::size_t level = 0; level < levels; ++level) text += "</array>";
    return text + "</plist>";
  };
  // The value a correct reader gives: `levels` arrays, each holding the next, with the innermost
  // one empty.
  const auto arrays = [](std::size_t levels) {
    Value value = Array{};
    for (std::size_t level = 1; level < levels; ++level) value = Array{std::move(value)};
    return value;
  };
  for (const auto& [label, opening] : cases) {
    EXPECT_EQ(decode(nested(opening, 3)), arrays(3)) << label;
    // 513 nested arrays are the deepest that are accepted, and 514 is the shallowest that is
    // refused. 200,000 levels are refused as well.
    EXPECT_EQ(decode(nested(opening, 513)), arrays(513)) << label;
    EXPECT_FALSE(decode(nested(opening, 514)).has_value()) << label;
    EXPECT_FALSE(decode(nested(opening, 200000)).has_value()) << label;
  }
  // The shared crafted file, about 6 MB.
  const std::string crafted = crafted::deeplyNestedXml(200000, "<key>CFBundleIdentifier</key><string>x</string>");
  // 5u << 20 is 5,242,880 bytes, so the crafted list is larger than 5 MiB.
  EXPECT_GT(crafted.size(), 5u << 20);
  EXPECT_FALSE(decode(crafted).has_value());
  // Two levels stay within the limit. They read as the raw entries plus "nested", which holds an
  // array inside an array.
  EXPECT_EQ(decode(crafted::deeplyNestedXml(2, "<key>a</key><true/>")),
            Value(Dictionary{{"a", true}, {"nested", Array{Value(Array{})}}}));
}

TEST(PropertyListXml, UidDictionariesReadAsUids) {
  struct Case {
    std::string body;
    Value expected;
  };
  // Only a dictionary whose single key is CF$UID, holding an integer from 0 up to the uint64
  // maximum, reads as a UID.
  const Case cases[] = {
      {"<dict><key>CF$UID</key><integer>7</integer></dict>", Uid{7}},
      {"<dict><key>CF$UID</key><integer>0</integer></dict>", Uid{0}},
      {"<array><dict><key>CF$UID</key><integer>18446744073709551615</integer></dict></array>",
       Array{Uid{std::numeric_limits<std::uint64_t>::max()}}},
      // Anything else that merely looks like one stays a dictionary.
      {"<dict><key>CF$UID</key><integer>-1</integer></dict>", Dictionary{{"CF$UID", -1}}},
      {"<dict><key>CF$UID</key><string>7</string></dict>", Dictionary{{"CF$UID", "7"}}},
      {"<dict><key>CF$UID</key><integer>7</integer><key>b</key><true/></dict>",
       Dictionary{{"CF$UID", 7}, {"b", true}}},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(decode(document(body)), expected) << body;
  }
  // And UIDs written to XML come back as UIDs.
  const Value withUids = Dictionary{{"$top", Dictionary{{"root", Uid{1}}}}, {"list", Array{Uid{0}, Uid{300}}}};
  // encodeXml writes each UID as such a dictionary, so the round trip recovers UIDs inside both
  // dictionaries and arrays.
  EXPECT_EQ(decode(encodeXml(withUids)), withUids);
}
