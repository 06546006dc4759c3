// Output delivery: process calls of any size over the driver's blocks, the
// end of the stream, argument results and the nominal block size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/StretchEngine.h"
#include "test_util.h"
#include "tralvo.h"

namespace {

// Input handed out through the callbacks' user data; the stream ends after
// the last sample.
struct Source {
    std::vector<float> signal;
    size_t position = 0;
    long calls = 0;
};

long SourcePlanar(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    ++s->calls;
    long n = 0;
    for (; n < frames && s->position < s->signal.size(); ++n) channels[0][n] = s->signal[s->position++];
    return n;
}

long SourceInterleaved(float *samples, long frames, void *userData)
{
    float *channels[1] = {samples};
    return SourcePlanar(channels, frames, userData);
}

std::vector<float> Chirp(long frames)
{
    std::vector<float> x(frames);
    double phase = 0;
    for (long i = 0; i < frames; ++i) {
        phase += 2 * M_PI * (150.0 + 1500.0 * i / frames) / 44100.0;
        x[i] = static_cast<float>(0.4 * std::sin(phase) + 0.2 * std::sin(2.7 * phase));
    }
    return x;
}

struct EngineSetup {
    long mode, quality;
    long double stretch, pitch;
    long double readAhead = 4096;
};

TralvoHandle Create(const EngineSetup &s, bool interleaved)
{
    TralvoHandle h = interleaved ? TralvoCreateInterleaved(s.mode, s.quality, 1, 44100.0f, SourceInterleaved)
                                 : TralvoCreate(s.mode, s.quality, 1, 44100.0f, SourcePlanar);
    TralvoSetProperty(TralvoPropertyStretchFactor, s.stretch, h);
    TralvoSetProperty(TralvoPropertyPitchFactor, s.pitch, h);
    TralvoSetProperty(TralvoPropertyInputReadAhead, s.readAhead, h);
    return h;
}

long Call(TralvoHandle h, bool interleaved, float *buffer, long frames, Source *source)
{
    if (interleaved) return TralvoProcessInterleaved(buffer, frames, source, h);
    float *channels[1] = {buffer};
    return TralvoProcess(channels, frames, source, h);
}

// Everything the calls wrote, requested in calls of the sizes that `next`
// gives, up to and including the call that returns 0. With calls of one
// frame that last call delivers nothing and is left out: the result is the
// output stream itself.
template <typename Sizes>
std::vector<float> Stream(const EngineSetup &setup, bool interleaved, const std::vector<float> &input, Sizes next)
{
    TralvoHandle h = Create(setup, interleaved);
    Source source;
    source.signal = input;
    std::vector<float> out;
    std::vector<float> buffer;
    for (;;) {
        const long frames = next();
        buffer.assign(frames, -7.0f);
        const long r = Call(h, interleaved, buffer.data(), frames, &source);
        if (r != 0) {
            EXPECT_EQ(r, frames);
        }
        if (r != 0 || frames > 1) out.insert(out.end(), buffer.begin(), buffer.end());
        if (r == 0 || out.size() > 40 * input.size() + 100000) break;
    }
    TralvoDestroy(h);
    return out;
}

// `got` is the stream `reference` followed by the zeros of the last call's
// undelivered frames (fewer than one call of at most `maxCall` frames).
void ExpectSameStream(const std::vector<float> &got, const std::vector<float> &reference, long maxCall)
{
    ASSERT_GE(got.size(), reference.size());
    EXPECT_LE(got.size(), reference.size() + maxCall);
    EXPECT_EQ(FirstBitDifference(got.data(), reference.data(), static_cast<long>(reference.size())), -1)
        << "call size " << maxCall;
    for (size_t i = reference.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0.0f) << i;
}

}  // namespace

