#!/usr/bin/env bash
# test_package.sh: the Debian package as a user gets it. cpack makes
# vandrel_VERSION_ARCH.deb from the build; it must have its libraries'
# packages as dependencies, a copyright file and a gzipped changelog, and
# lintian must find no error in it. Unpacked into a scratch root (dpkg-deb -x,
# no installing), its vandrel runs headless with an empty home and an empty
# XDG_DATA_HOME: it makes the user's run directory there, boots the demo and
# writes the same screenshot as the build tree's program.
# Usage: test_package.sh BUILD_DIR VERSION
set -u
build=$(realpath "$1")
version=$2
here=$(dirname "$(realpath "$0")")
. "$here/demo_run.sh"
work=$(mktemp -d /tmp/vandrel-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
for tool in cpack dpkg-deb lintian; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is not installed (./dev.sh test installs it)"; exit 1; }
done

deb=$work/vandrel_${version}_$(dpkg --print-architecture).deb
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"): $(ls "$work")"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libfltk1.3 libpng16-16 libedit2 libc6; do
  [[ $depends == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done
lintian --no-tag-display-limit "$deb" > "$work/lintian.out" 2>&1
grep '^E:' "$work/lintian.out" && fail "lintian reports errors"

root=$work/root
dpkg-deb -x "$deb" "$root" || exit 1
doc=$root/usr/share/doc/vandrel
[ -f "$doc/copyright" ] || fail "no copyright file"
# The licence, and the licences of what the programs link or carry; no GPL
# line editor among the dependencies.
grep -q '^License: Expat$' "$doc/copyright" || fail "copyright: Vandrel's MIT (Expat) licence not named"
grep -q 'no-licence-chosen-yet' "$doc/copyright" && fail "copyright: still no licence chosen"
for lib in FLTK libpng zlib libedit xbyak; do
  grep -q "$lib" "$doc/copyright" || fail "copyright does not name $lib and its licence"
done
[[ $depends == *libreadline* ]] && fail "the package depends on GNU readline: $depends"
gzip -t "$doc/changelog.gz" 2>/dev/null && zcat "$doc/changelog.gz" | head -1 | grep -q "^vandrel ($version)" \
  || fail "changelog.gz missing or not for $version"
find "$root/usr/bin" -name 'test_*' -o -name '*bench*' | grep . && fail "test or benchmark programs in the package"

mkdir "$work/home" "$work/data" "$work/cwd"
cp -r "$build/firmware/demo" "$work/ref"
demo_shot "$build/bin/vandrel" "$work/ref.png" -C "$work/ref" > "$work/ref.out" 2>&1 || fail "build tree's run: $(tail -3 "$work/ref.out")"
(cd "$work/cwd" && HOME=$work/home XDG_DATA_HOME=$work/data demo_shot "$root/usr/bin/vandrel" "$work/pkg.png") \
  > "$work/pkg.out" 2>&1 || fail "the unpacked vandrel: $(tail -3 "$work/pkg.out")"
demo_files=$(find "$root/usr/share/vandrel/demo" -type f | wc -l)
grep -qxF "vandrel: made the run directory $work/data/vandrel from the demo firmware in $root/usr/share/vandrel/demo ($demo_files files copied)" \
  "$work/pkg.out" || fail "first run's line: $(head -2 "$work/pkg.out")"
[ -d "$work/data/vandrel/mcode" ] || fail "no run directory in XDG_DATA_HOME"
[ -z "$(ls -A "$work/home")" ] || fail "the run wrote into HOME although XDG_DATA_HOME is set"
cmp -s "$work/ref.png" "$work/pkg.png" || fail "the unpacked vandrel's screenshot differs from the build tree's"

[ $fails -eq 0 ] && echo "package $(basename "$deb"): all checks passed"
exit $((fails > 0))
