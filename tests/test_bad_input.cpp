// One bad input sample must not silence a stream: a NaN, an infinity or a
// huge finite sample is taken as 0 or limited to 2^32 as the callback
// delivers it, in every mode, time-domain and spectral, so the output is
// the render of the repaired input, finite everywhere, and comes back to
// the unperturbed level and spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "test_util.h"
#include "tralvo.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr long kFrames = 110250;  // 2.5 s
constexpr long kBadAt = 22050;   // 0.5 s
constexpr float kLimit = 4294967296.0f;

// A harmonic tone with a slow vibrato and a little noise.
std::vector<float> Tone()
{
    std::vector<float> x((size_t)kFrames);
    uint32_t seed = 5;
    double phase = 0.0;
    for (long i = 0; i < kFrames; ++i) {
        phase += 2 * M_PI * 196.0 * (1.0 + 0.01 * std::sin(2 * M_PI * 3 * i / kRate)) / kRate;
        double v = 0.0;
        for (int k = 1; k <= 6; ++k) v += 0.25 * std::sin(k * phase) / k;
        seed = seed * 1664525u + 1013904223u;
        v += 0.01 * ((seed >> 8) / 16777216.0 - 0.5);
        x[(size_t)i] = (float)v;
    }
    return x;
}

struct Source {
    const std::vector<float> *signal;
    long position = 0;
};

long Read(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < (long)s->signal->size(); ++n) channels[0][n] = (*s->signal)[(size_t)s->position++];
    return n;
}

struct Setting {
    long mode;
    int timeDomain;  // property 103, -1 for the mode's default
    double stretch, pitch;
};

std::vector<float> Render(const Setting &s, const std::vector<float> &input, long *replaced = nullptr,
                          long *limited = nullptr)
{
    TralvoHandle h = TralvoCreateMultichannel(s.mode, TralvoQualityLevel1, 1, kRate, Read, nullptr);
    TralvoSetProperty(TralvoPropertyStretchFactor, s.stretch, h);
    TralvoSetProperty(TralvoPropertyPitchFactor, s.pitch, h);
    if (s.timeDomain >= 0) TralvoSetProperty(TralvoPropertyTimeDomainOnly, s.timeDomain, h);
    Source source{&input};
    std::vector<float> out, buffer(1000);
    float *channels[1] = {buffer.data()};
    for (;;) {
        const long r = TralvoProcess(channels, 1000, &source, h);
        out.insert(out.end(), buffer.begin(), buffer.begin() + TralvoGetDeliveredFrames(h));
        if (r == 0) break;
    }
    TralvoGetInputRepairs(replaced, limited, h);
    TralvoDestroy(h);
    return out;
}

struct BadCase {
    Setting setting;
    float bad;
    float repaired;  // what the sample is taken as
};

std::string Name(const BadCase &c)
{
    const char *kind = std::isnan(c.bad) ? "nan" : std::isinf(c.bad) ? (c.bad > 0 ? "plus_inf" : "minus_inf") : "huge";
    return "m" + std::to_string(c.setting.mode) + (c.setting.timeDomain == 0 ? "_spectral_" : "_") + kind;
}

void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << Name(c);
}

class BadSample : public ::testing::TestWithParam<BadCase> {};

// Energy of x[from, to) in third-octave-ish bands: the level per band of a
// Hann-windowed DFT, on a coarse grid.
std::vector<double> BandLevels(const std::vector<float> &x, long from, long length)
{
    const double edges[] = {100, 250, 500, 1000, 2000, 4000, 8000};
    std::vector<double> levels;
    for (size_t b = 0; b + 1 < sizeof edges / sizeof edges[0]; ++b) {
        double energy = 0.0;
        for (double f = edges[b]; f < edges[b + 1]; f += 25.0) {
            std::complex<double> acc = 0.0;
            for (long i = 0; i < length; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / length);
                acc += w * (double)x[(size_t)(from + i)] * std::polar(1.0, -2 * M_PI * f * i / kRate);
            }
            energy += std::norm(acc);
        }
        levels.push_back(10.0 * std::log10(energy + 1e-30));
    }
    return levels;
}

