// Golden renders: a fixed table of renders whose whole output streams are
// hashed, all bits of every sample. A speed-up or a refactoring must leave
// every hash as it is; a change of output is a change of this table, made on
// purpose and explained where it is made.
//
// TRALVO_GOLDEN_PRINT=1 prints each row with the hash it measures, in the
// form of the table, for recording rows that are added.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/StretchEngine.h"
#include "tralvo.h"

namespace {

// Read in two places: RenderRow picks the vowel signal for anything other than kNoCorrection, and
// CreateEngine turns correction on for both kGrid and kTarget, adding a frequency only for
// kTarget.
enum Correction { kNoCorrection, kGrid, kTarget };
// Not a column of the table: RenderRow derives it from the row's correction.
enum SignalKind { kMixture, kVowel };

// One render and its expected result. Rows are initialised by position, so the field order here is
// the column order of kRows; a field put in the middle shifts every column after it.
struct GoldenRow {
    const char *name;
    long mode;
    long quality;
    float rate;
    int channels;
    bool interleaved;
    // Any negative value skips the setter in CreateEngine, while 0 and 1 are both passed on.
    int timeDomain;  // property 103: -1 leaves the mode's default
    double stretch;
    double pitch;
    double formant;
    Correction correction;
    // Multiplied by the rate and truncated to whole frames, so 0.6 at 44100 Hz gives 26460 input
    // frames.
    float seconds;  // input length
    // Must lie in 0 to 3; RenderRow uses it as an index without a range check.
    int pattern;    // index into kCallPatterns
    // Hash of the sample bits, with the total frame count mixed in last by RenderRow.
    uint64_t hash;
};

// Host call sizes, used in turn for the calls of a render.
const std::vector<std::vector<long>> kCallPatterns = {
    {512},
    {1, 7, 333, 4096, 64},
    {4096},
    {100, 1000, 37, 2500},
};

// Deterministic test signal for channel `ch`: a harmonic tone with vibrato,
// a click every 0.125 s and a little noise (mixture), or a sung-like vowel
// 40 cents above A4 with a slow glide (vowel). The second channel of a stereo
// render is another tone and the clicks delayed by 3 ms.
std::vector<float> MakeSignal(SignalKind kind, int ch, float rate, long frames)
{
    std::vector<float> x(static_cast<size_t>(frames));
    // The seed depends on the channel, 12345 for the first and 13322 for the second, so the two
    // get different noise while each run repeats exactly.
    uint32_t noise = 12345u + 977u * static_cast<uint32_t>(ch);
    const double sr = static_cast<double>(rate);
    // The phase is summed step by step because f0 changes over time; sin(2 pi f0 t) with a moving
    // f0 would give a different instantaneous frequency. It advances before it is used, so frame 0
    // already stands one step in.
    double phase = 0.0;
    for (long i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sr;
        double v = 0.0;
        if (kind == kMixture) {
            // The vibrato swings 1 % either way five times a second: 217.8 to 222.2 Hz in the
            // first channel.
            const double f0 = (ch == 0 ? 220.0 : 330.0) * (1.0 + 0.01 * std::sin(2.0 * M_PI * 5.0 * t));
            phase += 2.0 * M_PI * f0 / sr;
            // Six harmonics whose amplitude falls as 1/k, all driven by the one phase so that they
            // stay locked together.
            for (int k = 1; k <= 6; ++k) v += 0.3 * std::sin(k * phase) / k;
            // Truncated to whole frames: 5512 at 44100 Hz, 6000 at 48000 Hz.
            const long clickEvery = static_cast<long>(sr * 0.125);
            const long clickOffset = ch == 0 ? 0 : static_cast<long>(sr * 0.003);
            // A click lasts three frames. Adding clickEvery keeps the dividend from going negative
            // before the first delayed click: at 44100 Hz the offset is 132, and for i = 0 a plain
            // -132 % 5512 would be -132, which is below 3, so all of the first 132 frames would be
            // raised. With the sum, i = 132 gives remainder 0 and starts the click.
            if ((i + clickEvery - clickOffset) % clickEvery < 3) v += 0.5;
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
            // every platform.
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 lie in [0, 1), which makes the noise run from
            // -0.01 up to just under 0.01.
            v += 0.02 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
        } else {
            // Starts at about 450.3 Hz, or 675.4 Hz in the second channel, and rises by 2 % of
            // that per second.
            const double f0 = 440.0 * std::pow(2.0, 0.4 / 12.0) * (1.0 + 0.02 * t) * (ch == 0 ? 1.0 : 1.5);
            phase += 2.0 * M_PI * f0 / sr;
            const double formants[3] = {700.0, 1200.0, 2600.0};
            for (int k = 1; k <= 12; ++k) {
                const double fk = k * f0;
                double gain = 0.0;
                // Each formant adds a resonance curve that is 1 at its centre and 0.5 at 150 Hz to
                // either side. The gain follows the harmonic's frequency, so it shifts slowly as
                // f0 glides.
                for (double fm : formants) gain += 1.0 / (1.0 + std::pow((fk - fm) / 150.0, 2.0));
                v += 0.15 * gain * std::sin(k * phase) / std::sqrt(static_cast<double>(k));
            }
        }
        // The sum is kept in double and rounded to float just once, here.
        x[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return x;
}

// The input of one render, handed to the callbacks as their user data. All channels share one read
// position, which only the callbacks advance, so a Source serves a single render from start to
// end.
struct Source {
    std::vector<std::vector<float>> channels;
    long position = 0;
};

// Takes the length from the first channel, so there must be at least one and all must be equally
// long; RenderRow builds them from the same frame count.
long FrameCount(const Source &s)
{
    return static_cast<long>(s.channels[0].size());
}

// Copies up to `frames` frames into one buffer per channel and returns how many it wrote. Near the
// end of the input that is fewer than asked for, and after it 0; the rest of the buffers is left
// untouched.
long ReadPlanar(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    // The position moves once per frame, after every channel has been copied, which keeps the
    // channels aligned.
    for (; n < frames && s->position < FrameCount(*s); ++n, ++s->position)
        for (size_t c = 0; c < s->channels.size(); ++c) channels[c][n] = s->channels[c][s->position];
    return n;
}

// As ReadPlanar, but into a single buffer with the channels side by side. Request and result count
// frames, not samples: in stereo, channel 1 of frame 3 goes to index 3 * 2 + 1 = 7.
long ReadInterleaved(float *samples, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    const size_t count = s->channels.size();
    long n = 0;
    for (; n < frames && s->position < FrameCount(*s); ++n, ++s->position)
        for (size_t c = 0; c < count; ++c) samples[n * count + c] = s->channels[c][s->position];
    return n;
}

// FNV-1a over the bits of the samples.
struct Hash {
    uint64_t value = 1469598103934665603ull;
    // Continues from the current value, so the result depends on the order of the samples but not
    // on how they are split over calls. That is why m201_interleaved, a mono row, carries the same
    // hash as m201_q301.
    void Add(const float *x, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            uint32_t u;
            // Copies the bit pattern without breaking the aliasing rules. Comparing bits is
            // stricter than comparing values: 0.0 and -0.0 hash differently.
            std::memcpy(&u, &x[i], sizeof u);
            for (int b = 0; b < 4; ++b) {
                // Shifting takes the bytes from the lowest up whatever the host's byte order;
                // 1.0f, 0x3f800000, goes in as 00, 00, 80, 3f.
                value ^= (u >> (8 * b)) & 0xffu;
                value *= 1099511628211ull;
            }
        }
    }
};

// Builds an engine for the row and sets its properties before any audio is processed. The checks
// are non-fatal, so a refused property marks the test as failed and the render still runs. The
// caller owns the result and releases it with TralvoDestroy.
StretchEngine *CreateEngine(const GoldenRow &row)
{
    const float overlap = StretchEngine::OverlapFor(row.quality);
    // The two callbacks have different types, float * against float ** for the samples, so each
    // branch spells out the whole constructor call rather than choosing between the functions.
    StretchEngine *e = row.interleaved
                           ? new StretchEngine(row.mode, row.quality, row.channels, row.rate, overlap, ReadInterleaved)
                           : new StretchEngine(row.mode, row.quality, row.channels, row.rate, overlap, ReadPlanar);
    EXPECT_TRUE(e->isSetUp);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, row.stretch, e), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchFactor, row.pitch, e), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyFormantFactor, row.formant, e), 0);
    if (row.timeDomain >= 0) {
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyTimeDomainOnly, row.timeDomain, e), 0);
    }
    if (row.correction != kNoCorrection) {
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchCorrection, 1, e), 0);
        EXPECT_EQ(TralvoSetProperty(TralvoPropertyCorrectionSmoothing, 2, e), 0);
        // Only this setting separates the two kinds of correction. The vowel's first channel
        // starts near 450 Hz, so a target of 300 lies about a fifth below it.
        if (row.correction == kTarget) {
            EXPECT_EQ(TralvoSetProperty(TralvoPropertyCorrectionFrequency, 300, e), 0);
        }
    }
    return e;
}

