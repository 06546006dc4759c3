// The library's own create functions: several channels through the public
// header, refusals with their reasons, and channels that stay locked
// together (a silent left channel leaves the right one exactly as a mono
// run of it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"
#include "tralvo.h"

namespace {

// Reports the end of input on the first read. No test here processes an engine created with it, so
// it only has to be a callback pointer that is not null.
long NoInput(float **, long, void *)
{
    return 0;
}

// Same role for the interleaved create function, whose callback takes one sample pointer instead
// of an array of channel pointers.
long NoInputInterleaved(float *, long, void *)
{
    return 0;
}

// One row of arguments with the code it must produce. A row breaks one argument and keeps the
// others valid, so the expected error can only come from that argument; keep to this when adding
// rows, or the result depends on the order of the checks.
struct Refusal {
    const char *name;
    long mode, quality, channels;
    float rate;
    bool nullCallback;
    long error;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the row's name instead of
// the raw bytes of the struct.
void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

class CreateRefuses : public ::testing::TestWithParam<Refusal> {};

// Puts each row through both create functions, which must refuse it with the same code.
TEST_P(CreateRefuses, WithItsReason)
{
    const Refusal &r = GetParam();
    for (bool interleaved : {false, true}) {
        // Preset to a value other than the expected codes, so a create function that fails without
        // writing its reason does not pass.
        long error = 12345;
        TralvoHandle h = interleaved ? TralvoCreateMultichannelInterleaved(
                                           r.mode, r.quality, r.channels, r.rate,
                                           r.nullCallback ? nullptr : NoInputInterleaved, &error)
                                     : TralvoCreateMultichannel(r.mode, r.quality, r.channels, r.rate,
                                                                r.nullCallback ? nullptr : NoInput, &error);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(error, r.error) << (interleaved ? "interleaved" : "planar");
        // EXPECT lets the test go on after a create that wrongly succeeds, and this call then
        // releases the engine. In the expected case it receives the null handle.
        TralvoDestroy(h);
    }
}

// NaN compares false with every number, so a range check of the form "below low or above high"
// would let it through; the rate_nan row covers that.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The values sit just outside the accepted ranges: 257 channels is one past the limit of 256, and
// modes 199 and 206 enclose 200 to 205. Floats near 48000 are about 0.004 apart, so 48000.1f stays
// distinct from 48000. The lambda turns the row's name into the test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CreateRefuses,
    ::testing::Values(Refusal{"rate_low", 201, 301, 2, 44099.9f, false, TralvoErrorSampleRate},
                      Refusal{"rate_high", 201, 301, 2, 48000.1f, false, TralvoErrorSampleRate},
                      Refusal{"rate_nan", 201, 301, 2, kNaN, false, TralvoErrorSampleRate},
                      Refusal{"channels_0", 201, 301, 0, 44100.0f, false, TralvoErrorChannelCount},
                      Refusal{"channels_negative", 201, 301, -2, 44100.0f, false, TralvoErrorChannelCount},
                      Refusal{"channels_257", 201, 301, 257, 44100.0f, false, TralvoErrorChannelCount},
                      Refusal{"mode_199", 199, 301, 1, 44100.0f, false, TralvoErrorMode},
                      Refusal{"mode_206", 206, 301, 1, 44100.0f, false, TralvoErrorMode},
                      Refusal{"quality_299", 203, 299, 1, 44100.0f, false, TralvoErrorQuality},
                      Refusal{"quality_304", 203, 304, 1, 48000.0f, false, TralvoErrorQuality},
                      Refusal{"null_callback", 200, 300, 2, 44100.0f, true, TralvoErrorNullCallback}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

// The error pointer is optional: a null one must work both for a create that succeeds and for one
// that fails.
TEST(CreateMultichannel, AcceptsWithoutAnErrorPointer)
{
    // Starts nonzero, so the check for 0 below proves that a successful create writes the code
    // too.
    long error = 99;
    TralvoHandle h = TralvoCreateMultichannel(TralvoModeFourBands, TralvoQualityLevel2, 3, 48000.0f, NoInput, &error);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(error, 0);
    TralvoDestroy(h);
    h = TralvoCreateMultichannelInterleaved(TralvoModeSingleBandLong, TralvoQualityLevel0, 1, 44100.0f,
                                            NoInputInterleaved, nullptr);
    EXPECT_NE(h, nullptr);
    TralvoDestroy(h);
    // The failing case with a null pointer: there is a reason to report but nowhere to store it,
    // and the call must still just return null.
    EXPECT_EQ(TralvoCreateMultichannel(250, 301, 1, 44100.0f, NoInput, nullptr), nullptr);
}

// The original create functions keep refusing every count but 1.
TEST(CreateMultichannel, OriginalFunctionsStillTakeOneChannel)
{
    // The other arguments are valid, so the null result comes from the channel count of 2.
    EXPECT_EQ(TralvoCreate(TralvoModeSingleBandShort, TralvoQualityLevel1, 2, 44100.0f, NoInput), nullptr);
    EXPECT_EQ(TralvoCreateInterleaved(TralvoModeSingleBandShort, TralvoQualityLevel1, 2, 44100.0f,
                                      NoInputInterleaved),
              nullptr);
}

// Collects the texts in a set to prove that no two listed codes share one, then checks the
// fallback text for a number that is no code.
TEST(ErrorMessage, EveryCodeHasItsOwnText)
{
    const long codes[] = {0,
                          TralvoErrorBadArgument,
                          TralvoErrorAlreadySetUp,
                          TralvoErrorUnavailable,
                          TralvoErrorOutOfMemory,
                          TralvoErrorSampleRate,
                          TralvoErrorChannelCount,
                          TralvoErrorMode,
                          TralvoErrorQuality,
                          TralvoErrorNullCallback};
    std::set<std::string> texts;
    for (long code : codes) {
        const char *text = TralvoErrorMessage(code);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 5u) << code;
        texts.insert(text);
    }
    // The set drops duplicates, so its size reaches the number of listed codes, 10 here, only when
    // all the texts differ.
    EXPECT_EQ(texts.size(), sizeof codes / sizeof codes[0]);
    EXPECT_STREQ(TralvoErrorMessage(-12345), "unknown error code");
}

// ---- Channels locked together ----

// Channel c of a test stream: a harmonic tone with a vibrato and clicks;
// channel 0 silent when `leftSilent`.
float Sample(long i, int c, bool leftSilent)
{
    // The value depends on the arguments alone, so a stereo and a mono run read identical floats
    // for the same channel. The silence is an exact zero, which lets the test demand an output
    // energy of exactly 0.
    if (leftSilent && c == 0) return 0.0f;
    const double t = (double)i / 44100.0;
    const double f = 196.0 * (1.0 + 0.01 * std::sin(2 * M_PI * 5 * t)) * (c == 0 ? 1.5 : 1.0);
    double v = 0.0;
    for (int k = 1; k <= 6; ++k) v += 0.3 * std::sin(2 * M_PI * k * f * t) / k;
    // Three raised samples every 11025 frames, a quarter of a second, starting at frame 0. A
    // stream of 30000 frames gets them at 0, 11025 and 22050.
    if (i % 11025 < 3) v += 0.4;
    return (float)v;
}

// The read position travels with the stream through userData. Render takes its Source by value, so
// the caller's copy keeps its position and can serve as the template for another run.
struct Source {
    long position = 0;
    long frames = 0;
    int channels = 1;
    int firstChannel = 0;  // the stream's channel c is test channel firstChannel + c
    bool leftSilent = false;
};

// Position advances once per frame, after all channels are filled. A count below the request means
// the input ran out, and later calls return 0.
long ReadPlanar(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < s->frames; ++n, ++s->position)
        for (int c = 0; c < s->channels; ++c) channels[c][n] = Sample(s->position, s->firstChannel + c, s->leftSilent);
    return n;
}

// Frame n of channel c goes to index n * channels + c. Both the request and the return value count
// frames, not single samples.
long ReadInterleaved(float *samples, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < s->frames; ++n, ++s->position)
        for (int c = 0; c < s->channels; ++c)
            samples[n * s->channels + c] = Sample(s->position, s->firstChannel + c, s->leftSilent);
    return n;
}

