# Sourced by scripts/test-windows: the program as users get it, under Wine.

# The version and the usage.
version_usage() {
  local out code=0
  out=$(wine "$exe" version 2>&1 </dev/null) || code=$?
  [ "$code" -eq 0 ] || fail "version exited with $code: $out"
  [[ $out == *"orvane-ups 1.0.0"* ]] || fail "version printed: $out"
  code=0
  out=$(wine "$exe" 2>&1 </dev/null) || code=$?
  [ "$code" -ne 0 ] || fail "no command exited with 0"
  [[ $out == *"usage: orvane-ups"* ]] || fail "no command printed: $out"
}

# --- The program as users get it -------------------------------------------
# Its import table names only Windows' known DLLs (any other library is
# looked for beside the program first); libraries planted beside a copy of
# it are never loaded, at its start or in a run that serves the dashboard.
# It is optimized, without debug sections or symbols, and carries the icon
# file as its own icon, which the tray shows at the small-icon size. An
# absolute ORVANE_WIN_DIR holds the libraries there, not in the checkout.
known_dlls=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll
  imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll
  rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll "
planted_dlls=(crypt32 wintrust iphlpapi mswsock hid bcrypt cfgmgr32 userenv wtsapi32 version dbghelp)
program_checks() {
  local objdump=x86_64-w64-mingw32-objdump names n pdir=$work/planted port state
  names=$($objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
  [ -n "$names" ] || fail "program: no import table read from $exe"
  for n in $names; do
    [[ $known_dlls == *" $n "* ]] || fail "program: imports $n, not one of Windows' known DLLs: looked for beside it first"
  done

  rm -rf "$pdir" && mkdir -p "$pdir/settings"
  cat >"$pdir/plant.c" <<'C'
#include <windows.h>
/* Leaves <its own path>.loaded when a process loads it. */
BOOL WINAPI DllMain(HINSTANCE self, DWORD why, LPVOID unused) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH - 8);
  (void)unused;
  if (why == DLL_PROCESS_ATTACH && n > 0 && n < MAX_PATH - 8) {
    lstrcatW(path, L".loaded");
    CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  }
  return TRUE;
}
C
  if ! x86_64-w64-mingw32-gcc -shared -o "$pdir/plant.dll" "$pdir/plant.c" >>"$log" 2>&1; then
    fail "program: the planted library does not build (see $log)"
  else
    # Windows maps what its known DLLs import from the system folder, but
    # Wine's own builtin copies of them are loaded by the plain search before
    # the program's first line runs (Wine's user32 imports version.dll,
    # Windows' does not): those are left out, with a line in the log.
    local builtin planted=() n2 wine_imports=""
    builtin=$(dirname "$(find /usr/lib -path '*/x86_64-windows/user32.dll' -print -quit 2>/dev/null)")
    for n in $names; do
      [ -f "$builtin/$n" ] && wine_imports+=" $($objdump -p "$builtin/$n" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        tr '[:upper:]' '[:lower:]' | tr '\n' ' ')"
    done
    for n2 in "${planted_dlls[@]}"; do
      if [[ " $wine_imports " == *" $n2.dll "* ]]; then
        echo "program: $n2.dll not planted: Wine's builtin known DLLs import it before the program runs" >>"$log"
      else
        planted+=("$n2")
      fi
    done
    for n in "${planted[@]}"; do cp "$pdir/plant.dll" "$pdir/$n.dll"; done
    cp "$exe" "$pdir/orvane-ups.exe"
    # Wine prefers its own builtin libraries: told to take a file first, it
    # searches as Windows does for a library that is not a known DLL.
    local native
    native="$WINEDLLOVERRIDES;$(IFS=,; echo "${planted[*]}")=n,b"
    out=$(cd "$pdir" && WINEDLLOVERRIDES=$native wine ./orvane-ups.exe version 2>&1) ||
      fail "program: version beside planted libraries: $out"
    port=$(free_port)
    (cd "$pdir" && WINEDLLOVERRIDES=$native exec wine ./orvane-ups.exe run --sim --for 3m --listen "127.0.0.1:$port" \
      --dir "Z:${pdir//\//\\}\\settings") >"$pdir/run.out" 2>&1 &
    run_pid=$!
    state=$(await_state "$port")
    [ -n "$state" ] || fail "program: no answer beside planted libraries: $(tail -n 5 "$pdir/run.out")"
    # Wine's process takes SIGTERM from here without handlers: it ends.
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
    for n in "$pdir"/*.loaded; do
      [ -e "$n" ] && fail "program: loaded the planted $(basename "$n" .loaded) from its own folder"
    done
  fi

  grep -qs '^CMAKE_BUILD_TYPE:STRING=Release$' "$tree/CMakeCache.txt" || fail "program: not a Release build"
  if $objdump -h "$exe" | grep -q ' \.debug'; then fail "program: carries debug sections"; fi
  [ "$($objdump -t "$exe" | grep -c '^\[')" -eq 0 ] || fail "program: carries its symbol table"

  python3 scripts/windows/icon_matches.py "$exe" "$tree/cmd/orvane-ups/orvane-ups.ico" >>"$log" 2>&1 ||
    fail "program: its icon resource is not the icon file (see $log)"

  local test_exe=$tree/cmd/orvane-ups/cmd_test.exe
  if [ -f "$test_exe" ]; then
    wine "$test_exe" --gtest_brief=1 --gtest_filter='TrayIconWindows.*:ProgramIcon.*' >>"$log" 2>&1 ||
      fail "program: the tray's icon or the icon file under Wine (see $log)"
  fi

  local abs deps name got
  abs=$(mktemp -d)
  deps=$(ORVANE_WIN_DIR=$dir scripts/build-windows-deps)
  name=$(basename "$deps")
  ln -s "$deps" "$abs/$name"
  got=$(ORVANE_WIN_DIR=$abs timeout 60 scripts/build-windows-deps 2>&1) || true
  [ "$got" = "$abs/$name" ] || fail "deps: an absolute ORVANE_WIN_DIR gave $got"
  if [ -e "./${abs#/}" ]; then
    fail "deps: an absolute ORVANE_WIN_DIR was taken as a folder in the checkout"
    rm -rf "./${abs#/}"
  fi
  rm -rf "$abs"
}
# --- end of the program as users get it -------------------------------------
