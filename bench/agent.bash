# Shared by the benchmark scripts: a free loopback port, and an agent started
# with `run --sim` in a temporary folder that is stopped and removed on exit.
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_bin=${ORVANE_BIN:-$bench_root/build-bench/orvane-ups}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

agent_pid=
agent_dir=
stop_agent() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
    kill -INT "$agent_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
  fi
  agent_pid=
  [ -z "$agent_dir" ] || rm -rf "$agent_dir"
  agent_dir=
}

# start_agent POLL_SECONDS: sets agent_pid, agent_port and agent_dir, and
# waits until the dashboard answers.
start_agent() {
  agent_dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-bench-XXXXXX")
  agent_port=$(free_port)
  printf '{"pollSeconds":%s,"port":%s}\n' "$1" "$agent_port" >"$agent_dir/config.json"
  "$bench_bin" run --sim --dir "$agent_dir" >"$agent_dir/out.log" 2>&1 &
  agent_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$agent_port/api/state" && return 0
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "bench: the agent did not answer on port $agent_port" >&2
  cat "$agent_dir/out.log" >&2 || true
  return 1
}
trap stop_agent EXIT
