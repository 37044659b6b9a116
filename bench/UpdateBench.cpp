/*
 * Times SHA-512 over a 512 MiB file of random bytes, written to a temporary folder before the
 * loop.
 */
#include "update/UpdateManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace updateBench
{

namespace
{

/** The largest installer a notice may name (512 MB), hashed the way a download is verified. */
void BM_Sha512OfInstaller (benchmark::State& state)
{
    // mkdtemp replaces the six X characters in place, so the path has to be a writable string.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("nemra-bench-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
    {
        state.SkipWithError ("no temporary folder");
        return;
    }
    const juce::File folder (pattern);
    const auto file = folder.getChildFile ("installer.bin");
    {
        // The block closes the stream, which flushes the last buffered bytes before hashing. One
        // random 1 MiB piece is written 512 times.
        juce::FileOutputStream out (file);
        juce::HeapBlock<char> piece (1 << 20);
        juce::Random random (7);
        for (int i = 0; i < (1 << 20); ++i)
            piece[i] = (char) random.nextInt (256);
        for (int i = 0; i < 512 && out.openedOk(); ++i)
            out.write (piece.get(), 1 << 20);
    }

    for (auto _ : state)
        benchmark::DoNotOptimize (nemra::sha512HexOfFile (file));

    state.SetBytesProcessed ((int64_t) state.iterations() * file.getSize());
    folder.deleteRecursively();
}
BENCHMARK (BM_Sha512OfInstaller)->Unit (benchmark::kMillisecond)->Iterations (2);

} // namespace

} // namespace updateBench
