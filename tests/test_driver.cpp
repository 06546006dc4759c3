// The hop driver: per-call layout and gains, the period-synchronous read
// positions, target-time resynchronisation, the first block's fade-in, the
// failure mark and resampling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/StretchEngine.h"
#include "input/InputFeeder.h"
#include "resample/Resampler.h"
#include "test_util.h"
#include "tralvo.h"

namespace {

struct Source {
    std::vector<float> signal;
    size_t position = 0;
    long calls = 0;
    bool endWithLastChunk = false;  // report the end in the call that delivers the last samples
};

long SourcePlanar(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    ++s->calls;
    long n = 0;
    for (; n < frames && s->position < s->signal.size(); ++n) channels[0][n] = s->signal[s->position++];
    if (s->endWithLastChunk && s->position >= s->signal.size()) return 0;
    return n;
}

std::vector<float> Tone(long frames, double hz, double amplitude = 0.5)
{
    std::vector<float> x(frames);
    for (long i = 0; i < frames; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / 44100.0));
    return x;
}

struct Engine {
    Engine(long mode, long quality, float rate = 44100.0f)
        : handle(TralvoCreate(mode, quality, 1, rate, SourcePlanar)), e(static_cast<StretchEngine *>(handle))
    {
    }
    ~Engine() { TralvoDestroy(handle); }
    StretchEngine *operator->() const { return e; }
    int64_t Hop(Source &source) const { return e->ProcessHop(e->outputBuffers, &source); }
    TralvoHandle handle;
    StretchEngine *e;
};

}  // namespace

TEST(Driver, LayoutPerModeAndQuality)
{
    struct Case {
        long mode, quality;
        float rate;
        int64_t lastHop, blockLength;
        std::vector<int64_t> counts, hops;
        std::vector<float> gains;
    } cases[] = {
        // Overlap 6: 1024 / 6 = 170.67 rounds to 171.
        {203, 301, 44100, 171, 684, {1, 1, 2, 4}, {684, 684, 342, 171}, {1 / 6.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f}},
        {203, 300, 44100, 256, 1024, {1, 1, 2, 4}, {1024, 1024, 512, 256}, {0.25f, 0.25f, 0.25f, 0.25f}},
        // Equal hops: every band the last band's hop, gain 1 / (size / hop).
        {203, 303, 44100, 171, 684, {4, 4, 4, 4}, {171, 171, 171, 171}, {1 / 23.0f, 1 / 23.0f, 1 / 11.0f, 1 / 5.0f}},
        {203, 301, 48000, 171, 684, {1, 1, 2, 4}, {684, 684, 342, 171}, {1 / 6.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f}},
        {205, 300, 44100, 128, 1024, {1, 1, 1, 2, 2, 2, 2, 4, 4, 8, 8},
         {1024, 1024, 1024, 512, 512, 512, 512, 256, 256, 128, 128},
         {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}},
        {201, 300, 44100, 512, 512, {1}, {512}, {0.25f}},
        // Mode 200: 1.5, or with equal hops (4096 / 683) × 0.25.
        {200, 301, 44100, 683, 683, {1}, {683}, {1.5f}},
        {200, 303, 44100, 683, 683, {1}, {683}, {1.25f}},
        {200, 300, 44100, 1024, 1024, {1}, {1024}, {1.5f}},
    };
    for (const Case &c : cases) {
        Engine e(c.mode, c.quality, c.rate);
        const StretchEngine::HopLayout layout = e->ComputeHopLayout();
        EXPECT_EQ(layout.lastHop, c.lastHop) << c.mode << "/" << c.quality;
        EXPECT_EQ(layout.blockLength, c.blockLength) << c.mode << "/" << c.quality;
        ASSERT_EQ(e->bandCount, static_cast<int64_t>(c.counts.size()));
        for (int64_t b = 0; b < e->bandCount; ++b) {
            const StretchEngine::BandHops hops = e->ComputeBandHops(layout, b);
            EXPECT_EQ(hops.count, c.counts[b]) << c.mode << "/" << c.quality << " band " << b;
            EXPECT_EQ(hops.hop, c.hops[b]) << c.mode << "/" << c.quality << " band " << b;
            EXPECT_EQ(Bits(hops.gain), Bits(c.gains[b])) << c.mode << "/" << c.quality << " band " << b;
            EXPECT_EQ(hops.count * hops.hop, layout.blockLength);
            EXPECT_EQ(hops.synthesisHop, static_cast<long double>(hops.hop));
            EXPECT_EQ(hops.analysisHop, hops.synthesisHop);  // factors 1
        }
    }
}

