#!/usr/bin/env bash
# Times norvane-cli against the plain tools and prints each figure as a ratio
# beside its goal.
#
#   bench/compare.sh [DIR]
#
# Generates the pages into DIR (default: a temporary directory, removed at
# the end; a DIR given keeps its pages for the next call) with
# norvane-pagegen: SIZE_MB (default 100) with 1,000 and with 1,000,000
# distinct words, 10 MB with about 400,000 distinct words, BIG_MB (default
# 1024; 0 leaves its rows out) with about ten million distinct words, a
# keywords line followed by SIZE_MB of blank lines, or of carriage returns
# alone, or by a single word of SIZE_MB, and a tree of DEPTH (default 1000)
# directories inside each other, a small page in each. Then, RUNS times
# (default 5), every command once, in turn:
#   norvane-cli --scan PAGE on one CPU (taskset) and on all CPUs, and
#     LC_ALL=C wc -w PAGE;
#   a full rewrite of a fresh copy of PAGE (norvane-cli COPY, which syncs the
#     page), cp PAGE COPY && sync, and what a rewrite must do at least: cp
#     PAGE NEW && mv NEW COPY && sync over the fresh copy;
# for the other pages, --scan and the rewrite or the dry run (-n), and
# --scan -r of the tree; for the pages of line ends also that least, with
# their rewritten bytes (twice the page) as NEW. Each ratio is the median of the ratios of the runs,
# so a machine whose speed drifts between runs still gives a fair one; times
# are medians too. Peak memory is the maximum resident set size (GNU time),
# the page's own mapped bytes included, against the goal of 1.2x (scan) or
# 1.5x (rewrite) the page plus 40 bytes per distinct word found, and against
# the goals of the pages with many words, of the single word and of the dry
# run.
#
# Environment: NORVANE_CLI (default build/bin/norvane-cli), NORVANE_PAGEGEN
# (default build/bench/norvane-pagegen), RUNS, SIZE_MB, BIG_MB, DEPTH, CPU
# (the CPU of the one-CPU runs, default the last one this shell may use).
set -euo pipefail

