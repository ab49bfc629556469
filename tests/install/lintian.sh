#!/usr/bin/env bash
# lintian finds no error in the package debian_package.sh made.
#
#   lintian.sh OUT_DIR
set -euo pipefail
out=$1
if ! command -v lintian >/dev/null; then
  echo "skipped: lintian is not installed (apt-get install lintian)"
  exit 77
fi
packages=("$out"/*.deb)
if [ ! -f "${packages[0]}" ]; then
  echo "skipped: no package in $out (Install.DebianPackage made none)"
  exit 77
fi
report=$(lintian --no-tag-display-limit "${packages[@]}" 2>&1 | grep -v 'running with root privileges') || true
[ -z "$report" ] || echo "$report"
if grep -q '^E: ' <<<"$report"; then
  exit 1
fi