// Frames are counted per channel and as requested, so the last call counts in full.
struct Render {
    uint64_t hash = 0;
    long frames = 0;
};

// The whole stream, up to the call that returns 0 (its buffer included, the
// zeros after the last frames too) or a cap far beyond the nominal length.
Render RenderRow(const GoldenRow &row)
{
    const long inputFrames = static_cast<long>(row.seconds * row.rate);
    Source source;
    // Correction rows get the vowel, which starts 40 cents off a semitone and so gives the
    // correction something to move.
    const SignalKind kind = row.correction != kNoCorrection ? kVowel : kMixture;
    for (int c = 0; c < row.channels; ++c) source.channels.push_back(MakeSignal(kind, c, row.rate, inputFrames));

    StretchEngine *e = CreateEngine(row);
    const std::vector<long> &pattern = kCallPatterns[static_cast<size_t>(row.pattern)];
    // Ends the loop if the stream never returns 0. For m201_q300 it is 3 * 1.5 * 26460 + 200000 =
    // 319070 frames; it is tested before a call, so the last call may run past it.
    const long cap = static_cast<long>(3.0 * row.stretch * inputFrames) + 200000;
    // Serves both layouts. 4096 frames per channel is the largest entry in kCallPatterns; a longer
    // call size there needs a larger buffer here and a wider channel spacing below.
    std::vector<float> planar(static_cast<size_t>(row.channels) * 4096);
    std::vector<float *> pointers;
    for (int c = 0; c < row.channels; ++c) pointers.push_back(planar.data() + c * 4096);
    Hash hash;
    Render render;
    for (size_t call = 0; render.frames < cap; ++call) {
        // Cycles through the pattern: with {1, 7, 333, 4096, 64} the sixth call asks for 1 frame
        // again.
        const long frames = pattern[call % pattern.size()];
        const long r = row.interleaved ? TralvoProcessInterleaved(planar.data(), frames, &source, e)
                                       : TralvoProcess(pointers.data(), frames, &source, e);
        // Interleaved output is hashed frame by frame, planar output one channel after the other
        // within each call. In stereo the planar hash therefore depends on the call sizes as well
        // as on the samples.
        if (row.interleaved) {
            hash.Add(planar.data(), static_cast<size_t>(frames * row.channels));
        } else {
            for (int c = 0; c < row.channels; ++c) hash.Add(pointers[c], static_cast<size_t>(frames));
        }
        // Counts before the test for the end, so the final call is included, matching what was
        // hashed.
        render.frames += frames;
        if (r == 0) break;
        // Until the end, each call must deliver all it was asked for; a partial count fails the
        // test but the render goes on.
        EXPECT_EQ(r, frames);
    }
    TralvoDestroy(e);
    // Mixes in the length, so the hash covers the number of frames as well as their content.
    hash.value ^= static_cast<uint64_t>(render.frames);
    render.hash = hash.value;
    return render;
}

