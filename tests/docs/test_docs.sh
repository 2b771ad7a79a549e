#!/bin/bash
# test_docs.sh: the documentation tells the truth. Every "$ " line of every
# ```sh block in README.md and docs/*.md runs, file by file in the order of the
# file, in a scratch copy of the demo run directory, with the build's programs
# first on PATH and no X display; each line under bash -e -o pipefail with a
# time limit, and a non-zero status fails the test. Each line is its own shell
# (files carry over from line to line, a cd or a variable does not); a line
# ending in a backslash continues on the next. Every relative link of those
# files must name a file or directory of the tree.
# Usage: test_docs.sh SOURCE_DIR BIN_DIR RUN_DIR [FILE.md]...
set -u
src=$1 bin=$2 run=$3
shift 3
line_timeout=60
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

[ -d "$run/mcode" ] || { echo "FAIL: no demo run directory $run (build the firmware first)"; exit 1; }
if [ $# -gt 0 ]; then files=("$@"); else files=("$src/README.md" "$src"/docs/*.md); fi
scratch_root=$(mktemp -d)
trap 'rm -rf "$scratch_root"' EXIT

# The relative links of a Markdown file: the targets of [text](target) and
# ![alt](target), without a #fragment; none of http:, https:, mailto: or #.
links() {
  grep -o '\]([^)]*)' "$1" | sed 's/^](//; s/)$//; s/ .*$//' |
    grep -v -E '^(https?:|mailto:|#)' | sed 's/#.*$//' | grep -v '^$'
}

# The commands of a file: "LINE<TAB>COMMAND" for each "$ " line of its ```sh
# blocks, a line ending in a backslash joined with the next.
commands() {
  awk '
    /^```/ { if (inblock) { inblock = 0 } else if ($0 ~ /^```sh[[:space:]]*$/) { inblock = 1 }; next }
    !inblock { next }
    cont { cmd = substr(cmd, 1, length(cmd) - 1) " " $0; if ($0 !~ /\\$/) { print start "\t" cmd; cont = 0 }; next }
    /^\$ / { cmd = substr($0, 3); start = NR; if (cmd ~ /\\$/) { cont = 1 } else { print start "\t" cmd }; next }
  ' "$1"
}

for f in "${files[@]}"; do
  name=${f#"$src"/}
  dir=$(dirname "$f")
  while IFS= read -r target; do
    [ -e "$dir/$target" ] || fail "$name: the link '$target' leads nowhere"
  done < <(links "$f")

  cmds=$(commands "$f")
  [ -n "$cmds" ] || continue
  scratch=$scratch_root/$(basename "$f" .md)
  mkdir -p "$scratch"
  cp -a "$run/." "$scratch/"
  # What a window session may have left in build/run is not the demo's.
  rm -rf "$scratch/vandrel.ini" "$scratch/startup.cmd" "$scratch/vid" "$scratch"/vandrel_*.png \
    "$scratch/make_img.log" "$scratch/split_img.log"
  n=0
  while IFS=$'\t' read -r lineno cmd; do
    n=$((n + 1))
    (cd "$scratch" && env -u DISPLAY PATH="$bin:$PATH" timeout "$line_timeout" \
      bash -e -o pipefail -c "$cmd" </dev/null >"$scratch_root/out" 2>&1)
    rc=$?
    if [ $rc -ne 0 ]; then
      why="status $rc"
      [ $rc -eq 124 ] && why="over $line_timeout s"
      fail "$name:$lineno: $why: $cmd"
      tail -20 "$scratch_root/out" | sed 's/^/    /'
    fi
  done <<<"$cmds"
  echo "$name: $n command(s) run"
done

if [ $fails -ne 0 ]; then echo "$fails check(s) failed"; exit 1; fi
echo "the docs' commands and links hold"
