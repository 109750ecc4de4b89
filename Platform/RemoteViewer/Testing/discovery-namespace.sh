#!/bin/sh
# Runs a command beside a system bus and an Avahi daemon of its own, on the loopback interface
# only. Meant to be started, as root, in namespaces made for it and nothing else:
#
#   unshare --net --mount --pid --fork --kill-child --mount-proc sh discovery-namespace.sh COMMAND...
#
# so multicast never leaves this network namespace's loopback, the mounts below stay private,
# and whatever outlives the script dies with its process namespace. Both daemons are stopped
# by their process ids when the command ends, however it ends. The command's status is ours.
set -eu

interfaces=$(ip -o link show | awk -F': ' '{ print $2 }')
if [ "$interfaces" != "lo" ]; then
  echo "discovery-namespace.sh: refusing to start daemons beside interfaces other than lo: $interfaces" >&2
  exit 2
fi

work=$(mktemp -d)
stop_daemons() {
  status=$?
  for pid_file in /run/avahi-daemon/pid /run/dbus/pid; do
    if [ -s "$pid_file" ]; then
      pid=$(cat "$pid_file")
      kill "$pid" 2>/dev/null || true
      # Bounded: the process namespace ends it anyway once this script is gone.
      tries=0
      while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
      done
    fi
  done
  rm -rf "$work"
  exit "$status"
}
trap stop_daemons EXIT
trap 'exit 143' TERM INT HUP

ip link set lo up
ip link set lo multicast on

# A private /run: the daemons' sockets and pid files, and nothing of the machine's own
# (-n: no mount table is written, which would be the machine's /run/mount).
mount -n -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
mount -n -t tmpfs -o mode=0755 tmpfs /run/dbus
mount -n -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon

cat > "$work/avahi-daemon.conf" <<'EOF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
[rlimits]
EOF

dbus-daemon --system --fork
tries=0
until [ -S /run/dbus/system_bus_socket ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo "discovery-namespace.sh: the system bus did not come up" >&2
    exit 2
  fi
  sleep 0.1
done

avahi-daemon -D --no-drop-root --no-rlimits --no-chroot -f "$work/avahi-daemon.conf"

"$@"
