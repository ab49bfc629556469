#!/usr/bin/env bash
# The man page renders without a single groff warning (every category on),
# and documents every option the program's --help prints: written with \-
# for each hyphen, as man(7) wants options written so that one copied from
# the page is typed with the hyphen-minus the program reads, and shown in
# the rendered page. Its .TH line has a date and the version --version
# prints, its sections come in the order man-pages(7) gives them, and it
# gives the address --help ends with.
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

# .TH TITLE SECTION DATE "SOURCE VERSION" MANUAL
version=$("$program" --version | head -n 1)
th=$(grep -m1 '^\.TH ' "$page" | sed 's/\\-/-/g')
if ! [[ "$th" =~ ^\.TH\ [^\ ]+\ 1\ [0-9]{4}-[0-9]{2}-[0-9]{2}\ \"([^\"]*)\" ]]; then
  echo "the .TH line has no date (YYYY-MM-DD) and source: $th"
  failed=1
elif [ "${BASH_REMATCH[1]}" != "$version" ]; then
  echo "the .TH line says \"${BASH_REMATCH[1]}\"; --version says \"$version\""
  failed=1
fi

# The sections man-pages(7) names, in its order. The page's own sections
# (RIGHTS, KEYS) stand with what the program does: after DESCRIPTION, before
# EXIT STATUS.
order=("NAME" "SYNOPSIS" "CONFIGURATION" "DESCRIPTION" "OPTIONS" "EXIT STATUS" "RETURN VALUE"
  "ERRORS" "ENVIRONMENT" "FILES" "ATTRIBUTES" "VERSIONS" "STANDARDS" "HISTORY" "NOTES" "CAVEATS"
  "BUGS" "EXAMPLES" "AUTHORS" "REPORTING BUGS" "COPYRIGHT" "SEE ALSO")
rank() {
  local i
  for i in "${!order[@]}"; do
    if [ "${order[i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
}
own_from=$(rank "DESCRIPTION") own_to=$(rank "EXIT STATUS")
last=-1 previous=""
while IFS= read -r heading; do
  at=$(rank "$heading")
  if [ -z "$at" ]; then
    if [ "$last" -lt "$own_from" ] || [ "$last" -ge "$own_to" ]; then
      echo "section $heading is not one of man-pages(7) and stands after $previous"
      failed=1
    fi
    continue
  fi
  if [ "$at" -le "$last" ]; then
    echo "section $heading comes after $previous; man-pages(7) puts it before"
    failed=1
  fi
  last=$at previous=$heading
done < <(grep '^\.SH ' "$page" | sed -E 's/^\.SH +//; s/"//g')
for needed in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "REPORTING BUGS" "SEE ALSO"; do
  if ! grep -qx "\.SH \"\?$needed\"\?" "$page"; then
    echo "the man page has no $needed section"
    failed=1
  fi
done

address=$(sed -n 's/^Report problems to: <\(.*\)>$/\1/p' <<<"$help")
if [ -z "$address" ]; then
  echo "--help does not end with where to report problems"
  failed=1
elif ! grep -qF -- "${address//-/\\-}" <(sed -n '/^\.SH REPORTING BUGS/,/^\.SH /p' "$page"); then
  echo "REPORTING BUGS in the man page does not give $address, as --help does"
  failed=1
fi
exit $failed
