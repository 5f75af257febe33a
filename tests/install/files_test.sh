#!/usr/bin/env bash
# The installed tree: every file in its place and nothing else, the desktop
# entry, the AppStream data and the man pages valid, the icons in their
# sizes, the command running, and the man page and the bash completion
# knowing exactly the options of "norvane-cli --help".
source "$(dirname "$0")/support.sh"
need desktop-file-validate appstreamcli groff man

install_tree

check_file_list() {
  local unexpected
  if ! unexpected=$(diff <(expected_files | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort)); then
    fail "installed files differ from the expected ones (< missing, > unexpected):"$'\n'"$unexpected"
  fi
  for program in norvane norvane-cli; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
  done
}

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }

check_icons() {
  local size png
  for size in "${icon_sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${size}x$size/apps/$app_id.png
    [ -f "$png" ] || continue
    [ "$(png_size "$png")" = "${size}x$size" ] || fail "$png is $(png_size "$png"), not ${size}x$size"
  done
}

# The value of KEY in the desktop entry.
desktop_value() { sed -n "s/^$1=//p" "$prefix/share/applications/$app_id.desktop"; }

check_desktop_entry() {
  local entry=$prefix/share/applications/$app_id.desktop output
  [ -f "$entry" ] || return 0
  output=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $output"
  [ -z "$output" ] || fail "desktop-file-validate: $output"
  [ "$(desktop_value Exec)" = norvane ] || fail "Exec= is '$(desktop_value Exec)', not norvane"
  [ "$(desktop_value Icon)" = "$app_id" ] || fail "Icon= is '$(desktop_value Icon)', not $app_id"
  [ "$(desktop_value Categories)" = "Development;WebDevelopment;" ] || fail "Categories= is '$(desktop_value Categories)'"
}

check_appstream() {
  local output
  output=$(appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $output"
  # The tree check also finds the desktop entry the data launches.
  output=$(appstreamcli validate-tree --no-net "$root" 2>&1) || fail "appstreamcli validate-tree: $output"
}

check_man_pages() {
  local page source warnings section
  for page in norvane norvane-cli; do
    source=$prefix/share/man/man1/$page.1.gz
    [ -f "$source" ] || continue
    warnings=$(zcat "$source" | groff -k -ww -z -man 2>&1) || fail "groff on $page.1: $warnings"
    [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l "$source" 2>&1 >/dev/null) || true
    [ -z "$warnings" ] || fail "man warns on $page.1: $warnings"
    for section in NAME SYNOPSIS BESCHREIBUNG OPTIONEN DATEIEN EXIT-STATUS BEISPIELE; do
      zgrep -q "^\.SH $section\$" "$source" || fail "$page.1 has no section $section"
    done
  done
}

# The options as "norvane-cli --help" lists them, one per line, sorted.
help_options() {
  "$prefix/bin/norvane-cli" --help | sed -n '/^Optionen:/,/^$/p' |
    grep -oE '^ +(-[A-Za-z], )?--[a-z-]+' | tr ', ' '\n\n' | grep -E '^-' | sort
}

# The option tags of the man page's OPTIONEN section.
man_options() {
  LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$prefix/share/man/man1/norvane-cli.1.gz" 2>/dev/null |
    sed -n '/^OPTIONEN/,/^[A-Z]/p' | grep -oE '^ {7}-[^ ,]+(, -[^ ,]+)?' | tr ', ' '\n\n' | grep -E '^-' | sort
}

# What the bash completion offers for "norvane-cli <words...>" in the
# current directory, one per line, sorted.
complete_words() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$0"
    COMP_WORDS=(norvane-cli "$@"); COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    _norvane_cli norvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' \
    "$prefix/share/bash-completion/completions/norvane-cli" "$@" | sort
}

check_options_documented() {
  local options difference
  options=$(help_options)
  [ -n "$options" ] || { fail "no options found in norvane-cli --help"; return; }
  difference=$(diff <(echo "$options") <(man_options)) ||
    fail "norvane-cli.1 lists other options than --help (< only in --help, > only in the man page):"$'\n'"$difference"
  [ -f /usr/share/bash-completion/bash_completion ] || { fail "bash-completion is not installed"; return; }
  difference=$(diff <(echo "$options") <(complete_words -)) ||
    fail "the completion offers other options than --help (< only in --help, > only offered):"$'\n'"$difference"
}

check_completion_offers_pages_and_directories() {
  [ -f /usr/share/bash-completion/bash_completion ] || return 0
  local site offered
  site=$(mktemp -d)
  mkdir "$site/unter"
  touch "$site/a.htm" "$site/b.html" "$site/C.HTM" "$site/d.xhtml" "$site/notiz.txt"
  offered=$(cd "$site" && complete_words "" | tr '\n' ' ')
  [ "$offered" = "C.HTM a.htm b.html d.xhtml unter " ] || fail "pages and directories offered: '$offered'"
  offered=$(cd "$site" && complete_words -x "" | tr '\n' ' ')
  [ "$offered" = "C.HTM a.htm b.html d.xhtml notiz.txt unter " ] || fail "files offered after -x: '$offered'"
  offered=$(cd "$site" && complete_words --exclu | tr '\n' ' ')
  [ "$offered" = "--exclude --exclude-words --exclusion-file --exclusions " ] || fail "--exclu completes to '$offered'"
  offered=$(cd "$site" && complete_words --exclude "")
  [ -z "$offered" ] || fail "a pattern after --exclude completes to '$offered'"
  offered=$(cd "$site" && complete_words --order "" | tr '\n' ' ')
  [ "$offered" = "alphabetical frequency " ] || fail "the values after --order complete to '$offered'"
  offered=$(cd "$site" && complete_words --exclusion-file "" | tr '\n' ' ')
  [ "$offered" = "C.HTM a.htm b.html d.xhtml notiz.txt unter " ] || fail "files offered after --exclusion-file: '$offered'"
  rm -rf "$site"
}

check_version_and_release_notes() {
  local output
  output=$("$prefix/bin/norvane-cli" --version) || fail "the installed norvane-cli --version failed"
  [ "$(head -n1 <<<"$output")" = "norvane-cli $version" ] || fail "norvane-cli --version says '$output'"
  grep -qxF "Copyright (c) 2026 Das Norvane-Projekt" <<<"$output" ||
    fail "norvane-cli --version lacks the copyright line of the licence"
  zcat "$prefix/share/doc/norvane/changelog.gz" | head -n1 | grep -qF "norvane ($version)" ||
    fail "the changelog's newest entry is not version $version"
  grep -qxF "Copyright (c) 2026 Das Norvane-Projekt" "$prefix/share/doc/norvane/copyright" ||
    fail "the licence lacks its copyright line"
}

check_file_list
check_icons
check_desktop_entry
check_appstream
check_man_pages
check_options_documented
check_completion_offers_pages_and_directories
check_version_and_release_notes
finish
