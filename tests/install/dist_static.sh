#!/usr/bin/env bash
# make dist's static tar.gz: one directory laid out like a prefix, holding
# what make install puts in place; its two programs have no interpreter and
# need no shared library, and they run in an empty chroot that holds nothing
# but themselves and a configuration directory: --version, --dry-run and
# --yes, whose conversion is byte for byte the dynamic build's. Names of
# users and groups come from the chroot's own /etc/passwd and /etc/group,
# numbers need neither.
#
#   dist_static.sh DIST_DIR VERSION DYNAMIC_PROGRAM INSTALLED_FILE...
set -euo pipefail
source "$(dirname "$0")/same_list.sh"
export LC_ALL=C
dist=$1
version=$2
dynamic=$3
shift 3

top=tirven-update-$version-linux-x86_64-static
tarball=$dist/$top.tar.gz
if [ ! -f "$tarball" ]; then
  echo "skipped: no $tarball (Dist.MakeDist made none)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
listed=$(tar -tzf "$tarball" | grep -v '/$' | sort)
expected=$(printf "$top/%s\\n" "$@" | sort)
same_list "$tarball holds" "$listed" "$expected" || failed=1
tar -xzf "$tarball" -C "$scratch"
unpacked=$scratch/$top

for program in tirven-update tirven-update-sample; do
  elf=$unpacked/bin/$program
  if readelf -lW "$elf" | grep -q 'INTERP'; then
    echo "$program has a program interpreter:"
    readelf -lW "$elf" | grep -A1 INTERP
    failed=1
  fi
  if readelf -dW "$elf" | grep -q '(NEEDED)'; then
    echo "$program needs shared libraries:"
    readelf -dW "$elf" | grep '(NEEDED)'
    failed=1
  fi
  if readelf -SW "$elf" | grep -qE '\.(symtab|debug_)'; then
    echo "$program is not stripped"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the chroot runs need root (CI runs the tests as root)"
  exit 77
fi

# The chroot: the two programs, and nothing else until the sample tool, run
# inside it, makes the configuration directory.
root=$scratch/root
mkdir -m 755 "$root"
cp "$unpacked/bin/tirven-update" "$unpacked/bin/tirven-update-sample" "$root/"
inside() { chroot "$root" "$@"; }

check() {  # check WHAT STATUS EXPECTED-STATUS OUTPUT PATTERN
  if [ "$2" -ne "$3" ] || ! grep -qE -- "$5" <<<"$4"; then
    echo "$1 ended with $2 (expected $3) and said:"
    echo "$4"
    echo "(expected a line matching: $5)"
    failed=1
  fi
}

status=0
shown=$(inside /tirven-update --version 2>&1) || status=$?
check "--version in the chroot" "$status" 0 "$(head -n 1 <<<"$shown")" "^tirven-update $version"
status=0
shown=$(inside /tirven-update-sample /cfg 2>&1) || status=$?
check "tirven-update-sample in the chroot" "$status" 0 "$shown" "nodefile.tvn: "
listing=$(cd "$root" && find . | sort)
expected_listing=$(printf '%s\n' . ./cfg ./tirven-update ./tirven-update-sample \
  ./cfg/{MGICFILE.TVN,hatch.tvn,fareas.tvn,grpfile.tvn,nodefile.tvn} | sort)
if [ "$listing" != "$expected_listing" ]; then
  echo "the chroot holds:"
  echo "$listing"
  failed=1
fi
cp -a "$root/cfg" "$scratch/dynamic"

status=0
shown=$(inside /tirven-update --dry-run /cfg 2>&1) || status=$?
check "--dry-run in the chroot" "$status" 0 "$shown" "hatch.tvn: would convert 4 records"
status=0
shown=$(inside /tirven-update --yes /cfg 2>&1) || status=$?
check "--yes in the chroot" "$status" 0 "$shown" "nodefile.tvn: converted 4 records"

# The same conversion by the dynamic build, outside.
"$dynamic" --yes "$scratch/dynamic" >/dev/null
diff -r "$scratch/dynamic" "$root/cfg" || failed=1

# --user by number, with no account database at all: the converted files
# stay the user's.
mkdir "$root/numbered"
inside /tirven-update-sample /numbered >/dev/null
chown -R 4321:4321 "$root/numbered"
status=0
shown=$(inside /tirven-update --yes --user 4321 /numbered 2>&1) || status=$?
check "--yes --user 4321 in the chroot" "$status" 0 "$shown" "hatch.tvn: converted"
owners=$(find "$root/numbered" -printf '%U:%G\n' | sort -u)
[ "$owners" = "4321:4321" ] || { echo "owners after --user 4321: $owners"; failed=1; }
status=0
shown=$(inside /tirven-update --dry-run --user alice /numbered 2>&1) || status=$?
check "--user alice with no /etc/passwd" "$status" 2 "$shown" "alice"

# --user by name from the chroot's /etc/passwd, and the groups it is a
# member of from its /etc/group: alice may write the configuration only
# through the group "nodes", which is not her own group.
mkdir -p "$root/etc" "$root/shared"
printf '%s\n' 'root:x:0:0:root:/:/bin/sh' 'alice:x:4321:4321::/:/bin/sh' >"$root/etc/passwd"
printf '%s\n' 'root:x:0:' 'alice:x:4321:' 'nodes:x:4322:bob,alice' >"$root/etc/group"
inside /tirven-update-sample /shared >/dev/null
chown 0:4322 "$root/shared"
chmod 2770 "$root/shared"
chown 4321:4322 "$root"/shared/*
chmod 660 "$root"/shared/*
status=0
shown=$(inside /tirven-update --yes --user alice /shared 2>&1) || status=$?
check "--yes --user alice in the chroot" "$status" 0 "$shown" "nodefile.tvn: converted 4 records"
owners=$(find "$root/shared" -type f -printf '%U:%G\n' | sort -u)
[ "$owners" = "4321:4322" ] || { echo "owners after --user alice: $owners"; failed=1; }
exit $failed
