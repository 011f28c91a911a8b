#!/usr/bin/env bash
# Link launcher of the release program: runs the link command that follows
# "--" with the shared libraries named before it swapped for their static
# archives, and the given extra libraries (what those archives need and the
# program does not name) at the end of the line.
#   static-link.sh NAME=ARCHIVE... [+EXTRA...] -- COMMAND...
# NAME is a library's link name (ssl for -lssl and .../libssl.so[.N]).
set -euo pipefail
declare -A archive=()
extra=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    +*) extra+=("${1#+}") ;;
    *=*) archive[${1%%=*}]=${1#*=} ;;
    *) echo "static-link: unexpected argument $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "static-link: no link command after --" >&2; exit 2; }
shift
cmd=()
for a in "$@"; do
  name=
  case "$a" in
    -l*) name=${a#-l} ;;
    /*.so | /*.so.*)
      base=${a##*/}
      base=${base#lib}
      name=${base%%.so*}
      ;;
  esac
  if [ -n "$name" ] && [ -n "${archive[$name]:-}" ]; then
    a=${archive[$name]}
  fi
  cmd+=("$a")
done
exec "${cmd[@]}" "${extra[@]}"
