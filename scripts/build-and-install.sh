#!/usr/bin/env bash
# Set-up and Release build, installation of the VST3 bundle into ~/.vst3, then a
# demo: the headless host loads the installed bundle, plays a short phrase on the
# init patch and writes a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${NEMRA_BUILD_DIR:-build}"

NEMRA_BUILD_DIR="$BUILD_DIR" ./scripts/setup.sh
cmake --install "$BUILD_DIR"
"$BUILD_DIR/nemra_host" --plugin "$HOME/.vst3/Nemra.vst3" --out "$BUILD_DIR/nemra-demo.wav"
