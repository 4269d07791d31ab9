#!/bin/sh
# skip_report.sh BUILD_DIR
#
# Prints each test of the last ctest run in BUILD_DIR that skipped, with the
# reason it gave: for a GoogleTest case the message after "Skipped", for any
# other test the text after its "[  SKIPPED ]" marker. Prints nothing when no
# test skipped; always exits 0, as a report must not change the run's result.
dir="$1/Testing/Temporary"
# ctest renames LastTest.log.tmp to LastTest.log only after this report.
log="$dir/LastTest.log.tmp"
[ -f "$log" ] || log="$dir/LastTest.log"
[ -f "$log" ] || exit 0
awk '
/^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, "Test: ") + 6); next }
/^Output:$/ { output = 1; reason = ""; gtest = 0; taking = 0; next }
output && /^<end of output>$/ { output = 0; next }
output && /: Skipped$/ { gtest = 1; taking = 1; next }
output && /^\[  SKIPPED \] / {
    if (!gtest && reason == "") reason = substr($0, 14)
    taking = 0
    next
}
output && taking && NF > 0 { reason = reason (reason == "" ? "" : " ") $0; next }
/^Skip regular expression found in output/ {
    if (!count++) print "\nSkipped tests and why:"
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
}
' "$log"
exit 0
