#pragma once

#include "convert/hive/UhmFormula.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace nemra
{

namespace dsp
{
class RealFft;
}

/** What each kind of work of a wavetable load costs, in units of about a nanosecond of the
    Release build (calibrated by bench/HiveScriptBench.cpp, rounded up towards the dearest case). */
namespace uhmwork
{
constexpr std::int64_t run = 4'000'000;          // a script run or file read: three sets of tables made, the file opened
constexpr std::int64_t scriptByte = 150;         // one byte of script text read, stripped and split
constexpr std::int64_t line = 1'500;             // one line parsed and dispatched
constexpr std::int64_t seed = 40'000;            // the random table refilled
constexpr std::int64_t setup = 40'000;           // a formula or spectral command's state (spectrum plans, filters)
constexpr std::int64_t decodedSample = 20;       // one sample of an audio file decoded and cut into frames
constexpr std::int64_t sample = 3;               // one sample measured, scaled, copied, blended or written
constexpr std::int64_t transform = 16'000;       // one forward or inverse spectrum of a frame
constexpr std::int64_t bin = 100;                // one bin taken apart or rebuilt (magnitude, phase, polar)
constexpr std::int64_t node = 4;                 // one formula node: a constant, variable or arithmetic operator
constexpr std::int64_t callNode = 60;            // a function call, pow or modulo
constexpr std::int64_t filterNode = 60;          // a filter step
} // namespace uhmwork

/** Work allowed to one load, in uhmwork units (about 1.2 s of this machine), shared by the
    scripts and files it imports and by every table one preset loads. Every command spends it
    before it walks frames; going over fails the load with kUhmBudgetError. */
constexpr std::int64_t kUhmWorkBudget = 1'200'000'000;

struct UhmBudget
{
    juce::File root;                 // files outside it are not opened
    std::int64_t work = kUhmWorkBudget;

    /** Takes the amount; false once the budget is overdrawn. */
    bool spend (std::int64_t units) noexcept
    {
        work -= units;
        return work >= 0;
    }
};

inline constexpr const char* kUhmBudgetError = "wavetable script exceeds its work limit";

/** Largest script file that is read. */
constexpr std::int64_t kMaxUhmScriptBytes = 1 << 20;

/** The envelope that the formula function env reads. */
struct UhmEnvelope
{
    std::array<double, 9> times {};  // times[1..8] are the segment durations
    std::array<double, 9> levels {};
    int count = 0;
    int curve = 0; // 0 linear, 1 exp, 2 log, 3 quad
};

/** One parsed script line. */
struct UhmCommand
{
    juce::String name;
    juce::String value;
    std::map<juce::String, juce::String> options; // keys in lower case
    juce::String formula;
    bool hasFormula = false;

    bool has (const juce::String& key) const;
    /** The option's text ("" when absent). */
    juce::String option (const juce::String& key) const;
    /** The option's leading integer, the fallback when absent. */
    std::int64_t intOption (const juce::String& key, std::int64_t fallback) const;
    /** The option's leading number, the fallback when absent. */
    double numberOption (const juce::String& key, double fallback) const;
};

/** The state of one script run. */
class UhmScript
{
public:
    static constexpr int frameSize = 2048;
    static constexpr int maxFrames = 256;
    static constexpr int numBuffers = 3;

    UhmScript();
    ~UhmScript();

    /** Runs every line; false with the error at the first fatal one. */
    bool execute (const juce::String& text, juce::String& error);

    void setSeed (std::uint32_t seed);

    /** (frame, table position) entries of a command's "start" and "end", frames 0..255 only. */
    std::vector<std::pair<int, double>> frameRange (const UhmCommand& command) const;

    /** A buffer sample by frame and index, or by frame and phase (interpolated). */
    double readBuffer (int buffer, double frame, double position, bool byPhase) const noexcept;

    float* frame (int buffer, int f) noexcept { return buffers.data() + ((size_t) buffer * maxFrames + (size_t) f) * frameSize; }
    const float* frame (int buffer, int f) const noexcept { return buffers.data() + ((size_t) buffer * maxFrames + (size_t) f) * frameSize; }

    /** Buffer sample at frame and index, both clamped into range. */
    double sampleAt (int buffer, int f, int index) const noexcept;

    /** A fresh value of the run's generator. */
    double nextRandom();
    double randomTableAt (int index) const noexcept;
    double envelopeAt (double time) const noexcept;

    int frameCount = maxFrames;
    juce::File folder;
    int depth = 0;
    UhmBudget* budget = nullptr;
    UhmEnvelope envelope;

private:
    /** Spends uhmwork units from the run's budget (none: free); false with kUhmBudgetError once it is overdrawn. */
    bool spend (std::int64_t units, juce::String& error);
    bool runFormulaCommand (const UhmCommand& command, juce::String& error);
    bool runWave (const UhmCommand& command, const UhmFormula& formula, juce::String& error);
    bool runSpectrum (const UhmCommand& command, const UhmFormula& formula, bool spectrum, juce::String& error);
    bool runNormalize (const UhmCommand& command, juce::String& error);
    bool runMove (const UhmCommand& command, juce::String& error);
    bool runInterpolate (const UhmCommand& command, juce::String& error);
    bool runImport (const UhmCommand& command, juce::String& error);
    void runEnvelope (const UhmCommand& command);

    /** The frame-sized transform, made on first use and shared by the run's commands. */
    dsp::RealFft& transform();

    std::vector<float> buffers; // numBuffers x maxFrames x frameSize
    std::unique_ptr<dsp::RealFft> fft;
    std::mt19937 generator;
    std::vector<double> randomTable;
};

/** Runs a script; on success the frames (non-finite samples made 0) and their count replace
    the outputs. With no budget the run gets one of its own, rooted at the folder. */
bool runUhmScript (const juce::String& text, const juce::File& folder, std::vector<float>& frames, int& frameCount,
                   juce::String& error, int depth, UhmBudget* budget = nullptr);

/** Parses one line (after comments are gone); false for an empty line. */
bool parseUhmLine (const juce::String& line, UhmCommand& command);

double uhmBlend (int mode, double oldValue, double newValue) noexcept;
int parseUhmBlendMode (const juce::String& text);
int parseUhmBuffer (const juce::String& text);
double uhmMeasure (const juce::String& metric, double sum, double min, double max, int sampleCount);
double uhmRandom (std::mt19937& generator);

/** The script text with typographic quotes made plain, block and line comments removed,
    split into lines. */
juce::StringArray prepareUhmLines (const juce::String& text);

} // namespace nemra
