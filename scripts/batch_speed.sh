#!/bin/sh
# Times a batch of 16 stereo files of 30 s through the tool at -j 1, 2, 4
# and one per core: the median of three runs each, and the speed-up over -j 1.
# Usage: sh scripts/batch_speed.sh [TOOL] [OPTIONS...]   (default: build/cli/tralvo -t 1.5)
set -e
tool=${1:-build/cli/tralvo}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- -t 1.5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
i=1
while [ $i -le 16 ]; do
  # A chord with a beat of clicks, a different root per file.
  sox -n -r 44100 -c 2 -b 16 "$work/in/f$i.wav" synth 30 \
    pluck $((100 + 7 * i)) pluck $((150 + 11 * i)) sine $((300 + 13 * i)) tremolo 4 60 gain -6
  i=$((i + 1))
done
cores=$(nproc)
median_seconds() {
  for run in 1 2 3; do
    start=$(date +%s.%N)
    "$tool" -q "$@" "$work"/in/*.wav -o "$work/out"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
  done | sort -n | sed -n 2p
}
printf '| -j | seconds | speed-up |\n|---:|---:|---:|\n'
base=""
for j in 1 2 4 "$cores"; do
  s=$(median_seconds -j "$j" "$@")
  [ -n "$base" ] || base=$s
  awk -v j="$j" -v s="$s" -v b="$base" 'BEGIN { printf "| %s | %.2f | %.2f |\n", j, s, b / s }'
done