TEST(Driver, FactorsAndFormantSwitch)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel1);
    e->SetProperty(TralvoPropertyStretchFactor, 2.0L);
    e->SetProperty(TralvoPropertyPitchFactor, 1.5L);
    StretchEngine::HopLayout layout = e->ComputeHopLayout();
    EXPECT_EQ(layout.totalFactor, 3.0L);
    EXPECT_EQ(layout.inverseFactor, 1.0L / 3.0L);
    EXPECT_EQ(e->ComputeBandHops(layout, 3).analysisHop, 171.0L * (1.0L / 3.0L));

    struct Case {
        long double formant;
        bool active;
    } cases[] = {{1.0L, false}, {1.0005L, false}, {1.002L, true}, {0.998L, true},
                 {1.001L, false}, {0.999L, false}, {1.0011L, true}, {2.0L, true}};
    for (const Case &c : cases) {
        e->SetProperty(TralvoPropertyFormantFactor, c.formant);
        EXPECT_EQ(e->ComputeHopLayout().formantActive, c.active) << static_cast<double>(c.formant);
    }
}

// m − T = ±7.5 with a period of 3: two periods back toward the target.
TEST(Driver, PeriodSynchronousMove)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel1);
    struct Case {
        long double inputTime, targetTime, analysisHop;
        float period;
        long double newInput;
        uint64_t position;
    } cases[] = {
        {0, 0, 163.5L, 3.0f, 165.0L, 165},            // m = 171, T = 163.5: k = 2, 1.5 above T
        {0, 0, 178.5L, 3.0f, 177.0L, 177},            // T = 178.5: k = −2, 1.5 below T
        {1000.25L, 997.5L, 171.0L, 1.0f, 1169.25L, 1169},  // no period: within one frame of T
        {0, 0, 170.4L, 1.0f, 171.0L, 171},              // |m − T| < 1: stays at m
        {5, 5, 171.0L, 800.0f, 176.0L, 176},            // on target
        {0, 0, 100.0L, 100.0f, 171.0L, 171},            // 71 frames, less than one period: no move
    };
    for (const Case &c : cases) {
        e->bandInputTime[1] = c.inputTime;
        e->bandTargetTime[1] = c.targetTime;
        e->bandReadPosition[1] = 77;
        StretchEngine::BandHops hops{1, 171, 0.0f, 171.0L, c.analysisHop};
        e->MoveReadPosition(1, hops, c.period);
        EXPECT_EQ(e->bandLastReadPosition[1], 77);
        EXPECT_EQ(e->bandTargetTime[1], c.targetTime + c.analysisHop);
        EXPECT_EQ(e->bandInputTime[1], c.newInput) << static_cast<double>(c.analysisHop);
        EXPECT_EQ(e->bandReadPosition[1], c.position) << static_cast<double>(c.analysisHop);
    }
}

TEST(Driver, MoveRoundings)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel1);
    // m − T = 3 − 1e-9 is rounded to the float 3 before the division: k = 3,
    // and the read lands just below T although m lies above it.
    e->bandInputTime[0] = 0;
    e->bandTargetTime[0] = 0;
    StretchEngine::BandHops hops{1, 171, 0.0f, 171.0L, 168.000000001L};
    e->MoveReadPosition(0, hops, 1.0f);
    EXPECT_EQ(e->bandInputTime[0], 168.0L);
    EXPECT_EQ(e->bandReadPosition[0], 168u);

    // Positions of 2^63 and more convert exactly.
    const long double big = 9223372036854775808.0L + 4096.0L;
    e->bandInputTime[0] = big - 171.0L;
    e->bandTargetTime[0] = big - 171.0L;
    StretchEngine::BandHops same{1, 171, 0.0f, 171.0L, 171.0L};
    e->MoveReadPosition(0, same, 1.0f);
    EXPECT_EQ(e->bandReadPosition[0], (static_cast<uint64_t>(1) << 63) + 4096u);
}

// With the factors at 1 every band's reads follow the target time exactly,
// and target times are recomputed from the frames produced.
TEST(Driver, ReadPositionsFollowTargetTimes)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel1);
    Source source;
    source.signal = Tone(60000, 330);
    for (int call = 1; call <= 5; ++call) {
        ASSERT_GT(e.Hop(source), 0);
        EXPECT_EQ(e->framesProduced, static_cast<uint64_t>(684 * call));
        for (int64_t b = 0; b < 4; ++b) {
            EXPECT_EQ(e->bandTargetTime[b], 684.0L * call);
            EXPECT_EQ(e->bandReadPosition[b], static_cast<uint64_t>(684 * call)) << b;
        }
        // The last hop of each band: 684 for bands 0, 1, then 342 and 171 short of the end.
        EXPECT_EQ(e->bandLastReadPosition[0], 684 * (call - 1));
        EXPECT_EQ(e->bandLastReadPosition[2], 684 * call - 342);
        EXPECT_EQ(e->bandLastReadPosition[3], 684 * call - 171);
    }
    EXPECT_FALSE(e->isProcessing.load());
}

