#!/usr/bin/env bash
# Times the window's start in a big directory: from the start of the
# program to its first paint, on a virtual X display (Xvfb), for starting
# directories of 10,000 and of 100,000 pages (empty files seite1.html ...),
# against the goals of 0.06 s and 0.3 s, and, beside it, the part of that
# from the window's construction on, once Qt has started. Two rows give the
# floor under those figures: the window started in an empty directory, and
# a window of the same Qt widgets with nothing of Norvane's in them
# (norvane-window-bench --plain), which is Qt's own start.
#
#   bench/window.sh [DIR]
#
# The directories are made in DIR (default: a temporary directory, removed
# at the end; a DIR given keeps them for the next call). RUNS times (default
# 5) each case in turn; the figure is the median.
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
mkdir -p "$work/empty"

# Each case: its name, then the bench's arguments.
cases=("10000 pages10000" "100000 pages100000" "empty empty" "plain --plain empty")

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One display for all runs: its own start is not the window's.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  bench=$1 work=$2 runs=$3
  shift 3
  cases=("$@")
  for ((run = 1; run <= runs; run++)); do
    for case in "${cases[@]}"; do
      read -r -a args <<<"$case"
      last=$((${#args[@]} - 1))
      args[last]=$work/${args[last]}
      echo "${args[0]} $("$bench" "${args[@]:1}")"
    done
  done' bash "$bench" "$work" "$runs" "${cases[@]}" >"$work/times"

figure() { awk -v n="$1" -v f="$2" '$1 == n {print $f}' "$work/times" | median; }

printf '%-52s %9s %7s  %-4s %14s\n' measure seconds goal met "of it, window"
for i in "${!sizes[@]}"; do
  awk -v n="${sizes[i]}" -v s="$(figure "${sizes[i]}" 2)" -v w="$(figure "${sizes[i]}" 3)" -v g="${goals[i]}" \
    'BEGIN {printf "%-52s %8.3fs %6ss  %-4s %13.3fs\n", "window, start to first paint, " n " pages", s, g, (s <= g) ? "yes" : "no", w}'
done
for row in "empty:window, start to first paint, empty directory" "plain:Qt's own window of the same widgets"; do
  awk -v s="$(figure "${row%%:*}" 2)" -v w="$(figure "${row%%:*}" 3)" -v m="${row#*:}" \
    'BEGIN {printf "%-52s %8.3fs %7s  %-4s %13.3fs\n", m, s, "", "", w}'
done
