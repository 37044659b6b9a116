#!/usr/bin/env bash
# Checks that every source file includes only from its own layer or the layers below it.
# Usage: scripts/check-layers.sh [ROOT]   (ROOT defaults to the checkout holding this script)
# Prints each upward include as 'FILE includes "PATH": LAYER lies below LAYER' and exits 1 when
# there is one; a source file in a folder of no layer is an error too.
set -euo pipefail

ROOT="$(cd "${1:-$(dirname "$0")/..}" && pwd -P)"

# The layers, lowest first. Folders on one line share a layer and may include each other; a file
# belongs to the longest folder that holds it ("#" starts a note). The README's Layout section
# follows this order.
LAYERS='
model
engine/dsp
engine/sample
engine/filter engine/sequencer
fx
engine engine/osc      # the oscillators read paramIndexInModule from engine/EngineConfig.h
factory update
convert tools
plugin plugin/sequencer
gui
host plugin/editor tests bench fuzz
'

# Includes upward that the design wants: the patch record owns its wavetables and samples and
# its effect racks (with the units they hold), so the model reads their types.
ALLOWED='
model engine/sample/
model fx/FxRack.h
model fx/FxUnit.h
model fx/FxType.h
model fx/FxFactory.h
'

cd "$ROOT"
# The sources of a checkout are its tracked and not ignored files (build folders stay out);
# any other tree is read whole.
list_sources ()
{
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
        git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.c' '*.mm'
    else
        find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' -o -name '*.mm' \) | sed 's|^\./||'
    fi
}
list_sources | sort -u | while read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done |
    xargs -r -d '\n' grep -HnE '^[[:space:]]*#[[:space:]]*(include|import)[[:space:]]*"[^"]*"' /dev/null |
    awk -v layers="$LAYERS" -v allowed="$ALLOWED" '
        BEGIN {
            n = split (layers, lines, "\n"); rank = 0
            for (i = 1; i <= n; ++i) {
                sub (/#.*/, "", lines[i])
                if (lines[i] ~ /^[[:space:]]*$/) continue
                ++rank; m = split (lines[i], dirs, " ")
                for (j = 1; j <= m; ++j) layerRank[dirs[j]] = rank
            }
            n = split (allowed, lines, "\n")
            for (i = 1; i <= n; ++i)
                if (split (lines[i], pair, " ") == 2) allow[pair[1]] = allow[pair[1]] " " pair[2]
            bad = 0
        }
        # The layer (longest folder of a layer) that holds a path; "" when none.
        function layerOf (path,    best, d) {
            best = ""
            for (d in layerRank)
                if (index (path, d "/") == 1 && length (d) > length (best)) best = d
            return best
        }
        function allowedFor (layer, inc,    parts, k, n) {
            n = split (allow[layer], parts, " ")
            for (k = 1; k <= n; ++k)
                if (index (inc, parts[k]) == 1) return 1
            return 0
        }
        {
            file = $0; sub (/:.*/, "", file)
            inc = $0; sub (/^[^"]*"/, "", inc); sub (/".*/, "", inc)
            from = layerOf (file)
            if (from == "") {
                if (! (file in unplaced)) { unplaced[file] = 1; print file ": in no layer (add its folder to check-layers.sh)"; bad = 1 }
                next
            }
            if (index (inc, "/") == 0) next          # beside the file, or generated
            to = layerOf (inc)
            if (to == "") next                       # not a folder of this project
            if (layerRank[to] > layerRank[from] && ! allowedFor (from, inc)) {
                print file " includes \"" inc "\": " from " lies below " to
                bad = 1
            }
        }
        END { exit bad }
    ' || { echo "check-layers: FAILED (layers, lowest first:$(echo "$LAYERS" | sed 's/#.*//; s/ *$//; /^$/d' | tr '\n' ';' | sed 's/;$//; s/;/ < /g; s/^/ /'))"; exit 1; }

echo "check-layers: every include keeps to the layers"
