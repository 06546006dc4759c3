// Finite input gives finite output: backgrounds at the end of the float
// range (1e-38, denormals of 1e-40 and 1e-44, a denormal of alternating
// sign, a noise tail that decays through the denormals to zero) with one
// full-scale click per second, in every mode and form, with formant factors,
// the band limit and two channels.
//
// A click over such a background can leave a bin of the spectral analysis
// with a denormal real part beside an ordinary imaginary part, whose phase
// was once inf / inf, a NaN. A NaN phase spreads over the whole rebuilt
// frame (every sample of the inverse transform sums every bin) and from
// there into every later output sample that the frame reaches, so the first
// output frame that depends on the faulty analysis is the first one that
// was not finite. Each row records that frame as the library wrote it
// before the mend (-1: that render was finite throughout) and the hash of
// the frames before it (of the whole stream for a finite render): the
// output must be finite now and keep those frames bit for bit.
//
// TRALVO_FINITE_PRINT=1 prints each row's first non-finite frame and the hash
// of the frames before it as this build measures them, in the form of the
// table, for recording rows that are added.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tralvo.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr long kClickPeriod = 44100;  // one click per second
constexpr long kCallFrames = 512;

enum Background { k1e38, k1e40, k1e44, kAlternating, kTail };

// The tail: noise of amplitude 0.25 falling by 34 decades a second, so that
// it passes the smallest normal float near 1.08 s and is zero from 1.31 s.
constexpr double kTailStart = 0.25;
const double kTailStep = std::pow(10.0, -34.0 / 44100.0);

struct FiniteRow {
    const char *name;
    long mode;
    bool spectral;  // property 103 set to 0 (mode 200 is spectral anyway)
    long quality;
    Background background;
    long click;  // frame of the click within each second
    int channels;
    double stretch;
    double pitch;
    double formant;
    bool bandLimit;
    bool correction;  // the pitch correction to the nearest semitone, smoothing 2
    float seconds;
    long firstFaulty;  // the first non-finite output frame before the mend, -1 none
    uint64_t hash;     // of the output frames before firstFaulty (all of them when -1)
};

void PrintTo(const FiniteRow &row, std::ostream *os)
{
    *os << row.name;
}

// Channel 0: the background with a click of +1 at `click` in every second;
// channel 1: the same negated.
std::vector<float> MakeSignal(const FiniteRow &row, int ch)
{
    const long frames = static_cast<long>(row.seconds * kRate);
    std::vector<float> x(static_cast<size_t>(frames));
    uint32_t noise = 12345u + 977u * static_cast<uint32_t>(ch);
    double tail = kTailStart;
    for (long i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double uniform = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
        float v = 0.0f;
        switch (row.background) {
        case k1e38: v = 1e-38f; break;
        case k1e40: v = 1e-40f; break;
        case k1e44: v = 1e-44f; break;
        case kAlternating: v = (i & 1) != 0 ? -1e-40f : 1e-40f; break;
        case kTail: v = static_cast<float>(tail * uniform); break;
        }
        tail *= kTailStep;
        if (i % kClickPeriod == row.click) v = 1.0f;
        x[static_cast<size_t>(i)] = ch == 0 ? v : -v;
    }
    return x;
}

struct Source {
    std::vector<std::vector<float>> channels;
    long position = 0;
};

long ReadPlanar(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    const long total = static_cast<long>(s->channels[0].size());
    long n = 0;
    for (; n < frames && s->position < total; ++n, ++s->position)
        for (size_t c = 0; c < s->channels.size(); ++c) channels[c][n] = s->channels[c][s->position];
    return n;
}

// The whole stream, frame after frame (channels interleaved), up to the call
// that reports the end of the input.
std::vector<float> Render(const FiniteRow &row)
{
    Source source;
    for (int c = 0; c < row.channels; ++c) source.channels.push_back(MakeSignal(row, c));
    long error = 0;
    TralvoHandle h = TralvoCreateMultichannel(row.mode, row.quality, row.channels, kRate, ReadPlanar, &error);
    EXPECT_NE(h, nullptr) << TralvoErrorMessage(error);
    if (h == nullptr) return {};
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, row.stretch, h), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchFactor, row.pitch, h), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyFormantFactor, row.formant, h), 0);
    if (row.spectral) {
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyTimeDomainOnly, 0, h), 0);
    }
    if (row.bandLimit) {
        EXPECT_EQ(TralvoSetBandLimit(true, h), 0);
    }
    if (row.correction) {
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchCorrection, 1, h), 0);
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyCorrectionSmoothing, 2, h), 0);
    }

    std::vector<float> planar(static_cast<size_t>(row.channels * kCallFrames));
    std::vector<float *> pointers;
    for (int c = 0; c < row.channels; ++c) pointers.push_back(planar.data() + c * kCallFrames);
    const long cap = static_cast<long>(4.0 * row.stretch * row.seconds * kRate) + 100000;
    std::vector<float> out;
    for (long total = 0; total < cap; total += kCallFrames) {
        const long r = TralvoProcess(pointers.data(), kCallFrames, &source, h);
        const long delivered = r == 0 ? TralvoGetDeliveredFrames(h) : kCallFrames;
        for (long i = 0; i < delivered; ++i)
            for (int c = 0; c < row.channels; ++c) out.push_back(pointers[static_cast<size_t>(c)][i]);
        if (r == 0) break;
    }
    TralvoDestroy(h);
    return out;
}

