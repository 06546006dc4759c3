// End-to-end signal behaviour through the public interface: timing under
// stretching, pitch under transposition, formant shifting, silence, the
// automatic pitch correction and the extreme factors.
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Source {
    const std::vector<float> *signal;
    size_t position = 0;
};

long SourcePlanar(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < s->signal->size(); ++n) channels[0][n] = (*s->signal)[s->position++];
    return n;
}

struct Settings {
    long mode = TralvoModeFourBands;
    long quality = TralvoQualityLevel1;
    float rate = 44100.0f;
    long double stretch = 1.0L, pitch = 1.0L, formant = 1.0L;
};

std::string Name(const Settings &s)
{
    char text[96];
    std::snprintf(text, sizeof text, "mode %ld quality %ld rate %.0f stretch %.3g pitch %.3g formant %.3g", s.mode,
                  s.quality, s.rate, static_cast<double>(s.stretch), static_cast<double>(s.pitch),
                  static_cast<double>(s.formant));
    return text;
}

TralvoHandle Create(const Settings &s)
{
    TralvoHandle h = TralvoCreate(s.mode, s.quality, 1, s.rate, SourcePlanar);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyStretchFactor, s.stretch, h), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchFactor, s.pitch, h), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyFormantFactor, s.formant, h), 0);
    return h;
}

// The whole output stream of `h` for `input`: calls of 32 frames (shorter
// than every block, so a call runs the driver at most once) up to the call
// that returns 0, of which the frames left in the block count.
std::vector<float> Drain(TralvoHandle h, const std::vector<float> &input, size_t limit)
{
    StretchEngine *e = static_cast<StretchEngine *>(h);
    Source source{&input};
    std::vector<float> out;
    float buffer[32];
    float *channels[1] = {buffer};
    while (out.size() < limit) {
        const int64_t pending = e->outputAvailable - e->outputPosition;
        const long r = TralvoProcess(channels, 32, &source, h);
        if (r == 0) {
            out.insert(out.end(), buffer, buffer + pending);
            break;
        }
        out.insert(out.end(), buffer, buffer + 32);
    }
    return out;
}

std::vector<float> StretchAll(const Settings &s, const std::vector<float> &input)
{
    TralvoHandle h = Create(s);
    std::vector<float> out = Drain(h, input, static_cast<size_t>(12.0L * s.stretch * input.size()) + 200000);
    TralvoDestroy(h);
    return out;
}

// Harmonic tone: `harmonics` partials of 1/k amplitude from f0, peak below 0.6.
std::vector<float> Harmonic(double f0, double rate, long frames, int harmonics = 4)
{
    std::vector<float> x(frames);
    double norm = 0;
    for (int k = 1; k <= harmonics; ++k) norm += 1.0 / k;
    for (long i = 0; i < frames; ++i) {
        double v = 0;
        for (int k = 1; k <= harmonics; ++k) v += std::sin(2 * M_PI * k * f0 * i / rate) / k;
        x[i] = static_cast<float>(0.6 * v / norm);
    }
    return x;
}

// Silence, the tone from `on` to `off` (frames), silence up to `frames`.
std::vector<float> Burst(double rate, long on, long off, long frames)
{
    std::vector<float> tone = Harmonic(220.0, rate, frames);
    for (long i = 0; i < frames; ++i)
        if (i < on || i >= off) tone[i] = 0.0f;
    return tone;
}

// Onset and end (frames) of a burst: where the mean square over a centred
// 10 ms window crosses half its steady value. For an ideal step the
// crossing lies on the step.
struct Edges {
    double onset = -1, end = -1;
};

