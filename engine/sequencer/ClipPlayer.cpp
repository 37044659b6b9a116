// The clip player part of NoteEngine: sixteen clip voices that loop the notes of the
// twelve clip slots, launched by keys, by the keyboard span or by editor requests.

#include "engine/sequencer/NoteEngine.h"

namespace nemra
{

using namespace detail;

namespace
{

constexpr int kModeOneShot = 7;
constexpr int kModeStatic = 8;
constexpr int kModeRandNoDup = 4;
// Mono moves the running voice to the new key, Poly gives each key its own voice, and Offset plays
// without transposing.
constexpr int kSpanMono = 1;
constexpr int kSpanPoly = 2;
constexpr int kSpanOffset = 3;

/** Notes of a Static clip are held this long; pending note-offs beyond kStaticLimit are holds. */
constexpr double kStaticHold = 1000000.0;
// Must stay below kStaticHold and above the length of ordinary notes, because stopVoice recognises
// holds by their remaining time alone.
constexpr double kStaticLimit = 100000.0;

constexpr float kKeyVelocityScale = 0.007874016f;

// Only the start is checked; users of the length replace a non-finite one themselves.
bool notePlays (const SeqNote& n) noexcept
{
    return ! n.muted && std::isfinite (n.start);
}

// Depends on nothing but its arguments, so nextClipEvent and voiceStep find the same slice for a
// segment without storing the choice. The unsigned products wrap on purpose.
std::uint32_t segmentHash (std::uint32_t seed, std::int64_t segment) noexcept
{
    const std::uint32_t e = seed ^ (std::uint32_t) ((std::uint64_t) segment * 2654435761ull);
    const std::uint32_t f = ((e >> 15) ^ e) * 739982445u;
    return f ^ (f >> 12);
}

} // namespace

// Holds one request: a second launch before takeClipRequests runs replaces the first.
void NoteEngine::queueLaunchClip (int clip) noexcept
{
    launchRequest.exchange (clip);
}

void NoteEngine::queueStopClip (int clip) noexcept
{
    stopRequest.exchange (clip);
}

void NoteEngine::publishPlayingClips() noexcept
{
    std::uint32_t mask = 0;
    for (const auto& v : voices)
        if (v.running)
            mask |= 1u << v.clip;
    publishedPlayingClips.exchange (mask);
}

// Stop is handled first, so a stop and a launch of the same clip leave it running. A launch taken
// while clips are off is dropped, not kept for later.
void NoteEngine::takeClipRequests()
{
    const int stop = stopRequest.exchange (-1);
    if (stop >= 0)
        stopClipVoices (stop, -2, blockStart);

    const int launch = launchRequest.exchange (-1);
    if (launch >= 0 && clipOn)
        launchClip (launch, -1, 0, 1.0f, blockStart);
}

//==============================================================================
void NoteEngine::launchClip (int clip, int key, int transpose, float velocity, double x)
{
    clip = std::clamp (clip, 0, kNumClipSlots - 1);
    const ClipSlot& slotData = settings->clips[(size_t) clip];
    const ClipParams& c = clipParams[(size_t) clip];

    // Voices of the same clip are spared here, since the search below picks one of them to
    // restart.
    if (settings->monoClips)
        for (int v = 0; v < kNumClipVoices; ++v)
            if (voices[(size_t) v].running && voices[(size_t) v].clip != clip)
                stopVoice (v, x);

    // Looks for a running voice to restart. In Poly span a different key does not match, so key 64
    // gets a free voice while key 60 goes on; a launch without a key (-1) takes the first voice of
    // the clip.
    int chosen = -1;
    for (int v = 0; v < kNumClipVoices && chosen < 0; ++v)
    {
        const auto& voice = voices[(size_t) v];
        if (voice.running && voice.clip == clip && (c.span != kSpanPoly || key == -1 || voice.key == key))
            chosen = v;
    }
    // The old run must be stopped before its fields are overwritten, or its held notes and waiting
    // note-ons could no longer be found. With no free voice left, the launch is ignored.
    if (chosen >= 0)
        stopVoice (chosen, x);
    else
        for (int v = 0; v < kNumClipVoices && chosen < 0; ++v)
            if (! voices[(size_t) v].running)
                chosen = v;
    if (chosen < 0)
        return;

    ClipVoice& voice = voices[(size_t) chosen];
    voice.clip = clip;
    voice.key = key;
    voice.transpose = transpose;
    voice.velocity = velocity;
    voice.staticCount = 0;
    voice.staticStarted = false;
    // The seed uses the launch time in thousandths, taken before quantising, so the same clip
    // launched at the same time repeats its random order.
    voice.seed = ((std::uint32_t) clip * 7919u) ^ (std::uint32_t) (std::uint64_t) floorToInt64 (std::trunc (x * 1000.0))
                 ^ 1374496513u;

    if (c.launchQuantBeats > 0.0)
    {
        const double q = c.launchQuantBeats;
        // Rounds up to the next grid line. With a grid of 4, a launch at 5 waits until 8, while
        // one at 4.0000005 still counts as 4 thanks to the small tolerance.
        x = q * std::ceil (x / q - 0.000001);
    }

    // A timeline voice measures from time 0 and so stays in step with the song; a retriggered one
    // measures from its launch.
    voice.timeline = ! slotData.launchRetrig;
    voice.start = voice.timeline ? 0.0 : x;
    const double local = x - voice.start;
    // Starts slightly early because nextClipEvent only accepts notes after this position; a note
    // exactly at the launch would otherwise be missed.
    voice.position = local * c.speed - 0.000001;
    voice.launchPosition = local * c.speed;
    voice.running = true;

    if (voice.timeline && c.mode != kModeStatic && ! c.random)
    {
        // Join the notes that are already sounding on the timeline.
        const double o = positiveMod (local * c.speed, c.region);
        for (const auto& n : slotData.notes)
        {
            if (! notePlays (n) || (int) pendingOns.size() >= kMaxPendingOns)
                continue;
            const double offset = n.start - c.regionStart;
            const double length = finiteOr (n.length, 0.0);
            // Queues the rest of a note that began earlier. At position 2.5, a note at 2 of length
            // 1 has 0.5 left, which lasts 0.25 at speed 2. Clamping to -1..128 keeps unplayable
            // notes outside 0..127, so duePendingOns discards them.
            if (offset >= 0.0 && offset < c.region && offset < o - 0.000001 && offset + length > o + 0.000001)
                pendingOns.push_back ({ x, (int) std::clamp<std::int64_t> ((std::int64_t) n.note + slotData.transpose + transpose, -1, 128),
                                        clipNoteVelocity (n, voice), (offset + length - o) / c.speed, chosen });
        }
    }

    publishPlayingClips();
}

void NoteEngine::stopVoice (int index, double x)
{
    ClipVoice& voice = voices[(size_t) index];
    if (! voice.running)
        return;
    voice.running = false;

    // Only Static notes are listed here. Ordinary notes keep their pending note-offs and ring out
    // to their full length.
    for (int i = 0; i < voice.staticCount; ++i)
    {
        const int note = voice.staticNotes[(size_t) i];
        if (voice.staticToArp[(size_t) i])
        {
            const auto it = std::find_if (held.begin(), held.end(), [note] (const HeldNote& h) { return h.fromClip && h.note == note; });
            if (it != held.end())
                held.erase (it);
        }
        else
        {
            immediateNoteOff (note, x);
        }
        // Removes the far-off note-off of the hold just ended, which has nothing left to release.
        std::erase_if (pendingOffs, [note, x] (const PendingOff& e) { return e.note == note && e.time - x > kStaticLimit; });
    }
    voice.staticCount = 0;

    // A later launch may reuse this index and would otherwise inherit these notes.
    std::erase_if (pendingOns, [index] (const PendingOn& p) { return p.voice == index; });
    publishPlayingClips();
}

void NoteEngine::stopAllVoices (double x)
{
    for (int v = 0; v < kNumClipVoices; ++v)
        stopVoice (v, x);
}

// Key -1 selects the voices launched without a key, such as those from editor requests.
void NoteEngine::stopClipVoices (int clip, int key, double x)
{
    // key -2 stops every voice of the clip.
    for (int v = 0; v < kNumClipVoices; ++v)
    {
        const auto& voice = voices[(size_t) v];
        if (voice.running && voice.clip == clip && (key == -2 || voice.key == key))
            stopVoice (v, x);
    }
}

// The key must lie in the twelve keys of the clip octave, as it indexes the slots directly: with
// clipOctave 1, key 38 is clip 2. Without noteGate a second press of the key stops the clip; with
// it, a press launches again.
void NoteEngine::launchKey (int key, int velocity, double x)
{
    const int clip = key - (24 + 12 * settings->clipOctave);
    const bool gate = settings->clips[(size_t) clip].noteGate;

    bool existed = false;
    for (int v = 0; v < kNumClipVoices; ++v)
    {
        const auto& voice = voices[(size_t) v];
        if (voice.running && voice.clip == clip && voice.key == key)
        {
            existed = true;
            if (! gate)
                stopVoice (v, x);
        }
    }
    if (existed && ! gate)
        return;

    launchClip (clip, key, 0, (float) velocity * kKeyVelocityScale, x);
}

// Key 60 plays the clip as written and key 64 four semitones higher, except in Offset span. Both
// spanClip and key must be valid indices.
void NoteEngine::spanKey (int key, int velocity, double x)
{
    const int clip = settings->spanClip;
    const int span = clipParams[(size_t) clip].span;
    spanKeys[(size_t) key] = true;
    const int transpose = span == kSpanOffset ? 0 : key - 60;

    // The voice keeps its loop position and its first velocity; the new transposition applies to
    // notes started from now on. Voices launched without a key are left alone.
    if (span == kSpanMono)
    {
        bool moved = false;
        for (auto& voice : voices)
        {
            if (voice.running && voice.clip == clip && voice.key >= 0)
            {
                voice.key = key;
                voice.transpose = transpose;
                moved = true;
            }
        }
        if (moved)
            return;
    }

    launchClip (clip, key, transpose, (float) velocity * kKeyVelocityScale, x);
}

void NoteEngine::spanRelease (int key, double x)
{
    // Cleared before the clip is checked, so the key state stays right even when no span clip is
    // set.
    spanKeys[(size_t) key] = false;

    int highest = -1;
    for (int k = 127; k >= 0 && highest < 0; --k)
        if (spanKeys[(size_t) k])
            highest = k;

    const int clip = settings->spanClip;
    if (clip < 0 || clip >= kNumClipSlots)
        return;
    const int span = clipParams[(size_t) clip].span;

    for (int v = 0; v < kNumClipVoices; ++v)
    {
        auto& voice = voices[(size_t) v];
        if (! voice.running || voice.clip != clip || voice.key < 0)
            continue;

        if (span == kSpanPoly)
        {
            if (voice.key == key)
                stopVoice (v, x);
        }
        else if (highest >= 0)
        {
            // Falls back to the highest key still held, not the latest. If 60 and 67 remain when
            // the voice's key 64 is released, it moves to 67, a transposition of +7.
            if (voice.key == key)
            {
                voice.key = highest;
                voice.transpose = span == kSpanOffset ? 0 : highest - 60;
            }
        }
        else
        {
            stopVoice (v, x);
        }
    }
}

//==============================================================================
double NoteEngine::segmentOffset (const ClipVoice& voice, std::int64_t segment) const
{
    const ClipParams& c = clipParams[(size_t) voice.clip];
    // The small addend guards against division error: 0.3 / 0.1 gives 2.9999999999999996 and must
    // count as 3 slices. The minimum of 1 below keeps the modulo from dividing by zero.
    const std::int64_t d = floorToInt64 (c.region / c.segment + 1e-9);
    const std::int64_t h = std::max<std::int64_t> (d, 1);
    const std::uint32_t hash = segmentHash (voice.seed, segment);
    std::int64_t chosen = (std::int64_t) (hash % (std::uint64_t) h);

    // If the previous segment's hash gives the same slice, the next one is taken, wrapping at the
    // end: with four slices, a repeated 3 becomes 0.
    if (c.mode == kModeRandNoDup && d >= 2 && segment >= 1
        && segmentHash (voice.seed, segment - 1) % (std::uint64_t) d == hash % (std::uint64_t) d)
        chosen = (chosen + 1) % h;

    return (double) chosen * c.segment;
}

// Finds the first note start after voice.position and returns its time, or kNever. It changes
// nothing, so the answer moves on only once voiceStep has advanced the position.
double NoteEngine::nextClipEvent (const ClipVoice& voice, double horizonTime) const
{
    const ClipParams& c = clipParams[(size_t) voice.clip];

    if (c.mode == kModeStatic)
        return voice.staticStarted ? kNever : voice.launchPosition / c.speed + voice.start;

    const auto& notes = settings->clips[(size_t) voice.clip].notes;
    const double s = c.segment;
    const bool oneShot = c.mode == kModeOneShot;
    const double oneShotEnd = c.region + voice.launchPosition;
    const double horizon = c.speed * (horizonTime - voice.start) + s;
    double f = voice.position;

    // Each pass searches one segment; the limit of 64 bounds the work when segments are short or
    // empty.
    for (int i = 0; i < 64 && f <= horizon; ++i)
    {
        // A position just below a boundary belongs to the segment that starts there: the launch
        // position -0.000001 falls in segment 0, not -1.
        const double segment = std::floor ((f + 0.00001) / s);
        const double shift = c.random ? segmentOffset (voice, floorToInt64 (segment)) : 0.0;
        const double base = segment * s;

        double best = kNever;
        for (const auto& n : notes)
        {
            if (! notePlays (n))
                continue;
            const double b = n.start - c.regionStart - shift;
            if (b >= -1e-9 && b > f - base + 1e-9 && b < s - 1e-9 && b < best)
                best = b;
        }

        if (best < kNever)
        {
            if (oneShot && best + base >= oneShotEnd - 1e-9)
                return kNever;
            return (std::max (best, 0.0) + base) / c.speed + voice.start;
        }

        // Stops 2e-9 short of the next segment, so a note right at its start still passes the
        // "later than f" test.
        f = base + s - 2e-9;
        if (oneShot && f >= oneShotEnd)
            return kNever;
    }
    return kNever;
}

int NoteEngine::clipNoteVelocity (const SeqNote& n, const ClipVoice& voice) const noexcept
{
    const bool scaled = settings->clips[(size_t) voice.clip].velTrigger;
    const double v = 127.0 * n.velocity * (scaled ? voice.velocity : 1.0f);
    // Zero, negative and NaN products give 0, which the callers treat as not playable. A note
    // velocity of 0.8 with a trigger of 0.5 gives 50.8, rounded to 51.
    return v > 0.0 ? (int) std::round (std::min (v, 127.0)) : 0;
}

// The note must be 0..127, since it indexes noteGeneration. A note-off is scheduled only if noteOn
// accepted the note.
bool NoteEngine::playClipNote (std::int64_t note, int velocity, double length, double x)
{
    // Returns true when the note went to the arpeggiator.
    if (arpOn && inArpRange ((int) note))
    {
        addHeldNote ((int) note, velocity, true, x);
        scheduleNoteOff ((int) note, x + length, 0, true, x);
        return true;
    }
    if (noteOn ((int) note, velocity, x))
        scheduleNoteOff ((int) note, x + length, noteGeneration[(size_t) note], false, x);
    return false;
}

// Starts the notes within 0.000001 of time x, so x has to be a time that nextClipEvent found.
void NoteEngine::voiceStep (int index, double x)
{
    ClipVoice& voice = voices[(size_t) index];
    const ClipParams& c = clipParams[(size_t) voice.clip];
    const ClipSlot& clip = settings->clips[(size_t) voice.clip];
    const double clipTime = (x - voice.start) * c.speed;

    if (c.mode == kModeStatic)
    {
        // A Static clip sounds the notes at the region start together and holds them until
        // stopVoice.
        for (const auto& n : clip.notes)
        {
            if (voice.staticCount >= kMaxStaticNotes)
                break;
            if (! notePlays (n) || ! (std::abs (n.start - c.regionStart) < 0.000001))
                continue;
            const std::int64_t note = (std::int64_t) voice.transpose + n.note + clip.transpose;
            const int velocity = clipNoteVelocity (n, voice);
            if (note < 0 || note > 127 || velocity <= 0)
                continue;
            const auto i = (size_t) voice.staticCount++;
            voice.staticNotes[i] = (int) note;
            // Remembers where the note went, so that stopVoice releases it from the arpeggiator or
            // directly.
            voice.staticToArp[i] = playClipNote (note, velocity, kStaticHold, x);
        }
        // Set even if no note qualified; otherwise nextClipEvent would report the launch time
        // again and again.
        voice.staticStarted = true;
        voice.position = clipTime;
        return;
    }

    const double p = clipTime + 0.00001;
    double segment;
    double shift = 0.0;
    if (c.random)
    {
        segment = std::floor (p / c.segment);
        shift = segmentOffset (voice, floorToInt64 (segment));
    }
    else
    {
        segment = std::floor (p / c.region);
    }
    const double a = clipTime - segment * c.segment;

    for (const auto& n : clip.notes)
    {
        if (! notePlays (n))
            continue;
        const double b = n.start - c.regionStart - shift;
        if (! (b >= -1e-9 && b < c.segment && std::abs (b - a) < 0.000001))
            continue;
        const std::int64_t note = (std::int64_t) voice.transpose + n.note + clip.transpose;
        const int velocity = clipNoteVelocity (n, voice);
        if (note < 0 || note > 127 || velocity <= 0)
            continue;
        playClipNote (note, velocity, atLeast (finiteOr (n.length, 0.0) / c.speed, 0.0001), x);
    }

    // Moves just past this instant, so the next search does not find the same notes again.
    voice.position = clipTime + 1e-9;
}

double NoteEngine::earliestPendingOn() const noexcept
{
    double t = kNever;
    for (const auto& p : pendingOns)
        t = std::min (t, p.time);
    return t;
}

void NoteEngine::duePendingOns (double dueTime, double now)
{
    for (size_t i = 0; i < pendingOns.size();)
    {
        // A copy is needed because erase shifts the later entries down. For the same reason the
        // index stays put after an erase.
        const PendingOn p = pendingOns[i];
        if (! (p.time <= dueTime))
        {
            ++i;
            continue;
        }
        pendingOns.erase (pendingOns.begin() + (std::ptrdiff_t) i);
        if (p.voice < 0)
            playStepNote (p.note, p.velocity, now, p.length);
        else if (p.note >= 0 && p.note <= 127 && p.velocity > 0)
            playClipNote (p.note, std::min (p.velocity, 127), atLeast (p.length, 0.0001), now);
    }
}

// After a jump in time, timeline voices take the position of the new blockStart. The others move
// their start along and keep their place: a voice started at 8 and now at 10 is still 2 in after a
// jump of -8 to time 2.
void NoteEngine::realignClipVoices (double jump)
{
    for (auto& voice : voices)
    {
        if (! voice.running)
            continue;
        if (voice.timeline)
            voice.position = clipParams[(size_t) voice.clip].speed * blockStart - 0.000001;
        else
            voice.start += jump;
    }
}

// Clips without a running voice publish -1. With a region of 8 starting at 4, clip time 18 is
// shown as 6. One-shot voices end one region length after their launch position.
void NoteEngine::endClipBlock (double end)
{
    std::array<float, kNumClipSlots> positions;
    positions.fill (-1.0f);

    for (int v = 0; v < kNumClipVoices; ++v)
    {
        const ClipVoice& voice = voices[(size_t) v];
        if (! voice.running)
            continue;
        const ClipParams& c = clipParams[(size_t) voice.clip];
        const double clipTime = c.speed * (end - voice.start);
        if (c.mode == kModeOneShot && c.region + voice.launchPosition <= clipTime)
            stopVoice (v, end);
        else
            positions[(size_t) voice.clip] = (float) (c.regionStart + positiveMod (clipTime, c.region));
    }

    for (size_t c = 0; c < positions.size(); ++c)
        publishedClipPositions[c].exchange (positions[c]);
}

} // namespace nemra
