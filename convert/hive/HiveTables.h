#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace nemra
{

namespace dsp
{
class Wavetable;
}

struct UhmBudget;

/** Hive's basic waves 0..6 (Sine, Sawtooth, Triangle, Pulse, Square, Half, Narrow) as one
    zero-mean frame named "Hive " + name; numbers outside read as the nearest end. */
std::shared_ptr<const dsp::Wavetable> hiveBasicWave (int number);

/** 129 zero-mean pulse frames of width 0 to 1, named "Hive Pulse Width". */
std::shared_ptr<const dsp::Wavetable> hivePulseWidthTable();

/** The table of a Hive wavetable oscillator: the file from the Hive wavetable folder, cut to
    the blend of two frame groups at the position (0..1), reversed and cycled as asked. None,
    with the loader's reason, when the file cannot be loaded. */
std::shared_ptr<const dsp::Wavetable> hiveOscillatorTable (const juce::String& fileName, int groups, double position,
                                                           bool reverse, bool cycle, juce::String& reason);

/** As above under another wavetable folder, spending the budget when one is given (its root
    must be that folder). */
std::shared_ptr<const dsp::Wavetable> hiveOscillatorTable (const juce::String& fileName, const juce::File& root, int groups,
                                                           double position, bool reverse, bool cycle, juce::String& reason,
                                                           UhmBudget* budget = nullptr);

/** The table cut to groups as hiveOscillatorTable does, from a loaded table. */
std::shared_ptr<const dsp::Wavetable> hiveGroupedTable (const std::shared_ptr<const dsp::Wavetable>& loaded, int groups,
                                                        double position, bool reverse, bool cycle);

/** The number 0..6 of the Hive basic wave the table is (by name and samples); -1 for others. */
int hiveBasicWaveNumber (const std::shared_ptr<const dsp::Wavetable>& table);

/** The Hive basic wave (0 Sine, 1 Sawtooth, 2 Triangle, 4 Square) nearest to the table's first
    frame; 1 without a table. */
int nearestHiveWave (const std::shared_ptr<const dsp::Wavetable>& table);

} // namespace nemra