constexpr bool kI = true;   // interleaved
constexpr bool kP = false;  // planar

// clang-format off
const GoldenRow kRows[] = {
    // name                      mode quality rate    ch layout 103 stretch pitch formant correction seconds pattern hash
    {"m200_q300",                200, 300, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 0, 0xc42884d595c6916cull},
    {"m200_q301",                200, 301, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0x253f9f158f916579ull},
    {"m200_q302",                200, 302, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 2, 0x2a9115ec06e8d5e0ull},
    {"m200_q303",                200, 303, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 3, 0x9ef24a109ff7ff06ull},
    {"m201_q300",                201, 300, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 0, 0xb18ad647fd40bf23ull},
    {"m201_q301",                201, 301, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0x7ce1f69c06d8a034ull},
    {"m201_q302",                201, 302, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 2, 0x7890cda08d3d1843ull},
    {"m201_q303",                201, 303, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 3, 0x05bd91f9ceb9da42ull},
    {"m202_q300",                202, 300, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 0, 0xc0576bf3545d19abull},
    {"m202_q301",                202, 301, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0x7fa62db997e3ed07ull},
    {"m202_q302",                202, 302, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 2, 0xf2c55720540498e9ull},
    {"m202_q303",                202, 303, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 3, 0xd17b84150236ff6eull},
    {"m203_q300",                203, 300, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 0, 0x29db9225fcfe8539ull},
    {"m203_q301",                203, 301, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0xb3e0bdcb6b315f59ull},
    {"m203_q302",                203, 302, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 2, 0x1ec8080f5789e75eull},
    {"m203_q303",                203, 303, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 3, 0x5307aeb0b187dfdbull},
    {"m204_q300",                204, 300, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 0, 0x5d8a2a98f1e0d4b6ull},
    {"m204_q301",                204, 301, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0xb6f6456866b49710ull},
    {"m204_q302",                204, 302, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 2, 0xd91ca98674c26bf3ull},
    {"m204_q303",                204, 303, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 3, 0x546b29a060e6cc9dull},
    {"m205_q300",                205, 300, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 0, 0x3e00e65ce156f1f2ull},
    {"m205_q301",                205, 301, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0xdf604433d3e4821eull},
    {"m205_q302",                205, 302, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.4f, 2, 0x0923a65b5adfb1bcull},
    {"m205_q303",                205, 303, 44100.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.4f, 3, 0x16d7d429d9c5a3a6ull},
    // 48 kHz
    {"m200_q301_48k",            200, 301, 48000.0f, 1, kP, -1, 0.8, 1.25, 1.0, kNoCorrection, 0.6f, 3, 0xb0565c10bcee7415ull},
    {"m201_q300_48k",            201, 300, 48000.0f, 1, kP, -1, 1.3, 0.9, 1.0, kNoCorrection, 0.6f, 1, 0xb33fd9b41635f203ull},
    {"m203_q301_48k",            203, 301, 48000.0f, 1, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 0, 0xd1dd8817efbf075bull},
    {"m205_q300_48k",            205, 300, 48000.0f, 1, kP, -1, 0.7, 1.2, 1.0, kNoCorrection, 0.5f, 2, 0xa6b98fb94728db7bull},
    // Two channels, planar and interleaved
    {"m200_stereo_planar",       200, 301, 44100.0f, 2, kP, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.5f, 1, 0x434d4d95e797aedeull},
    {"m201_stereo_interleaved",  201, 301, 44100.0f, 2, kI, -1, 1.5, 1.2, 1.0, kNoCorrection, 0.6f, 3, 0x1d143d8a6e865425ull},
    {"m203_stereo_planar",       203, 300, 48000.0f, 2, kP, -1, 0.75, 1.0, 1.0, kNoCorrection, 0.5f, 0, 0x765ceed307a57a55ull},
    {"m204_stereo_interleaved",  204, 302, 44100.0f, 2, kI, -1, 1.2, 0.8, 1.0, kNoCorrection, 0.4f, 1, 0xa85b1b320dee6e02ull},
    // One channel, interleaved
    {"m201_interleaved",         201, 301, 44100.0f, 1, kI, -1, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0x7ce1f69c06d8a034ull},
    {"m203_interleaved",         203, 302, 44100.0f, 1, kI, -1, 2.0, 1.0, 1.0, kNoCorrection, 0.5f, 2, 0x61125e043d945334ull},
    // Band modes processed spectrally (property 103 off)
    {"m201_spectral",            201, 301, 44100.0f, 1, kP, 0, 1.5, 1.0, 1.0, kNoCorrection, 0.6f, 0, 0x5340c11a4e0c4a07ull},
    {"m202_spectral",            202, 300, 44100.0f, 1, kP, 0, 1.5, 1.2, 1.0, kNoCorrection, 0.6f, 1, 0x46921b186ea22204ull},
    {"m203_spectral",            203, 301, 44100.0f, 1, kP, 0, 0.8, 1.0, 1.0, kNoCorrection, 0.6f, 3, 0x4a6e1786cb05ee1dull},
    {"m204_spectral",            204, 303, 48000.0f, 1, kP, 0, 1.5, 1.0, 1.0, kNoCorrection, 0.4f, 2, 0xbd4c0fc7bd993789ull},
    {"m205_spectral",            205, 301, 44100.0f, 1, kP, 0, 1.5, 0.7, 1.0, kNoCorrection, 0.5f, 1, 0x0813953a949b71d2ull},
    {"m203_spectral_stereo",     203, 301, 44100.0f, 2, kI, 0, 1.5, 1.0, 1.0, kNoCorrection, 0.4f, 0, 0x034ef4953f3ecfe8ull},
    // Property 103 set explicitly on (the default) and in mode 200 (no effect)
    {"m203_timedomain_on",       203, 301, 44100.0f, 1, kP, 1, 1.25, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0x65272af7f8738e6eull},
    {"m200_103_off",             200, 300, 44100.0f, 1, kP, 0, 1.25, 1.0, 1.0, kNoCorrection, 0.6f, 1, 0xb73df7606886ceabull},
    // Transposition, both factors, formant factor
    {"m200_pitch_up",            200, 301, 44100.0f, 1, kP, -1, 1.0, 1.5, 1.0, kNoCorrection, 0.6f, 0, 0xaa8af21fa9dcc55dull},
    {"m201_pitch_down",          201, 301, 44100.0f, 1, kP, -1, 1.0, 0.75, 1.0, kNoCorrection, 0.6f, 1, 0xdf6e28757481d03eull},
    {"m203_pitch_up",            203, 301, 44100.0f, 1, kP, -1, 1.0, 1.25, 1.0, kNoCorrection, 0.6f, 2, 0x3b7f6ebb2c0105c4ull},
    {"m205_pitch_up",            205, 300, 44100.0f, 1, kP, -1, 1.0, 1.33, 1.0, kNoCorrection, 0.5f, 3, 0x84c87f1a441571efull},
    {"m201_both",                201, 300, 44100.0f, 1, kP, -1, 1.7, 1.3, 1.0, kNoCorrection, 0.6f, 3, 0xb455a3a8e4485844ull},
    {"m202_both",                202, 301, 44100.0f, 1, kP, -1, 0.6, 0.85, 1.0, kNoCorrection, 0.6f, 1, 0x8cbe137406e96f41ull},
    {"m200_formant",             200, 301, 44100.0f, 1, kP, -1, 1.0, 1.0, 1.4, kNoCorrection, 0.5f, 1, 0xb58b05337bd28a12ull},
    {"m201_formant",             201, 301, 44100.0f, 1, kP, -1, 1.2, 0.8, 1.25, kNoCorrection, 0.6f, 0, 0x4bc6bb274325a310ull},
    {"m203_formant",             203, 301, 44100.0f, 1, kP, -1, 1.0, 1.4, 0.714, kNoCorrection, 0.5f, 2, 0x490438b452523ad4ull},
    {"m204_formant_48k",         204, 300, 48000.0f, 1, kP, -1, 1.1, 1.0, 0.6, kNoCorrection, 0.4f, 3, 0x370d87bf4b38ecc2ull},
    {"m205_formant_spectral",    205, 300, 44100.0f, 1, kP, 0, 1.0, 1.0, 1.6, kNoCorrection, 0.4f, 0, 0xd78df4e986808bb4ull},
    {"m201_formant_stereo",      201, 300, 44100.0f, 2, kP, -1, 1.3, 1.0, 0.8, kNoCorrection, 0.5f, 1, 0x83a01a498639e9a4ull},
    // Pitch correction: the nearest semitone and a fixed target
    {"m200_correct_grid",        200, 301, 44100.0f, 1, kP, -1, 1.0, 1.0, 1.0, kGrid, 0.6f, 0, 0x2e19612065b326b9ull},
    {"m200_correct_target",      200, 300, 44100.0f, 1, kP, -1, 1.2, 1.0, 1.0, kTarget, 0.6f, 1, 0x8eee9a5433f9f55aull},
    {"m201_correct_grid",        201, 301, 44100.0f, 1, kP, -1, 1.0, 1.0, 1.0, kGrid, 0.6f, 1, 0x0a894f2abd6803b5ull},
    {"m201_correct_target",      201, 300, 48000.0f, 1, kP, -1, 1.5, 1.0, 1.0, kTarget, 0.6f, 3, 0x1d8ecaf50b0e3529ull},
    {"m201_correct_stereo",      201, 302, 44100.0f, 2, kI, -1, 1.0, 1.0, 1.0, kGrid, 0.5f, 2, 0x05cfb7dc06e63b84ull},
    {"m201_correct_formant",     201, 303, 44100.0f, 1, kP, -1, 0.9, 1.0, 1.2, kGrid, 0.5f, 0, 0x5451ea4c33398e1bull},
    // Total factors 0.1 and 0.3, and both ends of the range
    {"m201_total_0.1",           201, 301, 44100.0f, 1, kP, -1, 0.2, 0.5, 1.0, kNoCorrection, 1.0f, 1, 0x8f467b7c245e6325ull},
    {"m203_total_0.1",           203, 300, 44100.0f, 1, kP, -1, 0.1, 1.0, 1.0, kNoCorrection, 1.0f, 0, 0xc7e8ccb80002400full},
    {"m200_total_0.3",           200, 301, 44100.0f, 1, kP, -1, 0.3, 1.0, 1.0, kNoCorrection, 0.8f, 2, 0xcc996c45a6ef98a8ull},
    {"m204_total_0.3",           204, 301, 44100.0f, 1, kP, -1, 0.6, 0.5, 1.0, kNoCorrection, 0.8f, 3, 0x3d70098ff968bb72ull},
    {"m201_stretch_0.1",         201, 300, 44100.0f, 1, kP, -1, 0.1, 1.0, 1.0, kNoCorrection, 1.0f, 3, 0x0684dbeca05ef67aull},
    {"m201_stretch_10",          201, 301, 44100.0f, 1, kP, -1, 10.0, 1.0, 1.0, kNoCorrection, 0.3f, 0, 0x53ca35178a1c2ca4ull},
    {"m203_stretch_10",          203, 300, 44100.0f, 1, kP, -1, 10.0, 1.0, 1.0, kNoCorrection, 0.2f, 2, 0x68473b7ee1da9f6eull},
    {"m200_pitch_0.1",           200, 300, 44100.0f, 1, kP, -1, 1.0, 0.1, 1.0, kNoCorrection, 0.3f, 1, 0x912c965312d972b9ull},
    {"m201_pitch_10",            201, 301, 44100.0f, 1, kP, -1, 1.0, 10.0, 1.0, kNoCorrection, 0.3f, 3, 0x1292e65642dde900ull},
    {"m202_pitch_10",            202, 300, 44100.0f, 1, kP, -1, 1.0, 10.0, 1.0, kNoCorrection, 0.2f, 0, 0xbcee83326ebcd0beull},
    {"m203_pitch_0.1_spectral",  203, 301, 44100.0f, 1, kP, 0, 1.0, 0.1, 1.0, kNoCorrection, 0.2f, 1, 0x21e02b608d97acb0ull},
    {"m200_stretch_10_pitch_10", 200, 301, 44100.0f, 1, kP, -1, 10.0, 10.0, 1.0, kNoCorrection, 0.2f, 2, 0xa7ad3d4a3ad20666ull},
    {"m205_stretch_0.1_pitch_0.1", 205, 300, 44100.0f, 1, kP, -1, 0.1, 0.1, 1.0, kNoCorrection, 0.5f, 3, 0x5c2597ab80ad3e27ull},
};
// clang-format on