Edges MeasureEdges(const std::vector<float> &x, double rate)
{
    const long w = static_cast<long>(rate * 0.01);
    const long n = static_cast<long>(x.size());
    std::vector<double> prefix(n + 1, 0.0);
    for (long i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + static_cast<double>(x[i]) * x[i];
    std::vector<double> env(n, 0.0);
    for (long i = 0; i < n; ++i) {
        const long a = std::max(0L, i - w / 2), b = std::min(n, i + w / 2 + 1);
        env[i] = (prefix[b] - prefix[a]) / (b - a);
    }
    std::vector<double> sorted(env);
    std::sort(sorted.begin(), sorted.end());
    const double steady = sorted[static_cast<size_t>(0.9 * (n - 1))];  // inside the tone for bursts > 10 % of the signal
    const double threshold = 0.5 * steady;
    Edges e;
    for (long i = 0; i < n; ++i)
        if (env[i] >= threshold) {
            e.onset = i;
            break;
        }
    for (long i = n - 1; i >= 0; --i)
        if (env[i] >= threshold) {
            e.end = i + 1;
            break;
        }
    return e;
}

// Frequency of the strongest component of x[start, start + length) within
// [lo, hi] Hz: the Hann-windowed spectrum scanned in quarter bins, then the
// maximum refined by golden-section search on the continuous spectrum.
double PeakFrequency(const std::vector<float> &x, size_t start, size_t length, double lo, double hi, double rate)
{
    std::vector<double> seg(length);
    for (size_t i = 0; i < length; ++i)
        seg[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / length));
    auto magnitude = [&](double f) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI * f / rate);
        std::complex<double> z = 1.0, acc = 0.0;
        for (size_t i = 0; i < length; ++i) {
            acc += seg[i] * z;
            z *= w;
        }
        return std::abs(acc);
    };
    const double step = rate / length / 4;
    double best = lo, bestMagnitude = -1;
    for (double f = lo; f <= hi; f += step) {
        const double m = magnitude(f);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    double a = best - step, b = best + step;
    const double g = 0.6180339887498949;
    for (int i = 0; i < 40; ++i) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (magnitude(c) > magnitude(d))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}

double Cents(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}

double Peak(const std::vector<float> &x)
{
    double m = 0;
    for (float v : x) m = std::max(m, static_cast<double>(std::fabs(v)));
    return m;
}

bool AllFinite(const std::vector<float> &x)
{
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

// The stream ends once a read starts beyond what the feeder holds after the
// end of input. Those are the input and its silent tail: at most two
// fetches of (a band frame of 4096 + one analysis hop + the read-ahead of
// 4096), about 2 × (8192 + 1024 / R) frames (scaled by the rate), which the
// output carries s times longer, plus one block of up to 1024 / p frames
// and the band delays (below 2048 · s).
double LengthSlack(const Settings &s)
{
    const double r = static_cast<double>(s.stretch * s.pitch);
    const double scale = s.rate / 44100.0;
    return static_cast<double>(s.stretch) * (2 * (8192 * scale + 1024 / r) + 2048) +
           1024 / static_cast<double>(s.pitch);
}

// How far an edge of the burst may land from s times its input time. The
// frames are overlap-added unstretched, so an event at offset x of a frame
// comes out |s - 1| x away from s times its input time; the windows weight
// the middle of the frame, and the band delays (up to half a frame, weighted)
// shift the shorter bands further. Hence 15 ms plus |s - 1| times three
// quarters of the largest frame (measured: up to 65 ms at s = 2, 22 ms at
// s = 0.5, where this gives 85 ms and 50 ms).
double EdgeToleranceMs(const Settings &s)
{
    const double frame = 4096.0 * s.rate / 44100.0;
    return 15.0 + std::fabs(static_cast<double>(s.stretch) - 1.0) * 0.75 * frame / s.rate * 1000.0;
}

}  // namespace

