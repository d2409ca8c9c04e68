#!/usr/bin/env bash
# Static checks on our own sources: formatting (clang-format), clang-tidy and cppcheck.
# Usage: scripts/lint.sh BUILD_DIR  (a configured build with compile_commands.json)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h')

echo "--- clang-format"
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "Not formatted as .clang-format says: run clang-format -i on the files above."
  status=1
fi

echo "--- cppcheck"
cppcheck --enable=warning,performance,portability --inline-suppr --quiet --std=c++20 \
  --error-exitcode=1 -I src --suppress=missingIncludeSystem src || status=1

# Benchmarks are left out: the analyzer reports Google Benchmark's registry as a leak.
echo "--- clang-tidy (src/, tests/, tools/)"
if ! run-clang-tidy -p "$build" -quiet -j "$(nproc)" "$PWD/(src|tests|tools)/" >"$build/clang-tidy.log" 2>&1 \
   || grep -q -E "(warning|error):" "$build/clang-tidy.log"; then
  grep -E "(warning|error):" "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u
  status=1
fi

((status == 0)) && echo "Static checks clean."
exit "$status"