TEST(Delivery, ArgumentResults)
{
    Source source;
    source.signal = Chirp(20000);
    TralvoHandle h = TralvoCreate(TralvoModeFourBands, TralvoQualityLevel1, 1, 44100.0f, SourcePlanar);
    ASSERT_NE(h, nullptr);
    std::vector<float> buffer(16, 3.0f);
    float *channels[1] = {buffer.data()};
    EXPECT_EQ(TralvoProcess(channels, 0, &source, h), TralvoErrorBadArgument);
    EXPECT_EQ(TralvoProcess(channels, -5, &source, h), -5);
    EXPECT_EQ(TralvoProcess(nullptr, 10, &source, h), TralvoErrorBadArgument);
    EXPECT_EQ(TralvoProcessInterleaved(buffer.data(), 0, &source, h), TralvoErrorBadArgument);
    EXPECT_EQ(TralvoProcessInterleaved(buffer.data(), -5, &source, h), -5);
    EXPECT_EQ(TralvoProcessInterleaved(nullptr, 10, &source, h), TralvoErrorBadArgument);
    EXPECT_EQ(TralvoProcess(channels, 10, &source, nullptr), 0);
    EXPECT_EQ(TralvoProcessInterleaved(buffer.data(), 10, &source, nullptr), 0);
    for (float v : buffer) EXPECT_EQ(v, 3.0f);
    // None of these ran the driver or called the host.
    EXPECT_EQ(source.calls, 0);
    EXPECT_TRUE(static_cast<StretchEngine *>(h)->atStreamStart);
    EXPECT_EQ(TralvoProcess(channels, 16, &source, h), 16);
    EXPECT_GT(source.calls, 0);
    TralvoDestroy(h);
}

// Mode 203, quality 300, pitch 1: blocks of 1024 frames, the first 1011
// (the resampler drops 13 positions at the start). Each driver run adds
// 1024 to framesProduced.
TEST(Delivery, DriverRunsWhenTheBlockIsUsedUp)
{
    Source source;
    source.signal = Chirp(200000);
    TralvoHandle h = TralvoCreate(TralvoModeFourBands, TralvoQualityLevel0, 1, 44100.0f, SourcePlanar);
    StretchEngine *e = static_cast<StretchEngine *>(h);
    auto runs = [&] { return static_cast<long>(e->framesProduced / 1024); };
    std::vector<float> buffer(5000);
    float *channels[1] = {buffer.data()};

    EXPECT_EQ(TralvoProcess(channels, 100, &source, h), 100);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(e->outputAvailable, 1011);
    const long callsAfterFirst = source.calls;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(TralvoProcess(channels, 100, &source, h), 100);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(source.calls, callsAfterFirst);  // no driver run, no input
    EXPECT_EQ(TralvoProcess(channels, 11, &source, h), 11);  // exactly the rest of the block
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(TralvoProcess(channels, 5000, &source, h), 5000);  // runs at frames 0, 1024, ..., 4096
    EXPECT_EQ(runs(), 6);
    EXPECT_EQ(e->outputAvailable - e->outputPosition, 120);
    EXPECT_EQ(TralvoProcess(channels, 100, &source, h), 100);
    EXPECT_EQ(runs(), 6);
    EXPECT_EQ(TralvoProcess(channels, 100, &source, h), 100);  // runs at its frame 20
    EXPECT_EQ(runs(), 7);
    EXPECT_EQ(e->outputPosition, 80);

    // A reset drops the block: the next call runs the driver at once.
    TralvoReset(false, h);
    EXPECT_EQ(e->outputAvailable, 0);
    EXPECT_EQ(TralvoProcess(channels, 1, &source, h), 1);
    EXPECT_EQ(e->framesProduced, 1024u);
    TralvoDestroy(h);
}

TEST(Delivery, UserDataReachesTheCallback)
{
    Source a, b;
    a.signal = Chirp(30000);
    b.signal = Chirp(30000);
    TralvoHandle h = TralvoCreate(TralvoModeSingleBandShort, TralvoQualityLevel1, 1, 44100.0f, SourcePlanar);
    std::vector<float> buffer(3000);
    float *channels[1] = {buffer.data()};
    EXPECT_EQ(TralvoProcess(channels, 3000, &a, h), 3000);
    const long aCalls = a.calls;
    EXPECT_GT(aCalls, 0);
    EXPECT_EQ(TralvoProcess(channels, 3000, &b, h), 3000);
    EXPECT_EQ(a.calls, aCalls);
    EXPECT_GT(b.calls, 0);
    TralvoDestroy(h);
}

