# Sourced by scripts/test-windows: the smoke runs of the program under Wine
# (the update site, two agents stopped together, the simulated run used as
# a browser uses it).

# --- Updates under Wine ---------------------------------------------------
# A loopback update site (node, on this machine) serves a manifest signed with
# the test key; the simulated run finds the newer version at its first look
# (a minute after its start) and offers it. An install at full access
# downloads through the Windows file layer, holds and checks the installer:
# bytes other than the manifest's are refused with nothing started and no
# partial download kept; the manifest's bytes reach the start, which the
# test copy of the program turns into a line in a file (--test-update-record).
update_site_pid=""
update_smoke() {
  local udir=$work/update-smoke base key port line code body
  rm -rf "$udir" && mkdir -p "$udir/settings"
  coproc SITE {
    node --input-type=module -e "
      import { startUpdateSite, publicKey } from '$PWD/tests/peers/update-site.mjs';
      import readline from 'node:readline';
      const setup = Buffer.from('MZ the installer of 1.3.0 under Wine');
      const site = await startUpdateSite();
      site.release('1.3.0', setup, Buffer.from('MZ the installer of 1.3.0 UNDER WINE'));
      console.log(site.base + ' ' + publicKey);
      const stop = setTimeout(() => process.exit(1), 300000);
      const rl = readline.createInterface({ input: process.stdin });
      rl.on('line', (l) => { if (l === 'right') { site.release('1.3.0', setup); console.log('right'); } });
      rl.on('close', async () => { clearTimeout(stop); await site.close(); process.exit(0); });
    " 2>"$udir/site.err"
  }
  update_site_pid=$SITE_PID
  # Runs in a subshell of its own: it ends its own programs, never the
  # Wine server that the other steps share.
  trap '[ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null; kill "$update_site_pid" 2>/dev/null || true' EXIT
  if ! read -r -t 60 base key <&"${SITE[0]}" || [ -z "$key" ]; then
    fail "update smoke: the update site did not start: $(cat "$udir/site.err")"
    return
  fi
  port=$(free_port)
  local win_dir="Z:${udir//\//\\}" url="http://127.0.0.1:$port"
  wine "$test_exe" run --sim --for 3m --listen "127.0.0.1:$port" --dir "$win_dir\\settings" --update-key "$key" \
    --update-url "$base/" --test-update-record "$win_dir\\started.jsonl" >"$udir/run.out" 2>&1 &
  run_pid=$!
  post_install() {
    curl -s -m 60 -o "$udir/install.json" -w '%{http_code}' -X POST -H "Origin: $url" \
      -H 'Content-Type: application/json' --data '{}' "$url/api/update/install" || true
  }
  local offered=""
  # The first look is a minute after the start: a minute more for the rest.
  for _ in $(seq 1 240); do
    body=$(curl -sf -m 5 "$url/api/state" 2>/dev/null) || body=""
    if [[ $body == *'"update":{"version":"1.3.0"'*'"install":true}'* ]]; then
      offered=1
      break
    fi
    sleep 0.5
  done
  if [ -z "$offered" ]; then
    fail "update smoke: no offer of 1.3.0 in /api/state: ${body:-no answer}; $(tail -n 20 "$udir/run.out")"
    return
  fi
  local folder="$udir/settings/data/updates/1.3.0"
  code=$(post_install)
  [ "$code" = 409 ] && grep -q '"bad_file"' "$udir/install.json" ||
    fail "update smoke: other bytes than the manifest's: $code $(cat "$udir/install.json" 2>/dev/null)"
  [ ! -e "$udir/started.jsonl" ] || fail "update smoke: a refused installer was started: $(cat "$udir/started.jsonl")"
  if compgen -G "$folder/.download-*" >/dev/null; then fail "update smoke: a partial download was kept in $folder"; fi
  echo right >&"${SITE[1]}"
  read -r -t 60 line <&"${SITE[0]}" || true
  code=$(post_install)
  [ "$code" = 200 ] || fail "update smoke: the manifest's installer: $code $(cat "$udir/install.json" 2>/dev/null)"
  python3 - "$udir/started.jsonl" "$win_dir\\settings\\data\\updates\\1.3.0\\DuraraRAV-Setup-1.3.0.exe" <<'PY' ||
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
starts = [json.loads(l) for l in lines if l.strip()]
assert starts == [{"path": sys.argv[2], "args": ["/S", "--update"]}], starts
PY
    fail "update smoke: the start recorded is not the checked installer's: $(cat "$udir/started.jsonl" 2>/dev/null)"
  [ "$(cat "$folder/DuraraRAV-Setup-1.3.0.exe" 2>/dev/null)" = "MZ the installer of 1.3.0 under Wine" ] ||
    fail "update smoke: the installer in $folder is not the manifest's"
  if compgen -G "$folder/.download-*" >/dev/null; then fail "update smoke: a partial download was kept in $folder"; fi
  # Wine's process takes SIGTERM from here without handlers: it ends.
  kill "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  run_pid=""
  eval "exec ${SITE[1]}>&-"
  wait "$update_site_pid" 2>/dev/null || true
}
# --- end of the updates under Wine -----------------------------------------

