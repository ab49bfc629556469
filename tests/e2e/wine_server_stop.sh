#!/usr/bin/env bash
# Runs once after the Wine tests (the cleanup of the CTest fixture
# wine_prefix): ends the Wine server wine_prefix.sh kept up for them, so
# that nothing of the tests is left running.
set -uo pipefail
command -v wineserver >/dev/null || exit 0
export WINEDEBUG=-all
wineserver -k 2>/dev/null
timeout 60 wineserver -w
exit 0
