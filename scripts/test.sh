#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, as CI runs it: installs the dependencies, builds, and runs every test
# (unit, adapter and end-to-end), checks the Debian package and the README's run command in a
# fresh Debian 12 root (scripts/package-check.sh), then runs the unit and end-to-end suites
# again under AddressSanitizer and UndefinedBehaviorSanitizer and the battery tests under
# ThreadSanitizer, and each fuzz target for 20 s. Ends with a summary of every step and exits
# non-zero when any fails. Under CI (CI set, as CI sets it) a test that skips itself fails the
# run: CI installs everything the tests need, so a skip there hides a missing install step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
logs=$root/build/test-logs

"$root/scripts/install-deps.sh" test

status=0
results=()
skipped=()
step() { printf '\n=== %s\n' "$*"; }
record() {  # status, what
  if (($1 == 0)); then results+=("passed  $2"); else results+=("FAILED  $2"); status=1; fi
}
# The cases a CTest run in this build folder skipped, kept for the summary.
collect_skips() {  # build dir, label
  local line
  while IFS= read -r line; do skipped+=("$2: $line"); done < <("$root/scripts/skipped-tests.sh" "$1")
}

configure_and_build() {  # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DHUSHWICK_TESTS=ON -DHUSHWICK_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

step "Build (Debug)"
configure_and_build "$root/build" -DCMAKE_BUILD_TYPE=Debug
mkdir -p "$logs"

step "All tests: unit, adapter and end-to-end"
rc=0
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 300 || rc=1
record $rc "unit, adapter and end-to-end tests"
collect_skips "$root/build" "Debug"

step "Static checks"
rc=0
"$root/scripts/lint.sh" "$root/build" || rc=1
record $rc "static checks (clang-format, cppcheck, clang-tidy)"

step "The Debian package and the README's run command, in a fresh Debian 12 root"
rc=0
"$root/scripts/package-check.sh" 2>&1 | tee "$logs/package-check.log" || rc=1
record $rc "the Debian package, and the run command in a fresh root (scripts/package-check.sh)"

step "Unit and end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure_and_build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
  -DHUSHWICK_SANITIZE=address,undefined
# The real panels and GNOME Shell are judged from screenshots within time limits that the
# panels themselves, not hushwick, set the pace of; under the sanitizers' slowdown they miss them
# now and then. The same program runs sanitized in every other end-to-end suite.
rc=0
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L 'unit|e2e' \
  -E '^hushwick_(panels|gnome)_test$' --timeout 300 || rc=1
record $rc "unit and end-to-end tests under ASan/UBSan"
collect_skips "$root/build-asan" "ASan"

step "Battery tests under ThreadSanitizer"
configure_and_build "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DHUSHWICK_SANITIZE=thread \
  -DHUSHWICK_LINUX=OFF
rc=0
ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R 'Battery' --timeout 300 \
  || rc=1
record $rc "battery tests under TSan"
collect_skips "$root/build-tsan" "TSan"

step "Fuzzing: each target for 20 s on a sanitizer build"
rc=0
"$root/scripts/fuzz.sh" 20 || rc=1
record $rc "fuzzing"

if ((${#skipped[@]} > 0)); then
  if [[ -n ${CI:-} && ${CI:-} != false ]]; then
    record 1 "no test skipped under CI (${#skipped[@]} did, listed below)"
  else
    results+=("note    ${#skipped[@]} tests skipped themselves (they fail the run under CI)")
  fi
fi

step "Summary"
printf '%s\n' "${results[@]}"
grep -E '^(The desktop path built|The demo path played|FAILED: )' "$logs/package-check.log" |
  sed 's/^/        /' || true
if ((${#skipped[@]} > 0)); then
  echo "Skipped tests:"
  printf '        %s\n' "${skipped[@]}"
fi
if ((status == 0)); then echo "All test runs passed."; else echo "Some tests FAILED (see above)."; fi
exit "$status"
