#ifndef TRALVO_CLI_SIGNALS_H
#define TRALVO_CLI_SIGNALS_H

#include <vector>

// Mono signals synthesized in code for the demo, the measurements and the
// tests. Every generator is deterministic.
namespace signals {

// Sum of `harmonics` partials k * f0 with amplitude level / k, all starting in sine phase.
std::vector<float> HarmonicTone(double f0, int harmonics, double seconds, double rate, double level);

// Several harmonic tones (as HarmonicTone) summed, each at `level`.
std::vector<float> Chord(const std::vector<double> &roots, int harmonics, double seconds, double rate,
                         double level);

// A short percussive click (a noise burst of about 1 ms decaying exponentially)
// every `interval` seconds, the first at `interval` / 2.
std::vector<float> ClickTrain(double interval, double seconds, double rate, double level);

// Linear gain of the /a/ formant envelope at `hz` (1 at 0 Hz): a cascade of
// four second-order resonances at 730, 1090, 2440 and 3400 Hz.
double VowelEnvelope(double hz);

// A sung /a/: harmonics of f0 shaped by VowelEnvelope with a source tilt of
// 1 / k. f0 glides exponentially from `startHz` to `endHz`; `vibratoSemitones`
// is the depth of a 5.5 Hz vibrato (0 for a steady tone). Peak about `level`.
std::vector<float> SungVowel(double startHz, double endHz, double vibratoSemitones, double seconds,
                             double rate, double level);

// Frequency of MIDI note `note` (69 = 440 Hz).
double NoteHz(int note);

// The demo piece at `rate` Hz: a melody of harmonic notes over a click track
// (4 s), then a sung vowel gliding slightly off the semitone grid (2.5 s).
std::vector<float> DemoPiece(double rate);

// The vowel of DemoPiece alone.
std::vector<float> DemoVowel(double rate);

}  // namespace signals

#endif
