#ifndef TRALVO_BENCH_MIXTURE_H
#define TRALVO_BENCH_MIXTURE_H

#include <vector>

// `seconds` of mono signal at `rate` Hz: a harmonic tone, a sung-like vowel
// (a pulse train with vibrato through three formant resonators, singing a
// melody in phrases) and clicks, peak 0.9. Always the same values.
std::vector<float> make_mixture(double seconds, double rate);

#endif
