#!/usr/bin/env bash
# The test command (CI runs exactly this). Installs what is needed, then runs
# the whole test suite twice:
#   1. built with warnings as errors, in build/;
#   2. under AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#      (scripts/test-sanitizers.sh).
# Both runs happen even when the first one fails; the command fails when
# either does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMBEX_WERROR=ON -DZUMBEX_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
# Half the cores for tests: several start servers, an X display and the
# real program, and their time limits assume a machine that is not swamped.
jobs=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
failed=()
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs" || failed+=("the test suite")
ZUMBEX_DEPS_CHECKED=1 scripts/test-sanitizers.sh || failed+=("the sanitizer run")
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "the test suite and the sanitizer run passed"
