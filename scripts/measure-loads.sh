#!/usr/bin/env bash
# Loads every file of the fuzz corpus and hand-made worst cases through loadPresetFile, one
# process per file, and prints its CPU seconds (user + system, which a loaded machine does not
# inflate), wall seconds and peak memory (MB), the worst last.
#   scripts/measure-loads.sh [BUILD_DIR]   (a Release build with the nemra_load_probe target)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
probe="$build/bench/nemra_load_probe"
[ -x "$probe" ] || { echo "build the nemra_load_probe target first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
docs="$work/docs"
tables="$docs/u-he/Hive.data/Wavetables"
cases="$work/cases"
mkdir -p "$tables" "$cases"

python3 - "$cases" "$tables" <<'PY'
import sys, os
cases, tables = sys.argv[1], sys.argv[2]
MB = 1 << 20

def fill(line, size=MB - 1024):
    return line * (size // len(line))

def hive(script_name):
    block = b''
    for _ in range(2):
        block += b'cbMA' + bytes([0x70, 0x02, 0, 0]) + bytes(8) + script_name.encode().ljust(624, b'\0')
    data = ''.join(chr(97 + (b >> 4)) + chr(97 + (b & 15)) for b in block)
    return ('#AM=Hive\n#cm=Osc1\nWave=12\nWt2Dn=4\nWt2Dp=50\n#cm=Osc2\nWave=12\nWt2Dn=4\n#cm=Filter1\nType=1\n'
            '// Section for ugly compressed binary Data\n$$$$%d?!%s=' % (len(block), data))

scripts = {
    'lines': fill('foo bar=1\n'),
    'options': 'envelope ' + fill('a=1 '),
    'formula': 'wave "' + fill('sin(x)+', MB - 2048) + '0"',
    'wave': fill('wave "pow(x, 1.5) + fac(phase) + lowpass(x, table, 0.5)"\n'),
    'empty_spectrum': fill('spectrum start=300 "0"\n'),
    'spectrum': fill('spectrum "1/(index+1)"\n'),
    'phase': fill('phase "x + rand"\n'),
    'seed': fill('seed=7\n'),
    'normalize': fill('normalize\n'),
    'move': fill('move start=0 end=255 blend=add\n'),
    'interpolate': fill('interpolate start=0 end=255\n'),
    'switch': fill('interpolate start=0 end=255 type=switch\n'),
    'spectral': fill('interpolate start=0 end=255 type=spectral\n'),
    'import': fill('import "tiny.uhm"\n'),
    'mixed': fill('normalize\nseed=1\nwave "sin(x)"\nspectrum "x"\nmove start=0 end=255\ninterpolate start=0 end=255 type=spectral\nimport "tiny.uhm"\n'),
}
open(os.path.join(tables, 'tiny.uhm'), 'w').write('numframes=2\nwave "sin(2*pi*phase)"\n')
for name, text in scripts.items():
    open(os.path.join(tables, name + '.uhm'), 'w').write(text)
    open(os.path.join(cases, 'script_%s.h2p' % name), 'w').write(hive(name + '.uhm'))

open(os.path.join(cases, 'deep_json.vital'), 'w').write('{"preset_name":"\'\\"\'","settings":' + '[' * (MB - 100))
open(os.path.join(cases, 'deep_json_quote.vital'), 'w').write("{'a':'\"'," + '[' * (MB - 100))
open(os.path.join(cases, 'deep_json.spf2'), 'w').write('[' * (MB - 10))
PY

for dir in "$root"/fuzz/corpus/*/; do
    for f in "$dir"*; do
        case "$f" in *.h2p|*.vital|*.spf2|*.SerumPreset|*.nemrapreset) cp "$f" "$cases/$(basename "$dir")_$(basename "$f")" ;;
            *.bin) cp "$f" "$cases/$(basename "$dir")_$(basename "$f" .bin).nemrapreset" ;; esac
    done
done

printf '%-45s %8s %8s %8s  %s\n' file cpu wall MB result
for f in "$cases"/*; do
    out="$( { /usr/bin/time -f '%U %S %e %M' "$probe" "$f" "$docs" 2>&1 1>&3 | tail -1; } 3>"$work/result" )"
    read -r user sys wall kb <<<"$out"
    printf '%-45s %8.2f %8s %8d  %s\n' "$(basename "$f")" "$(echo "$user + $sys" | bc)" "$wall" "$((kb / 1024))" "$(head -c 50 "$work/result")"
done | tee "$work/table"
echo "worst time: $(sort -k2 -n -r "$work/table" | head -1)"
echo "worst memory: $(sort -k4 -n -r "$work/table" | head -1)"
