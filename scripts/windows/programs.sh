# Sourced by scripts/test-windows: the test programs under Wine, and the
# links' cases on a private network of their own.

# --- The test programs under Wine ------------------------------------------
# Each program once, run here rather than through CTest, so that it runs in
# this step's prefix and a program that ends before its first line can say
# why (see wine_test). A Windows process takes its zone from the system,
# which Wine takes from TZ when the process starts: a program whose cases pin
# Vietnam's zone gets it from TZ, and the cases of another zone run once more
# in a program started with that zone (they skip in the first run, saying
# why).
zoned=(agent_test api_test cmd_test notify_test warranty_test)
other_zones=("schedule_test NewYork.* America/New_York" "warranty_test Settings.DatesFollowSummerTime America/New_York")
# The programs share no port (each asks for a free one), file (each its own
# temporary folder) or system setting that another changes (the tests that
# add a root to the machine's ROOT store take it in turns: see
# tests/peers/stored_root_windows.h), so they run side by side, as many as
# there are cores.
unit_jobs=${ORVANE_WIN_TEST_JOBS:-$(nproc)}
# A test program under Wine: <label> <zone or ""> <program> [arguments...].
# Its output goes to $work/tests/<label>.out and its results to
# $work/tests/<label>.json (counted by scripts/check-skips). One that ends
# before GoogleTest's first line is a start failure: its exit code is shown,
# and it runs once more with Wine's error channel on, that output shown too;
# it fails all the same.
wine_test() {
  local label=$1 zone=$2 prog=$3 out code=0
  shift 3
  out=$work/tests/$label.out
  env ${zone:+TZ=$zone} timeout 600 wine "$prog" --gtest_brief=1 "--gtest_output=json:$(winpath "$work/tests/$label.json")" \
    "$@" </dev/null >"$out" 2>&1 || code=$?
  if [ "$code" -eq 0 ]; then
    [ -s "$work/tests/$label.json" ] && return 0
    echo "$label passed under Wine but wrote no results to $work/tests/$label.json"
    return 1
  fi
  if grep -q '^Running main() from' "$out"; then
    echo "$label failed under Wine (exit $code): $(tr -d '\r' <"$out" | grep -E '^\[  FAILED  \]|Failure$' | head -n 10)"
    echo "  (all of its output: $out)"
  else
    echo "$label ended with exit code $code before its first line: $(tr -d '\r' <"$out" | head -c 2000)"
    echo "  once more, with Wine's error channel on:"
    wine_errors env ${zone:+TZ=$zone} timeout 600 wine "$prog" --gtest_brief=1 "$@"
  fi
  return 1
}
unit_tests() {
  local runs=() t entry label prog filter zone arg
  declare -A exes=()
  rm -rf "$work/tests" && mkdir -p "$work/tests"
  for t in "${built[@]}"; do
    exes[$t]=$PWD/$(find "$tree" -name "$t.exe" -print -quit)
  done
  for t in "${built[@]}"; do
    zone=""
    [[ " ${zoned[*]} " != *" $t "* ]] || zone=Asia/Ho_Chi_Minh
    runs+=("$t|$zone|${exes[$t]}|")
  done
  for entry in "${other_zones[@]}"; do
    read -r prog filter zone <<<"$entry"
    [ -n "${exes[$prog]:-}" ] || continue
    runs+=("$prog@${zone//\//-}|$zone|${exes[$prog]}|--gtest_filter=$filter")
  done
  if [ ${#runs[@]} -eq 0 ]; then
    fail "no test program to run under Wine"
    return
  fi
  # The programs side by side, each one's verdict in files of its own, read
  # in the list's order once all ended.
  (
    for entry in "${runs[@]}"; do
      IFS='|' read -r label zone prog arg <<<"$entry"
      while [ "$(jobs -rp | wc -l)" -ge "$unit_jobs" ]; do wait -n || true; done
      { wine_test "$label" "$zone" "$prog" ${arg:+"$arg"} >"$work/tests/$label.verdict" 2>&1 ||
        : >"$work/tests/$label.failed"; } &
    done
    wait
  )
  for entry in "${runs[@]}"; do
    label=${entry%%|*}
    [ ! -e "$work/tests/$label.failed" ] || fail "$(cat "$work/tests/$label.verdict")"
  done
}
# The skipped cases of every run under Wine (the links' runs in their
# namespace too), once those ran: a case that one run skipped and another
# passed is no skip.
windows_skips() {
  local out
  if out=$(scripts/check-skips windows json "$work/tests" 2>&1); then
    echo "test-windows: $out" >&2
  else
    fail "$out"
  fi
}
# --- end of the test programs under Wine -----------------------------------

# --- The links on a private network of their own ----------------------------
# The mDNS links, the local addresses and the default route (mdns_test's and
# api_test's Windows cases) need a private
# interface, which this machine may lack, and tests touch no real network: a
# network namespace with one pair of virtual interfaces, one end holding the
# address (and the default route), and a
# Wine server of its own there over a copy of the prefix, since Wine's
# sockets and adapter list are its server's, started as the step's own is.
# In CI a machine without network namespaces fails the stage; elsewhere it
# is a note, the links' cases left skipped.
links_in_netns() {
  local ns=$work/netns-prefix out code=0
  if ! unshare -n true 2>/dev/null; then
    if [ "${CI:-}" = true ]; then
      fail "no network namespace here (unshare -n refused): the links' tests cannot run"
    else
      echo "test-windows: no network namespace here: the links' tests did not run" | tee -a "$log" >&2
    fi
    return
  fi
  # Their failure to build is one already.
  [[ " ${built[*]} " == *" mdns_test "* && " ${built[*]} " == *" api_test "* ]] || return 0
  rm -rf "$ns"
  cp -a "$WINEPREFIX" "$ns"
  out=$(NS=$ns TREE=$PWD/$tree RESULTS=$(winpath "$work/tests") timeout 300 unshare -n bash -c '
    ip link set lo up && ip link add orvane0 type veth peer name orvane1 &&
      ip addr add 10.77.0.1/24 dev orvane0 && ip link set orvane1 up && ip link set orvane0 up &&
      ip route add default via 10.77.0.2 dev orvane0 || exit 3
    export WINEPREFIX=$NS ORVANE_TEST_LINK=10.77.0.1/24
    wineserver -p </dev/null >/dev/null 2>&1 || exit 4
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    code=0
    wine "$TREE/internal/mdns/mdns_test.exe" --gtest_brief=1 "--gtest_filter=WinLinks.*" \
      "--gtest_output=json:$RESULTS\\mdns_test@netns.json" </dev/null || code=1
    wine "$TREE/internal/api/api_test.exe" --gtest_brief=1 "--gtest_filter=WinNetaddr.*" \
      "--gtest_output=json:$RESULTS\\api_test@netns.json" </dev/null || code=1
    wineserver -k 2>/dev/null
    exit $code' 2>&1) || code=$?
  printf '%s\n' "$out" >>"$log"
  [ "$code" -eq 0 ] || fail "the links in a network namespace (exit $code): $(tr -d '\r' <<<"$out" | tail -n 30)"
  rm -rf "$ns"
}
# --- end of the links on a private network of their own ---------------------
