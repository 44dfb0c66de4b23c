#!/usr/bin/env bash
# Installs what is missing, builds, installs the plug-in for this user and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
cmake --install build
./build/tools/clapinfo/clapinfo "$HOME/.clap/orvane76.clap"
./build/tools/render/orvane76-render --demo build/orvane76-demo.wav
echo "LV2 plug-ins installed:"
lv2ls | grep orvane76
