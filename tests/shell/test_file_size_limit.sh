#!/usr/bin/env bash
# The programs under a real file-size limit (ulimit -f): a write past it must
# fail with EFBIG and take the program's reported path (a message, the old file
# kept, no scratch file left), never kill the program with SIGXFSZ.
# usage: test_file_size_limit.sh VANDREL_IMG FRAMEFOLD
set -u
img_tool=$(realpath "$1")
framefold=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { # check DESCRIPTION CONDITION...
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

# vandrel-img make: a 9,633,792-byte image under a 1 MiB limit.
mkdir -p "$work/img/src"
printf 'hello\n' > "$work/img/src/HELLO.TXT"
printf 'the old image' > "$work/img/out.img"
(cd "$work/img" && ulimit -f 1024 && exec "$img_tool" make src out.img) >"$work/img/log" 2>&1
status=$?
check "vandrel-img make exits with 1, not by a signal (status $status)" test "$status" -eq 1
check "vandrel-img says the image was not written" grep -q "Cannot write image file out.img" "$work/img/log"
check "vandrel-img keeps the old image" test "$(cat "$work/img/out.img")" = "the old image"
leftover=$(cd "$work/img" && ls -A | grep -v -x -e src -e out.img -e log -e make_img.log)
check "vandrel-img leaves no scratch file ($leftover)" test -z "$leftover"

# framefold: an 81,664-byte portrait frame becomes a larger BMP; the limit is 40 KiB.
mkdir -p "$work/vid"
head -c 81664 /dev/zero | tr '\0' '\125' > "$work/vid/li0001.bmp"
cp "$work/vid/li0001.bmp" "$work/frame.orig"
(cd "$work/vid" && ulimit -f 40 && exec "$framefold" li0001.bmp) >"$work/ff.log" 2>&1
status=$?
check "framefold exits with 1 (a frame not converted), not by a signal (status $status)" test "$status" -eq 1
check "framefold says the frame was left unchanged" grep -q "li0001.bmp: cannot write the BMP (File too large), left unchanged" "$work/ff.log"
check "framefold keeps the frame" cmp -s "$work/vid/li0001.bmp" "$work/frame.orig"
check "framefold leaves no scratch file" test "$(ls -A "$work/vid")" = "li0001.bmp"

[ $fail -eq 0 ] && echo "all file-size limit checks passed"
exit $fail