// Mode 200 on silence finds no period (b = 1): each read lies within one
// frame of its target, on the side the continued position came from.
TEST(Driver, NoPeriodFollowsTargetWithinAFrame)
{
    for (long double stretch : {2.0L, 0.5L, 1.37L}) {
        Engine e(TralvoModeSingleBandLong, TralvoQualityLevel1);
        e->SetProperty(TralvoPropertyStretchFactor, stretch);
        Source source;
        source.signal.assign(40000, 0.0f);
        const long double analysisHop = 683.0L * (1.0L / stretch);
        for (int call = 1; call <= 6; ++call) {
            const long double before = e->bandInputTime[0];
            ASSERT_GT(e.Hop(source), 0);
            const long double target = analysisHop * call;
            EXPECT_EQ(e->bandPeriod[0], 1.0f);
            EXPECT_EQ(e->bandTargetTime[0], static_cast<long double>(683 * call) * (1.0L / stretch));
            const long double offset = e->bandInputTime[0] - target;
            if (before + 683.0L >= target) {
                EXPECT_GE(offset, -1e-9L);
                EXPECT_LT(offset, 1.0L);
            } else {
                EXPECT_LE(offset, 1e-9L);
                EXPECT_GT(offset, -1.0L);
            }
            EXPECT_EQ(e->bandReadPosition[0], static_cast<uint64_t>(std::floor(e->bandInputTime[0])));
        }
    }
}

// After a factor change while running, the target times only accumulate
// their analysis hops and follow band 0; framesProduced stops.
TEST(Driver, TargetTimesAfterAFactorChange)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel1);
    Source source;
    source.signal = Tone(60000, 330);
    ASSERT_GT(e.Hop(source), 0);
    e->SetProperty(TralvoPropertyStretchFactor, 1.5L);
    ASSERT_TRUE(e->factorChanged);
    const long double start = e->bandTargetTime[0];
    ASSERT_GT(e.Hop(source), 0);
    EXPECT_EQ(e->framesProduced, 684u);
    EXPECT_EQ(e->bandTargetTime[0], start + 684.0L * (1.0L / 1.5L));
    for (int64_t b = 1; b < 4; ++b) EXPECT_EQ(e->bandTargetTime[b], e->bandTargetTime[0]);
}

TEST(Driver, FadeInBlendsFromRawInput)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel1);
    const int64_t length = 684;
    std::vector<float> block(length, 1.0f);
    float *out[1] = {block.data()};
    for (int64_t k = 0; k < length; ++k) e->primedInput[0][k] = -0.5f;
    e->FadeIn(out, length);
    EXPECT_EQ(block[0], -0.5f);
    const float step = 1.0f / 684.0f;
    for (int64_t k = 1; k < length; ++k) {
        const float c = static_cast<float>(k) * step;
        ASSERT_EQ(Bits(block[k]), Bits(c * 1.0f + (1.0f - c) * -0.5f)) << k;
    }
}

// The first call primes raw input frames 0 ... and blends from them into the
// processed block. Mode 201 uses the raw frames unfiltered, so an engine
// that skips the start-of-stream steps gives the processed block alone; at
// pitch 1 the resampler passes block frame k + 1 to output k (to 1e-7 per
// tap), so output k ≈ c · processed + (1 − c) · raw[k + 1], c = (k + 1) / 512.
TEST(Driver, FirstBlockStartsFromRawInput)
{
    const std::vector<float> input = Tone(20000, 261.6, 0.8);
    Engine a(TralvoModeSingleBandShort, TralvoQualityLevel0);
    Engine b(TralvoModeSingleBandShort, TralvoQualityLevel0);
    b->atStreamStart = false;
    Source sa, sb;
    sa.signal = input;
    sb.signal = input;
    const int64_t na = a.Hop(sa);
    const int64_t nb = b.Hop(sb);
    ASSERT_EQ(na, 512 - 13);
    ASSERT_EQ(nb, na);
    for (int64_t k = 0; k < 2048; ++k) ASSERT_EQ(a->primedInput[0][k], input[k]) << k;
    double worst = 0;
    for (int64_t k = 0; k < na; ++k) {
        const float c = static_cast<float>(k + 1) / 512.0f;
        const double expected = c * b->outputBuffers[0][k] + (1 - c) * input[k + 1];
        worst = std::fmax(worst, std::fabs(a->outputBuffers[0][k] - expected));
    }
    // 24 taps, each within 1e-7 of the unit impulse, on samples below 2.
    // 23 side taps within 1e-7 of 0 on samples below 2 (4.6e-6), plus the
    // float rounding of the 24-term sum (about 3e-6).
    EXPECT_LT(worst, 1e-5);
    EXPECT_NEAR(a->outputBuffers[0][0], input[1], 0.01);
    EXPECT_FALSE(a->atStreamStart);
}

