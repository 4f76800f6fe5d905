#!/usr/bin/env bash
# The load runs: the soak (100,000 simulated devices on two library ports) and the flood (10,000
# devices on duty under a flood of unknown identifiers, garbage and replays), each for the given
# number of seconds (default 60) after its warm-up. Builds only what they need in the default
# preset; each program prints its figures as one JSON line and fails when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
source scripts/env.sh
cmake --preset default >/dev/null
cmake --build --preset default --target soak_bench flood_bench kl40sim
status=0
for bench in soak flood; do
  echo "== ${bench}_bench --seconds $seconds"
  rc=0
  "build/default/bench/$bench/${bench}_bench" --seconds "$seconds" || rc=$?
  # 3: the devices were served, but a speed or memory figure of this machine missed its goal;
  # figures are reported, not gated, because they depend on what else the machine runs.
  if [ "$rc" = 3 ]; then
    echo "load: ${bench}_bench: a speed or memory figure missed its goal (see the JSON line)" >&2
  elif [ "$rc" != 0 ]; then
    echo "load: ${bench}_bench missed a goal" >&2
    status=1
  fi
done
exit $status
