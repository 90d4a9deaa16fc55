#!/usr/bin/env bash
# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build tree of its own (build-asan): memory faults, leaks of our own and
# undefined behaviour fail the run. Part of scripts/test.sh; extra arguments
# go to ctest (e.g. -R tst_pollcycle).
#
# What the libraries do that is not our fault is listed, narrowly, in
# tests/sanitizers/lsan.supp (their leaks) and asan.supp (interceptor reports
# from inside a library). The package test is left out: it checks the
# package, not the program's memory.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -n "${ZUMBEX_DEPS_CHECKED:-}" ]] || scripts/install-deps.sh --test
# -O1 with line tables: about a third less compile time than -O2 -g, and the
# reports still name files and lines. Warnings are the normal build's job.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DZUMBEX_WERROR=OFF -DZUMBEX_BUILD_TESTS=ON -DZUMBEX_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
supp="$PWD/tests/sanitizers"
# Half the cores, as in the normal run: the tests' time limits assume a
# machine that is not swamped, and sanitized code is slower (tests that wait
# for the real program to start and check wait three times as long).
jobs=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
# malloc_context_size=2: an allocation's stack is the allocator and its
# caller. A leak suppression matches any frame of that stack, and every test
# and slot runs under QtCore's frames, so with whole stacks "leak:libQt6Core.so"
# would hide our own leaks too; with two frames it matches only what the
# library itself allocated.
ASAN_OPTIONS="detect_leaks=1:malloc_context_size=2:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:suppressions=$supp/asan.supp" \
LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
ZUMBEX_TEST_TIME_FACTOR=3 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -LE packaging -j"$jobs" "$@"
