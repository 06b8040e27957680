#!/usr/bin/env bash
# Sets everything up, builds and starts Postwarden. Its files live in the folder of the
# executable (build/default/src), or in ~/.local/share/Postwarden when that folder is read-only.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target postwarden
exec build/default/src/postwarden "$@"
