#!/usr/bin/env bash
# test_wine_window.sh: vandrel.exe's window under wine on a private X server.
# It shows the demo, boots on space, lists the cartridge (the display area
# compared with the Linux program's screenshot of the same moment, below the
# status line with its clock), saves the state from the menu, and loads it
# again after the screen changed: the listing is back. Exit from the menu
# ends it normally. Then a run at the console, whose commands come from a
# pipe that stays open: while the console waits for its next line the window
# is served, redrawn with the listing the commands made, and its menu's Exit
# ends the run normally.
# Usage: test_wine_window.sh WINE_RUN WIN_BIN LINUX_BIN DEMO_DIR
set -u
wine=$(realpath "$1") win_bin=$(realpath "$2") linux_bin=$(realpath "$3") demo=$(realpath "$4")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/vandrel-wwin-XXXXXX)
xvfb= prog=
trap '[ -n "$prog" ] && kill -KILL "$prog" 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; exec 5>&-; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1400x1100x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
x() { timeout 30 xdotool "$@"; }
shot() { timeout 30 /usr/bin/import -window root -depth 8 "ppm:$1"; }
# Where the Lilith's display is on the screen, and how much of it agrees with REF.
match() { timeout 60 python3 "$here/display_match.py" "$1" "$2" 16; }

# The reference: the Linux program's display after space and "dir".
cp -r "$demo" "$work/linux"
(cd "$work/linux" && timeout 60 "$linux_bin/vandrel" --headless --deterministic --keys ' dir\r' --seconds 4 \
  --screenshot ref.png > /dev/null 2>&1) || fail "the Linux reference run exits $?"
timeout 30 /usr/bin/convert "$work/linux/ref.png" -depth 8 "ppm:$work/ref.ppm"

# The window of the run started as prog: waits for it, FAILs without it.
window_came() { # window_came TITLE_PATTERN ERR_FILE
  local win=
  # A loaded machine may take a while for wine's first window.
  for _ in $(seq 900); do
    win=$(x search --name "$1" 2>/dev/null | head -1)
    [ -n "$win" ] && break
    kill -0 "$prog" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$win" ] || { fail "no window: $(cat "$2")"; return 1; }
  sleep 2
}
# Where the display shows the reference: "DX DY", after up to 10 s.
listing_at() { # listing_at SHOT_NAME
  local listed=
  for _ in $(seq 20); do
    sleep 0.5
    shot "$work/$1.ppm"
    listed=$(match "$work/$1.ppm" "$work/ref.ppm")
    case $listed in 1.00000*) break ;; esac
  done
  case $listed in 1.00000*) ;; *) echo "$listed"; return 1 ;; esac
  read -r _ _ at <<< "$listed"
  echo "${at%,*} ${at#*,}"
}
# Exit from the menu (its place from the display's corner): a normal end.
menu_exit() { # menu_exit DX DY ERR_FILE
  x mousemove $(($1 + 1077)) $(($2 + 103)) click 1
  for _ in $(seq 100); do kill -0 "$prog" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$prog" 2>/dev/null; then
    fail "Exit did not end vandrel.exe${4:+ $4}"
  else
    wait "$prog"
    local rc=$?
    [ $rc -eq 0 ] || fail "vandrel.exe exits $rc after Exit${4:+ $4}: $(cat "$3")"
  fi
  prog=
}

cp -r "$demo" "$work/run"
(cd "$work/run" && exec "$wine" "$win_bin/vandrel.exe" > out 2> err) &
prog=$!
window_came '^Vandrel' "$work/run/err" || exit 1

# Space boots; "dir" lists. The display is found on the screen by its contents.
x mousemove 300 300
sleep 0.3
x key space
sleep 4
x type --delay 80 'dir'
x key Return
if at=$(listing_at listed); then
  read -r dx dy <<< "$at"
else
  fail "the window's display after space and dir is not the Linux program's ($at)"
fi

# The menu bar: System, then its item Save state / Load state (the layout's
# places, from the display's corner: the two are the third and second item
# from the bottom, 19 pixels apart); the file chooser takes a full name.
menu_item() { # menu_item Y_OFFSET CHOOSER_TITLE FILE
  x mousemove $((dx + 929)) $((dy + 103)) click 1
  sleep 1
  x mousemove $((dx + 937)) $((dy + $1)) click 1
  local dialog=
  for _ in $(seq 50); do
    dialog=$(x search --name "^$2" 2>/dev/null | head -1)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || { fail "no file chooser \"$2\""; return; }
  eval "$(x getwindowgeometry --shell "$dialog")"
  x mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 60))
  sleep 0.3
  x key ctrl+a
  x type --delay 150 "$3"
  sleep 0.5
  [ -n "${WINE_WINDOW_DEBUG:-}" ] && shot "$WINE_WINDOW_DEBUG-$2.ppm"
  x mousemove $((X + WIDTH - 123)) $((Y + HEIGHT - 21)) click 1 # OK
  sleep 2
}
state="Z:$work/run/s.vst"
menu_item 354 'Save state' "$state"
for _ in $(seq 100); do [ -s "$work/run/s.vst" ] && break; sleep 0.1; done
[ -s "$work/run/s.vst" ] || fail "Save state from the menu wrote no file"

# The screen changes ("help"); Load state brings the listing back.
x mousemove $((dx + 300)) $((dy + 300))
x type --delay 80 'help'
x key Return
sleep 2
shot "$work/help.ppm"
case $(match "$work/help.ppm" "$work/ref.ppm") in 1.00000*) fail "help did not change the display" ;; esac
menu_item 373 'Load state' "$state"
loaded=
for _ in $(seq 30); do
  shot "$work/loaded.ppm"
  loaded=$(match "$work/loaded.ppm" "$work/ref.ppm")
  case $loaded in 1.00000*) break ;; esac
  sleep 0.5
done
case $loaded in 1.00000*) ;; *) fail "Load state from the menu did not bring the listing back ($loaded)" ;; esac

menu_exit "$dx" "$dy" "$work/run/err"

# At the console: the same keys and enough steps, from a pipe held open.
cp -r "$demo" "$work/con"
mkfifo "$work/con/commands"
(cd "$work/con" && exec "$wine" "$win_bin/vandrel.exe" --console --deterministic < commands > out 2> err) &
prog=$!
exec 5> "$work/con/commands"
printf 'keys \\x20\nstep 20000000\nkeys dir\\r\nstep 10000000\n' >&5
if window_came 'at the console$' "$work/con/err"; then
  if at=$(listing_at console); then
    read -r dx dy <<< "$at"
    menu_exit "$dx" "$dy" "$work/con/err" "while the console waits"
  else
    fail "the window is not redrawn while the console waits ($at): $(tail -3 "$work/con/out")"
  fi
fi
exec 5>&-

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))
