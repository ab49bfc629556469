#!/usr/bin/env bash
# The man page renders without a single groff warning (every category on),
# and documents every option the program's --help prints: written with \-
# for each hyphen, as man(7) wants options written so that one copied from
# the page is typed with the hyphen-minus the program reads, and shown in
# the rendered page.
#
#   man_page.sh PROGRAM MANPAGE
set -euo pipefail
program=$1
page=$2

if ! command -v groff >/dev/null; then
  echo "skipped: groff is not installed (apt-get install groff-base)"
  exit 77
fi

failed=0
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"
  echo "$warnings"
  failed=1
fi

help=$("$program" --help)
# Options stand after a blank, a bracket or a comma: --yes, -SFI, /FORCE, /?.
options=$(grep -oE '(^|[][[:space:](,])(--?[A-Za-z][A-Za-z0-9-]*|/[A-Z?]+)' <<<"$help" |
  sed -E 's/^[][[:space:](,]//' | sort -u)
if [ -z "$options" ]; then
  echo "no option found in the output of $program --help:"
  echo "$help"
  exit 1
fi

# The page as plain text, a minus sign shown as a hyphen-minus.
text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | sed 's/\xe2\x88\x92/-/g')
for option in $options; do
  spelt=${option//-/\\-}
  if ! grep -qF -- "$spelt" "$page"; then
    echo "--help prints $option; the man page does not have it as $spelt"
    failed=1
  elif ! grep -qE -- "(^|[][[:space:](,])$(sed 's/[?]/[?]/g' <<<"$option")([][[:space:]),.;:]|$)" \
    <<<"$text"; then
    echo "--help prints $option; the rendered man page does not show it"
    failed=1
  fi
done
echo "options in --help: $(echo $options)"
exit $failed