// FNV-1a over the bits of the first `frames` frames, then the frame count.
uint64_t HashFrames(const std::vector<float> &out, int channels, long frames)
{
    uint64_t value = 1469598103934665603ull;
    for (size_t i = 0; i < static_cast<size_t>(frames * channels); ++i) {
        uint32_t u;
        std::memcpy(&u, &out[i], sizeof u);
        for (int b = 0; b < 4; ++b) {
            value ^= (u >> (8 * b)) & 0xffu;
            value *= 1099511628211ull;
        }
    }
    return value ^ static_cast<uint64_t>(frames);
}

long FirstNonFiniteFrame(const std::vector<float> &out, int channels)
{
    for (size_t i = 0; i < out.size(); ++i)
        if (!std::isfinite(out[i])) return static_cast<long>(i) / channels;
    return -1;
}

constexpr bool kSp = true;   // spectral
constexpr bool kTd = false;  // time domain (mode 200: its own spectral form)

// clang-format off
const FiniteRow kRows[] = {
    // name                mode form quality background  click ch stretch pitch formant limit correction seconds firstFaulty hash
    // Mode 200 and mode 201's spectral form over each background; a click in the
    // first frame or later
    {"m200_1e-38",         200, kTd, 301, k1e38,         8288, 1, 1.2, 1.0, 1.0, false, false, 1.5f,    -1, 0x46c67053e57be887ull},
    {"m200_1e-40",         200, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 1.5f,  6817, 0x1ed7b6cc01b4a1eaull},
    {"m200_1e-44_first",   200, kTd, 301, k1e44,           96, 1, 1.2, 1.0, 1.0, false, false, 1.5f,     0, 0x14650fb0739d0383ull},
    {"m200_alternating",   200, kTd, 301, kAlternating,  8288, 1, 1.2, 1.0, 1.0, false, false, 1.5f,  6817, 0xa414608c2e3de46aull},
    {"m200_tail",          200, kTd, 301, kTail,         6060, 1, 1.2, 1.0, 1.0, false, false, 1.5f, 59408, 0xc2b11f4c5d2659c4ull},
    {"m200_1e-40_first",   200, kTd, 301, k1e40,           96, 1, 1.2, 1.0, 1.0, false, false, 1.5f,     0, 0x14650fb0739d0383ull},
    {"m201s_1e-38",        201, kSp, 301, k1e38,         9504, 1, 1.2, 1.0, 1.0, false, false, 1.5f, 10899, 0x595459d7d850ea4cull},
    {"m201s_1e-40",        201, kSp, 301, k1e40,         9504, 1, 1.2, 1.0, 1.0, false, false, 1.5f, 10899, 0xa9ee86aada7ef829ull},
    {"m201s_1e-44_first",  201, kSp, 301, k1e44,           96, 1, 1.2, 1.0, 1.0, false, false, 1.5f,     0, 0x14650fb0739d0383ull},
    {"m201s_alternating",  201, kSp, 301, kAlternating,  9504, 1, 1.2, 1.0, 1.0, false, false, 1.5f, 10899, 0x32183784711f7b29ull},
    {"m201s_tail",         201, kSp, 301, kTail,         5228, 1, 1.2, 1.0, 1.0, false, false, 1.5f, 58298, 0x5b8183be684af975ull},
    {"m201s_1e-40_first",  201, kSp, 301, k1e40,           96, 1, 1.2, 1.0, 1.0, false, false, 1.5f,     0, 0x14650fb0739d0383ull},
    // Mode 200's other qualities
    {"m200_q300",          200, kTd, 300, k1e40,         8192, 1, 1.2, 1.0, 1.0, false, false, 1.5f,  6131, 0xda52b7a81be9354bull},
    {"m200_q303",          200, kTd, 303, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 1.5f,  6817, 0xd43674858bfc6dcbull},
    // Every other mode and form
    {"m201t",              201, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 1.5f,    -1, 0x64f51a371d18c7dcull},
    {"m202t",              202, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0xc29c3c6f480d74e2ull},
    {"m202s",              202, kSp, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0x3ce177a12fa67c7full},
    {"m203t",              203, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0x1a324be5c76aa000ull},
    {"m203s",              203, kSp, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0x04506ce5f91077b4ull},
    {"m204t",              204, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0xd444d1837d5706b2ull},
    {"m204s",              204, kSp, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0x067dad9b1deb8e2full},
    {"m205t",              205, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0x375af0f732b3b092ull},
    {"m205s",              205, kSp, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0x812502c1d99de576ull},
    // Formant factors
    {"m200_formant_1.4",   200, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 1.4, false, false, 1.5f,    -1, 0x53bbbbc0a5c301daull},
    {"m201s_formant_0.7",  201, kSp, 301, k1e40,         9504, 1, 1.2, 1.0, 0.7, false, false, 1.5f,    -1, 0x53df46b53d6cab1full},
    {"m201t_formant_2",    201, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 2.0, false, false, 1.5f,    -1, 0x6a2462f94fbe3f69ull},
    {"m203s_formant_1.5",  203, kSp, 301, k1e40,         8288, 1, 1.2, 1.0, 1.5, false, false, 0.6f,    -1, 0x3f47c831e16e0068ull},
    // The band limit, with a transposition up
    {"m200_limit",         200, kTd, 301, k1e40,         8288, 1, 1.2, 1.5, 1.0, true,  false, 1.5f,  6817, 0x885107f6e73dac5dull},
    {"m201s_limit",        201, kSp, 301, k1e40,         8224, 1, 1.2, 1.5, 1.0, true,  false, 1.5f,  7262, 0x682bd9c7798cba7bull},
    {"m201t_limit",        201, kTd, 301, k1e40,         8288, 1, 1.2, 1.5, 1.0, true,  false, 1.5f,    -1, 0xf2ddbbcf2f2441cbull},
    {"m202s_limit",        202, kSp, 301, k1e40,         8288, 1, 1.2, 1.3, 1.0, true,  false, 0.6f,    -1, 0x1d5b6b3ea5f63955ull},
    // The pitch correction
    {"m200_correct",       200, kTd, 301, k1e40,         8288, 1, 1.2, 1.0, 1.0, false, true,  1.5f,  6817, 0x1ed7b6cc01b4a1eaull},
    {"m201s_correct",      201, kSp, 301, k1e40,         8320, 1, 1.2, 1.0, 1.0, false, true,  1.5f, 61026, 0x013d8cbff51aeeb3ull},
    // Two channels
    {"m200_stereo",        200, kTd, 301, k1e40,         8288, 2, 1.2, 1.0, 1.0, false, false, 1.5f,  6817, 0x3b419325776cd567ull},
    {"m201s_stereo",       201, kSp, 301, k1e40,         8544, 2, 1.2, 1.0, 1.0, false, false, 1.5f,  9535, 0x811dad7ce2f1e2b0ull},
    {"m203t_stereo",       203, kTd, 301, k1e40,         8288, 2, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0x5530d24ee71f7d88ull},
    {"m204s_stereo",       204, kSp, 301, k1e40,         8544, 2, 1.2, 1.0, 1.0, false, false, 0.6f,    -1, 0x5eae5f6cb948f60full},
};
// clang-format on

