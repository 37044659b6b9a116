#!/usr/bin/env bash
# Runs the test command's CTest step several times while every core is kept busy by other
# processes (stress-ng, or busy shell loops where it cannot be installed), and reports every
# test that failed in any run. Builds first through ./scripts/setup.sh, like the test command.
#   scripts/check-under-load.sh [RUNS]        (default 5; build folder: $NEMRA_BUILD_DIR or build)
#   NEMRA_LOAD_WORKERS=N                      busy workers (default: the number of cores)
set -uo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-5}
BUILD_DIR="${NEMRA_BUILD_DIR:-build}"
CORES=$(nproc)
WORKERS=${NEMRA_LOAD_WORKERS:-$CORES}

NEMRA_BUILD_DIR="$BUILD_DIR" ./scripts/setup.sh > /dev/null || { echo "build failed: run ./scripts/setup.sh"; exit 1; }

if ! command -v stress-ng > /dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    { $SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends stress-ng; } \
        > /dev/null 2>&1 || true
fi

LOGS="$BUILD_DIR/load-check"
mkdir -p "$LOGS"
load_pids=()
stop_load()
{
    for pid in "${load_pids[@]}"; do kill "$pid" 2> /dev/null; done
    for pid in "${load_pids[@]}"; do wait "$pid" 2> /dev/null; done
    load_pids=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

if command -v stress-ng > /dev/null 2>&1; then
    # Ends by itself after four hours should this script be killed without its clean-up.
    stress-ng --cpu "$WORKERS" --cpu-method all --timeout 4h --quiet &
    load_pids+=($!)
    echo "load: stress-ng --cpu $WORKERS on $CORES cores"
else
    for _ in $(seq "$WORKERS"); do
        ( end=$((SECONDS + 14400)); while [ $SECONDS -lt $end ]; do :; done ) &
        load_pids+=($!)
    done
    echo "load: $WORKERS busy shell loops on $CORES cores"
fi
sleep 2

declare -A failed_in
passed_runs=0
for run in $(seq "$RUNS"); do
    log="$LOGS/run-$run.log"
    start=$SECONDS
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$CORES" > "$log" 2>&1
    rc=$?
    names=$(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(.*\))$/\1 (\2)/p')
    summary=$(grep -E 'tests passed|tests failed' "$log" | tail -1)
    if [ $rc -eq 0 ]; then
        passed_runs=$((passed_runs + 1))
        echo "run $run: passed ($summary, $((SECONDS - start)) s)"
    else
        echo "run $run: FAILED ($summary, $((SECONDS - start)) s; log: $log)"
        [ -n "$names" ] || names="(ctest exit $rc, see the log)"
        while IFS= read -r name; do
            echo "    $name"
            failed_in["$name"]+=" $run"
        done <<< "$names"
    fi
done
stop_load

echo "under load: $passed_runs of $RUNS runs passed"
if [ ${#failed_in[@]} -gt 0 ]; then
    echo "tests that failed (in runs):"
    for name in "${!failed_in[@]}"; do echo "    $name:${failed_in[$name]}"; done | sort
    exit 1
fi
