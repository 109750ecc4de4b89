// The shortest edit script of lines and the state difference built on it, each checked against
// an independent longest-common-subsequence count, on edge cases, random small inputs and
// thousands of differing lines.
#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "TarvoLogging/Core/LineDifference.hpp"
#include "TarvoLogging/Core/Logger+Feedback.hpp"
#include "TarvoLogging/Core/Redaction.hpp"

namespace line_difference_fixtures {

// Fixture record for the state difference. A record built as {index} sets only value, so name
// keeps "entry" in every record and only value lines can differ between two states.
struct Entry {
  int value = 0;
  std::string name = "entry";
};
// Registers value and name with Boost.Describe, so code that uses its reflection can enumerate
// both fields.
BOOST_DESCRIBE_STRUCT(Entry, (), (value, name))

}  // namespace line_difference_fixtures

namespace TarvoLogging {
namespace {

using line_difference_fixtures::Entry;
using Lines = std::vector<std::string>;

// The views borrow from `lines`, so the vector must outlive them; each test keeps its Lines alive
// across the shortestEditScript call that reads the views.
std::vector<std::string_view> views(const Lines& lines) { return {lines.begin(), lines.end()}; }

// One line per character: "abca" is the lines a, b, c, a.
Lines characters(std::string_view text) {
  Lines lines;
  for (const char character : text) lines.emplace_back(1, character);
  return lines;
}

// Split as the state difference splits: every line feed ends a line.
Lines split(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  // Each line feed ends the current line, and the next line starts just past it, so "a\nb" gives a
  // and b.
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The tail after the last line feed is always added: "" gives one empty line, and "a\n" gives a
  // and then an empty line.
  lines.emplace_back(text.substr(start));
  return lines;
}

// Length of a longest common subsequence of the lines, equal when `key` maps them to equal
// texts: the O(N * M) table, one row at a time, over numbers standing for the keys.
template <typename Key>
std::size_t longestCommonSubsequence(const Lines& first, const Lines& second, Key key) {
  // Keys are numbered in first-seen order across both sequences. For first a,b and second b,c the
  // keys get 0,1 and then 1,2, so equal keys become equal ints.
  std::map<std::string, int, std::less<>> numbers;
  const auto numbered = [&](const Lines& lines) {
    std::vector<int> result;
    for (const std::string& line : lines) {
      // numbers.size() is read before the insert, so a new key takes the count of keys seen so
      // far, while a key already present keeps its number.
      result.push_back(numbers.try_emplace(std::string(key(line)), static_cast<int>(numbers.size())).first->second);
    }
    return result;
  };
  const std::vector<int> rows = numbered(first);
  const std::vector<int> columns = numbered(second);
  // Two rows of the table suffice: previous holds the lengths for the rows done so far, and
  // current is the row being filled. Column 0 of both stays 0 and stands for the empty prefix.
  std::vector<std::uint32_t> previous(columns.size() + 1, 0);
  std::vector<std::uint32_t> current(columns.size() + 1, 0);
  for (const int row : rows) {
    for (std::size_t column = 1; column <= columns.size(); ++column) {
      // Equal keys extend the diagonal match by one; otherwise the cell takes the better of
      // dropping this row's line or the column's line. Example: a,b against b,a ends with 1.
      current[column] = row == columns[column - 1] ? previous[column - 1] + 1
                                                    : std::max(previous[column], current[column - 1]);
    }
    // After the swap, previous holds the finished row. Each stale value in current is overwritten
    // before it is read, and current[0] is never written.
    std::swap(previous, current);
  }
  // With no rows, previous is still all zeros, so an empty first sequence gives 0.
  return previous.back();
}

// With only removals and insertions, every line outside a longest common subsequence must be
// removed or inserted. From abcabba to cbabac the common length is 4, so the edits are 7 + 6 - 8 =
// 5.
std::size_t minimalEdits(const Lines& oldLines, const Lines& newLines) {
  return oldLines.size() + newLines.size() -
         2 * longestCommonSubsequence(oldLines, newLines, [](const std::string& line) { return line; });
}

// Offsets ascending and in range, the lines not named equal in pairs and in order, and no more
// edits than the fewest possible.
void expectShortestScript(const Lines& oldLines, const Lines& newLines, const LineEdits& edits) {
  // Renders a sequence for the failure trace as [a|b|c], or as a bare count past 30 lines so that
  // huge inputs stay readable.
  const auto shown = [](const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "|") + line;
    return lines.size() <= 30 ? "[" + text + "]" : std::to_string(lines.size()) + " lines";
  };
  SCOPED_TRACE(shown(oldLines) + " to " + shown(newLines));
  const auto ascendingBelow = [](const std::vector<std::size_t>& offsets, std::size_t size) {
    // greater_equal finds any neighbour pair that is not strictly rising, so duplicates fail too.
    // Once the offsets are ascending, checking the last one alone bounds all of them.
    return std::adjacent_find(offsets.begin(), offsets.end(), std::greater_equal<>()) == offsets.end() &&
           (offsets.empty() || offsets.back() < size);
  };
  // ASSERT leaves the function on failure, so kept never walks offsets that are unsorted or out of
  // range.
  ASSERT_TRUE(ascendingBelow(edits.removals, oldLines.size()));
  ASSERT_TRUE(ascendingBelow(edits.insertions, newLines.size()));
  const auto kept = [](const Lines& lines, const std::vector<std::size_t>& edited) {
    Lines result;
    // Relies on the ascending offsets checked above: one iterator steps through them as the
    // offsets are passed, skipping each named line.
    auto next = edited.begin();
    for (std::size_t offset = 0; offset < lines.size(); ++offset) {
      if (next != edited.end() && *next == offset) {
        ++next;
      } else {
        result.push_back(lines[offset]);
      }
    }
    return result;
  };
  // What remains of both sides after dropping removals and insertions must be the same lines in
  // the same order, which is the subsequence the script keeps.
  EXPECT_EQ(kept(oldLines, edits.removals), kept(newLines, edits.insertions));
  // The script's length must equal the oracle's minimum, so no shorter script exists.
  EXPECT_EQ(edits.removals.size() + edits.insertions.size(), minimalEdits(oldLines, newLines));
}

TEST(ShortestEditScript, EdgeCases) {
  struct Case {
    const char* name;
    const char* oldLines;
    const char* newLines;
    std::size_t edits;
  };
  // Each count is N + M - 2 * common: all different, abc to xyzw, gives 3 + 4 = 7, and reversed
  // abcdef keeps one line, giving 12 - 2 = 10.
  const std::vector<Case> cases{
      {"both empty", "", "", 0},
      {"old empty", "", "abc", 3},
      {"new empty", "abc", "", 3},
      {"identical", "abcab", "abcab", 0},
      {"all different", "abc", "xyzw", 7},
      {"one line each, different", "a", "b", 2},
      {"repeated line, one fewer", "aaaa", "aaa", 1},
      {"repeated lines against others", "aaa", "bbb", 6},
      {"swap", "ab", "ba", 2},
      {"common prefix only", "abx", "aby", 2},
      {"common suffix only", "xab", "yab", 2},
      {"insertion between repeats", "abab", "abXab", 1},
      {"the classic pair", "abcabba", "cbabac", 5},
      {"interleaved", "axbxcx", "abc", 3},
      {"reversed", "abcdef", "fedcba", 10},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const Lines oldLines = characters(testCase.oldLines);
    const Lines newLines = characters(testCase.newLines);
    EXPECT_EQ(minimalEdits(oldLines, newLines), testCase.edits);  // the count the checks rely on
    const LineEdits edits = shortestEditScript(views(oldLines), views(newLines));
    expectShortestScript(oldLines, newLines, edits);
  }
}

TEST(ShortestEditScript, EveryPairOfShortSequencesOfTwoLines) {
  std::vector<Lines> sequences{{}};
  // The vector grows while index walks it, listing every a/b sequence breadth first. Expansion
  // stops at the first length-5 entry, giving lengths 0 to 5: 63 sequences and 3969 pairs.
  for (std::size_t index = 0; index < sequences.size() && sequences[index].size() < 5; ++index) {
    for (const char* line : {"a", "b"}) {
      sequences.push_back(sequences[index]);
      sequences.back().emplace_back(line);
    }
  }
  for (const Lines& oldLines : sequences) {
    for (const Lines& newLines : sequences) {
      expectShortestScript(oldLines, newLines, shortestEditScript(views(oldLines), views(newLines)));
      // Stops at the first failing pair, so one bug does not produce thousands of failure
      // messages.
      if (HasFailure()) return;
    }
  }
}

TEST(ShortestEditScript, RandomSmallInputs) {
  // A fixed seed makes every round reproducible, and the round number in the trace identifies a
  // failing input.
  std::mt19937 generator(20240611);
  for (int round = 0; round < 3000; ++round) {
    // Alphabets of one to six letters over up to 24 lines force many repeated lines, where the
    // choice of matches is ambiguous.
    const std::size_t alphabet = std::uniform_int_distribution<std::size_t>(1, 6)(generator);
    const auto lines = [&] {
      Lines result(std::uniform_int_distribution<std::size_t>(0, 24)(generator));
      for (std::string& line : result) line = std::string(1, static_cast<char>('a' + generator() % alphabet));
      return result;
    };
    const Lines oldLines = lines();
    const Lines newLines = lines();
    SCOPED_TRACE("round " + std::to_string(round));
    expectShortestScript(oldLines, newLines, shortestEditScript(views(oldLines), views(newLines)));
    if (HasFailure()) return;
  }
}

TEST(ShortestEditScript, ThousandsOfLines) {
  struct Case {
    const char* name;
    Lines oldLines;
    Lines newLines;
  };
  std::vector<Case> cases;
  {
    // No line is shared, so the script must remove all 3000 and insert all 3000: 6000 edits with
    // an empty common part.
    Case allDifferent{"3000 lines against 3000 others", {}, {}};
    for (int index = 0; index < 3000; ++index) {
      allDifferent.oldLines.push_back("old " + std::to_string(index));
      allDifferent.newLines.push_back("new " + std::to_string(index));
    }
    cases.push_back(std::move(allDifferent));
  }
  {
    // Many matches, many edits, far past a few million path coordinates.
    std::mt19937 generator(7);
    Case mixed{"4000 lines of 12 kinds against 4000", Lines(4000), Lines(4000)};
    // Twelve kinds over 4000 lines per side give frequent matches and frequent mismatches at once.
    for (std::string& line : mixed.oldLines) line = "line " + std::to_string(generator() % 12);
    for (std::string& line : mixed.newLines) line = "line " + std::to_string(generator() % 12);
    cases.push_back(std::move(mixed));
  }
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    expectShortestScript(testCase.oldLines, testCase.newLines,
                         shortestEditScript(views(testCase.oldLines), views(testCase.newLines)));
  }
}

