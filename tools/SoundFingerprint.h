#pragma once

#include <array>

namespace nemra
{

/** Weights of the three parts of a fingerprint comparison. */
struct SearchWeights
{
    float attack = 1.0f;
    float timbre = 1.0f;
    float movement = 1.0f;
};

/** A short description of a mono sound for similarity search: a half-octave spectrum and the
    shape of its attack, body and movement. Plain value; all fields 0 when not valid. */
struct SoundFingerprint
{
    static constexpr int numBands = 20;

    std::array<float, numBands> bandDb {}; // dB relative to the loudest band, -60..0
    float attack = 0.0f;                   // log10 (seconds to 90 % of the peak frame level + 0.001)
    float punchDb = 0.0f;                  // loudest early frame over the body's median level
    float decayDb = 0.0f;                  // drop from the peak frame to the end of the body
    float noisiness = 0.0f;                // mean spectral flatness of the active frames, 0..1
    float flux = 0.0f;                     // mean frame-to-frame spectral change of the body
    float levelWobbleDb = 0.0f;            // standard deviation of the body's frame levels
    float brightnessDrift = 0.0f;          // octaves the spectral centroid moved over the body
    float pitchHz = 0.0f;                  // detected pitch when aligned, else 0
    bool valid = false;

    /** 10 when either is not valid, else a symmetric figure of 0 or more (pitch not compared). */
    float distance (const SoundFingerprint& other, const SearchWeights& weights) const noexcept;
};

/** Fingerprints count mono samples. With alignToPitch the spectrum is shifted so that the
    detected pitch sits at C3. Invalid for fewer than 6,144 samples or near silence. Any thread;
    allocates. */
SoundFingerprint computeSoundFingerprint (const float* mono, int count, double sampleRate, bool alignToPitch);

/** Pitch in Hz (40 to 1,200 Hz) by the YIN difference function, 0 when none is found. */
float detectPitchYin (const float* samples, int count, double sampleRate);

} // namespace nemra
