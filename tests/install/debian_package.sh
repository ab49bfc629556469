#!/usr/bin/env bash
# make deb's package (cpack with the build's CPackConfig.cmake): its fields,
# its files, and the program unpacked from it runs. The package stays in
# OUT_DIR for the lintian test.
#
#   debian_package.sh BUILD_DIR VERSION SOURCE_DIR OUT_DIR
set -euo pipefail
build=$1
version=$2
source_dir=$3
out=$4

for tool in dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (apt-get install dpkg-dev file)"
    exit 77
  fi
done

rm -rf "$out"
mkdir -p "$out"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
  echo "cpack failed:"
  cat "$out/cpack.log"
  exit 1
fi
packages=("$out"/*.deb)
deb=${packages[0]}
if [ ${#packages[@]} -ne 1 ] || [ "$(basename "$deb")" != "tirven-update_${version}_$(dpkg --print-architecture).deb" ]; then
  echo "cpack made: ${packages[*]}"
  exit 1
fi

failed=0
field() { dpkg-deb --field "$deb" "$1"; }
check() {
  if ! [[ "$2" =~ $3 ]]; then
    echo "$1 is '$2', expected to match $3"
    failed=1
  fi
}
check Package "$(field Package)" '^tirven-update$'
check Version "$(field Version)" "^${version//./\\.}$"
check Maintainer "$(field Maintainer)" '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
# dpkg-shlibdeps' dependencies on the C and C++ run-time.
check Depends "$(field Depends)" '(^|, )libc6 \(>= [^)]+\)'
check Depends "$(field Depends)" '(^|, )libstdc\+\+6 \(>= [^)]+\)'

root=$out/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/tirven-update usr/share/man/man1/tirven-update.1.gz \
  usr/share/doc/tirven-update/README.md usr/share/doc/tirven-update/tirven-update.schema.json \
  usr/share/doc/tirven-update/copyright \
  usr/share/doc/tirven-update/changelog.gz; do
  if [ ! -f "$root/$file" ]; then
    echo "the package has no $file"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
gzip -dc "$root/usr/share/man/man1/tirven-update.1.gz" | cmp - "$source_dir/doc/tirven-update.1" || failed=1
cmp "$root/usr/share/doc/tirven-update/README.md" "$source_dir/README.md" || failed=1

shown=$("$root/usr/bin/tirven-update" --version) || failed=1
if [[ "$shown" != "tirven-update $version "* ]]; then
  echo "the unpacked program's --version says: $shown"
  failed=1
fi
exit $failed
