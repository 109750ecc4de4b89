#!/usr/bin/env bash
# Runs every benchmark built in a build folder (default build/bench), then prints one table of
# the ratios they reported.
set -euo pipefail
build=${1:-build/bench}
ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT
while read -r benchmark; do
  echo "== $(basename "$benchmark")"
  "$benchmark" | tee -a "$ratios"
done < <(find "$build/bench" -maxdepth 2 -type f -perm -u+x -name '*Benchmark*' | sort)
echo
echo "== Ratios (median of the contender / median of its reference, one process each)"
grep '^ratio: ' "$ratios" | sed 's/^ratio: //' || true