class GoldenRender : public ::testing::TestWithParam<GoldenRow> {};

// Runs once per row of the table, each with its own engine and source.
TEST_P(GoldenRender, OutputHashIsUnchanged)
{
    const GoldenRow &row = GetParam();
    const Render render = RenderRow(row);
    // Printed before the comparison, so a row whose hash is not yet right still shows the measured
    // one. The padding to 16 digits keeps leading zeros, and the cast fits the value to the format
    // on platforms where uint64_t is another type.
    if (std::getenv("TRALVO_GOLDEN_PRINT") != nullptr)
        std::printf("GOLDEN %s 0x%016llxull frames %ld\n", row.name, static_cast<unsigned long long>(render.hash),
                    render.frames);
    // Switches back to decimal after the hash; otherwise the frame count would print in
    // hexadecimal too.
    EXPECT_EQ(render.hash, row.hash) << row.name << ": 0x" << std::hex << render.hash << std::dec << " over "
                                     << render.frames << " frames";
}

// The row's name becomes part of the test's name, so names must stay unique after the replacement
// below.
INSTANTIATE_TEST_SUITE_P(Table, GoldenRender, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<GoldenRow> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // copy turns m201_total_0.1 into m201_total_0p1; the table keeps the
                             // dot for printing.
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '.') c = 'p';
                             return name;
                         });

}  // namespace
