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
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

data="$work/data"
mkdir -p "$data/projects/shows" "$data/content/videos" "$data/fakes"
media_mib=$(( DATA_MIB * 95 / 100 ))
for i in $(seq 1 $(( media_mib / 8 ))); do head -c $(( 8 * 1024 * 1024 )) /dev/urandom > "$data/content/videos/clip-$i.webm"; done
for i in $(seq 1 200); do head -c 100000 /dev/urandom | base64 > "$data/content/pic-$i.txt"; done
text_mib=$(( DATA_MIB - media_mib - 20 )); [ "$text_mib" -lt 1 ] && text_mib=1
for i in $(seq 1 $(( text_mib * 4 ))); do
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
echo "         the restore includes its safety backup first: against zip -r + unzip the ratio is" \
     "$(ratio "$ours_restore" "$(awk -v a="$ref_zip" -v b="$ref_unzip" 'BEGIN { print a + b }')")"

# The sampler: CPU time of the program and of its children over a few readings, while nothing else runs.
tick=$(getconf CLK_TCK)
rows() { [ -f "$data/gpu-telemetry.log" ] && grep -c ',0x0000000000000000' "$data/gpu-telemetry.log" || echo 0; }
cpu() { awk '{ print $14 + $15, $16 + $17 }' "/proc/$pid/stat"; }
start_rows=$(rows); read -r self0 kids0 < <(cpu)
while [ "$(rows)" -lt $(( start_rows + READINGS )) ]; do sleep 0.2; done
read -r self1 kids1 < <(cpu)
n=$(( $(rows) - start_rows ))
echo "sampler: $n readings; program $(awk -v a="$self0" -v b="$self1" -v t="$tick" -v n="$n" 'BEGIN { printf "%.1f", (b - a) * 1000 / t / n }') ms CPU per reading," \
     "nvidia-smi stand-in $(awk -v a="$kids0" -v b="$kids1" -v t="$tick" -v n="$n" 'BEGIN { printf "%.1f", (b - a) * 1000 / t / n }') ms per reading" \
     "(clock ticks of $(awk -v t="$tick" 'BEGIN { printf "%.0f", 1000 / t }') ms)"
