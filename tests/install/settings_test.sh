#!/usr/bin/env bash
# The installed window and command choose the settings file by the same rule:
# the file beside the program when it lies there or the user may write there,
# else the user's file under ~/.config, else the first system-wide file of
# $XDG_CONFIG_DIRS, else the built-in words. A program in the configured bin
# directory takes the file beside it only when it lies there: run as root,
# who may write there, it reads root's own file.
#
# The programs run as a user who may not write into the installed bin/: as
# nobody when the check runs as root, else as the user after the bin/ folder
# lost its write bits. The command shows its choice with -v and in the words
# it excludes; the window's choice is the settings file it opens (strace).
source "$(dirname "$0")/support.sh"
need strace
install_tree

readonly bin=$prefix/bin home=$root/home
readonly beside=$bin/norvane.ini user_file=$home/.config/norvane/norvane.ini
readonly system_file=$root/xdg2/norvane/norvane.ini
mkdir -p "$home" "$root/xdg1" "$root/xdg2/norvane"
if [ "$(id -u)" -eq 0 ]; then
  readonly run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown 65534:65534 "$home"
else
  readonly run_as=()
fi

# Each list excludes one word of the page, so the words left show which list
# was used.
put_list() { mkdir -p "$(dirname "$1")" && printf '%s\r\n' "$2" >"$1" && chmod 644 "$1"; }
readonly page=$root/seite.htm
printf 'Haus Garten Keller Dach\r\n' >"$page"
chmod 644 "$page"

protect_bin() { chmod 555 "$bin"; [ "$(id -u)" -ne 0 ] || chown root "$bin"; }
open_bin() { chmod 755 "$bin"; [ "$(id -u)" -ne 0 ] || chown 65534 "$bin"; }

# Runs an installed program as the user, with a fresh environment that
# leaves XDG_CONFIG_HOME unset (so ~/.config is the user's directory).
run_user() {
  "${run_as[@]}" env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_DIRS="$root/xdg1:$root/xdg2" \
    LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$home" "$@"
}

check_command() {
  local situation=$1 expected_source=$2 expected_words=$3 err words
  err=$(mktemp)
  words=$(run_user "$bin/norvane-cli" -v --scan "$page" 2>"$err" | tail -n +2 | tr '\n' ' ')
  [ "$(cat "$err")" = "norvane-cli: $expected_source" ] ||
    fail "command, $situation: says '$(cat "$err")', not 'norvane-cli: $expected_source'"
  [ "$words" = "$expected_words" ] || fail "command, $situation: candidates '$words', not '$expected_words'"
  rm -f "$err"
}

# Starts the window under strace and sets `opened` to the settings files it
# opened, one per line, until its message loop waited for the first event.
# Fails when it never got there.
run_window() {
  local situation=$1 log pid strace_pid idle=
  log=$(mktemp)
  strace -f -qq -y -e trace=openat,poll,ppoll -o "$log" -- "${run_as[@]}" env -i PATH=/usr/bin:/bin HOME="$home" \
    XDG_CONFIG_DIRS="$root/xdg1:$root/xdg2" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$home" \
    "$bin/norvane" >/dev/null 2>&1 &
  strace_pid=$!
  for _ in $(seq 300); do
    if grep -qE 'poll\(.*\], [0-9]+, ([1-9][0-9]*|-1)' "$log"; then
      idle=yes
      break
    fi
    sleep 0.1
  done
  pid=$(awk 'NR == 1 { print $1 }' "$log")
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wait "$strace_pid" || true
  [ -n "$idle" ] || fail "window, $situation: did not start within 30 s"
  # -y shows the file each returned descriptor names, however it was opened
  # (by its full name or below an open directory).
  opened=$(grep -oE '^[0-9]+ +openat\(.*\) = [0-9]+<[^>]*norvane\.ini>' "$log" | sed -E 's/.*= [0-9]+<//; s/>$//' | sort -u || true)
  rm -f "$log"
}

check_window() {
  local situation=$1 expected=$2 opened
  run_window "$situation"
  [ "$opened" = "$expected" ] || fail "window, $situation: opens '$opened', not '$expected'"
}

readonly builtin_source="Ausschlußliste: die eingebaute Liste." all_words="Dach Garten Haus Keller "
protect_bin
check_command "no file at all" "$builtin_source" "$all_words"
check_window "no file at all" ""

put_list "$system_file" Haus
check_command "a system-wide file" "Ausschlußliste aus Datei $system_file." "Dach Garten Keller "
check_window "a system-wide file" "$system_file"

put_list "$user_file" Garten
check_command "the user's and a system-wide file" "Ausschlußliste aus Datei $user_file." "Dach Haus Keller "
check_window "the user's and a system-wide file" "$user_file"

# Only the installation writes the file beside the program: the user may not.
open_bin
put_list "$beside" Keller
protect_bin
check_command "a file beside the program" "Ausschlußliste aus Datei $beside." "Dach Garten Haus "
check_window "a file beside the program" "$beside"

open_bin
rm "$beside"
check_command "a writable program directory" "$builtin_source" "$all_words"
check_window "a writable program directory" ""

# Root runs the command from the configured bin directory, the installed one
# bound over it in a mount namespace of its own.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")/bin
readonly configured
check_installed_as_root() {
  local situation=$1 expected_source=$2 expected_words=$3 err words
  err=$(mktemp)
  words=$(unshare -m --propagation private bash -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' - \
    "$bin" "$configured" env -i PATH=/usr/bin:/bin HOME="$root/roothome" XDG_CONFIG_DIRS="$root/xdg1:$root/xdg2" \
    LC_ALL=C.UTF-8 "$configured/norvane-cli" -v --scan "$page" 2>"$err" | tail -n +2 | tr '\n' ' ')
  [ "$(cat "$err")" = "norvane-cli: $expected_source" ] ||
    fail "installed, as root, $situation: says '$(cat "$err")', not 'norvane-cli: $expected_source'"
  [ "$words" = "$expected_words" ] || fail "installed, as root, $situation: candidates '$words', not '$expected_words'"
  rm -f "$err"
}

# Bound over /usr/bin, the installed programs would hide the tools that run them.
if [ "$(id -u)" -eq 0 ] && [ "$configured" != /usr/bin ] && [ -d "$configured" ] &&
  unshare -m --propagation private true 2>/dev/null; then
  readonly root_file=$root/roothome/.config/norvane/norvane.ini
  chown root "$bin"
  chmod 755 "$bin"
  check_installed_as_root "a system-wide file" "Ausschlußliste aus Datei $system_file." "Dach Garten Keller "
  put_list "$root_file" Dach
  check_installed_as_root "root's own file" "Ausschlußliste aus Datei $root_file." "Garten Haus Keller "
  put_list "$beside" Keller
  check_installed_as_root "a file beside the program" "Ausschlußliste aus Datei $configured/norvane.ini." \
    "Dach Garten Haus "
else
  echo "not root or no mount namespace: the installed program as root is not checked"
fi

finish
