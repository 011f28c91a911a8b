#!/usr/bin/env bash
# The idle agent: `run --sim` polling every 2 s, watched over a window
# (ORVANE_BENCH_SECONDS, 60 by default). Prints its resident memory in MiB
# (VmRSS at the end, VmHWM its peak, RssAnon the part that is not shared
# library pages) and the CPU time it used over the window as percent of one
# core: from utime+stime (clock ticks) and, finer, from the nanoseconds every
# thread spent on a CPU (schedstat).
set -euo pipefail
source "$(dirname "$0")/agent.bash"
seconds=${ORVANE_BENCH_SECONDS:-60}
start_agent 2
sleep 2  # past start-up, into the idle loop

ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$agent_pid/stat"; }
oncpu() { cat /proc/"$agent_pid"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
status_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$agent_pid/status"; }

hz=$(getconf CLK_TCK)
t0=$(date +%s%N)
k0=$(ticks)
n0=$(oncpu)
sleep "$seconds"
t1=$(date +%s%N)
k1=$(ticks)
n1=$(oncpu)
rss=$(status_kib VmRSS)
hwm=$(status_kib VmHWM)
threads=$(status_kib Threads)
anon=$(status_kib RssAnon)
stop_agent

awk -v rss="$rss" -v hwm="$hwm" -v th="$threads" -v anon="$anon" -v hz="$hz" -v k="$((k1 - k0))" -v n="$((n1 - n0))" \
  -v wall="$((t1 - t0))" -v s="$seconds" 'BEGIN {
  printf "idle.seconds %d\n", s
  printf "idle.threads %d\n", th
  printf "idle.hwm_mib %.2f\n", hwm / 1024
  printf "idle.anon_mib %.2f\n", anon / 1024
  printf "idle.cpu_percent_sched %.4f\n", 100 * n / wall
  printf "idle.rss_mib %.2f\n", rss / 1024
  printf "idle.cpu_percent %.4f\n", 100 * (k / hz) * 1e9 / wall
}'
