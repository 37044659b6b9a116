#pragma once

#include "model/SequencerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace nemra
{

namespace detail
{
    /** Time of an absent event, in beats. */
    constexpr double kNever = 1e300;

    /** max (v, lo) that also maps NaN to lo. */
    inline double atLeast (double v, double lo) noexcept { return v >= lo ? v : lo; }

    inline double finiteOr (double v, double fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    /** A double rounded down to an integer, clamped so the conversion is defined (NaN gives 0). */
    inline std::int64_t floorToInt64 (double v) noexcept
    {
        constexpr double limit = 4.0e18;
        if (! (v == v))
            return 0;
        return (std::int64_t) std::floor (std::clamp (v, -limit, limit));
    }

    /** A 0..1 rate field clamped for use; NaN gives the default 0.5. */
    inline double unitRate (float rate) noexcept
    {
        return rate == rate ? std::clamp ((double) rate, 0.0, 1.0) : 0.5;
    }

    /** Speed factor of a clip or pattern rate: 2^k (k = -7..7), x1.5 with triplets, /1.5 dotted. */
    inline double rateSpeed (double rate, bool triplets, bool dotted) noexcept
    {
        const double k = std::clamp (std::floor (14.0 * rate + 1.0 / 6.0 + 0.0001) - 7.0, -7.0, 7.0);
        double speed = std::exp2 (k);
        if (triplets)
            speed *= 1.5;
        if (dotted)
            speed /= 1.5;
        return speed;
    }

    /** v mod m in 0..m (m > 0). */
    inline double positiveMod (double v, double m) noexcept
    {
        const double r = std::fmod (v, m);
        return r < 0.0 ? r + m : r;
    }
} // namespace detail

/** The arpeggiator and clip player. Rewrites each block of MIDI on the audio thread:
    keys in the arp range feed the arpeggiator, the launch keys and the keyboard span
    drive the clips, generated notes leave on channel 1 at exact sample offsets and
    everything else passes through. Keeps its own beat clock from the host transport.

    process, prepare and reset run on the audio thread and neither lock nor allocate;
    the clip requests and the published values are atomics for the editor. */
class NoteEngine
{
public:
    static constexpr int kMaxPendingOffs = 1024;
    static constexpr int kMaxHeldNotes = 256;
    static constexpr int kMaxStepNotes = 512;
    static constexpr int kMaxOrder = 1024;
    static constexpr int kMaxPatternStarts = 1024;
    static constexpr int kMaxPendingOns = 256;
    static constexpr int kNumClipVoices = 16;
    static constexpr int kMaxStaticNotes = 16;
    static constexpr int kMaxLoopPasses = 8192;
    static constexpr int kOutputBytes = 8192;
    static constexpr int kMaxRange = kMaxOrderKeys - 1;

    NoteEngine();

    void prepare (double sampleRate);
    void reset();

    /** Replaces the contents of midi with the block's output. midi should be pre-sized
        (ensureSize) by the caller, as the output is copied into it. */
    void process (juce::MidiBuffer& midi, int numSamples, const TransportInfo& transport,
                  const SequencerSettings& settings, bool arpOn, bool clipOn);

    /** Clip requests, taken at the start of the next block; callable from any thread. */
    void queueLaunchClip (int clip) noexcept;
    void queueStopClip (int clip) noexcept;

    /** Published for the editor. */
    int getArpStep() const noexcept { return publishedArpStep.load (std::memory_order_relaxed); }
    float getPatternPosition() const noexcept { return publishedPatternPosition.load (std::memory_order_relaxed); }
    std::uint32_t getPlayingClips() const noexcept { return publishedPlayingClips.load (std::memory_order_relaxed); }
    float getClipPosition (int clip) const noexcept;

private:
    struct PendingOff
    {
        double time;
        int note;
        std::uint32_t generation;
        bool fromClip;
    };

    struct HeldNote
    {
        int note;
        int velocity;
        int arrival;
        bool fromClip;
    };

    struct StepNote
    {
        int note;
        int velocity;
        double length;
    };

    /** A clip note waiting to start (voice >= 0), or a strummed arp note (voice -1). */
    struct PendingOn
    {
        double time;
        int note;
        int velocity;
        double length;
        int voice;
    };

    struct ClipVoice
    {
        bool running = false;
        int clip = 0;
        int key = -1;
        int transpose = 0;
        float velocity = 1.0f;
        double start = 0.0;
        bool timeline = false;
        double position = 0.0;
        double launchPosition = 0.0;
        bool staticStarted = false;
        std::uint32_t seed = 0;
        std::array<int, kMaxStaticNotes> staticNotes {};
        std::array<bool, kMaxStaticNotes> staticToArp {};
        int staticCount = 0;
    };

    /** Values of the active arp slot, clamped for use. */
    struct ArpParams
    {
        int shape = 0;
        int transposeShape = 0;
        int range = 0;
        double stepLength = 1.0;
        double gate = 100.0;
        double chance = 100.0;
        double patternSpeed = 1.0;
        double patternLength = 4.0;
        double retrigPeriod = 4.0;
        double veloDecay = 0.0;
        double veloTarget = 0.0;
    };

    /** Values of one clip slot, clamped for use. */
    struct ClipParams
    {
        double speed = 1.0;
        double region = 4.0;
        double segment = 4.0;
        double regionStart = 0.0;
        double launchQuantBeats = 0.0;
        int mode = 0;
        int span = 0;
        bool random = false;
    };

    // Block
    void beginBlock (int numSamples, const TransportInfo&, const SequencerSettings&, bool arpOn, bool clipOn);
    void runEvents (double from, double to);
    void routeEvent (const juce::MidiMessageMetadata&, int sample, double time);
    int sampleOf (double time) const noexcept;
    void copyOutputTo (juce::MidiBuffer& midi);

    // Notes
    bool noteOn (int note, int velocity, double time);
    void writeNoteOff (int note, int sample);
    void immediateNoteOff (int note, double time);
    void scheduleNoteOff (int note, double time, std::uint32_t generation, bool fromClip, double now);
    int earliestPendingOff() const noexcept;
    void dueNoteOffs (double time);
    void setActive (int note, bool active) noexcept;
    void allNotesOff (double time);

    // Arpeggiator
    void addHeldNote (int note, int velocity, bool fromClip, double time);
    void removeHeldNote (int note, bool fromClip);
    void stopArp();
    bool inArpRange (int note) const noexcept;
    int stepVelocity (int keyVelocity) const noexcept;
    double draw() noexcept;
    int pick (int m) noexcept;
    void classicStep (double time, double stepSpan);
    int classicNoteIndex (int n, std::int64_t pos, int len) noexcept;
    void playStepNote (std::int64_t note, int velocity, double time, double length);
    void updatePatternStarts();
    double nextPatternStep (double after);
    double nextPatternStart (double offset) const noexcept;
    void patternStep (double time);
    void collectPhantomNotes();

    // Clip player (ClipPlayer.cpp)
    void takeClipRequests();
    void launchClip (int clip, int key, int transpose, float velocity, double time);
    void stopVoice (int voice, double time);
    void stopAllVoices (double time);
    void stopClipVoices (int clip, int key, double time);
    void launchKey (int key, int velocity, double time);
    void spanKey (int key, int velocity, double time);
    void spanRelease (int key, double time);
    double nextClipEvent (const ClipVoice&, double horizonTime) const;
    double segmentOffset (const ClipVoice&, std::int64_t segment) const;
    void voiceStep (int voice, double time);
    bool playClipNote (std::int64_t note, int velocity, double length, double time);
    int clipNoteVelocity (const SeqNote&, const ClipVoice&) const noexcept;
    double earliestPendingOn() const noexcept;
    void duePendingOns (double dueTime, double now);
    void realignClipVoices (double jump);
    void endClipBlock (double end);
    void publishPlayingClips() noexcept;

    double sampleRate = 44100.0;

    // Clock and block context
    double lastEnd = 0.0;
    double blockStart = 0.0;
    double beatsPerSample = 0.0;
    double bpm = 120.0;
    int blockLength = 1;
    double elapsedSeconds = 0.0;
    const SequencerSettings* settings = nullptr;
    const ArpSlot* slot = nullptr;
    ArpParams arp;
    std::array<ClipParams, kNumClipSlots> clipParams {};
    bool arpOn = false;
    bool clipOn = false;
    bool patternStartsValid = false;

    juce::MidiBuffer output;

    // Note bookkeeping
    std::array<std::uint32_t, 128> noteGeneration {};
    std::array<bool, 128> noteActive {};
    int activeCount = 0;
    std::uint32_t generationCounter = 1;
    std::vector<PendingOff> pendingOffs;

    // Arpeggiator
    std::vector<HeldNote> held;
    int arrivalCounter = 0;
    std::array<bool, 128> keysDown {};
    bool pedalDown = false;
    bool arpRunning = false;
    std::int64_t stepCounter = 0;
    double nextStep = -1.0;
    double gridAnchor = -1.0;
    bool firstStepPending = false;
    double lastPatternStep = -1e9;
    double rampStart = 0.0;
    float rampVelocity = 100.0f;
    int lastIndex = -1;
    std::int64_t period = -1;
    std::uint32_t randomState = 2654435769u;
    int lastActiveSlot = -1;
    std::vector<int> shuffle;
    std::vector<HeldNote> sortedHeld;
    std::vector<int> noteOrder;
    std::vector<int> rangeOrder;
    std::vector<StepNote> stepNotes;
    std::vector<double> patternStarts;

    // Clip player
    std::array<ClipVoice, kNumClipVoices> voices {};
    std::array<bool, 128> spanKeys {};
    std::vector<PendingOn> pendingOns;
    std::atomic<int> launchRequest { -1 };
    std::atomic<int> stopRequest { -1 };

    // Published
    std::atomic<int> publishedArpStep { -1 };
    std::atomic<float> publishedPatternPosition { -1.0f };
    std::atomic<std::uint32_t> publishedPlayingClips { 0 };
    std::array<std::atomic<float>, kNumClipSlots> publishedClipPositions;
};

} // namespace nemra
