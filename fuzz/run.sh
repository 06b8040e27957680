#!/usr/bin/env bash
# Runs every built fuzz target for a short while, seeded from the mail corpus.
# usage: fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build="$1"
seconds="${2:-20}"
here="$(cd "$(dirname "$0")" && pwd)"
corpus="${here}/../corpus"
status=0
for target in "${build}"/fuzz/fuzz_*; do
  [ -f "${target}" ] && [ -x "${target}" ] || continue
  name="$(basename "${target}")"
  work="$(mktemp -d)"
  seeds="${work}/seeds"
  mkdir -p "${seeds}"
  # A few hundred real messages as seeds.
  if [ -d "${corpus}" ]; then
    find "${corpus}/spam" "${corpus}/ham" -type f | head -n 300 | xargs -I{} cp {} "${seeds}/" 2>/dev/null || true
    # and the shipped word lists, for the list reader
    cp "${here}/../data/near.txt" "${here}/../data/single.txt" "${seeds}/" 2>/dev/null || true
  fi
  echo "fuzzing ${name} for ${seconds}s"
  if ! "${target}" -max_total_time="${seconds}" -max_len=65536 -rss_limit_mb=2048 "${seeds}" \
      >"${work}/log" 2>&1 < /dev/null; then
    tail -n 40 "${work}/log"
    status=1
  fi
  rm -rf "${work}"
done
exit "${status}"