namespace {

void PrintTo(const Settings &s, std::ostream *os)
{
    *os << Name(s);
}

// "m200_q300_44100Hz_s2_p1_f1": the settings as a test name ('.' written as 'p').
std::string CaseName(const ::testing::TestParamInfo<Settings> &info)
{
    const Settings &s = info.param;
    auto factor = [](long double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", static_cast<double>(v));
        std::string name = text;
        std::replace(name.begin(), name.end(), '.', 'p');
        return name;
    };
    return "m" + std::to_string(s.mode) + "_q" + std::to_string(s.quality) + "_" +
           std::to_string(static_cast<long>(s.rate)) + "Hz_s" + factor(s.stretch) + "_p" + factor(s.pitch) + "_f" +
           factor(s.formant);
}

std::vector<Settings> StretchTable()
{
    std::vector<Settings> table;
    for (long mode = 200; mode <= 205; ++mode) {
        table.push_back({mode, TralvoQualityLevel0, 44100.0f, 2.0L, 1.0L, 1.0L});
        table.push_back({mode, TralvoQualityLevel3, 44100.0f, 0.5L, 1.0L, 1.0L});
    }
    table.push_back({TralvoModeFourBands, TralvoQualityLevel1, 48000.0f, 1.5L, 1.0L, 1.0L});
    table.push_back({TralvoModeSingleBandLong, TralvoQualityLevel2, 48000.0f, 0.8L, 1.0L, 1.0L});
    table.push_back({TralvoModeElevenBands, TralvoQualityLevel0, 48000.0f, 2.0L, 1.0L, 1.0L});
    return table;
}

std::vector<Settings> PitchTable()
{
    std::vector<Settings> table;
    for (long mode = 200; mode <= 205; ++mode) {
        table.push_back({mode, TralvoQualityLevel0, 44100.0f, 1.0L, 1.5L, 1.0L});
        table.push_back({mode, TralvoQualityLevel3, 44100.0f, 1.0L, 0.75L, 1.0L});
    }
    table.push_back({TralvoModeFourBands, TralvoQualityLevel1, 48000.0f, 1.0L, 1.25L, 1.0L});
    table.push_back({TralvoModeSingleBandShort, TralvoQualityLevel2, 48000.0f, 1.0L, 0.8L, 1.0L});
    table.push_back({TralvoModeSixBands, TralvoQualityLevel0, 48000.0f, 1.0L, 2.0L, 1.0L});
    return table;
}

const Settings kStretchTwiceTable[] = {
    {TralvoModeFourBands, TralvoQualityLevel1, 44100.0f, 2.0L, 1.0L, 1.0L},
    {TralvoModeSingleBandLong, TralvoQualityLevel3, 44100.0f, 2.0L, 1.0L, 1.0L},
    {TralvoModeSingleBandShort, TralvoQualityLevel0, 44100.0f, 2.0L, 1.0L, 1.0L},
    {TralvoModeElevenBands, TralvoQualityLevel2, 44100.0f, 2.0L, 1.0L, 1.0L},
};

const Settings kFormantTable[] = {
    {TralvoModeFourBands, TralvoQualityLevel1, 44100.0f, 1.0L, 1.0L, 1.5L},
    {TralvoModeSingleBandShort, TralvoQualityLevel1, 44100.0f, 1.0L, 1.0L, 1.5L},
    {TralvoModeElevenBands, TralvoQualityLevel3, 44100.0f, 1.0L, 1.0L, 1.5L},
    {TralvoModeSingleBandLong, TralvoQualityLevel0, 44100.0f, 1.0L, 1.0L, 1.5L},
};

std::vector<Settings> SilenceTable()
{
    std::vector<Settings> table;
    for (long mode = 200; mode <= 205; ++mode)
        for (long quality : {TralvoQualityLevel0, TralvoQualityLevel3})
            table.push_back({mode, quality, 44100.0f, 1.5L, 1.25L, 1.3L});
    return table;
}

// A vowel-like tone: harmonics of 150 Hz under formants at 700 and 1200 Hz.
constexpr double kVowelF0 = 150.0;
constexpr int kVowelHarmonics = 26;  // up to 3900 Hz

std::vector<float> Vowel()
{
    const double rate = 44100.0;
    const long n = 44100;
    std::vector<float> vowel(n, 0.0f);
    std::vector<double> amplitude(kVowelHarmonics + 1, 0.0);
    for (int k = 1; k <= kVowelHarmonics; ++k) {
        const double f = k * kVowelF0;
        amplitude[k] = std::exp(-std::pow((f - 700) / 150, 2)) + 0.7 * std::exp(-std::pow((f - 1200) / 150, 2)) + 0.02;
    }
    for (long i = 0; i < n; ++i) {
        double v = 0;
        for (int k = 1; k <= kVowelHarmonics; ++k) v += amplitude[k] * std::sin(2 * M_PI * k * kVowelF0 * i / rate);
        vowel[i] = static_cast<float>(0.25 * v);
    }
    return vowel;
}

// Envelope centroid over the harmonics of the vowel from 300 Hz up, from each
// harmonic's windowed spectral magnitude.
double EnvelopeCentroid(const std::vector<float> &x)
{
    const double f0 = kVowelF0, rate = 44100.0;
    double num = 0, den = 0;
    for (int k = 2; k <= kVowelHarmonics; ++k) {
        const double f = PeakFrequency(x, 11025, 8192, k * f0 - 20, k * f0 + 20, rate);
        std::vector<double> seg(8192);
        std::complex<double> acc = 0.0;
        for (size_t i = 0; i < 8192; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / 8192);
            acc += w * x[11025 + i] * std::polar(1.0, -2 * M_PI * f * i / rate);
        }
        num += f * std::abs(acc);
        den += std::abs(acc);
    }
    return num / den;
}

