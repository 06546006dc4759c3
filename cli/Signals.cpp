/*
 * Computes single-channel float signals from formulas: harmonic tones, chords, noise clicks and a
 * gliding vowel. AddNote and AddClick add to a buffer that starts silent, so notes and clicks may
 * overlap, and they stop at its end without growing it. The noise starts from a fixed seed in each
 * function that uses it, so equal arguments give equal output. DemoPiece mixes a melody with
 * clicks and appends DemoVowel's result.
 */
#include "Signals.h"

#include <cmath>
#include <cstdint>

namespace signals {
namespace {

constexpr double kTwoPi = 6.283185307179586;

size_t FrameCount(double seconds, double rate)
{
    return static_cast<size_t>(std::llround(seconds * rate));
}

// Adds a harmonic tone of `harmonics` partials (level / k) into out[start ...],
// shaped by a linear attack and release of `rampSeconds`.
void AddNote(std::vector<float> &out, size_t start, size_t length, double f0, int harmonics,
             double rate, double level, double rampSeconds)
{
    const double ramp = rampSeconds * rate;
    for (size_t i = 0; i < length && start + i < out.size(); ++i) {
        double gain = 1.0;
        // The smaller of the two slopes wins. A ramp of 0.02 s at 44100 Hz is 882 frames, so frame
        // 441 has gain 0.5, as does the frame 441 before the end.
        if (ramp > 0) gain = std::fmin(1.0, std::fmin(i / ramp, (length - i) / ramp));
        double t = i / rate, sum = 0;
        // Partials stop at 0.45 of the rate, 19845 Hz at 44100, which keeps them below the Nyquist
        // frequency, where they would alias.
        for (int k = 1; k <= harmonics && k * f0 < 0.45 * rate; ++k)
            sum += std::sin(kTwoPi * k * f0 * t) / k;
        out[start + i] += static_cast<float>(level * gain * sum);
    }
}

// Deterministic white noise in [-1, 1).
struct Noise {
    uint32_t state = 0x1234567u;
    double Next()
    {
        // The product is meant to wrap at 32 bits, which unsigned arithmetic guarantees.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits, 0 to 16777215, map to -1 up to just under 1; the low bits of such a
        // generator repeat soonest and are dropped.
        return (state >> 8) * (2.0 / 16777216.0) - 1.0;
    }
};

void AddClick(std::vector<float> &out, size_t at, double rate, double level, Noise &noise)
{
    const double tau = 0.0003 * rate;  // decay time of 0.3 ms
    // The click is cut after 2 ms, 88 frames at 44100 Hz, when the decay has reached about e^-6.7,
    // or 0.0013.
    const size_t length = static_cast<size_t>(0.002 * rate);
    for (size_t i = 0; i < length && at + i < out.size(); ++i)
        out[at + i] += static_cast<float>(level * noise.Next() * std::exp(-(i / tau)));
}

double Resonance(double hz, double centre, double bandwidth)
{
    double c2 = centre * centre, d = c2 - hz * hz;
    // The gain is 1 at 0 Hz and centre / bandwidth at the centre: 730 / 90 gives about 8.1.
    return c2 / std::sqrt(d * d + (bandwidth * hz) * (bandwidth * hz));
}

}  // namespace

std::vector<float> HarmonicTone(double f0, int harmonics, double seconds, double rate, double level)
{
    std::vector<float> out(FrameCount(seconds, rate), 0.0f);
    AddNote(out, 0, out.size(), f0, harmonics, rate, level, 0.0);
    return out;
}

std::vector<float> Chord(const std::vector<double> &roots, int harmonics, double seconds, double rate,
                         double level)
{
    std::vector<float> out(FrameCount(seconds, rate), 0.0f);
    for (double f0 : roots) AddNote(out, 0, out.size(), f0, harmonics, rate, level, 0.0);
    return out;
}

std::vector<float> ClickTrain(double interval, double seconds, double rate, double level)
{
    std::vector<float> out(FrameCount(seconds, rate), 0.0f);
    Noise noise;
    // The first click falls half an interval in: 0.5 over 2 seconds gives clicks at 0.25, 0.75,
    // 1.25 and 1.75. The interval must be positive for the loop to advance.
    for (double t = interval / 2; t < seconds; t += interval)
        AddClick(out, FrameCount(t, rate), rate, level, noise);
    return out;
}

double VowelEnvelope(double hz)
{
    return Resonance(hz, 730, 90) * Resonance(hz, 1090, 110) * Resonance(hz, 2440, 170) *
           Resonance(hz, 3400, 250);
}

std::vector<float> SungVowel(double startHz, double endHz, double vibratoSemitones, double seconds,
                             double rate, double level)
{
    std::vector<float> out(FrameCount(seconds, rate), 0.0f);
    // Sized for the lower end of the glide, where the most harmonics fit: 200 Hz at a rate of
    // 44100 gives 99. The loop below drops those that rise too high.
    const int maxHarmonics = static_cast<int>(0.45 * rate / std::fmin(startHz, endHz));
    std::vector<double> phase(maxHarmonics + 1, 0.0);
    // Normalise the peak of the envelope-weighted source to about `level`.
    double norm = 0;
    for (int k = 1; k <= maxHarmonics; ++k) norm += VowelEnvelope(k * startHz) / k;
    const double ramp = 0.03 * rate;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / rate;
        // The glide is even in pitch, not in hertz: from 100 to 400 Hz it passes 200 Hz halfway.
        double glide = startHz * std::pow(endHz / startHz, t / seconds);
        double f0 = glide * std::pow(2.0, vibratoSemitones / 12 * std::sin(kTwoPi * 5.5 * t));
        double sum = 0;
        for (int k = 1; k <= maxHarmonics && k * f0 < 0.45 * rate; ++k) {
            // Each harmonic's phase is accumulated because f0 changes from sample to sample; a
            // sine of k * f0 * t would give wrong frequencies. The fmod keeps the phase small and
            // precise.
            phase[k] = std::fmod(phase[k] + kTwoPi * k * f0 / rate, kTwoPi);
            sum += VowelEnvelope(k * f0) / k * std::sin(phase[k]);
        }
        double gain = std::fmin(1.0, std::fmin(i / ramp, (out.size() - i) / ramp));
        out[i] = static_cast<float>(level * gain * sum / norm);
    }
    return out;
}

