#!/usr/bin/env bash
# Makes a release of the player for the in-app updater: the package
# qirvo-player-<version>-<platform>.tar.gz (the program's tree: bin/...), its
# minisign signature (.minisig, whose trusted comment names the package) and
# the release manifest latest.json.
#
#   scripts/package.sh --key <minisign secret key>
#       --asset-prefix <https://…/releases/download/> [--tree <folder>]
#       [--version <v>] [--platform <p>] [--out <folder>] [--notes <file>]
#
# The asset prefix is the build's release-asset address (the package lies at
# <prefix>v<version>/<package>).
# --tree defaults to a tree holding the built program (build/src/shell); the
# version defaults to what its bin/qirvo-player --version says. The key must
# be unencrypted (minisign -G -W) or minisign asks for its password.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

tree="" version="" platform="linux-$(uname -m)" out="$here/build/release" notes="" key="" asset_prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tree) tree="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --platform) platform="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --asset-prefix) asset_prefix="$2"; shift 2 ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] || { echo "package.sh: --key <minisign secret key> is required" >&2; exit 2; }
case "$asset_prefix" in
  https://*/) ;;
  *) echo "package.sh: --asset-prefix <https://…/releases/download/> is required" >&2; exit 2 ;;
esac
command -v minisign >/dev/null || { echo "package.sh: minisign is not installed" >&2; exit 1; }

staging=""
trap '[ -n "$staging" ] && rm -rf "$staging"' EXIT
if [ -z "$tree" ]; then
  staging="$(mktemp -d)"
  install -D -m 0755 "$here/build/src/shell/qirvo-player" "$staging/bin/qirvo-player"
  tree="$staging"
fi
[ -x "$tree/bin/qirvo-player" ] || { echo "package.sh: $tree/bin/qirvo-player is missing" >&2; exit 1; }
[ -n "$version" ] || version="$("$tree/bin/qirvo-player" --version)"

name="qirvo-player-$version-$platform.tar.gz"
mkdir -p "$out"
# Files and folders only, owned by nobody in particular, in a stable order.
tar --sort=name --owner=0 --group=0 --numeric-owner --mode='u+rwX,go-w' \
  -czf "$out/$name" -C "$tree" .
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" >/dev/null

python3 - "$out" "$name" "$version" "$platform" "$asset_prefix" "$notes" <<'PY'
import base64, datetime, json, pathlib, sys
out, name, version, platform, prefix, notes = sys.argv[1:]
signature = pathlib.Path(out, name + ".minisig").read_bytes()
manifest = {
    "version": version,
    "notes": pathlib.Path(notes).read_text() if notes else "",
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": f"{prefix}v{version}/{name}",
                             "signature": base64.b64encode(signature).decode()}},
}
pathlib.Path(out, "latest.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=2) + "\n")
PY
echo "$out/$name"
