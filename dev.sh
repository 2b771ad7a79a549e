#!/usr/bin/env bash
# dev.sh: installs what is missing, builds and runs Vandrel or its tests.
#   ./dev.sh run    install what the program and its firmware need, build
#                   only what `cmake --install build` installs (release; a
#                   progress line, the log in build/dev-run.log) and start
#                   Vandrel: here when this directory holds mcode/ (your own
#                   PROM images), else in build/run with the demo firmware
#                   the build assembled
#   ./dev.sh test   install, build release and sanitizer builds, run every test
#                   (the sanitizer build without the native-code tier, so the
#                   tests run in both configurations)
#   ./dev.sh build  install and build the release build only
#   ./dev.sh web    install, build the web page into build-web/site (serve it
#                   with: python3 -m http.server -d build-web/site)
#   ./dev.sh windows
#                   install, cross-compile the Windows programs into build-win/
#                   (MinGW-w64; the demo firmware and icon from build/), with
#                   the zip and the installer (build-win/packages/)
#   ./dev.sh fuzz [SECONDS]
#                   install, build the libFuzzer targets (build-fuzz/) and run
#                   each for SECONDS (default 300) over its seed corpus
#   ./dev.sh coverage
#                   install, build with gcov's counts (build-coverage/), run
#                   every test there and write the lines and branches they
#                   ran as HTML: build-coverage/coverage/index.html
#   ./dev.sh mutants LIST [OPTIONS]
#                   for each single-line mutant of LIST (tools/mutants/), apply
#                   it, rebuild build-mutants/ (release) and run the tests; the
#                   caught, survived and unbuildable mutants and the rate
#                   (tools/mutants/mutants.py --help for the options)
# JOBS=N sets the parallelism of the builds and test runs (default: the cores).
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

# What the program and its firmware's build need (./dev.sh run), then what the
# tests, the benchmarks, the package checks and the fuzzing add.
run_packages=(build-essential cmake pkg-config libfltk1.3-dev zlib1g-dev xfonts-base
              libedit-dev libpng-dev libxbyak-dev)
packages=("${run_packages[@]}" googletest libgtest-dev libgmock-dev libbenchmark-dev
          xvfb xdotool imagemagick python3-xlib x11-utils
          dpkg-dev lintian desktop-file-utils groff-base
          clang-14 libclang-rt-14-dev)
# The web page's build and its browser test (./dev.sh web and test).
web_packages=(emscripten chromium)
# The Windows build and its tests under wine (./dev.sh windows and test).
windows_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 nsis zip)
# The coverage report (./dev.sh coverage).
coverage_packages=(gcovr)

