#!/bin/sh
# The main job: builds qomz and runs it over the shared corpus.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOMDC_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target qomz
corpus=${QOMZ_CORPUS:-../shared/corpus}
files=$(find "$corpus" -maxdepth 1 -type f | sort)
build/release/tools/qomz checksum $files
