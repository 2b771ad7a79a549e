#!/usr/bin/env bash
# test_install_tree.sh: `cmake --install` into a scratch prefix, then the tree
# moved elsewhere (the install is relocatable): every program there and only
# the programs, a manual page of each that groff renders without a warning,
# the desktop entry valid, the icon, the demo firmware as built, the bash
# completion; then the installed vandrel started as from a menu, in an empty
# home: it makes the user's run directory from the demo (keeping the file the
# user already put there), boots the demo as the build tree does, and on the
# next start just runs there.
# Usage: test_install_tree.sh BUILD_DIR
set -u
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
. "$here/demo_run.sh"
work=$(mktemp -d /tmp/vandrel-install-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

programs=(vandrel vandrel-img vandrel-masm vandrel-dis vandrel-bcasm portwright trackhound framefold)

cmake --install "$build" --prefix "$work/first" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
mv "$work/first" "$work/moved"
p=$work/moved

# The programs, each one running, and nothing else in bin/.
for prog in "${programs[@]}"; do
  [ -x "$p/bin/$prog" ] || fail "bin/$prog missing"
  "$p/bin/$prog" --version > "$work/v.out" 2>&1 && grep -q '1\.30' "$work/v.out" || fail "$prog --version: $(cat "$work/v.out")"
done
extra=$(ls "$p/bin" | grep -vxF -f <(printf '%s\n' "${programs[@]}"))
[ -z "$extra" ] || fail "bin/ holds more than the programs: $extra"

# A manual page of each program, rendering clean.
for prog in "${programs[@]}"; do
  page=$p/share/man/man1/$prog.1.gz
  if [ ! -f "$page" ]; then fail "man page of $prog missing"; continue; fi
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "man page of $prog: $warnings"
  zcat "$page" | grep -q '^\.SH "EXIT STATUS"' || fail "man page of $prog has no EXIT STATUS"
  zcat "$page" | grep -q '^\.SH EXAMPLES' || fail "man page of $prog has no EXAMPLES"
done

# The desktop entry, its icon and the docs.
desktop=$p/share/applications/vandrel.desktop
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'StartupWMClass=Vandrel' "$desktop" || fail "desktop entry without StartupWMClass=Vandrel"
# The icon in every size of the hicolor theme, each a PNG of its size.
for want in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  icon=$p/share/icons/hicolor/$want/apps/vandrel.png
  size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "none")' "$icon" 2>/dev/null)
  [ "$size" = "$want" ] || fail "icon: '$size' instead of a $want PNG"
done
for f in README.md copyright changelog.gz; do [ -f "$p/share/doc/vandrel/$f" ] || fail "doc/vandrel/$f missing"; done
# The help and the manual page lead an installed user there, not to a source tree.
zcat "$p/share/man/man1/vandrel.1.gz" | grep -q 'share/doc/vandrel' || fail "man vandrel does not name share/doc/vandrel"
"$p/bin/vandrel" --help | grep -q "share/doc/vandrel" || fail "vandrel --help does not name share/doc/vandrel"
"$p/bin/vandrel" --help | grep -q "'man vandrel'" || fail "vandrel --help does not name its manual page"

# The demo firmware as the build made it.
demo=$p/share/vandrel/demo
for f in mcode/r13-2-01a.rom mcode/r13-2-05a.rom mcode/jt_01.rom mcode/jt_03.rom mcode/mnemo.txt \
         img/dsk_1.img floppy/LETTER.TXT demo.cmd; do
  cmp -s "$demo/$f" "$build/firmware/demo/$f" || fail "demo/$f missing or not as built"
done

# Bash completion: options from the program's --help, and vandrel-img's commands.
complete_words() { # PROGRAM WORD...: what completing the last word offers
  bash -c '. "$1"; shift; prog=$1; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
           _vandrel_complete "$prog"; printf "%s\n" "${COMPREPLY[@]}"' _ \
    "$p/share/bash-completion/completions/vandrel" "$@"
}
for prog in "${programs[@]}"; do
  [ -f "$p/share/bash-completion/completions/$prog" ] || fail "no completion file for $prog"
