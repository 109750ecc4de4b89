#include "TarvoLogging/Core/LineDifference.hpp"

#include <algorithm>
#include <cstddef>

namespace TarvoLogging {

namespace {

using Index = std::ptrdiff_t;

// A run of kept lines from (oldBegin, newBegin) to (oldEnd, newEnd); it may be empty.
struct Snake {
  Index oldBegin;
  Index newBegin;
  Index oldEnd;
  Index newEnd;
};

// The edit graph of a box, old lines [0, n) across and new lines [0, m) down: diagonal k holds
// the points (x, x - k), so k runs from -m to n. Each search keeps, per diagonal, the furthest x
// reached with at most d edits; two facts make the bisection exact at every size:
//  - Edit distance never grows along a diagonal towards the end (from the start, towards the
//    start), so a forward point at or beyond a backward point on the same diagonal lies on a
//    path of at most both counts, and the first such overlap has the fewest edits.
//  - Neighbouring points differ by one edit, so a step that would leave the box is pulled back
//    to the diagonal's last point, which then is reached with the same count.
// Offsets are only ever read on diagonals that the previous step wrote: no value from an
// earlier box or step, and no point outside the box, takes part.
class Bisection {
 public:
  Bisection(std::span<const std::string_view> oldLines, std::span<const std::string_view> newLines, LineEdits& edits)
      : old_(oldLines),
        new_(newLines),
        edits_(edits),
        forward_(oldLines.size() + newLines.size() + 1),
        backward_(oldLines.size() + newLines.size() + 1) {}

  // Appends the edits of the box in ascending order: the left part of a split before its right.
  void difference(Index oldBegin, Index oldEnd, Index newBegin, Index newEnd) {
    while (oldBegin < oldEnd && newBegin < newEnd && old_[at(oldBegin)] == new_[at(newBegin)]) {
      ++oldBegin;
      ++newBegin;
    }
    while (oldBegin < oldEnd && newBegin < newEnd && old_[at(oldEnd - 1)] == new_[at(newEnd - 1)]) {
      --oldEnd;
      --newEnd;
    }
    if (oldBegin == oldEnd) {
      for (Index line = newBegin; line < newEnd; ++line) edits_.insertions.push_back(at(line));
      return;
    }
    if (newBegin == newEnd) {
      for (Index line = oldBegin; line < oldEnd; ++line) edits_.removals.push_back(at(line));
      return;
    }
    // Both sides are left and differ at both ends: at least two edits, and each part of the
    // split has at most half of them (rounded up), so the recursion ends, O(log D) deep.
    const Snake middle = middleSnake(oldBegin, oldEnd, newBegin, newEnd);
    difference(oldBegin, middle.oldBegin, newBegin, middle.newBegin);
    difference(middle.oldEnd, oldEnd, middle.newEnd, newEnd);
  }

 private:
  static std::size_t at(Index index) { return static_cast<std::size_t>(index); }

  // The run of kept lines on which a shortest path through the box, split in two halves of
  // edits, leaves its first half.
  Snake middleSnake(Index oldBegin, Index oldEnd, Index newBegin, Index newEnd) {
    const Index n = oldEnd - oldBegin;
    const Index m = newEnd - newBegin;
    const Index delta = n - m;
    const bool odd = (delta & 1) != 0;
    Index* const forward = forwardAt(m);
    Index* const backward = backwardAt(m);
    // Diagonals of a step of d edits inside the box, of d's parity.
    const auto lowest = [m](Index d) { return std::max(-d, -m + ((d - m) & 1)); };
    const auto highest = [n](Index d) { return std::min(d, n - ((d - n) & 1)); };
    const auto furthest = [n, m, &lowest, &highest](const Index* reached, Index d, Index k) {
      if (d == 0) return Index{0};
      Index x = -1;
      if (k + 1 <= highest(d - 1)) x = reached[k + 1];                     // a line inserted
      if (k - 1 >= lowest(d - 1)) x = std::max(x, reached[k - 1] + 1);      // a line removed
      return std::min(x, std::min(n, m + k));
    };

    for (Index d = 0;; ++d) {
      for (Index k = lowest(d); k <= highest(d); k += 2) {
        const Index start = furthest(forward, d, k);
        Index x = start;
        Index y = x - k;
        while (x < n && y < m && old_[at(oldBegin + x)] == new_[at(newBegin + y)]) {
          ++x;
          ++y;
        }
        forward[k] = x;
        const Index opposite = delta - k;
        if (odd && d > 0 && opposite >= lowest(d - 1) && opposite <= highest(d - 1) && x >= n - backward[opposite]) {
          return {oldBegin + start, newBegin + start - k, oldBegin + x, newBegin + y};
        }
      }
      // The same search from the end, over the reversed lines: diagonal r here is delta - r there.
      for (Index r = lowest(d); r <= highest(d); r += 2) {
        const Index start = furthest(backward, d, r);
        Index x = start;
        Index y = x - r;
        while (x < n && y < m && old_[at(oldEnd - 1 - x)] == new_[at(newEnd - 1 - y)]) {
          ++x;
          ++y;
        }
        backward[r] = x;
        const Index opposite = delta - r;
        if (!odd && opposite >= lowest(d) && opposite <= highest(d) && forward[opposite] >= n - x) {
          return {oldEnd - x, newEnd - y, oldEnd - start, newEnd - (start - r)};
        }
      }
    }
  }

  // Offsets indexed by diagonal: entry 0 is diagonal -m.
  Index* forwardAt(Index m) { return forward_.data() + m; }
  Index* backwardAt(Index m) { return backward_.data() + m; }

  std::span<const std::string_view> old_;
  std::span<const std::string_view> new_;
  LineEdits& edits_;
  std::vector<Index> forward_;
  std::vector<Index> backward_;
};

}  // namespace

LineEdits shortestEditScript(std::span<const std::string_view> oldLines, std::span<const std::string_view> newLines) {
  LineEdits edits;
  Bisection(oldLines, newLines, edits)
      .difference(0, static_cast<Index>(oldLines.size()), 0, static_cast<Index>(newLines.size()));
  return edits;
}

}  // namespace TarvoLogging
