#!/usr/bin/env bash
# make deb's package (cpack with the build's CPackConfig.cmake): its fields,
# its files (what make install puts in place, the man pages compressed, and
# the copyright file, which holds the licence, in place of LICENSE), and the
# programs unpacked from it run. The package stays in OUT_DIR for the
# lintian test.
#
#   debian_package.sh BUILD_DIR VERSION SOURCE_DIR OUT_DIR INSTALLED_FILE...
set -euo pipefail
source "$(dirname "$0")/same_list.sh"
build=$1
version=$2
source_dir=$3
out=$4
shift 4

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
packed=$(cd "$root" && find . ! -type d | sort)
expected=$(printf '%s\n' "$@" | sed -E 's/\.1$/.1.gz/; /\/LICENSE$/d; s|^|./usr/|' |
  cat - <(printf './usr/share/doc/tirven-update/%s\n' copyright changelog.gz) | sort)
same_list "the package holds" "$packed" "$expected" || exit 1
for page in tirven-update tirven-update-sample; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | cmp - "$source_dir/doc/$page.1" || failed=1
done
cmp "$root/usr/share/doc/tirven-update/README.md" "$source_dir/README.md" || failed=1
cmp "$root/usr/share/doc/tirven-update/copyright" "$source_dir/doc/copyright" || failed=1
cmp "$root/usr/share/doc/tirven-update/tirven-update.schema.json" \
  "$source_dir/doc/tirven-update.schema.json" || failed=1
cmp "$root/usr/share/bash-completion/completions/tirven-update" \
  "$source_dir/completion/tirven-update.bash" || failed=1
# The licence, by Debian's name for the MIT licence, with the LICENSE file's
# own text.
grep -qx 'License: Expat' "$root/usr/share/doc/tirven-update/copyright" || failed=1
sed -n '/^Permission/,$p' "$source_dir/LICENSE" | sed 's/^/ /; s/^ $/ ./' |
  cmp - <(sed -n '/^ Permission/,$p' "$root/usr/share/doc/tirven-update/copyright") || failed=1

for program in tirven-update tirven-update-sample; do
  shown=$("$root/usr/bin/$program" --version | head -n 1) || failed=1
  if [ "$shown" != "$program $version" ]; then
    echo "the unpacked $program's --version says: $shown"
    failed=1
  fi
done
exit $failed