struct Extreme {
    Settings settings;
    double seconds, sanitizedSeconds;
};

void PrintTo(const Extreme &x, std::ostream *os)
{
    *os << Name(x.settings) << ", " << x.seconds << " s";
}

// Pitch 0.1 with stretch 0.1 reads 100 input frames per output frame and
// takes 20 s of input; pitch 10 with stretch 10 runs the whole driver for
// every 68 output frames (about 100 times the work per output second of
// stretch 1), so it takes a quarter of a second. Under the sanitizers both
// inputs are shorter.
const Extreme kExtremeTable[] = {
    {{TralvoModeFourBands, TralvoQualityLevel1, 44100.0f, 0.1L, 0.1L, 1.0L}, 20.0, 2.0},
    {{TralvoModeElevenBands, TralvoQualityLevel1, 44100.0f, 0.1L, 0.1L, 1.0L}, 20.0, 2.0},
    {{TralvoModeFourBands, TralvoQualityLevel0, 44100.0f, 0.1L, 0.1L, 1.0L}, 20.0, 2.0},
    {{TralvoModeFourBands, TralvoQualityLevel1, 44100.0f, 10.0L, 10.0L, 1.0L}, 0.25, 0.05},
    {{TralvoModeElevenBands, TralvoQualityLevel1, 44100.0f, 10.0L, 10.0L, 1.0L}, 0.25, 0.05},
};

class SignalStretch : public ::testing::TestWithParam<Settings> {};
class SignalPitch : public ::testing::TestWithParam<Settings> {};
class SignalStretchTwice : public ::testing::TestWithParam<Settings> {};
class SignalFormant : public ::testing::TestWithParam<Settings> {};
class SignalSilence : public ::testing::TestWithParam<Settings> {};
class SignalExtreme : public ::testing::TestWithParam<Extreme> {};

}  // namespace

// With stretch s the burst's onset and end come out at s times their input
// times, and the stream ends a bounded number of frames after s times the
// input's length.
TEST_P(SignalStretch, MovesOnsetAndEnd)
{
    const Settings &s = GetParam();
    const double rate = s.rate;
    const long n = static_cast<long>(1.3 * rate);
    const std::vector<float> input = Burst(rate, static_cast<long>(0.3 * rate), static_cast<long>(0.9 * rate), n);
    const Edges in = MeasureEdges(input, rate);
    const std::vector<float> out = StretchAll(s, input);
    const Edges got = MeasureEdges(out, rate);
    const double st = static_cast<double>(s.stretch);
    const double onsetMs = (got.onset - st * in.onset) / rate * 1000;
    const double endMs = (got.end - st * in.end) / rate * 1000;
    const double excess = out.size() - st * n;
    std::printf("[stretch] %s: length %zu (s x input %.0f, excess %+.0f), onset %+.1f ms, end %+.1f ms\n",
                Name(s).c_str(), out.size(), st * n, excess, onsetMs, endMs);
    EXPECT_TRUE(AllFinite(out)) << Name(s);
    EXPECT_LE(std::fabs(onsetMs), EdgeToleranceMs(s)) << Name(s);
    EXPECT_LE(std::fabs(endMs), EdgeToleranceMs(s)) << Name(s);
    EXPECT_GE(excess, 0.0) << Name(s);
    EXPECT_LE(excess, LengthSlack(s)) << Name(s);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalStretch, ::testing::ValuesIn(StretchTable()), CaseName);