// One engine configuration. The interleaved flag picks the create function and the process
// function alike, so the two always match.
struct Setting {
    long mode, quality;
    double stretch, pitch, formant;
    bool interleaved;
    bool correct;
};

void PrintTo(const Setting &s, std::ostream *os)
{
    *os << s.mode << "/" << s.quality;
}

// Creates and configures an engine that the caller must destroy. It uses EXPECT because the ASSERT
// macros return without a value and do not compile in a function that returns one.
TralvoHandle Create(const Setting &s, int channels)
{
    long error = 0;
    TralvoHandle h = s.interleaved
                         ? TralvoCreateMultichannelInterleaved(s.mode, s.quality, channels, 44100.0f, ReadInterleaved,
                                                               &error)
                         : TralvoCreateMultichannel(s.mode, s.quality, channels, 44100.0f, ReadPlanar, &error);
    EXPECT_NE(h, nullptr) << TralvoErrorMessage(error);
    // The factors go in before the first process call, because the exported setter refuses a pitch
    // change once the stream is running.
    TralvoSetProperty(TralvoPropertyStretchFactor, s.stretch, h);
    TralvoSetProperty(TralvoPropertyPitchFactor, s.pitch, h);
    TralvoSetProperty(TralvoPropertyFormantFactor, s.formant, h);
    if (s.correct) TralvoSetProperty(TralvoPropertyPitchCorrection, 1, h);
    return h;
}

