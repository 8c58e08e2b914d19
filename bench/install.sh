#!/usr/bin/env bash
# Install figures (prints, never fails): a per-user install of the real program with its data (390 MiB by
# default) through the install route, as a ratio to `cp -a` of the same data plus `sha256sum` of the program.
#   Run: bench/install.sh            (DATA_MIB=100 bench/install.sh for a quicker run)
set -uo pipefail
cd "$(dirname "$0")/.."
EXE="$PWD/build/glimmerkin"
DATA_MIB="${DATA_MIB:-390}"
[ -x "$EXE" ] || { echo "build/glimmerkin is missing: build the program first"; exit 0; }

work=$(mktemp -d /tmp/glimmerkin-bench-install-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  # The installed copy started by itself: ended by its process id.
  for d in /proc/[0-9]*; do
    [ "$(readlink "$d/exe" 2>/dev/null)" = "$work/home/.local/opt/Glimmerkin/glimmerkin" ] && kill -9 "${d#/proc/}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

port_dir="$work/portable"
mkdir -p "$port_dir/content/videos" "$port_dir/projects" "$work/home"
media=$(( DATA_MIB * 95 / 100 ))
for i in $(seq 1 $(( media / 8 ))); do head -c $(( 8 << 20 )) /dev/urandom > "$port_dir/content/videos/clip-$i.webm"; done
for i in $(seq 1 200); do head -c 100000 /dev/urandom > "$port_dir/content/pic-$i.png"; done
rest=$(( DATA_MIB - media - 20 )); [ "$rest" -lt 1 ] && rest=1
for i in $(seq 1 $(( rest * 4 ))); do head -c 250000 /dev/urandom | base64 > "$port_dir/projects/show-$i.json"; done
cp "$EXE" "$port_dir/glimmerkin"
echo "data: $(du -sm "$port_dir/content" "$port_dir/projects" | awk '{ s += $1 } END { print s }') MiB in $(find "$port_dir/content" "$port_dir/projects" -type f | wc -l) files; program $(( $(stat -c %s "$EXE") >> 20 )) MiB"
sync

# Baseline: what a person would do by hand.
t0=$(now)
mkdir -p "$work/by-hand/opt" "$work/by-hand/data"
cp -a "$port_dir/content" "$port_dir/projects" "$work/by-hand/data/"
cp -a "$port_dir/glimmerkin" "$work/by-hand/opt/glimmerkin"
sha256sum "$port_dir/glimmerkin" >/dev/null
t1=$(now)
base=$(secs "$t0" "$t1")
rm -rf "$work/by-hand"; sync

(cd "$port_dir" && HOME="$work/home" XDG_DATA_HOME= XDG_CONFIG_HOME= GLIMMERKIN_NO_BROWSER=1 DISPLAY= exec ./glimmerkin >/dev/null 2>&1) &
pids+=($!)
for _ in $(seq 1 200); do grep -q "Local server on" "$port_dir/glimmerkin.log" 2>/dev/null && break; sleep 0.05; done
port=$(grep -o 'Local server on http://127.0.0.1:[0-9]*' "$port_dir/glimmerkin.log" | grep -o '[0-9]*$')
t0=$(now)
reply=$(curl -s -X POST "http://127.0.0.1:$port/api/install/start?place=user")
t1=$(now)
ours=$(secs "$t0" "$t1")
echo "$reply" | grep -q '"ok":true' || echo "install failed: $reply"
echo "install (copy data, place, verify):  ${ours} s"
echo "cp -a + sha256sum of the program:     ${base} s"
echo "ratio install / by hand:              $(ratio "$ours" "$base")"
