#!/usr/bin/env bash
# Run by ctest after the tests (CTestCustom.cmake): names each test that was skipped, and each part
# of a test that was left out, with the reason it gave (a font or a locale the host lacks), so
# that the console says why and not only the log.
set -u
log=${1:?usage: skip-reasons.sh BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
    # A GoogleTest skip: "FILE:LINE: Skipped", the reason on the lines after it, then the test.
    / Skipped$/ { reason = ""; inSkip = 1; next }
    inSkip && /^\[  SKIPPED \] / {
        name = $4
        print "skipped: " name ": " (reason == "" ? "no reason given" : reason)
        inSkip = 0
        next
    }
    inSkip && NF > 0 { reason = (reason == "" ? $0 : reason " " $0); next }
    # A shell test that leaves a part out says "SKIP what: why".
    /^SKIP / { print "skipped part: " substr($0, 6) }
' "$log" | sort -u
exit 0
