// tralvo_alignment: where onsets land in the tool's output, against where
// the stretch puts them, with and without the tool's offset compensation.
//
// For clicks, synthesized speech-like syllables and plucked notes, every
// event's offset is the energy centroid of the output around the event
// minus stretch × the centroid of the input event; the table gives, per
// mode and setting, the median offset in ms before (the stream kept from
// its first frame) and after (the offset compensated), and the spread of
// the offsets after (largest minus smallest).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "StretchJob.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kEventEvery = 0.8;  // s
constexpr int kEvents = 8;
constexpr double kLead = 0.5;  // s of silence before the first event

// Input frames of event k.
long EventFrame(int k)
{
    return std::lround((kLead + kEventEvery * k) * kRate);
}

std::vector<float> Clicks()
{
    std::vector<float> x(static_cast<size_t>(EventFrame(kEvents) + kRate), 0.0f);
    for (int k = 0; k < kEvents; ++k) {
        const long at = EventFrame(k);
        x[at] = 0.8f;
        x[at + 1] = -0.4f;
    }
    return x;
}

// A vowel-like syllable: a glottal pulse train at f0 through three
// resonances, opened by a 20 ms noise burst, 200 ms long, then silence.
std::vector<float> Syllables()
{
    std::vector<float> x(static_cast<size_t>(EventFrame(kEvents) + kRate), 0.0f);
    uint32_t noise = 7;
    for (int k = 0; k < kEvents; ++k) {
        const long at = EventFrame(k);
        const double f0 = 110.0 + 15.0 * k;
        const double formants[3] = {700.0 + 40.0 * k, 1200.0, 2500.0};
        double y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0};
        const long length = std::lround(0.2 * kRate);
        for (long i = 0; i < length; ++i) {
            const double t = i / kRate;
            double source = std::fmod(t * f0, 1.0) < 0.02 ? 1.0 : 0.0;
            noise = noise * 1664525u + 1013904223u;
            if (t < 0.02) source += 0.5 * ((noise >> 8) / 16777216.0 - 0.5);
            double v = 0.0;
            for (int r = 0; r < 3; ++r) {
                const double w = 2 * M_PI * formants[r] / kRate, radius = 0.995;
                const double y = source + 2 * radius * std::cos(w) * y1[r] - radius * radius * y2[r];
                y2[r] = y1[r];
                y1[r] = y;
                v += y;
            }
            const double envelope = std::min(1.0, (length - i) / (0.03 * kRate));
            x[at + i] = static_cast<float>(0.01 * v * envelope);
        }
    }
    return x;
}

// Plucked notes: harmonics decaying with a 40 ms time constant.
std::vector<float> Notes()
{
    std::vector<float> x(static_cast<size_t>(EventFrame(kEvents) + kRate), 0.0f);
    const double pitches[kEvents] = {196.0, 246.9, 293.7, 392.0, 220.0, 329.6, 440.0, 261.6};
    for (int k = 0; k < kEvents; ++k) {
        const long at = EventFrame(k);
        const long length = std::lround(0.3 * kRate);
        for (long i = 0; i < length; ++i) {
            const double t = i / kRate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * h * pitches[k] * t) * std::exp(-t * h / 0.04) / h;
            x[at + i] += static_cast<float>(0.4 * v);
        }
    }
    return x;
}

// Energy centroid of x over [from, to), in frames (-1 when silent).
double Centroid(const std::vector<float> &x, long from, long to)
{
    double weighted = 0.0, energy = 0.0;
    for (long i = std::max(0L, from); i < std::min(static_cast<long>(x.size()), to); ++i) {
        const double e = static_cast<double>(x[i]) * x[i];
        weighted += e * i;
        energy += e;
    }
    return energy > 0.0 ? weighted / energy : -1.0;
}

