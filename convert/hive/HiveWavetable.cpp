/*
 * Turns a path from a preset or script into a level-matched wavetable. resolveInsideFolder
 * confines the path to the root folder, readWavetableFrames either runs a script or decodes and
 * cuts audio, and loadHiveWavetable scales the frames and packs them into a table. The work is
 * charged to one UhmBudget, which is handed on to the script runner together with the import
 * depth. Failures come back as false or an empty pointer with the reason in the error string.
 */
#include "convert/hive/HiveWavetable.h"

#include "engine/sample/AudioFileDecoder.h"
#include "engine/sample/SampleImport.h"
#include "engine/sample/Wavetable.h"
#include "model/ContentLocations.h"
#include "model/SafeText.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

constexpr int kFrameSize = UhmScript::frameSize;
constexpr int kMaxFrames = UhmScript::maxFrames;

juce::File joined (const juce::File& folder, const juce::String& name)
{
    // Joined by hand: getChildFile would read a name such as "~x" as a home folder.
    return juce::File (juce::File::addTrailingSeparator (folder.getFullPathName()) + name);
}

/** The child of the folder whose name equals the name ignoring case (the first in name order). */
juce::File childIgnoringCase (const juce::File& folder, const juce::String& name)
{
    if (! folder.isDirectory())
        return {};

    // Sorted so that names differing only in case resolve the same way whatever order the file
    // system lists them in.
    auto children = folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*");
    std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName() < b.getFileName(); });

    for (const auto& child : children)
        if (child.getFileName().equalsIgnoreCase (name))
            return child;
    return {};
}

/** Frames cut from audio: max(16, size)-sample frames (the last zero-padded), each resampled
    to 2,048 samples; 1 to 256 of them. */
std::vector<float> cutFrames (std::vector<float> samples, int frameSize, int& frameCount)
{
    // A partial frame at the end is dropped; zeros are added only when the audio is shorter than
    // one frame. With a size of 512, 1,300 samples give 2 frames and leave 276 unused, while 300
    // samples give 1 padded frame.
    const std::int64_t size = std::max (frameSize, 16);
    frameCount = (int) std::clamp<std::int64_t> ((std::int64_t) samples.size() / size, 1, kMaxFrames);
    samples.resize (std::max (samples.size(), (size_t) size), 0.0f);

    std::vector<float> frames ((size_t) frameCount * kFrameSize);
    for (int f = 0; f < frameCount; ++f)
        dsp::resampleFrame (samples.data() + (size_t) f * (size_t) size, (std::int32_t) size, frames.data() + (size_t) f * kFrameSize);
    return frames;
}

bool readAudioFrames (const juce::File& file, std::vector<float>& frames, int& frameCount, juce::String& error)
{
    const auto name = file.getFileName();
    // The name sets the frame size, and with it the sample limit handed to the decoder: 256 frames
    // of 512 samples come to 131,072.
    const int frameSize = hiveFrameSizeFromName (file.getFileNameWithoutExtension());
    dsp::DecodedAudio audio;
    std::string why;
    if (! dsp::decodeAudioFile (file, 1, (std::int64_t) frameSize * kMaxFrames, audio, why))
    {
        error = "cannot read " + name;
        return false;
    }

    auto samples = std::move (audio.channels[0]);
    // A single NaN or infinity would spread through the resampling and then spoil the gain that
    // loadHiveWavetable works out for the whole table.
    for (auto& s : samples)
        if (! std::isfinite (s))
            s = 0.0f;

    int count = 0;
    auto cut = cutFrames (std::move (samples), frameSize, count);
    if (count <= 0)
    {
        error = "no frames in " + name;
        return false;
    }

    // The outputs are written only here, so a failed read leaves the caller's values as they were.
    frames = std::move (cut);
    frameCount = count;
    return true;
}

} // namespace

int hiveFrameSizeFromName (const juce::String& fileNameWithoutExtension)
{
    // The last "-wt" in any case counts, and text may follow the digits: "Pad-WT512 soft" gives
    // 512. A size that is not listed, as in "Pad-WT300", falls back to 2,048.
    const int at = fileNameWithoutExtension.toLowerCase().lastIndexOf ("-wt");
    if (at < 0)
        return kFrameSize;

    // The length limit keeps the digits within the range of an int.
    const auto digits = fileNameWithoutExtension.substring (at + 3).initialSectionContainingOnly ("0123456789");
    if (digits.isEmpty() || digits.length() > 5)
        return kFrameSize;

    const int size = digits.getIntValue();
    return size == 64 || size == 128 || size == 256 || size == 512 || size == 1024 ? size : kFrameSize;
}