// With pitch p a harmonic tone's fundamental moves by p while the length
// stays. 5 cents are 0.29 %; the measurement window of 16384 frames
// resolves a clean peak to far better than that.
TEST_P(SignalPitch, MovesFundamental)
{
    const Settings &s = GetParam();
    const double f0 = 220.0;
    const double rate = s.rate;
    const long n = static_cast<long>(1.2 * rate);
    const std::vector<float> input = Harmonic(f0, rate, n);
    const std::vector<float> out = StretchAll(s, input);
    ASSERT_GT(out.size(), static_cast<size_t>(0.3 * rate) + 16384) << Name(s);
    const double expected = f0 * static_cast<double>(s.pitch);
    const double f = PeakFrequency(out, static_cast<size_t>(0.3 * rate), 16384, expected * 0.9, expected * 1.1, rate);
    const double cents = Cents(f, expected);
    const double excess = out.size() - static_cast<double>(n);
    std::printf("[pitch] %s: fundamental %.3f Hz for %.3f (%+.2f cents), length %zu (excess %+.0f)\n",
                Name(s).c_str(), f, expected, cents, out.size(), excess);
    EXPECT_TRUE(AllFinite(out)) << Name(s);
    EXPECT_LE(std::fabs(cents), 5.0) << Name(s);
    EXPECT_GE(excess, 0.0) << Name(s);
    EXPECT_LE(excess, LengthSlack(s)) << Name(s);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalPitch, ::testing::ValuesIn(PitchTable()), CaseName);

TEST_P(SignalStretchTwice, KeepsPitch)
{
    const Settings &s = GetParam();
    const std::vector<float> input = Harmonic(220.0, 44100.0, 44100, 1);
    const std::vector<float> out = StretchAll(s, input);
    ASSERT_GT(out.size(), 44100u + 16384u) << Name(s);
    const double f = PeakFrequency(out, 44100, 16384, 200.0, 240.0, 44100.0);
    std::printf("[stretch 2, 220 Hz] %s: %.3f Hz (%+.2f cents)\n", Name(s).c_str(), f, Cents(f, 220.0));
    EXPECT_LE(std::fabs(Cents(f, 220.0)), 5.0) << Name(s);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalStretchTwice, ::testing::ValuesIn(kStretchTwiceTable), CaseName);

// Formant factor 1.5 moves the vowel's envelope up (its centroid by about
// 1.5) and leaves the fundamental.
TEST_P(SignalFormant, ShiftMovesEnvelope)
{
    const Settings &s = GetParam();
    const double f0 = kVowelF0, rate = 44100.0;
    const std::vector<float> vowel = Vowel();
    const double before = EnvelopeCentroid(vowel);
    const std::vector<float> out = StretchAll(s, vowel);
    ASSERT_GT(out.size(), 11025u + 16384u) << Name(s);
    Settings plain = s;
    plain.formant = 1.0L;
    const double reference = EnvelopeCentroid(StretchAll(plain, vowel));
    const double after = EnvelopeCentroid(out);
    const double f = PeakFrequency(out, 11025, 16384, 140.0, 160.0, rate);
    std::printf("[formant 1.5] %s: centroid %.0f Hz (input %.0f, unshifted run %.0f, ratio %.3f), "
                "fundamental %.3f Hz (%+.2f cents)\n",
                Name(s).c_str(), after, before, reference, after / reference, f, Cents(f, f0));
    EXPECT_GT(after / reference, 1.25) << Name(s);
    EXPECT_LT(after / reference, 1.6) << Name(s);
    EXPECT_LE(std::fabs(Cents(f, f0)), 5.0) << Name(s);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalFormant, ::testing::ValuesIn(kFormantTable), CaseName);

TEST_P(SignalSilence, InSilenceOut)
{
    const Settings &s = GetParam();
    const std::vector<float> silence(30000, 0.0f);
    const std::vector<float> out = StretchAll(s, silence);
    EXPECT_EQ(Peak(out), 0.0) << Name(s);
    const double excess = out.size() - 1.5 * silence.size();
    EXPECT_GE(excess, 0.0) << Name(s);
    EXPECT_LE(excess, LengthSlack(s)) << Name(s);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalSilence, ::testing::ValuesIn(SilenceTable()), CaseName);

