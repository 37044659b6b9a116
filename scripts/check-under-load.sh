#!/usr/bin/env bash
# Runs the test command's CTest step several times while every core is kept busy by other
# processes (stress-ng, or busy shell loops where it cannot be installed), and reports every
# test that failed in any run, with each run's duration and the load average during it.
# Builds first through ./scripts/setup.sh, like the test command.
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
# Each started in a process group of its own (setsid), stopped with everything it started.
groups=()
stop_group()
{
    kill -TERM -- "-$1" 2> /dev/null || return 0
    for _ in $(seq 100); do kill -0 -- "-$1" 2> /dev/null || return 0; sleep 0.1; done
    kill -KILL -- "-$1" 2> /dev/null
}
stop_all()
{
    for g in "${groups[@]}"; do stop_group "$g"; done
    groups=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

if command -v stress-ng > /dev/null 2>&1; then
    # Ends by itself after four hours should this script be killed without its clean-up.
    setsid stress-ng --cpu "$WORKERS" --cpu-method all --timeout 4h --quiet &
    groups+=($!)
    echo "load: stress-ng --cpu $WORKERS on $CORES cores"
else
    setsid bash -c 'for _ in $(seq "$1"); do ( end=$((SECONDS + 14400)); while [ $SECONDS -lt $end ]; do :; done ) & done; wait' \
        busy "$WORKERS" &
    groups+=($!)
    echo "load: $WORKERS busy shell loops on $CORES cores"
fi
sleep 2

declare -A failed_in=()
passed_runs=0
for run in $(seq "$RUNS"); do
    log="$LOGS/run-$run.log"
    loads="$LOGS/run-$run.load"
    : > "$loads"
    start=$SECONDS
    # In the background, so that an interrupt is handled at once rather than after the run.
    setsid ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$CORES" > "$log" 2>&1 &
    ctest_pid=$!
    groups+=($ctest_pid)
    while kill -0 "$ctest_pid" 2> /dev/null; do
        cut -d' ' -f1 /proc/loadavg >> "$loads"
        sleep 5 & wait $!
    done
    wait "$ctest_pid"
    rc=$?
    unset 'groups[${#groups[@]}-1]'
    load=$(awk '{ s += $1; if ($1 > m) m = $1 } END { if (NR) printf "load average %.1f (at most %.1f)", s / NR, m }' "$loads")
    names=$(sed -n '/The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(.*\))$/\1 (\2)/p')
    summary=$(grep -E 'tests passed|tests failed' "$log" | tail -1)
    if [ $rc -eq 0 ]; then
        passed_runs=$((passed_runs + 1))
        echo "run $run: passed ($summary; $((SECONDS - start)) s; $load)"
    else
        echo "run $run: FAILED ($summary; $((SECONDS - start)) s; $load; log: $log)"
        [ -n "$names" ] || names="(ctest exit $rc, see the log)"
        while IFS= read -r name; do
            echo "    $name"
            failed_in["$name"]+=" $run"
        done <<< "$names"
    fi
done
stop_all

echo "under load: $passed_runs of $RUNS runs passed"
if [ ${#failed_in[@]} -gt 0 ]; then
    echo "tests that failed (in runs):"
    for name in "${!failed_in[@]}"; do echo "    $name:${failed_in[$name]}"; done | sort
    exit 1
fi