// The whole stream of every channel of `h`, calls of 700 frames up to the
// one that returns 0 and the frames it delivered.
std::vector<std::vector<float>> Render(TralvoHandle h, const Setting &s, Source source)
{
    const int channels = source.channels;
    std::vector<std::vector<float>> out((size_t)channels);
    // Both layouts need 700 * channels floats, so one buffer serves either. The planar pointers
    // below divide it into consecutive runs of 700.
    std::vector<float> buffer((size_t)(700 * channels));
    std::vector<float *> pointers;
    for (int c = 0; c < channels; ++c) pointers.push_back(buffer.data() + 700 * c);
    // The cap ends a stream that never returns 0. A normal run stays far below it: 30000 frames at
    // stretch 1.5 give about 45000, or some 65 calls.
    for (int call = 0; call < 2000; ++call) {
        const long r = s.interleaved ? TralvoProcessInterleaved(buffer.data(), 700, &source, h)
                                     : TralvoProcess(pointers.data(), 700, &source, h);
        const long delivered = TralvoGetDeliveredFrames(h);
        // A call that returns 0 may still have delivered frames, so the two counts are compared
        // only for a nonzero return; for 0 the delivered count is compared with itself.
        EXPECT_EQ(delivered, r == 0 ? delivered : r);
        for (int c = 0; c < channels; ++c)
            for (long i = 0; i < delivered; ++i)
                out[(size_t)c].push_back(s.interleaved ? buffer[(size_t)(i * channels + c)]
                                                       : pointers[(size_t)c][i]);
        // Leaves only after the copy above, otherwise the frames delivered by the last call would
        // be lost.
        if (r == 0) break;
    }
    return out;
}

class StereoLocked : public ::testing::TestWithParam<Setting> {};

// A fault that fed only one channel into the shared period search, or
// mixed the channels' frames, changes the right channel.
TEST_P(StereoLocked, SilentLeftLeavesRightAsItsMonoRun)
{
    const Setting &s = GetParam();
    Source stereo;
    stereo.frames = 30000;
    stereo.channels = 2;
    stereo.leftSilent = true;
    TralvoHandle h2 = Create(s, 2);
    const auto both = Render(h2, s, stereo);
    TralvoDestroy(h2);

    // Keeps the length and the silence flag. With firstChannel 1 the single channel reads test
    // channel 1, and the flag has no effect because it mutes channel 0 only.
    Source mono = stereo;
    mono.channels = 1;
    mono.firstChannel = 1;
    TralvoHandle h1 = Create(s, 1);
    const auto right = Render(h1, s, mono);
    TralvoDestroy(h1);

    // Sizes must match before the bitwise comparison, which uses the mono length for both arrays.
    ASSERT_EQ(both[1].size(), right[0].size());
    // Guards against passing on an almost empty stream. The shortest setting, stretch 0.8, still
    // gives about 24000 frames from 30000.
    ASSERT_GT(right[0].size(), 20000u);
    EXPECT_EQ(FirstBitDifference(both[1].data(), right[0].data(), (long)right[0].size()), -1);
    // Anything leaking from the right channel into the silent one makes this sum positive.
    double leftEnergy = 0.0;
    for (float v : both[0]) leftEnergy += (double)v * v;
    EXPECT_EQ(leftEnergy, 0.0);
}