namespace {

struct Correction {
    double tone;
    long double reference, target, smoothing;
    double expectedFactor;
    long mode = TralvoModeSingleBandShort;
};

void PrintTo(const Correction &c, std::ostream *os)
{
    *os << "mode " << c.mode << ", " << c.tone << " Hz";
}

// Runs a one-band mode with pitch correction; returns the output and the
// pitch factor after every driver run.
std::vector<float> Corrected(const Correction &c, const std::vector<float> &input, std::vector<double> &factors)
{
    TralvoHandle h = TralvoCreate(c.mode, TralvoQualityLevel1, 1, 44100.0f, SourcePlanar);
    StretchEngine *e = static_cast<StretchEngine *>(h);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyPitchCorrection, 1.0L, h), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyReferenceFrequency, c.reference, h), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyCorrectionFrequency, c.target, h), 0);
    EXPECT_EQ(TralvoSetProperty(TralvoPropertyCorrectionSmoothing, c.smoothing, h), 0);
    Source source{&input};
    std::vector<float> out;
    float buffer[32];
    float *channels[1] = {buffer};
    uint64_t runs = 0;
    for (;;) {
        const int64_t pending = e->outputAvailable - e->outputPosition;
        const long r = TralvoProcess(channels, 32, &source, h);
        if (r == 0) {
            out.insert(out.end(), buffer, buffer + pending);
            break;
        }
        out.insert(out.end(), buffer, buffer + 32);
        if (e->outputAvailable != 0 && pending < 32) {
            ++runs;
            factors.push_back(static_cast<double>(TralvoGetProperty(TralvoPropertyPitchFactor, h)));
        }
    }
    (void)runs;
    TralvoDestroy(h);
    return out;
}

}  // namespace

class SignalCorrection : public ::testing::TestWithParam<Correction> {};

// Both one-band modes: the pitch is steered to the nearest note of the
// grid, or to a fixed target, measured on the input; the output pitch
// follows at once with smoothing 0. Every row moves the tone by at least
// 39.8 cents, far beyond the tolerances.
TEST_P(SignalCorrection, PitchReachesItsTarget)
{
    const Correction &c = GetParam();
    const std::vector<float> input = Harmonic(c.tone, 44100.0, 66150, 1);
    std::vector<double> factors;
    const std::vector<float> out = Corrected(c, input, factors);
    ASSERT_GT(factors.size(), 10u);
    const double factor = factors[factors.size() / 2];
    const double expected = c.tone * c.expectedFactor;
    const double f = PeakFrequency(out, 11025, 16384, expected * 0.9, expected * 1.1, 44100.0);
    std::printf("[correction] mode %ld, %.0f Hz, reference %.0f, target %.0f: factor %.5f for %.5f, output %.3f Hz "
                "for %.3f (%+.2f cents)\n",
                c.mode, c.tone, static_cast<double>(c.reference), static_cast<double>(c.target), factor,
                c.expectedFactor, f, expected, Cents(f, expected));
    ASSERT_GT(std::fabs(Cents(c.expectedFactor, 1.0)), 39.0);
    // Mode 201: each run's factor comes from one frame's period, found by
    // the autocorrelation of the 4:1 decimated frame refined by a parabola;
    // single estimates scatter by up to about 12 cents (measured on the 150
    // Hz tone, whose decimated lag of 73.5 falls between two lags). Mode
    // 200: the period of the strongest spectral peak, whose frequency comes
    // from the phase advance over a hop of about 683 frames: the
    // arctangent's 0.005 rad give 0.05 Hz, below 1 cent. The output pitch
    // over the whole tone stays within 5 cents.
    EXPECT_NEAR(Cents(factor, c.expectedFactor), 0.0, 15.0);
    EXPECT_NEAR(Cents(f, expected), 0.0, 5.0);
    // Mode 201: the first run already corrects the resampling of its own
    // block. Mode 200 measures a frequency from the phase advance since the
    // previous frame: its first frame has none, and its second compares
    // with the first, flat-topped one (measured: 116.7 Hz for 112.9 Hz), so
    // the third run is the first to be on target.
    const size_t first = c.mode == TralvoModeSingleBandLong ? 2 : 0;
    EXPECT_NEAR(Cents(factors[first], c.expectedFactor), 0.0, 15.0);
}

