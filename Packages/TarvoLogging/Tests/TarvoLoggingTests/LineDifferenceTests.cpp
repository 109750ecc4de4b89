// The shortest edit script of lines, checked against an independent longest-common-subsequence
// count, on edge cases, random small inputs and thousands of differing lines.
#include <gtest/gtest.h>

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

namespace TarvoLogging {
namespace {

using Lines = std::vector<std::string>;

std::vector<std::string_view> views(const Lines& lines) { return {lines.begin(), lines.end()}; }

// One line per character: "abca" is the lines a, b, c, a.
Lines characters(std::string_view text) {
  Lines lines;
  for (const char character : text) lines.emplace_back(1, character);
  return lines;
}

// Length of a longest common subsequence of the lines, equal when `key` maps them to equal
// texts: the O(N * M) table, one row at a time, over numbers standing for the keys.
template <typename Key>
std::size_t longestCommonSubsequence(const Lines& first, const Lines& second, Key key) {
  std::map<std::string, int, std::less<>> numbers;
  const auto numbered = [&](const Lines& lines) {
    std::vector<int> result;
    for (const std::string& line : lines) {
      result.push_back(numbers.try_emplace(std::string(key(line)), static_cast<int>(numbers.size())).first->second);
    }
    return result;
  };
  const std::vector<int> rows = numbered(first);
  const std::vector<int> columns = numbered(second);
  std::vector<std::uint32_t> previous(columns.size() + 1, 0);
  std::vector<std::uint32_t> current(columns.size() + 1, 0);
  for (const int row : rows) {
    for (std::size_t column = 1; column <= columns.size(); ++column) {
      current[column] = row == columns[column - 1] ? previous[column - 1] + 1
                                                    : std::max(previous[column], current[column - 1]);
    }
    std::swap(previous, current);
  }
  return previous.back();
}

std::size_t minimalEdits(const Lines& oldLines, const Lines& newLines) {
  return oldLines.size() + newLines.size() -
         2 * longestCommonSubsequence(oldLines, newLines, [](const std::string& line) { return line; });
}

// Offsets ascending and in range, the lines not named equal in pairs and in order, and no more
// edits than the fewest possible.
void expectShortestScript(const Lines& oldLines, const Lines& newLines, const LineEdits& edits) {
  const auto shown = [](const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "|") + line;
    return lines.size() <= 30 ? "[" + text + "]" : std::to_string(lines.size()) + " lines";
  };
  SCOPED_TRACE(shown(oldLines) + " to " + shown(newLines));
  const auto ascendingBelow = [](const std::vector<std::size_t>& offsets, std::size_t size) {
    return std::adjacent_find(offsets.begin(), offsets.end(), std::greater_equal<>()) == offsets.end() &&
           (offsets.empty() || offsets.back() < size);
  };
  ASSERT_TRUE(ascendingBelow(edits.removals, oldLines.size()));
  ASSERT_TRUE(ascendingBelow(edits.insertions, newLines.size()));
  const auto kept = [](const Lines& lines, const std::vector<std::size_t>& edited) {
    Lines result;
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
  EXPECT_EQ(kept(oldLines, edits.removals), kept(newLines, edits.insertions));
  EXPECT_EQ(edits.removals.size() + edits.insertions.size(), minimalEdits(oldLines, newLines));
}

TEST(ShortestEditScript, EdgeCases) {
  struct Case {
    const char* name;
    const char* oldLines;
    const char* newLines;
    std::size_t edits;
  };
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
  for (std::size_t index = 0; index < sequences.size() && sequences[index].size() < 5; ++index) {
    for (const char* line : {"a", "b"}) {
      sequences.push_back(sequences[index]);
      sequences.back().emplace_back(line);
    }
  }
  for (const Lines& oldLines : sequences) {
    for (const Lines& newLines : sequences) {
      expectShortestScript(oldLines, newLines, shortestEditScript(views(oldLines), views(newLines)));
      if (HasFailure()) return;
    }
  }
}

TEST(ShortestEditScript, RandomSmallInputs) {
  std::mt19937 generator(20240611);
  for (int round = 0; round < 3000; ++round) {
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

}  // namespace
}  // namespace TarvoLogging