bool resolveInsideFolder (const juce::File& root, const juce::File& base, const juce::String& path, juce::File& file)
{
    const auto text = path.replaceCharacter ('\\', '/');
    const auto rootPath = root.getFullPathName();
    const auto asked = text.startsWithChar ('/') ? text : juce::File::addTrailingSeparator (base.getFullPathName()) + text;

    juce::StringArray pieces;
    if (text.startsWithChar ('/'))
    {
        // The trailing separator matters: with the root "/a/Hive", a plain prefix test would also
        // let "/a/Hive2/x.wav" through.
        if (rootPath.isEmpty() || ! (text == rootPath || text.startsWith (juce::File::addTrailingSeparator (rootPath))))
        {
            file = juce::File (text);
            return false;
        }
        pieces.addTokens (text.substring (rootPath.length()), "/", "");
    }
    else
    {
        // The folders from root down to base come first, so ".." can climb out of base but not out
        // of root. With base "Scripts", "../Waves/a.wav" becomes "Waves/a.wav", while
        // "../../a.wav" fails below.
        if (base != root && base.isAChildOf (root))
            pieces.addTokens (base.getRelativePathFrom (root), "/", "");
        pieces.addTokens (text, "/", "");
    }

    // Dots are settled on the text alone, before the disk is looked at.
    juce::StringArray kept;
    for (const auto& piece : pieces)
    {
        if (piece.isEmpty() || piece == ".")
            continue;
        if (piece == "..")
        {
            if (kept.isEmpty())
            {
                file = fileFromAbsolutePath (asked);
                return false;
            }
            kept.remove (kept.size() - 1);
            continue;
        }
        kept.add (piece);
    }

    if (rootPath.isEmpty())
    {
        file = fileFromAbsolutePath (asked);
        return false;
    }

    // The exact spelling is tried as a whole first, so it wins over a sibling that differs only in
    // case.
    auto exact = root;
    for (const auto& piece : kept)
        exact = joined (exact, piece);

    file = exact;
    if (exact.exists())
        return true;

    // Each piece is matched exactly, then ignoring case. The walk does not backtrack: once a piece
    // has no match, `file` keeps the exact path set above.
    auto current = root;
    for (const auto& piece : kept)
    {
        auto next = joined (current, piece);
        if (! next.exists())
            next = childIgnoringCase (current, piece);
        if (next == juce::File())
            return true; // the exact path, which does not exist
        current = next;
    }

    file = current;
    return true;
}

bool readWavetableFrames (const juce::File& file, std::vector<float>& frames, int& frameCount, juce::String& error,
                          int depth, UhmBudget* budget)
{
    UhmBudget own;
    if (budget == nullptr)
    {
        own.root = file.getParentDirectory();
        budget = &own;
    }

    if (! file.existsAsFile())
    {
        error = "not found: " + file.getFullPathName();
        return false;
    }

    if (file.getFileExtension().equalsIgnoreCase (".uhm"))
    {
        juce::String script;
        if (! readTextFile (file, script, kMaxUhmScriptBytes))
        {
            error = "cannot read " + file.getFileName();
            return false;
        }
        // The script's own folder becomes the base for its run, with the same depth and budget
        // passed on.
        return runUhmScript (script, file.getParentDirectory(), frames, frameCount, error, depth, budget);
    }

    // A fixed charge is taken before decoding, so a spent budget stops the read before the file is
    // opened. The second charge depends on the resampled size, known only afterwards; if it fails,
    // the frames are already filled and the caller must ignore them.
    if (! budget->spend (uhmwork::run))
    {
        error = kUhmBudgetError;
        return false;
    }
    if (! readAudioFrames (file, frames, frameCount, error))
        return false;
    if (! budget->spend ((std::int64_t) frames.size() * uhmwork::decodedSample))
    {
        error = kUhmBudgetError;
        return false;
    }
    return true;
}

std::shared_ptr<const dsp::Wavetable> loadHiveWavetable (const juce::String& relativePath, const juce::File& root,
                                                         juce::String& error, UhmBudget* budget)
{
    juce::File file;
    if (! resolveInsideFolder (root, root, relativePath, file))
    {
        error = "not found: " + file.getFullPathName();
        return {};
    }

    UhmBudget own;
    // Used only when the caller brings no budget.
    own.root = root;
    std::vector<float> frames;
    int count = 0;
    if (! readWavetableFrames (file, frames, count, error, 0, budget != nullptr ? budget : &own) || count <= 0)
        return {};

    // One gain serves the whole table, so frames keep their levels relative to each other. If the
    // loudest frame has an RMS of 0.45, all samples are doubled. A silent table is left alone,
    // which also avoids dividing by zero.
    double loudest = 0.0;
    for (int f = 0; f < count; ++f)
    {
        double sum = 0.0;
        for (int i = 0; i < kFrameSize; ++i)
        {
            const double s = frames[(size_t) f * kFrameSize + (size_t) i];
            sum += s * s;
        }
        loudest = std::max (loudest, std::sqrt (sum / kFrameSize));
    }

    if (loudest > 1e-9)
    {
        const double gain = 0.9 / loudest;
        for (auto& s : frames)
            s = (float) (s * gain);
    }

    return dsp::makeWavetableFromAudio (frames.data(), count * kFrameSize, kFrameSize, 0,
                                        ("Hive " + file.getFileNameWithoutExtension()).toStdString());
}

std::shared_ptr<const dsp::Wavetable> loadHiveWavetable (const juce::String& relativePath, juce::String& error)
{
    return loadHiveWavetable (relativePath, ContentLocations::instance().hiveWavetableFolder(), error);
}

} // namespace nemra