// --- the state difference at any size -----------------------------------------------------

// What a rendered difference must be: every old line once, removed or kept, in order; every new
// line once, inserted or kept, the inserted ones in their order (kept lines show the old text,
// equal to the new one without surrounding whitespace); and the fewest removals plus
// insertions.
void expectFaithfulDifference(std::string_view oldText, std::string_view newText, std::string_view difference) {
  // Equal texts must render as the word unchanged rather than as an empty list of entries.
  if (oldText == newText) {
    EXPECT_EQ(difference, "unchanged");
    return;
  }
  // A changed rendering starts with a line feed. After it, each line is one entry: a mark (space
  // for kept, - for removed, + for inserted), a space, then the line.
  ASSERT_TRUE(difference.starts_with('\n'));
  const Lines entries = split(difference.substr(1));
  const Lines oldLines = split(oldText);
  const Lines newLines = split(newText);

  Lines shownOld;
  Lines kept;
  Lines inserted;
  std::size_t edits = 0;
  for (const std::string& entry : entries) {
    ASSERT_TRUE(entry.size() >= 2 && entry[1] == ' ' && (entry[0] == ' ' || entry[0] == '-' || entry[0] == '+'))
        << entry;
    const std::string line = entry.substr(2);
    // Removed and kept entries carry old text, so together they must rebuild the old lines exactly
    // and in order.
    if (entry[0] != '+') shownOld.push_back(line);
    if (entry[0] == ' ') kept.push_back(line);
    if (entry[0] == '+') inserted.push_back(line);
    edits += entry[0] != ' ';
  }
  EXPECT_EQ(shownOld, oldLines);

  // The new lines are a merge of the kept lines and the inserted ones, each in its order.
  const auto keptMatches = [](const std::string& keptLine, const std::string& newLine) {
    // Kept entries show the old text, so a kept entry matches a new line when both are equal once
    // surrounding whitespace is stripped.
    return withoutSurroundingWhitespace(keptLine) == withoutSurroundingWhitespace(newLine);
  };
  // Checked first, so that line - 1 below never passes the end of newLines.
  ASSERT_EQ(kept.size() + inserted.size(), newLines.size());
  // Holds one row of a table over (keptCount, insertedCount): during row k, reachable[i] tells
  // whether the first k + i new lines are a merge of the first k kept lines and the first i
  // inserted lines.
  std::vector<char> reachable(inserted.size() + 1, 0);  // new lines [0, k + i) from k kept and i inserted
  for (std::size_t keptCount = 0; keptCount <= kept.size(); ++keptCount) {
    for (std::size_t insertedCount = 0; insertedCount <= inserted.size(); ++insertedCount) {
      const std::size_t line = keptCount + insertedCount;
      if (line == 0) {
        reachable[0] = 1;
        continue;
      }
      // Here reachable[insertedCount] still holds row k - 1, while reachable[insertedCount - 1]
      // already holds row k. Example: kept a, inserted b, new b,a. Row 0 gives 1,1; row 1 gives 0
      // and then 1 through the kept a.
      const bool afterKept = keptCount > 0 && reachable[insertedCount] && keptMatches(kept[keptCount - 1], newLines[line - 1]);
      const bool afterInserted =
          insertedCount > 0 && reachable[insertedCount - 1] && inserted[insertedCount - 1] == newLines[line - 1];
      reachable[insertedCount] = afterKept || afterInserted;
    }
  }
  EXPECT_TRUE(reachable.back()) << "the new lines are not the kept and inserted ones in order";

  // The oracle uses the same whitespace-blind key, so lines that differ only in margins count as
  // common, and the edit count must be minimal on those terms.
  const std::size_t common = longestCommonSubsequence(oldLines, newLines, withoutSurroundingWhitespace);
  EXPECT_EQ(edits, oldLines.size() + newLines.size() - 2 * common);
}