// Covers modes 200 to 205, planar and interleaved calls, and the correction in both layouts.
INSTANTIATE_TEST_SUITE_P(Modes, StereoLocked,
                         ::testing::Values(Setting{200, 301, 1.5, 1.0, 1.0, false, false},
                                           Setting{200, 300, 1.0, 1.0, 1.0, true, true},
                                           Setting{201, 301, 1.3, 1.2, 1.0, true, false},
                                           Setting{201, 302, 1.0, 1.0, 1.2, false, true},
                                           Setting{202, 300, 0.8, 1.0, 1.0, false, false},
                                           Setting{203, 301, 1.5, 1.0, 1.0, true, false},
                                           Setting{204, 303, 1.0, 0.9, 1.0, false, false},
                                           Setting{205, 301, 1.2, 1.0, 0.8, true, false}),
                         [](const ::testing::TestParamInfo<Setting> &info) {
                             // Mode, quality, layout and correction make up the name, so two rows
                             // that differ only in their factors would clash.
                             return std::to_string(info.param.mode) + "_" + std::to_string(info.param.quality) +
                                    (info.param.interleaved ? "_interleaved" : "_planar") +
                                    (info.param.correct ? "_correct" : "");
                         });

// Every channel of the stream is test channel 1.
long ReadSameInterleaved(float *samples, long frames, void *userData)
{
    // Computes the sample once per frame and copies it to each channel. The source's firstChannel
    // and leftSilent are ignored.
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < s->frames; ++n, ++s->position) {
        const float v = Sample(s->position, 1, false);
        for (int c = 0; c < s->channels; ++c) samples[n * s->channels + c] = v;
    }
    return n;
}

// The limit itself: every one of 256 channels carrying the same signal
// comes out the same, bit for bit, as channel 0.
TEST(CreateMultichannel, AtTheChannelLimit)
{
    // The interleaved flag must agree with the create call below, since Render picks the process
    // function from it. 6000 input frames at stretch 1.25 give about 7500, above the 5000 required
    // further down.
    const Setting s{201, 301, 1.25, 1.0, 1.0, true, false};
    long error = 0;
    TralvoHandle h = TralvoCreateMultichannelInterleaved(s.mode, s.quality, TralvoMaxChannelCount, 44100.0f,
                                                         ReadSameInterleaved, &error);
    ASSERT_NE(h, nullptr) << TralvoErrorMessage(error);
    TralvoSetProperty(TralvoPropertyStretchFactor, s.stretch, h);
    Source source;
    source.frames = 6000;
    source.channels = (int)TralvoMaxChannelCount;
    const auto out = Render(h, s, source);
    TralvoDestroy(h);
    ASSERT_EQ(out.size(), (size_t)TralvoMaxChannelCount);
    ASSERT_GT(out[0].size(), 5000u);
    // Silent channels would all be equal too, so the reference channel must carry a signal before
    // the comparison means anything.
    double energy = 0.0;
    for (float v : out[0]) energy += (double)v * v;
    EXPECT_GT(energy, 1.0);
    // Render appends the same number of frames to each channel, so the length of channel 0 holds
    // for the others.
    for (size_t c = 1; c < out.size(); ++c)
        ASSERT_EQ(FirstBitDifference(out[c].data(), out[0].data(), (long)out[0].size()), -1) << "channel " << c;
}

}  // namespace
