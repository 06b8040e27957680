#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the normal build, then the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "=== layers ==="
python3 scripts/check_layers.py

jobs="$(nproc)"
for preset in default asan; do
  echo "=== ${preset} build ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
done

if ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "=== fuzz targets ==="
  cmake --preset fuzz
  cmake --build --preset fuzz -j "${jobs}"
  bash fuzz/run.sh build/fuzz 20
fi
