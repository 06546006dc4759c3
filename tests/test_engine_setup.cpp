// Engine set-up, reset and teardown: the layout of every mode and the
// switches of every quality, the creation limits, the refused callback, the
// two-channel set-up, what the two kinds of reset restore and keep, and the
// null handle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "band/BandProcessor.h"
#include "engine/StretchEngine.h"
#include "input/InputFeeder.h"
#include "resample/Resampler.h"
#include "test_util.h"
#include "tralvo.h"

namespace {

// Checks the engine by driving it through the public calls and then reading its members directly.
// Capture copies the members, work buffers and sub-object state into a State, a map from names to
// bytes, and name prefixes let each test choose which parts must match. Source holds the position
// of a tone that depends only on the frame index, so setting it back to 0 replays the input. The
// reset tests run an engine, capture it, reset it and compare with either the running state or a
// fresh engine. Properties have to be set before the first output is pulled, as the setter is
// closed from then on.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A deterministic two-tone input whose value depends only on the absolute
// frame index; rewinding `position` replays the same stream.
struct Source {
    long position = 0;
    // Lets a test tell whether a call really fetched input or was served from output already made.
    long calls = 0;
};

float ToneAt(long frame)
{
    // The tone is laid out for 44100 Hz whatever the engine's rate; the value depends on the frame
    // number alone.
    const double t = static_cast<double>(frame) / 44100.0;
    return static_cast<float>(0.4 * std::sin(2 * M_PI * 220.0 * t) + 0.2 * std::sin(2 * M_PI * 1730.0 * t));
}

long TonePlanar(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    ++s->calls;
    for (long i = 0; i < frames; ++i, ++s->position) {
        channels[0][i] = ToneAt(s->position);
    }
    return frames;
}

// Channel 1 carries twice the tone, so its output must be exactly twice
// channel 0's: every step of the path commutes exactly with a factor of two.
long ToneStereo(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    ++s->calls;
    for (long i = 0; i < frames; ++i, ++s->position) {
        channels[0][i] = ToneAt(s->position);
        // Doubling a float changes only its exponent, so no rounding enters and the outputs can be
        // compared bit for bit.
        channels[1][i] = 2.0f * ToneAt(s->position);
    }
    return frames;
}

long ToneInterleaved(float *samples, long frames, void *userData)
{
    // One channel has the same layout in both forms, so the planar source can fill the interleaved
    // buffer.
    float *channels[1] = {samples};
    return TonePlanar(channels, frames, userData);
}

// Owns a handle from the planar create function and destroys it at the end of the scope. The
// handle is null when creation is refused, so a test checks it before using the operators;
// destroying a null handle is allowed. Copies are disabled because two owners would destroy the
// same engine.
struct Engine {
    explicit Engine(long mode, long quality = TralvoQualityLevel1, float rate = 44100.0f)
        : handle(TralvoCreate(mode, quality, 1, rate, TonePlanar))
    {
    }
    ~Engine() { TralvoDestroy(handle); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    // The handle is the engine's address behind an opaque type, so the tests can cast it back to
    // reach the members.
    StretchEngine *operator->() const { return static_cast<StretchEngine *>(handle); }
    StretchEngine &operator*() const { return *static_cast<StretchEngine *>(handle); }
    TralvoHandle handle;
};

// Output of `frames` frames in calls of at most 1000; fails the test when a
// call delivers less.
std::vector<float> Output(TralvoHandle handle, Source &source, long frames)
{
    std::vector<float> out(frames);
    for (long done = 0; done < frames;) {
        const long n = std::min(1000L, frames - done);
        // Each call writes behind the frames already delivered: the third call of a 2500 frame
        // request writes 500 frames from index 2000.
        float *channels[1] = {out.data() + done};
        const long got = TralvoProcess(channels, n, &source, handle);
        EXPECT_EQ(got, n);
        // EXPECT_EQ does not stop the function, and after a short delivery the position of later
        // frames would be wrong. The rest of the vector stays zero.
        if (got != n) break;
        done += n;
    }
    return out;
}

// Named raw bytes of engine state, so that two moments or two engines can be
// compared member by member. Long doubles contribute their 10 value bytes.
class State {
public:
    // Keeps a copy of the bytes, so a later change of the engine does not alter the captured
    // moment. Comparing bytes tells -0.0 from 0.0 and lets equal NaN patterns match. Adding a name
    // twice keeps the last value.
    template <typename T> void Add(const std::string &name, const T *values, size_t count)
    {
        // The remaining bytes of a long double are padding with no defined content, so including
        // them could report differences between equal values.
        const size_t width = std::is_same<T, long double>::value ? 10 : sizeof(T);
        std::string bytes;
        for (size_t i = 0; i < count; ++i) bytes.append(reinterpret_cast<const char *>(&values[i]), width);
        fields_[name] = bytes;
    }
    template <typename T> void Add(const std::string &name, const T &value) { Add(name, &value, 1); }

