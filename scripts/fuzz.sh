#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-fuzz) and runs each one for a short time from its seed corpus in fuzz/corpus/.
# Exits non-zero when any target finds a crash, a leak, a timeout or a broken invariant; the
# offending input is left in the run's artifact directory, whose path is printed.
#
#   scripts/fuzz.sh [seconds per target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(battery_report_fuzz text_fuzz mic_button_fuzz log_format_fuzz)
fi

# The core libraries are instrumented for coverage (fuzzer-no-link) and the sanitizers; only the
# fuzz targets link libFuzzer itself. UBSan findings abort (HUSHWICK_SANITIZE adds
# -fno-sanitize-recover), so libFuzzer reports them as crashes.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link" -DHUSHWICK_SANITIZE=address,undefined \
  -DHUSHWICK_FUZZ=ON -DHUSHWICK_TESTS=ON -DHUSHWICK_LINUX=OFF -DHUSHWICK_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

# Everything a run writes (its growing corpus, crash inputs) goes to a scratch directory, so the
# repository's seeds stay as they are.
work=$(mktemp -d "${TMPDIR:-/tmp}/hushwick-fuzz.XXXXXX")
echo "Fuzz runs in $work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for target in "${targets[@]}"; do
  printf '\n=== %s (%s s)\n' "$target" "$seconds"
  corpus=$work/$target/corpus
  artifacts=$work/$target/artifacts
  mkdir -p "$corpus" "$artifacts"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=5 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
    >"$work/$target/log" 2>&1; then
    tail -n 12 "$work/$target/log"
  else
    tail -n 60 "$work/$target/log"
    echo "FAILED: $target; the input is in $artifacts/, the whole log in $work/$target/log"
    status=1
  fi
done

printf '\n=== Summary\n'
if ((status == 0)); then
  echo "Every fuzz target ran clean."
  rm -rf "$work"
else
  echo "Some fuzz targets FAILED (see above; inputs kept in $work)."
fi
exit "$status"
