#!/usr/bin/env bash
# Runs every benchmark built in a build folder (default build/bench), then prints one table of
# the ratios they reported ("ratio:" lines, see bench/Harness/Harness.hpp). A benchmark that
# fails does not stop the others; the script then ends with a failure after the table.
set -uo pipefail
build=${1:-build/bench}
ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT
failed=()
while read -r benchmark; do
  echo "== $(basename "$benchmark")"
  if ! "$benchmark" | tee -a "$ratios"; then
    failed+=("$(basename "$benchmark")")
  fi
done < <(find "$build/bench" -maxdepth 2 -type f -perm -u+x -name '*Benchmark*' | sort)

echo
echo "== Ratios: the contender's figure over its reference's, both measured in one process"
echo "   (below 1: the contender takes less time or CPU; per-call figures include the clock's cost)"
grep '^ratio: ' "$ratios" | sed 's/^ratio: //' | awk -F' [|] ' '
  BEGIN { rows = 0; split("what|contender|figure|reference|ratio", header, "|"); for (c = 1; c <= 5; ++c) { cell[0, c] = header[c]; width[c] = length(header[c]) } }
  { ++rows; for (c = 1; c <= 5; ++c) { cell[rows, c] = $c; if (length($c) > width[c]) width[c] = length($c) } }
  END {
    for (r = 0; r <= rows; ++r) {
      line = "";
      for (c = 1; c <= 5; ++c) line = line sprintf(c < 5 ? "%-" width[c] "s | " : "%" width[c] "s", cell[r, c]);
      print line;
      if (r == 0) { rule = ""; for (c = 1; c <= 5; ++c) rule = rule sprintf("%" width[c] "s", "") (c < 5 ? "-+-" : ""); gsub(/ /, "-", rule); print rule }
    }
  }'
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