# --- The simulated run used as a browser uses it ----------------------------
# Against the run of the smoke step while it answers: the page and one of its
# files compressed, the first document of the event stream, a settings save
# (written into the folder with the Vietnamese name) and a history export.
browser_smoke() { # port, settings folder
  python3 scripts/windows/browser_smoke.py "$1" "$2" 2>&1
}
# --- end of the simulated run used as a browser uses it ---------------------

# --- Two agents stopped at the same moment --------------------------------
# Each in its own folder, each with a dashboard stream open: given Ctrl-C
# together, both log "stopped" and exit.
two_agents_stop() {
  local tdir=$work/two-agents i n port ports=() pids=() code
  rm -rf "$tdir" && mkdir -p "$tdir"
  for i in 1 2; do
    mkdir -p "$tdir/$i"
    port=$(free_port)
    ports+=("$port")
    wine "$exe" run --sim --for 3m --listen "127.0.0.1:$port" --dir "Z:${tdir//\//\\}\\$i" >"$tdir/$i.out" 2>&1 &
    pids+=($!)
  done
  for port in "${ports[@]}"; do
    for _ in $(seq 1 120); do
      curl -sf -m 5 "http://127.0.0.1:$port/api/state" >/dev/null 2>&1 && break
      sleep 0.5
    done
    curl -sN -m 60 "http://127.0.0.1:$port/api/stream" >/dev/null 2>&1 &
  done
  # Wine turns SIGINT into the console's Ctrl-C event.
  kill -INT "${pids[@]}" 2>/dev/null || true
  for i in 1 2; do
    code=0
    n=0
    while kill -0 "${pids[$((i - 1))]}" 2>/dev/null && [ "$n" -lt 120 ]; do sleep 0.5; n=$((n + 1)); done
    if kill -0 "${pids[$((i - 1))]}" 2>/dev/null; then
      kill -KILL "${pids[$((i - 1))]}" 2>/dev/null || true
      fail "two agents stopped together: agent $i never ended: $(tail -n 5 "$tdir/$i.out")"
    elif ! tr -d '\r' <"$tdir/$i.out" | grep -q ' stopped$'; then
      fail "two agents stopped together: agent $i ended without \"stopped\": $(tail -n 5 "$tdir/$i.out")"
    fi
    wait "${pids[$((i - 1))]}" 2>/dev/null || true
  done
}
# --- end of two agents stopped at the same moment --------------------------

# --- The simulated run ------------------------------------------------------
# On a free port, its settings folder named in Vietnamese, used as a browser
# uses it, then ended by its --for.
sim_smoke() {
  local settings=$work/smoke/"Cài đặt UPS" port win_settings state browsed code
  rm -rf "$work/smoke"
  mkdir -p "$settings"
  port=$(free_port)
  # Wine shows this machine's root as drive Z:.
  win_settings=$(winpath "$settings")
  wine "$exe" run --sim --for 20s --listen "127.0.0.1:$port" --dir "$win_settings" >"$work/smoke/run.out" 2>&1 &
  run_pid=$!
  state=$(await_state "$port")
  [ -n "$state" ] || fail "run --sim did not answer /api/state on port $port: $(tail -n 20 "$work/smoke/run.out")"
  if [ -n "$state" ]; then
    browsed=$(browser_smoke "$port" "$settings") || fail "run --sim as a browser uses it: $browsed"
  fi
  # --for ends it; Wine's process takes no signal from here.
  code=0
  wait "$run_pid" || code=$?
  run_pid=""
  [ "$code" -eq 0 ] || fail "run --sim exited with $code: $(tail -n 20 "$work/smoke/run.out")"
  ls "$settings"/data/history/*.csv >/dev/null 2>&1 || fail "run --sim wrote no history file in $settings"
  [ -s "$settings/data/events.jsonl" ] || fail "run --sim wrote no event log in $settings"
}
# --- end of the simulated run -----------------------------------------------
