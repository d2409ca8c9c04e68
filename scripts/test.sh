#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs the dependencies, builds, and runs every test
# (unit, adapter and end-to-end), checks the Debian package (scripts/package-check.sh), then
# runs the unit and end-to-end suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer and the battery tests under ThreadSanitizer.
# Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

"$root/scripts/install-deps.sh" test

status=0
step() { printf '\n=== %s\n' "$*"; }

configure_and_build() {  # dir, extra cmake args...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DHUSHWICK_TESTS=ON -DHUSHWICK_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

step "Build (Debug)"
configure_and_build "$root/build" -DCMAKE_BUILD_TYPE=Debug

step "All tests: unit, adapter and end-to-end"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 300 || status=1

step "Static checks"
"$root/scripts/lint.sh" "$root/build" || status=1

step "The Debian package: built, checked, installed in a fresh Debian 12 root and removed"
"$root/scripts/package-check.sh" || status=1

step "Unit and end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure_and_build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
  -DHUSHWICK_SANITIZE=address,undefined
# The real panels are judged from screenshots within time limits that the panels themselves,
# not hushwick, set the pace of; under the sanitizers' slowdown they miss them now and then.
# The same program runs sanitized in every other end-to-end suite.
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L 'unit|e2e' \
  -E '^hushwick_panels_test$' --timeout 300 || status=1

step "Battery tests under ThreadSanitizer"
configure_and_build "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DHUSHWICK_SANITIZE=thread \
  -DHUSHWICK_LINUX=OFF
ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" -R 'Battery' --timeout 300 \
  || status=1

step "Fuzzing: each target for 20 s on a sanitizer build"
"$root/scripts/fuzz.sh" 20 || status=1

step "Summary"
if ((status == 0)); then echo "All test runs passed."; else echo "Some tests FAILED (see above)."; fi
exit "$status"
