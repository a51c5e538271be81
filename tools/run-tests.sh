#!/usr/bin/env bash
# Runs every test leg of brantle and prints a summary; exits non-zero when
# any leg fails. Legs: the format check and clang-tidy; unit tests native, under Wine and under ASan+UBSan;
# the end-to-end suite against the native and the Windows build; the
# concurrency end-to-end tests under ThreadSanitizer; the lowercase table
# regenerated from the Unicode data and compared; each fuzz target briefly;
# the release packages built and checked (packaging/check-packages.sh); the
# arm64 build (the scanner without vector code, warnings as errors) and its
# unit tests, and the native unit tests on a processor without AVX2, under
# qemu; the benchmark's own tests. Every build it makes treats warnings as
# errors. A test leg in which no test passed fails, and the summary lists
# under each leg what it skipped.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-2}
# -rs: pytest lists the reason of each skip, which the summary repeats.
PYTEST=(/usr/bin/python3 -m pytest -q -rs -p no:cacheprovider)

names=()
results=()
skipped=()
logdir=$(mktemp -d)
# What a leg skipped, from its own output: gtest's "[  SKIPPED ] N tests",
# pytest's "N skipped", ctest's "(Skipped)" lines; "" when nothing was.
skips_of() {
  local n
  n=$( { grep -aoE '^\[  SKIPPED \] [0-9]+ tests?' "$1" | grep -oE '[0-9]+'
         grep -aoE '\b[0-9]+ skipped\b' "$1" | grep -oE '^[0-9]+'
         grep -acE '\(Skipped\)$' "$1"; } | awk '{s += $1} END {print s + 0}')
  [ "$n" = 0 ] || echo ", $n skipped"
}
# What was skipped, one line each, for the summary: pytest's reasons
# ("SKIPPED [N] file:line: reason"), googletest's and ctest's test names.
skip_lines_of() {
  grep -aE '^SKIPPED \[[0-9]+\] |^\[  SKIPPED \] [A-Za-z_]|^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$1" |
    sed -E 's/^SKIPPED //; s/^\[  SKIPPED \] //; s/ \([0-9]+ ms\)$//; s/^[[:space:]]*[0-9]+ - //; s/ \(Skipped\)$//' |
    sort -u | awk 'NR <= 8 {print} END {if (NR > 8) print "... and " NR - 8 " more"}'
}
# Shows a finished leg's output and records its result, time and skips:
# record NAME STATUS SECONDS LOG [NOTE].
record() {
  cat "$4"
  if [ "$2" = 0 ]; then results+=("PASS"); else results+=("FAIL"); fi
  local none=""
  grep -aq "^$no_test_passed" "$4" && none=", NO TEST PASSED"
  names+=("$1 ($3 s${5:-}$(skips_of "$4")$none)")
  skipped+=("$(skip_lines_of "$4")")
}
run_leg() {
  local name=$1; shift
  echo
  echo "=== $name"
  local start=$SECONDS log=$logdir/leg${#names[@]}.log
  # To a file, shown when the leg ends: a daemon a leg leaves behind (a
  # wineserver) could hold a pipe to tee open for ever.
  "$@" >"$log" 2>&1
  record "$name" $? $((SECONDS - start)) "$log"
}

# The legs that mostly wait (the end-to-end suites for polls, the
# installer's check for the service) run in lanes beside those that
# compute, so that both cores stay busy. lane_start LANE FUNCTION runs the
# function in the background; each lane_leg NAME COMMAND... in it runs one
# leg after the other and keeps its output, status and time; lane_wait
# LANE waits for the lane and records its legs in their order.
declare -A lane_pids
lane_start() {
  local dir=$logdir/lane-$1
  mkdir -p "$dir"
  ( lane_dir=$dir; lane_n=0; "$2" ) </dev/null >/dev/null 2>&1 &
  lane_pids[$1]=$!
}
lane_leg() {
  local name=$1; shift
  local i=$lane_n start=$SECONDS
  lane_n=$((lane_n + 1))
  printf '%s' "$name" >"$lane_dir/$i.name"
  "$@" >"$lane_dir/$i.log" 2>&1
  echo "$? $((SECONDS - start))" >"$lane_dir/$i.status"
}
lane_wait() {
  local dir=$logdir/lane-$1 i=0 rc secs
  wait "${lane_pids[$1]}"
  while [ -f "$dir/$i.name" ]; do
    echo
    echo "=== $(cat "$dir/$i.name") (in the lane beside)"
    # A leg the lane did not finish has no status: it failed.
    read -r rc secs <"$dir/$i.status" 2>/dev/null || { rc=1 secs=0; }
    record "$(cat "$dir/$i.name")" "$rc" "$secs" "$dir/$i.log" ", beside"
    i=$((i + 1))
  done
}

# One Wine prefix and one persistent wineserver for the whole run; its
# services are started with their std handles redirected so that they never
# hold a test's pipes open.
wine_up() {
  export WINEPREFIX
  WINEPREFIX="$(mktemp -d)/wine"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wine wineboot -i </dev/null >/dev/null 2>&1
}
wine_down() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$(dirname "$WINEPREFIX")"
  fi
}
trap 'wine_down; rm -rf "$logdir"' EXIT

