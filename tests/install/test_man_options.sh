#!/usr/bin/env bash
# test_man_options.sh: every long option that a program's --help lists is
# described in its manual page (docs/man/PROGRAM.1), so the pages keep up
# when options are added.
# Usage: test_man_options.sh BIN_DIR MAN_DIR PROGRAM...
set -u
bin=$1 man=$2
shift 2
fails=0
for prog in "$@"; do
  page=$man/$prog.1
  if [ ! -f "$page" ]; then echo "FAIL: no manual page $page"; fails=$((fails + 1)); continue; fi
  # The page's text with roff's minus signs as plain hyphens.
  text=$(sed 's/\\-/-/g' "$page")
  help=$("$bin/$prog" --help 2>&1)
  for opt in $(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qE -- "(^|[^a-z0-9-])$opt([^a-z0-9-]|\$)" <<<"$text" \
      || { echo "FAIL: $prog --help lists $opt, its manual page does not"; fails=$((fails + 1)); }
  done
done
[ $fails -eq 0 ] && echo "manual pages: every --help option described"
exit $((fails > 0))
