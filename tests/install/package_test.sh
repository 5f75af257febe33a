#!/usr/bin/env bash
# The Debian package: built by CPack from the build tree, named and described
# as it should be, its dependencies computed from the binaries, holding
# exactly the installed files owned by root, and without lintian errors
# (lintian is run when it is installed). Nothing is installed into the system.
source "$(dirname "$0")/support.sh"
need cpack dpkg-deb dpkg-shlibdeps

root=$(mktemp -d "${TMPDIR:-/tmp}/norvane-package-XXXXXX")
trap remove_root EXIT
if ! output=$(cpack --config "$build_dir/CPackConfig.cmake" -B "$root" 2>&1); then
  echo "$output"
  fail "cpack failed"
  finish
fi
readonly deb=$root/norvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { fail "no package $deb; cpack made: $(ls "$root")"; finish; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = norvane ] || fail "Package: is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version: is '$(field Version)'"
[[ "$(field Description)" == "Füllt das Keywords-Meta-Tag von HTML-Seiten"$'\n'* ]] ||
  fail "Description: does not start with the German synopsis: $(field Description | head -n1)"
for library in libqt6widgets6 libicu libstdc++6 libc6; do
  [[ "$(field Depends)" == *"$library"* ]] || fail "Depends: lacks $library: $(field Depends)"
done
for package in hicolor-icon-theme fonts-liberation2 qt6-translations-l10n; do
  [[ "$(field Recommends)" == *"$package"* ]] || fail "Recommends: lacks $package: $(field Recommends)"
done
dpkg-deb --info "$deb" >/dev/null || fail "dpkg-deb --info cannot read the package"

contents=$(dpkg-deb --contents "$deb")
listed=$(awk '$1 ~ /^-/ { sub(/^\.\//, "", $6); print $6 }' <<<"$contents" | sort)
difference=$(diff <(expected_files | sort) <(echo "$listed")) ||
  fail "the package holds other files than an installation (< missing, > unexpected):"$'\n'"$difference"
not_root=$(awk '$2 != "root/root"' <<<"$contents")
[ -z "$not_root" ] || fail "entries not owned by root:"$'\n'"$not_root"

if command -v lintian >/dev/null; then
  # Lintian warns that it runs as root; the tags are what counts.
  tags=$(lintian --allow-root "$deb" 2>/dev/null || true)
  [ -z "$tags" ] || echo "lintian:"$'\n'"$tags"
  errors=$(grep '^E:' <<<"$tags" || true)
  [ -z "$errors" ] || fail "lintian reports errors:"$'\n'"$errors"
else
  echo "lintian is not installed: the package was not checked by it"
fi
finish