done
[ "$(complete_words "$p/bin/vandrel" --head)" = --headless ] || fail "completion of vandrel --head: $(complete_words "$p/bin/vandrel" --head)"
[ "$(complete_words "$p/bin/vandrel-img" m)" = make ] || fail "completion of vandrel-img m"
complete_words "$p/bin/vandrel-img" make --fix | grep -qx -- --fixlf || fail "completion of vandrel-img make --fix"

# The first start from a menu: no mcode/ here, no -C, an empty home.
mkdir -p "$work/home" "$work/cwd"
run_dir=$work/home/.local/share/vandrel
mkdir -p "$run_dir"
printf 'my own commands\n' > "$run_dir/demo.cmd"
cp -r "$build/firmware/demo" "$work/ref"
demo_shot "$build/bin/vandrel" "$work/ref.png" -C "$work/ref" > "$work/ref.out" 2>&1 || fail "build tree's run: $(tail -3 "$work/ref.out")"
(cd "$work/cwd" && HOME=$work/home XDG_DATA_HOME= demo_shot "$p/bin/vandrel" "$work/first.png") > "$work/first.out" 2>&1 \
  || fail "installed first run: $(tail -3 "$work/first.out")"
demo_files=$(find "$demo" -type f | wc -l)
grep -qxF "vandrel: made the run directory $run_dir from the demo firmware in $demo ($((demo_files - 1)) files copied, 1 of yours kept)" \
  "$work/first.out" || fail "first run's line: $(head -2 "$work/first.out")"
[ "$(cat "$run_dir/demo.cmd")" = "my own commands" ] || fail "the user's demo.cmd was replaced"
cmp -s "$run_dir/img/dsk_1.img" "$demo/img/dsk_1.img" || fail "run directory's cartridge differs from the demo's"
cmp -s "$work/ref.png" "$work/first.png" || fail "installed run's screenshot differs from the build tree's"
[ -z "$(ls -A "$work/cwd")" ] || fail "the first run wrote into the directory it was started in: $(ls -A "$work/cwd")"

# The next start runs there without copying.
(cd "$work/cwd" && HOME=$work/home demo_shot "$p/bin/vandrel" "$work/second.png") > "$work/second.out" 2>&1 \
  || fail "installed second run: $(tail -3 "$work/second.out")"
grep -q 'made the run directory' "$work/second.out" && fail "the second run copied again"
cmp -s "$work/ref.png" "$work/second.png" || fail "second run's screenshot differs"

# A run directory that lacks a PROM image (a copy cut short by an older
# program) is completed from the demo: the missing files only.
rm "$run_dir/mcode/jt_03.rom" "$run_dir/floppy/LETTER.TXT"
(cd "$work/cwd" && HOME=$work/home demo_shot "$p/bin/vandrel" "$work/third.png") > "$work/third.out" 2>&1 \
  || fail "run in an incomplete run directory: $(tail -3 "$work/third.out")"
grep -qxF "vandrel: completed the run directory $run_dir from the demo firmware in $demo (2 missing files copied)" \
  "$work/third.out" || fail "completing line: $(head -2 "$work/third.out")"
cmp -s "$run_dir/mcode/jt_03.rom" "$demo/mcode/jt_03.rom" || fail "the missing PROM image was not copied"
[ "$(cat "$run_dir/demo.cmd")" = "my own commands" ] || fail "the user's demo.cmd was replaced"

# Two first starts at once: both run, one run directory, no scratch left.
mkdir -p "$work/home2"
for n in 1 2; do
  (cd "$work/cwd" && HOME=$work/home2 XDG_DATA_HOME= timeout 120 "$p/bin/vandrel" --headless --steps 1000 \
     > "$work/race$n.out" 2>&1; echo $? > "$work/race$n.rc") &
