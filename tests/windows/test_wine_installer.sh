#!/usr/bin/env bash
# test_wine_installer.sh: the Windows installer under wine. It installs
# silently (/S) with a Start-menu entry; the installed vandrel.exe, started
# from another directory, makes its run directory in %LOCALAPPDATA%\Vandrel
# from the demo beside it and boots it (the same picture as the Linux
# program's); the uninstaller (/S) removes the programs and leaves the run
# directory alone.
# Usage: test_wine_installer.sh WINE_RUN INSTALLER.exe LINUX_BIN DEMO_DIR
set -u
wine=$(realpath "$1") installer=$(realpath "$2") linux_bin=$(realpath "$3") demo=$(realpath "$4")
work=$(mktemp -d /tmp/vandrel-setup-XXXXXX)
# A prefix of the test's own, so that nothing of another run is found.
export WINEPREFIX=$work/prefix
trap '/usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
run() { WINEDEBUG=-all timeout 300 /usr/lib/wine/wine64 "$@"; }

run "$installer" /S > "$work/install.out" 2>&1 || fail "the installer exits $?"
dir="$WINEPREFIX/drive_c/Program Files/Vandrel"
for f in vandrel.exe vandrel-img.exe vandrel-masm.exe vandrel-dis.exe vandrel-bcasm.exe framefold.exe \
         demo/mcode/jt_01.rom demo/img/dsk_1.img README.md Uninstall.exe; do
  [ -f "$dir/$f" ] || fail "not installed: $f"
done
find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Vandrel.lnk' | grep -q . || fail "no Start-menu entry"

# From another directory, headless: the first start makes the run directory.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && run "C:\\Program Files\\Vandrel\\vandrel.exe" --headless --deterministic \
  --keys ' dir\r' --seconds 4 --screenshot shot.png > out 2> err) || fail "the installed vandrel.exe exits $? ($(cat "$work/elsewhere/err"))"
grep -q "made the run directory .*Vandrel from the demo firmware" "$work/elsewhere/out" ||
  fail "no first start's line: $(cat "$work/elsewhere/out")"
run_dir=$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -path '*/AppData/Local/Vandrel' -type d | head -1)
[ -n "$run_dir" ] && [ -f "$run_dir/mcode/jt_01.rom" ] || fail "no run directory in %LOCALAPPDATA%\\Vandrel"
cp -r "$demo" "$work/linux"
(cd "$work/linux" && timeout 60 "$linux_bin/vandrel" --headless --deterministic --keys ' dir\r' --seconds 4 \
  --screenshot shot.png > /dev/null 2>&1) || fail "the Linux vandrel exits $?"
cmp -s "$work/linux/shot.png" "$work/elsewhere/shot.png" || fail "the installed program's demo shows another picture"

# The uninstaller runs on as a copy of itself: wait for the programs to go.
run "$dir/Uninstall.exe" /S > "$work/uninstall.out" 2>&1 || fail "the uninstaller exits $?"
start_entry() { find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Vandrel.lnk' | grep -q .; }
for _ in $(seq 300); do
  [ -e "$dir/vandrel.exe" ] || start_entry || break
  sleep 0.1
done
[ -e "$dir/vandrel.exe" ] && fail "the uninstaller left vandrel.exe"
start_entry && fail "the Start-menu entry stays: $(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Vandrel*')"
[ -n "$run_dir" ] && [ -f "$run_dir/mcode/jt_01.rom" ] && [ -f "$run_dir/img/dsk_1.img" ] ||
  fail "the uninstaller removed the user's run directory"

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))
