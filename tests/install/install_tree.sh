#!/usr/bin/env bash
# make install with DESTDIR and PREFIX=/usr puts exactly the program, its man
# page and the README in place, the installed program runs, and make
# uninstall takes all of it away again.
#
#   install_tree.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
build=$2
version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

# The make that runs the tests hands its job server down; this make is its own.
run_make() {
  if ! env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C "$source_dir" \
    BUILD="$build" INSTALLED="$scratch/installed-files.txt" "$@" >"$scratch/log" 2>&1; then
    echo "make $* failed:"
    cat "$scratch/log"
    exit 1
  fi
}

# -o build: the tests run on what make test built; nothing is built here.
run_make -o build install DESTDIR="$root" PREFIX=/usr

failed=0
installed=$(cd "$root" && find . ! -type d | sort)
expected='./usr/bin/tirven-update
./usr/share/doc/tirven-update/README.md
./usr/share/doc/tirven-update/tirven-update.schema.json
./usr/share/man/man1/tirven-update.1'
if [ "$installed" != "$expected" ]; then
  echo "make install put in place:"
  echo "$installed"
  echo "expected:"
  echo "$expected"
  failed=1
fi
cmp "$source_dir/README.md" "$root/usr/share/doc/tirven-update/README.md" || failed=1
cmp "$source_dir/doc/tirven-update.schema.json" \
  "$root/usr/share/doc/tirven-update/tirven-update.schema.json" || failed=1
cmp "$source_dir/doc/tirven-update.1" "$root/usr/share/man/man1/tirven-update.1" || failed=1
shown=$("$root/usr/bin/tirven-update" --version) || failed=1
if [[ "$shown" != "tirven-update $version "* ]]; then
  echo "the installed program's --version says: $shown"
  failed=1
fi

run_make uninstall
left=$(cd "$root" && find . ! -type d)
if [ -n "$left" ] || [ -d "$root/usr/share/doc/tirven-update" ]; then
  echo "make uninstall left:"
  (cd "$root" && find .)
  failed=1
fi
exit $failed
