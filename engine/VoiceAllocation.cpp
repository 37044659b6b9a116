/*
 * Turns incoming MIDI into voice starts, releases and controller values, and looks up the
 * parameter indices the engine reads its settings by. fillVoiceParamIndices has to run before the
 * note handlers, which read plainValues through vp. Key numbers are transposed first; after that
 * voices, heldNotes and sustainedNotes hold and compare transposed numbers. A note-on takes a
 * voice from findVoice in poly mode, or reuses one voice in mono mode, where heldNotes remembers
 * the keys still down. A note-off goes to releaseNote at once, or waits in sustainedNotes until
 * the pedal comes up.
 */
#include "engine/SynthEngine.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

// An unknown id trips the assertion in debug builds only; the index is returned as it is either
// way.
int indexIn (ModuleType module, const char* id)
{
    const int index = paramIndexInModule (module, id);
    jassert (index >= 0);
    return index;
}

} // namespace

// Resolves the string ids up front so that note and modulation code can work with plain integers.
// The brace lists are positional: a new id has to go in at the same place as its member in the
// matching struct, or the later entries shift by one.
void SynthEngine::fillVoiceParamIndices()
{
    auto osc = [] (const char* id) { return indexIn (ModuleType::osc, id); };
    vp.osc = { osc ("enable"), osc ("type"), osc ("level"), osc ("pan"), osc ("octave"), osc ("semi"), osc ("fine"),
               osc ("coarse"), osc ("pitchTrack"), osc ("bendTrack"), osc ("pitchMode"), osc ("ratio"), osc ("hzOffset"),
               osc ("unison"), osc ("uniDetune"), osc ("uniBlend"), osc ("uniWidth"), osc ("uniRange"), osc ("uniMode"),
               osc ("uniStack"), osc ("uniWarp"), osc ("uniWarp2"), osc ("uniWtPos"), osc ("wtPos"), osc ("wtSmooth"),
               osc ("warp"), osc ("warpVar"), osc ("warpMode"), osc ("warp2"), osc ("warp2Var"), osc ("warp2Mode"),
               osc ("phase"), osc ("randPhase"), osc ("phaseMemory"), osc ("keyMin"), osc ("keyMax"), osc ("velMin"),
               osc ("velMax") };

    auto sub = [] (const char* id) { return indexIn (ModuleType::sub, id); };
    vp.sub = { sub ("enable"), sub ("level"), sub ("pan"), sub ("octave"), sub ("coarse"), sub ("pitchTrack"),
               sub ("shape"), sub ("phase"), sub ("contPhase"), sub ("keyMin"), sub ("keyMax"), sub ("velMin"),
               sub ("velMax") };

    auto noise = [] (const char* id) { return indexIn (ModuleType::noise, id); };
    vp.noise = { noise ("enable"), noise ("level"), noise ("pan"), noise ("pitchTrack"), noise ("pitch"),
                 noise ("fine"), noise ("phase"), noise ("randPhase"), noise ("oneShot"), noise ("noiseType"),
                 noise ("stereo"), noise ("colourFilter"), noise ("keyMin"), noise ("keyMax"), noise ("velMin"),
                 noise ("velMax") };

    auto filt = [] (const char* id) { return indexIn (ModuleType::filt, id); };
    vp.filt = { filt ("enable"), filt ("type"), filt ("freq"), filt ("reso"), filt ("drive"), filt ("var"),
                filt ("wet"), filt ("stereo"), filt ("level"), filt ("keyTrack"), filt ("clean") };

    auto env = [] (const char* id) { return indexIn (ModuleType::env, id); };
    vp.env = { env ("attack"), env ("hold"), env ("decay"), env ("sustain"), env ("release"), env ("atkCurve"),
               env ("decCurve"), env ("relCurve"), env ("start"), env ("end"), env ("slopeTime"), env ("slopeLevel"),
               env ("slopeCurve") };

    auto lfo = [] (const char* id) { return indexIn (ModuleType::lfo, id); };
    vp.lfo = { lfo ("rate"), lfo ("beatSync"), lfo ("rate10x"), lfo ("triplets"), lfo ("dotted"), lfo ("smooth"),
               lfo ("rise"), lfo ("delay"), lfo ("phase"), lfo ("type"), lfo ("mode"), lfo ("mono"),
               lfo ("direction"), lfo ("anchored") };

    auto route = [] (const char* id) { return indexIn (ModuleType::route, id); };
    vp.route = { route ("dest"), route ("filterBal"), route ("bus1"), route ("bus2"), route ("viaEnv") };

    // Global indices are stored absolute, with the module's base already added, so they index
    // plainValues directly. Those of the other modules are relative to the module, and the reader
    // adds the base of the wanted instance.
    const int first = registry->valueIndex (ModuleType::global, 0, 0);
    auto global = [first] (const char* id) { return first + indexIn (ModuleType::global, id); };
    vp.global = { global ("masterTuning"), global ("amp"), global ("portaTime"), global ("portaCurve"),
                  global ("bendUp"), global ("bendDown"), global ("mono"), global ("legato"), global ("portaAlways"),
                  global ("portaScaled"), global ("transpose"), global ("poly"), global ("limitSameNote"),
                  global ("voicePriority"), global ("concertPitch"), global ("rndDetune"), global ("rndPan"),
                  global ("rndEnv"), global ("rndCutoff"), global ("envScale"), global ("lfoScale"),
                  global ("voiceCount"), global ("voice1Detune"), {} };
    // The ids count from 1 and the array from 0, so pointBus1 lands in pointBus[0].
    for (int b = 0; b < kNumPointBuses; ++b)
        vp.global.pointBus[(size_t) b] = global (("pointBus" + std::to_string (b + 1)).c_str());
}