class FiniteOutput : public ::testing::TestWithParam<FiniteRow> {};

TEST_P(FiniteOutput, FiniteAndUnchangedBeforeTheFault)
{
    const FiniteRow &row = GetParam();
    const std::vector<float> out = Render(row);
    const long frames = static_cast<long>(out.size()) / row.channels;
    const long nonFinite = FirstNonFiniteFrame(out, row.channels);
    if (std::getenv("TRALVO_FINITE_PRINT") != nullptr) {
        const long kept = nonFinite >= 0 ? nonFinite : frames;
        std::printf("FINITE %s %ld 0x%016llxull frames %ld\n", row.name, nonFinite,
                    static_cast<unsigned long long>(HashFrames(out, row.channels, kept)), frames);
    }
    EXPECT_EQ(nonFinite, -1) << row.name << ": " << frames << " frames";
    const long kept = row.firstFaulty >= 0 ? row.firstFaulty : frames;
    ASSERT_LE(kept, frames);
    EXPECT_EQ(HashFrames(out, row.channels, kept), row.hash) << row.name << ": the first " << kept << " frames";
}

INSTANTIATE_TEST_SUITE_P(Table, FiniteOutput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FiniteRow> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '.' || c == '-') c = '_';
                             return name;
                         });

}  // namespace
