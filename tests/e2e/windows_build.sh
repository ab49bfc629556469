#!/usr/bin/env bash
# Runs first of the Wine tests (the CTest fixture windows_build): brings the
# Windows build up to date, configured with the windows preset (mingw-w64)
# where it is not configured yet, so that the Wine tests never run an .exe
# older than the sources.
#
#   windows_build.sh CMAKE SOURCE_DIR BUILD_DIR
#
# Exit 0: BUILD_DIR/tirven-update.exe is up to date. Exit 77 (skipped):
# mingw-w64 is not installed and TIRVEN_REQUIRE_WINE is not 1; the Wine tests
# then skip with the reason. Anything else is a failure.
set -uo pipefail
cmake=$1 source=$2 build=$3

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null &&
  ! command -v x86_64-w64-mingw32-g++ >/dev/null &&
  ! command -v x86_64-w64-mingw32-g++-win32 >/dev/null; then
  why="mingw-w64 is not installed (apt-get install g++-mingw-w64-x86-64)"
  if [ "${TIRVEN_REQUIRE_WINE:-0}" = 1 ]; then
    echo "TIRVEN_REQUIRE_WINE=1, but $why"
    exit 1
  fi
  echo "skipped: $why"
  exit 77
fi

# A make that runs the tests passes its own job server down; this build
# has its own jobs.
unset MAKEFLAGS MFLAGS MAKELEVEL
cd "$source" || exit 1
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$cmake" --preset windows -B "$build" || exit 1
fi
"$cmake" --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tirven-update
