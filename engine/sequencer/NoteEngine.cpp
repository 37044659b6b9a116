/*
 * Merges incoming MIDI with notes from an arpeggiator and launched clips, block by block, on a
 * timeline counted in beats. process() splits each block at the incoming messages: runEvents()
 * plays what falls due before a message, then routeEvent() launches, holds, swallows or forwards
 * it. Arp steps read the held list, which keys and clips both feed, and every generated note goes
 * through noteOn() into a separate output buffer. Its note-off waits in pendingOffs, tagged with a
 * generation number so that an old one cannot cut a newer note. beginBlock() must run first,
 * because the helpers read the settings, slot and beat scale it sets up, and the two pointers are
 * cleared when the block ends.
 */
#include "engine/sequencer/NoteEngine.h"

namespace nemra
{

using namespace detail;

namespace
{

/** Bytes a three-byte message takes in a juce::MidiBuffer (time and size header included). */
constexpr int kEventBytes = 3 + 6;

/** Step length in beats of a classic arp slot at a clamped rate and tempo. */
double arpStepLength (const ArpSlot& s, double rate, double bpm)
{
    // Free-running rate: the exponent gives seconds, and bpm / 60 turns them into beats. Rate 0 is
    // 2 seconds, which at 120 bpm is 4 beats.
    if (! s.sync)
        return std::exp2 (1.0 - rate * 26.0 / 3.0) * bpm / 60.0;

    // The synced range is cut into thirds of an octave, and the added 1/6 puts each of the 27
    // positions k/26 in the middle of its third. Position 1 gives x = 0.5, so c = 0 and e = 0.5,
    // which is the dotted third.
    const double x = rate * 26.0 / 3.0 + 1.0 / 6.0;
    const double c = std::clamp (std::floor (x + 0.000001), 0.0, 8.0);
    const double e = std::clamp (x - c, 0.0, 1.0);
    const double value = std::exp2 (c);

    // Triplets are tested first because the last third also passes the dotted test. With value 1
    // the thirds give 4, 3 and 8/3 beats, so lengths keep falling as the rate rises. A third whose
    // option is off falls through to the next longer choice.
    if (s.triplets && e >= 2.0 / 3.0 - 0.000001)
        return (8.0 / 3.0) / value;
    if (s.dotted && e >= 1.0 / 3.0 - 0.000001)
        return 3.0 / value;
    return 4.0 / value;
}

// Division rounding towards minus infinity, where C++ rounds towards zero: -1 / 4 gives -1 here,
// not 0. Pattern steps rely on this to wrap negative note indices downwards. b must not be zero.
std::int64_t floorDiv (std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Relies on the random shapes having consecutive constants, so a new random shape must be numbered
// inside this range.
bool isRandomShape (int shape) noexcept
{
    return shape >= kArpShapeRandom && shape <= kArpShapeRandOnce;
}

// Tests whether a key lies in the twelve-key area of an octave, where octave -2 starts at key 0.
// Anything lower means there is no area. The 64-bit sum keeps a huge octave setting from
// overflowing.
bool inArea (int key, int octave) noexcept
{
    if (octave < -2)
        return false;
    const std::int64_t low = 24 + 12 * (std::int64_t) octave;
    return key >= low && key < low + 12;
}

} // namespace

NoteEngine::NoteEngine()
{
    // Storage is reserved up front. The code that fills pendingOffs, held, stepNotes,
    // patternStarts and pendingOns checks the same limits before adding, so raise a limit in both
    // places or those lists may allocate while processing.
    output.ensureSize ((size_t) kOutputBytes);
    pendingOffs.reserve (kMaxPendingOffs);
    held.reserve (kMaxHeldNotes);
    shuffle.reserve (kMaxHeldNotes);
    sortedHeld.reserve (kMaxStepNotes);
    noteOrder.reserve (kMaxOrder);
    rangeOrder.reserve (kMaxOrder);
    stepNotes.reserve (kMaxStepNotes);
    patternStarts.reserve (kMaxPatternStarts);
    pendingOns.reserve (kMaxPendingOns);
    for (auto& p : publishedClipPositions)
        p.store (-1.0f, std::memory_order_relaxed);
}

// Falls back to 44100 for a zero, negative or non-finite rate, since beatsPerSample divides by it,
// then starts from a clean state.
void NoteEngine::prepare (double newSampleRate)
{
    sampleRate = (newSampleRate > 0.0 && std::isfinite (newSampleRate)) ? newSampleRate : 44100.0;
    reset();
}

// Forgets notes, voices and arp position without writing any messages.
void NoteEngine::reset()
{
    pendingOffs.clear();
    held.clear();
    pendingOns.clear();
    noteGeneration.fill (0);
    noteActive.fill (false);
    activeCount = 0;
    for (auto& v : voices)
    {
        v.running = false;
        v.staticCount = 0;
    }
    spanKeys.fill (false);
    keysDown.fill (false);
    pedalDown = false;
    // A negative nextStep means the next step time still has to be worked out; runEvents() does
    // that when it next needs it.
    nextStep = -1.0;
    lastPatternStep = -1e9;
    lastIndex = -1;
    // -1 marks that no retrigger period has been seen, so the first step does not count as
    // crossing into a new one.
    period = -1;
    arpRunning = false;
    stepCounter = 0;
    publishedArpStep.store (-1, std::memory_order_relaxed);
    publishedPlayingClips.store (0, std::memory_order_relaxed);
}

// Returns -1 for a slot out of range, the same value the constructor stores for every clip. It is
// a single relaxed load, so it implies no ordering with the other published values.
float NoteEngine::getClipPosition (int clip) const noexcept
{
    if (clip < 0 || clip >= kNumClipSlots)
        return -1.0f;
    return publishedClipPositions[(size_t) clip].load (std::memory_order_relaxed);
}

//==============================================================================
void NoteEngine::process (juce::MidiBuffer& midi, int numSamples, const TransportInfo& transport,
                          const SequencerSettings& s, bool arpIsOn, bool clipIsOn)
{
    output.clear();
    numSamples = std::max (numSamples, 0);

    // The settings and block times must be in place before clip requests are taken or events run.
    beginBlock (numSamples, transport, s, arpIsOn, clipIsOn);
    takeClipRequests();

    double cursor = blockStart;
    for (const auto meta : midi)
    {
        // Positions outside the block are pulled to its edges, so event times stay within the
        // block.
        const int sample = std::clamp (meta.samplePosition, 0, blockLength - 1);
        const double time = blockStart + sample * beatsPerSample;
        if (time > cursor)
        {
            // Generated events strictly before the message are played first. Anything due at
            // exactly its time waits until the message has been routed, so a key pressed on a step
            // already counts for that step.
            runEvents (cursor, time);
            cursor = time;
        }
        routeEvent (meta, sample, time);
    }

    // Uses numSamples rather than blockLength, which is at least 1, so an empty block moves the
    // timeline by nothing.
    const double end = blockStart + numSamples * beatsPerSample;
    runEvents (cursor, end);
    lastEnd = end;
    elapsedSeconds += numSamples / sampleRate;

    endClipBlock (end);
    // The input is overwritten only here, once the loop has finished reading from it.
    copyOutputTo (midi);

    settings = nullptr;
    slot = nullptr;
}

// Copies the settings into clamped, finite working values, so the step code can divide and index
// without checking them again, then reconciles the timeline and arp state with what changed since
// the last block.
void NoteEngine::beginBlock (int numSamples, const TransportInfo& transport, const SequencerSettings& s,
                             bool arpIsOn, bool clipIsOn)
{
    settings = &s;
    arpOn = arpIsOn;
    clipOn = clipIsOn;
    // The pattern may have been edited between blocks, so its cached start times last for one
    // block only.
    patternStartsValid = false;

    blockLength = std::max (1, numSamples);
    bpm = std::isfinite (transport.bpm) ? std::clamp (transport.bpm, 1.0, 999.0) : 120.0;
    // At 120 bpm and 48000 Hz this is 1/24000 beat per sample.
    beatsPerSample = bpm / (60.0 * sampleRate);

    const int slotIndex = std::clamp (s.activeArp, 0, kNumArpSlots - 1);
    slot = &s.arps[(size_t) slotIndex];
    const ArpSlot& a = *slot;
    const double rate = unitRate (a.rate);
    arp.shape = std::clamp (a.shape, 0, kNumArpShapes - 1);
    arp.transposeShape = std::clamp (a.transposeShape, 0, kNumArpShapes - 1);
    arp.range = std::clamp (a.range, 0, kMaxRange);
    arp.stepLength = arpStepLength (a, rate, bpm);
    arp.gate = finiteOr (a.gate, 100.0);
    arp.chance = finiteOr (a.chance, 100.0);
    arp.patternSpeed = rateSpeed (rate, a.triplets, a.dotted);
    arp.patternLength = atLeast (finiteOr (a.patternLength, 4.0), 0.0625);
    arp.retrigPeriod = quantiseBeats (a.retrigRate);
    arp.veloDecay = finiteOr (a.veloDecay, 0.0);
    arp.veloTarget = std::clamp (finiteOr (a.veloTarget, 0.0), 0.0, 127.0);

    for (size_t c = 0; c < clipParams.size(); ++c)
    {
        const ClipSlot& clip = s.clips[c];
        ClipParams& p = clipParams[c];
        p.speed = rateSpeed (unitRate (clip.rate), clip.triplets, clip.dotted);
        p.regionStart = finiteOr (clip.regionStart, 0.0);
        p.region = std::clamp (atLeast (finiteOr (clip.regionEnd, 4.0) - p.regionStart, 0.0625), 0.0625, 1e9);
        p.mode = std::clamp (clip.playMode, 0, kNumClipPlayModes - 1);
        p.random = p.mode >= 3 && p.mode <= 6;
        // A random play mode works in segments of its own length, never longer than the region;
        // the other modes use the whole region as one segment.
        p.segment = p.random ? std::min (atLeast (finiteOr (clip.playModeTime, 1.0), 0.0625), p.region) : p.region;
        p.span = std::clamp (clip.span, 0, kNumKeySpans - 1);
        // 0 means no launch quantise, so the stored choice is one above the index into the
        // quantise values.
        p.launchQuantBeats = clip.launchQuant > 0 ? quantiseBeats (std::min (clip.launchQuant - 1, kNumQuantiseValues - 1)) : 0.0;
    }

    // With the transport stopped, time continues from the end of the last block, so the arp and
    // the pending note-offs keep running.
    blockStart = (transport.playing && std::isfinite (transport.ppqPosition)) ? transport.ppqPosition : lastEnd;
    const double jump = blockStart - lastEnd;
    // After a jump, waiting events move with the timeline and keep their remaining distance. If
    // the last block ended at beat 8 and the song loops to 0, a note-off due at 8.5 becomes due at
    // 0.5. The threshold ignores small rounding differences between blocks.
    if (std::abs (jump) > 0.001)
    {
        for (auto& off : pendingOffs)
            off.time += jump;
        for (auto& on : pendingOns)
            on.time += jump;
        realignClipVoices (jump);
        nextStep = -1.0;
        // Set just before the block start so that a pattern step exactly on the start is still
        // found.
        lastPatternStep = blockStart - 0.0000001;
    }

    // Dropping the held notes stops new steps, while notes already sounding still end through
    // pendingOffs.
    if (! arpOn && (arpRunning || ! held.empty()))
    {
        held.clear();
        stopArp();
    }

    if (! clipOn)
        stopAllVoices (blockStart);

    // Another arp slot starts its sequence from the first step, with the same notes still held.
    if (slotIndex != lastActiveSlot)
    {
        lastActiveSlot = slotIndex;
        stepCounter = 0;
        nextStep = -1.0;
    }
}

// Turns a beat time into a sample inside the current block; earlier or later times go to its first
// or last sample. The small offset stops a time that lies on a sample from being floored to the
// one before.
int NoteEngine::sampleOf (double time) const noexcept
{
    const double s = std::floor ((time - blockStart) / std::max (beatsPerSample, 1e-12) + 0.000001);
    // Written as a negated test so that NaN also gives sample 0. Both limits are checked before
    // the cast, because converting an oversized double to int is undefined.
    if (! (s > 0.0))
        return 0;
    if (s > blockLength - 1)
        return blockLength - 1;
    return (int) s;
}

void NoteEngine::copyOutputTo (juce::MidiBuffer& midi)
{
    // Copied rather than swapped, so this engine keeps the storage it reserved.
    midi.data.clearQuick();
    midi.data.addArray (output.data.getRawDataPointer(), output.data.size());
}

//==============================================================================
void NoteEngine::runEvents (double a, double b)
{
    const bool patternMode = arp.shape == kArpShapePattern;

    for (int pass = 0; pass < kMaxLoopPasses; ++pass)
    {
        const int offIndex = earliestPendingOff();
        const double offTime = offIndex >= 0 ? pendingOffs[(size_t) offIndex].time : kNever;
        const double onTime = earliestPendingOn();

        int voice = -1;
        double clipTime = kNever;
        if (clipOn)
        {
            for (int v = 0; v < kNumClipVoices; ++v)
            {
                if (! voices[(size_t) v].running)
                    continue;
                const double t = nextClipEvent (voices[(size_t) v], b);
                if (t < clipTime)
                {
                    clipTime = t;
                    voice = v;
                }
            }
        }

        double arpTime = kNever;
        if (arpOn && arpRunning && ! held.empty())
        {
            if (patternMode)
            {
                // The later of the two bounds wins: lastPatternStep prevents a step from playing
                // twice, and the small margin below a lets a step exactly at a be found.
                arpTime = nextPatternStep (std::max (lastPatternStep, a - 0.000001));
            }
            else
            {
                if (nextStep < 0.0)
                {
                    const double d = arp.stepLength;
                    if (firstStepPending)
                    {
                        // The first step after the arp starts sounds at once, and the anchor
                        // remembers the nearest grid line. With 0.25-beat steps and a key at 1.10,
                        // the anchor is 1.0, so the second step lands on 1.25 and the first spans
                        // 0.15.
                        nextStep = a;
                        gridAnchor = d * std::round (a / d);
                    }
                    else
                    {
                        // Rejoins the grid at the next multiple of the step length. The tolerance
                        // keeps a step that rounding has put just behind a from being skipped.
                        nextStep = d * std::ceil (a / d - 0.0001);
                    }
                    firstStepPending = false;
                }
                arpTime = nextStep;
            }
        }

        const double t = std::min ({ offTime, onTime, clipTime, arpTime });
        if (! (t < b) || t >= kNever)
            break;
        // An overdue event is played at the current position, so time never runs backwards within
        // a call.
        a = std::max (a, t);

        // On equal times the order is note-offs, delayed notes, clips, then the arp, so a note
        // ending on a step is released before the step plays.
        if (offTime <= t)
        {
            dueNoteOffs (t);
        }
        else if (onTime <= t)
        {
            duePendingOns (t, a);
        }
        else if (voice >= 0 && clipTime <= t)
        {
            voiceStep (voice, a);
        }
        else if (patternMode)
        {
            lastPatternStep = t;
            patternStep (a);
        }
        else
        {
            const double following = arp.stepLength + (gridAnchor >= 0.0 ? gridAnchor : t);
            classicStep (a, following - a);
            nextStep = following;
            gridAnchor = -1.0;
        }
    }

    // Releases only remove notes from the list; the arp is stopped here once the list is empty.
    if (arpRunning && held.empty())
        stopArp();
}

// Decides what becomes of one incoming message. Returning early swallows it; reaching the end
// forwards it unchanged. The launch area is tested first, then the arp area, the clip span and the
// arp range.
void NoteEngine::routeEvent (const juce::MidiMessageMetadata& m, int sample, double x)
{
    const juce::uint8* d = m.data;

    if (m.numBytes >= 3)
    {
        // The channel bits are masked off, so messages from all channels are treated alike.
        const int type = d[0] & 0xf0;
        const int key = d[1] & 0x7f;
        const int value = d[2] & 0x7f;
        const auto& s = *settings;
        const bool launchArea = inArea (key, s.clipOctave);
        const bool arpArea = inArea (key, s.arpOctave);
        const bool arpRange = inArpRange (key);

        if (type == 0x90 && value > 0)
        {
            // Recorded before any early return, because latch and pedal handling need to know
            // which keys are physically down.
            keysDown[(size_t) key] = true;
            if (clipOn && launchArea)
                return launchKey (key, value, x);
            if (arpOn && arpArea)
                return;
            if (clipOn && s.spanClip >= 0 && s.spanClip < kNumClipSlots
                && clipParams[(size_t) s.spanClip].span != 0 && ! s.clips[(size_t) s.spanClip].notes.empty())
                return spanKey (key, value, x);
            if (arpOn && arpRange)
            {
                addHeldNote (key, value, false, x);
                if (! slot->thru)
                    return;
            }
        }
        else if (type == 0x80 || type == 0x90)
        {
            keysDown[(size_t) key] = false;
            if (clipOn && launchArea)
            {
                const int clip = key - (24 + 12 * s.clipOctave);
                if (s.clips[(size_t) clip].noteGate)
                    stopClipVoices (clip, key, x);
                return;
            }
            if (arpOn && arpArea)
                return;
            // Goes by the flag kept for the key rather than the current span setting, which may
            // have changed since the key was pressed.
            if (spanKeys[(size_t) key])
                return spanRelease (key, x);
            if (arpOn && arpRange)
            {
                // Under latch or pedal the note stays in the arp after its key is released.
                if (! slot->latch && ! pedalDown)
                    removeHeldNote (key, false);
                if (! slot->thru)
                    return;
            }
        }
        else if (type == 0xb0)
        {
            // The sustain pedal is swallowed while the arp is on. Letting it up drops the notes
            // whose keys are no longer down, but keeps clip notes, which end at their own times.
            if (key == 64 && arpOn)
            {
                const bool wasDown = pedalDown;
                pedalDown = value > 63;
                if (wasDown && ! pedalDown)
                    std::erase_if (held, [this] (const HeldNote& h) { return ! h.fromClip && ! keysDown[(size_t) h.note]; });
                return;
            }
            // Controllers 120 and 123 are all sound off and all notes off. The message is still
            // forwarded afterwards.
            if (key == 120 || key == 123)
                allNotesOff (x);
        }
    }

    output.addEvent (d, m.numBytes, sample);
}

// Ends every sounding note at once. The lists are emptied after the note-offs are written, as
// nothing is left for them to end.
void NoteEngine::allNotesOff (double x)
{
    stopAllVoices (x);
    held.clear();
    stopArp();
    spanKeys.fill (false);
    keysDown.fill (false);
    for (int n = 0; n < 128; ++n)
        immediateNoteOff (n, x);
    pendingOffs.clear();
    pendingOns.clear();
}

//==============================================================================
void NoteEngine::setActive (int note, bool active) noexcept
{
    // Counting only real changes keeps activeCount equal to the number of set flags, which
    // noteOn() relies on for its space check.
    if (noteActive[(size_t) note] != active)
    {
        noteActive[(size_t) note] = active;
        activeCount += active ? 1 : -1;
    }
}

// Starts a note and returns false if the output has no room for it. Callers must then schedule no
// note-off.
bool NoteEngine::noteOn (int note, int velocity, double time)
{
    note = std::clamp (note, 0, 127);
    const bool wasActive = noteActive[(size_t) note];

    // Keep room in the reserved output for a note-off of every note left sounding,
    // so that no amount of generated notes makes the buffer grow.
    const int activeAfter = activeCount + (wasActive ? 0 : 1);
    // With ten other notes sounding, a new one needs 9 bytes for itself and 99 for the note-offs
    // of all eleven. Replaying a sounding note needs 9 more for the note-off written first.
    const int needed = (wasActive ? kEventBytes : 0) + kEventBytes + activeAfter * kEventBytes;
    if (output.data.size() + needed > kOutputBytes)
        return false;

    const int sample = sampleOf (time);
    if (wasActive)
        writeNoteOff (note, sample);

    ++generationCounter;
    // The new number makes any note-off still waiting for an earlier playing of this key stale.
    noteGeneration[(size_t) note] = generationCounter;
    setActive (note, true);

    // Velocity is at least 1, since a note-on with velocity 0 would act as a note-off. Generated
    // notes go out on channel 1.
    const juce::uint8 msg[3] = { 0x90, (juce::uint8) note, (juce::uint8) std::clamp (velocity, 1, 127) };
    output.addEvent (msg, 3, sample);
    return true;
}

void NoteEngine::writeNoteOff (int note, int sample)
{
    const juce::uint8 msg[3] = { 0x80, (juce::uint8) note, 0 };
    output.addEvent (msg, 3, sample);
}

// Does nothing for a note that is not sounding or is out of range. An entry left in pendingOffs is
// ignored later, because the note is no longer active.
void NoteEngine::immediateNoteOff (int note, double time)
{
    if (note < 0 || note > 127 || ! noteActive[(size_t) note])
        return;
    setActive (note, false);
    writeNoteOff (note, sampleOf (time));
}

// Queues the end of a note. A clip entry releases a note held in the arp instead of writing a
// note-off, so the generation test does not apply to it and the clean-up below keeps it.
void NoteEngine::scheduleNoteOff (int note, double time, std::uint32_t generation, bool fromClip, double now)
{
    if ((int) pendingOffs.size() >= kMaxPendingOffs)
    {
        // Entries whose note was played again or already ended can no longer do anything.
        std::erase_if (pendingOffs, [this] (const PendingOff& e)
        {
            return ! e.fromClip && (e.generation != noteGeneration[(size_t) e.note] || ! noteActive[(size_t) e.note]);
        });
    }

    if ((int) pendingOffs.size() < kMaxPendingOffs)
    {
        pendingOffs.push_back ({ time, note, generation, fromClip });
        return;
    }

    // Still full: end the note now rather than leave it hanging.
    if (fromClip)
        removeHeldNote (note, true);
    else if (noteGeneration[(size_t) note] == generation)
        immediateNoteOff (note, now);
}

// Linear search, as the list is unsorted. Returns -1 when nothing is waiting; on equal times the
// entry stored first wins.
int NoteEngine::earliestPendingOff() const noexcept
{
    int best = -1;
    double bestTime = kNever;
    for (size_t i = 0; i < pendingOffs.size(); ++i)
    {
        if (pendingOffs[i].time < bestTime)
        {
            bestTime = pendingOffs[i].time;
            best = (int) i;
        }
    }
    return best;
}

void NoteEngine::dueNoteOffs (double t)
{
    for (;;)
    {
        const int index = earliestPendingOff();
        if (index < 0 || ! (pendingOffs[(size_t) index].time <= t))
            return;

        // Copied before the erase, which shifts the list; for the same reason the search starts
        // again for each entry.
        const PendingOff e = pendingOffs[(size_t) index];
        pendingOffs.erase (pendingOffs.begin() + index);

        if (e.fromClip)
        {
            // A stale entry matches neither branch and is just dropped. If note 60 was queued with
            // generation 5 and then replayed as 6, the entry for 5 leaves the new note sounding.
            removeHeldNote (e.note, true);
        }
        else if (e.generation == noteGeneration[(size_t) e.note] && noteActive[(size_t) e.note])
        {
            setActive (e.note, false);
            writeNoteOff (e.note, sampleOf (e.time));
        }
    }
}

//==============================================================================
bool NoteEngine::inArpRange (int note) const noexcept
{
    return note >= settings->arpKeyMin && note <= settings->arpKeyMax;
}

// Leaves the held list and the sounding notes alone; those notes end through pendingOffs.
void NoteEngine::stopArp()
{
    arpRunning = false;
    nextStep = -1.0;
    publishedArpStep.store (-1, std::memory_order_relaxed);
    publishedPatternPosition.store (-1.0f, std::memory_order_relaxed);
}

void NoteEngine::addHeldNote (int note, int velocity, bool fromClip, double x)
{
    const ArpSlot& s = *slot;

    if ((s.latch || pedalDown) && ! fromClip)
    {
        // With latch or pedal, a key pressed while no other is down starts a new chord and
        // replaces the kept one; otherwise it joins it. The note itself is excluded because
        // routeEvent() has already marked it as down.
        const bool otherKeyDown = std::any_of (held.begin(), held.end(), [&] (const HeldNote& h)
        {
            return ! h.fromClip && h.note != note && keysDown[(size_t) h.note];
        });
        if (! otherKeyDown)
            std::erase_if (held, [] (const HeldNote& h) { return ! h.fromClip; });
    }

    // A note is held once per source, so the same key may be present from the keyboard and from a
    // clip, and releasing one leaves the other.
    for (const auto& h : held)
        if (h.note == note && h.fromClip == fromClip)
            return;

    const bool first = held.empty() || ! arpRunning;

    if ((int) held.size() < kMaxHeldNotes)
        held.push_back ({ note, velocity, ++arrivalCounter, fromClip });

    // An empty shuffle makes the play-once random shape draw a new order for the changed chord.
    shuffle.clear();

    // Starting from silence resets the sequence and the velocity ramp. The pattern position goes
    // just before x so that a step at x itself is not missed.
    if (first)
    {
        rampVelocity = (float) velocity;
        arpRunning = true;
        lastPatternStep = x - 0.0000001;
        stepCounter = 0;
        nextStep = -1.0;
        firstStepPending = true;
        lastIndex = -1;
        period = -1;
        rampStart = elapsedSeconds;
    }
    else if (s.noteRetrig)
    {
        stepCounter = 0;
        if (s.veloRetrig)
        {
            rampVelocity = (float) velocity;
            rampStart = elapsedSeconds;
        }
    }
}

void NoteEngine::removeHeldNote (int note, bool fromClip)
{
    const auto it = std::find_if (held.begin(), held.end(), [&] (const HeldNote& h)
    {
        return h.note == note && h.fromClip == fromClip;
    });
    if (it != held.end())
        held.erase (it);
    shuffle.clear();
}

// Without the ramp, returns the key's velocity. Otherwise it moves in a straight line to the
// target over veloDecay seconds: from 100 to 40 in 2 seconds, it gives 85 after 0.5. Time advances
// once per block, so steps within a block do not see it move.
int NoteEngine::stepVelocity (int keyVelocity) const noexcept
{
    if (! slot->veloOn)
        return std::max (keyVelocity, 1);

    double v = arp.veloTarget;
    if (arp.veloDecay > 0.0)
    {
        const double f = std::min ((elapsedSeconds - rampStart) / arp.veloDecay, 1.0);
        v = rampVelocity + (arp.veloTarget - rampVelocity) * f;
    }
    return std::max ((int) std::round (v), 1);
}

// Xorshift generator giving values from 0 up to but not including 1. The state must never be zero,
// as it would then stay zero.
double NoteEngine::draw() noexcept
{
    auto& x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return (double) (x & 0xffffffu) / 16777216.0;
}

int NoteEngine::pick (int m) noexcept
{
    const float r = (float) (draw() * 16777216.0);
    // The final modulo catches a product that float rounding lifts to m itself. m must be at least
    // 1.
    return (int) (r * (float) m * (1.0f / 16777216.0f)) % m;
}

// Plays one arp step at x, with stepSpan beats until the next: sort the held notes, handle the
// retrigger, find the place in the cycle, then choose a note and a transposition.
void NoteEngine::classicStep (double x, double stepSpan)
{
    const ArpSlot& s = *slot;

    sortedHeld.assign (held.begin(), held.end());
    if (arp.shape == kArpShapePlayed)
        std::sort (sortedHeld.begin(), sortedHeld.end(), [] (const HeldNote& a, const HeldNote& b) { return a.arrival < b.arrival; });
    else
        std::sort (sortedHeld.begin(), sortedHeld.end(), [] (const HeldNote& a, const HeldNote& b)
        {
            return a.note != b.note ? a.note < b.note : a.arrival < b.arrival;
        });

    const int n = (int) sortedHeld.size();
    if (n == 0)
        return;

    if (s.beatRetrig)
    {
        // With a period of 4 beats, a step at 3.75 is in period 0 and one at 4 in period 1, so the
        // step at 4 starts the sequence again.
        const std::int64_t p = floorToInt64 (x / arp.retrigPeriod + 0.000001);
        if (p != period && period != -1)
        {
            stepCounter = 0;
            if (s.veloRetrig)
                rampStart = elapsedSeconds;
        }
        period = p;
    }

    shapeOrder (arp.shape, n, noteOrder);
    const int len = std::max ((int) noteOrder.size(), 1);

    const int steps = arp.range + 1;
    bool allSteps = false;
    bool randomSteps = false;
    // A chord transpose shape sounds all range steps together, so the range does not lengthen the
    // cycle.
    if (arp.range < 1 || arp.transposeShape == kArpShapeChord)
    {
        rangeOrder.clear();
        rangeOrder.push_back (0);
        allSteps = arp.range >= 1;
    }
    else
    {
        randomSteps = isRandomShape (arp.transposeShape);
        // A random transpose shape still takes an order here, but only to set the cycle length;
        // the step itself is picked below.
        shapeOrder (randomSteps ? 0 : arp.transposeShape, steps, rangeOrder);
    }

    // One cycle goes through the note order once for every range step. After the set number of
    // repeats the arp is silent, but it keeps counting until a retrigger resets the counter.
    const std::int64_t cycle = (std::int64_t) len * (std::int64_t) rangeOrder.size();
    if (s.repeats > 0 && stepCounter >= (std::int64_t) s.repeats * cycle)
    {
        ++stepCounter;
        return;
    }

    // The second modulo handles negative offsets: with a cycle of 4 and offset -1, the first step
    // is at position 3.
    const std::int64_t pos = (((stepCounter + s.offset) % cycle) + cycle) % cycle;
    publishedArpStep.store ((int) pos, std::memory_order_relaxed);
    ++stepCounter;

    int rangeStep = 0;
    if (randomSteps)
        rangeStep = pick (steps);
    else if (! allSteps && arp.range > 0)
        rangeStep = rangeOrder[(size_t) ((pos / len) % (std::int64_t) rangeOrder.size())];

    // Chosen before the chance test, so skipped steps still move the random shapes along.
    const int index = classicNoteIndex (n, pos, len);
    lastIndex = index;

    // A draw is always below 1, so a chance of 100 never skips and 0 always does.
    if (draw() * 100.0 >= arp.chance)
        return;

    const double length = atLeast (stepSpan * arp.gate / 100.0, 0.004);
    const int firstStep = allSteps ? 0 : rangeStep;
    const int lastStep = allSteps ? steps - 1 : rangeStep;

    // A negative index plays all held notes; otherwise the loop runs for that one note.
    for (int i = (index < 0 ? 0 : index); i < (index < 0 ? n : index + 1); ++i)
    {
        const HeldNote& h = sortedHeld[(size_t) i];
        for (int r = firstStep; r <= lastStep; ++r)
            playStepNote ((std::int64_t) h.note + (std::int64_t) r * s.shift + s.transpose, stepVelocity (h.velocity), x, length);
    }
}

int NoteEngine::classicNoteIndex (int n, std::int64_t pos, int len) noexcept
{
    switch (arp.shape)
    {
        case kArpShapeRandom:
            return pick (n);

        case kArpShapeRandNoDup:
        {
            const int v = (int) (draw() * n) % n;
            // Avoids a repeat without drawing in a loop. With 4 notes and 2 drawn twice running, 3
            // to 5 modulo 4 gives 3, 0 or 1, but never 2.
            if (n >= 2 && v == lastIndex)
                return (pick (n - 1) + v + 1) % n;
            return v;
        }

        case kArpShapeRandDrift:
        {
            // The chord may have shrunk since the last step, so an index beyond it starts the walk
            // afresh. At either end the walk turns back, and a single note stays at 0.
            if (lastIndex < 0 || lastIndex > n - 1)
                return pick (n);
            int i = lastIndex + (draw() >= 0.5 ? 1 : -1);
            if (i < 0)
                i = n == 1 ? 0 : 1;
            if (i > n - 1)
                i = n == 1 ? 0 : n - 2;
            return i;
        }

        case kArpShapeRandOnce:
        {
            if ((int) shuffle.size() != n)
            {
                shuffle.clear();
                for (int i = 0; i < n; ++i)
                    shuffle.push_back (i);
                // Fisher-Yates shuffle. The order is then reused on every pass until the held
                // notes change.
                for (int i = n - 1; i >= 1; --i)
                    std::swap (shuffle[(size_t) i], shuffle[(size_t) pick (i + 1)]);
            }
            return shuffle[(size_t) ((pos % len) % n)];
        }

        default:
            return noteOrder[(size_t) (pos % len)];
    }
}

// Drops notes transposed outside the MIDI range. The generation is read after noteOn(), which has
// just assigned it.
void NoteEngine::playStepNote (std::int64_t note, int velocity, double time, double length)
{
    if (note < 0 || note > 127)
        return;
    if (noteOn ((int) note, velocity, time))
        scheduleNoteOff ((int) note, time + length, noteGeneration[(size_t) note], false, time);
}

//==============================================================================
void NoteEngine::updatePatternStarts()
{
    if (patternStartsValid)
        return;
    patternStartsValid = true;
    patternStarts.clear();

    const double length = arp.patternLength;
    for (const auto& e : slot->pattern)
    {
        if (e.muted || e.strumKind != 0 || ! (e.start >= 0.0 && e.start < length))
            continue;
        const auto it = std::lower_bound (patternStarts.begin(), patternStarts.end(), e.start);
        if ((it != patternStarts.end() && *it - e.start < 0.000001)
            || (it != patternStarts.begin() && e.start - *(it - 1) < 0.000001))
            continue;
        if ((int) patternStarts.size() < kMaxPatternStarts)
            patternStarts.insert (it, e.start);
    }
}

double NoteEngine::nextPatternStart (double offset) const noexcept
{
    // Next start after offset within the looping pattern, in song beats from the loop origin.
    const double s = arp.patternSpeed;
    const double length = arp.patternLength;
    // Scales song beats to pattern beats, splits off the whole loops and searches the rest. With
    // speed 2, length 4 and starts at 0 and 1, an offset of 0.5 is pattern beat 1, so the next
    // start is beat 4, which is 2 in song beats. The list must not be empty.
    const double j = std::floor (s * offset / length);
    const double p = s * offset - j * length + 1e-9;
    const auto it = std::upper_bound (patternStarts.begin(), patternStarts.end(), p);
    if (it != patternStarts.end())
        return (j * length + *it) / s;
    return (j * length + length + patternStarts.front()) / s;
}

double NoteEngine::nextPatternStep (double x)
{
    updatePatternStarts();
    if (patternStarts.empty())
        return kNever;

    if (! slot->beatRetrig)
        return nextPatternStart (x);

    // With beat retrigger the pattern restarts every q beats, and a start beyond the restart is
    // replaced by the first one after it. With q = 4, length 3 and starts at 0 and 2, x = 3.5
    // would find 5, so the result is 4.
    const double q = arp.retrigPeriod;
    const double base = q * std::floor (x / q + 1e-9);
    const double found = base + nextPatternStart (x - base);
    if (found < base + q - 1e-9)
        return found;
    return base + q + patternStarts.front() / arp.patternSpeed;
}

// Replaces the sorted notes with one key per held pitch class, in the twelve keys from phantom
// upwards, each at the loudest velocity held. With phantom 60, keys 48 at 90, 72 at 100 and 55 at
// 80 become 60 at 100 and 67 at 80.
void NoteEngine::collectPhantomNotes()
{
    std::array<int, 12> loudest;
    loudest.fill (-1);
    for (const auto& h : sortedHeld)
    {
        auto& v = loudest[(size_t) (((h.note % 12) + 12) % 12)];
        v = std::max (v, h.velocity);
    }

    sortedHeld.clear();
    for (int i = 0; i < 12; ++i)
    {
        const std::int64_t note = (std::int64_t) slot->phantom + i;
        if (note < 0 || note > 127)
            continue;
        const int velocity = loudest[(size_t) (note % 12)];
        if (velocity >= 0)
            sortedHeld.push_back ({ (int) note, velocity, 0, false });
    }
}

// Plays all pattern entries that start at x: find the position in the loop, map each entry's note
// number onto the sorted held notes, then strum or play the result.
void NoteEngine::patternStep (double x)
{
    const ArpSlot& s = *slot;
    const double speed = arp.patternSpeed;
    const double length = arp.patternLength;

    double local = x;
    if (s.beatRetrig)
        local = x - arp.retrigPeriod * std::floor (x / arp.retrigPeriod + 1e-9);
    // j counts finished loops: with speed 1 and length 4, beat 9 is loop 2, position 1. A position
    // that rounding leaves just short of the loop end is taken as 0, or entries starting there
    // would not match.
    const double j = std::floor (local * speed / length + 1e-9);
    double position = speed * local - j * length;
    if (position >= length - 0.0000001)
        position = 0.0;
    publishedPatternPosition.store ((float) position, std::memory_order_relaxed);

    sortedHeld.assign (held.begin(), held.end());
    std::sort (sortedHeld.begin(), sortedHeld.end(), [] (const HeldNote& a, const HeldNote& b)
    {
        return a.note != b.note ? a.note < b.note : a.arrival < b.arrival;
    });
    if (s.wrapMode == 1)
        collectPhantomNotes();

    const std::int64_t n = (std::int64_t) sortedHeld.size();
    if (n == 0)
        return;

    std::int64_t rangeStep = 0;
    if (arp.range > 0)
    {
        const int shape = (arp.transposeShape >= kArpShapeChord && arp.transposeShape <= kArpShapeRandOnce) ? 0 : arp.transposeShape;
        shapeOrder (shape, arp.range + 1, rangeOrder);
        const auto size = (std::int64_t) rangeOrder.size();
        // The transposition follows the loop count, so it stays the same throughout one pass of
        // the pattern.
        rangeStep = rangeOrder[(size_t) (((floorToInt64 (j) % size) + size) % size)];
    }

    int strumKind = 0;
    double strumAmount = 0.0;
    for (const auto& e : s.pattern)
    {
        // A strum entry plays nothing itself but changes how the notes at its position are spread.
        // If several match, the last one counts.
        if (e.strumKind != 0 && std::abs (e.start - position) < 0.00001)
        {
            strumKind = e.strumKind;
            strumAmount = finiteOr (e.strumAmount, 0.0);
        }
    }

    const bool chordAction = s.stepAction == 2 || s.stepAction == 3;
    const std::int64_t offset = rangeStep * s.shift + s.transpose;

    stepNotes.clear();
    auto collect = [&] (std::int64_t note, int keyVelocity, float entryVelocity)
    {
        note += offset;
        // An entry velocity of 0.5 leaves the key velocity unchanged; 0.75 turns 80 into 120.
        // Results below 1, and NaN, become 1.
        double v = 2.0 * entryVelocity * keyVelocity;
        v = (v >= 1.0) ? std::min (v, 127.0) : 1.0;
        const int velocity = stepVelocity ((int) std::round (v));
        if (note >= 0 && note <= 127 && (int) stepNotes.size() < kMaxStepNotes)
            stepNotes.push_back ({ (int) note, velocity, 0.0 });
    };

    for (const auto& e : s.pattern)
    {
        if (e.muted || e.strumKind != 0 || ! (std::abs (e.start - position) < 0.00001))
            continue;
        // Drawn for each entry, so some notes of a chord may drop out while others play.
        if (draw() * 100.0 >= arp.chance)
            continue;

        const double noteLength = atLeast (e.length / speed * arp.gate / 100.0, 0.004);
        const std::size_t firstNew = stepNotes.size();
        std::int64_t k = e.note;

        if (chordAction)
        {
            // Without a wrap range, the chord's starting note is folded back into the held notes.
            if (s.wrapRange <= 0)
                k = ((k % n) + n) % n;
            for (std::int64_t i = 0; i < n; ++i)
            {
                // Plays every held note starting from the k-th, with those past the end moved by
                // wrapTranspose. With three notes, k = 1 and a transpose of 12, the order is
                // second, third, then first an octave up.
                const std::int64_t w = floorDiv (i + k, n);
                const HeldNote& key = sortedHeld[(size_t) (i + k - n * w)];
                collect (key.note + w * s.wrapTranspose, key.velocity, e.velocity);
            }
        }
        else
        {
            // Splits the entry's note into a key and a number of wraps. With three held notes, 4
            // is the second key wrapped once upwards, and -1 is the third key wrapped once
            // downwards.
            const std::int64_t w = floorDiv (k, n);
            const HeldNote& key = sortedHeld[(size_t) (k - n * w)];
            const bool wrap = s.wrapRange > 0 || (s.wrapMode == 1 && w < 0);
            collect (key.note + (wrap ? w * s.wrapTranspose : 0), key.velocity, e.velocity);
        }

        for (auto i = firstNew; i < stepNotes.size(); ++i)
            stepNotes[i].length = noteLength;
    }

    const int count = (int) stepNotes.size();
    if (strumKind != 0 && count > 1)
    {
        if (strumKind == 1)
            std::sort (stepNotes.begin(), stepNotes.end(), [] (const StepNote& a, const StepNote& b) { return a.note < b.note; });
        else
            std::sort (stepNotes.begin(), stepNotes.end(), [] (const StepNote& a, const StepNote& b) { return a.note > b.note; });
    }

    for (int i = 0; i < count; ++i)
    {
        const auto& sn = stepNotes[(size_t) i];
        // Spreads the notes evenly over a quarter beat times the strum amount: four notes at
        // amount 1 start at 0, 0.0625, 0.125 and 0.1875. The first has no delay and is played
        // directly.
        const double delay = (strumKind != 0 && count > 1) ? i * strumAmount * 0.25 / count : 0.0;
        // A strummed note waits for its own time, which may lie beyond this block.
        if (delay > 0.0 && (int) pendingOns.size() < kMaxPendingOns)
            pendingOns.push_back ({ x + delay, sn.note, sn.velocity, sn.length, -1 });
        else
            playStepNote (sn.note, sn.velocity, x + delay, sn.length);
    }
}

} // namespace nemra
