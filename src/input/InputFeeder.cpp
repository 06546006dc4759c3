#include "input/InputFeeder.h"

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <new>

#include "input/channel_buffers.h"

namespace {

constexpr float kCapacityAt44100 = 25000.0f;
constexpr int64_t kLeastCapacity = 10000;
constexpr float kReadAheadAt44100 = 4096.0f;
constexpr int64_t kReadAheadLimit = 4096;
constexpr int64_t kReadRefused = TralvoErrorBadArgument;

void clear_channels(float **buffers, int64_t channels, int64_t frames)
{
    if (buffers == nullptr) return;
    for (int64_t ch = 0; ch < channels; ++ch)
        if (buffers[ch] != nullptr) std::memset(buffers[ch], 0, (size_t)frames * sizeof(float));
}

// True when channels × frames floats can be asked of the allocator at all.
bool allocatable(int64_t channels, int64_t frames)
{
    if (channels < 0 || frames < 0) return false;
    const int64_t limit = (int64_t)(PTRDIFF_MAX / sizeof(float));
    return channels == 0 || frames <= limit / channels;
}

} // namespace

InputFeeder::InputFeeder(int64_t channelCount, int64_t initialPosition, float sampleRate,
                         int64_t minimumCapacity)
    : channelCount(channelCount), initialPosition(initialPosition), windowStart(initialPosition),
      windowEnd(initialPosition), sampleRate(sampleRate)
{
    sampleRateRatio = (float)((double)sampleRate * (1.0 / 44100));
    readAhead = (int64_t)(sampleRateRatio * kReadAheadAt44100);
    capacityFrames = (int64_t)(sampleRateRatio * kCapacityAt44100);
    if (capacityFrames < kLeastCapacity) capacityFrames = kLeastCapacity;
    if (capacityFrames < minimumCapacity) capacityFrames = minimumCapacity;
    // 2 × capacityFrames / 3, truncated, without overflowing for huge capacities.
    keepFrames = capacityFrames / 3 * 2 + capacityFrames % 3 * 2 / 3;
    Init();
}

InputFeeder::~InputFeeder()
{
    ReleaseBuffers();
}

void InputFeeder::ReleaseBuffers()
{
    release_channel_buffers(fetchBuffers, channelCount);
    release_channel_buffers(history, channelCount);
    delete[] interleavedBuffer;
    interleavedBuffer = nullptr;
}

int64_t InputFeeder::Init()
{
    if (ready) return -6;
    ReleaseBuffers(); // what an earlier failed Init left behind
    if (!allocatable(channelCount, capacityFrames)) return -108;
    if (!allocate_channel_buffers(fetchBuffers, channelCount, capacityFrames)) return -108;
    if (!allocate_channel_buffers(history, channelCount, capacityFrames)) return -108;
    interleavedBuffer = new (std::nothrow) float[(size_t)(channelCount * capacityFrames)]();
    if (interleavedBuffer == nullptr) return -108;
    Reset();
    ready = true;
    return 0;
}

void InputFeeder::Reset()
{
    ++resets;
    windowStart = initialPosition;
    windowEnd = initialPosition;
    clear_channels(fetchBuffers, channelCount, capacityFrames);
    clear_channels(history, channelCount, capacityFrames);
    if (interleavedBuffer != nullptr)
        std::memset(interleavedBuffer, 0, (size_t)(channelCount * capacityFrames) * sizeof(float));
    inputEnded = false;
    replacedSamples = 0;
    limitedSamples = 0;
}

