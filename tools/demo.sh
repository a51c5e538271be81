#!/usr/bin/env bash
# The live demo behind `make demo`: a fresh working directory demo/ at the
# repository root, a sample application writing logs/app1.log and rotating to
# logs/app2.log after about 15 seconds, and brantle watching it in the
# foreground with its default task file.
#
#   bash tools/demo.sh        run until Ctrl+C
#   bash tools/demo.sh 20     run for 20 seconds, then stop and summarise
#
# Everything it starts is stopped when it ends, however it ends.
set -u

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$root/build/brantle"
writer="$root/tools/demo_writer.py"
dir="$root/demo"
python=/usr/bin/python3
rotate_after=15

seconds=${1:-}
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]]; then
  echo "demo: the run time must be a whole number of seconds, got '$seconds'" >&2
  exit 2
fi
if [ ! -x "$bin" ]; then
  echo "demo: $bin not found; build it first with 'make build' (or use 'make demo')" >&2
  exit 1
fi
if [ ! -x "$python" ]; then
  echo "demo: $python is needed for the sample log writer" >&2
  exit 1
fi

# A clean run every time: no old logs, alerts, history or task file (brantle
# writes its default task file, in the language LANG selects).
rm -rf -- "$dir"
mkdir -p -- "$dir/logs"
cd -- "$dir" || exit 1

writer_pid=
finished=

summary() {
  echo
  echo "== demo summary =="
  local n=0
  [ -f alerts.log ] && n=$(wc -l < alerts.log)
  echo "alerts.log: $n record(s) in $dir/alerts.log"
  if [ "$n" -gt 0 ]; then
    echo "  last ones:"
    tail -n 3 alerts.log | sed 's/^/    /'
  fi
  if [ -s history.dat ]; then
    echo "history.dat (files left at a rotation):"
    sed 's/^/    /' history.dat
  else
    echo "history.dat: no file left yet"
  fi
  echo "logs: $(cd logs && ls -m)"
}

cleanup() {
  [ -n "$finished" ] && return
  finished=1
  if [ -n "$writer_pid" ]; then
    kill -TERM "$writer_pid" 2>/dev/null
    wait "$writer_pid" 2>/dev/null
    writer_pid=
  fi
  summary
}

trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup' EXIT

echo "== brantle demo =="
echo "working directory: $dir"
echo "a sample service appends to logs/app1.log and rotates to logs/app2.log after ~${rotate_after} s;"
echo "the first default task reports its lines holding Error or Critical, in any letter case,"
echo "and the first lines of app2.log too, written before the poll that finds it;"
echo "the second watches /u01/app/alert*.log, which does not exist here, so it stays quiet."
if [ -n "$seconds" ]; then
  echo "running for $seconds s; Ctrl+C stops earlier."
else
  echo "press Ctrl+C to stop."
fi
echo

# The writer: in the background (so SIGINT from the terminal is ignored by
# it; cleanup stops it), and it also stops by itself when this script is gone.
"$python" -u "$writer" logs --rotate-after "$rotate_after" &
writer_pid=$!

# brantle's first poll happens at once and takes up what exists then; with
# app1.log already there, the notice comes right away instead of 5 s later.
for _ in $(seq 50); do
  [ -e logs/app1.log ] && break
  sleep 0.1
done

if [ -n "$seconds" ]; then
  # --foreground keeps brantle in the terminal's process group, so Ctrl+C
  # still reaches it; at the end of the run it gets SIGTERM.
  timeout --foreground "$seconds" "$bin"
  status=$?
else
  "$bin"
  status=$?
fi

# 124: the bounded run ran out, which is its normal end.
if [ "$status" -eq 124 ] || [ "$status" -eq 0 ]; then
  exit 0
fi
exit "$status"
