#!/usr/bin/env bash
# dev.sh: installs what is missing, builds and runs Vandrel or its tests.
#   ./dev.sh run    install, build (release) and start Vandrel: here when this
#                   directory holds mcode/ (your own PROM images), else in
#                   build/run with the demo firmware the build assembled
#   ./dev.sh test   install, build release and sanitizer builds, run every test
#   ./dev.sh build  install and build the release build only
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
          libbenchmark-dev libfltk1.3-dev zlib1g-dev xfonts-base
          xvfb xdotool imagemagick python3-xlib x11-utils)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "-- installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

build() { # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    install_packages
    build build -DCMAKE_BUILD_TYPE=Release
    if [ -d mcode ]; then
      exec ./build/bin/vandrel
    fi
    cd build/run
    exec ../bin/vandrel
    ;;
  build)
    install_packages
    build build -DCMAKE_BUILD_TYPE=Release
    ;;
  test)
    install_packages
    build build -DCMAKE_BUILD_TYPE=Release
    build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_SANITIZE=ON
    status=0
    (cd build && ctest --output-on-failure -j "$jobs") || status=1
    # The sanitizer build runs the unit tests; the window tests run in the release build.
    (cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" -L unit) || status=1
    exit $status
    ;;
  *)
    echo "usage: ./dev.sh run | test | build" >&2
    exit 2
    ;;
esac
