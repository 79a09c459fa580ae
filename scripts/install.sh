#!/usr/bin/env bash
# Brings a fresh Debian 12 machine everything Qirvo Player needs to build, run
# and test. Idempotent: when every package is present it only checks and
# returns (npm ci is skipped while node_modules matches the lock file).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # format and lint of the native sources
  clang-format clang-tidy
  # native libraries
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libtag1-dev libicu-dev
  libbrotli-dev libasio-dev libsimdjson-dev libsecret-1-dev libgtest-dev libgmock-dev libarchive-dev
  # desktop shell
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # headless running and end-to-end driving
  xvfb xauth dbus-x11 at-spi2-core webkit2gtk-driver x11-utils xdotool python3
  # a window manager, a compositor, monitors and an MPRIS client for the
  # window and media-control tests; screenshots of the interface
  openbox xcompmgr x11-xserver-utils playerctl imagemagick
  # Chinese interface text
  fonts-noto-cjk
  # emoji in interface texts (the theme store's hint)
  fonts-noto-color-emoji
  # test peers and fixtures
  tinyproxy ffmpeg sox openssl curl chromium gnome-keyring minisign
  # real WebDAV servers of the backup tests (htpasswd comes with apache2)
  rclone apache2
  # the HTTP fixture server of the native tests (TLS, gzip)
  libssl-dev zlib1g-dev
  # web interface
  nodejs
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # node may come from the machine image rather than Debian's package.
  if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[install] apt packages: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
command -v npm >/dev/null 2>&1 || DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm >/dev/null

# The web tool chain (Vite, Vitest) needs Node 20.19 or newer (22.12 or newer
# on 22); Debian 12 ships 18. An older node gets a supported one from the npm
# registry's "node" package (a prebuilt binary), installed with Debian's npm
# under /usr/local, which comes first on the PATH.
NODE_NEEDED="20.19.0 (or 22.12.0 or newer)"
node_supported() {
  local v major minor
  v="$(node -p process.versions.node 2>/dev/null)" || return 1
  major="${v%%.*}"; minor="${v#*.}"; minor="${minor%%.*}"
  [ "$major" -ge 23 ] || { [ "$major" -eq 22 ] && [ "$minor" -ge 12 ]; } ||
    { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; }
}
if ! node_supported; then
  echo "[install] node $(node --version 2>/dev/null || echo absent) is too old: installing node 22 from the npm registry"
  $SUDO npm install --global --prefix /usr/local --no-audit --no-fund --loglevel=error "node@^22.12" ||
    echo "[install] the npm registry's node package did not install" >&2
  hash -r
  if ! node_supported; then
    echo "[install] Qirvo Player needs Node.js $NODE_NEEDED; found $(node --version 2>/dev/null || echo none)" \
      "at $(command -v node || echo nowhere). Install a supported Node first and run this again." >&2
    exit 1
  fi
fi

# tinyproxy and Apache are started by the tests themselves; the packaged
# services would only hold ports 8888 and 80.
for service in tinyproxy apache2; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$service" 2>/dev/null; then
    systemctl disable --now "$service" >/dev/null 2>&1 || true
  fi
done

cd "$here/web"
stamp=node_modules/.install-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "[install] npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
