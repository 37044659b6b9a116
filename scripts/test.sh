#!/usr/bin/env bash
# Set-up, Release build, then the whole test suite through CTest (the unit tests,
# the tests of the built VST3 bundle in the headless host, and the host's demo).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${NEMRA_BUILD_DIR:-build}"

NEMRA_BUILD_DIR="$BUILD_DIR" ./scripts/setup.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