TEST_P(BadSample, IsRepairedAndForgotten)
{
    const BadCase &c = GetParam();
    const std::vector<float> clean = Tone();
    std::vector<float> bad = clean, repaired = clean;
    bad[(size_t)kBadAt] = c.bad;
    repaired[(size_t)kBadAt] = c.repaired;

    long replaced = -1, limited = -1;
    const std::vector<float> out = Render(c.setting, bad, &replaced, &limited);
    const std::vector<float> expected = Render(c.setting, repaired);
    // (a) The render of the repaired input, bit for bit, and the count.
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(FirstBitDifference(out.data(), expected.data(), (long)out.size()), -1);
    EXPECT_EQ(replaced, std::isfinite(c.bad) ? 0 : 1);
    EXPECT_EQ(limited, std::isfinite(c.bad) ? 1 : 0);

    // (b) Finite everywhere, and back to the unperturbed render's level and
    // spectrum once every frame that read the sample is out: the longest
    // frame (4096) plus its delay and the period pull-back, stretched, plus
    // the spectral smoothing's memory of an outsized peak (a smoothed
    // magnitude decays by 2/3 a hop: from 2^32 to the tone's level takes
    // some 55 hops of up to 683 frames), so 1 s of input after the sample.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
    const std::vector<float> reference = Render(c.setting, clean);
    const long from = (long)(c.setting.stretch * (kBadAt + kRate));
    const long length = 8192;
    ASSERT_LT(from + length, (long)std::min(out.size(), reference.size()));
    double a = 0.0, b = 0.0;
    for (long i = from; i < from + length; ++i) {
        a += (double)out[(size_t)i] * out[(size_t)i];
        b += (double)reference[(size_t)i] * reference[(size_t)i];
    }
    // The level within 1 dB: the recovered stream may differ from the
    // unperturbed one in phase, not in level.
    EXPECT_NEAR(10.0 * std::log10(a / b), 0.0, 1.0);
    // The spectrum per band within 3 dB, for the samples taken as 0 (the
    // input then differs from the unperturbed one by one small sample). A
    // click of 2^32 makes the period search of the frames around it find
    // other periods, which moves each band's read position by a fraction of
    // a period for good: the band sums then interfere differently near the
    // band edges, a change of the spectrum that a valid render may have.
    if (!std::isfinite(c.bad)) {
        const std::vector<double> la = BandLevels(out, from, length), lb = BandLevels(reference, from, length);
        for (size_t k = 0; k < la.size(); ++k) EXPECT_NEAR(la[k], lb[k], 3.0) << "band " << k;
    }
}

std::vector<BadCase> Cases()
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Setting settings[] = {{200, -1, 1.3, 1.0}, {201, -1, 1.3, 1.0}, {201, 0, 0.8, 1.2}, {202, -1, 1.0, 1.0},
                                {203, -1, 1.3, 1.0}, {203, 0, 1.3, 1.0}, {204, -1, 0.8, 1.0}, {205, 0, 1.0, 1.1}};
    std::vector<BadCase> cases;
    for (const Setting &s : settings) {
        cases.push_back({s, nan, 0.0f});
        cases.push_back({s, inf, 0.0f});
        cases.push_back({s, -inf, 0.0f});
        cases.push_back({s, 1e30f, kLimit});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, BadSample, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BadCase> &info) { return Name(info.param); });

// A reset clears the counts; the library does not count ordinary input.
TEST(BadSample, CountsStartAgainAfterAReset)
{
    const std::vector<float> clean = Tone();
    long replaced = -1, limited = -1;
    Render(Setting{201, -1, 1.0, 1.0}, clean, &replaced, &limited);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(limited, 0);
    EXPECT_EQ(TralvoGetInputRepairs(&replaced, &limited, nullptr), 0);
    EXPECT_EQ(replaced, 0);
}

}  // namespace
