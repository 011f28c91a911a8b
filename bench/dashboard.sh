#!/usr/bin/env bash
# The dashboard under load, against `run --sim` on a free loopback port:
# /api/state answers per second from wrk over 4 keep-alive connections
# (ORVANE_BENCH_SECONDS, 5 by default), and the time from a change (the
# simulator's mains switched off) to the moment the last of 24 open event
# streams received it. The change reaches the streams with the next poll, so
# the stream figures are also given as the spread from the first stream to
# the last, which is the delivery itself.
# Side by side, in the same run and with the same wrk settings: nginx (one
# worker, keep-alive) on another loopback port serving a copy of the state
# document the agent answered as a static file; the ratio is the agent's
# answers per second over nginx's.
set -euo pipefail
source "$(dirname "$0")/agent.bash"
seconds=${ORVANE_BENCH_SECONDS:-5}
command -v wrk >/dev/null || { echo "bench: wrk is missing (scripts/setup installs it)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "bench: nginx is missing (scripts/setup installs it)" >&2; exit 1; }
start_agent 2

load() { wrk -t 2 -c 4 -d "${seconds}s" "$1"; }
out=$(load "http://127.0.0.1:$agent_port/api/state")
rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
non2xx=$(awk '/Non-2xx/ { print $NF }' <<<"$out")
latency=$(awk '$1 == "Latency" { print $2 }' <<<"$out")

# The static twin: the document as the agent answers it now.
nginx_dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-nginx-XXXXXX")
nginx_pid=
stop_nginx() {
  if [ -n "$nginx_pid" ]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  nginx_pid=
  rm -rf "$nginx_dir"
}
trap 'stop_nginx; stop_agent' EXIT
mkdir -p "$nginx_dir/www/api" "$nginx_dir/logs"
curl -sf -o "$nginx_dir/www/api/state" "http://127.0.0.1:$agent_port/api/state"
# The worker runs as nobody when the bench runs as root.
chmod -R a+rX "$nginx_dir"
nginx_port=$(free_port)
cat >"$nginx_dir/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  keepalive_timeout 60s;
  keepalive_requests 100000000;
  client_body_temp_path $nginx_dir/tmp;
  proxy_temp_path $nginx_dir/tmp;
  fastcgi_temp_path $nginx_dir/tmp;
  uwsgi_temp_path $nginx_dir/tmp;
  scgi_temp_path $nginx_dir/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $nginx_dir/www;
    location = /api/state { default_type application/json; }
  }
}
CONF
"$nginx_bin" -p "$nginx_dir" -c "$nginx_dir/nginx.conf" 2>"$nginx_dir/logs/start.log" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null -m 1 "http://127.0.0.1:$nginx_port/api/state" && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$nginx_dir/logs/start.log" >&2; exit 1; }
  sleep 0.1
done
state_bytes=$(stat -c %s "$nginx_dir/www/api/state")
nout=$(load "http://127.0.0.1:$nginx_port/api/state")
nginx_rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$nout")
stop_nginx

read -r first last spread request < <(node "$(dirname "$0")/stream24.mjs" "$agent_port")
stop_agent

echo "dashboard.state.non2xx ${non2xx:-0}"
echo "dashboard.state.latency_avg $latency"
echo "dashboard.stream24.first_ms $first"
echo "dashboard.stream24.spread_ms $spread"
echo "dashboard.stream24.after_request_ms $request"
echo "dashboard.state.bytes $state_bytes"
echo "dashboard.state.rps $rps"
echo "dashboard.state.nginx_rps $nginx_rps"
awk -v a="$rps" -v n="$nginx_rps" 'BEGIN { printf "dashboard.state.ratio %.2f\n", (n > 0 ? a / n : 0) }'
echo "dashboard.stream24.ms $last"