// Note 69 is 440 Hz and twelve notes make an octave, so note 57 gives 220 Hz.
double NoteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

std::vector<float> DemoVowel(double rate)
{
    // Starts a little above G#3 and glides to a little below A3, with vibrato.
    return SungVowel(NoteHz(56) * 1.02, NoteHz(57) * 0.985, 0.15, 2.5, rate, 0.5);
}

std::vector<float> DemoPiece(double rate)
{
    static const int kMelody[] = {67, 71, 74, 72, 71, 69, 67, 66, 67, 74, 79, 78};
    // Twelve notes of a third of a second fill the four seconds exactly; a change to the melody's
    // length needs a new melodySeconds.
    const double noteSeconds = 1.0 / 3.0, melodySeconds = 4.0;
    std::vector<float> out(FrameCount(melodySeconds, rate), 0.0f);
    const size_t noteFrames = FrameCount(noteSeconds, rate);
    for (size_t n = 0; n < sizeof kMelody / sizeof kMelody[0]; ++n)
        AddNote(out, n * noteFrames, noteFrames, NoteHz(kMelody[n]), 8, rate, 0.12, 0.02);
    Noise noise;
    // Two clicks fall on each note, the louder one at its start. Multiplying before halving keeps
    // an odd noteFrames from adding up rounding errors.
    for (int beat = 0; beat < 24; ++beat)
        AddClick(out, beat * noteFrames / 2, rate, beat % 2 == 0 ? 0.6 : 0.3, noise);
    std::vector<float> vowel = DemoVowel(rate);
    out.insert(out.end(), vowel.begin(), vowel.end());
    return out;
}

}  // namespace signals