TEST(StateDiffAtAnySize, RandomSmallRenderings) {
  std::mt19937 generator(99);
  // The empty margin appears three times in six, so half of the picks leave a side unpadded.
  const std::vector<std::string> margins{"", "", "", " ", "\t", "  "};
  for (int round = 0; round < 2000; ++round) {
    const std::size_t alphabet = std::uniform_int_distribution<std::size_t>(1, 5)(generator);
    const auto text = [&] {
      // Each text has one to sixteen lines, each a single letter with random margins. The two
      // texts may come out equal, which exercises the unchanged branch.
      const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 16)(generator);
      std::string result;
      for (std::size_t line = 0; line < count; ++line) {
        if (line > 0) result += '\n';
        result += margins[generator() % margins.size()];
        result += static_cast<char>('a' + generator() % alphabet);
        result += margins[generator() % margins.size()];
      }
      return result;
    };
    const std::string oldText = text();
    const std::string newText = text();
    SCOPED_TRACE("round " + std::to_string(round));
    expectFaithfulDifference(oldText, newText, renderingDiff(oldText, newText));
    if (HasFailure()) return;
  }
}

TEST(StateDiffAtAnySize, ThousandsOfDifferingLines) {
  std::string oldText;
  std::string newText;
  for (int index = 0; index < 3000; ++index) {
    oldText += (index > 0 ? "\nold " : "old ") + std::to_string(index);
    newText += (index > 0 ? "\nnew " : "new ") + std::to_string(index);
  }
  expectFaithfulDifference(oldText, newText, renderingDiff(oldText, newText));
}

