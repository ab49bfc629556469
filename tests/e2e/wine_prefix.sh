#!/usr/bin/env bash
# Runs once before the Wine tests (the CTest fixture wine_prefix). The first
# start of Wine in a new prefix sets the prefix up, which takes a minute or
# more; Wine tests starting at once would each begin that set-up and some
# would fail to start. Here Wine starts alone, the set-up is waited for, and
# the Windows build is run once, so every Wine test finds a Wine that runs it.
#
#   wine_prefix.sh WINDOWS_EXE
#
# Exit 0: Wine runs the Windows build. Exit 77 (skipped): Wine or the Windows
# build is not here, and TIRVEN_REQUIRE_WINE is not 1; the Wine tests then
# skip with the reason. Anything else is a failure, and CTest runs no Wine test.
set -uo pipefail
exe=$1
prefix=${WINEPREFIX:-$HOME/.wine}
export WINEDEBUG=-all

absent() {
  if [ "${TIRVEN_REQUIRE_WINE:-0}" = 1 ]; then
    echo "TIRVEN_REQUIRE_WINE=1, but $1"
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}

command -v wine >/dev/null || absent "Wine is not installed (apt-get install wine wine64)"
[ -f "$exe" ] || absent "no Windows build at $exe (make windows)"

if [ ! -f "$prefix/system.reg" ]; then
  echo "Setting up Wine's prefix in $prefix: the first start of Wine takes a minute or more."
fi
started=$SECONDS
timeout 600 wineboot --init 2>&1 | tail -n 5
status=${PIPESTATUS[0]}
# wineboot returns before the prefix is written out; the server ends when it is.
timeout 120 wineserver -w
if [ "$status" -ne 0 ]; then
  echo "wineboot --init ended with status $status in $prefix"
  exit 1
fi

output=$(timeout 120 wine "$exe" --version 2>&1)
status=$?
if [ "$status" -ne 0 ] || [[ "$output" != tirven-update* ]]; then
  echo "Wine did not run $exe --version (status $status): $output"
  exit 1
fi
echo "Wine's prefix in $prefix is ready ($((SECONDS - started)) s): $output"

# A Wine server that ends a few seconds after its last client can be caught
# by the next test's wine as it goes ("wine client error: recvmsg:
# Connection reset by peer"). One server stays up for all the Wine tests
# (wine_server_stop.sh ends it after them): the one the check above started
# is let go first, then a persistent one started. Wine's own services
# (winedevice.exe and the like) start with the first program a server
# runs and stay as long as it does, holding that program's standard
# streams: that first program is run here with /dev/null for all three, so
# that no test's pipe or terminal is kept open by them.
timeout 120 wineserver -w
if ! wineserver -p </dev/null >/dev/null 2>&1 ||
  ! timeout 120 wine "$exe" --version </dev/null >/dev/null 2>&1; then
  echo "wineserver -p did not start a server for $prefix that runs $exe"
  exit 1
fi
