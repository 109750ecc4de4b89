#!/usr/bin/env bash
# Writes Tarvo_Launcher/LauncherStartup.order: the launcher's own functions that a run executes,
# which the link (with lld) lays side by side so that a run faults in few pages of code. Runs the
# built launcher under callgrind on the example applications, once with the uninstall
# application running and once with nothing running, for each build folder given (inlining,
# and so the names, differ between optimisation levels). Rerun after larger changes to the
# launcher's road; names that no longer exist are ignored by the link.
#   Tarvo_Launcher/order-symbols.sh [build folder...]     (default build/default build/bench; needs valgrind)
set -euo pipefail

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/default build/bench)
source_folder=$(cd "$(dirname "$0")" && pwd)
for build in "${builds[@]}"; do
  [ -x "$build/TarvoLauncher.app/Contents/MacOS/TarvoLauncher" ] || { echo "no launcher in $build: build first" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

scratch=$(mktemp -d)
uninstall_process=""
cleanup() {
  [ -n "$uninstall_process" ] && kill "$uninstall_process" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_DATA_DIRS="$scratch/system" TARVO_EXAMPLES_LOG="$scratch/started.log"
mkdir -p "$HOME" "$XDG_DATA_HOME/applications"
cp -R "${builds[0]}/examples/TarvoUninstall.app" "${builds[0]}/examples/TarvoQuelmar.app" "$XDG_DATA_HOME/applications/"

# profile <name>: one run of each build's launcher under callgrind.
profile() {
  local index=0
  for build in "${builds[@]}"; do
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$scratch/callgrind.$1.$index" \
      "$build/TarvoLauncher.app/Contents/MacOS/TarvoLauncher" 2>/dev/null
    index=$((index + 1))
  done
}
profile nothing-running
TARVO_EXAMPLE_STAY=1 "$XDG_DATA_HOME/applications/TarvoUninstall.app/Contents/MacOS/TarvoUninstall" &
uninstall_process=$!
for _ in $(seq 200); do [ -s "$TARVO_EXAMPLES_LOG" ] && break; sleep 0.05; done
profile uninstall-running

python3 - "$scratch"/callgrind.* > "$source_folder/LauncherStartup.order" <<'PY'
import re, sys
# Callgrind names each object and function once, as "ob=(n) name" / "fn=(n) name"; later lines
# refer to the number alone. Keep, in order of appearance, the functions of the launcher itself.
pattern = re.compile(r'^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$')
seen, order = set(), []
for path in sys.argv[1:]:
    objects, names = {}, {}
    current_object = called_object = None
    for line in open(path):
        match = pattern.match(line.rstrip('\n'))
        if not match:
            continue
        kind, number, name = match.groups()
        if kind in ('ob', 'cob'):
            if name:
                objects[number] = name
            called_object = number
            if kind == 'ob':
                current_object = number
            continue
        if name:
            names[number] = name
        owner = current_object if kind == 'fn' else called_object
        if kind == 'cfn':
            called_object = current_object
        function = names.get(number)
        # Addresses without a name and callgrind's own entries ("(below main)") are no symbols.
        is_symbol = function and re.match(r'^[A-Za-z_][\w.$@]*$', function) and not function.startswith('0x')
        if is_symbol and objects.get(owner, '').endswith('/TarvoLauncher') and function not in seen:
            seen.add(function)
            order.append(function)
print('\n'.join(order))
PY
echo "wrote $(wc -l < "$source_folder/LauncherStartup.order") symbols to $source_folder/LauncherStartup.order"