    // Names whose bytes differ (or exist on one side only), among those that
    // `considered` accepts.
    std::vector<std::string> Differences(const State &other,
                                         const std::function<bool(const std::string &)> &considered) const
    {
        std::vector<std::string> names;
        // This pass finds changed fields and those the other side lacks; the second one finds
        // names that exist only on the other side, for example when just one of the two engines is
        // set up. A changed field is therefore listed once.
        for (const auto &field : fields_) {
            if (!considered(field.first)) continue;
            auto it = other.fields_.find(field.first);
            if (it == other.fields_.end() || it->second != field.second) names.push_back(field.first);
        }
        for (const auto &field : other.fields_)
            if (considered(field.first) && fields_.count(field.first) == 0) names.push_back(field.first);
        return names;
    }
    std::vector<std::string> Differences(const State &other) const
    {
        return Differences(other, [](const std::string &) { return true; });
    }

private:
    std::map<std::string, std::string> fields_;
};

bool StartsWith(const std::string &name, const char *prefix)
{
    // At most the prefix's length is compared, so a name shorter than the prefix simply does not
    // match.
    return name.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names) text += n + " ";
    return text;
}

// Every member of the engine and the state of its sub-objects. Prefixes:
// "&" addresses, "data." contents of work buffers, "history." what both
// kinds of reset keep in the resamplers and band processors.
State Capture(const StretchEngine &e)
{
    State s;
    s.Add("referenceFrequency", e.referenceFrequency);
    s.Add("correctionSmoothing", e.correctionSmoothing);
    s.Add("correctionTargetFrequency", e.correctionTargetFrequency);
    s.Add("pitchCorrectionEnabled", e.pitchCorrectionEnabled);
    s.Add("formantFollowsCorrection", e.formantFollowsCorrection);
    s.Add("interleavedInput", e.interleavedInput);
    s.Add("isSetUp", e.isSetUp);
    // The flag is atomic, so its value is loaded first and that copy is recorded.
    s.Add("isProcessing", e.isProcessing.load());
    s.Add("narrowPeriodSearch", e.narrowPeriodSearch);
    s.Add("decimatePeriodSearch", e.decimatePeriodSearch);
    s.Add("singleBlockMode", e.singleBlockMode);
    s.Add("stretchFactor", e.stretchFactor);
    s.Add("pitchFactor", e.pitchFactor);
    s.Add("formantFactor", e.formantFactor);
    s.Add("semitoneCount", e.semitoneCount);
    // The table is missing in an engine whose set-up stopped early, and then the field is left out
    // instead of read through null.
    if (e.semitoneTable != nullptr) s.Add("semitoneTable", e.semitoneTable, static_cast<size_t>(e.semitoneCount));
    s.Add("sampleRate", e.sampleRate);
    s.Add("sampleRateRatio", e.sampleRateRatio);
    s.Add("planarCallback", e.planarCallback);
    s.Add("interleavedCallback", e.interleavedCallback);
    s.Add("overlap", e.overlap);
    s.Add("edgeTaperDivisor", e.edgeTaperDivisor);
    s.Add("modeGain", e.modeGain);
    s.Add("bandDelay", e.bandDelay, StretchEngine::kMaxBands);
    s.Add("bandLevel", e.bandLevel, StretchEngine::kMaxBands);
    s.Add("bandCount", e.bandCount);
    s.Add("mode", e.mode);
    s.Add("bandBaseSize", e.bandBaseSize, StretchEngine::kMaxBands);
    s.Add("bandEdge", e.bandEdge, StretchEngine::kMaxEdges);
    s.Add("timeDomainOnly", e.timeDomainOnly);
    s.Add("equalHops", e.equalHops);
    s.Add("delayCurveCount", e.delayCurveCount);
    s.Add("delayCurveFactor", e.delayCurveFactor, StretchEngine::kMaxCurvePoints);
    s.Add("delayCurveWeight", e.delayCurveWeight, StretchEngine::kMaxCurvePoints);
    s.Add("previousPeriod", e.previousPeriod, StretchEngine::kMaxBands);
    s.Add("bandPeriod", e.bandPeriod, StretchEngine::kMaxBands);
    s.Add("correctionFactor", e.correctionFactor);
    s.Add("fftSize", e.fftSize, StretchEngine::kMaxBands);
    s.Add("scaledBandEdge", e.scaledBandEdge, StretchEngine::kMaxEdges);
    s.Add("bandReadPosition", e.bandReadPosition, StretchEngine::kMaxBands);
    s.Add("bandLastReadPosition", e.bandLastReadPosition, StretchEngine::kMaxBands);
    s.Add("framesProduced", e.framesProduced);
    s.Add("bandInputTime", e.bandInputTime, StretchEngine::kMaxBands);
    s.Add("bandTargetTime", e.bandTargetTime, StretchEngine::kMaxBands);
    s.Add("outputAvailable", e.outputAvailable);
    s.Add("outputPosition", e.outputPosition);
    s.Add("channelCount", e.channelCount);
    s.Add("maxFftSize", e.maxFftSize);
    s.Add("quality", e.quality);
    s.Add("blockCapacity", e.blockCapacity);
    s.Add("atStreamStart", e.atStreamStart);
    s.Add("factorChanged", e.factorChanged);

    // The pointer values themselves, so a buffer that was freed and allocated again at another
    // place shows as a difference even when its contents are equal.
    const void *addresses[] = {e.semitoneTable,   e.fourierTransform, e.resamplers,   e.spectrum,
                               e.decimationBuffer, e.channelSum,      e.warpedEnvelope, e.envelope,
                               e.envelopePhase,   e.envelopeMagnitude, e.bandInput,    e.primedInput,
                               e.outputBuffers,   e.inputFeeder,      e.bandProcessors};
    s.Add("&members", addresses, sizeof addresses / sizeof addresses[0]);
    // The arrays below are reached through several pointers that an incomplete set-up may have
    // left null, so the capture ends with the plain members.
    if (!e.isSetUp) return s;

    s.Add("data.channelSum", e.channelSum, static_cast<size_t>(e.blockCapacity));
    for (int64_t c = 0; c < e.channelCount; ++c) {
        const std::string ch = "[" + std::to_string(c) + "]";
        // The addresses inside the per-channel arrays are recorded too, because the outer pointer
        // would not show that a single channel's buffer was replaced.
        const void *channelAddresses[] = {e.bandInput[c], e.primedInput[c], e.outputBuffers[c], e.resamplers[c],
                                          e.bandProcessors[c]};
        s.Add("&channel" + ch, channelAddresses, sizeof channelAddresses / sizeof channelAddresses[0]);
        s.Add("data.bandInput" + ch, e.bandInput[c], static_cast<size_t>(e.blockCapacity));
        s.Add("data.primedInput" + ch, e.primedInput[c], static_cast<size_t>(e.blockCapacity));
        s.Add("data.outputBuffers" + ch, e.outputBuffers[c], static_cast<size_t>(e.blockCapacity));
        const Resampler &r = *e.resamplers[c];
        s.Add("resampler" + ch + ".primingCounter", r.primingCounter);
        // The table is designed by the first block and kept from then on.
        s.Add("history.resampler" + ch + ".filterLength", r.filterLength);
        s.Add("history.resampler" + ch + ".ratio", r.ratio);
        s.Add("history.resampler" + ch + ".position", r.position);
        s.Add("history.resampler" + ch + ".delayLine", r.delayLine, Resampler::kMaxTaps);
        for (int64_t b = 0; b < e.bandCount; ++b) {
            const BandProcessor &p = *e.bandProcessors[c][b];
            const std::string name = "band" + ch + "[" + std::to_string(b) + "].";
            // The phase and magnitude arrays hold 2 * fftSize + 16 floats, 8208 for a frame of
            // 4096. The accumulator below is captured over 2 * fftSize only.
            const size_t padded = static_cast<size_t>(2 * p.fftSize + 16);
            s.Add(name + "ready", p.ready);
            s.Add(name + "firstFrame", p.firstFrame);
            s.Add(name + "timeDomainOnly", p.timeDomainOnly);
            s.Add(name + "crossfadeOutput", p.crossfadeOutput);
            s.Add(name + "sampleRate", p.sampleRate);
            s.Add(name + "fftSize", p.fftSize);
            s.Add(name + "lowFreq", p.lowFreq);
            s.Add(name + "highFreq", p.highFreq);
            s.Add(name + "outputAccumulator", p.outputAccumulator, static_cast<size_t>(2 * p.fftSize));
            s.Add("&" + name + "processor", &p);
            // Named apart from the processor's other fields, because a clearing reset restores
            // those and leaves these two arrays alone.
            s.Add("history." + name + "previousPhase", p.previousPhase, padded);
            s.Add("history." + name + "smoothedMagnitude", p.smoothedMagnitude, padded);
        }
    }
    const InputFeeder &f = *e.inputFeeder;
    s.Add("feeder.windowStart", f.windowStart);
    s.Add("feeder.windowEnd", f.windowEnd);
    s.Add("feeder.inputEnded", f.inputEnded);
    s.Add("feeder.readAhead", f.readAhead);
    s.Add("feeder.capacityFrames", f.capacityFrames);
    s.Add("feeder.ready", f.ready);
    return s;
}

// What each kind of reset restores: everything but the addresses, the work
// buffers, the history kept by the sub-objects and the levels and periods of
// the last run, which both resets leave as they are.
bool RestoredByReset(const std::string &name)
{
    // A field captured under a new name counts as restored unless it carries one of these
    // prefixes, so state that a reset keeps needs the matching prefix in Capture.
    return !StartsWith(name, "&") && !StartsWith(name, "data.") && !StartsWith(name, "history.") &&
           name != "bandLevel" && name != "bandPeriod";
}

bool IsHistory(const std::string &name)
{
    return StartsWith(name, "history.");
}

struct Layout {
    long mode;
    // One entry per band, lowest band first. The first is the largest, and the tests take it as
    // the engine's maxFftSize.
    std::vector<int64_t> sizes;
    // Band b lies between edges b and b + 1, which is why there is one more edge than there are
    // bands.
    std::vector<float> edges;  // Hz at 44100 Hz, bandCount + 1 of them
    float gain;                // with quality 301
    bool timeDomainOnly, singleBlockMode;
};

// The long single band is the only entry that works as a single block and not in the time domain
// only. Its gain is also the one that changes with the quality.
const Layout kLayouts[] = {
    {TralvoModeSingleBandLong, {4096}, {0, 22050}, 0.2175f, false, true},
    {TralvoModeSingleBandShort, {2048}, {0, 22050}, 0.58f, true, false},
    {TralvoModeThreeBands, {4096, 2048, 1024}, {0, 700, 2500, 22050}, 0.6f, true, false},
    {TralvoModeFourBands, {4096, 4096, 2048, 1024}, {0, 300, 1300, 2700, 22050}, 0.6f, true, false},
    {TralvoModeSixBands,
     {4096, 4096, 2048, 2048, 1024, 512},
     {0, 300, 700, 1300, 2700, 5500, 22050},
     0.6f,
     true,
     false},
    {TralvoModeElevenBands,
     {4096, 4096, 4096, 2048, 2048, 2048, 2048, 1024, 1024, 512, 512},
     {0, 350, 600, 720, 864, 1036, 1791, 2579, 3715, 6419, 9244, 22050},
     0.6f,
     true,
     false},
};

// The two ends of the range of rates the create functions accept.
const float kRates[] = {44100.0f, 48000.0f};

// The rate ratio: the double product with 1/44100, rounded to float.
float RatioOf(float rate)
{
    return static_cast<float>(static_cast<double>(rate) * (1.0 / 44100));
}

}  // namespace

