# Sourced by the install checks. Arguments of every check: the build tree,
# the desktop id, the project version.
#
# Installs the build tree into a temporary root (removed at the end), counts
# failed checks so one run reports all of them, and ends with exit status 0
# (all passed), 1 (a check failed) or 77 (the check cannot run here; ctest
# shows it as skipped).
set -euo pipefail
# Sorting and messages the same on every machine.
export LC_ALL=C.UTF-8

readonly build_dir=$1 app_id=$2 version=$3
failures=0
root=

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (./build.sh installs it)"
  done
}

remove_root() {
  [ -n "$root" ] || return 0
  chmod -R u+w "$root" 2>/dev/null || true
  rm -rf "$root"
}

# Installs into $root, with the prefix /usr below it in $prefix, and makes
# $root the current directory. Every directory on the way is readable by
# every user, so the programs can run as another user: wherever the checkout
# lies (below /root, say), what they inherit is theirs to enter.
install_tree() {
  root=$(mktemp -d "${TMPDIR:-/tmp}/norvane-install-XXXXXX")
  trap remove_root EXIT
  chmod 755 "$root"
  cd "$root"
  DESTDIR=$root cmake --install "$build_dir" --prefix /usr >/dev/null
  prefix=$root/usr
}

readonly icon_sizes=(16 32 48 64 128 256)

# Every file an installation holds, relative to the root, one per line.
expected_files() {
  local size
  printf '%s\n' \
    usr/bin/norvane usr/bin/norvane-cli \
    "usr/share/applications/$app_id.desktop" \
    usr/share/bash-completion/completions/norvane-cli \
    usr/share/doc/norvane/changelog.gz usr/share/doc/norvane/copyright \
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
    usr/share/man/man1/norvane.1.gz usr/share/man/man1/norvane-cli.1.gz \
    "usr/share/metainfo/$app_id.metainfo.xml"
  for size in "${icon_sizes[@]}"; do
    echo "usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"
  done
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