INSTANTIATE_TEST_SUITE_P(
    OneBandModes, SignalCorrection,
    ::testing::Values(Correction{452.0, 440.0L, -1.0L, 0.0L, 440.0 / 452.0},
                      Correction{442.33, 432.0L, -1.0L, 0.0L, 432.0 / 442.33},
                      Correction{150.0, 440.0L, 300.0L, 0.0L, 2.0},
                      // a target above half the rate is ignored
                      Correction{430.0, 440.0L, 30000.0L, 0.0L, 440.0 / 430.0},
                      Correction{452.0, 440.0L, -1.0L, 0.0L, 440.0 / 452.0, TralvoModeSingleBandLong},
                      Correction{442.33, 432.0L, -1.0L, 0.0L, 432.0 / 442.33, TralvoModeSingleBandLong},
                      Correction{150.0, 440.0L, 300.0L, 0.0L, 2.0, TralvoModeSingleBandLong},
                      Correction{430.0, 440.0L, 30000.0L, 0.0L, 440.0 / 430.0, TralvoModeSingleBandLong},
                      // a period above 300 frames, halved for the read moves only
                      Correction{112.9, 440.0L, -1.0L, 0.0L, 110.0 / 112.9, TralvoModeSingleBandLong}),
    [](const ::testing::TestParamInfo<Correction> &info) {
        return "mode" + std::to_string(info.param.mode) + "_row" + std::to_string(info.index);
    });

// Smoothing 3: each run moves the factor by a quarter of the remaining way.
TEST(Signal, SmoothedCorrectionMovesGradually)
{
    const Correction c{452.0, 440.0L, -1.0L, 3.0L, 440.0 / 452.0};
    const std::vector<float> input = Harmonic(c.tone, 44100.0, 66150, 1);
    std::vector<double> factors;
    Corrected(c, input, factors);
    ASSERT_GT(factors.size(), 30u);
    double remaining = 1.0 - c.expectedFactor;
    for (size_t i = 0; i < 12; ++i) {
        remaining *= 0.75;
        // The detected period varies slightly from run to run; 0.1 % of the factor.
        EXPECT_NEAR(factors[i], c.expectedFactor + remaining, 1e-3) << i;
        if (i > 0) {
            EXPECT_LT(factors[i], factors[i - 1]) << i;
        }
    }
    EXPECT_NEAR(factors[30], c.expectedFactor, 1e-3);
}

// The extreme factors process their input to its end with the expected
// length.
TEST_P(SignalExtreme, FactorsReachTheEnd)
{
    const Extreme &x = GetParam();
    const Settings &s = x.settings;
    const double seconds = kSanitized ? x.sanitizedSeconds : x.seconds;
    const long n = static_cast<long>(seconds * 44100);
    const std::vector<float> input = Harmonic(196.0, 44100.0, n);
    const std::vector<float> out = StretchAll(s, input);
    const double st = static_cast<double>(s.stretch);
    const double excess = out.size() - st * n;
    std::printf("[extreme] %s, %.2f s: length %zu (s x input %.0f, excess %+.0f), peak %.3f\n", Name(s).c_str(),
                seconds, out.size(), st * n, excess, Peak(out));
    EXPECT_TRUE(AllFinite(out)) << Name(s);
    EXPECT_GT(Peak(out), 0.05) << Name(s);
    // When one analysis hop is longer than the silent tail the feeder
    // holds after the end (pitch x stretch 0.01: 17100 frames against
    // 4096), the run whose read passes that tail ends the stream and its
    // block is not handed out: the output may fall short of s x the
    // input by up to one block, 1024 / pitch frames.
    EXPECT_GE(excess, -1024.0 / static_cast<double>(s.pitch)) << Name(s);
    EXPECT_LE(excess, LengthSlack(s)) << Name(s);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalExtreme, ::testing::ValuesIn(kExtremeTable),
                         [](const ::testing::TestParamInfo<Extreme> &info) {
                             return CaseName(::testing::TestParamInfo<Settings>(info.param.settings, info.index));
                         });
