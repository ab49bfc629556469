#!/usr/bin/env bash
# make install with DESTDIR and PREFIX=/usr puts exactly the files
# cmake/packaging.cmake lists in place (the programs stripped, the rest as in
# the source), the installed programs run, and make uninstall takes all of
# it away again.
#
#   install_tree.sh SOURCE_DIR BUILD_DIR VERSION INSTALLED_FILE...
set -euo pipefail
source "$(dirname "$0")/same_list.sh"
source_dir=$1
build=$2
version=$3
shift 3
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
expected=$(printf './usr/%s\n' "$@" | sort)
same_list "make install put in place" "$installed" "$expected" || failed=1
# Every file but the programs is the source's own.
for file in share/man/man1/tirven-update.1 share/man/man1/tirven-update-sample.1; do
  cmp "$source_dir/doc/$(basename "$file")" "$root/usr/$file" || failed=1
done
cmp "$source_dir/README.md" "$root/usr/share/doc/tirven-update/README.md" || failed=1
cmp "$source_dir/LICENSE" "$root/usr/share/doc/tirven-update/LICENSE" || failed=1
cmp "$source_dir/doc/tirven-update.schema.json" \
  "$root/usr/share/doc/tirven-update/tirven-update.schema.json" || failed=1
cmp "$source_dir/completion/tirven-update.bash" \
  "$root/usr/share/bash-completion/completions/tirven-update" || failed=1
for program in tirven-update tirven-update-sample; do
  # Stripped: no symbol table and no debugging information left.
  sections=$(readelf -SW "$root/usr/bin/$program" | { grep -oE '\.(symtab|debug_[a-z_]+)' || true; } | sort -u)
  if [ -n "$sections" ]; then
    echo "the installed $program is not stripped; it has" $sections
    failed=1
  fi
  shown=$("$root/usr/bin/$program" --version | head -n 1) || failed=1
  if [ "$shown" != "$program $version" ]; then
    echo "the installed $program's --version says: $shown"
    failed=1
  fi
done
# The installed sample tool and program together, as the README tells a new
# user to try them.
"$root/usr/bin/tirven-update-sample" "$scratch/try" >/dev/null || failed=1
"$root/usr/bin/tirven-update" --yes "$scratch/try" >"$scratch/yes.log" || {
  cat "$scratch/yes.log"
  failed=1
}

run_make uninstall
left=$(cd "$root" && find . ! -type d)
if [ -n "$left" ] || [ -d "$root/usr/share/doc/tirven-update" ]; then
  echo "make uninstall left:"
  (cd "$root" && find .)
  failed=1
fi
exit $failed
