#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/skipped-tests.sh reads the cases that skipped themselves, with their reasons, out of
# a CTest log as GoogleTest writes it: once each, with or without a reason, and nothing for a
# case that passed or failed.
set -euo pipefail
lister=${1:?the path of scripts/skipped-tests.sh}
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/Testing/Temporary"
cat >"$build/Testing/Temporary/LastTest.log" <<'LOG'
1/3 Testing: Panels.XfceShowsTheIcon
Output:
----------------------------------------------------------
[ RUN      ] Panels.XfceShowsTheIcon
tests/e2e/panels_test.cpp:47: Skipped
xfce4-panel is not installed

[  SKIPPED ] Panels.XfceShowsTheIcon (3 ms)
[ RUN      ] Panels.Passes
[       OK ] Panels.Passes (0 ms)
[ RUN      ] Clock.FormatsInEnglish
tests/linux/system_clock_test.cpp:123: Skipped

[  SKIPPED ] Clock.FormatsInEnglish (0 ms)
[ RUN      ] Clock.Fails
tests/linux/system_clock_test.cpp:130: Failure
Expected equality
[  FAILED  ] Clock.Fails (0 ms)
[  SKIPPED ] 2 tests, listed below:
[  SKIPPED ] Panels.XfceShowsTheIcon
[  SKIPPED ] Clock.FormatsInEnglish
LOG
expected='Panels.XfceShowsTheIcon (tests/e2e/panels_test.cpp:47): xfce4-panel is not installed
Clock.FormatsInEnglish (tests/linux/system_clock_test.cpp:123): no reason given'
actual=$("$lister" "$build")
if [[ $actual != "$expected" ]]; then
  printf 'expected:\n%s\nlisted:\n%s\n' "$expected" "$actual" >&2
  exit 1
fi
# A build folder without a CTest run lists nothing.
[[ -z $("$lister" "$build/none") ]]
