#!/usr/bin/env bash
# Builds the Debian package with cpack in the build folder and checks it: its name, that lintian finds no
# error or warning, what it holds (the program in /opt/Glimmerkin with the package marker, the menu entry that
# desktop-file-validate accepts, the 256 x 256 icon), and that it depends on Debian's Chromium.
# Exit 77 (skipped) when lintian or desktop-file-validate is missing: scripts/install-deps.sh installs them.
set -euo pipefail
build="$1"
version="$2"
for tool in lintian desktop-file-validate dpkg-deb cpack; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
done
work=$(mktemp -d /tmp/glimmerkin-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$build"
cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb="$work/out/glimmerkin_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb; cpack made:"; ls "$work/out"; exit 1; }

fail=0
problem() { echo "FAIL: $*"; fail=1; }

# lintian: errors and warnings fail; the overrides the package ships are honoured.
if ! lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  problem "lintian reports errors or warnings"
fi
grep -E '^[EW]: ' "$work/lintian.log" && problem "lintian lines above"

dpkg-deb -x "$deb" "$work/root"
[ -x "$work/root/opt/Glimmerkin/glimmerkin" ] || problem "no program in /opt/Glimmerkin"
[ -f "$work/root/opt/Glimmerkin/installed-by-package" ] || problem "no package marker beside the program"
entry="$work/root/usr/share/applications/glimmerkin.desktop"
[ -f "$entry" ] || problem "no menu entry"
desktop-file-validate "$entry" || problem "desktop-file-validate refuses the menu entry"
grep -qx 'Exec=/opt/Glimmerkin/glimmerkin' "$entry" || problem "the menu entry does not start /opt/Glimmerkin/glimmerkin"
icon="$work/root/usr/share/icons/hicolor/256x256/apps/glimmerkin.png"
[ -f "$icon" ] || problem "no icon"
# PNG signature, then IHDR with width and height 256.
[ "$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')" = "0000010000000100" ] || problem "the icon is not 256 x 256"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "$depends" | grep -qE '(^|, )chromium($|,| )' || problem "does not depend on chromium"
"$work/root/opt/Glimmerkin/glimmerkin" --version | grep -qx "$version" || problem "the packaged program does not say $version"
[ $fail -eq 0 ] && echo "glimmerkin_${version}_amd64.deb: lintian clean, contents complete"
exit $fail
