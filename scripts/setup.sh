#!/usr/bin/env bash
# Installs the Debian packages the build needs (only when missing), then
# configures and builds Nemra in Release into ./build (or $NEMRA_BUILD_DIR):
# the core library, the VST3 bundle, the headless host, tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake g++ pkg-config juce-modules-source libgtest-dev libbenchmark-dev
          libzstd-dev libsodium-dev libflac-dev libvorbis-dev libogg-dev libsndfile1-dev zlib1g-dev
          libpng-dev libjpeg-dev ccache xvfb xauth)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

BUILD_DIR="${NEMRA_BUILD_DIR:-build}"
export CCACHE_SLOPPINESS=pch_defines,time_macros
# Paths relative to the checkout, so other checkouts of the tree share cache entries.
export CCACHE_BASEDIR="$PWD"
JOBS=$(nproc)
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j"$JOBS"
