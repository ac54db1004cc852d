#!/usr/bin/env bash
# Idle cost of the service: its CPU time over 30 s of polling with 100 linesets in the
# registry (none falling due), and its resident memory. Goals: under 0.5 % of one core
# and under 15 MB. Run by hand; it builds the program if needed.
#   bench/service_idle.sh [seconds] [linesets]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/registry.sh

seconds=${1:-30}
linesets=${2:-100}
build=${QUORVEL_BENCH_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target QuorvelService >/dev/null
program=$PWD/$build/Service/QuorvelService

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-XXXXXX")
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export WINDIR=$work/windows QUORVEL_REGISTRY=$work/registry.db QUORVEL_JOURNAL_SOCKET=$work/no-journal
mkdir -p "$WINDIR"
for line in $(seq 1 32); do
  printf '[Line%02d]\r\nChannelName=Channel %d\r\nMode=REC\r\n' "$line" "$line"
done >"$WINDIR/wendrel.ini"

# Linesets of every kind, all due hours from now.
hour=$(( ($(date +%-H) + 12) % 24 ))
{
  quorvel_reg_schema
  echo 'BEGIN;'
  quorvel_linesets_count_sql "$linesets"
  for i in $(seq 1 "$linesets"); do
    lines="$(( i % 32 + 1 )),$(( (i + 7) % 32 + 1 ))"
    case $(( i % 3 )) in
      0) quorvel_lineset_sql "$i" "Daily $i" CNT 600 "$lines" Daily DailyHour=$hour DailyMinute=$(( i % 60 )) ;;
      1) quorvel_lineset_sql "$i" "Weekly $i" OFF 900 "$lines" Weekly WeeklyWeekday=$(( i % 7 )) \
           WeeklyHour=$hour WeeklyMinute=$(( i % 60 )) ;;
      2) quorvel_lineset_sql "$i" "Periodic $i" LIVE 300 "$lines" Periodic PeriodicHours=24 PeriodicMinutes=0 \
           "PeriodicStartTime=$(date -d '+12 hours' '+%Y%m%dT%H%M%S')" ;;
    esac
  done
  echo 'COMMIT;'
} | sqlite3 "$QUORVEL_REGISTRY"

"$program" /console >"$work/service.log" &
pid=$!
# Started once the settings are printed; then a few passes more to settle.
last="^-- Lineset #$((linesets - 1)):"
for _ in $(seq 1 600); do
  grep -q "$last" "$work/service.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "$last" "$work/service.log" || { echo "the service did not start" >&2; exit 1; }
sleep 2

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(ticks)
end=$(date +%s.%N)
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")

awk -v n="$linesets" -v t=$((after - before)) -v hz="$hz" -v s="$start" -v e="$end" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  wall = e - s; cpu = t / hz; share = 100 * cpu / wall
  printf "linesets          %d\n", n
  printf "wall time         %.1f s\n", wall
  printf "CPU time          %.2f s (%.3f %% of one core; goal < 0.5 %%)\n", cpu, share
  printf "resident memory   %.1f MB (peak %.1f MB; goal < 15 MB)\n", rss / 1024, hwm / 1024
  exit !(share < 0.5 && hwm / 1024 < 15)
}' && echo "within the goals" || echo "OUTSIDE the goals"
