#ifndef TRALVO_BAND_PROCESSOR_H
#define TRALVO_BAND_PROCESSOR_H

#include <cstdint>

class FourierTransform;

// One band of one channel: windows, analyses and resynthesises one hop at a
// time, either by windowed overlap-add only or by a peak-locked phase
// vocoder.
class BandProcessor {
public:
    BandProcessor(float sampleRate, long fftSize, float lowFreq, float highFreq,
                  bool timeDomainOnly, bool crossfadeOutput);
    ~BandProcessor();
    BandProcessor(const BandProcessor &) = delete;
    BandProcessor &operator=(const BandProcessor &) = delete;

    long Init();
    void Reset(bool clearState);

    // Windows fftSize samples of `input` (not modified) and, in spectral
    // mode, measures them. `analysisHop`: samples since the previous frame's
    // start (0 counts as 1). Returns the strongest peak's period in samples,
    // 1.0 when there is none or in time-domain mode, 0 when not ready.
    float Analyze(const float *input, int64_t analysisHop);
    // Builds this hop's frame, overlap-adds it and writes the first
    // min(synthesisHop, fftSize) output samples to `out`.
    void Synthesize(long double stretch, long double pitch, float *out, int64_t synthesisHop);

    float sampleRate = 0;
    int64_t fftSize = 0;
    FourierTransform *fft = nullptr;
    float *analysisWindow = nullptr;
    float *synthesisWindow = nullptr;
    float *outputAccumulator = nullptr;
    float *magnitude = nullptr;
    float *smoothedMagnitude = nullptr;
    float *peakFrequency = nullptr;
    float *frame = nullptr;
    float *previousPhase = nullptr;
    float *analysisPhase = nullptr;
    float *synthesisPhase = nullptr;
    float *crossfadeWindow = nullptr;
    float meanMagnitude = 0;
    int64_t *regionStart = nullptr;
    int64_t *peakBins = nullptr;
    int64_t peakCount = 0;
    bool ready = false;
    bool firstFrame = false;
    float lowFreq = 0;
    float highFreq = 0;
    bool timeDomainOnly = false;
    bool crossfadeOutput = false;
};

#endif
