#!/usr/bin/env bash
# make dist's rpm against its Debian package: the same files with the same
# permissions (and no directory of the system's own), the same name,
# version, summary, description and maintainer, the MIT licence, the same
# run-time libraries as dependencies with the same lowest C library; and
# what rpm2cpio | cpio unpacks runs.
#
#   dist_rpm.sh DIST_DIR VERSION
set -euo pipefail
export LC_ALL=C
dist=$1
version=$2

for tool in rpm rpm2cpio cpio dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (apt-get install rpm cpio dpkg)"
    exit 77
  fi
done
rpmfile=$dist/tirven-update-$version-1.x86_64.rpm
if [ ! -f "$rpmfile" ]; then
  echo "skipped: no $rpmfile (Dist.MakeDist made none)"
  exit 77
fi
deb=$dist/tirven-update_${version}_$(dpkg --print-architecture).deb
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
differ() {  # differ WHAT RPM DEB
  [ "$2" = "$3" ] && return
  echo "$1 differ: the rpm has"
  echo "$2"
  echo "the Debian package has"
  echo "$3"
  failed=1
}

# Files and their permissions; the directories each package owns.
rpm_files=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpmfile" | grep -v '^d' | sort)
deb_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $1, $6 }' | sort)
differ "the files" "$rpm_files" "$deb_files"
rpm_dirs=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpmfile" | grep '^d' | cut -d' ' -f2)
differ "the directories owned" "$rpm_dirs" "/usr/share/doc/tirven-update"

# The description and who packed it.
rpm_tag() { rpm -qp --qf "%{$1}" "$rpmfile"; }
deb_field() { dpkg-deb --field "$deb" "$1"; }
differ "the names" "$(rpm_tag NAME)" "$(deb_field Package)"
differ "the versions" "$(rpm_tag VERSION)" "$(deb_field Version)"
differ "the versions" "$(rpm_tag VERSION)" "$version"
differ "the summaries" "$(rpm_tag SUMMARY)" "$(deb_field Description | head -n 1)"
differ "the descriptions" "$(rpm_tag DESCRIPTION)" "$(deb_field Description | sed -n '2,$s/^ //p')"
differ "the maintainers" "$(rpm_tag PACKAGER)" "$(deb_field Maintainer)"
differ "the architectures" "$(rpm_tag ARCH)" "x86_64"
differ "the licences" "$(rpm_tag LICENSE)" "MIT"
rpm -qpi "$rpmfile" | grep -qx 'License     : MIT' || { echo "rpm -qpi names no MIT licence"; failed=1; }

# The rpm's files, unpacked as rpm2cpio | cpio does it.
root=$scratch/root
mkdir "$root"
(cd "$root" && rpm2cpio "$rpmfile" | cpio -idm --quiet)
unpacked=$(cd "$root" && find . ! -type d | sed 's/^\.//' | sort)
differ "the unpacked files" "$unpacked" "$(cut -d' ' -f2 <<<"$deb_files" | sort)"
"$root/usr/bin/tirven-update-sample" "$scratch/try" >/dev/null || failed=1
shown=$("$root/usr/bin/tirven-update" --yes "$scratch/try") || failed=1
grep -q 'nodefile.tvn: converted 4 records' <<<"$shown" || { echo "$shown"; failed=1; }

# Dependencies: each shared library the programs need, by its soname in the
# rpm and by the Debian package that holds it in the .deb, and the newest
# C library symbol version in the rpm is the .deb's lowest libc6.
requires=$(rpm -qpR "$rpmfile")
depends=$(deb_field Depends)
needed=$(for program in tirven-update tirven-update-sample; do
  readelf -dW "$root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)
for soname in $needed; do
  grep -qxF "$soname()(64bit)" <<<"$requires" || { echo "the rpm does not require $soname"; failed=1; }
  package=$(dpkg-query -S "*/$soname" 2>/dev/null | grep -F "/$(gcc -print-multiarch)/$soname" |
    cut -d: -f1 | head -n 1) || true
  sed 's/, /\n/g; s/ (/\n/g' <<<"$depends" | grep -qxF "$package" ||
    { echo "the .deb does not depend on $package, which holds $soname"; failed=1; }
done
[ -n "$needed" ] || { echo "the unpacked programs need no shared library?"; failed=1; }
newest_glibc=$(grep -oE '^libc\.so\.6\(GLIBC_[0-9.]+\)' <<<"$requires" | grep -oE '[0-9]+\.[0-9.]+' |
  sort -V | tail -n 1)
differ "the lowest C library" "libc6 (>= $newest_glibc)" "$(grep -oE 'libc6 \(>= [^)]+\)' <<<"$depends")"
exit $failed
