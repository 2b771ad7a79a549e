#!/usr/bin/env bash
# test_wine_console.sh: vandrel.exe's console under wine on a console of its
# own (wine makes one on a pseudo-terminal, here script's). Lines typed there
# come in the console's own line mode: its editing (a Backspace takes back a
# character) and non-ASCII letters, as UTF-8 in a file name. Then Ctrl-C
# (console_events.exe sends it to the console's processes): while the machine
# runs without the console it ends the run normally, with the disk written
# back; with the console it stops the machine there; while the console waits
# for a line it has nothing to stop and the console reads on. Ctrl-Break
# while the machine runs at the console, and the console window closed while
# the console waits for a line, end the run normally.
# Usage: test_wine_console.sh WINE_RUN WIN_BIN LINUX_BIN DEMO_DIR
set -u
wine=$(realpath "$1") win_bin=$(realpath "$2") linux_bin=$(realpath "$3") demo=$(realpath "$4")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/vandrel-wcon-XXXXXX)
pty=
trap '[ -n "$pty" ] && kill -KILL "$pty" 2>/dev/null; exec 6>&-; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# What the console showed, without wine's cursor sequences, line ends and
# blanks (its cursor moves stand for some of them).
shown_in() { sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$1" | tr -d '\r \t'; }
shown() { shown_in "$work/pty.log"; }
# Waits up to 60 s until the console shows TEXT (given without blanks).
shows() {
  for _ in $(seq 600); do
    shown | grep -qF -- "$1" && return 0
    kill -0 "$pty" 2>/dev/null || break
    sleep 0.1
  done
  shown | grep -qF -- "$1"
}

# Typed at the console: a Backspace, and a file name with an A umlaut.
d=$work/typed
cp -r "$demo" "$d"
mkfifo "$work/keys"
script -qefc "cd $(printf %q "$d") && exec $(printf %q "$wine") $(printf %q "$win_bin/vandrel.exe") --headless --console" \
  "$work/pty.log" < "$work/keys" > /dev/null 2>&1 &
pty=$!
exec 6> "$work/keys"
if shows 'vandrel>'; then
  printf 'ex 0 9\x7f2\r' >&6
  shows '00000:00000000' || fail "the line edited with Backspace was not \"ex 0 2\": $(shown | tail -3)"
  state=$d/$(printf '\xc3\x84').vst
  printf 'save \xc3\x84.vst\r' >&6
  for _ in $(seq 100); do [ -s "$state" ] && break; sleep 0.1; done
  [ -s "$state" ] || fail "save with a non-ASCII name typed at the console wrote no such file: $(ls "$d" | tr "\n" " ")"
  printf 'quit\r' >&6
  shows 'Normalexit' || fail "quit typed at the console did not end the run: $(shown | tail -3)"
else
  fail "no console prompt: $(shown | tail -5)"
fi
exec 6>&-
timeout 30 tail --pid="$pty" -f /dev/null
pty=

# The test microprogram writes a sector, prints "41 -1-" and loops; the run
# directory has write-back on.
"$linux_bin/vandrel-masm" "$here/sector_write.mc" -o "$work/sector" > /dev/null || fail "sector_write.mc: $?"
# case: name | event | options | input first | the event after this output | input then | output expected
cases=(
  "runs|c|--headless||41 -1-||-- Vandrel : Normal exit --"
  "console|c|--headless --console|go\\n|41 -1-|quit\\n|Stopped (Ctrl-C or the menu)"
  "waits|c|--headless --console|step 2000\\n|=> 030|step 1000\\nquit\\n|-- Vandrel : Normal exit --"
  "break|break|--headless --console|go\\n|41 -1-||-- Vandrel : Normal exit --"
  "close|close|--headless --console|step 2000\\n|=> 030||-- Vandrel : Normal exit --"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name event options first after then expected <<< "$c"
  d=$work/$name
  cp -r "$demo" "$d"
  rm -rf "$d/mcode"
  cp -r "$work/sector/mcode" "$d/mcode"
  command="cd $(printf %q "$d") && exec $(printf %q "$wine") $(printf %q "$win_bin/console_events.exe") out $event \
    $(printf %q "$after") $(printf %q "$first") $(printf %q "$then") \
    $(printf %q "$win_bin/vandrel.exe") $options --set DskWrtBk=Y"
  timeout 200 script -qec "$command" /dev/null < /dev/null > "$d/pty.log" 2>&1
  rc=$?
  out=$(tr -d '\r' < "$d/out" 2>/dev/null)
  if [ $rc -ne 0 ]; then
    fail "$name: status $rc: $(shown_in "$d/pty.log" | tail -2) / $(tail -4 <<< "$out")"
    continue
  fi
  out=$(tail -n +13 <<< "$out") # the banner's 12 lines shown no more
  grep -qF -- "$expected" <<< "$out" || fail "$name: no \"$expected\": $out"
  grep -qxF -- "-- Vandrel : Normal exit --" <<< "$out" || fail "$name: no normal exit: $out"
  grep -qx -- "Disk image written." <<< "$out" || fail "$name: the disk was not written back: $out"
  [ "$(od -A n -t x1 -j 256 -N 4 "$d/img/dsk_1.img" | tr -d ' ')" = abcdabcd ] ||
    fail "$name: the image does not hold the sector written"
  if [ "$name" = waits ]; then
    # Nothing was left to stop the next run of the machine.
    grep -qF "Stopped (Ctrl-C" <<< "$out" && fail "waits: the Ctrl-C at the waiting console stopped a later step: $out"
    [ "$(grep -c '^=> 030' <<< "$out")" -eq 2 ] || fail "waits: the step after the Ctrl-C did not run: $out"
  fi
done

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))
