#ifndef TRALVO_INPUT_FEEDER_H
#define TRALVO_INPUT_FEEDER_H

#include <cstdint>

#include "tralvo.h"

// Pulls input from the host's callback and serves reads at absolute frame
// positions from a sliding window of recent input per channel.
class InputFeeder {
public:
    // `minimumCapacity` raises the window length above the default of
    // 25000 frames at 44100 Hz (0 keeps the default).
    InputFeeder(int64_t channelCount, int64_t initialPosition, float sampleRate,
                int64_t minimumCapacity = 0);
    ~InputFeeder();
    InputFeeder(const InputFeeder &) = delete;
    InputFeeder &operator=(const InputFeeder &) = delete;

    int64_t Init();
    void Reset();
    int64_t SetInputDataCallbackPtr(TralvoPlanarInputCallback callback);
    int64_t SetInputDataCallbackPtrInterlaced(TralvoInterleavedInputCallback callback);

    // Copies frames position .. position + count - 1 of every channel into
    // destinations[ch][0 ..], calling the host when they are not held yet.
    // Returns count, or the callback's result when this read fetched, or the
    // number of held frames after the end of input; negative on errors.
    //
    // A fetch that does not fit into the free room of the window is made in
    // chunks of at most capacityFrames - keepFrames frames, compacting after
    // each; the result is then the last callback call's. Reads that cannot be
    // served from a window of keepFrames frames touch no memory outside it:
    // - refused with -1 before any callback call, when a fetch is needed and
    //   count is negative or above keepFrames, and whenever position, or
    //   position + count + readAhead, lies beyond the signed 64-bit range;
    // - -4 after fetching when the compaction has discarded the read's first
    //   frame (count + readAhead above keepFrames).
    // A read whose callback resets the feeder while it fetches belongs to the
    // stream before the reset: it gives silence and the callback's result.
    // A negative count that needs no fetch returns itself and copies nothing.
    int64_t ReadFrames(float **destinations, int64_t count, uint64_t position, void *userData);

    int64_t SetReadAhead(int64_t framesAt44100);
    int64_t GetReadAhead();

    // The largest magnitude a sample keeps: larger finite samples are
    // limited to it, non-finite ones replaced by 0 (see the derivation in
    // InputFeeder.cpp).
    static constexpr float kSampleLimit = 4294967296.0f;  // 2^32
    // Copies n samples, non-finite ones as 0 and finite ones limited to
    // ±kSampleLimit; adds the counts of both to *replaced and *limited.
    static void CopyRepaired(float *dst, const float *src, int64_t n, uint64_t *replaced, uint64_t *limited);

    float **fetchBuffers = nullptr;
    float **history = nullptr;
    float *interleavedBuffer = nullptr;
    TralvoPlanarInputCallback planarCallback = nullptr;
    TralvoInterleavedInputCallback interleavedCallback = nullptr;
    int64_t channelCount = 0;
    int64_t initialPosition = 0;
    int64_t capacityFrames = 0;
    int64_t readAhead = 0;
    int64_t keepFrames = 0;
    int64_t windowStart = 0;
    int64_t windowEnd = 0;
    bool ready = false;
    bool inputEnded = false;
    // Samples the callbacks delivered that were not finite (set to 0), and
    // finite ones beyond kSampleLimit (limited), since the last Reset.
    uint64_t replacedSamples = 0;
    uint64_t limitedSamples = 0;
    float sampleRate = 0;
    float sampleRateRatio = 0;

private:
    void ReleaseBuffers();
    int64_t ClearOut(float **destinations, int64_t count, int64_t result) const;
    // Resets so far, so that a read can tell that its callback reset the
    // feeder while it fetched.
    uint64_t resets = 0;
    bool WindowOffset(uint64_t position, int64_t &offset) const;
    bool FetchAllowed(int64_t offset, int64_t count) const;
    int64_t Fetch(int64_t end, void *userData);
    int64_t FetchChunk(int64_t n, void *userData);
    long CallPlanar(int64_t n, void *userData);
    long CallInterleaved(int64_t n, void *userData);
    void Compact();
    void CopyOut(float **destinations, int64_t offset, int64_t count) const;
};

#endif
