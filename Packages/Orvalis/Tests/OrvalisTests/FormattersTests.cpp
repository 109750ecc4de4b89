/*
 * Checks the formatters and their text helpers on plain strings, with no describer involved. Each
 * layout case runs one operation through both a MultilineFormatter at indent 4 and a
 * SinglelineFormatter and compares each result with its own expected text. Further tables cover
 * indentation by grapheme cluster, the removal of one pair of enclosing parentheses, composed-form
 * ordering of dictionary entries, and the indent size a PrettyFormatter carries. SCOPED_TRACE
 * names the failing case, so one loop can serve a whole table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Orvalis/Formatters.hpp"
#include "PointLines.hpp"

using namespace Orvalis;

namespace {

// One operation with the text each layout must give for it. Because format takes the formatter
// through PrettyFormatterProtocol, the same lambda runs against both concrete formatters.
struct LayoutCase {
  const char* name;
  std::function<std::string(const PrettyFormatterProtocol&)> format;
  std::string multiline;  // indent size 4
  std::string singleline;
};

}  // namespace

// Dictionaries sort by the whole "key: value" text, not by the key. So "a b: 2" comes before "a:
// 1", since a space (0x20) sorts below a colon (0x3A). Equal keys fall back to the value, and "a:
// 1" precedes "ab: 1" because the colon sorts below 'b'. Empty containers keep a blank line
// between brackets only in the multiline layout. The last case shows that only the multiline
// layout drops blank lines inside a part; the single-line layout passes parts through untouched.
TEST(Formatters, LayoutsOfEveryOperation) {
  const std::vector<LayoutCase> cases = {
      {"collection keeps order", [](const auto& f) { return f.formatCollection({"3", "1", "2"}); },
       "[\n    3,\n    1,\n    2\n]", "[3, 1, 2]"},
      {"empty collection", [](const auto& f) { return f.formatCollection({}); }, "[\n\n]", "[]"},
      {"collection of multi-line parts nests one level deeper",
       [](const auto& f) { return f.formatCollection({pointLines, pointLines}); },
       "[\n    Point(\n        x: 1,\n        y: 2\n    ),\n    Point(\n        x: 1,\n        y: 2\n    )\n]",
       "[" + pointLines + ", " + pointLines + "]"},
      {"dictionary sorted by whole entry text", [](const auto& f) { return f.formatDictionary({{"a", "1"}, {"a b", "2"}}); },
       "[\n    a b: 2,\n    a: 1\n]", "[a b: 2, a: 1]"},
      {"entries with equal keys ordered by value",
       [](const auto& f) { return f.formatDictionary({{"k", "2"}, {"k", "1"}}); }, "[\n    k: 1,\n    k: 2\n]",
       "[k: 1, k: 2]"},
      {"prefix sorts first", [](const auto& f) { return f.formatDictionary({{"ab", "1"}, {"a", "1"}}); },
       "[\n    a: 1,\n    ab: 1\n]", "[a: 1, ab: 1]"},
      {"empty dictionary", [](const auto& f) { return f.formatDictionary({}); }, "[\n\n]", "[]"},
      {"tuple with and without labels", [](const auto& f) { return f.formatTuple({{"x", "1"}, {std::nullopt, "2"}}); },
       "(\n    x: 1,\n    2\n)", "(x: 1, 2)"},
      {"empty tuple", [](const auto& f) { return f.formatTuple({}); }, "(\n\n)", "()"},
      {"object", [](const auto& f) { return f.formatObject("Point", {{"x", "1"}, {"y", "2"}}); }, pointLines,
       "Point(x: 1, y: 2)"},
      {"object without fields", [](const auto& f) { return f.formatObject("Empty", {}); }, "Empty(\n\n)", "Empty()"},
      {"object with one field stays on one line",
       [](const auto& f) { return f.formatObject("Outer", {{"inner", "Inner(\n    a: 1,\n    b: 2\n)"}}); },
       "Outer(inner: Inner(\n    a: 1,\n    b: 2\n))", "Outer(inner: Inner(\n    a: 1,\n    b: 2\n))"},
      {"blank lines inside a part are dropped", [](const auto& f) { return f.formatCollection({"a\n\n\nb", "c\n"}); },
       "[\n    a\n    b,\n    c\n]", "[a\n\n\nb, c\n]"},
  };
  // Both formatters are built once and shared by every case, since formatting is const and keeps
  // no state between calls.
  const MultilineFormatter multiline(4);
  const SinglelineFormatter singleline;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(testCase.format(multiline), testCase.multiline);
    EXPECT_EQ(testCase.format(singleline), testCase.singleline);
  }
}

// Indent sizes of zero and below both give no indentation, so the parts start at column zero
// between the bracket lines.
TEST(Formatters, IndentSizeZeroAndNegativeGiveNoIndentation) {
  EXPECT_EQ(MultilineFormatter(0).formatCollection({"a", "b"}), "[\na,\nb\n]");
  EXPECT_EQ(MultilineFormatter(-3).formatCollection({"a", "b"}), "[\na,\nb\n]");
  EXPECT_EQ(MultilineFormatter(2).formatCollection({"a"}), "[\n  a\n]");
}

TEST(Formatters, DictionaryOrderComparesComposedScalars) {
  // "é" as e + combining acute composes to U+00E9, which sorts after "z" (U+007A); by raw
  // bytes the decomposed form ("e" 0x65 ...) would sort before "z".
  const SinglelineFormatter singleline;
  EXPECT_EQ(singleline.formatDictionary({{"e\u0301", "1"}, {"z", "2"}}), "[z: 2, e\u0301: 1]");
  // The text itself is not changed, only compared in its composed form; equal texts keep
  // their order.
  EXPECT_EQ(singleline.formatDictionary({{"\u00e9", "1"}, {"e\u0301", "1"}}), "[\u00e9: 1, e\u0301: 1]");
  // The reverse input order gives the reverse output, although the raw bytes differ (0xC3 0xA9
  // against 0x65 0xCC 0x81). This shows the order comes from the input whenever the composed forms
  // are equal.
  EXPECT_EQ(singleline.formatDictionary({{"e\u0301", "1"}, {"\u00e9", "1"}}), "[e\u0301: 1, \u00e9: 1]");
}

// indented splits and indents by grapheme cluster, not by byte. CR LF is one cluster, so its LF
// ends no line and "b" after it gets no indent. A lone LF is a cluster of its own, so a combining
// mark right after it opens the next line instead of joining the break.
TEST(Formatters, IndentedWorksOnCharacters) {
  struct IndentCase {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<IndentCase> cases = {
      {"lines", "a\nb", "  a\n  b"},
      {"leading, trailing and blank lines dropped", "\na\n\n\nb\n", "  a\n  b"},
      {"CR LF is one character and ends no line", "a\r\nb", "  a\r\nb"},
      {"a line feed after CR LF ends a line", "a\r\n\nb", "  a\r\n\n  b"},
      {"combining mark after a line feed starts the next line", "a\n\u0301b", "  a\n  \u0301b"},
      {"empty text", "", ""},
      {"only line feeds", "\n\n", ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Every case indents by 2, so an indented line starts with two spaces.
    EXPECT_EQ(indented(testCase.text, 2), testCase.expected);
  }
}

// Exactly one "(" and one ")" are stripped, and only when both the first and the last cluster are
// bare parentheses. "(a)(b)" gives "a)(b" because the pairs are not matched, and "((a))" loses
// only its outer pair. A mark joined to either parenthesis, before or after, leaves the text
// unchanged.
TEST(Formatters, RemovingEnclosingParentheses) {
  struct ParenthesisCase {
    std::string text;
    std::string expected;
  };
  const std::vector<ParenthesisCase> cases = {
      {"(a, b)", "a, b"},
      {"()", ""},
      {"(a)(b)", "a)(b"},
      {"(a", "(a"},
      {"x", "x"},
      {"", ""},
      {"(", "("},
      {"((a))", "(a)"},
      {"(\u0301a)", "(\u0301a)"},    // "(" with a combining mark is another character
      {"(a)\u0301", "(a)\u0301"},    // so is ")" with one
      {"(\u0600)", "(\u0600)"},      // a prepended mark joins the ")" that follows it
      {"(\u00e9)", "\u00e9"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.text);
    EXPECT_EQ(removingEnclosingParentheses(testCase.text), testCase.expected);
  }
}

// The multiline case carries its indent size, and the single-line case has none (nullopt). The
// describer tests use this to choose which Forwarding formatter to build.
TEST(Formatters, PrettyFormatterCarriesItsIndentSize) {
  EXPECT_EQ(PrettyFormatter::multiline(4).kind(), PrettyFormatter::Case::multiline);
  EXPECT_EQ(PrettyFormatter::multiline(4).indentSize(), 4);
  EXPECT_EQ(PrettyFormatter::singleline().kind(), PrettyFormatter::Case::singleline);
  EXPECT_EQ(PrettyFormatter::singleline().indentSize(), std::nullopt);
}
