#!/usr/bin/env bash
# test_cli.sh: drives vandrel-img as a script would: the command line itself
# (help, version, wrong use), building an image from a directory, listing it,
# splitting it back and comparing every file; then the failures, each with its
# exit status, the log on standard output and the errors on standard error.
# Usage: test_cli.sh PATH_TO_vandrel-img
set -u
img_tool=$(realpath "$1")
work=$(mktemp -d /tmp/vandrel-img-test-XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# run NAME ARGS...: runs the tool with stdout in NAME.out, stderr in NAME.err
# and the exit status in $rc (a tool that blocks is stopped after 20 s).
run() {
  local name=$1; shift
  timeout 20 "$img_tool" "$@" > "$name.out" 2> "$name.err"
  rc=$?
}

mkdir src out
printf 'MOD\n' > ascii.def
head -c 49152 /dev/urandom > src/PC.BootFile
head -c 49152 /dev/urandom > src/PC.BootFile.Back
head -c 131072 /dev/urandom > src/PC.DumpFile
head -c 131072 /dev/urandom > src/PC.Dump1File
head -c 5000 /dev/urandom > src/data.bin
: > src/empty.txt
printf 'MODULE a;\r\nEND a.\r\n' > src/Prog.MOD

# ---- The command line ------------------------------------------------------
run help --help
[ $rc -eq 0 ] || fail "--help exits $rc"
[ -s help.err ] && fail "--help writes to standard error"
head -1 help.out | grep -q '^Usage: vandrel-img make' || fail "--help does not start with the usage"
for word in make split list --fixlf --version; do
  grep -q -- "$word" help.out || fail "--help does not mention $word"
done
run helpshort -h
cmp -s help.out helpshort.out || fail "-h differs from --help"

run version --version
[ $rc -eq 0 ] || fail "--version exits $rc"
grep -qE '^vandrel-img \(Vandrel\) [0-9]+\.[0-9]+$' version.out || fail "--version: $(cat version.out)"

# Every wrong command line: usage on standard error only, status 2, nothing done.
while IFS='|' read -r label args; do
  # shellcheck disable=SC2086
  run wrong $args
  [ $rc -eq 2 ] || fail "$label exits $rc"
  [ -s wrong.out ] && fail "$label writes to standard output"
  grep -q '^Usage: vandrel-img' wrong.err || fail "$label: no usage on standard error"
done <<'EOF'
no arguments|
unknown command|frobnicate a b
unknown option|--frobnicate list disk.img
make without image|make src
make with an extra argument|make src disk.img more
split without target|split disk.img
list with two images|list a.img b.img
EOF
[ -e disk.img ] && fail "a wrong command line wrote an image"

# ---- make, list, split -------------------------------------------------------
run make make src disk.img --fixlf
[ $rc -eq 0 ] || fail "make exits $rc"
[ "$(stat -c %s disk.img 2>/dev/null)" = 9633792 ] || fail "image size"
grep -q '^Writing image file disk.img$' make.out || fail "make: no success line"
grep -q '@' make.out make.err && fail "make: format codes in the output"
[ -s make.err ] && fail "make of a complete directory writes to standard error: $(cat make.err)"
[ "$(grep -c '^@fadd \[0' make_img.log)" = 3 ] || fail "make_img.log lines"

run list list disk.img
[ $rc -eq 0 ] || fail "list exits $rc"
grep -q -- '-ID--TP--PR---' list.out || fail "list: header"
grep -qE '^ +[0-9]+   \.   \. +data.bin   5000 ' list.out || fail "list: data.bin row"
[ -s list.err ] && fail "list of a good image writes to standard error"
[ -e split_img.log ] && fail "list wrote split_img.log"
[ -z "$(ls out)" ] || fail "list wrote files"

run split split disk.img out --fixlf
[ $rc -eq 0 ] || fail "split exits $rc"
grep -q '@' split.out split.err && fail "split: format codes in the output"
for f in PC.BootFile PC.BootFile.Back PC.DumpFile PC.Dump1File data.bin empty.txt; do
  cmp -s "src/$f" "out/$f" || fail "split: $f differs"
done
printf 'MODULE a; \nEND a. \n' | cmp -s - out/Prog.MOD || fail "split: Prog.MOD line ends"
[ "$(stat -c %s out/FS.FileDirectory)" = 196608 ] || fail "split: FS.FileDirectory"
grep -q 'Prog.MOD' split_img.log || fail "split_img.log"

# ---- ascii.def only with --fixlf -------------------------------------------------
mkdir nodef && cp src/Prog.MOD nodef/
(cd nodef && "$img_tool" make . ../plain.img > ../nodef.out 2> ../nodef.err); rc=$?
grep -q 'ascii.def' nodef.err && fail "make without --fixlf looked for ascii.def"
(cd nodef && "$img_tool" make --fixlf . ../plain.img > ../nodef.out 2> ../nodef.err)
grep -q 'ascii.def definitions file not found' nodef.err || fail "make --fixlf: no word on the missing ascii.def"

# ---- make that leaves files out: status 1, the image is still written -------------
mkdir partial && head -c 300000 /dev/urandom > partial/huge.bin && echo hi > 'partial/a name'
run partial make partial partial.img
[ $rc -eq 1 ] || fail "make that left files out exits $rc"
[ "$(stat -c %s partial.img 2>/dev/null)" = 9633792 ] || fail "make that left files out wrote no image"
grep -q '^vandrel-img: Required file missing : PC.BootFile$' partial.err || fail "make: missing boot file not on standard error"
[ "$(grep -c 'file not added.' partial.err)" = 5 ] || fail "make: 'not added' lines: $(cat partial.err)"
grep -q '^  name with a blank: the file will be called a$' partial.err || fail "make: no word on the blank"
grep -q '^vandrel-img: 5 files of partial not added to partial.img$' partial.err || fail "make: no summary"
grep -q 'not added' partial.out && fail "make: errors on standard output"

# ---- split keeps every file of colliding names -------------------------------------
mkdir coll collout
cp src/PC.* coll/
echo one > 'coll/same one'; echo two > 'coll/same two'
run coll make coll coll.img
[ $rc -eq 0 ] || fail "make of colliding names exits $rc"
run collsplit split coll.img collout
[ $rc -eq 0 ] || fail "split of colliding names exits $rc"
[ "$(cat collout/same collout/same~2 | sort | tr '\n' ' ')" = "one two " ] || fail "split: colliding names lost a file"
grep -q "^  same was already written by this split: this file is written as same~2$" collsplit.err ||
  fail "split: no word on the renamed file"

# ---- failures --------------------------------------------------------------------------
run miss list missing.img
[ $rc -eq 1 ] || fail "list of a missing image exits $rc"
[ "$(cat miss.err)" = "vandrel-img: missing.img: No such file or directory" ] ||
  fail "list of a missing image: not the one line of its reason"
[ -s miss.out ] && grep -q 'not found' miss.out && fail "list: the error went to standard output"

mkfifo pipe.img
run fifo list pipe.img
[ $rc -eq 1 ] || fail "list of a FIFO exits $rc (124: it blocked)"
[ "$(cat fifo.err)" = "vandrel-img: pipe.img: not a regular file" ] || fail "list of a FIFO: no reason"
run fifosplit split pipe.img out
[ $rc -eq 1 ] || fail "split of a FIFO exits $rc (124: it blocked)"
run dev list /dev/zero
[ $rc -eq 1 ] || fail "list of /dev/zero exits $rc"

head -c 9633792 /dev/zero > zeros.img
run zeros list zeros.img
[ $rc -eq 1 ] || fail "list of a file of zeros exits $rc"
grep -q '^vandrel-img: zeros.img is not a Medos image: no file directory at page 2256$' zeros.err ||
  fail "list: not-Medos line"
grep -q -- '-ID--' zeros.out && fail "list of a file of zeros shows a listing"
head -c 1000 /dev/urandom > short.img
run short list short.img
[ $rc -eq 1 ] || fail "list of a short file exits $rc"
grep -q '^vandrel-img: short.img is not a Medos image: 1000 bytes, not 9633792$' short.err || fail "list: size line"

run miss split missing.img out
[ $rc -eq 1 ] || fail "split of a missing image exits $rc"
run nodir split disk.img no-such-dir
[ $rc -eq 1 ] || fail "split into a missing directory exits $rc"
grep -q '^vandrel-img: no-such-dir: No such file or directory$' nodir.err || fail "split: no reason for the directory"
run notdir split disk.img disk.img
[ $rc -eq 1 ] || fail "split into a file exits $rc"
grep -q '^vandrel-img: disk.img: Not a directory$' notdir.err || fail "split into a file: no reason"

rm -f make_img.log
run nosrc make no-such-dir other.img
[ $rc -eq 1 ] || fail "make from a missing directory exits $rc"
[ "$(cat nosrc.err)" = "vandrel-img: no-such-dir: No such file or directory" ] ||
  fail "make from a missing directory: not the one line of its reason"
[ -s nosrc.out ] && fail "make from a missing directory formatted or logged"
[ -e make_img.log ] && fail "make from a missing directory wrote make_img.log"
[ -e other.img ] && fail "make from a missing directory wrote an image"
run badimg make src no-such-dir/x.img
[ $rc -eq 1 ] || fail "make into an unwritable path exits $rc"
grep -q '^Writing image file' badimg.out && fail "make: success line after a failed write"
grep -q '^vandrel-img: Cannot write image file no-such-dir/x.img$' badimg.err || fail "make: no failure line"
grep -q '^  No such file or directory$' badimg.err || fail "make: no reason for the failed write"
# Every error line names the program (an indented one goes on with the line before).
for e in zeros short partial badimg; do
  grep -v -e '^vandrel-img: ' -e '^ ' "$e.err" | grep -q . && fail "$e: a line without the program's name: $(grep -v -e '^vandrel-img: ' -e '^ ' "$e.err" | head -1)"
done

# ---- Signals ------------------------------------------------------------------
# SIGTERM at any moment of a make or a split leaves no temporary file: the
# image and every file are whole or not there.
temps() { ls -A "$@" | grep -E '^\..+\.[A-Za-z0-9]{6}$'; }
mkdir sigsrc sigout
"$img_tool" split disk.img sigsrc > /dev/null 2>&1 || fail "split for the signal checks fails"
for i in 0 1 2 3 4 5 6 7 8 9; do
  "$img_tool" make sigsrc sig.img > /dev/null 2>&1 &
  sleep "0.00$((i * 5 / 10))$((i * 5 % 10))"
  kill -TERM $! 2>/dev/null
  wait $!
  [ -n "$(temps .)" ] && fail "a temporary file survives SIGTERM in make: $(temps .)"
  [ -e sig.img ] && [ "$(stat -c %s sig.img)" -ne 9633792 ] && fail "make left a part of an image"
  "$img_tool" split disk.img sigout > /dev/null 2>&1 &
  sleep "0.0$((i * 2))"
  kill -TERM $! 2>/dev/null
  wait $!
  [ -n "$(temps . sigout)" ] && fail "a temporary file survives SIGTERM in split: $(temps . sigout)"
done

if [ $fails -ne 0 ]; then echo "$fails check(s) failed"; exit 1; fi
echo "all vandrel-img checks passed"
