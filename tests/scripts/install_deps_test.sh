#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for dpkg-query, id and apt-get:
# nothing to do when every package is installed; as root the missing ones
# are installed (after an apt-get update when the first try fails); as
# another user the one apt-get line is printed and the script fails.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query: every package installed except those in $MISSING.
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
for p in $MISSING; do [ "$p" = "$3" ] && exit 1; done
printf 'install ok installed'
SH
cat >"$work/bin/id" <<'SH'
#!/bin/sh
echo "$UID_IS"
SH
# apt-get: records its arguments; "install" fails while $work/stale exists,
# which "update" removes.
cat >"$work/bin/apt-get" <<SH
#!/bin/sh
echo "\$*" >>"$work/apt.log"
[ "\$1" = update ] && rm -f "$work/stale"
[ "\$1" = install ] && [ -e "$work/stale" ] && exit 100
exit 0
SH
chmod +x "$work/bin"/*
failed=0
run() {  # run <missing> <uid>: status in $status, output in $work/out
  rm -f "$work/apt.log"
  MISSING=$1 UID_IS=$2 PATH="$work/bin:$PATH" bash "$script" >"$work/out" 2>&1
  status=$?
}
expect() {  # expect <what> <condition...>
  local what=$1; shift
  if ! "$@"; then
    echo "FAILED: $what"; cat "$work/out"; [ -e "$work/apt.log" ] && cat "$work/apt.log"
    failed=1
  fi
}

run "" 0
expect "nothing missing: status 0" test "$status" -eq 0
expect "nothing missing: apt-get not run" test ! -e "$work/apt.log"

run "libspng-dev" 0
expect "root: status 0" test "$status" -eq 0
expect "root: libspng-dev installed" \
  grep -qx "install -y --no-install-recommends libspng-dev" "$work/apt.log"

touch "$work/stale"
run "libspng-dev netpbm" 0
expect "stale lists: status 0" test "$status" -eq 0
expect "stale lists: install, update, install" test "$(tr '\n' '|' <"$work/apt.log")" = \
  "install -y --no-install-recommends libspng-dev netpbm|update|install -y --no-install-recommends libspng-dev netpbm|"

run "libspng-dev" 1000
expect "user: status 1" test "$status" -eq 1
expect "user: apt-get not run" test ! -e "$work/apt.log"
expect "user: the line to run" grep -qx "  sudo apt-get install -y libspng-dev" "$work/out"

[ "$failed" -eq 0 ] && echo "install-deps.sh: all cases passed"
exit "$failed"
