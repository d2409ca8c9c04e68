#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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

# Every source file the project writes says its licence in its first lines.
echo "--- SPDX licence headers"
mapfile -t written < <(git ls-files '*.cpp' '*.h' '*.sh' '*.py' '*.cmake' 'CMakeLists.txt' \
  '*/CMakeLists.txt' .ci/run debian/rules)
for f in "${written[@]}"; do
  if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "$f: no 'SPDX-License-Identifier: MIT' in its first lines"
    status=1
  fi
done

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