// Offsets in ms of every event of `input` in the tool's output.
std::vector<double> Offsets(const std::vector<float> &input, const StretchSettings &settings)
{
    std::vector<float> output;
    StretchBuffer(settings, 1, kRate, input, output);
    const double s = static_cast<double>(settings.stretch);
    // An event lasts at most 0.3 s; the output adds up to 0.1 s of smear on
    // either side (a frame of 4096), and the windows of neighbouring events
    // stay apart at every stretch.
    const long before = std::lround(0.05 * kRate), length = std::lround(0.3 * kRate), smear = std::lround(0.1 * kRate);
    std::vector<double> offsets;
    for (int k = 0; k < kEvents; ++k) {
        const long at = EventFrame(k);
        const double in = Centroid(input, at - before, at + length);
        const double out = Centroid(output, std::lround(s * (at - before)) - smear, std::lround(s * (at + length)) + smear);
        if (in >= 0 && out >= 0) offsets.push_back((out - s * in) / kRate * 1000.0);
    }
    return offsets;
}

double MeanSquare(const std::vector<float> &x)
{
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return sum / static_cast<double>(x.size());
}

double Median(std::vector<double> v)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

double Spread(const std::vector<double> &v)
{
    if (v.empty()) return NAN;
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char **argv)
{
    bool brief = argc > 1 && std::strcmp(argv[1], "--brief") == 0;
    const struct {
        const char *name;
        std::vector<float> signal;
    } signals[] = {{"clicks", Clicks()}, {"syllables", Syllables()}, {"notes", Notes()}};
    const long modes[] = {200, 201, 202, 203, 204, 205};
    const double stretches[] = {0.5, 1.5, 2.0, 4.0};
    const double pitches[] = {0.25, 1.0, 4.0};

    std::printf("Median onset offset in ms before -> after the offset compensation, and the spread after "
                "(largest - smallest of %d events); quality 1.\nCommand: %s%s\n\n",
                kEvents, argv[0], brief ? " --brief" : "");
    std::printf("| signal | mode | stretch | pitch | before | after | spread after |\n|---|---|---:|---:|---:|---:|---:|\n");
    double worstBefore = 0.0, worstAfter = 0.0;
    for (const auto &signal : signals) {
        for (long mode : modes) {
            for (double stretch : stretches) {
                for (double pitch : pitches) {
                    if (brief && !(pitch == 1.0 || stretch == 2.0)) continue;
                    StretchSettings settings;
                    settings.mode = mode;
                    settings.stretch = stretch;
                    settings.pitch = pitch;
                    settings.align = false;
                    const double before = Median(Offsets(signal.signal, settings));
                    settings.align = true;
                    const std::vector<double> after = Offsets(signal.signal, settings);
                    const double median = Median(after);
                    worstBefore = std::max(worstBefore, std::fabs(before));
                    worstAfter = std::max(worstAfter, std::fabs(median));
                    std::printf("| %s | %ld | %g | %g | %+.1f | %+.1f | %.1f |\n", signal.name, mode, stretch, pitch,
                                before, median, Spread(after));
                    std::fflush(stdout);
                }
            }
        }
    }
    std::printf("\nLargest |median| before: %.1f ms; after: %.1f ms\n", worstBefore, worstAfter);

    // The level the engine leaves: RMS of the output against the input's
    // over the whole stream, in dB, at a factor near 1 and at stretch 1.5.
    std::printf("\nLevel of the output against the input, dB (RMS over the whole stream):\n\n"
                "| mode | syllables -t 1.0001 | notes -t 1.0001 | syllables -t 1.5 | notes -t 1.5 |\n"
                "|---|---:|---:|---:|---:|\n");
    for (long mode : modes) {
        std::printf("| %ld |", mode);
        for (double stretch : {1.0001, 1.5}) {
            for (int k = 1; k <= 2; ++k) {
                StretchSettings settings;
                settings.mode = mode;
                settings.stretch = stretch;
                std::vector<float> output;
                StretchBuffer(settings, 1, kRate, signals[k].signal, output);
                std::printf(" %+.2f |", 10.0 * std::log10(MeanSquare(output) / MeanSquare(signals[k].signal)));
            }
        }
        std::printf("\n");
    }
    return 0;
}
