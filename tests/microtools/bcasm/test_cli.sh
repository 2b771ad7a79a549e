#!/usr/bin/env bash
# test_cli.sh: the command lines of vandrel-bcasm and vandrel-bootfont: help and
# version, usage errors (status 2), assembly errors (status 1, FILE:LINE on
# standard error, nothing written) and the files they write.
set -u
bcasm=$1 bootfont=$2 font=$3
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail=0
check() { # description, expected status, command...
  local what=$1 want=$2; shift 2
  "$@" >"$t/out" 2>"$t/err"; local got=$?
  if [ "$got" != "$want" ]; then echo "FAIL: $what: status $got, expected $want"; cat "$t/err"; fail=1; fi
}
check "bcasm --help" 0 "$bcasm" --help
grep -q '^Usage: vandrel-bcasm' "$t/out" || { echo "FAIL: bcasm --help prints no usage"; fail=1; }
check "bcasm --version" 0 "$bcasm" --version
grep -q '^vandrel-bcasm (Vandrel) ' "$t/out" || { echo "FAIL: bcasm --version"; fail=1; }
check "bcasm without source" 2 "$bcasm"
check "bcasm bad option" 2 "$bcasm" --frob x.bc
printf '.entry main\n.proc main\n  LI 99\n  STOP\n.endp\n' >"$t/bad.bc"
check "bcasm error" 1 "$bcasm" -o "$t/bad.boot" "$t/bad.bc"
grep -q "bad.bc:3: value 99 out of range 0..15" "$t/err" || { echo "FAIL: bcasm error text"; cat "$t/err"; fail=1; }
[ ! -e "$t/bad.boot" ] || { echo "FAIL: bcasm wrote a file despite the error"; fail=1; }
check "bcasm missing source" 1 "$bcasm" -o "$t/x" "$t/none.bc"
grep -q "cannot open" "$t/err" || { echo "FAIL: bcasm missing source text"; fail=1; }
printf '.entry main\n.proc main\n  STOP\n.endp\n' >"$t/ok.bc"
check "bcasm ok" 0 "$bcasm" -o "$t/ok.boot" -l "$t/ok.lst" "$t/ok.bc"
[ "$(wc -c <"$t/ok.boot")" = 49152 ] || { echo "FAIL: the boot file is not 49152 bytes"; fail=1; }
grep -q "STOP" "$t/ok.lst" || { echo "FAIL: no listing"; fail=1; }
check "bcasm unwritable output" 1 "$bcasm" -o "$t/nodir/x.boot" "$t/ok.bc"

check "bootfont --help" 0 "$bootfont" --help
check "bootfont without font" 2 "$bootfont" "$t/texts"
printf 'hello Hi there\n' >"$t/texts"
check "bootfont ok" 0 "$bootfont" -f "$font" -o "$t/b.mc" "$t/texts"
grep -q '^text_hello:' "$t/b.mc" && grep -q '^.equ TEXT_HELLO_LEN, 8' "$t/b.mc" ||
  { echo "FAIL: bootfont output"; fail=1; }
[ "$(grep -c '^ *BOOT_GLYPH ' "$t/b.mc")" = 6 ] || { echo "FAIL: bootfont glyph count (H i t h e r)"; fail=1; }
printf 'bad\n' >"$t/texts2"
check "bootfont bad texts" 1 "$bootfont" -f "$font" -o "$t/c.mc" "$t/texts2"
check "bootfont bad font" 1 "$bootfont" -f "$t/texts" -o "$t/c.mc" "$t/texts"
[ $fail = 0 ] && echo "vandrel-bcasm and vandrel-bootfont command lines: all checks passed"
exit $fail
