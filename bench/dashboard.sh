#!/usr/bin/env bash
# The dashboard under load, against `run --sim` on a free loopback port:
# /api/state answers per second from wrk over 4 keep-alive connections
# (ORVANE_BENCH_SECONDS, 5 by default), and the time from a change (the
# simulator's mains switched off) to the moment the last of 24 open event
# streams received it. The change reaches the streams with the next poll, so
# the stream figures are also given as the spread from the first stream to
# the last, which is the delivery itself.
set -euo pipefail
source "$(dirname "$0")/agent.bash"
seconds=${ORVANE_BENCH_SECONDS:-5}
command -v wrk >/dev/null || { echo "bench: wrk is missing (scripts/setup installs it)" >&2; exit 1; }
start_agent 2

out=$(wrk -t 2 -c 4 -d "${seconds}s" "http://127.0.0.1:$agent_port/api/state")
rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
non2xx=$(awk '/Non-2xx/ { print $NF }' <<<"$out")
latency=$(awk '$1 == "Latency" { print $2 }' <<<"$out")

read -r first last spread request < <(node "$(dirname "$0")/stream24.mjs" "$agent_port")
stop_agent

echo "dashboard.state.non2xx ${non2xx:-0}"
echo "dashboard.state.latency_avg $latency"
echo "dashboard.stream24.first_ms $first"
echo "dashboard.stream24.spread_ms $spread"
echo "dashboard.stream24.after_request_ms $request"
echo "dashboard.state.rps $rps"
echo "dashboard.stream24.ms $last"
