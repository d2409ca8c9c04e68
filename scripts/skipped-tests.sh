#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the GoogleTest cases that skipped themselves in a build's last CTest run, one a line:
# "Suite.Case (where): reason". CTest counts a skipped case as passed; the test command reads
# this list to fail under CI, where everything a test needs is installed.
#   scripts/skipped-tests.sh BUILD_DIR
set -euo pipefail
log=${1:?the build folder of the CTest run}/Testing/Temporary/LastTest.log
[[ -f $log ]] || exit 0
# GoogleTest writes "file:line: Skipped", the reason on the lines after it, then
# "[  SKIPPED ] Suite.Case (N ms)"; its closing list repeats the names without a time.
awk '
  / Skipped$/ && !/^\[/ { where = $1; sub(/:$/, "", where); reason = ""; reading = 1; next }
  /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
    name = $4
    if (!(name in seen)) {
      seen[name] = 1
      printf "%s (%s): %s\n", name, where, (reason == "" ? "no reason given" : reason)
    }
    reading = 0; where = "?"; reason = ""; next
  }
  reading && NF { reason = (reason == "" ? $0 : reason " " $0) }
' "$log"
