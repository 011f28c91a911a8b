# Sourced by scripts/test-windows: the cross-build of the program, its test
# copy and every test program the tree defines ($tests; those that built
# in $built).

# The test programs the tree defines that neither build nor run here, each
# with the reason; every other one builds and runs under Wine (no concurrency
# test relies on what only a sanitizer does).
not_under_wine=(
  "api_concurrency_test: its server case lowers the open-file limit with POSIX's setrlimit; and under Wine a write past its deadline to a client that reads nothing ends only when the client closes (closesocket leaves the pending overlapped send waiting, which Windows cancels)"
  "wsock_concurrency_test: its peer is written with POSIX sockets"
)
build_all() {
  # The tests need a tree configured with them, and with the test copy of the
  # program (orvane-ups-test.exe: the program with the test stages' own flags).
  [ ! -f "$tree/CMakeCache.txt" ] || { grep -qs '^ORVANE_TESTS:BOOL=ON' "$tree/CMakeCache.txt" &&
    grep -qs '^ORVANE_TEST_SEAMS:BOOL=ON' "$tree/CMakeCache.txt"; } ||
    cmake "$tree" -DORVANE_TESTS=ON -DORVANE_TEST_SEAMS=ON >>"$log" 2>&1
  # The test programs are the tree's: every *_test target it defines (the
  # cases that need POSIX are in *_posix_test.cpp files, which this build
  # leaves out, and a case Wine cannot run skips itself there with the reason).
  # A new tree is configured first (the dependencies, then CMake), to be asked.
  if [ ! -f "$tree/build.ninja" ]; then
    ORVANE_WIN_TESTS=ON ORVANE_TARGETS=build.ninja scripts/build-windows >>"$log" 2>&1 || true
  fi
  tests=()
  if [ -f "$tree/build.ninja" ]; then
    mapfile -t tests < <(ninja -C "$tree" -t targets all | sed -n '/^cmake_/d; s/^\([A-Za-z0-9_]*_test\): .*/\1/p' |
      sort -u | grep -vxF -f <(printf '%s\n' "${not_under_wine[@]%%:*}") || true)
  fi
  [ ${#tests[@]} -gt 0 ] || fail "the Windows tree defines no test program (see $log)"

  # The program and every test program in one run of ninja, so that neither
  # waits for the other's last files on a machine of few cores. When something
  # does not build, the program alone decides whether the stage goes on, and a
  # test program that does not build is a failure of its own.
  if ! ORVANE_WIN_TESTS=ON ORVANE_TARGETS="orvane-ups orvane-ups-test ${tests[*]}" scripts/build-windows >>"$log" 2>&1; then
    ORVANE_WIN_TESTS=ON scripts/build-windows >>"$log" 2>&1 || {
      echo "test-windows: the cross-build failed; the last lines of $log:" >&2
      tail -n 60 "$log" >&2
      exit 1
    }
    ninja -C "$tree" -k 0 orvane-ups-test "${tests[@]}" >>"$log" 2>&1 || true
  fi
  ninja -C "$tree" orvane-ups-test >>"$log" 2>&1 || fail "the test copy orvane-ups-test does not build for Windows (see $log)"
  built=()
  for t in "${tests[@]}"; do
    # A dry run always "re-runs CMake" for the globs it cannot check, so the
    # target is built again (nothing to do when it did) and its status counts.
    if ninja -C "$tree" "$t" >>"$log" 2>&1; then
      built+=("$t")
    else
      fail "$t does not build for Windows (see $log)"
    fi
  done
}
