#!/usr/bin/env bash
# Builds Norvane on Debian 12 and installs with apt-get whatever is missing.
#
#   ./build.sh run    build everything, then start the window
#   ./build.sh test   build everything, then run every test
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=build
JOBS=$(nproc)

# Debian packages the build and the tests need.
PACKAGES=(
  build-essential cmake pkg-config
  libicu-dev libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
)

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

case "${1:-}" in
  run)
    install_missing
    build
    exec "$BUILD_DIR/app/norvane"
    ;;
  test)
    install_missing
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
    ;;
  *)
    echo "usage: ./build.sh run | test" >&2
    exit 2
    ;;
esac
