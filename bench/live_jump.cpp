// What a live jump of a factor leaves above 6 kHz: a harmonic 220 Hz tone
// whose pitch, stretch or formant factor jumps from 1 to another value and
// back between process calls (TralvoSetFactorLive), against the largest
// residual of steady renders at the factors in between. Energies of the
// worst 20 ms window, in dB against the tone's energy in 20 ms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "tralvo.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;
constexpr long kCallFrames = 256;
// An odd count gives the filter a centre tap, number 127, around which it is symmetric.
constexpr int kHighPassTaps = 255;
constexpr double kHighPassHz = 6000.0;
constexpr long kWindow = 882;  // 20 ms
const long kModes[] = {200, 201, 202, 203, 204, 205};

// Borrows the samples; the vector has to outlive the render that reads from it.
struct Source {
    const std::vector<float> *samples;
    long position = 0;
};

// Hands out the next samples and moves position on. Near the end it returns fewer frames than
// asked for, and 0 once the input is used up.
long Read(float **channels, long frames, void *userData)
{
    Source *s = static_cast<Source *>(userData);
    long n = 0;
    for (; n < frames && s->position < static_cast<long>(s->samples->size()); ++n)
        channels[0][n] = (*s->samples)[static_cast<size_t>(s->position++)];
    return n;
}

std::vector<float> HarmonicTone(double seconds)
{
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0.0;
        // Partials at 220 to 1100 Hz with levels 0.2 / k. Even at pitch factor 2 the highest lies
        // at 2200 Hz, far below the 6 kHz limit, so energy above that limit is residual and not
        // tone.
        for (int k = 1; k <= 5; ++k) v += 0.2 * std::sin(2 * kPi * 220.0 * k * i / kRate) / k;
        x[i] = static_cast<float>(v);
    }
    return x;
}

using Schedule = std::function<void(TralvoHandle, long)>;

// Runs the whole input through a new engine. The schedule is called before each process call with
// the number of output frames delivered so far, which lets a caller change factors at a chosen
// point of the output.
std::vector<float> Render(long mode, const std::vector<float> &input, const Schedule &schedule)
{
    TralvoHandle h = TralvoCreateMultichannel(mode, TralvoQualityLevel1, 1, static_cast<float>(kRate), Read, nullptr);
    Source source{&input};
    std::vector<float> out, block(kCallFrames);
    float *channels[1] = {block.data()};
    for (;;) {
        schedule(h, static_cast<long>(out.size()));
        const long r = TralvoProcess(channels, kCallFrames, &source, h);
        // A call may deliver fewer frames than the block holds, so only the delivered part is
        // appended.
        out.insert(out.end(), block.begin(), block.begin() + TralvoGetDeliveredFrames(h));
        // A result below a full block ends the render. The length limit stops a run that would not
        // end by itself: for the 3.5 s tone, at 42 s of output.
        if (r < kCallFrames || out.size() > input.size() * 12) break;
    }
    TralvoDestroy(h);
    return out;
}

