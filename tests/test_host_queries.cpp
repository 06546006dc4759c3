// What a host learns ahead of a process call through the public header:
// the look-ahead bound holds against the callback's requests over the
// factor range, and the output offset puts onsets where they come out.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tralvo.h"

namespace {

constexpr float kRate = 44100.0f;

// A tone with a vibrato over a little noise, so that every band has a
// period to find and every read position moves.
float Sample(long i)
{
    const double t = (double)i / kRate;
    const double f = 180.0 * (1.0 + 0.02 * std::sin(2 * M_PI * 3 * t));
    double v = 0.3 * std::sin(2 * M_PI * f * t) + 0.2 * std::sin(2 * M_PI * 3.01 * f * t);
    v += 0.05 * std::sin(2 * M_PI * 5000.0 * t + 3 * std::sin(2 * M_PI * 0.7 * t));
    return (float)v;
}

struct Source {
    long position = 0;
    long frames = 0;
    long requested = 0;  // frames asked for during the current process call
    long calls = 0;
};

long Read(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    s->requested += frames;
    ++s->calls;
    long n = 0;
    for (; n < frames && s->position < s->frames; ++n, ++s->position) channels[0][n] = Sample(s->position);
    return n;
}

struct Case {
    long mode, quality;
    double stretch, pitch;
    bool correct;
    long readAhead;
    long callFrames;
};

std::string Name(const Case &c)
{
    char text[128];
    std::snprintf(text, sizeof text, "m%ld_q%ld_s%g_p%g%s_ra%ld_call%ld", c.mode, c.quality, c.stretch, c.pitch,
                  c.correct ? "_correct" : "", c.readAhead, c.callFrames);
    std::string name = text;
    for (char &ch : name)
        if (ch == '.') ch = 'p';
    return name;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << Name(c);
}

class Lookahead : public ::testing::TestWithParam<Case> {};

// Before every process call the bound is read; the frames the callback is
// asked for during the call never exceed it. The calls go on past the end
// of the input (where the bound is 0 and no callback is made).
TEST_P(Lookahead, HoldsAgainstTheCallbacksRequests)
{
    const Case &c = GetParam();
    long error = 0;
    TralvoHandle h = TralvoCreateMultichannel(c.mode, c.quality, 1, kRate, Read, &error);
    ASSERT_NE(h, nullptr) << TralvoErrorMessage(error);
    TralvoSetProperty(TralvoPropertyStretchFactor, c.stretch, h);
    TralvoSetProperty(TralvoPropertyPitchFactor, c.pitch, h);
    TralvoSetProperty(TralvoPropertyInputReadAhead, c.readAhead, h);
    if (c.correct) TralvoSetProperty(TralvoPropertyPitchCorrection, 1, h);
    Source source;
    source.frames = (long)(0.6 * kRate);
    std::vector<float> buffer((size_t)c.callFrames);
    float *channels[1] = {buffer.data()};
    long worstSlack = -1, calls = 0;
    double tightest = 0.0;
    const long limit = (long)(40.0 * c.stretch * source.frames) + 100000;
    for (long out = 0; out < limit; out += c.callFrames, ++calls) {
        const long bound = TralvoGetInputLookahead(c.callFrames, h);
        source.requested = 0;
        const long r = TralvoProcess(channels, c.callFrames, &source, h);
        ASSERT_LE(source.requested, bound) << "call " << calls;
        if (source.requested > 0) {
            tightest = std::max(tightest, (double)source.requested / (double)bound);
            worstSlack = std::max(worstSlack, bound - source.requested);
        }
        if (r == 0) break;
    }
    TralvoDestroy(h);
    std::printf("[lookahead] %s: %ld calls, largest request / bound %.2f\n", Name(c).c_str(), calls, tightest);
    EXPECT_GT(tightest, 0.0);
}

std::vector<Case> LookaheadCases()
{
    std::vector<Case> cases;
    const double factors[][2] = {{1.0, 1.0}, {1.5, 1.19}, {0.1, 0.1}, {0.1, 10.0}, {10.0, 0.1},
                                 {10.0, 10.0}, {0.5, 2.0}, {3.0, 0.3}};
    for (long mode = 200; mode <= 205; ++mode)
        for (const auto &f : factors) cases.push_back({mode, 301, f[0], f[1], false, 4096, 512});
    // Pitch correction (its pitch moves from run to run), also stored in a
    // band mode, where it runs too.
    cases.push_back({200, 300, 1.2, 1.0, true, 4096, 512});
    cases.push_back({201, 301, 0.7, 1.0, true, 4096, 4096});
    cases.push_back({203, 301, 1.3, 1.0, true, 4096, 700});
    // Read-ahead, qualities and host call sizes.
    cases.push_back({201, 303, 1.5, 1.0, false, 0, 512});
    cases.push_back({203, 300, 0.8, 1.3, false, 0, 1});
    cases.push_back({204, 302, 2.0, 0.8, false, 1000, 64});
    cases.push_back({205, 300, 1.0, 1.0, false, 4096, 20000});
    cases.push_back({202, 303, 0.3, 3.0, false, 4096, 3000});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Factors, Lookahead, ::testing::ValuesIn(LookaheadCases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return Name(info.param); });

// ---- After live changes ----

// Seven pitches and five stretches across the range: prime counts, so that
// walking the values with a stride d from the first comes back to it after
// one change per value, and the strides 1 .. count − 1 make every ordered
// pair of values once.
const std::vector<double> kLivePitches = {0.1, 0.25, 0.5, 1.0, 2.0, 4.0, 10.0};
const std::vector<double> kLiveStretches = {0.1, 0.5, 1.0, 2.0, 10.0};
constexpr int kCallsPerChange = 30;
constexpr int kCallsBeforeChanges = 6;

std::vector<double> EveryPairOnce(const std::vector<double> &values)
{
    const size_t n = values.size();
    std::vector<double> walk = {values[0]};
    for (size_t stride = 1; stride < n; ++stride)
        for (size_t k = 1; k <= n; ++k) walk.push_back(values[(k * stride) % n]);
    return walk;
}

// Host call sizes, log-uniform over 1 .. 8191 frames, from a 32-bit linear
// congruential generator (a fixed sequence, unlike the standard library's
// distributions).
long NextCallFrames(uint32_t &state)
{
    state = state * 1664525u + 1013904223u;
    return (long)std::exp2(13.0 * (double)(state >> 8) / 16777216.0);
}

struct LiveCase {
    long mode;
    long changed;  // the factor changed live: pitch or stretch
    double fixed;  // the other factor
    bool correct;
};

std::string LiveName(const LiveCase &c)
{
    char text[96];
    std::snprintf(text, sizeof text, "m%ld_%s_%s%g%s", c.mode,
                  c.changed == TralvoPropertyPitchFactor ? "pitches" : "stretches",
                  c.changed == TralvoPropertyPitchFactor ? "s" : "p", c.fixed, c.correct ? "_correct" : "");
    std::string name = text;
    for (char &ch : name)
        if (ch == '.') ch = 'p';
    return name;
}

void PrintTo(const LiveCase &c, std::ostream *os)
{
    *os << LiveName(c);
}

class LiveLookahead : public ::testing::TestWithParam<LiveCase> {};

// One stream goes through every ordered pair of values of the changed
// factor by live changes, with kCallsPerChange calls of random sizes after
// each; before every call the bound is read, and the frames the callback is
// asked for during the call never exceed it. A change waits for the next
// driver block and a pitch change glides in over the blocks after it, so
// the calls after a change meet the block in hand, the glide and, for small
// calls, the next change while a glide is pending or under way.
TEST_P(LiveLookahead, HoldsAfterEveryChange)
{
    const LiveCase &c = GetParam();
    const std::vector<double> walk = EveryPairOnce(c.changed == TralvoPropertyPitchFactor ? kLivePitches : kLiveStretches);
    long error = 0;
    TralvoHandle h = TralvoCreateMultichannel(c.mode, TralvoQualityLevel1, 1, kRate, Read, &error);
    ASSERT_NE(h, nullptr) << TralvoErrorMessage(error);
    const long fixedId = c.changed == TralvoPropertyPitchFactor ? TralvoPropertyStretchFactor : TralvoPropertyPitchFactor;
    TralvoSetProperty(fixedId, c.fixed, h);
    TralvoSetProperty(c.changed, walk[0], h);
    TralvoSetProperty(TralvoPropertyInputReadAhead, 0, h);
    if (c.correct) TralvoSetProperty(TralvoPropertyPitchCorrection, 1, h);
    Source source;
    source.frames = LONG_MAX;
    std::vector<float> buffer(8192);
    float *channels[1] = {buffer.data()};
    uint32_t state = (uint32_t)c.mode * 7919u + (uint32_t)(c.fixed * 100.0);
    double tightest = 0.0;
    long calls = 0;
    for (size_t k = 0; k < walk.size(); ++k) {
        if (k > 0) {
            ASSERT_EQ(TralvoSetFactorLive(c.changed, walk[k], h), 0);
        }
        for (int i = 0; i < (k == 0 ? kCallsBeforeChanges : kCallsPerChange); ++i, ++calls) {
            const long frames = NextCallFrames(state);
            const long bound = TralvoGetInputLookahead(frames, h);
            source.requested = 0;
            ASSERT_EQ(TralvoProcess(channels, frames, &source, h), frames);
            ASSERT_LE(source.requested, bound) << "change " << walk[k - (k > 0)] << " -> " << walk[k] << ", call " << i
                                               << " of " << frames << " frames";
            if (source.requested > 0) tightest = std::max(tightest, (double)source.requested / (double)bound);
        }
    }
    TralvoDestroy(h);
    std::printf("[live lookahead] %s: %zu changes, %ld calls, largest request / bound %.2f\n", LiveName(c).c_str(),
                walk.size() - 1, calls, tightest);
}

std::vector<LiveCase> LiveCases()
{
    std::vector<LiveCase> cases;
    for (long mode = 200; mode <= 205; ++mode) {
        for (double stretch : kLiveStretches) cases.push_back({mode, TralvoPropertyPitchFactor, stretch, false});
        // The pitch correction owns the pitch: the stretch changes, and the
        // bound covers every pitch the correction may set.
        cases.push_back({mode, TralvoPropertyStretchFactor, 1.0, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Walks, LiveLookahead, ::testing::ValuesIn(LiveCases()),
                         [](const ::testing::TestParamInfo<LiveCase> &info) { return LiveName(info.param); });

// ---- Call sizes up to LONG_MAX ----

struct LimitCase {
    long mode;
    double stretch, pitch;
    double livePitch;  // 0: no live change
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.mode << " stretch " << c.stretch << " pitch " << c.pitch << " live pitch " << c.livePitch;
}

class LookaheadLimit : public ::testing::TestWithParam<LimitCase> {};

// A larger call never needs less input: the bound does not fall as the call
// grows, on doublings from one frame up to LONG_MAX, at the start of a
// stream, after a few calls and after a live change. A call of n frames
// needs at least n / stretch frames of input, more than LONG_MAX / 10 for
// LONG_MAX; with a stretch of 1 and less that is more than LONG_MAX, so the
// bound is LONG_MAX, where it stops.
TEST_P(LookaheadLimit, GrowsWithTheCallUpToLongMax)
{
    const LimitCase &c = GetParam();
    TralvoHandle h = TralvoCreateMultichannel(c.mode, TralvoQualityLevel1, 1, kRate, Read, nullptr);
    ASSERT_NE(h, nullptr);
    TralvoSetProperty(TralvoPropertyStretchFactor, c.stretch, h);
    TralvoSetProperty(TralvoPropertyPitchFactor, c.pitch, h);
    Source source;
    source.frames = LONG_MAX;
    std::vector<float> buffer(1000);
    float *channels[1] = {buffer.data()};
    for (int stage = 0; stage < 3; ++stage) {
        if (stage == 1) {
            for (int i = 0; i < 5; ++i) ASSERT_EQ(TralvoProcess(channels, 1000, &source, h), 1000);
        }
        if (stage == 2) {
            if (c.livePitch == 0.0) break;
            ASSERT_EQ(TralvoSetFactorLive(TralvoPropertyPitchFactor, c.livePitch, h), 0);
        }
        std::vector<long> frames;
        for (long f = 1; f <= LONG_MAX / 2; f *= 2) frames.push_back(f);
        frames.insert(frames.end(), {LONG_MAX / 2 + 1, LONG_MAX - 1, LONG_MAX});
        long previous = 0;
        for (long f : frames) {
            const long bound = TralvoGetInputLookahead(f, h);
            ASSERT_GE(bound, previous) << "stage " << stage << ", " << f << " frames";
            previous = bound;
        }
        EXPECT_GE(previous, LONG_MAX / 10) << "stage " << stage;
        if (c.stretch <= 1.0) {
            EXPECT_EQ(previous, LONG_MAX) << "stage " << stage;
        }
    }
    TralvoDestroy(h);
}

INSTANTIATE_TEST_SUITE_P(Factors, LookaheadLimit,
                         ::testing::Values(LimitCase{200, 1.0, 1.0, 0.5}, LimitCase{201, 0.1, 10.0, 0.1},
                                           LimitCase{202, 10.0, 0.1, 10.0}, LimitCase{203, 0.5, 2.0, 0.0},
                                           LimitCase{205, 10.0, 10.0, 0.1}, LimitCase{204, 0.1, 0.1, 4.0}));

}  // namespace

namespace {

// ---- The output offset ----

constexpr double kToneHz = 220.0;
constexpr long kBurstStart = 44100;   // 1 s
constexpr long kBurstLength = 13230;  // 0.3 s

float BurstSample(long i)
{
    if (i < kBurstStart || i >= kBurstStart + kBurstLength) return 0.0f;
    const double t = (double)i / kRate;
    double v = 0.0;
    for (int k = 1; k <= 4; ++k) v += 0.25 * std::sin(2 * M_PI * k * kToneHz * t) / k;
    return (float)v;
}

long ReadBurst(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < s->frames; ++n, ++s->position) channels[0][n] = BurstSample(s->position);
    return n;
}

// The energy centroid of x over [from, to), in frames.
double Centroid(const std::vector<float> &x, long from, long to)
{
    double weighted = 0.0, energy = 0.0;
    for (long i = std::max(0L, from); i < std::min((long)x.size(), to); ++i) {
        const double e = (double)x[(size_t)i] * x[(size_t)i];
        weighted += e * (double)i;
        energy += e;
    }
    return energy > 0.0 ? weighted / energy : -1.0;
}

struct OffsetCase {
    long mode, quality;
    double stretch, pitch;
    long lowestLag;  // the period search's shortest lag in the bands of the tone, in frames (1: mode 200)
};

void PrintTo(const OffsetCase &c, std::ostream *os)
{
    *os << c.mode << "/" << c.quality << " stretch " << c.stretch << " pitch " << c.pitch;
}

class OutputOffset : public ::testing::TestWithParam<OffsetCase> {};

// A tone burst's energy centroid comes out where stretch · x + offset says,
// up to the pull-back of the read positions toward whole periods: it moves
// content by less than one period b of the tone in input frames, early when
// stretching and late when compressing, R · b / pitch in output frames (R =
// pitch × stretch), with b the first multiple of the tone's period at or
// above the period search's shortest lag (in mode 200 the tone's period
// itself). 3 ms on either side cover the centroid's measure. Where the
// offset is larger than that window, the burst measured against stretch · x
// alone must miss it: the offset is needed.
TEST_P(OutputOffset, PutsABurstWhereItComesOut)
{
    const OffsetCase &c = GetParam();
    TralvoHandle h = TralvoCreateMultichannel(c.mode, c.quality, 1, kRate, ReadBurst, nullptr);
    ASSERT_NE(h, nullptr);
    TralvoSetProperty(TralvoPropertyStretchFactor, c.stretch, h);
    TralvoSetProperty(TralvoPropertyPitchFactor, c.pitch, h);
    const double offset = TralvoGetOutputOffset(h);
    Source source;
    source.frames = 2 * kBurstStart + kBurstLength;
    std::vector<float> out, buffer(1024);
    float *channels[1] = {buffer.data()};
    for (;;) {
        const long r = TralvoProcess(channels, 1024, &source, h);
        out.insert(out.end(), buffer.begin(), buffer.begin() + TralvoGetDeliveredFrames(h));
        if (r == 0) break;
    }
    TralvoDestroy(h);

    const double total = c.stretch * c.pitch;
    const double period = kRate / kToneHz;
    const double b = std::ceil((double)c.lowestLag / period) * period;
    const double pullBack = total * b / c.pitch;
    const double margin = 0.003 * kRate;
    const double low = total > 1.0 ? -pullBack - margin : -margin;
    const double high = total < 1.0 ? pullBack + margin : margin;
    const double nominal = c.stretch * (kBurstStart + 0.5 * kBurstLength);
    const long reach = (long)(0.5 * kRate);
    const double centroid = Centroid(out, (long)(c.stretch * kBurstStart) - reach,
                                     (long)(c.stretch * (kBurstStart + kBurstLength)) + reach);
    const double error = centroid - (nominal + offset);
    std::printf("[offset] mode %ld/%ld stretch %g pitch %g: offset %.0f, error %.0f frames (window %.0f .. %.0f)\n",
                c.mode, c.quality, c.stretch, c.pitch, offset, error, low, high);
    EXPECT_GE(error, low);
    EXPECT_LE(error, high);
    if (std::fabs(offset) > high - low) {
        const double uncompensated = centroid - nominal;
        EXPECT_FALSE(uncompensated >= low && uncompensated <= high) << uncompensated;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Factors, OutputOffset,
    ::testing::Values(OffsetCase{201, 301, 1.0, 1.0, 256}, OffsetCase{201, 301, 2.0, 1.0, 256},
                      OffsetCase{201, 301, 4.0, 1.0, 256}, OffsetCase{201, 301, 0.5, 1.0, 256},
                      OffsetCase{201, 300, 2.0, 0.8, 256}, OffsetCase{201, 301, 1.0, 1.5, 256},
                      OffsetCase{200, 301, 2.0, 1.0, 1}, OffsetCase{200, 301, 4.0, 1.0, 1},
                      OffsetCase{200, 300, 3.0, 1.0, 1}, OffsetCase{200, 301, 0.5, 1.5, 1},
                      OffsetCase{203, 301, 2.0, 1.0, 511}, OffsetCase{203, 301, 4.0, 1.0, 511},
                      OffsetCase{203, 301, 0.5, 1.2, 511}, OffsetCase{205, 300, 3.0, 1.0, 512}),
    [](const ::testing::TestParamInfo<OffsetCase> &info) {
        char text[64];
        std::snprintf(text, sizeof text, "m%ld_q%ld_s%g_p%g", info.param.mode, info.param.quality,
                      info.param.stretch, info.param.pitch);
        std::string name = text;
        for (char &ch : name)
            if (ch == '.') ch = 'p';
        return name;
    });

}  // namespace

namespace {

// ---- Short deliveries ----

struct Trickle {
    long position = 0;
    long frames = 0;
    long perCall = 0;  // at most this many frames per callback call; 0: all asked for
};

long ReadTrickle(float **channels, long frames, void *userData)
{
    Trickle *t = static_cast<Trickle *>(userData);
    long n = 0;
    const long most = t->perCall > 0 ? std::min(frames, t->perCall) : frames;
    for (; n < most && t->position < t->frames; ++n, ++t->position) channels[0][n] = Sample(t->position);
    return n;
}

// The stream's frames and the share of them that are silent (below -100 dB).
std::pair<long, double> StreamOf(long perCall)
{
    TralvoHandle h = TralvoCreate(TralvoModeSingleBandShort, TralvoQualityLevel1, 1, kRate, ReadTrickle);
    Trickle t;
    t.frames = (long)kRate;
    t.perCall = perCall;
    std::vector<float> buffer(4096);
    float *channels[1] = {buffer.data()};
    long frames = 0, silent = 0;
    for (;;) {
        const long r = TralvoProcess(channels, 4096, &t, h);
        const long n = TralvoGetDeliveredFrames(h);
        for (long i = 0; i < n; ++i) silent += std::fabs(buffer[(size_t)i]) < 1e-5f;
        frames += n;
        if (r == 0 || frames > 5000000) break;
    }
    TralvoDestroy(h);
    return {frames, (double)silent / (double)frames};
}

// What the callback's comment warns of: a callback that hands out 100 frames
// a call, where the engine asks for its need plus a read-ahead of 4096,
// turns 1 s of input into a stream some 44 times as long and almost all
// silent; one that fills every request keeps the length of the input.
TEST(ShortDeliveries, BecomeSilence)
{
    const auto full = StreamOf(0);
    const auto trickle = StreamOf(100);
    std::printf("[short deliveries] whole requests: %ld frames, %.1f %% silent; 100 a call: %ld frames, %.1f %% silent\n",
                full.first, 100.0 * full.second, trickle.first, 100.0 * trickle.second);
    // The stream runs on some 0.15 s past the input's end, in silence.
    EXPECT_LT(std::fabs((double)full.first / kRate - 1.0), 0.3);
    EXPECT_LT(full.second, 0.2);
    EXPECT_GT((double)trickle.first / kRate, 30.0);
    EXPECT_GT(trickle.second, 0.95);
}

}  // namespace
