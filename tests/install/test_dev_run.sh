#!/usr/bin/env bash
# test_dev_run.sh: a fresh clone as the README has a new user take it:
# `./dev.sh --help` lists the commands, `./dev.sh run` builds (here without a
# display, so the program it starts says how to run without a window), and
# then `cmake --install build --prefix P` installs every program, which works
# because the run built everything the install takes.
# Usage: test_dev_run.sh SOURCE_DIR
set -u
src=$(realpath "$1")
work=$(mktemp -d /tmp/vandrel-dev-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# The tracked files only, as a clone has them (no build directory).
mkdir "$work/clone"
(cd "$src" && git ls-files -z | xargs -0 cp --parents -t "$work/clone") || { echo "FAIL: cannot copy the tree"; exit 1; }
cd "$work/clone" || exit 1

./dev.sh --help > help.out 2> help.err; rc=$?
[ $rc -eq 0 ] || fail "./dev.sh --help: status $rc"
[ -s help.err ] && fail "./dev.sh --help wrote to standard error: $(head -1 help.err)"
for cmd in run test build web fuzz; do
  grep -q "^  ./dev.sh $cmd" help.out || fail "./dev.sh --help does not describe '$cmd'"
done
./dev.sh no-such-command > bad.out 2> bad.err; rc=$?
[ $rc -eq 2 ] || fail "./dev.sh no-such-command: status $rc"

# The packages are there already (dpkg-query finds them): the run only builds.
env -u DISPLAY JOBS="${JOBS:-2}" timeout 1500 ./dev.sh run > run.out 2>&1; rc=$?
[ $rc -eq 1 ] || { fail "./dev.sh run without a display: status $rc"; tail -30 run.out; }
grep -qx -- '-- built' run.out || fail "./dev.sh run did not build"
grep -qx 'vandrel: cannot open the X display (DISPLAY not set); use --headless to run without a window' run.out ||
  fail "./dev.sh run without a display: $(tail -1 run.out)"

cmake --install build --prefix "$work/prefix" > install.out 2>&1 || { fail "cmake --install after ./dev.sh run"; tail -5 install.out; }
for prog in vandrel vandrel-img vandrel-masm vandrel-dis vandrel-bcasm portwright trackhound framefold; do
  [ -x "$work/prefix/bin/$prog" ] || fail "bin/$prog not installed"
done
[ -f "$work/prefix/share/vandrel/demo/img/dsk_1.img" ] || fail "the demo firmware is not installed"

if [ $fails -ne 0 ]; then echo "$fails check(s) failed"; exit 1; fi
echo "dev.sh run, then cmake --install, as the README says"
