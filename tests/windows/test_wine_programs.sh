#!/usr/bin/env bash
# test_wine_programs.sh: the Windows build's programs under wine, beside the
# Linux build's. The demo runs headless with every engine and gives the same
# screenshot and state file, byte for byte, as the Linux program; a file name
# with non-ASCII letters works; a second vandrel.exe on an image in use gets
# write-back off and says so; an image rewrite killed at any moment leaves the
# old image or the new one.
# Usage: test_wine_programs.sh WINE_RUN WIN_BIN LINUX_BIN DEMO_DIR
set -u
wine=$(realpath "$1") win_bin=$(realpath "$2") linux_bin=$(realpath "$3") demo=$(realpath "$4")
work=$(mktemp -d /tmp/vandrel-wine-XXXXXX)
first=
trap '[ -n "$first" ] && kill -KILL "$first" 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# The demo booted, the cartridge listed, then saved and shown by the console.
printf 'step 30000000\nsave s.vst\nscreenshot s.png\nquit\n' > "$work/commands"
for engine in native blocks step; do
  for host in linux win; do
    d=$work/$host-$engine
    cp -r "$demo" "$d"
    if [ $host = linux ]; then
      (cd "$d" && timeout 120 "$linux_bin/vandrel" --headless --console --quiet --engine=$engine \
        --keys ' dir\r' < "$work/commands" > out 2> err) || fail "$host $engine: exit $? ($(cat "$d/err"))"
    else
      (cd "$d" && timeout 300 "$wine" "$win_bin/vandrel.exe" --headless --console --quiet --engine=$engine \
        --keys ' dir\r' < "$work/commands" > out 2> err) || fail "$host $engine: exit $? ($(cat "$d/err"))"
    fi
  done
  for f in s.png s.vst; do
    [ -s "$work/linux-$engine/$f" ] || fail "linux $engine: no $f"
    cmp -s "$work/linux-$engine/$f" "$work/win-$engine/$f" || fail "$engine: $f differs from the Linux build's"
  done
done
cmp -s "$work/win-native/s.png" "$work/win-step/s.png" || fail "the engines' screenshots differ"

# An image and a floppy directory of non-ASCII names, and a screenshot's.
u=$work/utf8
cp -r "$demo" "$u"
mkdir "$u/Bänder"
mv "$u/img/dsk_1.img" "$u/Bänder/Platte-ü.img"
mv "$u/floppy" "$u/Diskette-é"
(cd "$u" && timeout 300 "$wine" "$win_bin/vandrel.exe" --headless --quiet --set 'Imagedir=Bänder' \
  --set 'Image=Platte-ü.img' --set 'Floppydir=Diskette-é' --keys ' dir\r' --seconds 4 \
  --screenshot 'Bild-ö.png' > out 2> err) || fail "non-ASCII names: exit $? ($(cat "$u/err"))"
[ -s "$u/Bild-ö.png" ] || fail "non-ASCII names: no screenshot"
grep -q "Platte-ü.img\|cannot\|Cannot" "$u/err" && fail "non-ASCII names: $(cat "$u/err")"

# Two instances on one image: the first holds it, the second says so.
o=$work/owner
cp -r "$demo" "$o"
printf 'DskWrtBk = Y\n' > "$o/vandrel.ini"
cp "$o/img/dsk_1.img" "$work/before.img"
(cd "$o" && exec "$wine" "$win_bin/vandrel.exe" --headless --real-speed --keys ' dir\r' --seconds 600 \
  > first.out 2> first.err) &
first=$!
started=$(date +%s)
for _ in $(seq 600); do
  grep -q '^Disk image opened\.' "$o/first.out" 2>/dev/null && break
  kill -0 "$first" 2>/dev/null || { fail "the first vandrel.exe ended: $(cat "$o/first.err")"; break; }
  sleep 0.1
done
grep -q '^Disk image opened\.' "$o/first.out" ||
  fail "the first vandrel.exe did not load the image in $(($(date +%s) - started)) s: $(tail -3 "$o/first.out") $(cat "$o/first.err")"
(cd "$o" && timeout 120 "$wine" "$win_bin/vandrel.exe" --headless --keys ' dir\r' --seconds 4 \
  > second.out 2> second.err) || fail "the second vandrel.exe exits $? ($(cat "$o/second.err"))"
grep -Eq -- '^-- Vandrel : Disk image img/dsk_1.img is in use by process [0-9]+: loaded with write-back off --' \
  "$o/second.err" || fail "the second vandrel.exe does not say the image is in use: $(cat "$o/second.err")"
timeout 60 "$wine" "$win_bin/vandrel-img.exe" split "$o/img/dsk_1.img" "$work" > /dev/null 2> "$work/split.err"
[ $? -eq 1 ] || fail "vandrel-img.exe split of the image in use does not fail ($(cat "$work/split.err"))"
grep -q "is in use by process" "$work/split.err" || fail "vandrel-img.exe does not name the owner"
kill -KILL "$first"
wait "$first" 2>/dev/null
first=
cmp -s "$work/before.img" "$o/img/dsk_1.img" || fail "the image changed"
# The killed holder's lock went with it.
(cd "$o" && timeout 120 "$wine" "$win_bin/vandrel.exe" --headless --keys ' dir\r' --seconds 4 \
  > third.out 2> third.err) || fail "the third vandrel.exe exits $? ($(cat "$o/third.err"))"
grep -q "in use" "$o/third.err" && fail "the image stays in use after its holder was killed: $(cat "$o/third.err")"

# An image rewritten whole (vandrel-img make) and killed at moments across
# its run: the image is the old one or the new one, never a mix.
k=$work/kill
mkdir -p "$k/a" "$k/b"
printf 'one\r' > "$k/a/ONE.TXT"
for f in PC.BootFile PC.BootFile.Back PC.DumpFile PC.Dump1File; do touch "$k/a/$f" "$k/b/$f"; done
for i in $(seq 10); do head -c 150000 /dev/urandom > "$k/b/PART$i.DAT"; done
timeout 60 "$wine" "$win_bin/vandrel-img.exe" make "$k/a" "$k/old.img" > /dev/null 2> "$k/make.err" ||
  fail "make a: exit $? ($(cat "$k/make.err"))"
timeout 60 "$wine" "$win_bin/vandrel-img.exe" make "$k/b" "$k/new.img" > /dev/null 2> "$k/make.err" ||
  fail "make b: exit $? ($(cat "$k/make.err"))"
olds=0 news=0
for delay in 0.05 0.1 0.15 0.2 0.3 0.4 0.6 0.8; do
  cp "$k/old.img" "$k/t.img"
  "$wine" "$win_bin/vandrel-img.exe" make "$k/b" "$k/t.img" > /dev/null 2>&1 &
  p=$!
  sleep $delay
  kill -KILL $p 2>/dev/null
  wait $p 2>/dev/null
  # The image's fixed files carry the minute they were made in: where a new
  # minute began since new.img was made, the new image is made again.
  if cmp -s "$k/t.img" "$k/old.img"; then olds=$((olds + 1))
  elif cmp -s "$k/t.img" "$k/new.img"; then news=$((news + 1))
  elif timeout 60 "$wine" "$win_bin/vandrel-img.exe" make "$k/b" "$k/new.img" > /dev/null 2>&1 &&
    cmp -s "$k/t.img" "$k/new.img"; then news=$((news + 1))
  else fail "killed after ${delay}s: the image is torn ($(stat -c %s "$k/t.img" 2>&1) bytes; $(ls "$k"))"
  fi
done
echo "killed rewrites: $olds left the old image, $news the new one"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))