// The output stream does not depend on how the host slices its requests,
// nor on the buffer layout.
TEST(Delivery, BlockSizeInvariance)
{
    const std::vector<float> input = Chirp(44100);
    const EngineSetup setups[] = {
        {TralvoModeFourBands, TralvoQualityLevel1, 1.3L, 0.8L},
        {TralvoModeSingleBandLong, TralvoQualityLevel3, 0.7L, 1.25L},
        {TralvoModeSingleBandShort, TralvoQualityLevel0, 1.0L, 1.0L},
    };
    for (const EngineSetup &setup : setups) {
        const std::vector<float> reference = Stream(setup, false, input, [] { return 1L; });
        ASSERT_GT(reference.size(), 20000u);
        std::mt19937 random(12345);
        std::uniform_int_distribution<long> size(1, 3000);
        const long fixed[] = {7, 512, 5000};
        for (bool interleaved : {false, true}) {
            for (long n : fixed) {
                const std::vector<float> got = Stream(setup, interleaved, input, [n] { return n; });
                ExpectSameStream(got, reference, n);
            }
            const std::vector<float> got = Stream(setup, interleaved, input, [&] { return size(random); });
            ExpectSameStream(got, reference, 3000);
        }
    }
}

// At the end the call returns 0; the frames it delivered stay, the rest of
// the request is zero, and every later call returns 0 at once. A read-ahead
// of 0 keeps the feeder's silent tail short, so the last block still holds
// signal.
TEST(Delivery, EndOfStream)
{
    const EngineSetup setup{TralvoModeFourBands, TralvoQualityLevel1, 1.0L, 1.0L, 0.0L};
    const std::vector<float> input = Chirp(30000);
    const std::vector<float> reference = Stream(setup, false, input, [] { return 1L; });

    TralvoHandle h = Create(setup, false);
    StretchEngine *e = static_cast<StretchEngine *>(h);
    Source source;
    source.signal = input;
    std::vector<float> buffer(400);
    float *channels[1] = {buffer.data()};
    size_t total = 0;
    for (;;) {
        const int64_t pending = e->outputAvailable - e->outputPosition;
        std::fill(buffer.begin(), buffer.end(), -7.0f);
        const long r = TralvoProcess(channels, 400, &source, h);
        if (r == 0) {
            // Calls of 400 frames run the driver at most once (blocks of
            // 684): the frames left in the block were delivered.
            ASSERT_EQ(total + pending, reference.size());
            ASSERT_LT(pending, 400);
            EXPECT_EQ(FirstBitDifference(buffer.data(), reference.data() + total, pending), -1);
            bool signal = false;
            for (int64_t i = 0; i < pending; ++i) signal = signal || buffer[i] != 0.0f;
            EXPECT_TRUE(signal || pending == 0);
            for (int64_t i = pending; i < 400; ++i) ASSERT_EQ(buffer[i], 0.0f) << i;
            break;
        }
        ASSERT_EQ(r, 400);
        ASSERT_EQ(FirstBitDifference(buffer.data(), reference.data() + total, 400), -1) << total;
        total += 400;
        ASSERT_LT(total, 200000u);
    }
    EXPECT_EQ(e->outputAvailable, 0);
    // Factor 1 and no read-ahead: the stream ends within a few blocks of
    // the input's end.
    EXPECT_GT(reference.size(), 30000u);
    EXPECT_LT(reference.size(), 30000u + 4096 + 4 * 684);
    const long callsAtEnd = source.calls;
    std::fill(buffer.begin(), buffer.end(), -7.0f);
    EXPECT_EQ(TralvoProcess(channels, 400, &source, h), 0);
    for (float v : buffer) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(source.calls, callsAtEnd);
    TralvoDestroy(h);
}

// One channel: both layouts write the same values.
TEST(Delivery, PlanarAndInterleavedAgree)
{
    const EngineSetup setup{TralvoModeSixBands, TralvoQualityLevel2, 1.5L, 0.75L};
    const std::vector<float> input = Chirp(30000);
    const std::vector<float> planar = Stream(setup, false, input, [] { return 1000L; });
    const std::vector<float> interleaved = Stream(setup, true, input, [] { return 1000L; });
    ASSERT_EQ(planar.size(), interleaved.size());
    EXPECT_EQ(FirstBitDifference(planar.data(), interleaved.data(), static_cast<long>(planar.size())), -1);
}

