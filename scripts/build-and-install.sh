#!/usr/bin/env bash
# Set-up, Release build and installation of everything built so far.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --install build
