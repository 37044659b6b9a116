/*
 * Holds the shared key names and value conversions for writing Serum 2 data. Blank-separated word
 * lists become sets of kParam names, which tell a writer what module a key belongs to, and a
 * compact text table is parsed into numeric parameter ids. The other functions turn patch values,
 * curves, audio, text and flags into cbor values. The name sets and the id map behind serumParamId
 * are built on first use and kept for the rest of the run.
 */
#include "convert/serum2/SerumExport.h"

#include "convert/ImportSafety.h"
#include "engine/sample/SampleBuffer.h"

#include <algorithm>
#include <cmath>

namespace nemra
{

namespace
{

// Module.Name=Id, where Name is the Serum 2 key without "kParam".
constexpr const char* kParamIdTable =
    "Env.Attack=0 Env.Hold=1 Env.Decay=2 Env.Sustain=3 Env.Release=4 Env.Curve1=5 Env.Curve2=6 Env.Curve3=7 "
    "FXBode.Wet=1 FXBode.Shift=3 FXBode.Range=4 FXBode.LevelOut=5 FXBode.DelayTime=6 FXBode.Feedback=7 "
    "FXBode.OutputMix=10 FXBode.OutputWidth=11 FXBode.Blur=12 "
    "FXChorus.Wet=1 FXChorus.Rate=3 FXChorus.Delay=4 FXChorus.Delay2=5 FXChorus.Depth=6 FXChorus.Feedback=7 "
    "FXChorus.Filt=8 FXChorus.LevelOut=9 "
    "FXComp.Wet=1 FXComp.Thresh=2 FXComp.Ratio=3 FXComp.Release=5 FXComp.Makeup=6 FXComp.ThreshUD0=8 "
    "FXComp.ThreshUD2=10 FXComp.LevelOut=11 FXComp.XoverHi=13 FXComp.Gain0=14 FXComp.Gain1=15 FXComp.Gain2=16 "
    "FXComp.RatioBelow=17 FXComp.Ratio2=20 FXComp.RatioBelow1=22 FXComp.RatioBelow2=23 "
    "FXConv.Wet=1 FXConv.LevelOut=3 FXConv.Size=4 FXConv.Decay=6 FXConv.IpTrim=7 FXConv.Tone=8 FXConv.Predelay=9 "
    "FXDelay.Wet=1 FXDelay.Freq=2 FXDelay.BW=3 FXDelay.Link=5 FXDelay.TimeL=6 FXDelay.TimeR=7 FXDelay.Feedback=9 "
    "FXDelay.OffsetL=10 FXDelay.OffsetR=11 FXDelay.LevelOut=12 "
    "FXDistortion.Wet=1 FXDistortion.Drive=2 FXDistortion.LPHP=3 FXDistortion.Freq=5 FXDistortion.BW=6 "
    "FXDistortion.LevelOut=8 FXDistortion.NumStages=9 "
    "FXEQ.Freq1=1 FXEQ.Freq2=2 FXEQ.Reso1=3 FXEQ.Reso2=4 FXEQ.Gain1=5 FXEQ.Gain2=6 FXEQ.LevelOut=9 "
    "FXFilter.Wet=1 FXFilter.Freq=3 FXFilter.Reso=4 FXFilter.Drive=5 FXFilter.Var=6 FXFilter.Stereo=7 "
    "FXFilter.LevelOut=8 FXFilter.X=9 FXFilter.Y=10 "
    "FXFlanger.Wet=1 FXFlanger.Rate=3 FXFlanger.Depth=4 FXFlanger.Feedback=5 FXFlanger.Width=6 FXFlanger.LevelOut=7 "
    "FXHyperD.Wet=1 FXHyperD.Rate=2 FXHyperD.Detune=3 FXHyperD.LevelOut=6 FXHyperD.DimESize=7 FXHyperD.DimEWet=8 "
    "FXPhaser.Wet=1 FXPhaser.Rate=3 FXPhaser.Depth=4 FXPhaser.Depth2=5 FXPhaser.Freq=6 FXPhaser.Feedback=7 "
    "FXPhaser.Width=8 FXPhaser.LevelOut=9 FXPhaser.NumPoles=10 "
    "FXReverb.Wet=1 FXReverb.Size=2 FXReverb.Delay=3 FXReverb.Freq=4 FXReverb.Feedback=5 FXReverb.FreqB=6 "
    "FXReverb.Width=7 FXReverb.LevelOut=10 FXReverb.VintageScale=11 "
    "FXSplit.Freq=1 FXSplit3.Freq=1 FXSplit3.Freq2=2 "
    "FXUtils.Wet=1 FXUtils.LevelOut=2 FXUtils.Width=3 FXUtils.Balance=4 FXUtils.LFXover=6 FXUtils.HPF=7 FXUtils.LPF=8 "
    "Global.MasterTuning=1 Global.VoiceAmp=2 Global.PortamentoTime=3 Global.Swing=14 Global.Transpose=16 "
    "GranularOsc.Warp=0 GranularOsc.Warp2=3 GranularOsc.Density=6 GranularOsc.GrainLength=7 "
    "GranularOsc.WindowParam=9 GranularOsc.WindowSkew=10 GranularOsc.RandomOffset=12 GranularOsc.RandomDir=13 "
    "GranularOsc.RandomPitch=14 GranularOsc.RandomGrainLength=15 GranularOsc.RandomPan=16 GranularOsc.RandomGain=17 "
    "GranularOsc.RandomWarp=20 GranularOsc.DensityMode=23 "
    "LFO.Rate=0 LFO.Smooth=1 LFO.Rise=2 LFO.Delay=3 LFO.Phase=4 "
    "LFOPointModBus.Value=0 Macro.Value=0 ModSlot.SmoothFall=12 "
    "MultiSampleOsc.Warp=0 MultiSampleOsc.Warp2=3 MultiSampleOsc.TimbreShift=6 MultiSampleOsc.EnvDelay=9 "
    "MultiSampleOsc.EnvDecay=12 MultiSampleOsc.EnvSustain=13 MultiSampleOsc.EnvRelease=14 "
    "NoiseOsc.Color=0 NoiseOsc.Fine=1 NoiseOsc.InitialPhase=2 NoiseOsc.RandomPhase=3 "
    "Oscillator.Volume=1 Oscillator.Pan=2 Oscillator.Octave=3 Oscillator.Pitch=4 Oscillator.Fine=5 "
    "Oscillator.CoarsePit=6 Oscillator.PitchRatio=7 Oscillator.HzOffset=8 Oscillator.Start=10 Oscillator.End=11 "
    "Oscillator.ScanRate=13 Oscillator.Position=16 Oscillator.LoopStart=17 Oscillator.LoopEnd=18 "
    "Oscillator.LoopCrossfade=19 Oscillator.Detune=26 Oscillator.DetuneWid=27 Oscillator.UnisonStereo=28 "
    "Oscillator.UnisonWarp=31 "
    "RoutingSlot.FilterBalance=0 RoutingSlot.FXBus1Level=1 RoutingSlot.FXBus2Level=2 "
    "SampleOsc.Warp=0 SampleOsc.Warp2=3 "
    "SpectralOsc.Warp=0 SpectralOsc.Warp2=3 SpectralOsc.SpecFltShift=6 SpectralOsc.SpecFltWetDry=7 "
    "SpectralOsc.FreqLo=8 SpectralOsc.FreqHi=9 "
    "SubOsc.InitialPhase=1 "
    "VoiceFilter.Wet=1 VoiceFilter.Freq=3 VoiceFilter.Reso=4 VoiceFilter.Drive=5 VoiceFilter.Var=6 "
    "VoiceFilter.Stereo=7 VoiceFilter.LevelOut=8 VoiceFilter.X=9 VoiceFilter.Y=10 "
    "VoicePanel.GlobalScalingEnvTime=58 VoicePanel.GlobalScalingLfoTime=59 "
    "WTOsc.Warp=0 WTOsc.WarpVar=1 WTOsc.Warp2=3 WTOsc.WarpVar2=4 WTOsc.TablePos=6 WTOsc.UnisonWTPos=7 "
    "WTOsc.InitialPhase=8 WTOsc.RandomPhase=9";

// Starts with one empty word so that words.back() is valid from the first character. Two blanks in
// a row, or an empty text, yield empty words, which both callers skip.
std::vector<std::string> splitAtBlanks (const char* text)
{
    std::vector<std::string> words (1);
    for (const char* c = text; *c != 0; ++c)
    {
        if (*c == ' ')
            words.emplace_back();
        else
            words.back() += *c;
    }
    return words;
}

} // namespace

// Replaces the content of names; anything it held before is lost. The words come without their
// prefix, so Attack becomes kParamAttack, and a word listed twice ends up in the set once.
void splitSerumParamNames (std::set<std::string>& names, const char* words)
{
    names.clear();
    for (const auto& word : splitAtBlanks (words))
        if (! word.empty())
            names.insert ("kParam" + word);
}

std::set<std::string> serumParamNames (const char* words)
{
    std::set<std::string> names;
    splitSerumParamNames (names, words);
    return names;
}

const std::set<std::string>& serumFilterNames()
{
    static const auto names = serumParamNames ("Drive Enable Freq KeyTrack LevelOut Pad Reso Stereo Type Var Wet X Y");
    return names;
}

const std::set<std::string>& serumEnvelopeNames()
{
    // The blank after Release keeps it apart from Start when the two literals are joined.
    static const auto names = serumParamNames ("Attack BeatSync Curve1 Curve2 Curve3 Decay End Hold LegatoInverted Release "
                                               "Start Sustain VoiceStealRestart");
    return names;
}

const std::set<std::string>& serumRoutingNames()
{
    static const auto names = serumParamNames ("FXBus1Level FXBus2Level FilterBalance RoutingDest ViaEnv1");
    return names;
}

const std::set<std::string>& serumVoicePanelNames()
{
    // The lambda runs once, when the static is initialised, so the set is complete before a caller
    // sees it and stays const afterwards.
    static const auto names = []
    {
        auto set = serumParamNames ("GlobalRandomEnvTime GlobalRandomFilterCutoff GlobalRandomOscDetune "
                                    "GlobalRandomOscDetune10x GlobalRandomOscPan GlobalScalingEnvTime GlobalScalingLfoTime "
                                    "GlobalScalingLfoTimeSnap OscA OscB OscC OscN OscS VoiceCount");
        // Voices count from 1: 8 voices with 6 suffixes add 48 names, among them
        // kParamVoice1Detune and kParamVoice8Pan.
        for (int n = 1; n <= 8; ++n)
            for (const char* suffix : { "Detune", "EnvTime", "FilterCutoff", "Mod1", "Mod2", "Pan" })
                set.insert ("kParamVoice" + std::to_string (n) + suffix);
        return set;
    }();
    return names;
}

const std::set<std::string>& serumGlobalNames()
{
    static const auto names = serumParamNames (
        "BendRangeDn BendRangeUp DirectVol FXBus1Dest FXBus1Vol FXBus2Dest FXBus2Vol GlobalTuning Legato "
        "LimitSameNotePolyphony MasterTuning MasterVolume MidiOut ModWheel MonoToggle NoteLatch Oversampling "
        "PolyCount PortaAlways PortaScaled PortamentoCurve PortamentoTime Program S1Compatibility Swing SwingDiv "
        "Transpose UseUltraOnRender VoiceAmp VoicePriority");
    return names;
}

// Parses the id table into a map from module and key to id. Each call builds a new map, so
// repeated lookups should go through serumParamId, which keeps one.
std::map<std::string, int> serumParamIds()
{
    std::map<std::string, int> ids;
    for (const auto& entry : splitAtBlanks (kParamIdTable))
    {
        const auto dot = entry.find ('.');
        // The search for the equals sign starts at the dot, so that it marks the end of the name.
        // An entry lacking either sign is skipped, which also covers empty words.
        const auto equals = entry.find ('=', dot == std::string::npos ? 0 : dot);
        if (dot == std::string::npos || equals == std::string::npos)
            continue;

        // Reads digits up to the first other character: for 14 the value goes 0, 1, 14.
        int id = 0;
        for (std::size_t i = equals + 1; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i)
            id = id * 10 + (entry[i] - '0');
        // For Global.Swing=14 the dot is at 6 and the equals sign at 12, so 12 - 6 - 1 = 5
        // characters give Swing, and the map key is Global.kParamSwing.
        ids[entry.substr (0, dot) + ".kParam" + entry.substr (dot + 1, equals - dot - 1)] = id;
    }
    return ids;
}

// The key includes the kParam prefix, as in the name sets. An unknown pair gives 0, which is also
// the id of entries such as Env.Attack, so the result alone does not tell the two apart.
int serumParamId (const std::string& moduleType, const std::string& key)
{
    static const auto ids = serumParamIds();
    const auto found = ids.find (moduleType + "." + key);
    return found == ids.end() ? 0 : found->second;
}

// Writes one parameter under plainParams, as a text key for a choice and as a double otherwise. A
// parameter without a Serum key is skipped silently; a choice without a counterpart is left
// unwritten and reported in notes.
void writeSerumParamValue (juce::StringArray& notes, cbor::Value& module, const ParamSpec& spec, float value,
                           const juce::String& label)
{
    if (spec.serumKey == nullptr)
        return;

    if (spec.serumChoiceKeys != nullptr && spec.numChoices > 0)
    {
        // Clamping makes the value a valid index into the key and label tables: with 4 choices, a
        // value of 9 picks index 3.
        const int choice = std::clamp (roundToIntChecked (value), 0, spec.numChoices - 1);
        const char* key = spec.serumChoiceKeys[choice];
        const std::string keyText = key == nullptr ? std::string() : std::string (key);
        // A missing or empty key, a key starting with nemra and the key K35 mark choices that
        // cannot be written. rfind at position 0 tests for the prefix without searching the rest
        // of the text.
        if (! keyText.empty() && keyText.rfind ("nemra", 0) != 0 && keyText != "K35")
        {
            module["plainParams"][spec.serumKey] = cbor::Value (keyText);
            return;
        }

        // Without labels the rejected key itself names the choice in the note, and that may be
        // empty.
        const juce::String choiceName = spec.choiceLabels != nullptr ? juce::String (spec.choiceLabels[choice])
                                                                     : juce::String (keyText);
        addNoteOnce (notes, label + ": " + spec.name + " " + choiceName + " has no Serum counterpart");
        return;
    }

    module["plainParams"][spec.serumKey] = cbor::Value ((double) value);
}

// Gives curveVals, xVals and yVals one entry per point, in the order of the curve's points.
cbor::Value writeSerumCurve (const Curve& curve)
{
    std::vector<float> xs, ys, cs;
    for (const auto& p : curve.points)
    {
        xs.push_back (p.x);
        // The y axis is turned over: 0.25 becomes 0.75.
        ys.push_back (1.0f - p.y);
        // Maps bends from -1 to 1 onto 0 to 1, so a bend of 0 gives 0.5.
        const float c = 0.5f * p.bend + 0.5f;
        // std::clamp would let NaN through, because comparisons with NaN are false, so NaN is
        // replaced by 0 first.
        cs.push_back (std::isnan (c) ? 0.0f : std::clamp (c, 0.0f, 1.0f));
    }

    auto result = cbor::Value::map();
    result["curveVals"] = cbor::Value (std::move (cs));
    // Counts the segments between points, so 5 points give 4. The size test keeps an empty curve
    // from giving -1.
    result["numPoints"] = cbor::Value (curve.points.size() < 2 ? 0 : (std::int64_t) curve.points.size() - 1);
    result["xVals"] = cbor::Value (std::move (xs));
    result["yVals"] = cbor::Value (std::move (ys));
    return result;
}

// Gives an array with one float list per channel; a sample without a right channel gets a single
// entry. The channels are copied, so the buffer itself is left as it was.
cbor::Value serumAudioData (const dsp::SampleBuffer& sample)
{
    auto data = cbor::Value::array();
    data.items.emplace_back (std::vector<float> (sample.left));
    if (! sample.right.empty())
        data.items.emplace_back (std::vector<float> (sample.right));
    return data;
}

// JUCE hands the text over as UTF-8, so names with characters outside ASCII survive.
cbor::Value serumText (const juce::String& text)
{
    return cbor::Value (text.toStdString());
}

// Flags are written as the doubles 1 and 0 rather than as booleans, the same number type that
// plain parameter values get.
cbor::Value serumFlag (bool on)
{
    return cbor::Value (on ? 1.0 : 0.0);
}

} // namespace nemra
