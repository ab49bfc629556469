#!/usr/bin/env bash
# make dist into OUT_DIR, from the builds the tests use (the build under
# test is not built again here; the static and Windows builds are brought up
# to date): it holds the .deb, the .rpm, the static tar.gz and the Windows
# zip named with VERSION, and SHA256SUMS, which verifies. The other Dist
# tests look at what it made.
#
#   dist_make.sh SOURCE_DIR BUILD_DIR STATIC_BUILD_DIR WIN_BUILD_DIR OUT_DIR VERSION
set -euo pipefail
source "$(dirname "$0")/same_list.sh"
export LC_ALL=C
source_dir=$1
build=$2
static_build=$3
win_build=$4
out=$5
version=$6

# Nothing of an earlier run is left for the other Dist tests to look at.
rm -rf "$out"
need() {
  command -v "$1" >/dev/null && return
  echo "skipped: $1 is not installed (apt-get install $2)"
  exit 77
}
need dpkg-deb dpkg-dev
need dpkg-shlibdeps dpkg-dev
need rpmbuild rpm
need sha256sum coreutils
need x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64
command -v x86_64-w64-mingw32-g++ >/dev/null || command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  need x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64

mkdir -p "$out"
# The make that runs the tests hands its job server down; this make is its
# own. -o build: the build under test is what is packed.
if ! env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C "$source_dir" -o build \
  BUILD="$build" STATIC_BUILD="$static_build" WIN_BUILD="$win_build" DIST="$out" dist \
  >"$out.log" 2>&1; then
  echo "make dist failed:"
  cat "$out.log"
  exit 1
fi

failed=0
made=$(cd "$out" && ls -A)
expected="SHA256SUMS
tirven-update-$version-1.x86_64.rpm
tirven-update-$version-linux-x86_64-static.tar.gz
tirven-update-$version-windows-x86_64.zip
tirven-update_${version}_$(dpkg --print-architecture).deb"
same_list "make dist made" "$made" "$(sort <<<"$expected")" || failed=1
# SHA256SUMS names every download, and each one's sum is right.
if [ "$(cut -c67- "$out/SHA256SUMS" | sort)" != "$(grep -v SHA256SUMS <<<"$made")" ]; then
  echo "SHA256SUMS does not name every download:"
  cat "$out/SHA256SUMS"
  failed=1
fi
(cd "$out" && sha256sum --strict -c SHA256SUMS) || failed=1
exit $failed
