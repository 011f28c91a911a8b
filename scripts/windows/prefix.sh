# Sourced by scripts/test-windows: the display, the Wine prefix and its one
# server.

# Wine runs console programs without a display, but a window (a message box
# of a failing seam, the tray, the console's own) needs one: a virtual one
# stands by. By default Xvfb resets itself when its last client leaves, and a
# program connecting during that reset cannot open the display and ends with
# exit code 1 before its first line: this one never resets.
on_display() { # the script's own arguments
  if [ -z "${DISPLAY:-}" ] && [ -z "${ORVANE_IN_XVFB:-}" ] && command -v xvfb-run >/dev/null; then
    ORVANE_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
  fi
}

# Wine shows this machine's root as drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# A Wine command run once more with Wine's error channel on: the end of what
# it printed, indented.
wine_errors() { WINEDEBUG=err+all,fixme-all "$@" </dev/null 2>&1 | tr -d '\r' | tail -n 40 | sed 's/^/  | /'; }
# A free loopback port, and the state document of an agent there within a
# minute ("" when none answered).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
await_state() { # port
  local doc
  for _ in $(seq 1 120); do
    doc=$(curl -sf -m 5 "http://127.0.0.1:$1/api/state" 2>/dev/null) && [[ $doc == *'"state"'* ]] && { printf '%s' "$doc"; return; }
    sleep 0.5
  done
}

# --- The prefix and its one Wine server -------------------------------------
# Debian's wineserver ends a few seconds after the last program of its
# prefix, and a program started while a new one comes up beside others that
# start too may end before its first line. So the step first makes the
# prefix (wineboot -i) and lets that boot's server end, then starts one
# server that stays (-p) until the step's end, its standard files on
# /dev/null (a server keeps what it inherits open: a $(...) or a pipe that
# started it would never end), and starts one program, so that Wine's
# background programs (they inherit the first one's output) and its desktop
# on the display are up before any test. The steps end their own programs,
# never the server; the namespace's links start a server of their own.
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
wine_up() {
  mkdir -p "$work"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >>"$log" 2>&1 || {
      fail "wineboot -i failed in $WINEPREFIX (see $log)"
      return 1
    }
  fi
  # The boot's server, or one an interrupted run left behind.
  timeout 60 wineserver -w 2>/dev/null || { wineserver -k 2>/dev/null || true; }
  wineserver -p </dev/null >/dev/null 2>&1 || {
    fail "wineserver -p did not start in $WINEPREFIX"
    return 1
  }
  local code=0
  wine cmd /c exit </dev/null >/dev/null 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then
    fail "wine cmd /c exit, the first program, ended with exit code $code; once more with Wine's error channel on:
$(wine_errors wine cmd /c exit)"
    return 1
  fi
  # Every Wine process maps the page of shared user data at 0x7ffe0000. Only
  # Wine's preloader (Debian's wine64-preloader, from scripts/setup) reserves
  # that address before anything else is mapped; without it wine64 (fixed at
  # 0x7d000000) reserves it after its C library's first heap, which the
  # kernel starts anywhere in the gigabyte above wine64, and about one start
  # in 8,000 finds the page under that heap and ends with exit code 1 before
  # its first line ("failed to map the shared user data", an error line that
  # WINEDEBUG=-all hides). A heap placed right after wine64 (no address
  # randomization) and grown to 64 MB covers the page every time, so this one
  # start fails without the preloader and passes with it.
  code=0
  setarch -R env GLIBC_TUNABLES=glibc.malloc.top_pad=67108864 wine cmd /c exit </dev/null >/dev/null 2>&1 || code=$?
  if [ "$code" -ne 0 ]; then
    fail "a Wine program whose heap covers 0x7ffe0000 ended with exit code $code: Wine's preloader (wine64-preloader, installed by scripts/setup) does not reserve its addresses; once more with Wine's error channel on:
$(wine_errors setarch -R env GLIBC_TUNABLES=glibc.malloc.top_pad=67108864 wine cmd /c exit)"
    return 1
  fi
}
# --- end of the prefix and its one Wine server ------------------------------
