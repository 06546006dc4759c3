#ifndef TRALVO_CHANNEL_BUFFERS_H
#define TRALVO_CHANNEL_BUFFERS_H

#include <cstddef>
#include <cstdint>
#include <new>

// `channels` null pointers, then `frames` zero floats for each; false at the
// first failed allocation, leaving what exists in `buffers` for
// release_channel_buffers.
inline bool allocate_channel_buffers(float **&buffers, int64_t channels, int64_t frames)
{
    buffers = new (std::nothrow) float *[(size_t)channels]();
    if (buffers == nullptr) return false;
    for (int64_t ch = 0; ch < channels; ++ch)
        if ((buffers[ch] = new (std::nothrow) float[(size_t)frames]()) == nullptr) return false;
    return true;
}

// Releases what allocate_channel_buffers made, also a partial set, and
// clears `buffers`.
inline void release_channel_buffers(float **&buffers, int64_t channels)
{
    if (buffers == nullptr) return;
    for (int64_t ch = 0; ch < channels; ++ch) delete[] buffers[ch];
    delete[] buffers;
    buffers = nullptr;
}

#endif
