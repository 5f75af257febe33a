#!/usr/bin/env bash
# Times norvane-cli against the plain tools on one page.
#
#   bench/compare.sh PAGE
#
# Runs, alternating, RUNS times each (default 5): `norvane-cli --scan PAGE`,
# `LC_ALL=C wc -w PAGE`, and the pipeline
#   sed 's/<[^>]*>//g' PAGE | grep -oE '[A-Z][^][ !"(),.:?]*' | sort -f -u
# then a full rewrite of a copy of PAGE (`norvane-cli COPY`, fsync included)
# against `cp PAGE COPY2 && sync`. Prints each median, its ratio to wc -w
# (the rewrite: to cp + sync), and the peak memory (maximum resident set
# size from /usr/bin/time -v; for the pipeline, its largest process).
#
# Environment: NORVANE_CLI (default build/bin/norvane-cli), RUNS. The copies
# go to a temporary directory beside PAGE, on the same file system.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: bench/compare.sh PAGE" >&2
  exit 2
fi
page=$1
cli=${NORVANE_CLI:-build/bin/norvane-cli}
runs=${RUNS:-5}
if [ ! -x "$cli" ]; then
  echo "compare.sh: $cli not found; build it or set NORVANE_CLI" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "compare.sh: /usr/bin/time missing (Debian package: time)" >&2
  exit 2
fi

work=$(mktemp -d "$(dirname "$page")/.norvane-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The pipeline and the copy run under sh with the page as "$1".
read -r -d '' pipeline <<'SH' || true
sed 's/<[^>]*>//g' "$1" | grep -oE '[A-Z][^][ !"(),.:?]*' | sort -f -u
SH
# shellcheck disable=SC2016  # expanded by sh, not here
copy_sync='cp "$1" "$2" && sync'

# Runs one command under /usr/bin/time -v, its output discarded; appends
# "microseconds peak_KiB" to $work/NAME.runs. Wall time is taken around it
# in nanoseconds, since time's own clock shows only hundredths.
measure() {
  local name=$1
  shift
  local start end peak
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/$name.time" "$@" >/dev/null
  end=$(date +%s%N)
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/$name.time")
  echo "$(( (end - start) / 1000 )) $peak" >>"$work/$name.runs"
}

for ((run = 1; run <= runs; run++)); do
  measure scan "$cli" --scan "$page"
  measure wc env LC_ALL=C wc -w "$page"
  measure pipeline sh -c "$pipeline" sh "$page"
  cp "$page" "$work/rewrite.html" && sync
  measure rewrite "$cli" "$work/rewrite.html"
  rm -f "$work/copy.html" && sync
  measure copy sh -c "$copy_sync" sh "$page" "$work/copy.html"
done

# median of column $2 of file $1
median() { sort -n -k"$2" "$1" | awk -v col="$2" '{v[NR] = $col} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

size_kb=$(( $(stat -c %s "$page") / 1024 ))
wc_us=$(median "$work/wc.runs" 1)
copy_us=$(median "$work/copy.runs" 1)
echo "page: $page ($size_kb KiB), $runs runs each, median wall time"
printf '%-40s %10s %10s %12s %10s\n' command seconds ratio "peak KiB" "peak/page"
row() {
  local label=$1 name=$2 base=$3 base_label=$4
  local us peak
  us=$(median "$work/$name.runs" 1)
  peak=$(median "$work/$name.runs" 2)
  awk -v l="$label" -v us="$us" -v b="$base" -v bl="$base_label" -v p="$peak" -v s="$size_kb" \
    'BEGIN {printf "%-40s %10.3f %7.3fx %-3s %9d %9.2fx\n", l, us / 1e6, us / b, bl, p, p / s}'
}
row "norvane-cli --scan" scan "$wc_us" wc
row "LC_ALL=C wc -w" wc "$wc_us" wc
row "sed | grep -o | sort -f -u" pipeline "$wc_us" wc
row "norvane-cli (rewrite, fsync)" rewrite "$copy_us" cp
row "cp + sync" copy "$copy_us" cp
