#!/usr/bin/env bash
# Times norvane-cli over a generated site, with the default jobs (one per
# usable core) against `-j 1`, on two file systems, and checks that both give
# the same pages.
#
#   bench/site.sh [DIR]
#
# Generates PAGES pages (default 10000) of 20 to 100 KiB each into DIR
# (default: a temporary directory). Then, on each file system below, RUNS
# times (default 5), alternating, it rewrites a fresh copy of the site with
# `norvane-cli -r -j 1` and with `norvane-cli -r`, and copies it with
# `cp -r` + `sync` (what saving every page costs at least), and prints the
# median of each, the median of the runs' ratios (-j 1 : default, and
# default : the copy, against its goal of 1.8x), and whether `diff -r` finds
# the two results equal:
#   - "this disk": the file system holding DIR, as it is mounted;
#   - "ext4 without discard": an ext4 image made in DIR and loop-mounted
#     without the discard option.
# The ext4 row needs root (losetup and mount), mkfs.ext4 (e2fsprogs) and
# about four times the site's size free in DIR (the image is sparse); without
# root it is left out with the reason. The image is unmounted and removed at
# the end, whatever happens.
#
# Environment: NORVANE_CLI (default build/bin/norvane-cli), NORVANE_PAGEGEN
# (default build/bench/norvane-pagegen), PAGES, RUNS.
set -euo pipefail

cli=${NORVANE_CLI:-build/bin/norvane-cli}
pagegen=${NORVANE_PAGEGEN:-build/bench/norvane-pagegen}
pages=${PAGES:-10000}
runs=${RUNS:-5}
for tool in "$cli" "$pagegen"; do
  if [ ! -x "$tool" ]; then
    echo "site.sh: $tool not found; build with -DNORVANE_BUILD_BENCH=ON or set NORVANE_CLI / NORVANE_PAGEGEN" >&2
    exit 2
  fi
done
cli=$(realpath "$cli")

work=${1:-$(mktemp -d)}
mkdir -p "$work/site"
work=$(realpath "$work")
mounted=""
cleanup() {
  if [ -n "$mounted" ]; then umount "$mounted" || true; fi
  rm -f "$work/ext4.img"
}
trap cleanup EXIT

# Sizes from 20 to 100 KiB, the same for the same page number on every run.
seq 1 "$pages" | xargs -P "$(nproc)" -I{} sh -c \
  'n={}; "$0" --seed "$n" --words 2000 --size-mb "$(awk -v n="$n" "BEGIN {print (20 + (n * 7919) % 81) / 1024}")" \
     -o "$1/site/seite$n.html"' "$pagegen" "$work"
echo "site: $pages pages, $(du -sh "$work/site" | cut -f1); $(nproc) usable cores; $runs runs each, alternating"

# Rewrites a fresh copy of the site in `copy` with the given options; prints
# the wall time in milliseconds. The copy is on disk before the clock starts.
timed_run() {
  local copy=$1
  shift
  rm -rf "$copy" && cp -r "$work/site" "$copy" && sync
  local start end
  start=$(date +%s%N)
  "$cli" -r "$@" "$copy"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# Copies the site to `copy` and syncs it; prints the wall time in
# milliseconds, from a state like timed_run's: no copy, all on disk.
timed_copy() {
  local copy=$1
  rm -rf "$copy" && sync
  local start end
  start=$(date +%s%N)
  cp -r "$work/site" "$copy" && sync
  end=$(date +%s%N)
  rm -rf "$copy"
  echo $(((end - start) / 1000000))
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One row: `-j 1` and the default alternating in `dir`, the medians, the
# median ratio, and `diff -r` of the two results.
measure() {
  local name=$1 dir=$2
  local serial=() parallel=() ratios=() copies=() copy_ratios=()
  for ((run = 1; run <= runs; run++)); do
    local s p c
    s=$(timed_run "$dir/serial" -j 1)
    p=$(timed_run "$dir/parallel")
    c=$(timed_copy "$dir/copy")
    serial+=("$s") parallel+=("$p") copies+=("$c")
    ratios+=("$(awk -v s="$s" -v p="$p" 'BEGIN {printf "%.3f", s / p}')")
    copy_ratios+=("$(awk -v c="$c" -v p="$p" 'BEGIN {printf "%.3f", p / c}')")
  done
  local same="identical"
  diff -r "$dir/serial" "$dir/parallel" >/dev/null || same="DIFFERENT"
  rm -rf "$dir/serial" "$dir/parallel"
  awk -v name="$name" -v s="$(median "${serial[@]}")" -v p="$(median "${parallel[@]}")" \
    -v r="$(median "${ratios[@]}")" -v all="${ratios[*]}" -v same="$same" \
    -v c="$(median "${copies[@]}")" -v cr="$(median "${copy_ratios[@]}")" 'BEGIN {
    printf "%-22s -j 1 %7.2f s   default %6.2f s   ratio %5.2fx (runs: %s)   diff -r: %s\n",
      name, s / 1000, p / 1000, r, all, same
    printf "%-22s cp -r + sync %6.2f s   default : copy %5.2fx (goal 1.8x: %s)\n",
      "", c / 1000, cr, (cr <= 1.8) ? "met" : "not met"
  }'
  [ "$same" = identical ]
}

status=0
measure "this disk" "$work" || status=1

if [ "$(id -u)" -ne 0 ]; then
  echo "ext4 without discard: left out (needs root for the loop mount)"
elif ! command -v mkfs.ext4 >/dev/null; then
  echo "ext4 without discard: left out (mkfs.ext4 missing: apt-get install e2fsprogs)"
else
  site_bytes=$(du -sb "$work/site" | cut -f1)
  truncate -s $((site_bytes * 4 + (256 << 20))) "$work/ext4.img"
  mkfs.ext4 -q -F -E nodiscard "$work/ext4.img"
  mkdir -p "$work/ext4"
  mount -o loop,nodiscard "$work/ext4.img" "$work/ext4"
  mounted="$work/ext4"
  measure "ext4 without discard" "$work/ext4" || status=1
fi
exit "$status"
