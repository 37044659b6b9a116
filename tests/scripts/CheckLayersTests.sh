#!/usr/bin/env bash
# Runs scripts/check-layers.sh on small trees made here: includes downward and the model's
# by-design includes pass; an upward include and a folder of no layer fail, naming the file.
# Usage: CheckLayersTests.sh PATH/TO/check-layers.sh
set -uo pipefail

CHECK="$1"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
passed=0
failed=0

# expect NAME WANT_EXIT [TEXT]: runs the check on $WORK/tree, compares the exit code and
# looks for TEXT in its output.
expect ()
{
    local name="$1" want="$2" text="${3:-}" out code
    out=$(bash "$CHECK" "$WORK/tree" 2>&1); code=$?
    if [ "$code" -eq "$want" ] && { [ -z "$text" ] || grep -qF -- "$text" <<< "$out"; }; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $name (exit $code, wanted $want${text:+, with: $text})"
        echo "$out"
    fi
}

add () # add FILE INCLUDE...
{
    local file="$WORK/tree/$1"; shift
    mkdir -p "$(dirname "$file")"
    : > "$file"
    for inc in "$@"; do printf '#include "%s"\n' "$inc" >> "$file"; done
}

mkdir -p "$WORK/tree"
add model/Patch.h fx/FxRack.h engine/sample/Wavetable.h "Local.h"
add engine/dsp/DelayLine.h
add engine/filter/MultimodeFilter.h engine/dsp/DelayLine.h
add engine/SynthEngine.h engine/filter/MultimodeFilter.h model/Patch.h fx/FxRack.h
add engine/osc/VaOscillator.cpp engine/SynthEngine.h
add plugin/NemraProcessor.cpp engine/SynthEngine.h
add gui/shell/NemraEditor.cpp plugin/NemraProcessor.h
add tests/engine/VoiceTests.cpp gui/shell/NemraEditor.h engine/SynthEngine.h
expect "downward and by-design includes" 0

add model/Patch.cpp engine/SynthEngine.h
expect "model including the engine" 1 'model/Patch.cpp includes "engine/SynthEngine.h": model lies below engine'
rm "$WORK/tree/model/Patch.cpp"

add engine/dsp/Random.h engine/filter/MultimodeFilter.h
expect "dsp including a filter" 1 'engine/dsp/Random.h includes "engine/filter/MultimodeFilter.h"'
rm "$WORK/tree/engine/dsp/Random.h"

add engine/SynthVoice.cpp plugin/NemraProcessor.h
expect "engine including the plug-in" 1 'engine/SynthVoice.cpp includes "plugin/NemraProcessor.h": engine lies below plugin'
rm "$WORK/tree/engine/SynthVoice.cpp"

add model/Curve.cpp fx/ChorusFx.h
expect "model including an effect that is not a rack" 1 'model/Curve.cpp includes "fx/ChorusFx.h"'
rm "$WORK/tree/model/Curve.cpp"

add attic/Old.cpp model/Patch.h
expect "a folder of no layer" 1 'attic/Old.cpp: in no layer'
rm -r "$WORK/tree/attic"

expect "clean again" 0
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