TEST(EngineSetup, LayoutOfEveryMode)
{
    // The helper is checked against fixed values first, because the expected numbers below are
    // derived from it.
    EXPECT_EQ(Bits(RatioOf(44100.0f)), Bits(1.0f));
    EXPECT_EQ(Bits(RatioOf(48000.0f)), Bits(1.0884354f));
    for (const Layout &l : kLayouts) {
        for (float rate : kRates) {
            Engine e(l.mode, TralvoQualityLevel1, rate);
            ASSERT_NE(e.handle, nullptr) << l.mode << " at " << rate;
            const std::string where = "mode " + std::to_string(l.mode) + " at " + std::to_string(rate);
            const int64_t bands = static_cast<int64_t>(l.sizes.size());
            const float ratio = RatioOf(rate);
            ASSERT_EQ(e->bandCount, bands) << where;
            EXPECT_EQ(e->mode, l.mode) << where;
            EXPECT_EQ(Bits(e->sampleRate), Bits(rate)) << where;
            EXPECT_EQ(Bits(e->sampleRateRatio), Bits(ratio)) << where;
            EXPECT_EQ(e->maxFftSize, l.sizes[0]) << where;
            // Ten of the largest frames plus 128: 41088 for 4096, 20608 for 2048.
            EXPECT_EQ(e->blockCapacity, 10 * l.sizes[0] + 128) << where;
            EXPECT_EQ(Bits(e->modeGain), Bits(l.gain)) << where;
            EXPECT_EQ(e->timeDomainOnly, l.timeDomainOnly) << where;
            EXPECT_EQ(e->singleBlockMode, l.singleBlockMode) << where;
            EXPECT_EQ(e->edgeTaperDivisor, 16.0f) << where;
            for (int64_t b = 0; b < bands; ++b) {
                EXPECT_EQ(e->bandBaseSize[b], l.sizes[b]) << where << " band " << b;
                // The power of two nearest to size × ratio is the size itself.
                EXPECT_EQ(e->fftSize[b], l.sizes[b]) << where << " band " << b;
                // The first band has the largest frame at both rates, so buffers sized from it fit
                // every band.
                EXPECT_LE(e->fftSize[b], e->fftSize[0]);
            }
            for (int64_t k = 0; k <= bands; ++k) {
                EXPECT_EQ(Bits(e->bandEdge[k]), Bits(l.edges[k])) << where << " edge " << k;
                // Compared as bits with a single float product, the way the engine has to compute
                // it. For the 300 Hz edge at 48000 Hz this gives about 326.53.
                EXPECT_EQ(Bits(e->scaledBandEdge[k]), Bits(l.edges[k] * ratio)) << where << " edge " << k;
                // The same edge worked out in double from the rates themselves, so an error in the
                // ratio would not go unnoticed.
                EXPECT_NEAR(e->scaledBandEdge[k], l.edges[k] * rate / 44100.0, 0.005) << where << " edge " << k;
                if (k > 0) {
                    // Strictly rising edges mean that no band is empty after the scaling.
                    EXPECT_GT(e->scaledBandEdge[k], e->scaledBandEdge[k - 1]);
                }
            }
            // Every band processor gets its band's frame length and edges and
            // the engine's two flags.
            for (int64_t b = 0; b < bands; ++b) {
                const BandProcessor &p = *e->bandProcessors[0][b];
                EXPECT_TRUE(p.ready) << where << " band " << b;
                EXPECT_EQ(Bits(p.sampleRate), Bits(rate)) << where << " band " << b;
                EXPECT_EQ(p.fftSize, l.sizes[b]) << where << " band " << b;
                EXPECT_EQ(Bits(p.lowFreq), Bits(e->scaledBandEdge[b])) << where << " band " << b;
                // The upper edge of band b is the lower edge of band b + 1, bit for bit, so
                // neighbouring bands meet without a gap or an overlap.
                EXPECT_EQ(Bits(p.highFreq), Bits(e->scaledBandEdge[b + 1])) << where << " band " << b;
                EXPECT_EQ(p.timeDomainOnly, l.timeDomainOnly) << where << " band " << b;
                EXPECT_EQ(p.crossfadeOutput, l.singleBlockMode) << where << " band " << b;
            }
        }
    }
}

