/*
 * Tests Pretty's header builders, render, write and print functions and its stream-style
 * operators. Standard output is collected with StandardOutputCapture and the system log with
 * SystemLogCapture. The PrettyTest fixture saves the process-wide standard option when it is built
 * and puts it back in TearDown, so a test that changes the option does not affect later tests.
 * Multi-line expectations for a point reuse pointLines, which the rendering test equates with a
 * point rendered at indent 4.
 */
#include <gtest/gtest.h>

#include "PointLines.hpp"
#include "StandardOutputCapture.hpp"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Orvalis/Pretty.hpp"
#include "SystemLog/SystemLog.hpp"

using namespace Orvalis;
using Strategy = Pretty::OutputStrategy;

namespace printing {

// Described with BOOST_DESCRIBE_STRUCT so its fields x and y can be listed; the expectations show
// it single-line as "Point(x: 1, y: 2)".
struct Point {
  int x = 0;
  int y = 0;
};
BOOST_DESCRIBE_STRUCT(Point, (), (x, y))

}  // namespace printing

namespace {


// Restores the process-wide option after each test that changes it.
class PrettyTest : public testing::Test {
 protected:
  void TearDown() override { Pretty::standardOption() = saved_; }

 private:
  // Initialised when the fixture is built, before the test body runs, so TearDown restores the
  // option as it was before any change.
  Pretty::Option saved_ = Pretty::standardOption();
};

// A stream of the caller's own kind.
struct Collector {
  std::vector<std::string> pieces;
  // Offers only write(string_view); the write test shows writeSingleline calls it once with the
  // whole line, trailing line feed included.
  void write(std::string_view text) { pieces.emplace_back(text); }
};

const printing::Point point{1, 2};

}  // namespace

TEST_F(PrettyTest, StandardOptionStartsWithoutPrefixIndentFourAndPrint) {
  EXPECT_EQ(Pretty::standardOption(), Pretty::Option(std::nullopt, 4, Strategy::print));
}

TEST_F(PrettyTest, HeadersForEveryPrefixAndLabel) {
  struct HeaderCase {
    std::optional<std::string> prefix;
    std::optional<std::string> label;
    std::string singleline;
    std::string multiline;
  };
  // A label adds ": " single-line or ":\n" multi-line; a prefix alone is followed by a space or a
  // line feed; with neither, both headers are empty.
  const std::vector<HeaderCase> cases = {
      {std::nullopt, std::nullopt, "", ""},
      {std::nullopt, "l", "l: ", "l:\n"},
      {"p", std::nullopt, "p ", "p\n"},
      {"p", "l", "p l: ", "p l:\n"},
  };
  for (const auto& testCase : cases) {
    // The first case traces as an empty string.
    SCOPED_TRACE(testCase.singleline);
    EXPECT_EQ(Pretty::singlelineHeader(testCase.prefix, testCase.label), testCase.singleline);
    EXPECT_EQ(Pretty::multilineHeader(testCase.prefix, testCase.label), testCase.multiline);
  }
}

