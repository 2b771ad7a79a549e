#!/usr/bin/env bash
# test_cli.sh: drives vandrel-img as a script would: builds an image from a
# directory, lists it, splits it back and compares every file; then the failure
# exits. Usage: test_cli.sh PATH_TO_vandrel-img
set -u
img_tool=$1
work=$(mktemp -d /tmp/vandrel-img-test-XXXXXX)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

mkdir src out
printf 'MOD\n' > ascii.def
head -c 49152 /dev/urandom > src/PC.BootFile
head -c 49152 /dev/urandom > src/PC.BootFile.Back
head -c 131072 /dev/urandom > src/PC.DumpFile
head -c 131072 /dev/urandom > src/PC.Dump1File
head -c 5000 /dev/urandom > src/data.bin
: > src/empty.txt
printf 'MODULE a;\r\nEND a.\r\n' > src/Prog.MOD

"$img_tool" --help > help.txt; rc=$?
[ $rc -eq 0 ] || fail "--help exits $rc"
for word in make split list --fixlf; do
  grep -q -- "$word" help.txt || fail "--help does not mention $word"
done

"$img_tool" make src disk.img --fixlf > make.out 2> make.err; rc=$?
[ $rc -eq 0 ] || fail "make exits $rc"
[ "$(stat -c %s disk.img 2>/dev/null)" = 9633792 ] || fail "image size"
grep -q '^Writing image file disk.img$' make.out || fail "make: no success line"
grep -q '@' make.out && fail "make: format codes in the output"
[ "$(grep -c '^@fadd \[0' make_img.log)" = 3 ] || fail "make_img.log lines"

"$img_tool" list disk.img > list.out; rc=$?
[ $rc -eq 0 ] || fail "list exits $rc"
grep -q -- '-ID--TP--PR---' list.out || fail "list: header"
grep -qE '^ +[0-9]+   \.   \. +data.bin   5000 ' list.out || fail "list: data.bin row"
[ -e split_img.log ] && fail "list wrote split_img.log"
[ -z "$(ls out)" ] || fail "list wrote files"

"$img_tool" split disk.img out --fixlf > split.out; rc=$?
[ $rc -eq 0 ] || fail "split exits $rc"
grep -q '@' split.out && fail "split: format codes in the output"
for f in PC.BootFile PC.BootFile.Back PC.DumpFile PC.Dump1File data.bin empty.txt; do
  cmp -s "src/$f" "out/$f" || fail "split: $f differs"
done
printf 'MODULE a; \nEND a. \n' | cmp -s - out/Prog.MOD || fail "split: Prog.MOD line ends"
[ "$(stat -c %s out/FS.FileDirectory)" = 196608 ] || fail "split: FS.FileDirectory"
grep -q 'Prog.MOD' split_img.log || fail "split_img.log"

"$img_tool" list missing.img > miss.out; rc=$?
[ $rc -ne 0 ] || fail "list of a missing image exits 0"
grep -q '^Imagefile missing.img not found$' miss.out || fail "list: not-found line"
"$img_tool" split missing.img out > /dev/null; rc=$?
[ $rc -ne 0 ] || fail "split of a missing image exits 0"
"$img_tool" split disk.img no-such-dir > /dev/null 2>&1; rc=$?
[ $rc -ne 0 ] || fail "split into a missing directory exits 0"
"$img_tool" make no-such-dir other.img > nodir.out; rc=$?
[ $rc -ne 0 ] || fail "make from a missing directory exits 0"
grep -q '^cannot open directory no-such-dir$' nodir.out || fail "make: directory line"
[ -e other.img ] && fail "make from a missing directory wrote an image"
"$img_tool" make src no-such-dir/x.img > badimg.out; rc=$?
[ $rc -ne 0 ] || fail "make into an unwritable path exits 0"
grep -q '^Writing image file' badimg.out && fail "make: success line after a failed write"
"$img_tool" frobnicate a b > /dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || fail "unknown subcommand exits $rc"
"$img_tool" > /dev/null 2>&1; rc=$?
[ $rc -eq 2 ] || fail "no arguments exits $rc"

if [ $fails -ne 0 ]; then echo "$fails check(s) failed"; exit 1; fi
echo "all vandrel-img checks passed"
