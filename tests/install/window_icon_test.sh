#!/usr/bin/env bash
# The installed window shows the icon theme's cogwheel when the theme holds it
# (the icon in several sizes) and its built-in 32x32 one otherwise, on a real
# X server (Xvfb).

# Prints the sizes of the window's icon (_NET_WM_ICON), e.g. "32x32 64x64 ",
# with XDG_DATA_DIRS=$2, once they match the pattern $3, or as they are after
# 60 s; runs inside the X server started by xvfb-run. The window may set its
# icon more than once while it starts, so a first reading is no final one.
window_icon_sizes() {
  local program=$1 data_dirs=$2 wanted=$3 pid window sizes=
  XDG_DATA_DIRS=$data_dirs "$program" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/\("norvane" "Norvane"\)/ { print $1; exit }')
    [ -z "$window" ] || sizes=$(xprop -id "$window" _NET_WM_ICON | grep -oE 'Icon \([0-9]+ x [0-9]+\)' |
      sed -E 's/Icon \(([0-9]+) x ([0-9]+)\)/\1x\2/' | sort -n | tr '\n' ' ')
    # shellcheck disable=SC2053 # $wanted is a pattern
    [[ $sizes != $wanted ]] || break
    sleep 0.2
  done
  echo "$sizes"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# xvfb-run runs this script again, inside the X server it started.
if [ "${1:-}" = --in-x-server ]; then
  shift
  window_icon_sizes "$@"
  exit
fi

source "$(dirname "$0")/support.sh"
need xvfb-run xauth xwininfo xprop
[ -f /usr/share/icons/hicolor/index.theme ] || skip "hicolor-icon-theme is not installed (./build.sh installs it)"
install_tree


sizes_with() { xvfb-run -a bash "$0" --in-x-server "$prefix/bin/norvane" "$1" "$2"; }

themed=$(sizes_with "$prefix/share:/usr/share" "*64x64 *")
[[ " $themed" == *" 64x64 "* ]] || fail "with the icon theme installed the window's icon has the sizes '$themed'"
empty=$(mktemp -d)
built_in=$(sizes_with "$empty" "32x32 ")
rmdir "$empty"
[ "$built_in" = "32x32 " ] || fail "without the icon theme the window's icon has the sizes '$built_in', not 32x32"
finish