TEST_F(PrettyTest, PrintOperationsWriteToStandardOutput) {
  struct PrintCase {
    const char* name;
    void (*print)(const Pretty::Label&, const Pretty::Values&, std::string_view, const Pretty::Option&);
    std::string expected;
  };
  // For a point the debug variants match the plain ones; the difference shows only with optionals,
  // as in the operator cases.
  const std::vector<PrintCase> cases = {
      {"single-line", &Pretty::printSingleline, "point: Point(x: 1, y: 2)\n"},
      {"single-line debug", &Pretty::printSinglelineDebug, "point: Point(x: 1, y: 2)\n"},
      {"multi-line", &Pretty::printMultiline, "point:\n" + pointLines + "\n"},
      {"multi-line debug", &Pretty::printMultilineDebug, "point:\n" + pointLines + "\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    StandardOutputCapture capture;
    // One value only, so the separator " " never appears in the output.
    testCase.print("point", {point}, " ", Pretty::standardOption());
    EXPECT_EQ(capture.text(), testCase.expected);
  }
}

TEST_F(PrettyTest, DefaultsAreTheStandardOptionAndTheLayoutsSeparator) {
  StandardOutputCapture capture;
  // With no separator or option given, single-line joins with a space and multi-line with a line
  // feed, both without a prefix; strings print quoted.
  Pretty::printSingleline("values", {1, "a"});
  Pretty::printMultiline("values", {1, "a"});
  EXPECT_EQ(capture.text(), "values: 1 \"a\"\nvalues:\n1\n\"a\"\n");
}

TEST_F(PrettyTest, RenderingJoinsValuesAfterTheHeader) {
  struct RenderCase {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Render takes label, values, separator, prefix, then indent and debug; it adds no trailing line
  // feed. With no values the header stays, trailing space and all ("p label: "). A debug optional
  // shows as "Optional(5)".
  const std::vector<RenderCase> cases = {
      {"prefix without label", Pretty::renderSingleline(std::nullopt, {point}, " ", "P", false), "P Point(x: 1, y: 2)"},
      {"neither prefix nor label", Pretty::renderSingleline(std::nullopt, {point}, " ", std::nullopt, false),
       "Point(x: 1, y: 2)"},
      {"several values", Pretty::renderSingleline(std::nullopt, {1, "a"}, " ", std::nullopt, false), "1 \"a\""},
      {"no values", Pretty::renderSingleline("label", {}, " ", "p", false), "p label: "},
      {"debug", Pretty::renderSingleline(std::nullopt, {std::optional<int>(5)}, ", ", std::nullopt, true), "Optional(5)"},
      {"multi-line with indent 2", Pretty::renderMultiline("l", {point}, "\n", "p", 2, false),
       "p l:\nPoint(\n  x: 1,\n  y: 2\n)"},
      {"multi-line values separated", Pretty::renderMultiline(std::nullopt, {point, point}, "\n--\n", std::nullopt, 4, false),
       pointLines + "\n--\n" + pointLines},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(testCase.text, testCase.expected);
  }
}

TEST_F(PrettyTest, WriteOperationsWriteIntoTheStream) {
  const Pretty::Option option("p", 2, Strategy::osLog);  // the strategy is not used
  // Captured to prove at the end that write operations send nothing to the log even with an osLog
  // option.
  platform::SystemLogCapture log;
  std::ostringstream stream;
  Pretty::writeSingleline("l", {point}, " ", option, stream);
  Pretty::writeMultilineDebug("l", {point}, "\n", option, stream);
  // Each write appends a line feed after the rendered text; the multi-line part uses the option's
  // indent of 2.
  EXPECT_EQ(stream.str(), "p l: Point(x: 1, y: 2)\np l:\nPoint(\n  x: 1,\n  y: 2\n)\n");

  std::string text;
  // Writing into a std::string appends to it; an empty optional in debug renders as "nil", and a
  // multi-line header with only a prefix is "p\n".
  Pretty::writeSinglelineDebug(std::nullopt, {std::optional<int>()}, " ", option, text);
  Pretty::writeMultiline(std::nullopt, {1}, " ", option, text);
  EXPECT_EQ(text, "p nil\np\n1\n");

  Collector collector;
  Pretty::writeSingleline(std::nullopt, {1}, " ", option, collector);
  EXPECT_EQ(collector.pieces, std::vector<std::string>{"p 1\n"});
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(PrettyTest, OsLogSendsOneMessageWithoutLineFeed) {
  platform::SystemLogCapture log;
  StandardOutputCapture capture;
  // The osLog strategy sends the whole text as one message without a trailing line feed and writes
  // nothing to standard output.
  Pretty::printMultiline("point", {point}, "\n", Pretty::Option(std::nullopt, 4, Strategy::osLog));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"point:\n" + pointLines});
  EXPECT_EQ(capture.text(), "");
}

TEST_F(PrettyTest, OperatorsPrintWithTheStandardOption) {
  struct OperatorCase {
    const char* name;
    void (*print)();
    std::string expected;
  };
  // A plain optional prints its inner value ("5"); the set prints as 1 then 2 because std::set
  // orders its elements. The last case shows any callable taking an optional label works with <<,
  // and the bare "3\n" means it got no label.
  const std::vector<OperatorCase> cases = {
      {"P", [] { makeP << point; }, "Point(x: 1, y: 2)\n"},
      {"P labelled", [] { makeP("point") << point; }, "point: Point(x: 1, y: 2)\n"},
      {"P value", [] { P("point") << std::optional<int>(5); }, "point: 5\n"},
      {"PD", [] { makePD << std::optional<int>(5); }, "Optional(5)\n"},
      {"PD labelled", [] { makePD("n") << std::optional<int>(5); }, "n: Optional(5)\n"},
      {"PP", [] { makePP << point; }, pointLines + "\n"},
      {"PP labelled", [] { makePP("point") << point; }, "point:\n" + pointLines + "\n"},
      {"PPD", [] { makePPD << std::set<int>{2, 1}; }, "Set([\n    1,\n    2\n])\n"},
      {"PPD labelled", [] { PPD("s") << std::set<int>{1}; }, "s:\nSet([\n    1\n])\n"},
      {"any maker", [] { [](std::optional<std::string> label) { return P(std::move(label)); } << 3; }, "3\n"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    StandardOutputCapture capture;
    testCase.print();
    EXPECT_EQ(capture.text(), testCase.expected);
  }
}

TEST_F(PrettyTest, OperatorsFollowChangesOfTheStandardOptionOnly) {
  // Changed for this test only; the fixture restores it afterwards.
  Pretty::standardOption() = Pretty::Option("pre", 2, Strategy::print);
  {
    StandardOutputCapture capture;
    makePP("l") << point;
    EXPECT_EQ(capture.text(), "pre l:\nPoint(\n  x: 1,\n  y: 2\n)\n");
  }
  // Only the strategy changes; the "pre" prefix stays, so the log gets "pre 1" with no line feed.
  Pretty::standardOption().outputStrategy = Strategy::osLog;
  platform::SystemLogCapture log;
  makeP << 1;
  EXPECT_EQ(log.messages(), std::vector<std::string>{"pre 1"});
}