// ---------------------------------------------------------------------------------------------
// MIDI

void SynthEngine::handleMidiEvent (const juce::MidiMessage& message, int) noexcept
{
    // JUCE by default reports a note-on with velocity 0 as a note-off, so such a message falls
    // through to the next branch.
    if (message.isNoteOn())
    {
        noteOn (message.getNoteNumber(), (float) message.getVelocity() / 127.0f, message.getChannel());
    }
    else if (message.isNoteOff())
    {
        noteOff (message.getNoteNumber(), (float) message.getVelocity() / 127.0f, message.getChannel());
    }
    else if (message.isPitchWheel())
    {
        // The wheel sends 0 to 16383 with 8192 at rest, and the factor is 1/8192: 0 gives -1, 8192
        // gives 0 and 16383 gives just under 1.
        pitchBend = (float) (message.getPitchWheelValue() - 8192) * 0x1.0p-13f;
    }
    else if (message.isController())
    {
        const float v = (float) message.getControllerValue() / 127.0f;
        switch (message.getControllerNumber())
        {
            case 1:
                modWheel = v;
                break;
            case 64:
            {
                // Controller values from 64 up count as down: 64/127 is 0.504, 63/127 is 0.496.
                const bool down = v >= 0.5f;
                // Notes are let go only on the change from down to up; repeated pedal-up messages
                // take the other branch and release nothing.
                if (! down && sustainDown)
                {
                    sustainDown = false;
                    for (int i = 0; i < 128; ++i)
                    {
                        if (sustainedNotes[(size_t) i])
                        {
                            sustainedNotes[(size_t) i] = false;
                            // The stored numbers are already transposed, so this calls releaseNote
                            // and not noteOff, which would transpose them again. The key's own
                            // release velocity was not kept, hence the fixed middle value.
                            releaseNote (i, 0.5f);
                        }
                    }
                }
                else
                {
                    sustainDown = down;
                }
                break;
            }
            // All sound off and all notes off are handled alike: both cut the voices without a
            // release stage.
            case 120:
            case 123:
                allNotesOff();
                break;
            default:
                break;
        }
    }
    else if (message.isChannelPressure())
    {
        channelPressure = (float) message.getChannelPressureValue() / 127.0f;
    }
    else if (message.isAftertouch())
    {
        // Voices store the transposed number, so the message's note has to be transposed before
        // comparing. Voices in release still match.
        const int n = transposedNote (message.getNoteNumber());
        for (auto& voice : voices)
            if (voice->active && voice->note == n)
                voice->polyAftertouch = (float) message.getAfterTouchValue() / 127.0f;
    }
}