// Mode 203 at 48000 Hz, in Hz.
TEST(EngineSetup, FourBandEdgesAt48000)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel1, 48000.0f);
    ASSERT_NE(e.handle, nullptr);
    // Written out by hand as a check that does not use RatioOf: 300, 1300, 2700 and 22050 Hz times
    // 48000 / 44100.
    const double expected[] = {0, 326.53, 1414.97, 2938.78, 24000};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(e->scaledBandEdge[k], expected[k], 0.005) << k;
}

TEST(EngineSetup, SwitchesOfEveryQuality)
{
    struct Case {
        long quality;
        float overlap;
        bool narrow, decimate, equalHops;
        float singleBandGain;  // mode 200's gain depends on equalHops
    } cases[] = {
        {TralvoQualityLevel0, 4.0f, true, true, false, 0.2175f},
        {TralvoQualityLevel1, 6.0f, false, true, false, 0.2175f},
        {TralvoQualityLevel2, 6.0f, true, false, true, 0.29f},
        {TralvoQualityLevel3, 6.0f, false, false, true, 0.29f},
        // Any other value is 301.
        {0, 6.0f, false, true, false, 0.2175f},
        {299, 6.0f, false, true, false, 0.2175f},
        {304, 6.0f, false, true, false, 0.2175f},
        {-300, 6.0f, false, true, false, 0.2175f},
    };
    for (const Case &c : cases) {
        // The single band's gain follows the quality, while the four bands keep 0.6 at each of
        // them, so both kinds are tried.
        for (long mode : {TralvoModeSingleBandLong, TralvoModeFourBands}) {
            Engine e(mode, c.quality);
            ASSERT_NE(e.handle, nullptr) << c.quality;
            // The number is stored as given, even when it is not a listed quality and the switches
            // take their fallback values.
            EXPECT_EQ(e->quality, c.quality);
            EXPECT_EQ(e->overlap, c.overlap) << c.quality;
            EXPECT_EQ(e->narrowPeriodSearch, c.narrow) << c.quality;
            EXPECT_EQ(e->decimatePeriodSearch, c.decimate) << c.quality;
            EXPECT_EQ(e->equalHops, c.equalHops) << c.quality;
            const float gain = mode == TralvoModeSingleBandLong ? c.singleBandGain : 0.6f;
            EXPECT_EQ(Bits(e->modeGain), Bits(gain)) << mode << "/" << c.quality;
        }
    }
}

// The constructors store the overlap they are given; only the create
// functions choose it from the quality.
TEST(EngineSetup, ConstructorKeepsItsOverlap)
{
    // Quality level 0 would get an overlap of 4 from a create function, so the 6 passed here can
    // only come from the argument.
    StretchEngine e(TralvoModeFourBands, TralvoQualityLevel0, 1, 44100.0f, 6.0f, TonePlanar);
    ASSERT_TRUE(e.isSetUp);
    EXPECT_EQ(e.overlap, 6.0f);
    // The quality still decides the other switches; the overlap alone is left to the caller.
    EXPECT_TRUE(e.narrowPeriodSearch);
}

TEST(EngineSetup, UnlistedModesTakeTheFourBandLayout)
{
    Engine reference(TralvoModeFourBands);
    ASSERT_NE(reference.handle, nullptr);
    const State expected = Capture(*reference);
    // The mode number is left out because it does differ: the engine keeps the value it was given.
    // Addresses differ between any two engines and are left out as well. The last prefix takes in
    // the settings and the state of every band processor of channel 0.
    auto layoutOnly = [](const std::string &n) {
        return n == "bandCount" || n == "bandBaseSize" || n == "bandEdge" || n == "fftSize" ||
               n == "scaledBandEdge" || n == "modeGain" || n == "timeDomainOnly" || n == "singleBlockMode" ||
               n == "maxFftSize" || n == "blockCapacity" || StartsWith(n, "band[0][");
    };
    // Small numbers, larger ones and the negative of the four-band mode's own number, so neither a
    // range check nor a dropped sign would pass unseen.
    for (long mode : {0L, 7L, 199L, 206L, 1000L, -203L}) {
        Engine e(mode);
        ASSERT_NE(e.handle, nullptr) << mode;
        EXPECT_EQ(e->mode, mode);
        const std::vector<std::string> differ = Capture(*e).Differences(expected, layoutOnly);
        EXPECT_TRUE(differ.empty()) << "mode " << mode << ": " << Joined(differ);
    }
}

TEST(EngineSetup, CreationLimits)
{
    // Both limits are inclusive. The values from nextafter are the floats directly beside them:
    // near 44100 floats lie 1/256 apart, so the first accepted rate above the limit is
    // 44100.00390625. NaN is tried with both signs, as it compares false with either limit.
    struct Case {
        float rate;
        long channels;
        bool accepted;
    } cases[] = {
        {44100.0f, 1, true},
        {48000.0f, 1, true},
        {46000.5f, 1, true},
        {std::nextafter(44100.0f, kInf), 1, true},
        {std::nextafter(48000.0f, 0.0f), 1, true},
        // 44099.9 arrives as 44099.898, below the limit.
        {44099.9f, 1, false},
        {48000.1f, 1, false},
        {std::nextafter(44100.0f, 0.0f), 1, false},
        {std::nextafter(48000.0f, kInf), 1, false},
        {kNaN, 1, false},
        {-kNaN, 1, false},
        {kInf, 1, false},
        {-kInf, 1, false},
        {0.0f, 1, false},
        {-44100.0f, 1, false},
        {44100.0f, 2, false},
        {44100.0f, 0, false},
        {44100.0f, -1, false},
        {48000.0f, 64, false},
    };
    for (const Case &c : cases) {
        TralvoHandle planar = TralvoCreate(TralvoModeFourBands, TralvoQualityLevel1, c.channels, c.rate, TonePlanar);
        TralvoHandle interleaved =
            TralvoCreateInterleaved(TralvoModeFourBands, TralvoQualityLevel1, c.channels, c.rate, ToneInterleaved);
        // Both create functions must decide alike, and a refusal is a null handle rather than an
        // engine that is not set up.
        EXPECT_EQ(planar != nullptr, c.accepted) << c.rate << " Hz, " << c.channels << " channels";
        EXPECT_EQ(interleaved != nullptr, c.accepted) << c.rate << " Hz, " << c.channels << " channels";
        if (planar != nullptr) {
            const StretchEngine &e = *static_cast<StretchEngine *>(planar);
            EXPECT_TRUE(e.isSetUp);
            EXPECT_EQ(Bits(e.sampleRate), Bits(c.rate));
            EXPECT_FALSE(e.interleavedInput);
            // Exactly one of the two callbacks is set, and interleavedInput tells which. The
            // feeder holds the same pointer, since it is the part that fetches the input.
            EXPECT_EQ(e.planarCallback, &TonePlanar);
            EXPECT_EQ(e.interleavedCallback, nullptr);
            EXPECT_EQ(e.inputFeeder->planarCallback, &TonePlanar);
        }
        if (interleaved != nullptr) {
            const StretchEngine &e = *static_cast<StretchEngine *>(interleaved);
            EXPECT_TRUE(e.isSetUp);
            EXPECT_TRUE(e.interleavedInput);
            EXPECT_EQ(e.interleavedCallback, &ToneInterleaved);
            EXPECT_EQ(e.planarCallback, nullptr);
            EXPECT_EQ(e.inputFeeder->interleavedCallback, &ToneInterleaved);
        }
        // Refused cases pass null here, which is allowed, so accepted and refused cases need no
        // separate ending.
        TralvoDestroy(planar);
        TralvoDestroy(interleaved);
    }
}

