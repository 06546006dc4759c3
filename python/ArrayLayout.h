#ifndef TRALVO_PYTHON_ARRAY_LAYOUT_H
#define TRALVO_PYTHON_ARRAY_LAYOUT_H

#include <cstdint>

#include <pybind11/numpy.h>

// Audio as NumPy arrays: float32 or float64, shape (frames,) or
// (frames, channels) (soundfile's layout), or (channels, frames) with
// channels first (librosa's), any strides.
struct AudioArray {
    pybind11::array array;  // keeps the samples alive
    char *data = nullptr;
    int64_t frames = 0;
    int channels = 1;
    pybind11::ssize_t frameStride = 0, channelStride = 0;  // in bytes
    bool isDouble = false;
    int ndim = 1;
    bool channelsFirst = false;
};

// `audio` as an AudioArray. Throws TypeError for anything but a float32 or
// float64 array of one or two dimensions, ValueError for an array without
// samples unless `allowEmpty` (which still refuses zero channels).
AudioArray TakeAudioArray(const pybind11::handle &audio, bool channelsFirst, bool allowEmpty);

// A new C-contiguous array of `frames` frames in the layout and dtype of `like`.
AudioArray NewAudioLike(const AudioArray &like, int64_t frames);

// Frames [first, first + count) of `audio` into `interleaved`, float64
// rounded to float32 as a cast does.
void ReadFrames(const AudioArray &audio, int64_t first, int64_t count, float *interleaved);

// `count` interleaved frames into frames [first, first + count) of `audio`.
void WriteFrames(const AudioArray &audio, int64_t first, int64_t count, const float *interleaved);

#endif
