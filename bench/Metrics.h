#ifndef TRALVO_BENCH_METRICS_H
#define TRALVO_BENCH_METRICS_H

#include <vector>

// Quality measures of a stretched mono signal. Each looks only at the part
// of the signal from `skipSeconds` after its start to `skipSeconds` before its
// end, where the engine runs steadily.
namespace metrics {

// Energy within +-27 Hz of the `partials` (Hz) against all other energy, in
// dB: Blackman-Harris windows of 8192 frames, half overlapped, so the window's
// own leakage lies near -90 dB.
double HarmonicPurity(const std::vector<float> &signal, double rate, const std::vector<double> &partials,
                      double skipSeconds);

// Energy within 3 ms of the loudest frame of each `interval`-second stretch
// against the energy of the rest, in dB: how sharp clicks that recur every
// `interval` seconds stay.
double ClickSharpness(const std::vector<float> &signal, double rate, double interval, double skipSeconds);

// The partials k * f0 (k = 1 .. harmonics) of every fundamental, times `ratio`,
// that lie below `limitHz`.
std::vector<double> Partials(const std::vector<double> &fundamentals, int harmonics, double ratio,
                             double limitHz);

}  // namespace metrics

#endif