// Why 2^32 (= B): a frame of N ≤ 2^12 samples of magnitude ≤ B transforms to
// bins of at most N·B (each butterfly at most doubles its inputs), so a band
// isolated from it stays within N·B = 2^44, and a sum over at most 2^8
// channels within 2^52. The largest squares are formed by the spectral band
// processor, whose bins reach N · 2^44 (its analysis window has mean 1),
// power 2 · 2^112 = 2^113, and by the autocorrelation of the pitch
// correction, 2^10 products of channel sums of at most 1.2 · 2^52 (the
// low-pass gains less than 1.2): below 2^115. Both stay far below the float
// limit of 2^128, as do the difference sums of the period search (2^64) and
// everything linear. No finite sample of real audio comes near B.
void InputFeeder::CopyRepaired(float *dst, const float *src, int64_t n, uint64_t *replaced, uint64_t *limited)
{
    for (int64_t i = 0; i < n; ++i) {
        const float x = src[i];
        if (std::fabs(x) <= kSampleLimit) {
            dst[i] = x;
        } else if (std::isfinite(x)) {
            dst[i] = x > 0.0f ? kSampleLimit : -kSampleLimit;
            ++*limited;
        } else {
            dst[i] = 0.0f;
            ++*replaced;
        }
    }
}

int64_t InputFeeder::SetInputDataCallbackPtr(TralvoPlanarInputCallback callback)
{
    if (callback == nullptr) return -1;
    planarCallback = callback;
    return 0;
}

int64_t InputFeeder::SetInputDataCallbackPtrInterlaced(TralvoInterleavedInputCallback callback)
{
    if (callback == nullptr) return -1;
    interleavedCallback = callback;
    return 0;
}

int64_t InputFeeder::SetReadAhead(int64_t framesAt44100)
{
    if (framesAt44100 < 0) framesAt44100 = 0;
    if (framesAt44100 > kReadAheadLimit) framesAt44100 = kReadAheadLimit;
    // single-precision product, then truncated
    readAhead = (int64_t)((float)framesAt44100 * sampleRateRatio);
    return readAhead;
}

int64_t InputFeeder::GetReadAhead()
{
    // single-precision quotient, then truncated: 4458 at 48000 Hz reads 4095
    return (int64_t)((float)readAhead / sampleRateRatio);
}

int64_t InputFeeder::ReadFrames(float **destinations, int64_t count, uint64_t position, void *userData)
{
    if (!ready) return -5;
    if (count == 0) return 0;
    if (destinations == nullptr) return -1;
    if (planarCallback == nullptr && interleavedCallback == nullptr) return -3;
    if (windowStart > 0 && position < (uint64_t)windowStart) return -4;
    int64_t offset = 0;
    if (!WindowOffset(position, offset)) return kReadRefused;

    int64_t result = count;
    if (count > (windowEnd - windowStart) - offset && !inputEnded) {
        if (!FetchAllowed(offset, count)) return kReadRefused;
        const int64_t first = windowStart + offset;
        const uint64_t resetsBefore = resets;
        result = Fetch(first + count, userData);
        if (resets != resetsBefore) return ClearOut(destinations, count, result);
        if (first < windowStart) return -4; // compacted away while fetching
        offset = first - windowStart;
    }
    if (inputEnded) {
        const int64_t held = (windowEnd - windowStart) - offset;
        if (count > held) count = held;
        result = count;
    }
    CopyOut(destinations, offset, count);
    return result;
}

// position - windowStart for a position at or after windowStart; false when
// the distance does not fit a signed 64-bit value.
bool InputFeeder::WindowOffset(uint64_t position, int64_t &offset) const
{
    uint64_t distance = 0;
    if (windowStart >= 0) {
        distance = position - (uint64_t)windowStart;
    } else {
        const uint64_t below = 0 - (uint64_t)windowStart;
        if (position > UINT64_MAX - below) return false;
        distance = position + below;
    }
    if (distance > (uint64_t)INT64_MAX) return false;
    offset = (int64_t)distance;
    return true;
}

// Whether a read of `count` frames at `offset` may fetch: the count fits the
// kept window and the window's end cannot pass the signed 64-bit range.
bool InputFeeder::FetchAllowed(int64_t offset, int64_t count) const
{
    if (count < 0 || count > keepFrames) return false;
    const int64_t start = windowStart > 0 ? windowStart : 0;
    return offset <= INT64_MAX - start - count - readAhead;
}

