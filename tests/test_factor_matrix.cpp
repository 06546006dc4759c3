// The whole factor range, every mode: the stream is finite, it ends, its
// length lies within the bounds its block structure allows, and a chirp's
// output frequency shows that every part of the output comes from the
// input time the time line (and the output offset) says.
//
// Why the bounds are what they are. One run of the driver turns blockLength
// frames of input time (divided by R = pitch × stretch) into blockLength /
// pitch frames of output, so the stream can only end on a block: within one
// block's output of where the input (and the read-ahead the feeder holds
// behind it) runs out, and a frame length and a band delay earlier, since a
// block is dropped when one of its reads reaches past the held input. Its
// content lags the time line by the output offset (a frame centre divided
// by R, in input time), which only the lead of the stream's start and the
// end of its input bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/StretchEngine.h"
#include "tralvo.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr double kLow = 500.0, kHigh = 1800.0;  // chirp range: within the output's band at pitch 0.1 and 10

struct Cell {
    long mode;
    double stretch, pitch;
};

std::string Name(const Cell &c)
{
    char text[64];
    std::snprintf(text, sizeof text, "m%ld_s%g_p%g", c.mode, c.stretch, c.pitch);
    std::string name = text;
    for (char &ch : name)
        if (ch == '.') ch = 'p';
    return name;
}

void PrintTo(const Cell &c, std::ostream *os)
{
    *os << Name(c);
}

// The input's length: long enough to show the time line in the output,
// short enough that the slow cells stay quick.
long InputFrames(const Cell &c)
{
    if (c.stretch <= 0.3) return (long)(6.0 * kRate);  // an output of 0.6 s at least
    const double seconds = c.pitch >= 3.0 || c.stretch >= 3.0 ? 0.5 : 2.0;
    return (long)(seconds * kRate);
}

// An exponential chirp from kLow to kHigh over `frames` frames.
std::vector<float> Chirp(long frames)
{
    std::vector<float> x((size_t)frames);
    const double k = std::log(kHigh / kLow) / (double)frames;
    for (long i = 0; i < frames; ++i) {
        const double phase = 2 * M_PI * kLow / kRate * (std::exp(k * (double)i) - 1.0) / k;
        x[(size_t)i] = (float)(0.5 * std::sin(phase));
    }
    return x;
}

// Input time (frames) at which the chirp has frequency f.
double ChirpTime(double f, long frames)
{
    return std::log(f / kLow) / std::log(kHigh / kLow) * (double)frames;
}

struct Source {
    const std::vector<float> *x;
    long position = 0;
};

long Read(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < (long)s->x->size(); ++n) channels[0][n] = (*s->x)[(size_t)s->position++];
    return n;
}

// The strongest frequency in x[from, from + length) within [lo, hi]: a
// Hann-windowed DFT scanned in quarter bins, then golden-section refined.
double PeakFrequency(const std::vector<float> &x, long from, long length, double lo, double hi)
{
    std::vector<double> seg((size_t)length);
    for (long i = 0; i < length; ++i)
        seg[(size_t)i] = x[(size_t)(from + i)] * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / length));
    auto magnitude = [&](double f) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI * f / kRate);
        std::complex<double> z = 1.0, acc = 0.0;
        for (long i = 0; i < length; ++i) {
            acc += seg[(size_t)i] * z;
            z *= w;
        }
        return std::abs(acc);
    };
    const double step = kRate / length / 4;
    double best = lo, bestMagnitude = -1;
    for (double f = lo; f <= hi; f += step) {
        const double m = magnitude(f);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    double a = best - step, b = best + step;
    for (int i = 0; i < 30; ++i) {
        const double c1 = b - 0.618 * (b - a), d = a + 0.618 * (b - a);
        if (magnitude(c1) > magnitude(d))
            b = d;
        else
            a = c1;
    }
    return 0.5 * (a + b);
}

// The driver block of a mode at quality 1 (frames before resampling), its
// longest frame and the read-ahead the feeder keeps behind the input.
struct Layout {
    long block, longest;
};

Layout LayoutOf(long mode)
{
    if (mode == 200) return {683, 4096};
    if (mode == 201) return {341, 2048};
    if (mode == 202 || mode == 203) return {684, 4096};
    return {680, 4096};
}

class FactorMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FactorMatrix, KeepsToTheTimeLine)
{
    const Cell &c = GetParam();
    const long frames = InputFrames(c);
    const std::vector<float> input = Chirp(frames);
    TralvoHandle h = TralvoCreateMultichannel(c.mode, TralvoQualityLevel1, 1, kRate, Read, nullptr);
    ASSERT_NE(h, nullptr);
    TralvoSetProperty(TralvoPropertyStretchFactor, c.stretch, h);
    TralvoSetProperty(TralvoPropertyPitchFactor, c.pitch, h);
    const double offset = TralvoGetOutputOffset(h);
    // Each band's own offset: the bands part at the smallest factors, so an
    // output frame's time depends on the band that carries its frequency.
    const StretchEngine *engine = static_cast<const StretchEngine *>(h);
    std::vector<double> bandOffsets, bandLow;
    for (int64_t b = 0; b < engine->bandCount; ++b) {
        bandOffsets.push_back(engine->BandOutputOffset(b));
        bandLow.push_back(engine->scaledBandEdge[b]);
    }
    Source source{&input};
    std::vector<float> out, buffer(2048);
    float *channels[1] = {buffer.data()};
    const double nominal = std::round((double)frames * c.stretch);
    const Layout layout = LayoutOf(c.mode);
    const double total = c.stretch * c.pitch;
    const double blockOut = (double)layout.block / c.pitch;
    const double readAhead = 4096.0;
    // Upper bound: the held input and read-ahead plus a frame and the
    // largest band delay (1.1 × 2048) past the end, one more block, the
    // output offset when it is positive.
    const double most = c.stretch * ((double)frames + readAhead + layout.longest + 2253.0) + 2 * blockOut +
                        std::max(0.0, offset) + 64.0;
    bool ended = false;
    for (int call = 0; call < 100000 && (double)out.size() <= most; ++call) {
        const long r = TralvoProcess(channels, 2048, &source, h);
        out.insert(out.end(), buffer.begin(), buffer.begin() + TralvoGetDeliveredFrames(h));
        if (r == 0) {
            ended = true;
            break;
        }
    }
    TralvoDestroy(h);
    ASSERT_TRUE(ended) << "the stream went on past " << most << " frames";
    for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;

    // Lower bound: the input less a frame, a band delay, a period and one
    // block's input before the end, less one block's output and the 13
    // frames the resampler holds back.
    const double least = c.stretch * ((double)frames - 2.0 * layout.longest - 2253.0) - 2 * blockOut - 13.0;
    EXPECT_GE((double)out.size(), least) << "nominal " << nominal;
    EXPECT_LE((double)out.size(), most) << "nominal " << nominal;

    // The time line: output frame y shows input time (y − offset) / stretch,
    // with the offset of the band whose range holds the input frequency.
    // Tolerance in input time: a period of the pull-back (at most half the
    // longest frame), the frames that overlap-add into one output sample (up
    // to a frame length of input time, or one analysis hop of
    // blockLength / R when those hops are longer), the measuring window
    // (8192 output frames) and the chirp's frequency resolution.
    const long window = 8192;
    const double hop = (double)layout.block / total;
    const double tolerance = layout.longest / 2.0 + std::max((double)layout.longest, hop) +
                             0.5 * window / c.stretch + 0.01 * frames;
    int measured = 0;
    for (long y = window; y + window < (long)out.size(); y += window) {
        double energy = 0.0;
        for (long i = y; i < y + window; ++i) energy += (double)out[(size_t)i] * out[(size_t)i];
        if (std::sqrt(energy / window) < 0.05) continue;  // the silence after the input (the chirp's RMS is 0.35)
        const double f = PeakFrequency(out, y, window, 0.8 * kLow * c.pitch, 1.2 * kHigh * c.pitch) / c.pitch;
        size_t band = 0;
        while (band + 1 < bandLow.size() && f >= bandLow[band + 1]) ++band;
        const double expected = ((double)y + window / 2 - bandOffsets[band]) / c.stretch;
        const double shown = ChirpTime(f, frames);
        ++measured;
        // Before the input's first tenth (the smallest factors in the band
        // modes lag by seconds) the output shows the input's start; after
        // its last tenth, its end; the chirp's range edges read in between.
        if (expected < 0.1 * frames) {
            EXPECT_LE(shown, 0.1 * frames + tolerance) << "output frame " << y << ", " << f << " Hz";
            continue;
        }
        if (expected > 0.9 * frames) {
            // Past the input's end the output is silence: nothing to read.
            if (expected - tolerance > frames) continue;
            EXPECT_GE(shown, 0.9 * frames - tolerance) << "output frame " << y << ", " << f << " Hz";
            continue;
        }
        EXPECT_NEAR(shown, expected, tolerance) << "output frame " << y << ", " << f << " Hz";
    }
    EXPECT_GE(measured, 1) << "no window to measure";
}

std::vector<Cell> Cells()
{
    std::vector<Cell> cells;
    const double factors[] = {0.1, 0.3, 1.0, 3.0, 10.0};
    for (long mode = 200; mode <= 205; ++mode)
        for (double s : factors)
            for (double p : factors) cells.push_back({mode, s, p});
    return cells;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, FactorMatrix, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<Cell> &info) { return Name(info.param); });

}  // namespace
