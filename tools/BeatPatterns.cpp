/*
 * Turns a chopped loop into a list of note patterns: first the chops where they were found, then
 * up to seven rearrangements. The entry function rejects unusable input and mixes the seed, and a
 * PatternMaker then sorts the chops by kind, tests which are audible and builds each variation as
 * hits on a sixteenth grid. A shared render step turns hits into notes timed in beats, and
 * rearrangements without an audible note are dropped. The random variations draw from one
 * generator in turn, so reordering them changes what a given seed produces.
 */
#include "tools/Flip.h"

#include "tools/ToolRandom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace nemra
{

namespace
{

/** One hit of a pattern on the sixteenth grid. */
struct PatternHit
{
    // Sixteenths from the pattern start; chop below is an index into the result's chops.
    int step = 0;
    int chop = 0;
    float velocity = 0.8f;
    double length = 0.0; // beats; 0: until the next hit or the chop's end
};

using Hits = std::vector<PatternHit>;

// One bar of sixteenth steps, 0 to 15, for each drum kind; the bar is repeated to fill the
// pattern.
struct DrumGroove
{
    const char* name;
    std::vector<int> kick, snare, hat;
};

const DrumGroove kBounce { "Bounce", { 0, 7, 10 }, { 4, 12 }, { 2, 6, 14 } };
const DrumGroove kHalfTime { "Half time", { 0, 3, 11 }, { 8 }, { 2, 4, 6, 10, 12, 14 } };

// Serves a single make() call: that call appends to shortHits and moves patterns out. It keeps a
// reference to the ChopResult, which must outlive it.
class PatternMaker
{
public:
    PatternMaker (const ChopResult& r, std::uint32_t seed) : result (r), random (seed)
    {
        bps = result.bpm / 60.0;
        // Seconds per sixteenth: 60 / bpm / 4, so 0.125 at 120 bpm.
        spb = 15.0 / result.bpm;
        longSteps = std::min (result.bars, 4) * 16;
        shortSteps = std::min (result.bars, 2) * 16;
        // Every chop lands in exactly one list because its kind is clamped to 0..2; rotate()
        // relies on finding it there.
        for (int i = 0; i < (int) result.chops.size(); ++i)
            kinds[(size_t) std::clamp (result.chops[(size_t) i].kind, 0, 2)].push_back (i);
        findAudible();
    }

    std::vector<BeatPattern> make()
    {
        Hits all;
        for (int i = 0; i < (int) result.chops.size(); ++i)
        {
            const int step = result.chops[(size_t) i].step;
            if (step >= 0 && step < longSteps)
                all.push_back ({ step, i, 0.8f, 0.0 });
        }
        for (const auto& hit : all)
            if (hit.step < shortSteps)
                shortHits.push_back (hit);

        auto original = render (all, longSteps);
        original.name = "Original";
        patterns.push_back (std::move (original));

        // The shuffle unit follows the tightest spacing of the hits, never below 4 steps: a
        // smallest gap of 4 gives 4, 6 gives 8 and 12 gives 16. Each of these divides the 16 or 32
        // short steps evenly.
        unit = 4;
        if (shortHits.size() >= 2)
        {
            int gap = shortSteps;
            for (size_t i = 1; i < shortHits.size(); ++i)
                gap = std::min (gap, std::max (4, shortHits[i].step - shortHits[i - 1].step));
            unit = gap < 5 ? 4 : gap < 9 ? 8 : 16;
        }

        // Kind 1 may be missing here, since pick() borrows from a neighbouring kind for the snare
        // steps.
        const bool drumLoop = ! kinds[0].empty() && ! kinds[2].empty() && result.key == -1;
        if (drumLoop)
        {
            addFlip ("Swap", swap());
            addFlip ("Bounce", drumGroove (kBounce));
            addFlip ("Roll", roll());
            addFlip ("Half time", drumGroove (kHalfTime));
            addFlip ("Rotate", rotate());
            addFlip ("Beat shuffle", beatShuffle());
            addFlip ("Reverse", reverse());
        }
        else
        {
            addFlip ("Swap", swap());
            addFlip ("Beat shuffle", beatShuffle());
            addFlip ("Roll", roll());
            addFlip ("Rotate", rotate());
            addFlip ("Reverse", reverse());
            addFlip ("Swap 2", swap());
            addFlip ("Beat shuffle 2", beatShuffle());
        }
        // A member is not moved implicitly on return, so without the move the whole list would be
        // copied.
        return std::move (patterns);
    }

private:
    const ChopResult& result;
    ToolRandom random;
    double bps = 2.0, spb = 0.125;
    int longSteps = 16, shortSteps = 16, unit = 4;
    std::array<std::vector<int>, 3> kinds;
    std::vector<bool> audible;
    Hits shortHits;
    std::vector<BeatPattern> patterns;

    int kindOf (int chop) const { return std::clamp (result.chops[(size_t) chop].kind, 0, 2); }

    // A chop counts as audible when the RMS of its first 0.2 seconds, averaged over both channels,
    // reaches 1% of the sample's peak. Without a sample, all chops stay audible.
    void findAudible()
    {
        audible.assign (result.chops.size(), true);
        const auto& sample = result.sample;
        if (sample == nullptr)
            return;
        const auto& left = sample->left;
        // With a right channel of another length, the left one stands in, so one index fits both.
        const auto& right = sample->right.size() == left.size() ? sample->right : sample->left;
        float peak = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
        const long long window = (long long) std::clamp (0.2 * result.sampleRate, 0.0, 1.0e9);
        for (size_t j = 0; j < result.chops.size(); ++j)
        {
            const auto& chop = result.chops[j];
            const long long from = std::max (0, chop.start);
            const long long to = std::min ({ (long long) chop.end, (long long) chop.start + window, (long long) left.size() });
            double sum = 0.0;
            for (long long i = from; i < to; ++i)
                sum += 0.5 * ((double) left[(size_t) i] * left[(size_t) i] + (double) right[(size_t) i] * right[(size_t) i]);
            // The to > from test comes first and keeps an empty range from dividing by zero.
            audible[j] = to > from && chop.start < to && std::sqrt (sum / (double) (to - from)) >= 0.01 * peak;
        }
    }

    // Takes the hits by value because it sorts them. The sort is stable, so hits sharing a step
    // keep their order, which roll() needs for its rising velocities.
    BeatPattern render (Hits hits, int steps) const
    {
        std::stable_sort (hits.begin(), hits.end(), [] (const PatternHit& a, const PatternHit& b) { return a.step < b.step; });
        BeatPattern pattern;
        pattern.length = steps * 0.25;
        const int count = (int) result.chops.size();
        for (size_t h = 0; h < hits.size(); ++h)
        {
            const auto& hit = hits[h];
            if (hit.step < 0 || hit.step >= steps || hit.chop < 0 || hit.chop >= count)
                continue;
            const auto& chop = result.chops[(size_t) hit.chop];
            const int next = h + 1 < hits.size() ? hits[h + 1].step : steps;
            const double chopBeats = (chop.end - chop.start) / result.sampleRate * bps;
            // An unset length ends at the next hit or the chop's end, whichever is sooner, but
            // lasts at least 0.125 beats. At 120 bpm a 0.4 second chop is 0.8 beats; with the next
            // hit two steps on it gets 0.5.
            const double length = hit.length > 0.0 ? hit.length : std::max (0.125, std::min (chopBeats, (next - hit.step) * 0.25));
            // How far the chop really began from its grid step, in beats, so its timing travels
            // with it to any new step. At 120 bpm a chop on step 4 starting at 0.51 seconds is
            // 0.01 seconds late, or 0.02 beats. Step -1 means no grid position and no offset.
            const double offset = chop.step == -1 ? 0.0 : (chop.start / result.sampleRate - chop.step * spb) * bps;
            SeqNote note;
            note.start = std::max (0.0, hit.step * 0.25 + offset);
            note.length = length;
            note.note = 60 + hit.chop;
            note.velocity = std::clamp (hit.velocity, 0.05f, 1.0f);
            note.muted = false;
            note.strumKind = 0;
            note.strumAmount = 0.5f;
            pattern.notes.push_back (note);
        }
        return pattern;
    }

    void addFlip (const char* name, const Hits& hits)
    {
        auto pattern = render (hits, shortSteps);
        pattern.name = name;
        auto& notes = pattern.notes;
        // Forces strictly rising starts by moving a note that does not come after its predecessor
        // to 0.125 beats behind it. This is what spreads the eight hits of roll(), all on one
        // step: from 3.0 they become 3.0, 3.125 and so on to 3.875.
        for (size_t i = 1; i < notes.size(); ++i)
            if (notes[i].start <= notes[i - 1].start + 1.0e-9)
                notes[i].start = notes[i - 1].start + 0.125;
        // Subtracting 60 undoes the note numbering of render(), which has already skipped chops
        // outside the list.
        const bool heard = std::any_of (notes.begin(), notes.end(), [this] (const SeqNote& n)
                                        { return audible[(size_t) (n.note - 60)]; });
        if (heard)
            patterns.push_back (std::move (pattern));
    }

    // Picks a random chop of the wanted kind, or of the nearest kind that has any, the lower one
    // first: kind 1 tries 0 before 2. If the draw equals previous, the next in the list is taken,
    // so a repeat happens only when the list holds one chop.
    int pick (int kind, int previous)
    {
        const std::vector<int>* list = nullptr;
        for (int d = 0; d <= 2 && list == nullptr; ++d)
            for (int k : { kind - d, kind + d })
                if (list == nullptr && k >= 0 && k <= 2 && ! kinds[(size_t) k].empty())
                    list = &kinds[(size_t) k];
        if (list == nullptr)
            return 0;
        const auto size = (std::uint32_t) list->size();
        std::uint32_t at = random.next() % size;
        if ((*list)[at] == previous && size >= 2)
            at = (at + 1) % size;
        return (*list)[at];
    }

    Hits swap()
    {
        Hits hits = shortHits;
        int previous = -1;
        for (auto& hit : hits)
        {
            hit.chop = pick (kindOf (hit.chop), previous);
            hit.length = 0.0;
            previous = hit.chop;
        }
        return hits;
    }

    // Moves every hit the same 1 to 3 places along its own kind's list, wrapping around: in a list
    // of three, place 2 shifted by 2 becomes (2 + 2) % 3 = 1.
    Hits rotate()
    {
        const int shift = (int) (random.next() % 3) + 1;
        Hits hits = shortHits;
        for (auto& hit : hits)
        {
            const auto& list = kinds[(size_t) kindOf (hit.chop)];
            const auto at = std::find (list.begin(), list.end(), hit.chop) - list.begin();
            hit.chop = list[(size_t) ((at + shift) % (std::ptrdiff_t) list.size())];
        }
        return hits;
    }

    // Starts from a fresh swap() and replaces the last beat of each bar with eight quick hits of
    // one chop, velocity rising from 0.45 to 0.94.
    Hits roll()
    {
        Hits hits = swap();
        for (int b = 0; b * 16 < shortSteps; ++b)
        {
            const int a = 16 * b + 12;
            int chop = -1;
            for (const auto& hit : hits)
                if (hit.step <= a)
                    chop = hit.chop;
            if (chop < 0)
                continue;
            hits.erase (std::remove_if (hits.begin(), hits.end(), [&] (const PatternHit& h)
                                        { return h.step >= a && h.step < 16 * b + 16; }),
                        hits.end());
            // All eight share step a because half-sixteenths do not fit the grid; addFlip() spaces
            // them out. The fixed length keeps the last one as short as the others.
            for (int j = 0; j < 8; ++j)
                hits.push_back ({ a, chop, 0.45f + 0.07f * (float) j, 0.125 });
        }
        return hits;
    }

    Hits drumGroove (const DrumGroove& groove)
    {
        Hits hits;
        int previous = -1;
        for (int b = 0; b * 16 < shortSteps; ++b)
        {
            for (int x : groove.kick)
            {
                previous = pick (0, previous);
                hits.push_back ({ 16 * b + x, previous, x == 0 ? 0.9f : 0.75f, 0.0 });
            }
            for (int x : groove.snare)
            {
                previous = pick (1, previous);
                hits.push_back ({ 16 * b + x, previous, 0.85f, 0.0 });
            }
            for (int x : groove.hat)
            {
                previous = pick (2, previous);
                hits.push_back ({ 16 * b + x, previous, x % 4 == 2 ? 0.7f : 0.5f, 0.0 });
            }
        }
        std::stable_sort (hits.begin(), hits.end(), [] (const PatternHit& a, const PatternHit& b) { return a.step < b.step; });
        // Only the first hit on a step survives, and the stable sort leaves kick before snare
        // before hat.
        hits.erase (std::unique (hits.begin(), hits.end(), [] (const PatternHit& a, const PatternHit& b) { return a.step == b.step; }),
                    hits.end());
        return hits;
    }

    Hits beatShuffle()
    {
        int count = shortSteps / unit;
        if (count < 2)
            count = 1;
        std::vector<int> order ((size_t) count);
        for (int i = 0; i < count; ++i)
            order[(size_t) i] = i;
        // Shuffles the units from the back, swapping each with a randomly drawn one.
        for (int i = count - 1; i >= 1; --i)
            std::swap (order[(size_t) i], order[(size_t) random.integer (0, i)]);
        // Units 2 and 6 repeat units 0 and 4, which gives the result a recurring figure; the units
        // they held before drop out.
        for (int i = 2; i < count; i += 4)
            order[(size_t) i] = order[(size_t) i - 2];

        Hits hits;
        for (int i = 0; i < count; ++i)
            for (const auto& hit : shortHits)
                if (hit.step / unit == order[(size_t) i])
                    hits.push_back ({ hit.step % unit + i * unit, hit.chop, hit.velocity, 0.0 });
        return hits;
    }

    // Plays the chops in reverse order on the unchanged steps and velocities; the audio itself is
    // not reversed. Chops 0, 1, 2 on steps 0, 4, 8 become 2, 1, 0.
    Hits reverse() const
    {
        Hits hits = shortHits;
        const size_t n = shortHits.size();
        for (size_t i = 0; i < n; ++i)
        {
            hits[i].chop = shortHits[n - 1 - i].chop;
            hits[i].length = 0.0;
        }
        return hits;
    }
};

} // namespace

std::vector<BeatPattern> makeBeatPatterns (const ChopResult& result, int seed)
{
    // Written as negated comparisons so that a NaN tempo or sample rate is rejected too; both are
    // divided by later.
    if (! result.tempoFound || result.chops.empty() || result.bars <= 0 || ! (result.bpm > 0.0)
        || ! (result.sampleRate > 0.0))
        return {};
    // Unsigned arithmetic wraps, so negative seeds are well defined, and the odd multiplier gives
    // different seeds different values.
    const std::uint32_t mixed = 17u - (std::uint32_t) seed * 1640531535u;
    return PatternMaker (result, mixed).make();
}

} // namespace nemra
