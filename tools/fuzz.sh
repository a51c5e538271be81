#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz/ (clang, with
# AddressSanitizer and UBSan) and runs each for a bounded time, starting
# from its committed corpus in fuzz/corpus/<target>/. New inputs go to
# build-fuzz/corpus/<target>/ (kept between runs); after a run that passes,
# those that reach code the committed corpus does not are merged into it, so
# that short runs start where long ones got to. The merge counts edges, not
# how often each is taken (-use_counters=0), and takes the fewest files it
# finds for them (the set-cover merge): a committed corpus stays at tens of
# small files and grows only when a run reaches new code. With --fresh, new
# inputs go to an empty directory made for this run and fuzz/ is left alone
# (the short runs of make test). Exits non-zero when any target finds a crash, a sanitizer
# report or a disagreement with its reference; the input that did it is left
# in build-fuzz/artifacts/.
#
# Usage: tools/fuzz.sh [--fresh] [seconds per target] [target...]
set -uo pipefail
cd "$(dirname "$0")/.."
fresh=0
if [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pattern paths tasks keywords tail utf16)
JOBS=${JOBS:-2}

cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DBRANTLE_FUZZ=ON -DBRANTLE_WERROR=ON \
  -B build-fuzz >/dev/null || exit 1
cmake --build build-fuzz -j "$JOBS" --target "${targets[@]/#/fuzz_}" || exit 1

# Longest input per target: enough for what each target reads, short enough
# to keep the executions many.
declare -A maxlen=([pattern]=256 [paths]=256 [tasks]=1024 [keywords]=1024 [tail]=1024 [utf16]=1024)
# The set-cover merge where this libFuzzer has it (Debian's clang 14 does),
# else the plain one: an unknown flag would be passed over and the merge
# would fuzz instead.
merge=merge
[[ $(build-fuzz/fuzz/fuzz_pattern -help=1 2>&1) == *set_cover_merge* ]] && merge=set_cover_merge
mkdir -p build-fuzz/artifacts
scratch=""
if [ $fresh = 1 ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
fi
# Each target keeps one core busy: JOBS of them run side by side, each
# reporting into a file of its own, shown in the targets' order.
results=build-fuzz/results
rm -rf "$results"
mkdir -p "$results"
fuzz_one() {
  local t=$1 corpus log rc done_line
  if [ $fresh = 1 ]; then corpus=$scratch/$t; else corpus=build-fuzz/corpus/$t; fi
  mkdir -p "$corpus"
  log=build-fuzz/fuzz_$t.log
  # -timeout: one input running this long is a hang; the outer timeout
  # bounds the whole run should libFuzzer itself stall.
  timeout $((secs + 300)) build-fuzz/fuzz/fuzz_$t -max_total_time="$secs" -timeout=30 -max_len="${maxlen[$t]:-1024}" \
    -artifact_prefix=build-fuzz/artifacts/$t- "$corpus" fuzz/corpus/$t >"$log" 2>&1
  rc=$?
  done_line=$(grep -a $'\tDONE ' "$log" | tail -1 | sed 's/^#\([0-9]*\)\s*DONE\s*/runs: \1 /')
  if [ $rc = 0 ] && [ -n "$done_line" ]; then
    printf 'PASS %-9s %s\n' "$t" "$done_line"
    if [ $fresh = 0 ]; then
      committed=fuzz/corpus/$t
      before=$(find "$committed" -type f | wc -l)
      timeout 600 build-fuzz/fuzz/fuzz_"$t" -"$merge"=1 -use_counters=0 -timeout=30 -max_len="${maxlen[$t]:-1024}" \
        "$committed" "$corpus" >>"$log" 2>&1 || { echo "     merge into $committed failed; log: $log"; return 1; }
      printf '     %s: %s files added\n' "$committed" $(($(find "$committed" -type f | wc -l) - before))
    fi
  else
    printf 'FAIL %-9s exit %s; log: %s\n' "$t" "$rc" "$log"
    grep -a -m3 'MISMATCH\|ERROR: \|SUMMARY\|Test unit written' "$log" | sed 's/^/     /'
    return 1
  fi
}
running=0
for t in "${targets[@]}"; do
  if [ $running -ge "$JOBS" ]; then wait -n; running=$((running - 1)); fi
  { fuzz_one "$t"; echo $? >"$results/$t.rc"; } >"$results/$t.out" 2>&1 &
  running=$((running + 1))
done
wait
fail=0
for t in "${targets[@]}"; do
  cat "$results/$t.out"
  [ "$(cat "$results/$t.rc" 2>/dev/null)" = 0 ] || fail=1
done
exit $fail
