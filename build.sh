#!/usr/bin/env bash
# Builds Norvane on Debian 12 and installs with apt-get whatever is missing.
#
#   ./build.sh run    build everything, then start the window
#   ./build.sh test   build everything, run every test, then run them all once
#                     more under AddressSanitizer and UndefinedBehaviorSanitizer
#                     (build-asan), all but the window's under ThreadSanitizer
#                     (build-tsan), and fuzz each libFuzzer target for a minute
#                     (build-fuzz); as root the tests see no locale but C and
#                     C.UTF-8, the only ones every machine has
#   ./build.sh package  build everything, then the Debian package
#                     build/package/norvane_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=build
JOBS=${JOBS:-$(nproc)}

# Debian packages the build and the tests need.
PACKAGES=(
  build-essential cmake pkg-config
  libicu-dev libgtest-dev libgmock-dev nlohmann-json3-dev libtomlplusplus-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  fonts-liberation2 qt6-translations-l10n
  clang libclang-rt-14-dev
  librsvg2-bin
  # The checks of the installation and of the package.
  desktop-file-utils appstream groff-base man-db bash-completion hicolor-icon-theme
  strace xvfb xauth x11-utils dpkg-dev lintian
  # norvane-cli --diff applied by the real patch.
  patch
  # The HTML parser the tests and fuzz targets compare pages' trees with.
  libgumbo-dev
)
FUZZ_SECONDS=60

install_missing() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "build.sh: installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

build() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The whole ctest suite again with both sanitizers. The window stays out:
# Qt under AddressSanitizer is slow and reports Qt's own leaks.
sanitized_tests() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE=ON -DNORVANE_BUILD_UI=OFF
  cmake --build build-asan -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build-asan
  print_figures build-asan
}

# The engine, settings and command tests again under ThreadSanitizer (Qt is
# not built for it, so the window stays out). A SIGBUS the engine does not
# take for itself ends the process with the default action, as without the
# sanitizer: ThreadSanitizer's own handler cannot report it in a forked child.
# The race suite stays out: ThreadSanitizer holds back the signal that tells
# Norvane another program breaks its lease while the thread that would take it
# is blocked in the kernel, so each case with a writer in the test's own
# process waits out the kernel's lease-break time (45 s). It runs in the other
# two builds.
thread_sanitized_tests() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_SANITIZE_THREAD=ON -DNORVANE_BUILD_UI=OFF
  cmake --build build-tsan -j "$JOBS"
  TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:handle_sigbus=0 run_ctest build-tsan -E '^safety_races$'
  print_figures build-tsan
}

# The figures line each safety suite prints at its end, and every case a
# suite skipped (a suite is one ctest test, so ctest itself cannot show its
# skipped cases); ctest keeps passing tests' output only in its log.
print_figures() {
  grep -hE '^(full disk|file size limit|save faults|batch save faults|thread creation faults|refusals|bad input|races|signals):|^\[  SKIPPED \] .* \([0-9]+ ms\)$' \
    "$1/Testing/Temporary/LastTest.log" | sed "s|^|build.sh: $1: |" || true
}

# A bounded fuzz run per target on its seed corpus; new inputs go into the
# build tree, so the seed corpus in fuzz/corpus stays as committed.
fuzz_smoke() {
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DNORVANE_BUILD_FUZZ=ON -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_UI=OFF
  cmake --build build-fuzz -j "$JOBS" --target norvane_fuzzers
  mkdir -p build-fuzz/artifacts
  for seeds in fuzz/corpus/*/; do
    local target
    target=$(basename "$seeds")
    mkdir -p "build-fuzz/corpus/$target"
    echo "build.sh: fuzzing $target for ${FUZZ_SECONDS} s"
    if ! "build-fuzz/fuzz/${target}_fuzzer" -max_total_time="$FUZZ_SECONDS" -artifact_prefix=build-fuzz/artifacts/ \
        "build-fuzz/corpus/$target" "$seeds" >"build-fuzz/$target.log" 2>&1; then
      tail -n 60 "build-fuzz/$target.log"
      echo "build.sh: fuzzing $target found a failure (input in build-fuzz/artifacts/)" >&2
      return 1
    fi
    grep -E '^Done [0-9]+ runs' "build-fuzz/$target.log" || true
  done
}

# Runs a tree's ctest suite, keeping its output for the closing line.
run_ctest() {
  with_only_c_locale "$1" ctest --test-dir "$1" --output-on-failure -j "$JOBS" "${@:2}" 2>&1 | tee "$1/ctest.out"
}

# Runs "$@" where only the C and C.UTF-8 locales exist, so a test that needs
# any other fails here rather than on a machine that lacks it: in a mount
# namespace of its own, /usr/lib/locale shows a copy of C.utf8 alone (no
# locale-archive), /usr/share/i18n (what localedef builds locales from) is
# empty and LOCPATH is unset. That takes root and unshare -m; elsewhere "$@"
# runs with the machine's locales, and the output says so.
with_only_c_locale() {
  local tree=$1
  shift
  if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "build.sh: $tree: could not hide the machine's locales from the tests (that needs root and unshare -m);" \
      "they see: $(locale -a 2>/dev/null | tr '\n' ' ')"
    "$@"
    return
  fi
  local only_c=$tree/only-c-locale
  rm -rf "$only_c"
  mkdir -p -m 755 "$only_c/locale" "$only_c/i18n"
  [ ! -d /usr/lib/locale/C.utf8 ] || cp -a /usr/lib/locale/C.utf8 "$only_c/locale/"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m bash -c '
    set -e
    tree=$1 only_c=$2
    shift 2
    mount --bind "$only_c/locale" /usr/lib/locale
    [ ! -d /usr/share/i18n ] || mount --bind "$only_c/i18n" /usr/share/i18n
    echo "build.sh: $tree: the machine'"'"'s locales are hidden from the tests; they see: $(locale -a | tr "\n" " ")"
    exec env -u LOCPATH "$@"' with_only_c_locale "$tree" "$only_c" "$@"
}

# One closing line over the ctest runs, in the plain "N passed, N failed"
# form; only reached when all passed (set -e stops at a failure).
print_totals() {
  local total=0 skipped=0
  for dir in "$BUILD_DIR" build-asan build-tsan; do
    total=$((total + $(sed -n 's/.*tests failed out of \([0-9]*\)$/\1/p' "$dir/ctest.out")))
    skipped=$((skipped + $(grep -c '(Skipped)$' "$dir/ctest.out" || true)))
  done
  echo "tests: $((total - skipped)) passed, 0 failed, $skipped skipped"
}

case "${1:-}" in
  run)
    install_missing
    build
    exec "$BUILD_DIR/bin/norvane"
    ;;
  test)
    install_missing
    build
    run_ctest "$BUILD_DIR"
    print_figures "$BUILD_DIR"
    sanitized_tests
    thread_sanitized_tests
    fuzz_smoke
    print_totals
    ;;
  package)
    install_missing
    build
    cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/package"
    ;;
  *)
    echo "usage: ./build.sh run | test | package" >&2
    exit 2
    ;;
esac