// Fetches until windowEnd reaches `end` or the input ends: one fetch of
// shortfall + readAhead frames when it fits the free room, else chunks.
// Returns the last callback call's result.
int64_t InputFeeder::Fetch(int64_t end, void *userData)
{
    const int64_t shortfall = end - windowEnd;
    int64_t n = shortfall + readAhead;
    if (n > capacityFrames) n = capacityFrames;
    if (n <= capacityFrames - (windowEnd - windowStart) && n >= shortfall) return FetchChunk(n, userData);

    const int64_t room = capacityFrames - keepFrames;
    const uint64_t resetsBefore = resets;
    int64_t result = 0;
    do {
        n = (end - windowEnd) + readAhead;
        if (n > room) n = room;
        result = FetchChunk(n, userData);
    } while (!inputEnded && windowEnd < end && resets == resetsBefore);
    return result;
}

// One callback call for n frames appended at windowEnd, then the compaction.
// The window is read after the call: a reset from the callback empties it,
// and the frames delivered then start the new stream.
int64_t InputFeeder::FetchChunk(int64_t n, void *userData)
{
    const int64_t delivered = planarCallback != nullptr ? CallPlanar(n, userData) : CallInterleaved(n, userData);
    const int64_t offset = windowEnd - windowStart;
    if (delivered <= 0) inputEnded = true;
    for (int64_t ch = 0; ch < channelCount; ++ch)
        CopyRepaired(history[ch] + offset, fetchBuffers[ch], n, &replacedSamples, &limitedSamples);
    windowEnd += n;
    Compact();
    return delivered;
}

long InputFeeder::CallPlanar(int64_t n, void *userData)
{
    for (int64_t ch = 0; ch < channelCount; ++ch)
        std::memset(fetchBuffers[ch], 0, (size_t)n * sizeof(float));
    return planarCallback(fetchBuffers, (long)n, userData);
}

// Frame i, channel c of the host's buffer becomes fetchBuffers[c][i].
long InputFeeder::CallInterleaved(int64_t n, void *userData)
{
    std::memset(interleavedBuffer, 0, (size_t)(n * channelCount) * sizeof(float));
    const long delivered = interleavedCallback(interleavedBuffer, (long)n, userData);
    for (int64_t ch = 0; ch < channelCount; ++ch) {
        float *out = fetchBuffers[ch];
        const float *in = interleavedBuffer + ch;
        for (int64_t i = 0; i < n; ++i) out[i] = in[i * channelCount];
    }
    return delivered;
}

// Keeps the last keepFrames frames at the start of every history buffer and
// zeroes the slots they leave: the same result as moving slot by slot in
// increasing order and clearing each source after its copy.
void InputFeeder::Compact()
{
    const int64_t shift = (windowEnd - windowStart) - keepFrames;
    if (shift <= 0) return;
    for (int64_t ch = 0; ch < channelCount; ++ch) {
        std::memmove(history[ch], history[ch] + shift, (size_t)keepFrames * sizeof(float));
        std::memset(history[ch] + keepFrames, 0, (size_t)shift * sizeof(float));
    }
    windowStart += shift;
}

// A read whose callback reset the feeder belongs to a stream that is gone:
// silence, with the callback's result.
int64_t InputFeeder::ClearOut(float **destinations, int64_t count, int64_t result) const
{
    for (int64_t ch = 0; ch < channelCount; ++ch) std::memset(destinations[ch], 0, (size_t)count * sizeof(float));
    return result;
}

void InputFeeder::CopyOut(float **destinations, int64_t offset, int64_t count) const
{
    if (count <= 0) return;
    for (int64_t ch = 0; ch < channelCount; ++ch)
        std::memcpy(destinations[ch], history[ch] + offset, (size_t)count * sizeof(float));
}
