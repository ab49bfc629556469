# Sourced by the install and download tests.
#
#   same_list WHAT ACTUAL EXPECTED
# True when the two lists of names are the same; else shows both, ACTUAL
# under WHAT, and is false.
same_list() {
  [ "$2" = "$3" ] && return 0
  echo "$1:"
  echo "$2"
  echo "expected:"
  echo "$3"
  return 1
}
