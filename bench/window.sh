#!/usr/bin/env bash
# Times the window's start in a big directory: from the start of the
# program to its first paint, on a virtual X display (Xvfb), for starting
# directories of 10,000 and of 100,000 pages (empty files seite1.html ...),
# against the goals of 0.06 s and 0.3 s, and, beside it, the part of that
# from the window's construction on, once Qt has started.
#
#   bench/window.sh [DIR]
#
# The directories are made in DIR (default: a temporary directory, removed
# at the end; a DIR given keeps them for the next call). RUNS times (default
# 5) each directory in turn; the figure is the median.
#
# Environment: NORVANE_WINDOW_BENCH (default build/bench/norvane-window-bench),
# RUNS. Needs xvfb-run (Debian packages: xvfb, xauth).
set -euo pipefail

bench=${NORVANE_WINDOW_BENCH:-build/bench/norvane-window-bench}
runs=${RUNS:-5}
if [ ! -x "$bench" ]; then
  echo "window.sh: $bench not found; build with -DNORVANE_BUILD_BENCH=ON or set NORVANE_WINDOW_BENCH" >&2
  exit 2
fi
if ! command -v xvfb-run >/dev/null; then
  echo "window.sh: xvfb-run missing (Debian packages: xvfb, xauth)" >&2
  exit 2
fi
bench=$(realpath "$bench")
if [ $# -eq 1 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/norvane-window.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

sizes=(10000 100000)
goals=(0.06 0.3)
for pages in "${sizes[@]}"; do
  dir=$work/pages$pages
  [ -f "$dir/seite$pages.html" ] && continue
  mkdir -p "$dir"
  (cd "$dir" && seq 1 "$pages" | sed 's/.*/seite&.html/' | xargs touch)
done

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One display for all runs: its own start is not the window's.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  bench=$1 work=$2 runs=$3
  shift 3
  for ((run = 1; run <= runs; run++)); do
    for pages in "$@"; do
      echo "$pages $("$bench" "$work/pages$pages")"
    done
  done' bash "$bench" "$work" "$runs" "${sizes[@]}" >"$work/times"

printf '%-44s %9s %7s  %-4s %14s\n' measure seconds goal met "of it, window"
for i in "${!sizes[@]}"; do
  seconds=$(awk -v n="${sizes[i]}" '$1 == n {print $2}' "$work/times" | median)
  window=$(awk -v n="${sizes[i]}" '$1 == n {print $3}' "$work/times" | median)
  awk -v n="${sizes[i]}" -v s="$seconds" -v w="$window" -v g="${goals[i]}" \
    'BEGIN {printf "%-44s %8.3fs %6ss  %-4s %13.3fs\n", "window, start to first paint, " n " pages", s, g, (s <= g) ? "yes" : "no", w}'
done
