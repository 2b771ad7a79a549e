#!/usr/bin/env bash
# test_image_owner.sh: two real Vandrels and vandrel-img on one cartridge. The
# first Vandrel to load the image owns it; a second one loads it with
# write-back off and says so, vandrel-img refuses to make or split it (status
# 1, naming the owner), and nobody rewrites an image that was only read.
# Usage: test_image_owner.sh VANDREL VANDREL_IMG RUN_DIR
set -u
vandrel=$(realpath "$1")
img_tool=$(realpath "$2")
work=$(mktemp -d /tmp/vandrel-owner-XXXXXX)
first=
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
cp -r "$3"/. "$work"/ || exit 1
cd "$work" || exit 1
printf 'DskWrtBk = Y\n' > vandrel.ini
cp img/dsk_1.img before.img
ino_before=$(stat -c %i img/dsk_1.img)
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# The files of the image, to make it again from.
mkdir orig out
timeout 20 "$img_tool" split img/dsk_1.img orig > /dev/null 2>&1 || fail "the image does not split"
rm -f split_img.log

# The first: boots, lists the cartridge (which loads it), and keeps running
# (the trap ends it should the test fail).
"$vandrel" --headless --keys ' dir\r' --seconds 100000 > first.out 2> first.err &
first=$!
for _ in $(seq 600); do
  grep -q '^Disk image opened\.' first.out && break
  kill -0 "$first" 2>/dev/null || { fail "the first Vandrel ended: $(cat first.err)"; break; }
  sleep 0.05
done
grep -q '^Disk image opened\.' first.out || fail "the first Vandrel did not load the image"

# The second, on the same run directory.
timeout 60 "$vandrel" --headless --keys ' dir\r' --seconds 20 > second.out 2> second.err
rc=$?
[ $rc -eq 0 ] || fail "the second Vandrel exits $rc"
grep -qx -- "-- Vandrel : Disk image img/dsk_1.img is in use by process $first: loaded with write-back off --" \
  second.err || fail "the second Vandrel does not say the image is in use: $(cat second.err)"
grep -qx "Disk image in use by process $first: write-back is off for it." second.out ||
  fail "the second Vandrel's message box does not say so"

timeout 20 "$img_tool" make orig img/dsk_1.img > make.out 2> make.err
rc=$?
[ $rc -eq 1 ] || fail "make of the image in use exits $rc"
grep -qx "vandrel-img: Image file img/dsk_1.img is in use by process $first" make.err ||
  fail "make does not name the owner: $(cat make.err)"
timeout 20 "$img_tool" split img/dsk_1.img out > split.out 2> split.err
rc=$?
[ $rc -eq 1 ] || fail "split of the image in use exits $rc"
grep -qx "vandrel-img: Image file img/dsk_1.img is in use by process $first" split.err ||
  fail "split does not name the owner: $(cat split.err)"
[ -z "$(ls out)" ] || fail "split wrote files of the image in use"

# The first ends by SIGTERM, normally; it only read the image.
kill -TERM "$first"
for _ in $(seq 600); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$first" 2>/dev/null && { kill -KILL "$first"; fail "the first Vandrel does not end within 30 s of SIGTERM"; }
wait "$first"
rc=$?
first=
[ $rc -eq 0 ] || fail "the first Vandrel exits $rc after SIGTERM"
grep -qx 'Disk image not written: no sector was written since it was loaded.' first.out ||
  fail "the first Vandrel does not say it wrote nothing"
cmp -s before.img img/dsk_1.img || fail "the image changed"
[ "$(stat -c %i img/dsk_1.img)" = "$ino_before" ] || fail "the image was rewritten"
[ -z "$(ls -A img | grep -v '^dsk_1.img$')" ] || fail "files left beside the image: $(ls -A img)"

# Free again: the tools work on it.
timeout 20 "$img_tool" split img/dsk_1.img out > split2.out 2> split2.err || fail "split after the exit fails"
timeout 20 "$img_tool" make orig img/dsk_1.img > make2.out 2> make2.err || fail "make after the exit fails"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))