# A test leg in which no test passed has tested nothing, yet its runner
# may exit 0: googletest when it ran no test ("0 tests from 0 test suites
# ran": a filter that matches nothing, a stub main), and every runner when
# each test skipped itself. some_passed PATTERN COMMAND... runs the tests
# and fails unless a line of their output matches PATTERN, the runner's
# words for at least one test passed.
no_test_passed="=== no test passed"
some_passed() {
  local pattern=$1; shift
  local out rc
  out=$(mktemp -p "$logdir")
  "$@" >"$out" 2>&1
  rc=$?
  cat "$out"
  if ! grep -aEq "$pattern" "$out"; then
    echo "$no_test_passed: none ran, or every one skipped"
    rc=1
  fi
  rm -f "$out"
  return $rc
}
GTEST_PASSED='^\[  PASSED  \] [1-9][0-9]* tests?\.'
PYTEST_PASSED='(^|[ ,])[1-9][0-9]* passed'
CTEST_PASSED='Test +#[0-9]+: .* Passed +[0-9.]+ sec'
gtest_leg() { some_passed "$GTEST_PASSED" "$@"; }
# The unit tests in N processes side by side, for the runs that keep one
# core busy (under the sanitizers, under qemu): googletest's sharding gives
# each every N-th test. gtest_shards N COMMAND... fails when any shard
# fails or passes no test.
gtest_shards() {
  local n=$1; shift
  local i rc=0 out pids=()
  out=$(mktemp -d -p "$logdir")
  for ((i = 0; i < n; i++)); do
    GTEST_TOTAL_SHARDS=$n GTEST_SHARD_INDEX=$i gtest_leg "$@" >"$out/$i" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < n; i++)); do
    wait "${pids[$i]}" || rc=1
    echo "--- shard $((i + 1)) of $n"
    cat "$out/$i"
  done
  rm -rf "$out"
  return $rc
}
pytest_leg() { some_passed "$PYTEST_PASSED" "${PYTEST[@]}" "$@"; }

# unittest discovery that finds no test exits 0 on Python 3.11, and one
# whose every test skipped says "OK (skipped=N)" after "Ran N tests".
unittest_some() {
  local out rc ran skips
  out=$(/usr/bin/python3 -m unittest discover -s "$1" -p 'test_*.py' 2>&1)
  rc=$?
  echo "$out"
  ran=$(grep -aoE '^Ran [0-9]+ tests?' <<<"$out" | grep -oE '[0-9]+' || echo 0)
  skips=$(grep -aoE 'skipped=[0-9]+' <<<"$out" | grep -oE '[0-9]+' || echo 0)
  if [ "${ran:-0}" -le "${skips:-0}" ]; then
    echo "$no_test_passed: none ran, or every one skipped"
    return 1
  fi
  return $rc
}

lower_table_check() {
  local data=/usr/share/unicode/UnicodeData.txt
  if [ ! -f "$data" ]; then
    echo "missing $data (package unicode-data)"; return 1
  fi
  /usr/bin/python3 tools/gen_lower_table.py "$data" | diff -q - src/scan/lower_table.cpp
}

# The programs the legs run are made anew: when a build fails, its tests
# must not run what an earlier build left behind.
rm -f build/unit_tests build/brantle build-win/unit_tests.exe build-win/brantle.exe \
  build-asan/unit_tests build-tsan/brantle build-arm64/unit_tests
