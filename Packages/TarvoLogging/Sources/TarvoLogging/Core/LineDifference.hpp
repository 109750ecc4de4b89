// The shortest edit script between two sequences of lines: Myers' O(ND) difference, in linear
// space (the middle-snake bisection), for the state difference of reducer records.
//
//   LineEdits            the lines to remove (offsets in the old lines) and to insert (offsets in
//                        the new lines), each ascending; no moves. The lines named by neither
//                        are kept, old and new matched pairwise in order.
//   shortestEditScript(oldLines, newLines)  a script with the fewest edits: removals plus
//                        insertions equal N + M - 2 * (length of a longest common subsequence).
//
// Lines are equal when their bytes are; a caller with a looser equivalence passes normalised
// views (the state difference passes trimmed ones) and maps the offsets back to its lines.
// Where several scripts are equally short, which one comes out is fixed but otherwise unspecified.
//
// Cost: O((N + M) * D) line comparisons, D the number of edits (so linear when the sequences
// share all but a few lines, quadratic when they share none); memory O(N + M): two arrays of
// N + M + 1 offsets and the result; recursion depth O(log D). Any sizes work, empty ones
// included.
//
// Thread safety: a pure function; the views are only read.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace TarvoLogging {

struct LineEdits {
  std::vector<std::size_t> removals;
  std::vector<std::size_t> insertions;
  friend bool operator==(const LineEdits&, const LineEdits&) = default;
};

[[nodiscard]] LineEdits shortestEditScript(std::span<const std::string_view> oldLines,
                                           std::span<const std::string_view> newLines);

}  // namespace TarvoLogging
