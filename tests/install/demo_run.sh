# demo_run.sh: sourced by the install tests. demo_shot VANDREL OUT.png [DIR]
# boots the demo firmware headless, lists the cartridge and writes a
# screenshot; with DIR it runs there (-C), else where the program decides.
# The machine's own timer (--deterministic) makes the picture the same on
# every host.
demo_shot() {
  local prog=$1 out=$2
  shift 2
  timeout 60 "$prog" "$@" --headless --deterministic --keys ' dir\r' --seconds 4 --screenshot "$out"
}
