#!/usr/bin/env bash
# test_wine_bench.sh: vandrel_bench.exe under wine, through the Windows
# build's benchmark runner (bench/shim/): the filter picks the benchmarks, a
# run grows its iterations to the minimum time, repetitions end with their
# mean, median and standard deviation, and the native tier translates the demo
# firmware's whole store.
# Usage: test_wine_bench.sh WINE_RUN BENCH_EXE
set -u
wine=$1 bench=$2
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

out=$(timeout 300 "$wine" "$bench" --benchmark_filter='TranslateStore|SaveState' --benchmark_min_time=0.2 \
      --benchmark_repetitions=2 2>&1) || fail "exit status $?"
echo "$out"
grep -q 'ERROR OCCURRED' <<<"$out" && fail "a benchmark stopped with an error"
names=$(awk '/^BM_/ { print $1 }' <<<"$out" | tr '\n' ' ')
r=/repeats:2
want="BM_SaveState$r BM_SaveState$r BM_SaveState${r}_mean BM_SaveState${r}_median BM_SaveState${r}_stddev \
BM_TranslateStore$r BM_TranslateStore$r BM_TranslateStore${r}_mean BM_TranslateStore${r}_median \
BM_TranslateStore${r}_stddev "
[ "$names" = "$want" ] || fail "the benchmarks reported: $names"
# A run's time per iteration and its iterations: together the minimum time.
awk '/^BM_[^ ]*2 / { if ($2 * $4 < 200 - 1e-6) bad = bad " " $1 } END { exit bad != "" }' \
  <<<"$out" || fail "a run shorter than the minimum time"
grep -Eq '^BM_TranslateStore[^ ]*_mean .* blocks=[1-9][0-9.]*k? code_MB=0?[.]?[1-9]' <<<"$out" ||
  fail "the native tier did not translate the store"
[ "$fails" -eq 0 ]