// The clamp keeps the result usable as an index into the 128 pedal flags. Near the ends several
// keys share one number: with a transpose of 12, keys 115 to 127 all give 127.
int SynthEngine::transposedNote (int note) const noexcept
{
    return std::clamp (note + truncateParam (plainValues[(size_t) vp.global.transpose]), 0, 127);
}

// Starts a note in poly or mono mode. The last steps record it as the origin of the next glide, so
// they have to follow the starts, which still need the old value.
void SynthEngine::noteOn (int note, float velocity, int channel) noexcept
{
    const int n = transposedNote (note);
    noteStarted = true;
    // A key struck again under the pedal is held by the finger once more, so lifting the pedal
    // must not release it.
    sustainedNotes[(size_t) n] = false;

    float glideFrom = lastNote;
    const bool legatoOn = plainValues[(size_t) vp.global.legato] > 0.5f;

    if (plainValues[(size_t) vp.global.mono] <= 0.5f)
    {
        SynthVoice& voice = findVoice (n);
        // Asked before startVoice so that the new note does not count itself. A held voice that
        // findVoice has chosen to steal does count.
        const bool anyHeld = std::any_of (voices.begin(), voices.end(),
                                          [] (const auto& v) { return v->active && ! v->releasing; });
        startVoice (voice, n, velocity, channel, legatoOn && anyHeld, glideFrom);
    }
    else
    {
        // Removing the key first keeps it in the list at most once and puts the newest key at the
        // back, which is where releaseNote looks for the key to return to.
        heldNotes.erase (std::remove (heldNotes.begin(), heldNotes.end(), n), heldNotes.end());
        heldNotes.push_back (n);

        SynthVoice* voice = nullptr;
        for (auto& v : voices)
        {
            if (v->active)
            {
                voice = v.get();
                break;
            }
        }

        bool legato = false;
        if (voice == nullptr)
        {
            voice = voices.front().get();
        }
        else if (voice->startedNotRendered && legatoOn && ! voice->releasing)
        {
            // Struck at the same sample as the pending start of a held note: a legato move from
            // that note, as if it had been heard.
            voice->pitch = voice->glideTarget;
            legato = true;
        }
        else if (voice->startedNotRendered)
        {
            // Started in this sub-block and not yet heard: start afresh, gliding from where the
            // pending start would have glided from.
            glideFrom = voice->restartGlideFrom;
            voice->active = false;
        }
        else if (! voice->releasing)
        {
            // A voice already in release keeps legato false, even with the legato switch on.
            legato = legatoOn;
        }

        startVoice (*voice, n, velocity, channel, legato, glideFrom);
        // Leaves one voice sounding, for instance when several were still active from poly mode.
        for (auto& v : voices)
            if (v.get() != voice)
                v->stop();
    }

    lastNote = (float) n;
    // Equal temperament around note 69 at 440 Hz: note 81 is 12 semitones up and gives 880 Hz.
    keyFrequency = 440.0f * std::exp2 (((float) n - 69.0f) / 12.0f);
}

// With the pedal down the note is merely marked: its voice is not released, and in mono mode the
// key also stays in heldNotes.
void SynthEngine::noteOff (int note, float velocity, int) noexcept
{
    const int n = transposedNote (note);
    if (sustainDown)
    {
        sustainedNotes[(size_t) n] = true;
        return;
    }
    releaseNote (n, velocity);
}