TEST(EngineSetup, DefaultsAfterCreation)
{
    // Factor and weight belong together by index. The weight is 0 at factor 1.0, index 5, and
    // rises towards both ends, up to 1.1 at 0.5 and 0.71 at 2.0.
    const float curveFactor[] = {0.5f, 0.7f, 0.85f, 0.9f, 0.95f, 1.0f, 1.05f, 1.15f, 1.2f, 1.33f, 1.5f, 1.75f, 2.0f};
    const float curveWeight[] = {1.1f,  0.65f, 0.33f, 0.19f, 0.15f, 0.0f, 0.15f,
                                 0.27f, 0.32f, 0.41f, 0.49f, 0.7f, 0.71f};
    Engine e(TralvoModeElevenBands);
    ASSERT_NE(e.handle, nullptr);
    EXPECT_TRUE(e->isSetUp);
    EXPECT_TRUE(e->atStreamStart);
    EXPECT_FALSE(e->factorChanged);
    EXPECT_FALSE(e->isProcessing.load());
    EXPECT_EQ(e->pitchFactor, 1.0L);
    EXPECT_EQ(e->stretchFactor, 1.0L);
    EXPECT_EQ(e->formantFactor, 1.0L);
    EXPECT_EQ(e->referenceFrequency, 440.0);
    EXPECT_EQ(e->correctionFactor, 1.0f);
    EXPECT_EQ(e->correctionSmoothing, 0.0f);
    EXPECT_EQ(e->correctionTargetFrequency, -1.0f);
    EXPECT_FALSE(e->pitchCorrectionEnabled);
    EXPECT_FALSE(e->formantFollowsCorrection);
    ASSERT_EQ(e->delayCurveCount, 13);
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(Bits(e->delayCurveFactor[k]), Bits(curveFactor[k])) << k;
        EXPECT_EQ(Bits(e->delayCurveWeight[k]), Bits(curveWeight[k])) << k;
    }
    for (int64_t b = 0; b < e->bandCount; ++b) {
        // The period starts at -1 rather than 0, and a reset has to bring back this same value.
        EXPECT_EQ(e->previousPeriod[b], -1.0f) << b;
        EXPECT_EQ(e->bandDelay[b], 0) << b;
        EXPECT_EQ(e->bandReadPosition[b], 0u) << b;
        EXPECT_TRUE(e->bandProcessors[0][b]->firstFrame) << b;
    }
    EXPECT_EQ(e->outputAvailable, 0);
    EXPECT_EQ(e->outputPosition, 0);
    EXPECT_EQ(e->framesProduced, 0u);
}

// 13.75 Hz × 2^(k/12), the power and product in double, stored as float.
TEST(EngineSetup, SemitoneTable)
{
    Engine e(TralvoModeSingleBandShort);
    ASSERT_NE(e.handle, nullptr);
    ASSERT_EQ(e->semitoneCount, 160);
    ASSERT_NE(e->semitoneTable, nullptr);
    EXPECT_EQ(e->semitoneTable[0], 13.75f);
    // Twelve steps are one octave, so index 12 doubles the first entry, index 48 is four octaves
    // up at 220 and index 60 five octaves up at 440.
    EXPECT_EQ(e->semitoneTable[12], 27.5f);
    EXPECT_EQ(e->semitoneTable[48], 220.0f);
    EXPECT_EQ(e->semitoneTable[60], 440.0f);
    EXPECT_NEAR(e->semitoneTable[159], 133952.3, 0.05);
    for (int k = 0; k < 160; ++k) {
        // The bits depend on the order of operations: the exponent is k times the rounded 1/12,
        // the product is formed in double, and only the result is rounded to float.
        const float expected = static_cast<float>(std::pow(2.0, static_cast<double>(k) * (1.0 / 12)) * 13.75);
        EXPECT_EQ(Bits(e->semitoneTable[k]), Bits(expected)) << k;
        if (k > 0) {
            // Does not rely on the formula above: each entry is about 1.0594631 times the one
            // before it.
            EXPECT_NEAR(e->semitoneTable[k] / e->semitoneTable[k - 1], std::pow(2.0, 1.0 / 12), 1e-6);
        }
    }
}

TEST(EngineSetup, SecondInitChangesNothing)
{
    for (long mode : {TralvoModeSingleBandLong, TralvoModeElevenBands}) {
        Engine e(mode);
        ASSERT_NE(e.handle, nullptr);
        // A changed property shows that the defaults are not loaded again
        // (stored, though refused with the correction off).
        TralvoSetProperty(TralvoPropertyReferenceFrequency, 450.0L, e.handle);
        ASSERT_EQ(e->referenceFrequency, 450.0);
        const State before = Capture(*e);
        // The second call is refused with a status of its own. The capture includes the addresses,
        // so a set-up that built the same state again in new buffers would be noticed too.
        EXPECT_EQ(e->Init(), TralvoErrorAlreadySetUp);
        const std::vector<std::string> differ = Capture(*e).Differences(before);
        EXPECT_TRUE(differ.empty()) << Joined(differ);
    }
}

