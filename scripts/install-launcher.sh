#!/usr/bin/env bash
# Installs the built launcher for the current user so the desktop starts it at login:
#   the bundle      -> $XDG_DATA_HOME/applications/TarvoLauncher.app (~/.local/share/...)
#   an autostart entry -> $XDG_CONFIG_HOME/autostart/com.vantoro.TarvoLauncher.desktop
#   scripts/install-launcher.sh [build folder]
set -euo pipefail

build=${1:-build/default}
bundle="$build/TarvoLauncher.app"
[ -x "$bundle/Contents/MacOS/TarvoLauncher" ] || { echo "no launcher in $build: run 'make build' first" >&2; exit 1; }

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
applications="$data_home/applications"
mkdir -p "$applications" "$config_home/autostart"
rm -rf "$applications/TarvoLauncher.app"
cp -R "$bundle" "$applications/"

executable="$applications/TarvoLauncher.app/Contents/MacOS/TarvoLauncher"
# Exec= takes a quoted path when it holds spaces; the desktop runs it without a shell.
cat > "$config_home/autostart/com.vantoro.TarvoLauncher.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tarvo Launcher
Exec="$executable"
NoDisplay=true
X-GNOME-Autostart-enabled=true
DESKTOP
echo "installed $applications/TarvoLauncher.app and $config_home/autostart/com.vantoro.TarvoLauncher.desktop"
