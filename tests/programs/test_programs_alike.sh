#!/bin/bash
# test_programs_alike.sh: every program of Vandrel behaves alike on its command
# line: -h is --help and -V is --version (status 0, on standard output), the
# help begins with its usage line, a wrong option is a usage error (status 2)
# whose message starts with the program's own name, and a failure names the
# program too.
# Usage: test_programs_alike.sh BIN_DIR
set -u
bin=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cd "$t" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# program, the name it calls itself, the start of its usage line
programs=(
  "vandrel vandrel Usage: vandrel "
  "vandrel-img vandrel-img Usage: vandrel-img "
  "vandrel-masm vandrel-masm Usage: vandrel-masm "
  "vandrel-dis vandrel-dis Usage: vandrel-dis "
  "vandrel-bcasm vandrel-bcasm Usage: vandrel-bcasm "
  "vandrel-bootfont vandrel-bootfont Usage: vandrel-bootfont "
  "portwright portwright Usage: portwright "
  "trackhound Trackhound Usage : Trackhound "
  "framefold framefold Usage: framefold "
)
for entry in "${programs[@]}"; do
  read -r prog name usage <<<"$entry"
  exe=$bin/$prog
  [ -x "$exe" ] || { fail "$prog: not built"; continue; }
  for pair in "-h --help" "-V --version"; do
    read -r short long <<<"$pair"
    timeout 10 "$exe" "$short" >short.out 2>short.err </dev/null; rs=$?
    timeout 10 "$exe" "$long" >long.out 2>long.err </dev/null; rl=$?
    [ $rs -eq 0 ] && [ $rl -eq 0 ] || fail "$prog $short/$long: status $rs/$rl"
    cmp -s short.out long.out || fail "$prog: $short differs from $long"
    [ -s short.out ] || fail "$prog $short: nothing on standard output"
    [ -s short.err ] && fail "$prog $short: $(head -1 short.err)"
  done
  head -1 short.out | grep -qx "$name (Vandrel) [0-9.]*" || fail "$prog -V: $(head -1 short.out)"
  timeout 10 "$exe" -h </dev/null | head -1 | grep -qF "$usage" || fail "$prog -h: not '$usage...' first"
  timeout 10 "$exe" --no-such-option >bad.out 2>bad.err </dev/null; rc=$?
  [ $rc -eq 2 ] || fail "$prog --no-such-option: status $rc"
  [ -s bad.out ] && fail "$prog --no-such-option: output on standard output"
  head -1 bad.err | grep -q "^$name: " || fail "$prog --no-such-option: '$(head -1 bad.err)'"
done

# A failure, each program's kind: its first line of complaint names it.
failures=(
  "vandrel|vandrel|-C no-such-dir --headless"
  "vandrel-img|vandrel-img|list no-such.img"
  "vandrel-masm|vandrel-masm|no-such.mc -o out"
  "vandrel-dis|vandrel-dis|no-such-dir"
  "vandrel-bcasm|vandrel-bcasm|no-such.bc"
  "vandrel-bootfont|vandrel-bootfont|--font no-such.pcf no-such.txt"
  "framefold|framefold|no-such-frame"
)
for entry in "${failures[@]}"; do
  IFS='|' read -r prog name args <<<"$entry"
  # shellcheck disable=SC2086
  timeout 10 "$bin/$prog" $args >f.out 2>f.err </dev/null; rc=$?
  [ $rc -eq 1 ] || fail "$prog $args: status $rc"
  grep -v "^$name: " f.err | grep -q . && fail "$prog $args: a line without its name: $(grep -v "^$name: " f.err | head -1)"
  [ -s f.err ] || fail "$prog $args: nothing on standard error"
done

if [ $fails -ne 0 ]; then echo "$fails check(s) failed"; exit 1; fi
echo "all programs alike"
