#!/usr/bin/env bash
# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build tree of its own (build-asan): memory faults, leaks of our own and
# undefined behaviour fail the run. The libraries' own leaks are listed in
# tests/sanitizers/lsan.supp. The package test is left out: it checks the
# package, not the program's memory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMBEX_WERROR=ON \
    -DZUMBEX_BUILD_TESTS=ON -DZUMBEX_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0 \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -LE packaging -j"$(nproc)" "$@"