install_packages() { # install_packages [NAME...] (default: all of $packages)
  local missing=() wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${packages[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "-- installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "dev.sh: JOBS=$jobs is not a number of jobs" >&2
  exit 2
fi

build() { # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DVANDREL_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# The program and its firmware only, without the tests: one progress line, the
# whole log in build/dev-run.log, shown when the build fails.
build_program() {
  local log=build/dev-run.log status=0
  mkdir -p build
  : > "$log"
  echo "-- building vandrel, its demo firmware and tools (log: $log)"
  # A new build directory leaves the tests out; one that ./dev.sh test set up
  # keeps them (its next ctest still finds them).
  local tests=()
  [ -f build/CMakeCache.txt ] || tests=(-DVANDREL_TESTS=OFF)
  set +e
  cmake -S "$root" -B build -DCMAKE_BUILD_TYPE=Release "${tests[@]}" >>"$log" 2>&1
  status=$?
  local target
  # vandrel and its firmware first (what the run needs), then the rest of
  # what `cmake --install build` installs.
  for target in vandrel firmware installable; do
    [ "$status" -eq 0 ] || break
    # make prints "[ 42%]", ninja "[42/100]".
    cmake --build build -j "$jobs" --target "$target" 2>&1 | tee -a "$log" |
      while IFS= read -r line; do
        if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
          [ -t 1 ] && printf '\r-- building %s: %3d%%' "$target" "${BASH_REMATCH[1]}"
        elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
          [ -t 1 ] && printf '\r-- building %s: %3d%%' "$target" $((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))
        fi
      done
    status=${PIPESTATUS[0]}
  done
  set -e
  [ -t 1 ] && printf '\r\033[K'
  if [ "$status" -ne 0 ]; then
    cat "$log"
    echo "-- the build failed (the log above is in $log)" >&2
    exit 1
  fi
  echo "-- built"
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
    # Source text and command lines need little memory: a runaway shows early.
    local rss=4096
    case $name in masm | bcasm | console) rss=1024 ;; esac
    ( "$root/build-fuzz/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb="$rss" \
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

# The web page: the demo firmware's files from the native build (its tools
# made them), then the core through Debian's emscripten into build-web/site.
# Debian's emcc needs Debian's node modules and python (node and python3 on
# PATH may be others).
build_web() {
  cmake -S "$root" -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$jobs" --target firmware
  # fflate, the page's zlib format (web/lib/package-lock.json pins it).
  (cd web/lib && npm ci --no-audit --no-fund --silent)
  export NODE_PATH=/usr/share/nodejs EMSDK_PYTHON=/usr/bin/python3
  emcmake cmake -S "$root" -B build-web -DCMAKE_BUILD_TYPE=Release \
        -DVANDREL_DEMO_RUN="$root/build/run" >/dev/null
  cmake --build build-web -j "$jobs"
}

# The Windows programs: the host build's tools make the demo firmware and the
# icon, then MinGW-w64 builds the rest into build-win/ (FLTK from the vendored
# source, once), and CPack the zip and the installer.
build_windows() {
  cmake -S "$root" -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j "$jobs" --target firmware icon
  JOBS=$jobs cmake -S "$root" -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=ON -DVANDREL_HOST_BUILD="$root/build" >/dev/null
  cmake --build build-win -j "$jobs"
  (cd build-win && cpack -G ZIP >/dev/null && cpack -G NSIS >/dev/null)
}

# The page in headless chromium (tests/web), puppeteer-core from npm.
test_web() {
  (cd tests/web && npm ci --no-audit --no-fund --silent) &&
  node tests/web/web_test.mjs build-web/site build/bin build/run build/firmware/disk build-web/test
}

case "${1:-}" in
  run)
    install_packages "${run_packages[@]}"
    build_program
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
    packages+=("${web_packages[@]}" "${windows_packages[@]}")
    install_packages
    build build -DCMAKE_BUILD_TYPE=Release
    build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_SANITIZE=ON -DVANDREL_NATIVE=OFF
    status=0
    (cd build && ctest --output-on-failure -j "$jobs") || status=1
    # The sanitizer build runs the unit tests; the window tests run in the release build.
    (cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" -L unit) || status=1
    # Each fuzz target for a short while over its corpus, so they keep working.
    build_fuzz && run_fuzz 20 || status=1
    # The web page, built and tried in a real browser.
    { build_web && test_web; } || status=1
    # The Windows programs, their unit tests and the programs under wine.
    { build_windows && (cd build-win && ctest --output-on-failure -j "$jobs"); } || status=1
    exit $status
    ;;
  web)
    packages+=("${web_packages[@]}")
    install_packages
    build_web
    ;;
  windows)
    install_packages "${run_packages[@]}" imagemagick "${windows_packages[@]}"
    build_windows
    ;;
  fuzz)
    install_packages
    build_fuzz
    run_fuzz "${2:-300}"
    ;;
  coverage)
    packages+=("${coverage_packages[@]}")
    install_packages
    # -O1: lines close to the source, and runs fast enough for the window tests.
    build build-coverage -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVANDREL_COVERAGE=ON
    find build-coverage -name '*.gcda' -delete
    status=0
    (cd build-coverage && ctest -j "$jobs") || status=1
    # The program's own sources only: not the tests, the benchmarks or what the build made.
    rm -rf build-coverage/coverage && mkdir -p build-coverage/coverage
    gcovr --root "$root" --object-directory build-coverage -j "$jobs" \
          --exclude "$root/tests/" --exclude "$root/bench/" --exclude "$root/build[^/]*/" \
          --html-details build-coverage/coverage/index.html --print-summary || status=1
    echo "dev.sh: the report: build-coverage/coverage/index.html"
    exit $status
    ;;
  mutants)
    [ $# -ge 2 ] || { echo "usage: ./dev.sh mutants LIST [OPTIONS]" >&2; exit 2; }
    install_packages
    exec python3 tools/mutants/mutants.py --jobs "$jobs" "${@:2}"
    ;;
  -h | --help)
    # The commands as this file's opening lines describe them.
    echo "Usage: ./dev.sh run | test | build | web | windows | fuzz [SECONDS] | coverage | mutants LIST"
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    ;;
  *)
    echo "usage: ./dev.sh run | test | build | web | windows | fuzz [SECONDS] | coverage | mutants LIST" >&2
    echo "Try './dev.sh --help' for more information." >&2
    exit 2
    ;;
esac