run_leg "build native" make -s build JOBS="$JOBS"
run_leg "format: every C++ source as clang-format leaves it" make -s format-check
run_leg "unit tests, native" gtest_leg ./build/unit_tests --gtest_brief=1
run_leg "lowercase table matches the Unicode data" lower_table_check
# The native end-to-end suite mostly waits for polls (it passes with both
# cores kept busy): beside clang-tidy and the Windows build.
native_lane() {
  lane_leg "e2e, native" pytest_leg -n "$JOBS" tests/e2e --brantle build/brantle
}
lane_start native native_lane
# The build it needs is made already.
run_leg "lint: clang-tidy, native and Windows sources" make -s lint JOBS="$JOBS"
run_leg "build Windows" make -s build-win JOBS="$JOBS"
# The release artefacts in dist/ (make package) are made from the two builds.
run_leg "package: make package" make -s package JOBS="$JOBS"
# The legs under Wine wait (for polls, for the service): beside the
# sanitizer, fuzzer and arm64 legs, which compute. The installer's check
# makes a prefix of its own.
wine_up
wine_lane() {
  # A discovery that finds nothing is an error, not "No tests were found!!!".
  lane_leg "unit tests, Windows under Wine" some_passed "$CTEST_PASSED" ctest --test-dir build-win --output-on-failure --no-tests=error --timeout 300 -j "$JOBS"
  lane_leg "e2e, Windows under Wine" pytest_leg -n "$JOBS" tests/e2e --brantle build-win/brantle.exe --wine
  lane_leg "package: zip, brantle.exe under Wine" bash packaging/check-packages.sh zip-wine
}
lane_start wine wine_lane
# The installer under Wine mostly waits (for the service, and a minute for
# its count of left-out match events).
msi_lane() {
  lane_leg "package: msi-wine" env -u WINEPREFIX bash packaging/check-packages.sh msi-wine
}
lane_start msi msi_lane
run_leg "build ASan+UBSan" make -s build-asan JOBS="$JOBS"
run_leg "unit tests, ASan+UBSan" gtest_shards "$JOBS" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./build-asan/unit_tests --gtest_brief=1
lane_wait native
run_leg "build TSan" make -s build-tsan JOBS="$JOBS"
run_leg "e2e concurrency, TSan" pytest_leg -n "$JOBS" -m concurrency tests/e2e --brantle build-tsan/brantle
run_leg "fuzzers, 10 s each from the committed corpora" bash tools/fuzz.sh --fresh 10

# The checks of the release artefacts made above.
for check in lintian deb tarball unit man rules msi sign; do
  run_leg "package: $check" bash packaging/check-packages.sh "$check"
done

# The scan paths of other processors: arm64 (no vector code, the same as
# make build-scalar's) and x86-64 without AVX2 (SSE2), both under qemu's
# user-mode emulation.
run_leg "build arm64 (warnings as errors)" make -s build-arm64 JOBS="$JOBS"
run_leg "unit tests, arm64 under qemu" gtest_shards "$JOBS" qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/unit_tests --gtest_brief=1
run_leg "unit tests, native under qemu without AVX2 (Nehalem)" gtest_shards "$JOBS" qemu-x86_64 -cpu Nehalem build/unit_tests --gtest_brief=1
lane_wait wine
wine_down
unset WINEPREFIX
lane_wait msi

run_leg "benchmark's independent counter" unittest_some bench

echo
echo "=== summary"
fail=0
# Under each leg, what it skipped: a check that skips itself where this
# machine cannot show what it tests must not pass unseen.
for i in "${!names[@]}"; do
  printf '%-6s %s\n' "${results[$i]}" "${names[$i]}"
  [ -z "${skipped[$i]}" ] || sed 's/^/         skipped: /' <<<"${skipped[$i]}"
  [ "${results[$i]}" = PASS ] || fail=1
done
# A run that recorded no leg (a fault in this script) has tested nothing.
[ ${#names[@]} -gt 0 ] || { echo "no leg ran"; fail=1; }
if [ $fail = 0 ]; then echo "all legs passed"; else echo "SOME LEGS FAILED"; fi
exit $fail
