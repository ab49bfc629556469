#!/usr/bin/env bash
# Lists the tests a ctest run skipped, each with the reason it gave, from
# the run's JUnit file (ctest --output-junit). A skipped test says nothing
# in ctest's own summary but its name, and a skip must never pass unread
# for a test that ran.
#
#   skipped_tests.sh RESULTS.xml
#
# The reason is the message of a GoogleTest skip (the line after
# "file:line: Skipped"), else the test's last line of output ("skipped:
# <reason>" from the scripts that exit with 77).
set -euo pipefail
results=$1
[ -f "$results" ] || exit 0
awk '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
    gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  function report() {
    if (name == "") return
    if (reason == "") reason = last
    sub(/^skipped: /, "", reason)
    if (count++ == 0) print "Skipped tests and why:"
    print "  " name ": " reason
    name = ""
  }
  /<testcase / {
    report()
    skipped = index($0, "status=\"notrun\"") > 0
    if (skipped) {
      name = $0
      sub(/.*<testcase name="/, "", name)
      sub(/".*/, "", name)
      name = unescape(name)
    }
    reason = ""; last = ""; out = 0; after = 0
    next
  }
  !skipped { next }
  # A test not run because its fixture failed is a failure, listed by ctest.
  /<skipped message="/ && !/<skipped message="SKIP_/ { skipped = 0; name = ""; next }
  /<system-out>/ { out = 1; sub(/.*<system-out>/, "") }
  out {
    line = $0
    done = sub(/<\/system-out>.*/, "", line)
    line = unescape(line)
    if (after && reason == "" && line != "") reason = line
    after = line ~ /: Skipped$/
    if (line != "" && line !~ /^\[/) last = line
    if (done) out = 0
  }
  END { report() }
' "$results"