// A read that finds no input left fails the call, but the block is still
// built and every position moves on.
TEST(Driver, FailedReadInTheLastHop)
{
    // The callback fills the first fetch (8192 frames) and reports the end in
    // the same call, so the feeder holds exactly frames 0 ... 8191.
    auto run = [](uint64_t bandThreeStart, std::vector<float> &block) {
        Engine e(TralvoModeFourBands, TralvoQualityLevel1);
        Source source;
        source.signal = Tone(8192, 440);
        source.endWithLastChunk = true;
        e->bandReadPosition[3] = bandThreeStart;
        e->bandLastReadPosition[3] = static_cast<int64_t>(bandThreeStart);
        e->bandInputTime[3] = bandThreeStart;
        e->bandTargetTime[3] = bandThreeStart;
        const int64_t result = e.Hop(source);
        EXPECT_EQ(e->inputFeeder->windowEnd, 8192);
        EXPECT_EQ(e->bandLastReadPosition[3], static_cast<int64_t>(bandThreeStart + 3 * 171));
        EXPECT_EQ(e->framesProduced, 684u);
        EXPECT_FALSE(e->atStreamStart);
        EXPECT_FALSE(e->isProcessing.load());
        block.assign(e->outputBuffers[0], e->outputBuffers[0] + 684 - 13);
        return result;
    };
    std::vector<float> failed, good;
    // Band 3's hops read at start + j · 171; the fourth at 8192 finds nothing.
    EXPECT_EQ(run(8192 - 3 * 171, failed), 0);
    EXPECT_EQ(run(8192 - 4 * 171, good), 684 - 13);
    double level = 0;
    for (float v : failed) level += std::fabs(v);
    EXPECT_GT(level / failed.size(), 0.05);  // the tone of bands 0 ... 2 is there
}

TEST(Driver, NotSetUpTouchesNothing)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel1);
    Source source;
    source.signal = Tone(20000, 440);
    std::vector<float> block(1000, 9.0f);
    float *out[1] = {block.data()};
    e->isSetUp = false;
    EXPECT_EQ(e->ProcessHop(out, &source), 0);
    e->isSetUp = true;
    for (float v : block) ASSERT_EQ(v, 9.0f);
    EXPECT_EQ(source.calls, 0);
    EXPECT_TRUE(e->atStreamStart);
    EXPECT_FALSE(e->isProcessing.load());
    EXPECT_EQ(e->framesProduced, 0u);
}

// The block is resampled by the pitch factor: 1024 / 2 frames per call once
// the resampler is primed.
TEST(Driver, ResamplesByThePitchFactor)
{
    Engine e(TralvoModeFourBands, TralvoQualityLevel0);
    e->SetProperty(TralvoPropertyPitchFactor, 2.0L);
    Source source;
    source.signal = Tone(100000, 220);
    e.Hop(source);
    for (int call = 0; call < 4; ++call) EXPECT_EQ(e.Hop(source), 512);
    EXPECT_EQ(e->resamplers[0]->ratio, 1024.0L / (1024.0L / 2.0L));
    // The analysis hops shrink by 1 / (pitch × stretch).
    EXPECT_EQ(e->bandTargetTime[0], 5 * 1024 * 0.5L);
}

// A pitch correction in the first call sets the factor while the stream is
// still at its start, so it does not count as a change.
TEST(Driver, CorrectionInFirstCallIsNoFactorChange)
{
    Engine e(TralvoModeSingleBandShort, TralvoQualityLevel1);
    ASSERT_EQ(TralvoSetProperty(TralvoPropertyPitchCorrection, 1.0L, e.handle), 0);
    ASSERT_EQ(TralvoSetProperty(TralvoPropertyCorrectionSmoothing, 3.0L, e.handle), 0);
    Source source;
    source.signal = Tone(40000, 452);
    e.Hop(source);
    EXPECT_NE(e->pitchFactor, 1.0L);
    EXPECT_FALSE(e->factorChanged);
    e.Hop(source);
    EXPECT_TRUE(e->factorChanged);
}
