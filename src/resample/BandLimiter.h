#ifndef TRALVO_BAND_LIMITER_H
#define TRALVO_BAND_LIMITER_H

#include <cstdint>

#include "simd/simd_level.h"

// The low-pass that keeps a transposition up from folding over: before the
// resampler shortens a block by the pitch factor p, it removes what lies
// above the output's Nyquist frequency, rate / (2p). A bank of linear-phase
// filters designed at set-up for pitch factors on a grid of 2 % steps from 1
// to 10 serves every factor without a design on the audio thread: a factor
// in (p[k-1], p[k]] gets filter k, whose pass band reaches 0.9 of rate /
// (2 p[k-1]) and whose stop band starts at rate / (2 p[k]), so the pass band
// is flat to 0.9 of the output's Nyquist frequency and nothing above it
// folds back. Every filter has kTaps taps, so the delay stays kDelay frames
// of the block whatever the factor does; factors up to 1 get that delay only.
class BandLimiter {
public:
    static constexpr int64_t kTaps = 769;
    static constexpr int64_t kDelay = (kTaps - 1) / 2;
    static constexpr double kPassFraction = 0.9;
    static constexpr double kStep = 1.02;
    static constexpr double kLargestFactor = 10.0;
    static constexpr double kMostAttenuationDb = 110.0;

    BandLimiter() = default;
    ~BandLimiter();
    BandLimiter(const BandLimiter &) = delete;
    BandLimiter &operator=(const BandLimiter &) = delete;

    // Designs the bank and the history of `channels` channels for blocks of
    // up to `blockCapacity` frames; false when an allocation fails.
    bool Init(int64_t channels, int64_t blockCapacity);
    // Clears every channel's history (the start of a stream).
    void Reset();
    // The block in[0 .. count) (count up to the block capacity) of channel
    // `channel` filtered for the pitch factor and delayed by kDelay frames,
    // with the frames before the block from the channel's history, which then
    // takes the block's last frames. Returns the filtered block, valid until
    // the next call.
    const float *Filter(int64_t channel, const float *in, int64_t count, long double pitch);

    // The index of the bank's filter for a pitch factor above 1.
    int64_t FilterIndex(long double pitch) const;
    // The pitch factor of the grid point k (1.02^k).
    static double GridFactor(int64_t k);

    static constexpr int64_t kHalf = kDelay + 1;  // coefficients kept per filter: the taps are symmetric

    int64_t filterCount = 0;
    float *bank = nullptr;     // filterCount × kHalf coefficients: taps 0 .. kDelay
    float *history = nullptr;  // per channel: kTaps - 1 frames, then room for a block
    float *filtered = nullptr; // one block
    int64_t channelCount = 0;
    int64_t capacity = 0;      // frames of a channel's history buffer

    using Fir = void (*)(const float *, const float *, int64_t, float *, int64_t);

private:
    void DesignFilter(int64_t k, float *taps) const;

    Fir fir = nullptr;
};

// The symmetric filter of 2·half − 1 taps whose first half is taps[0 ..
// half): y[i] = Σ_{t < half − 1} taps[t] · (x[i + t] + x[i + 2·half − 2 − t])
// + taps[half − 1] · x[i + half − 1], in float, t increasing (x holds count +
// 2·half − 2 frames).
void band_limit_fir(const float *x, const float *taps, int64_t half, float *y, int64_t count);
void band_limit_fir_scalar(const float *x, const float *taps, int64_t half, float *y, int64_t count);
#if TRALVO_HAVE_SSE2
void band_limit_fir_sse2(const float *x, const float *taps, int64_t half, float *y, int64_t count);
#endif
#if TRALVO_HAVE_AVX2
TRALVO_TARGET_AVX2 void band_limit_fir_avx2(const float *x, const float *taps, int64_t half, float *y,
                                            int64_t count);
#endif

#endif
