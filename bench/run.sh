#!/usr/bin/env bash
# Runs every benchmark built in a build folder (default build/bench).
set -euo pipefail
build=${1:-build/bench}
find "$build/bench" -maxdepth 2 -type f -perm -u+x -name '*Benchmark*' | sort | while read -r benchmark; do
  echo "== $(basename "$benchmark")"
  "$benchmark" --benchmark_counters_tabular=true
done
