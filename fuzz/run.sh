#!/usr/bin/env bash
# Replays every kept input, then runs every built fuzz target for a short while, seeded from the
# mail corpus.
# usage: fuzz/run.sh BUILD_DIR SECONDS
#
# An input that crashed a target is kept in fuzz/regressions/<target>/ (commit it with the fix);
# each run first replays everything kept there, so that a fault found once stays found.
set -euo pipefail
build="$1"
seconds="${2:-20}"
here="$(cd "$(dirname "$0")" && pwd)"
corpus="${here}/../corpus"
status=0
for target in "${build}"/fuzz/fuzz_*; do
  [ -f "${target}" ] && [ -x "${target}" ] || continue
  name="$(basename "${target}")"
  kept="${here}/regressions/${name}"
  if [ -d "${kept}" ] && [ -n "$(ls -A "${kept}")" ]; then
    echo "replaying $(ls -A "${kept}" | wc -l) kept input(s) for ${name}"
    if ! "${target}" -runs=1 -rss_limit_mb=2048 "${kept}"/* >"${build}/${name}.replay.log" 2>&1 </dev/null; then
      tail -n 40 "${build}/${name}.replay.log"
      status=1
      continue
    fi
  fi
  [ "${seconds}" -gt 0 ] || continue
  work="$(mktemp -d)"
  seeds="${work}/seeds"
  mkdir -p "${seeds}" "${kept}"
  # A few hundred real messages as seeds.
  if [ -d "${corpus}" ]; then
    find "${corpus}/spam" "${corpus}/ham" -type f | head -n 300 | xargs -I{} cp {} "${seeds}/" 2>/dev/null || true
    # and the shipped word lists, for the list reader
    cp "${here}/../data/near.txt" "${here}/../data/single.txt" "${seeds}/" 2>/dev/null || true
  fi
  # and the target's own seeds, where it has them (small files of the format it reads)
  if [ -d "${here}/seeds/${name}" ]; then
    cp "${here}/seeds/${name}"/* "${seeds}/"
  fi
  echo "fuzzing ${name} for ${seconds}s"
  if ! "${target}" -max_total_time="${seconds}" -max_len=65536 -rss_limit_mb=2048 \
      -artifact_prefix="${kept}/" "${seeds}" >"${work}/log" 2>&1 < /dev/null; then
    tail -n 40 "${work}/log"
    echo "the input that found it is kept in ${kept}/"
    status=1
  fi
  rmdir "${kept}" 2>/dev/null || true
  rm -rf "${work}"
done
exit "${status}"
