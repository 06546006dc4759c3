/*
 * Builds a repeatable test signal by adding three layers into one buffer of doubles: a steady
 * harmonic tone, a vowel and noisy clicks. The vowel runs from a pitch curve through a pulse train
 * into three parallel resonators and is scaled to its own peak before it is added. The clicks draw
 * from a generator with a fixed seed. At the end the sum is scaled to the common peak and
 * converted to float.
 */
#include "mixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPeak = 0.9;

constexpr double kToneHz = 146.83;  // D3
constexpr int kToneHarmonics = 10;
constexpr double kToneLevel = 0.1;

// The melody's notes in Hz, each held kNoteSeconds; a phrase of
// kPhraseSeconds ends in kBreathSeconds of silence.
constexpr double kMelodyHz[] = {207.65, 246.94, 277.18, 329.63, 277.18, 246.94, 220.0, 185.0};
// Eight notes of 0.6 s fill the 4.8 s phrase exactly, so the breath falls on the second half of
// the last note. Change the note count, the note length and the phrase together.
constexpr double kNoteSeconds = 0.6;
constexpr double kPhraseSeconds = 4.8;
constexpr double kBreathSeconds = 0.3;
constexpr double kVibratoHz = 5.5;
constexpr double kVibratoDepth = 0.008;
constexpr double kVowelPeak = 0.45;

struct Formant {
    double hz, bandwidthHz, weight;
};
constexpr Formant kFormants[] = {{700.0, 110.0, 1.0}, {1220.0, 120.0, 0.5}, {2600.0, 160.0, 0.25}};

constexpr double kClickInterval = 0.25;
constexpr double kClickJitter = 0.01;
constexpr double kClickDecaySeconds = 0.0015;
constexpr double kClickLength = 0.01;
constexpr double kClickLevel = 0.5;

double next_uniform(uint32_t &state)
{
    // The product wraps modulo 2^32. The top 24 bits are used and mapped to the range from -1 up
    // to, but not including, 1.
    state = state * 1664525u + 1013904223u;
    return (double)(state >> 8) / 8388608.0 - 1.0;
}

void add_tone(std::vector<double> &x, double rate)
{
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = (double)i / rate;
        for (int k = 1; k <= kToneHarmonics; ++k) x[i] += kToneLevel / k * std::sin(kTwoPi * kToneHz * k * t);
    }
}

// The sung pitch at time t, 0 during a breath.
double vowel_pitch(double t)
{
    const double inPhrase = std::fmod(t, kPhraseSeconds);
    if (inPhrase > kPhraseSeconds - kBreathSeconds) return 0.0;
    // At t = 5.0 s this is note 8, which wraps to 0: the second phrase starts the melody again.
    const size_t note = (size_t)(t / kNoteSeconds) % (sizeof kMelodyHz / sizeof kMelodyHz[0]);
    return kMelodyHz[note] * (1.0 + kVibratoDepth * std::sin(kTwoPi * kVibratoHz * t));
}

// One unit pulse per period, split between the two samples around its
// fractional position.
std::vector<double> glottal_pulses(size_t count, double rate)
{
    std::vector<double> e(count, 0.0);
    double phase = 0.0;
    // Starts at 1 because a pulse also writes to the sample before it.
    for (size_t i = 1; i < count; ++i) {
        const double f = vowel_pitch((double)i / rate);
        if (f == 0.0) {
            // After a breath the first pulse comes one full period later, whatever the phase was
            // before.
            phase = 0.0;
            continue;
        }
        phase += f / rate;
        if (phase >= 1.0) {
            phase -= 1.0;
            // At 220 Hz and 44100 Hz a remainder of 0.002 is 0.4 samples: the earlier sample gets
            // 0.4 and this one 0.6, which keeps the period from being rounded to whole samples.
            const double late = phase * rate / f;  // samples since the pulse, below 1
            e[i - 1] += late;
            e[i] += 1.0 - late;
        }
    }
    return e;
}

void add_vowel(std::vector<double> &x, double rate)
{
    const std::vector<double> e = glottal_pulses(x.size(), rate);
    std::vector<double> v(x.size(), 0.0);
    for (const Formant &f : kFormants) {
        // The pole radius stays below 1, so the resonator decays; a wider band makes it smaller
        // and the decay faster.
        const double r = std::exp(-M_PI * f.bandwidthHz / rate);
        const double a1 = 2.0 * r * std::cos(kTwoPi * f.hz / rate);
        const double a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double y = (1.0 - r) * e[i] + a1 * y1 + a2 * y2;
            v[i] += f.weight * y;
            y2 = y1;
            y1 = y;
        }
    }
    double peak = 0.0;
    for (double s : v) peak = std::max(peak, std::fabs(s));
    if (peak > 0.0)
        for (size_t i = 0; i < x.size(); ++i) x[i] += v[i] * (kVowelPeak / peak);
}

void add_clicks(std::vector<double> &x, double rate)
{
    uint32_t state = 4711;
    const size_t length = (size_t)(kClickLength * rate);
    // The loop has no end of its own; it stops at the first click that would start past the end of
    // the signal.
    for (double t = kClickInterval;; t += kClickInterval) {
        const size_t start = (size_t)((t + kClickJitter * next_uniform(state)) * rate);
        if (start >= x.size()) break;
        for (size_t k = 0; k < length && start + k < x.size(); ++k)
            x[start + k] += kClickLevel * std::exp(-(double)k / (kClickDecaySeconds * rate)) * next_uniform(state);
    }
}

}  // namespace

std::vector<float> make_mixture(double seconds, double rate)
{
    std::vector<double> x((size_t)std::llround(seconds * rate), 0.0);
    add_tone(x, rate);
    add_vowel(x, rate);
    add_clicks(x, rate);
    double peak = 0.0;
    for (double s : x) peak = std::max(peak, std::fabs(s));
    const double gain = peak > 0.0 ? kPeak / peak : 1.0;
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = (float)(x[i] * gain);
    return out;
}
