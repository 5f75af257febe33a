#!/usr/bin/env bash
# Times norvane-cli over a generated site with one job against the default
# (one job per core), and checks that both give the same pages.
#
#   bench/site.sh [DIR]
#
# Generates PAGES pages (default 10000) of 20 to 100 KiB each into DIR
# (default: a temporary directory), then RUNS times (default 3), alternating,
# rewrites a fresh copy of the site with `norvane-cli -r -j 1` and with
# `norvane-cli -r`, and prints each median and the speed-up.
#
# Environment: NORVANE_CLI (default build/bin/norvane-cli), NORVANE_PAGEGEN
# (default build/bench/norvane-pagegen), PAGES, RUNS.
set -euo pipefail

cli=${NORVANE_CLI:-build/bin/norvane-cli}
pagegen=${NORVANE_PAGEGEN:-build/bench/norvane-pagegen}
pages=${PAGES:-10000}
runs=${RUNS:-3}
for tool in "$cli" "$pagegen"; do
  if [ ! -x "$tool" ]; then
    echo "site.sh: $tool not found; build with -DNORVANE_BUILD_BENCH=ON or set NORVANE_CLI / NORVANE_PAGEGEN" >&2
    exit 2
  fi
done

work=${1:-$(mktemp -d)}
mkdir -p "$work/site"
# Sizes from 20 to 100 KiB, the same for the same page number on every run.
seq 1 "$pages" | xargs -P "$(nproc)" -I{} sh -c \
  'n={}; "$0" --seed "$n" --words 2000 --size-mb "$(awk -v n="$n" "BEGIN {print (20 + (n * 7919) % 81) / 1024}")" \
     -o "$1/site/seite$n.html"' "$pagegen" "$work"
echo "site: $pages pages, $(du -sh "$work/site" | cut -f1)"

# Rewrites a fresh copy of the site with the given options; prints the wall
# time in milliseconds.
timed_run() {
  local copy=$1
  shift
  rm -rf "$copy" && cp -r "$work/site" "$copy" && sync
  local start end
  start=$(date +%s%N)
  "$cli" -r "$@" "$copy"
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

serial=() parallel=()
for ((run = 1; run <= runs; run++)); do
  serial+=("$(timed_run "$work/serial" -j 1)")
  parallel+=("$(timed_run "$work/parallel")")
done
diff -r "$work/serial" "$work/parallel" >/dev/null || { echo "site.sh: -j 1 and the default disagree" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
serial_ms=$(median "${serial[@]}")
parallel_ms=$(median "${parallel[@]}")
awk -v s="$serial_ms" -v p="$parallel_ms" -v cores="$(nproc)" 'BEGIN {
  printf "norvane-cli -r -j 1   %8.2f s\n", s / 1000
  printf "norvane-cli -r (-j %d) %7.2f s\n", cores, p / 1000
  printf "speed-up              %8.2fx\n", s / p
}'
