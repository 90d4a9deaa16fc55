#!/usr/bin/env bash
# Installs what is needed, builds and starts Zumbex.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMBEX_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)" --target zumbex
exec build/src/zumbex "$@"