// The largest energy above kHighPassHz in 20 ms windows, half overlapped, of x[from, to).
double WorstResidual(const std::vector<float> &x, long from, long to)
{
    // Built on the first call and kept, as every render is measured with the same filter.
    static const std::vector<double> taps = [] {
        std::vector<double> t(kHighPassTaps);
        const int half = kHighPassTaps / 2;
        const double fc = kHighPassHz / kRate;
        for (int i = 0; i < kHighPassTaps; ++i) {
            const int m = i - half;
            // The ideal low pass is sin(2 pi fc m) / (pi m), which is 0 / 0 at the centre; its
            // limit there is 2 * fc, about 0.272.
            const double lowPass = m == 0 ? 2 * fc : std::sin(2 * kPi * fc * m) / (kPi * m);
            // A Blackman window: 0 at both ends and 1 at the centre tap. It keeps the tone below
            // the cutoff from leaking into the measured band.
            const double w = 0.42 - 0.5 * std::cos(2 * kPi * i / (kHighPassTaps - 1)) +
                             0.08 * std::cos(4 * kPi * i / (kHighPassTaps - 1));
            // A unit impulse minus the low pass leaves the high pass.
            t[static_cast<size_t>(i)] = ((m == 0 ? 1.0 : 0.0) - lowPass) * w;
        }
        return t;
    }();
    double worst = 0;
    // Steps of 441 frames, so a burst shorter than half a window falls wholly inside at least one
    // of them, except near the ends of the range. A window that would pass the end is not
    // measured.
    for (long w = from; w + kWindow <= to; w += kWindow / 2) {
        double e = 0;
        for (long i = w; i < w + kWindow; ++i) {
            double y = 0;
            // Reaches back 254 samples, so from has to be at least 254, and to may not exceed the
            // length of x.
            for (int t = 0; t < kHighPassTaps; ++t) y += taps[static_cast<size_t>(t)] * x[static_cast<size_t>(i - t)];
            e += y * y;
        }
        worst = std::max(worst, e);
    }
    return worst;
}

double Decibels(double energy, double reference)
{
    // The tiny addend keeps the logarithm finite: zero energy gives -3000 dB instead of minus
    // infinity.
    return 10 * std::log10(energy / reference + 1e-300);
}

}  // namespace

int main()
{
    const std::vector<float> tone = HarmonicTone(3.5);
    double reference = 0;
    // Summed over kWindow samples like each residual window, so the ratio of the two needs no
    // scaling for length.
    for (long i = 0; i < kWindow; ++i) reference += static_cast<double>(tone[i]) * tone[i];
    // In frames: the jumps at 44100 and 88200, each measured from 4410 before to 8820 after.
    const long first = static_cast<long>(kRate), second = 2 * first, margin = first / 10, reach = first / 5;
    const struct {
        const char *name;
        long id;
        double to;
    } factors[] = {{"pitch 1 -> 2 -> 1", TralvoPropertyPitchFactor, 2.0},
                   {"stretch 1 -> 2 -> 1", TralvoPropertyStretchFactor, 2.0},
                   {"formant 1 -> 1.5 -> 1", TralvoPropertyFormantFactor, 1.5}};
    std::printf("| mode | jump | at the jumps (dB) | steady renders' largest (dB) |\n|---|---|---|---|\n");
    for (long mode : kModes)
        for (const auto &f : factors) {
            const std::vector<float> jumped = Render(mode, tone, [&](TralvoHandle h, long delivered) {
                // The condition is as wide as one call. With full blocks the count moves in steps
                // of 256, so exactly one call meets it: the first jump comes at 44288, the second
                // at 88320.
                if (delivered >= first && delivered < first + kCallFrames) TralvoSetFactorLiveDouble(f.id, f.to, h);
                if (delivered >= second && delivered < second + kCallFrames) TralvoSetFactorLiveDouble(f.id, 1.0, h);
            });
            double floor = 0;
            for (double step : {0.0, 0.25, 0.5, 0.75, 1.0}) {
                // Five factors from 1 to the target, for example 1, 1.25, 1.5, 1.75 and 2 for
                // pitch. The largest residual among them is what the engine leaves without any
                // jump.
                const double factor = 1.0 + (f.to - 1.0) * step;
                bool set = false;
                const std::vector<float> steady = Render(mode, tone, [&](TralvoHandle h, long) {
                    // Set once, before the first process call, so the whole render runs at this
                    // factor.
                    if (!set) TralvoSetPropertyDouble(f.id, factor, h);
                    set = true;
                });
                // Measures one second from the middle of the first, clear of the start of the
                // render.
                floor = std::max(floor, WorstResidual(steady, first / 2, first + first / 2));
            }
            const double jump = std::max(WorstResidual(jumped, first - margin, first + reach),
                                         WorstResidual(jumped, second - margin, second + reach));
            std::printf("| %ld | %s | %.1f | %.1f |\n", mode, f.name, Decibels(jump, reference),
                        Decibels(floor, reference));
        }
    return 0;
}
