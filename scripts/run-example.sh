#!/usr/bin/env bash
# Runs the built launcher on the example applications in a temporary XDG environment, twice:
# with autostart as installed (not set), then switched off. Prints which applications each
# run started and with which arguments.
#   scripts/run-example.sh <build folder>
set -euo pipefail

build=${1:-build/default}
launcher="$build/TarvoLauncher.app/Contents/MacOS/TarvoLauncher"
[ -x "$launcher" ] || { echo "no launcher at $launcher: build first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'pkill -KILL -f "$scratch/" 2>/dev/null || true; rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_DATA_DIRS="$scratch/system" XDG_STATE_HOME="$scratch/state"
export TARVO_EXAMPLES_LOG="$scratch/started.log"
mkdir -p "$HOME" "$XDG_DATA_HOME/applications"
cp -R "$build/examples/TarvoUninstall.app" "$build/examples/TarvoQuelmar.app" "$XDG_DATA_HOME/applications/"

# Waits until the log has at least $1 lines (the started applications write them).
wait_for_lines() {
  for _ in $(seq 200); do
    [ "$(cat "$TARVO_EXAMPLES_LOG" 2>/dev/null | wc -l)" -ge "$1" ] && return 0
    sleep 0.05
  done
}

run() {
  : > "$TARVO_EXAMPLES_LOG"
  "$launcher"
  echo "launcher exited with status $?; started:"
  wait_for_lines "$1"
  sed 's/^/  /' "$TARVO_EXAMPLES_LOG"
}

echo "Applications installed in $XDG_DATA_HOME/applications; settings in $XDG_CONFIG_HOME/preferences."
echo
echo "== autostart not set =="
run 2
echo
echo "== autostart switched off (autostartMode = 2) =="
# The launcher only reads its settings, so the folder may not exist yet.
(umask 077 && mkdir -p "$XDG_CONFIG_HOME/preferences")
python3 - "$XDG_CONFIG_HOME/preferences/group.com.vantoro.Tarvo.plist" <<'PY'
import plistlib, sys
path = sys.argv[1]
try:
    with open(path, 'rb') as f:
        settings = plistlib.load(f)
except FileNotFoundError:
    settings = {}
settings['autostartMode'] = 2
with open(path, 'wb') as f:
    plistlib.dump(settings, f, fmt=plistlib.FMT_BINARY)
PY
run 1
