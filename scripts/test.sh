#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors and runs the whole
# test suite (Dovecot-backed integration tests included).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMBEX_WERROR=ON -DZUMBEX_BUILD_TESTS=ON
cmake --build build -j"$(nproc)"
# Half the cores for tests: several start servers, an X display and the
# real program, and their time limits assume a machine that is not swamped.
jobs=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"
