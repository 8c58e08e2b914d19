#!/usr/bin/env bash
# Backup figures (prints, never fails): a backup and a restore of projects and media through the program against
# `zip -r` and `unzip` of the same folders, as ratios of wall time; and the GPU sampler's CPU time per reading
# (the program's own and the nvidia-smi child's, with a stand-in nvidia-smi that answers at once).
#   Run: bench/backup.sh            (DATA_MIB=390 by default; DATA_MIB=100 bench/backup.sh for a quicker run)
# The media are random bytes (pictures and videos do not compress), the projects JSON text.
set -uo pipefail
cd "$(dirname "$0")/.."
EXE="$PWD/build/glimmerkin"
DATA_MIB="${DATA_MIB:-390}"
READINGS="${READINGS:-4}"
[ -x "$EXE" ] || { echo "build/glimmerkin is missing: build the program first"; exit 0; }

work=$(mktemp -d /tmp/glimmerkin-bench-XXXXXX)
pid=""
cleanup() { if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi; rm -rf "$work"; }
trap cleanup EXIT

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

data="$work/data"
mkdir -p "$data/projects/shows" "$data/content/videos" "$data/fakes"
media_mib=$(( DATA_MIB * 95 / 100 ))
for i in $(seq 1 $(( media_mib / 8 ))); do head -c $(( 8 * 1024 * 1024 )) /dev/urandom > "$data/content/videos/clip-$i.webm"; done
for i in $(seq 1 200); do head -c 100000 /dev/urandom > "$data/content/pic-$i.png"; done
text_mib=$(( DATA_MIB - media_mib - 20 )); [ "$text_mib" -lt 1 ] && text_mib=1
for i in $(seq 1 $(( text_mib * 2 ))); do
  python3 -c "import json,random; print(json.dumps({'surfaces':[{'id':i,'quad':[random.random() for _ in range(8)],'look':'fx:embers'} for i in range(2400)]}))" \
    > "$data/projects/shows/show-$i.json"
done
total=$(du -sm "$data/projects" "$data/content" | awk '{ s += $1 } END { print s }')
echo "data: ${total} MiB in $(find "$data/projects" "$data/content" -type f | wc -l) files"

cat > "$data/fakes/nvidia-smi" <<'SMI'
#!/bin/sh
echo 'NVIDIA GeForce RTX 3060, 552.22, 2048, 12288, 54, 35.71, 7, 1740, 0x0000000000000000'
SMI
chmod +x "$data/fakes/nvidia-smi"
cp "$EXE" "$data/glimmerkin"
(cd "$data" && PATH="$data/fakes:$PATH" GLIMMERKIN_NO_BROWSER=1 exec ./glimmerkin >/dev/null 2>&1) &
pid=$!
port=""
for _ in $(seq 1 400); do
  port=$(grep -oE 'Local server on http://127\.0\.0\.1:[0-9]+' "$data/glimmerkin.log" 2>/dev/null | grep -oE '[0-9]+$' | head -1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the program did not start"; exit 0; }
base="http://127.0.0.1:$port"

sync
t0=$(now); answer=$(curl -s -X POST "$base/api/backup/create"); t1=$(now)
ours_backup=$(secs "$t0" "$t1")
file=$(echo "$answer" | python3 -c 'import json,sys; print(json.load(sys.stdin).get("file",""))')
name=$(basename "$file")
t0=$(now); (cd "$data" && zip -q -r "$work/reference.zip" projects content); t1=$(now)
ref_zip=$(secs "$t0" "$t1")
echo "backup:  program ${ours_backup} s ($(du -m "$file" | cut -f1) MiB), zip -r ${ref_zip} s ($(du -m "$work/reference.zip" | cut -f1) MiB); ratio $(ratio "$ours_backup" "$ref_zip")"

t0=$(now); answer=$(curl -s -X POST "$base/api/backup/restore?name=$name"); t1=$(now)
ours_restore=$(secs "$t0" "$t1")
mkdir -p "$work/unzipped"
t0=$(now); unzip -q -o "$work/reference.zip" -d "$work/unzipped"; t1=$(now)
ref_unzip=$(secs "$t0" "$t1")
echo "restore: program ${ours_restore} s ($answer), unzip ${ref_unzip} s; ratio $(ratio "$ours_restore" "$ref_unzip")"
# The restore makes its safety backup first; the log's time stamps give the unpacking alone.
tod() { grep -F "$1" "$data/glimmerkin.log" | tail -1 | awk '{ split($1, t, ":"); printf "%.6f", t[1] * 3600 + t[2] * 60 + t[3] }'; }
unpack=$(secs "$(tod 'Backup (before restore) written')" "$(tod 'Backup restored from')")
echo "         of which the safety backup $(awk -v a="$ours_restore" -v b="$unpack" 'BEGIN { printf "%.2f", a - b }') s" \
     "and the unpacking ${unpack} s: unpacking against unzip $(ratio "$unpack" "$ref_unzip")," \
     "whole restore against zip -r + unzip $(ratio "$ours_restore" "$(awk -v a="$ref_zip" -v b="$ref_unzip" 'BEGIN { print a + b }')")"

# The sampler: the program's own CPU time (all its threads, from the scheduler's nanosecond counts) and its
# children's (the nvidia-smi stand-in and its shell, in clock ticks) over a few readings while nothing else runs.
tick=$(getconf CLK_TCK)
rows() { [ -f "$data/gpu-telemetry.log" ] && grep -c ',0x0000000000000000' "$data/gpu-telemetry.log" || echo 0; }
self_ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
kids() { awk '{ print $16 + $17 }' "/proc/$pid/stat"; }
start_rows=$(rows); self0=$(self_ns); kids0=$(kids)
while [ "$(rows)" -lt $(( start_rows + READINGS )) ]; do sleep 0.2; done
self1=$(self_ns); kids1=$(kids)
n=$(( $(rows) - start_rows ))
echo "sampler: $n readings; program $(awk -v a="$self0" -v b="$self1" -v n="$n" 'BEGIN { printf "%.2f", (b - a) / 1e6 / n }') ms CPU per reading" \
     "(includes the server's idle threads), nvidia-smi stand-in" \
     "$(awk -v a="$kids0" -v b="$kids1" -v t="$tick" -v n="$n" 'BEGIN { printf "%.1f", (b - a) * 1000 / t / n }') ms per reading" \
     "(counted in $(awk -v t="$tick" 'BEGIN { printf "%.0f", 1000 / t }') ms ticks)"