// The constructors take any channel count; two channels set up fully and
// process each channel on its own.
TEST(EngineSetup, TwoChannels)
{
    for (long mode : {TralvoModeSingleBandLong, TralvoModeElevenBands}) {
        // Built directly, since the create functions refuse two channels. The engine lives on the
        // stack and its destructor runs at the end of each round.
        StretchEngine e(mode, TralvoQualityLevel1, 2, 44100.0f, 6.0f, ToneStereo);
        ASSERT_TRUE(e.isSetUp) << mode;
        EXPECT_EQ(e.channelCount, 2);
        ASSERT_TRUE(e.inputFeeder != nullptr && e.inputFeeder->ready);
        EXPECT_EQ(e.inputFeeder->channelCount, 2);
        for (int64_t c = 0; c < 2; ++c) {
            ASSERT_NE(e.bandInput[c], nullptr);
            ASSERT_NE(e.primedInput[c], nullptr);
            ASSERT_NE(e.outputBuffers[c], nullptr);
            ASSERT_NE(e.resamplers[c], nullptr);
            ASSERT_NE(e.bandProcessors[c], nullptr);
            for (int64_t b = 0; b < e.bandCount; ++b) {
                ASSERT_NE(e.bandProcessors[c][b], nullptr);
                EXPECT_TRUE(e.bandProcessors[c][b]->ready);
                EXPECT_TRUE(e.bandProcessors[c][b]->firstFrame);
                EXPECT_EQ(e.bandProcessors[c][b]->fftSize, e.fftSize[b]);
                EXPECT_EQ(Bits(e.bandProcessors[c][b]->lowFreq), Bits(e.scaledBandEdge[b]));
                EXPECT_EQ(Bits(e.bandProcessors[c][b]->highFreq), Bits(e.scaledBandEdge[b + 1]));
            }
        }
        // Each channel needs its own buffers, resampler and processors; a shared one would mix the
        // history of the two signals.
        EXPECT_NE(e.bandInput[0], e.bandInput[1]);
        EXPECT_NE(e.resamplers[0], e.resamplers[1]);
        EXPECT_NE(e.bandProcessors[0][0], e.bandProcessors[1][0]);

        const long frames = 12000;
        std::vector<float> left(frames), right(frames);
        float *channels[2] = {left.data(), right.data()};
        Source source;
        ASSERT_EQ(e.Process(channels, frames, &source), frames);
        long exact = 0;
        double energy = 0;
        for (long i = 0; i < frames; ++i) {
            // Bit equality is possible because the second input is exactly twice the first. A
            // value leaking from one channel into the other would break it.
            if (Bits(right[i]) == Bits(2.0f * left[i])) ++exact;
            energy += static_cast<double>(left[i]) * left[i];
        }
        EXPECT_EQ(exact, frames) << "mode " << mode << ": channel 1 is not exactly twice channel 0";
        // The tone's RMS is sqrt(0.4² / 2 + 0.2² / 2) = 0.316; the bands
        // rebuild it to within a few dB.
        const double rms = std::sqrt(energy / frames);
        // Against the expected 0.316 these bounds are about 4 dB below and 3 dB above. They catch
        // silence or a badly wrong gain, which the exact comparison of the channels cannot, as two
        // silent channels would pass it.
        EXPECT_GT(rms, 0.2) << mode;
        EXPECT_LT(rms, 0.45) << mode;
    }
}

namespace {

// A null callback is a fatal error: the message on standard output, exit
// status -1. The child sends its standard output to standard error, which
// the death test reads.
void CreateWithoutCallback(bool interleaved)
{
    // Text still buffered for standard output would otherwise be written after the switch and end
    // up in the output that the death test matches.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (interleaved)
        TralvoCreateInterleaved(TralvoModeFourBands, TralvoQualityLevel1, 1, 44100.0f, nullptr);
    else
        TralvoCreate(TralvoModeFourBands, TralvoQualityLevel1, 1, 44100.0f, nullptr);
}

}  // namespace

TEST(EngineSetupDeathTest, RefusedCallbackEndsTheProcess)
{
    // In this style the child process starts the test binary afresh instead of continuing from a
    // bare fork, which is the sound choice when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent sees only the low eight bits of the exit status, so -1 arrives as 255. The
    // anchors at both ends require the message to be the whole output.
    EXPECT_EXIT(CreateWithoutCallback(false), ::testing::ExitedWithCode(255), "^\nCan't set channel callback\n$");
    EXPECT_EXIT(CreateWithoutCallback(true), ::testing::ExitedWithCode(255), "^\nCan't set channel callback\n$");
}

// The feeder is built with the window the engine's own reads need, larger
// than its default of 25000 frames at 44100 Hz.
TEST(EngineSetup, FeederWindowFitsTheReads)
{
    for (const Layout &l : kLayouts) {
        for (float rate : kRates) {
            Engine e(l.mode, TralvoQualityLevel1, rate);
            ASSERT_NE(e.handle, nullptr);
            const int64_t needed = e->FeederWindowCapacity();
            // Truncated to whole frames: 25000 at 44100 Hz, and 1.0884354 × 25000 = 27210.9, so
            // 27210, at 48000 Hz.
            const int64_t defaultCapacity = static_cast<int64_t>(RatioOf(rate) * 25000.0f);
            EXPECT_GT(needed, defaultCapacity) << l.mode << " at " << rate;
            // Equality and not just a sufficient size, so the feeder is known to have been given
            // the engine's own figure.
            EXPECT_EQ(e->inputFeeder->capacityFrames, needed) << l.mode << " at " << rate;
        }
    }
    // At the smallest total factor (0.01) with the largest read-ahead, a run
    // reads 100 blocks of input; every run must be served.
    for (long mode : {TralvoModeSingleBandLong, TralvoModeFourBands, TralvoModeElevenBands}) {
        Engine e(mode, TralvoQualityLevel0);
        ASSERT_NE(e.handle, nullptr);
        // The properties are set before the first hop, since the setter refuses them once the
        // stream has started.
        ASSERT_EQ(TralvoSetProperty(TralvoPropertyPitchFactor, 0.1L, e.handle), 0);
        ASSERT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, 0.1L, e.handle), 0);
        ASSERT_EQ(TralvoSetProperty(TralvoPropertyInputReadAhead, 4096.0L, e.handle), 0);
        Source source;
        // Several runs, because the feeder's window moves on with each of them and the first run
        // alone would show only its starting position. The hop writes into the engine's own output
        // buffers.
        for (int run = 0; run < 5; ++run) {
            EXPECT_GT(e->ProcessHop(e->outputBuffers, &source), 0) << mode << " run " << run;
        }
    }
}

TEST(EngineReset, RightAfterCreationChangesNothing)
{
    for (long mode : {TralvoModeSingleBandLong, TralvoModeFourBands, TralvoModeElevenBands}) {
        for (bool clearState : {true, false}) {
            Engine e(mode);
            ASSERT_NE(e.handle, nullptr);
            // The whole state is compared, addresses and work buffers included. A reset that
            // allocated again, or left out one of the defaults, would show here for both kinds.
            const State created = Capture(*e);
            TralvoReset(clearState, e.handle);
            const std::vector<std::string> differ = Capture(*e).Differences(created);
            EXPECT_TRUE(differ.empty()) << "mode " << mode << ", clearState " << clearState << ": " << Joined(differ);
        }
    }
}