done
wait
for n in 1 2; do [ "$(cat "$work/race$n.rc")" = 0 ] || fail "first start $n of two: $(tail -3 "$work/race$n.out")"; done
[ "$(ls -A "$work/home2/.local/share")" = vandrel ] || fail "beside the run directory: $(ls -A "$work/home2/.local/share")"
[ "$(find "$work/home2/.local/share/vandrel" -type f | wc -l)" = "$demo_files" ] || fail "the raced run directory is incomplete"

# Files named on the command line are where the user typed them, though the
# run goes on in the run directory: the command file read from here, the
# screenshot written here; a missing one named with the path tried.
mkdir -p "$work/some/dir"
printf 'dir\r' > "$work/some/dir/mine.cmd"
(cd "$work/some/dir" && HOME=$work/home timeout 60 "$p/bin/vandrel" --headless --deterministic --keys ' ' \
  --cmd mine.cmd --seconds 4 --screenshot out.png) > "$work/rel.out" 2>&1 || fail "relative files: $(tail -3 "$work/rel.out")"
[ -f "$work/some/dir/out.png" ] || fail "--screenshot out.png not written where it was typed: $(ls "$work/some/dir")"
[ -e "$run_dir/out.png" ] && fail "--screenshot out.png went into the run directory"
(cd "$work/some/dir" && HOME=$work/home timeout 60 "$p/bin/vandrel" --headless --cmd none.cmd) > "$work/rel.out" 2>&1
grep -qxF "vandrel: $work/some/dir/none.cmd: No such file or directory" "$work/rel.out" ||
  fail "a missing --cmd file: $(tail -1 "$work/rel.out")"

# A directory holding mcode/ is used as it is, installed or not.
cp -r "$build/firmware/demo" "$work/own"
(cd "$work/own" && HOME=$work/nohome demo_shot "$p/bin/vandrel" "$work/own.png") > "$work/own.out" 2>&1 \
  || fail "run in a directory with mcode/: $(tail -3 "$work/own.out")"
[ -e "$work/nohome" ] && fail "a run in a directory with mcode/ made a home run directory"

# No usable home: a clear failure.
(cd "$work/cwd" && env -u HOME -u XDG_DATA_HOME "$p/bin/vandrel" --headless --steps 1) > "$work/nohome.out" 2>&1
rc=$?
[ $rc -eq 1 ] && grep -q 'no run directory' "$work/nohome.out" || fail "without HOME: status $rc, $(cat "$work/nohome.out")"

# The build tree's program, where there is no mcode/, names its demo: from
# the build's parent as the relative -C BUILD/run, from elsewhere absolute.
hint="vandrel: no PROM images in ./mcode/; the demo firmware of this build runs with: vandrel -C"
(cd "$work/cwd" && DISPLAY= "$build/bin/vandrel" --steps 1) > "$work/hint.out" 2>&1
rc=$?
[ $rc -eq 1 ] && grep -qxF "$hint $build/run --headless" "$work/hint.out" || fail "build tree hint: status $rc, $(head -2 "$work/hint.out")"
(cd "$work" && "$build/bin/vandrel" -C cwd --headless --steps 1) > "$work/hint.out" 2>&1
grep -qxF "$hint $build/run --headless" "$work/hint.out" || fail "build tree hint after -C: $(head -1 "$work/hint.out")"
if [ ! -e "$(dirname "$build")/mcode" ]; then
  (cd "$(dirname "$build")" && "$build/bin/vandrel" --headless --steps 1) > "$work/hint.out" 2>&1
  grep -qxF "$hint $(basename "$build")/run --headless" "$work/hint.out" || fail "build tree hint from the top: $(head -1 "$work/hint.out")"
fi

[ $fails -eq 0 ] && echo "install tree: all checks passed"
exit $((fails > 0))
