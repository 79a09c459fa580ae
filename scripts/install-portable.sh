#!/usr/bin/env bash
# Installs the player in its portable layout, the one copy the in-app
# updater may update:
#
#   <root>/qirvo-player-portable         marker
#   <root>/versions/<version>/bin/qirvo-player
#   <root>/current -> versions/<version>
#
# plus a link ~/.local/bin/qirvo-player and a desktop entry. Run as the user
# who will run the player (never as root for someone else).
#
#   scripts/install-portable.sh [--root <folder>] [--bin-dir <folder>]
#       [--applications <folder>] [<program tree, or package .tar.gz>]
#
# The source defaults to the built program (build/src/shell/qirvo-player).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
root="$data_home/qirvo-player" bin_dir="$HOME/.local/bin" applications="$data_home/applications" source=""
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root="$2"; shift 2 ;;
    --bin-dir) bin_dir="$2"; shift 2 ;;
    --applications) applications="$2"; shift 2 ;;
    -*) echo "install-portable.sh: unknown option $1" >&2; exit 2 ;;
    *) source="$1"; shift ;;
  esac
done

if [ -e "$root" ] && [ ! -f "$root/qirvo-player-portable" ] && [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
  echo "install-portable.sh: $root exists and is not a portable install of the player" >&2
  exit 1
fi
umask 022
mkdir -p "$root/versions"
chmod go-w "$root" "$root/versions"

incoming="$(mktemp -d "$root/versions/.incoming-XXXXXX")"
trap 'rm -rf "$incoming"' EXIT
if [ -z "$source" ]; then
  install -D -m 0755 "$here/build/src/shell/qirvo-player" "$incoming/bin/qirvo-player"
elif [ -d "$source" ]; then
  cp -a "$source/." "$incoming/"
else
  tar -xzf "$source" -C "$incoming" --no-same-owner --no-same-permissions
fi
[ -x "$incoming/bin/qirvo-player" ] || { echo "install-portable.sh: no bin/qirvo-player in the source" >&2; exit 1; }
version="$("$incoming/bin/qirvo-player" --version)"
case "$version" in ""|.|..|*/*) echo "install-portable.sh: unusable version '$version'" >&2; exit 1 ;; esac
chmod 0755 "$incoming"
rm -rf "$root/versions/$version"
mv -T "$incoming" "$root/versions/$version"
trap - EXIT
: > "$root/qirvo-player-portable"
ln -sfn "versions/$version" "$root/.current-new"
mv -T "$root/.current-new" "$root/current"

mkdir -p "$bin_dir" "$applications"
ln -sfn "$root/current/bin/qirvo-player" "$bin_dir/qirvo-player"
cat > "$applications/qirvo-player.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=QirvoPlayer
Comment=Music player
Exec="$root/current/bin/qirvo-player"
Terminal=false
Categories=AudioVideo;Audio;Player;
DESKTOP
echo "installed $version in $root"