TEST(Delivery, InputBufferSize)
{
    struct Case {
        long mode, quality;
        long double pitch;
        long expected;
    } cases[] = {
        {TralvoModeFourBands, TralvoQualityLevel1, 1.0L, 680},   // trunc(1024 / 6) = 170, × 4
        {TralvoModeFourBands, TralvoQualityLevel0, 1.0L, 1024},
        {TralvoModeFourBands, TralvoQualityLevel0, 2.0L, 512},
        {TralvoModeFourBands, TralvoQualityLevel1, 3.0L, 227},   // 226.67
        {TralvoModeFourBands, TralvoQualityLevel3, 0.1L, 6800},
        {TralvoModeFourBands, TralvoQualityLevel0, 10.0L, 102},  // 102.4
        {TralvoModeFourBands, TralvoQualityLevel0, 8.0L, 128},
        {TralvoModeFourBands, TralvoQualityLevel0, 1.6L, 640},
        {TralvoModeFourBands, TralvoQualityLevel1, 1.6L, 425},   // 680 / 1.6 = 425 exactly
        {TralvoModeSingleBandShort, TralvoQualityLevel0, 1.0L, 512},
        {TralvoModeSingleBandShort, TralvoQualityLevel1, 1.0L, 341},
        {TralvoModeSingleBandLong, TralvoQualityLevel1, 1.0L, 682},
        {TralvoModeElevenBands, TralvoQualityLevel1, 1.0L, 680},  // 512 / 6 = 85, × 8
        {TralvoModeSixBands, TralvoQualityLevel0, 1.0L, 1024},
    };
    for (const Case &c : cases) {
        TralvoHandle h = TralvoCreate(c.mode, c.quality, 1, 44100.0f, SourcePlanar);
        TralvoSetProperty(TralvoPropertyPitchFactor, c.pitch, h);
        EXPECT_EQ(TralvoGetInputBufferSizeInFrames(h), c.expected)
            << c.mode << " " << c.quality << " " << static_cast<double>(c.pitch);
        TralvoDestroy(h);
    }
    EXPECT_EQ(TralvoGetInputBufferSizeInFrames(nullptr), 0);
}

namespace {

// TralvoGetDeliveredFrames: the request for a served call, the frames of
// the block left before the stream ended for the call that returns 0 (the
// rest of its buffer being zeros), and 0 for a refused call.
TEST(DeliveredFrames, CountTheFramesOfTheLastCall)
{
    for (bool interleaved : {false, true}) {
        Source source;
        source.signal = Chirp(20000);
        TralvoHandle h = Create(EngineSetup{TralvoModeSingleBandShort, TralvoQualityLevel1, 1.3L, 1.1L}, interleaved);
        StretchEngine *e = static_cast<StretchEngine *>(h);
        EXPECT_EQ(TralvoGetDeliveredFrames(h), 0);
        std::vector<float> buffer(100);
        float *channels[1] = {buffer.data()};
        long last = -1;
        int64_t pending = 0;
        for (int call = 0; call < 1000; ++call) {
            pending = e->outputAvailable - e->outputPosition;
            last = interleaved ? TralvoProcessInterleaved(buffer.data(), 100, &source, h)
                               : TralvoProcess(channels, 100, &source, h);
            if (last == 0) break;
            ASSERT_EQ(TralvoGetDeliveredFrames(h), 100);
        }
        ASSERT_EQ(last, 0);
        // Calls shorter than every block run the driver at most once, so the
        // final call delivers what its block still held.
        ASSERT_LT(pending, 100);
        EXPECT_EQ(TralvoGetDeliveredFrames(h), pending);
        for (long i = pending; i < 100; ++i) ASSERT_EQ(buffer[(size_t)i], 0.0f) << i;
        EXPECT_EQ(TralvoProcess(channels, 0, &source, h), TralvoErrorBadArgument);
        EXPECT_EQ(TralvoGetDeliveredFrames(h), 0);
        EXPECT_EQ(TralvoGetDeliveredFrames(nullptr), 0);
        TralvoDestroy(h);
    }
}

}  // namespace