// Expects a number that is already transposed. Poly mode releases the voices on that note; mono
// mode may instead move the voice back to another held key.
void SynthEngine::releaseNote (int n, float velocity) noexcept
{
    if (plainValues[(size_t) vp.global.mono] <= 0.5f)
    {
        // Does not stop at the first match, since the same note can sound on several voices when
        // limitSameNote is off.
        for (auto& voice : voices)
            if (voice->active && ! voice->releasing && voice->note == n)
                voice->release (velocity);
        return;
    }

    heldNotes.erase (std::remove (heldNotes.begin(), heldNotes.end(), n), heldNotes.end());
    for (auto& voice : voices)
    {
        // In mono mode, letting go of a key that is not the sounding one just takes it off the
        // list. With 60 then 64 held, releasing 60 changes nothing audible, while releasing 64
        // glides back to 60.
        if (! voice->active || voice->releasing || voice->note != n)
            continue;
        if (heldNotes.empty())
        {
            voice->release (velocity);
            continue;
        }

        // Back to the newest key still held, without a restart.
        const int m = heldNotes.back();
        // Starting from the current pitch, not from the old target, keeps the pitch continuous
        // when a glide is still under way.
        voice->glideStart = voice->pitch;
        voice->glideTarget = (float) m;
        voice->glideProgress = 0.0f;
        voice->note = m;
        lastNote = (float) m;
    }
}

// Picks the voice for a note in three steps: one already on the same note if limitSameNote is on,
// then a free one while fewer than the limit are held, then one to steal. It changes no state, so
// starting the voice is left to the caller.
SynthVoice& SynthEngine::findVoice (int n) noexcept
{
    const int limit = std::clamp (truncateParam (plainValues[(size_t) vp.global.poly]), 1, kNumVoices);

    if (plainValues[(size_t) vp.global.limitSameNote] > 0.5f)
        for (auto& voice : voices)
            if (voice->active && voice->note == n)
                return *voice;

    // Releasing voices are not counted, so their tails may ring on beyond the poly limit while
    // free voices remain.
    const auto held = std::count_if (voices.begin(), voices.end(),
                                     [] (const auto& v) { return v->active && ! v->releasing; });
    if (held < limit)
        for (auto& voice : playable())
            if (! voice->active)
                return *voice;

    const int mode = truncateParam (plainValues[(size_t) vp.global.voicePriority]);
    auto better = [mode] (const SynthVoice& a, const SynthVoice& b)
    {
        switch (mode)
        {
            case 0: return a.noteOnSequence < b.noteOnSequence; // "Newest": the oldest start goes
            case 1: return a.noteOnSequence > b.noteOnSequence; // "Oldest": the newest start goes
            // The highest note gives way in case 2, the lowest in case 3, and the softest in the
            // default case.
            case 2: return a.note > b.note;
            case 3: return a.note < b.note;
            default: return a.velocity < b.velocity;
        }
    };

    SynthVoice* candidate = nullptr;
    for (auto& v : voices)
    {
        SynthVoice& voice = *v;
        if (! voice.active)
            continue;
        // A releasing voice is taken before a held one whatever the priority mode says; better
        // decides only between two voices in the same state. On a tie the earlier voice in the
        // array stays the choice.
        if (candidate == nullptr
            || (voice.releasing && ! candidate->releasing)
            || (voice.releasing == candidate->releasing && better (voice, *candidate)))
            candidate = &voice;
    }
    return candidate != nullptr ? *candidate : *voices.front();
}

// Voices stop outright and both key records are emptied, so no later note-off or pedal change acts
// on a key from before. The pedal state itself is kept: notes played next are still sustained if
// it is down.
void SynthEngine::allNotesOff() noexcept
{
    for (auto& voice : voices)
        voice->stop();
    heldNotes.clear();
    sustainedNotes.fill (false);
}

} // namespace nemra
