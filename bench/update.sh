#!/usr/bin/env bash
# Update figures (prints, never fails): an update of a 30 MiB program from a stand-in site on loopback (fetch,
# signature, digest, --version probe, swap) as a ratio to `curl`, `sha256sum` and `mv` of the same file; and the
# time from the install route's answer to the new version's first ping, as a ratio to a plain start.
# Uses the test builds (build/tests/glimmerkin-test-site as 4.4.6, build/tests/glimmerkin-test-999 as 9.9.9),
# which read the update key from the site table this script writes.
#   Run: bench/update.sh
set -uo pipefail
cd "$(dirname "$0")/.."
OLD="$PWD/build/tests/glimmerkin-test-site"
NEW="$PWD/build/tests/glimmerkin-test-999"
SIZE_MIB="${SIZE_MIB:-30}"
[ -x "$OLD" ] && [ -x "$NEW" ] || { echo "the test builds are missing: build the tests first"; exit 0; }

work=$(mktemp -d /tmp/glimmerkin-bench-update-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  for d in /proc/[0-9]*; do
    case "$(readlink "$d/exe" 2>/dev/null)" in "$work"/*) kill -9 "${d#/proc/}" 2>/dev/null ;; esac
  done
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
port_of() { grep -o 'Local server on http://127.0.0.1:[0-9]*' "$1" 2>/dev/null | tail -1 | grep -o '[0-9]*$'; }
wait_ping() {  # $1 log file: waits for its port, then for the first ping to answer
  local p=""
  for _ in $(seq 1 2000); do
    p=$(port_of "$1"); [ -n "$p" ] && curl -s -o /dev/null "http://127.0.0.1:$p/api/ping" && return 0
    sleep 0.005
  done
  return 1
}

site="$work/site"
mkdir -p "$site/updates" "$site/files" "$work/app"
cp "$NEW" "$site/files/new"
truncate -s "${SIZE_MIB}M" "$site/files/new"
sum=$(sha256sum "$site/files/new" | cut -d' ' -f1)
openssl genpkey -algorithm ED25519 -out "$work/key.pem" 2>/dev/null
pub=$(tools/sign-update.sh --public "$work/key.pem")
python3 -c 'import json,sys; print(json.dumps({"updateKey": sys.argv[1]}))' "$pub" > "$work/site.json"
sport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '{"version":"9.9.9","url":"http://127.0.0.1:%s/files/new","sha256":"%s","notes":"bench"}' "$sport" "$sum" > "$site/updates/glimmerkin.json"
tools/sign-update.sh "$work/key.pem" "$site/updates/glimmerkin.json" >/dev/null
(cd "$site" && exec python3 -m http.server "$sport" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
for _ in $(seq 1 200); do curl -s -o /dev/null "http://127.0.0.1:$sport/updates/glimmerkin.json" && break; sleep 0.05; done
echo "program: ${SIZE_MIB} MiB"

# Baseline: fetch, digest and rename by hand.
t0=$(now)
curl -s -o "$work/by-hand.tmp" "http://127.0.0.1:$sport/files/new"
sha256sum "$work/by-hand.tmp" >/dev/null
mv "$work/by-hand.tmp" "$work/by-hand"
t1=$(now)
base=$(secs "$t0" "$t1")

export GLIMMERKIN_TEST_SITE="$work/site.json" GLIMMERKIN_UPDATE_MANIFEST="http://127.0.0.1:$sport/updates/glimmerkin.json"
export GLIMMERKIN_NO_BROWSER=1 DISPLAY=

# A plain start: from starting the program to its first ping.
mkdir -p "$work/plain" && cp "$OLD" "$work/plain/glimmerkin"
t0=$(now)
(cd "$work/plain" && exec ./glimmerkin >/dev/null 2>&1) &
pids+=($!)
wait_ping "$work/plain/glimmerkin.log"
t1=$(now)
plain=$(secs "$t0" "$t1")

cp "$OLD" "$work/app/glimmerkin"
(cd "$work/app" && exec ./glimmerkin >/dev/null 2>&1) &
pids+=($!)
wait_ping "$work/app/glimmerkin.log"
port=$(port_of "$work/app/glimmerkin.log")
inode=$(stat -c %i "$work/app/glimmerkin.log")
t0=$(now)
reply=$(curl -s -X POST "http://127.0.0.1:$port/api/update/install")
t1=$(now)
echo "$reply" | grep -q '"ok":true' || echo "update failed: $reply"
for _ in $(seq 1 2000); do [ "$(stat -c %i "$work/app/glimmerkin.log" 2>/dev/null)" != "$inode" ] && break; sleep 0.005; done
wait_ping "$work/app/glimmerkin.log"
t2=$(now)
ours=$(secs "$t0" "$t1")
restart=$(secs "$t1" "$t2")
echo "update (fetch, verify, probe, swap):   ${ours} s"
echo "curl + sha256sum + mv:                 ${base} s"
echo "ratio update / by hand:                $(ratio "$ours" "$base")"
echo "answer to the new version's first ping: ${restart} s (includes the 0.6 s hand-over and the 2.5 s wait for the port)"
echo "plain start to first ping:             ${plain} s"
echo "ratio restart / plain start:           $(ratio "$restart" "$plain")"