cli=${NORVANE_CLI:-build/bin/norvane-cli}
pagegen=${NORVANE_PAGEGEN:-build/bench/norvane-pagegen}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-100}
big_mb=${BIG_MB:-1024}
depth=${DEPTH:-1000}
if [ $# -gt 1 ]; then
  echo "usage: bench/compare.sh [DIR]" >&2
  exit 2
fi
for tool in "$cli" "$pagegen"; do
  if [ ! -x "$tool" ]; then
    echo "compare.sh: $tool not found; build it or set NORVANE_CLI / NORVANE_PAGEGEN" >&2
    exit 2
  fi
done
for tool in /usr/bin/time taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "compare.sh: $tool missing (Debian packages: time, util-linux)" >&2
    exit 2
  fi
done
cpu=${CPU:-$(taskset -cp $$ | sed 's/.*[-,: ]//')}

if [ $# -eq 1 ]; then
  pages=$1
  mkdir -p "$pages"
  trap 'rm -rf "$work"' EXIT
else
  pages=$(mktemp -d "${TMPDIR:-/tmp}/norvane-compare.XXXXXX")
  trap 'rm -rf "$pages"' EXIT
fi
work=$(mktemp -d "$pages/.runs.XXXXXX")

# name generator-arguments: each page once, kept while its file exists.
make_page() {
  local name=$1
  shift
  [ -s "$pages/$name.html" ] || "$pagegen" "$@" -o "$pages/$name.html"
}
make_page words1k --size-mb "$size_mb" --words 1000
make_page words1m --size-mb "$size_mb" --words 1000000
make_page words400k --size-mb 10 --words 1000000
# A keywords line, then nothing but line ends: LF, or CR alone.
line_ends_page() {
  [ -s "$pages/$1.html" ] && return
  {
    printf '<meta name="keywords" content="Norvane, ">%b' "$2"
    head -c $((size_mb << 20)) /dev/zero | tr '\0' "$2"
  } >"$pages/$1.html"
}
line_ends_page blank '\n'
line_ends_page cr '\r'
# A keywords line, then one capitalised word of SIZE_MB.
if [ ! -s "$pages/word.html" ]; then
  {
    printf '<meta name="keywords" content="Norvane, ">\nN'
    head -c $((size_mb << 20)) /dev/zero | tr '\0' a
    printf '\n'
  } >"$pages/word.html"
fi
big_pages=()
if [ "$big_mb" -gt 0 ]; then
  make_page words10m --size-mb "$big_mb" --words 10000000
  big_pages=(words10m)
fi
# DEPTH directories, each inside the one before, a page in each.
if [ ! -s "$pages/deep.done" ]; then
  rm -rf "$pages/deep"
  dir=$pages/deep
  for ((level = 1; level <= depth; level++)); do
    mkdir -p "$dir"
    printf '<meta name="keywords" content="">\n<p>Ebene %d Tiefe Baum</p>\n' "$level" >"$dir/seite.html"
    dir=$dir/d
  done
  echo "$depth" >"$pages/deep.done"
fi

# Runs one command under GNU time, its output discarded; appends
# "microseconds peak_KiB" to $work/NAME. Wall time is taken around it in
# nanoseconds, since GNU time's own clock shows only hundredths.
measure() {
  local name=$1
  shift
  local start end peak
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/$name.time" "$@" >/dev/null
  end=$(date +%s%N)
  peak=$(tail -n 1 "$work/$name.time")
  echo "$(( (end - start) / 1000 )) $peak" >>"$work/$name"
}

# A fresh copy of page $1 at $work/copy.html, written out before it is timed.
fresh_copy() {
  rm -f "$work/copy.html"
  cp "$pages/$1.html" "$work/copy.html"
  sync
}

rewrite() {
  fresh_copy "$1"
  measure "rewrite.$1" "$cli" "$work/copy.html"
}

# The least a rewrite does: the bytes of file $3 into a new file, renamed
# over a fresh copy of page $2 (as the rewrite works on), all on disk; timed
# as $1.
replace() {
  fresh_copy "$2"
  measure "$1" sh -c 'cp "$1" "$2" && mv -f "$2" "$3" && sync' sh "$3" "$work/new.html" "$work/copy.html"
}

# A page of line ends comes out twice its size (each one CR LF): the floor
# of its rewrite is writing its result, made once here.
for page in blank cr; do
  cp "$pages/$page.html" "$work/$page.out.html"
  "$cli" -q "$work/$page.out.html"
done

for ((run = 1; run <= runs; run++)); do
  for page in words1k words1m; do
    measure "scan1.$page" taskset -c "$cpu" "$cli" --scan "$pages/$page.html"
    measure "wc.$page" env LC_ALL=C wc -w "$pages/$page.html"
    measure "scan.$page" "$cli" --scan "$pages/$page.html"
    rewrite "$page"
    rm -f "$work/copy.html"
    sync
    measure "cp.$page" sh -c 'cp "$1" "$2" && sync' sh "$pages/$page.html" "$work/copy.html"
    replace "replace.$page" "$page" "$pages/$page.html"
  done
  for page in words400k blank cr; do
    measure "scan.$page" "$cli" --scan "$pages/$page.html"
    rewrite "$page"
  done
  for page in blank cr; do
    replace "floor.$page" "$page" "$work/$page.out.html"
  done
  for page in blank cr "${big_pages[@]}"; do
    measure "dry.$page" "$cli" -n "$pages/$page.html"
  done
  for page in word "${big_pages[@]}"; do
    measure "scan.$page" "$cli" --scan "$pages/$page.html"
  done
  measure scan.deep "$cli" --scan -r "$pages/deep"
done
rm -f "$work/copy.html"

# median of the numbers on standard input
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# column $2 of file $1
column() { awk -v c="$2" '{print $c}' "$work/$1"; }
# median of the run-by-run ratios of files $1 and $2 (first column)
ratio() { paste -d ' ' "$work/$1" "$work/$2" | awk '{print $1 / $3}' | median; }

echo "pages in $pages, $runs runs of each command in turn, one CPU: $cpu"
echo
printf '%-42s %9s %9s %9s %7s  %s\n' measure norvane base ratio goal met
time_row() {
  local label=$1 name=$2 base=$3 goal=$4
  local ours theirs r
  ours=$(column "$name" 1 | median)
  theirs=$(column "$base" 1 | median)
  r=$(ratio "$name" "$base")
  awk -v l="$label" -v a="$ours" -v b="$theirs" -v r="$r" -v g="$goal" \
    'BEGIN {printf "%-42s %8.3fs %8.3fs %8.3fx %7s  %s\n", l, a / 1e6, b / 1e6, r, (g == "-") ? g : g "x", (g == "-") ? "" : (r <= g) ? "yes" : "no"}'
}
time_row "--scan ${size_mb} MB, 1k words, one CPU : wc -w" scan1.words1k wc.words1k 0.15
time_row "--scan ${size_mb} MB, 1M words, one CPU : wc -w" scan1.words1m wc.words1m 0.8
time_row "--scan ${size_mb} MB, 1k words, all CPUs : wc -w" scan.words1k wc.words1k 0.07
time_row "--scan ${size_mb} MB, 1M words, all CPUs : wc -w" scan.words1m wc.words1m 0.2
time_row "rewrite ${size_mb} MB, 1k words : cp + sync" rewrite.words1k cp.words1k 2
time_row "rewrite ${size_mb} MB, 1M words : cp + sync" rewrite.words1m cp.words1m 4
time_row "rewrite ${size_mb} MB, 1k words : cp + mv + sync" rewrite.words1k replace.words1k 1.1
time_row "rewrite ${size_mb} MB, 1M words : cp + mv + sync" rewrite.words1m replace.words1m 2
time_row "rewrite ${size_mb} MB blank lines : --scan" rewrite.blank scan.blank 2
time_row "-n ${size_mb} MB blank lines : --scan" dry.blank scan.blank 2
time_row "rewrite ${size_mb} MB CRs : --scan" rewrite.cr scan.cr 2
# Without a goal: the rewrite of line ends against cp + mv + sync of its
# result, the least that writing those bytes costs.
time_row "rewrite ${size_mb} MB blank lines : result copied" rewrite.blank floor.blank -
time_row "rewrite ${size_mb} MB CRs : result copied" rewrite.cr floor.cr -
time_row "-n ${size_mb} MB CRs : --scan" dry.cr scan.cr 2
for page in "${big_pages[@]}"; do
  time_row "-n ${big_mb} MB, 10M words : --scan" "dry.$page" "scan.$page" 1.2
done
# Rows against a goal in seconds.
seconds_row() {
  local label=$1 name=$2 goal=$3
  awk -v l="$label" -v a="$(column "$name" 1 | median)" -v g="$goal" \
    'BEGIN {printf "%-42s %8.3fs %9s %9s %6ss  %s\n", l, a / 1e6, "", "", g, (a / 1e6 <= g) ? "yes" : "no"}'
}
seconds_row "--scan ${size_mb} MB, a single word" scan.word 0.3
seconds_row "--scan -r, ${depth} levels, a page each" scan.deep 0.05

echo
printf '%-24s %9s %9s %12s %9s %9s %9s  %s\n' page MiB words "peak MiB" "peak/page" goal "goal MiB" met
memory_row() {
  local page=$1 command=$2 factor=$3
  local bytes words peak
  bytes=$(stat -c %s "$pages/$page.html")
  words=$("$cli" --scan "$pages/$page.html" | wc -l)
  peak=$(column "$command.$page" 2 | median)
  awk -v l="$page $command" -v b="$bytes" -v w="$words" -v p="$peak" -v f="$factor" 'BEGIN {
    goal = (f * b + 40 * w) / 1024
    printf "%-24s %9.1f %9d %12.1f %8.2fx %8.1fx %9.1f  %s\n", l, b / 1048576, w, p / 1024, p * 1024 / b, f, goal / 1024,
      (p <= goal) ? "yes" : "no"
  }'
}
for page in words1k words1m words400k blank cr; do
  memory_row "$page" scan 1.2
  memory_row "$page" rewrite 1.5
done

echo
printf '%-42s %12s %12s %9s %9s  %s\n' "peak memory" norvane base ratio goal met
# Peak of $2 against the page $3's bytes (base "page") or against the peak
# of $3 (a command), with the goal ratio $4; or, with $3 "MiB", against $4 MiB.
peak_row() {
  local label=$1 name=$2 base=$3 goal=$4
  local ours theirs
  ours=$(column "$name" 2 | median)
  case $base in
    MiB) theirs=$(awk -v g="$goal" 'BEGIN {print g * 1024}') goal=1 ;;
    page:*) theirs=$(($(stat -c %s "$pages/${base#page:}.html") / 1024)) ;;
    *) theirs=$(column "$base" 2 | median) ;;
  esac
  awk -v l="$label" -v a="$ours" -v b="$theirs" -v g="$goal" 'BEGIN {
    printf "%-42s %8.1f MiB %8.1f MiB %8.2fx %8.2fx  %s\n", l, a / 1024, b / 1024, a / b, g, (a <= g * b) ? "yes" : "no"
  }'
}
peak_row "--scan 10 MB, ~400k words : the page" scan.words400k page:words400k 2.5
peak_row "--scan ${size_mb} MB, a single word : the page" scan.word page:word 1.5
for page in "${big_pages[@]}"; do
  peak_row "--scan ${big_mb} MB, 10M words : 1,300 MiB" "scan.$page" MiB 1300
  peak_row "-n ${big_mb} MB, 10M words : --scan" "dry.$page" "scan.$page" 1.1
done