// After processing, a clearing reset brings the streaming state back to a
// fresh engine's and reopens the property setter; the resamplers' and band
// processors' history stays. The next call primes and fades in again.
TEST(EngineReset, ClearingResetAfterProcessing)
{
    for (long mode : {TralvoModeSingleBandLong, TralvoModeFourBands, TralvoModeElevenBands}) {
        // The second engine is never processed and serves as the reference for the restored
        // fields.
        Engine fresh(mode), e(mode);
        ASSERT_TRUE(fresh.handle != nullptr && e.handle != nullptr);
        Source source;
        Output(e.handle, source, 5000);
        ASSERT_FALSE(e->atStreamStart);
        // Trying to set the value it already has shows that the setter is closed by the running
        // stream, not by the value.
        ASSERT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, 1.0L, e.handle), TralvoErrorUnavailable);
        const State running = Capture(*e);

        TralvoReset(true, e.handle);
        const State reset = Capture(*e);
        EXPECT_TRUE(e->atStreamStart);
        // Two references are needed: the restored fields are compared with the fresh engine, the
        // kept history with the state captured just before the reset.
        std::vector<std::string> differ = reset.Differences(Capture(*fresh), RestoredByReset);
        EXPECT_TRUE(differ.empty()) << "mode " << mode << ": " << Joined(differ);
        differ = reset.Differences(running, IsHistory);
        EXPECT_TRUE(differ.empty()) << "mode " << mode << " history: " << Joined(differ);
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, 1.0L, e.handle), 0);

        // Priming reads the raw input from frame 0 into primedInput.
        std::fill(e->primedInput[0], e->primedInput[0] + e->blockCapacity, kNaN);
        // The source is set back too, so that input frame i is ToneAt(i) again. The NaN fill above
        // makes any frame that priming does not write fail the count.
        source.position = 0;
        // One frame is enough, because the first call after a clearing reset has to prime before
        // it can deliver anything.
        Output(e.handle, source, 1);
        EXPECT_FALSE(e->atStreamStart);
        long primed = 0;
        for (int64_t i = 0; i < e->maxFftSize; ++i) primed += Bits(e->primedInput[0][i]) == Bits(ToneAt(i));
        EXPECT_EQ(primed, e->maxFftSize) << mode;
    }
}

// A clearing reset deliberately keeps the resamplers' delay line and position
// and the band processors' previous phases and smoothed magnitudes. With
// those wiped as well, the stream after the reset is a fresh engine's bit for
// bit: nothing else of the old stream may survive.
TEST(EngineReset, ClearingResetRestartsTheStream)
{
    struct Case {
        long mode, quality;
        long double pitch, stretch;
    } cases[] = {
        {TralvoModeSingleBandLong, TralvoQualityLevel1, 1.0L, 1.0L},
        {TralvoModeSingleBandLong, TralvoQualityLevel3, 1.5L, 1.0L},
        {TralvoModeSingleBandShort, TralvoQualityLevel1, 1.5L, 1.0L},
        {TralvoModeFourBands, TralvoQualityLevel0, 1.5L, 2.0L},
        {TralvoModeElevenBands, TralvoQualityLevel1, 0.8L, 0.7L},
    };
    const long frames = 20000;
    for (const Case &c : cases) {
        Engine fresh(c.mode, c.quality), e(c.mode, c.quality);
        ASSERT_TRUE(fresh.handle != nullptr && e.handle != nullptr);
        for (TralvoHandle h : {fresh.handle, e.handle}) {
            // Both engines get the same values before their first output. The reset keeps the
            // properties, so they are not set again on the used engine.
            ASSERT_EQ(TralvoSetProperty(TralvoPropertyPitchFactor, c.pitch, h), 0);
            ASSERT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, c.stretch, h), 0);
        }
        Source source, freshSource;
        Output(e.handle, source, frames);
        TralvoReset(true, e.handle);
        for (int64_t ch = 0; ch < e->channelCount; ++ch) {
            // Only the position and the delay line are cleared. The filter length and the ratio
            // stay, because they belong to a table designed for the same factors that the fresh
            // engine uses.
            Resampler &r = *e->resamplers[ch];
            r.position = 0;
            std::fill(r.delayLine, r.delayLine + Resampler::kMaxTaps, 0.0f);
            for (int64_t b = 0; b < e->bandCount; ++b) {
                BandProcessor &p = *e->bandProcessors[ch][b];
                // The full padded length has to be cleared, not just the frame: a value left in
                // the tail could make the two streams differ.
                std::fill(p.previousPhase, p.previousPhase + 2 * p.fftSize + 16, 0.0f);
                std::fill(p.smoothedMagnitude, p.smoothedMagnitude + 2 * p.fftSize + 16, 0.0f);
            }
        }
        source.position = 0;
        const std::vector<float> again = Output(e.handle, source, frames);
        // The fresh engine reads its own source from frame 0, so both streams see the same input.
        const std::vector<float> first = Output(fresh.handle, freshSource, frames);
        EXPECT_EQ(FirstBitDifference(again.data(), first.data(), frames), -1)
            << "mode " << c.mode << "/" << c.quality << ", pitch " << static_cast<double>(c.pitch);
        // Equal positions mean that both engines consumed the same amount of input, which equal
        // output alone would not prove.
        EXPECT_EQ(source.position, freshSource.position);
    }
}

