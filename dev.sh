#!/usr/bin/env bash
# dev.sh: installs what is missing, builds and runs Vandrel or its tests.
#   ./dev.sh run    install, build (release) and start Vandrel: here when this
#                   directory holds mcode/ (your own PROM images), else in
#                   build/run with the demo firmware the build assembled
#   ./dev.sh test   install, build release and sanitizer builds, run every test
#                   (the sanitizer build without the native-code tier, so the
#                   tests run in both configurations)
#   ./dev.sh build  install and build the release build only
#   ./dev.sh fuzz [SECONDS]
#                   install, build the libFuzzer targets (build-fuzz/) and run
#                   each for SECONDS (default 300) over its seed corpus
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
          libbenchmark-dev libfltk1.3-dev zlib1g-dev xfonts-base libreadline-dev libpng-dev
          libxbyak-dev xvfb xdotool imagemagick python3-xlib x11-utils
          clang-14 libclang-rt-14-dev)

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

# The libFuzzer targets: every tests/fuzz/fuzz_NAME.cpp, built with clang.
build_fuzz() {
  cmake -S "$root" -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_FUZZ=ON -DVANDREL_GUI=OFF \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_targets
}

# Runs every fuzz target for $1 seconds, $jobs at a time, over its seed corpus
# (tests/fuzz/corpus/NAME, read only) and what earlier runs found
# (build-fuzz/corpus/NAME). Findings land in build-fuzz/artifacts/, each run's
# output in build-fuzz/logs/NAME.log. Fails when a target found something.
run_fuzz() {
  local seconds=$1 status=0 name running=0
  mkdir -p build-fuzz/artifacts build-fuzz/logs
  local names=()
  for src in tests/fuzz/fuzz_*.cpp; do names+=("$(basename "$src" .cpp)"); done
  for target in "${names[@]}"; do
    name=${target#fuzz_}
    mkdir -p "build-fuzz/corpus/$name"
    local seeds=()
    [ -d "tests/fuzz/corpus/$name" ] && seeds=("$root/tests/fuzz/corpus/$name")
    ( "$root/build-fuzz/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$root/build-fuzz/artifacts/$name-" \
        "$root/build-fuzz/corpus/$name" "${seeds[@]}" >"build-fuzz/logs/$name.log" 2>&1 \
      && echo "-- fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/logs/$name.log" | grep -o '[0-9]*$') inputs, nothing found" \
      || { echo "-- fuzz $name: FOUND A FAULT (build-fuzz/logs/$name.log):"; tail -30 "build-fuzz/logs/$name.log"; exit 1; } ) &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait -n || status=1; running=$((running - 1)); fi
  done
  while [ "$running" -gt 0 ]; do wait -n || status=1; running=$((running - 1)); done
  return $status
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
    build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_SANITIZE=ON -DVANDREL_NATIVE=OFF
    status=0
    (cd build && ctest --output-on-failure -j "$jobs") || status=1
    # The sanitizer build runs the unit tests; the window tests run in the release build.
    (cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" -L unit) || status=1
    # Each fuzz target for a short while over its corpus, so they keep working.
    build_fuzz && run_fuzz 20 || status=1
    exit $status
    ;;
  fuzz)
    install_packages
    build_fuzz
    run_fuzz "${2:-300}"
    ;;
  *)
    echo "usage: ./dev.sh run | test | build | fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