TEST(StateDiffAtAnySize, AStateOfThousandsOfRecordsWhoseValuesAllChange) {
  std::vector<Entry> before;
  std::vector<Entry> after;
  for (int index = 0; index < 3000; ++index) {
    before.push_back({index});
    // Values from 1,000,000 up never equal any before value from 0 to 2999, so every record's
    // value line changes while name stays entry.
    after.push_back({1'000'000 + index});
  }
  const std::string difference = stateDiff(before, after);
  const Orvalis::PrettyDescriber& describer = prettyDescriber();
  // Both renderings come from the same describer, and the difference must be faithful to them.
  expectFaithfulDifference(describer.describe(before, false), describer.describe(after, false), difference);
  // Each record's value line, and nothing else, is replaced.
  const auto entriesMarked = [&difference](std::string_view mark) {
    std::size_t count = 0;
    for (std::size_t at = difference.find(mark); at != std::string::npos; at = difference.find(mark, at + 1)) ++count;
    return count;
  };
  // Each entry follows a line feed, the first one following the leading line feed, so 3000
  // removals and 3000 insertions mean exactly one replaced line per record.
  EXPECT_EQ(entriesMarked("\n- "), 3000u);
  EXPECT_EQ(entriesMarked("\n+ "), 3000u);
}

}  // namespace
}  // namespace TarvoLogging