// A non-clearing reset rewinds: the block is dropped, every band reads from
// input position 0 again and the feeder's window restarts at 0, while the
// engine stays closed to properties and neither primes nor fades in.
TEST(EngineReset, NonClearingResetRewinds)
{
    for (long mode : {TralvoModeSingleBandShort, TralvoModeFourBands, TralvoModeElevenBands}) {
        Engine e(mode);
        ASSERT_NE(e.handle, nullptr);
        Source source;
        Output(e.handle, source, 3000);
        // Otherwise the reset would have no unused output to drop and the zeros checked below
        // would say less.
        ASSERT_LT(e->outputPosition, e->outputAvailable) << "the block should be partly handed out";
        const State running = Capture(*e);

        TralvoReset(false, e.handle);
        EXPECT_EQ(e->outputPosition, 0);
        EXPECT_EQ(e->outputAvailable, 0);
        EXPECT_EQ(e->framesProduced, 0u);
        // The window is empty and starts at 0, so the input that was buffered is not used again
        // and the source has to deliver from frame 0.
        EXPECT_EQ(e->inputFeeder->windowStart, 0);
        EXPECT_EQ(e->inputFeeder->windowEnd, 0);
        for (int64_t b = 0; b < e->bandCount; ++b) {
            EXPECT_EQ(e->bandReadPosition[b], 0u) << b;
            EXPECT_EQ(e->bandLastReadPosition[b], 0) << b;
            EXPECT_EQ(e->bandInputTime[b], 0.0L) << b;
            EXPECT_EQ(e->bandTargetTime[b], 0.0L) << b;
            EXPECT_EQ(e->previousPeriod[b], -1.0f) << b;
        }
        // The difference from the clearing reset: the stream still counts as started, so the
        // setter stays closed.
        EXPECT_FALSE(e->atStreamStart);
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, 1.0L, e.handle), TralvoErrorUnavailable);
        // Band processors and resamplers are left as they were.
        const std::vector<std::string> kept = Capture(*e).Differences(running, [](const std::string &n) {
            return StartsWith(n, "band[") || StartsWith(n, "resampler") || IsHistory(n);
        });
        EXPECT_TRUE(kept.empty()) << "mode " << mode << ": " << Joined(kept);

        // One frame runs the driver at once, without priming or fading in.
        std::fill(e->primedInput[0], e->primedInput[0] + e->blockCapacity, kNaN);
        source.position = 0;
        // The source keeps its count when only its position is set back, so the number before the
        // call is remembered.
        const long callsBefore = source.calls;
        const std::vector<float> out = Output(e.handle, source, 1);
        // New input was fetched, so the frame did not come from the block that existed before the
        // reset.
        EXPECT_GT(source.calls, callsBefore);
        const StretchEngine::HopLayout layout = e->ComputeHopLayout();
        // The counter was 0 after the reset, so exactly one block was produced to serve the single
        // frame.
        EXPECT_EQ(e->framesProduced, static_cast<uint64_t>(layout.blockLength));
        // The NaN written above is still in place, so nothing was primed.
        EXPECT_TRUE(std::isnan(e->primedInput[0][0]));
        // Checks the whole block and not just the frame handed out: had anything read the primed
        // input, its NaN would have spread into the output.
        for (int64_t i = 0; i < e->outputAvailable; ++i) ASSERT_TRUE(std::isfinite(e->outputBuffers[0][i])) << i;

        // The bands read what a fresh engine past its stream start reads.
        Engine reference(mode);
        ASSERT_NE(reference.handle, nullptr);
        // Cleared by hand so that the reference skips priming and the fade-in as well, and its
        // reads can be compared with those of the rewound engine.
        reference->atStreamStart = false;
        Source referenceSource;
        Output(reference.handle, referenceSource, 1);
        // Only positions, times, periods, levels and the feeder are compared. The audio may
        // differ, because the rewound engine keeps its processors' and resamplers' history and the
        // reference has none.
        const std::vector<std::string> differ = Capture(*e).Differences(Capture(*reference), [](const std::string &n) {
            return n == "bandReadPosition" || n == "bandLastReadPosition" || n == "bandInputTime" ||
                   n == "bandTargetTime" || n == "bandPeriod" || n == "bandLevel" || n == "framesProduced" ||
                   StartsWith(n, "feeder.");
        });
        EXPECT_TRUE(differ.empty()) << "mode " << mode << ": " << Joined(differ);
        EXPECT_EQ(source.position, referenceSource.position);
    }
}

// Both resets keep the properties and the band delays computed for them, and
// load the delay curve again.
TEST(EngineReset, KeepsPropertiesAndReloadsTheCurve)
{
    // Both kinds are run through the same steps, since they differ in what happens to the stream
    // and not in what happens to the properties.
    for (bool clearState : {true, false}) {
        Engine e(TralvoModeFourBands);
        ASSERT_NE(e.handle, nullptr);
        ASSERT_EQ(TralvoSetProperty(TralvoPropertyPitchFactor, 1.5L, e.handle), 0);
        ASSERT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, 2.0L, e.handle), 0);
        ASSERT_EQ(TralvoSetProperty(TralvoPropertyFormantFactor, 1.25L, e.handle), 0);
        ASSERT_EQ(TralvoSetProperty(TralvoPropertyInputReadAhead, 1000.0L, e.handle), 0);
        const std::vector<int64_t> delays(e->bandDelay, e->bandDelay + e->bandCount);
        // With delays of zero the comparison after the reset would also pass if the reset had
        // cleared them.
        ASSERT_NE(delays.back(), 0);
        Source source;
        Output(e.handle, source, 3000);
        // The curve is spoiled in its count, one weight and one factor, so a reset that loaded
        // only some of the three would be noticed.
        e->delayCurveCount = 2;
        e->delayCurveWeight[3] = 7.0f;
        e->delayCurveFactor[12] = 9.0f;

        TralvoReset(clearState, e.handle);
        // Compared exactly, since the properties are only stored and read back. 1.5, 2.0, 1.25 and
        // 1000 are all exact in binary.
        EXPECT_EQ(TralvoGetProperty(TralvoPropertyPitchFactor, e.handle), 1.5L);
        EXPECT_EQ(TralvoGetProperty(TralvoPropertyStretchFactor, e.handle), 2.0L);
        EXPECT_EQ(TralvoGetProperty(TralvoPropertyFormantFactor, e.handle), 1.25L);
        EXPECT_EQ(TralvoGetProperty(TralvoPropertyInputReadAhead, e.handle), 1000.0L);
        // The delays are unchanged although the curve they depend on was spoiled before the reset.
        EXPECT_EQ(std::vector<int64_t>(e->bandDelay, e->bandDelay + e->bandCount), delays);
        EXPECT_EQ(e->delayCurveCount, 13);
        // The values that a fresh engine has at these indices, 0.19 at weight 3 and 2.0 at factor
        // 12.
        EXPECT_EQ(e->delayCurveWeight[3], 0.19f);
        EXPECT_EQ(e->delayCurveFactor[12], 2.0f);
    }
}

TEST(EngineTeardown, NullHandle)
{
    // There is no result to check; the test passes if none of the calls reads through the null
    // handle.
    TralvoReset(true, nullptr);
    TralvoReset(false, nullptr);
    TralvoDestroy(nullptr);
}

TEST(EngineTeardown, DestroyWithoutProcessing)
{
    for (const Layout &l : kLayouts) {
        TralvoHandle h = TralvoCreate(l.mode, TralvoQualityLevel1, 1, 48000.0f, TonePlanar);
        ASSERT_NE(h, nullptr);
        TralvoDestroy(h);
        // The type of the callback selects the interleaved constructor. Deleting the object runs
        // the destructor directly, while TralvoDestroy above reaches it through the handle, and
        // here it has two channels to release.
        auto *e = new StretchEngine(l.mode, TralvoQualityLevel2, 2, 44100.0f, 6.0f, ToneInterleaved);
        ASSERT_TRUE(e->isSetUp);
        delete e;
    }
}
