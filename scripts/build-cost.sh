#!/usr/bin/env bash
# What a clean build of the test command costs: configures and builds everything that
# ./scripts/test.sh builds (Release, tests and benchmarks) in a scratch folder, without ccache,
# and prints the CPU time (user + system of every process) of configure and build, then the
# twenty slowest compiler and linker calls. Measures CPU time, not wall time, so that other
# work on the machine does not change the figure much.
#   scripts/build-cost.sh [SCRATCH_DIR]     (default: a fresh folder under /tmp, removed after)
#   NEMRA_BUILD_COST_JOBS=N                 parallel jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD

command -v /usr/bin/time >/dev/null 2>&1 || {
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    $SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends time; }

if [ $# -ge 1 ]; then
    SCRATCH=$1; KEEP=1
else
    SCRATCH=$(mktemp -d /tmp/nemra-build-cost.XXXXXX); KEEP=0
fi
rm -rf "$SCRATCH"; mkdir -p "$SCRATCH"
SCRATCH=$(cd "$SCRATCH" && pwd)
[ "$KEEP" = 1 ] || trap 'rm -rf "$SCRATCH"' EXIT
JOBS=${NEMRA_BUILD_COST_JOBS:-4}

# Every compile and link goes through a launcher that logs its own CPU time and output file.
LOG=$SCRATCH/calls.log
LAUNCHER=$SCRATCH/timed-launcher
cat > "$LAUNCHER" <<'LAUNCH'
#!/usr/bin/env bash
out=""; prev=""
for a in "$@"; do [ "$prev" = "-o" ] && out=$a; prev=$a; done
exec /usr/bin/time -a -o "$NEMRA_BUILD_COST_LOG" -f "%U %S ${out:-$1}" "$@"
LAUNCH
chmod +x "$LAUNCHER"
export NEMRA_BUILD_COST_LOG=$LOG
: > "$LOG"

BUILD=$SCRATCH/build
# CCACHE_PROGRAM names the launcher the project would otherwise take from ccache.
/usr/bin/time -o "$SCRATCH/configure.time" -f "%U %S %e" \
    cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCCACHE_PROGRAM="$LAUNCHER" \
          -DCMAKE_CXX_LINKER_LAUNCHER="$LAUNCHER" -DCMAKE_C_LINKER_LAUNCHER="$LAUNCHER" \
          > "$SCRATCH/configure.out" 2>&1 || { tail -30 "$SCRATCH/configure.out"; exit 1; }
/usr/bin/time -o "$SCRATCH/build.time" -f "%U %S %e" \
    cmake --build "$BUILD" -j"$JOBS" > "$SCRATCH/build.out" 2>&1 || { grep -E 'error|Error' "$SCRATCH/build.out" | head -30; exit 1; }

read -r cu cs ce < <(tail -1 "$SCRATCH/configure.time")
read -r bu bs be < <(tail -1 "$SCRATCH/build.time")
awk -v cu="$cu" -v cs="$cs" -v ce="$ce" -v bu="$bu" -v bs="$bs" -v be="$be" 'BEGIN {
    printf "configure: %6.1f CPU-min (user %.1f, sys %.1f), wall %.1f min\n", (cu+cs)/60, cu/60, cs/60, ce/60
    printf "build:     %6.1f CPU-min (user %.1f, sys %.1f), wall %.1f min\n", (bu+bs)/60, bu/60, bs/60, be/60
    printf "total:     %6.1f CPU-min (user %.1f, sys %.1f)\n", (cu+cs+bu+bs)/60, (cu+bu)/60, (cs+bs)/60
}'
awk -v bld="$BUILD/" '
    NF >= 3 && $1 ~ /^[0-9.]+$/ { t = $1 + $2; f = $3; sub (bld, "", f); n++; total += t
        if (f ~ /\.o$/) { ctu += t; nc++ } else { clink += t; nl++ }
        print t, f > "/dev/stderr" }
    END { printf "compiler calls: %d, %.1f CPU-min; link calls: %d, %.1f CPU-min\n", nc, ctu/60, nl, clink/60 }' "$LOG" \
    2> "$SCRATCH/calls.sorted.tmp"
echo "twenty slowest calls (CPU seconds, output):"
sort -rn "$SCRATCH/calls.sorted.tmp" | head -20 | awk '{ printf "  %7.1f  %s\n", $1, $2 }'
