/*
 * Describes a NumPy array by a data pointer, sizes and byte strides, so that one pair of copy
 * routines serves float32 and float64 in either axis order. TakeAudioArray checks and borrows a
 * caller's array, NewAudioLike allocates one shaped after another, and both end in describe, which
 * fills the derived fields. ReadFrames and WriteFrames then move frames to and from interleaved
 * float32 through those fields alone. They make no Python calls, so they can run with the GIL
 * released.
 */
#include "ArrayLayout.h"

#include <climits>
#include <cstring>
#include <string>

namespace py = pybind11;

namespace {

// Channel by channel, so that the inner loop walks one constant stride.
template <typename Sample>
void read_samples(const AudioArray &a, int64_t first, int64_t count, float *out)
{
    for (int c = 0; c < a.channels; ++c) {
        // Strides are signed byte counts, so reversed or sliced views work too. For a C-ordered
        // float32 stereo array (frame stride 8, channel stride 4), frame 10 of channel 1 starts at
        // byte 10 * 8 + 1 * 4 = 84.
        const char *sample = a.data + first * a.frameStride + c * a.channelStride;
        float *to = out + c;
        for (int64_t i = 0; i < count; ++i, sample += a.frameStride, to += a.channels)
            *to = static_cast<float>(*reinterpret_cast<const Sample *>(sample));
    }
}

// The mirror of read_samples: the interleaved side advances by the channel count, the array side
// by its frame stride. Widening float to double is exact.
template <typename Sample>
void write_samples(const AudioArray &a, int64_t first, int64_t count, const float *in)
{
    for (int c = 0; c < a.channels; ++c) {
        char *sample = a.data + first * a.frameStride + c * a.channelStride;
        const float *from = in + c;
        for (int64_t i = 0; i < count; ++i, sample += a.frameStride, from += a.channels)
            *reinterpret_cast<Sample *>(sample) = static_cast<Sample>(*from);
    }
}

// Interleaved float32 in memory as the engine's frames are: one copy.
bool packed_floats(const AudioArray &a)
{
    // Stereo float32 qualifies with strides 4 and 8. A (2, 1000) channels-first array has a
    // channel stride of 4000 and goes through the sample loop, as does a one-dimensional array,
    // whose channel stride is 0.
    return !a.isDouble && a.channelStride == static_cast<py::ssize_t>(sizeof(float)) &&
           a.frameStride == static_cast<py::ssize_t>(sizeof(float)) * a.channels;
}

// Derives sizes, strides and pointer from the array. The fields `array`, `ndim` and
// `channelsFirst` must be set before the call.
void describe(AudioArray &a)
{
    const py::ssize_t *shape = a.array.shape();
    const py::ssize_t *strides = a.array.strides();
    // Shape (2, 1000) with channelsFirst gives frame axis 1, hence 1000 frames and shape[0] = 2
    // channels. One dimension is always frames, whatever the flag says.
    const int frameAxis = a.ndim == 2 && a.channelsFirst ? 1 : 0;
    const py::ssize_t channels = a.ndim == 1 ? 1 : shape[1 - frameAxis];
    // Checked before the cast to int below, which could not hold a larger count.
    if (channels > INT_MAX)
        throw py::value_error("audio has " + std::to_string(channels) + " channels, more than the engine takes");
    a.frames = shape[frameAxis];
    a.channels = static_cast<int>(channels);
    a.frameStride = strides[frameAxis];
    a.channelStride = a.ndim == 1 ? 0 : strides[1 - frameAxis];
    // The const is dropped because one struct serves both reading and writing.
    a.data = static_cast<char *>(const_cast<void *>(a.array.data()));
}

}  // namespace

AudioArray TakeAudioArray(const py::handle &audio, bool channelsFirst, bool allowEmpty)
{
    if (!py::isinstance<py::array>(audio))
        throw py::type_error("audio must be a NumPy array of float32 or float64, not " +
                             std::string(py::str(py::type::handle_of(audio).attr("__name__"))));
    AudioArray a;
    // Borrowing takes a reference without converting or copying, so the strides stay those of the
    // caller's array.
    a.array = py::reinterpret_borrow<py::array>(audio);
    const py::dtype dtype = a.array.dtype();
    a.isDouble = dtype.equal(py::dtype::of<double>());
    if (!a.isDouble && !dtype.equal(py::dtype::of<float>()))
        throw py::type_error("audio must hold float32 or float64 samples (in the machine's byte order), not " +
                             std::string(py::str(static_cast<const py::handle &>(dtype))));
    a.ndim = static_cast<int>(a.array.ndim());
    if (a.ndim != 1 && a.ndim != 2)
        throw py::type_error("audio must have one or two dimensions, (frames,) or (frames, channels), not " +
                             std::to_string(a.ndim));
    a.channelsFirst = channelsFirst;
    describe(a);
    if (a.channels == 0) throw py::value_error("audio has no channels");
    if (a.frames == 0 && !allowEmpty) throw py::value_error("audio holds no frames");
    return a;
}

AudioArray NewAudioLike(const AudioArray &like, int64_t frames)
{
    AudioArray a;
    std::vector<py::ssize_t> shape;
    if (like.ndim == 1)
        shape = {frames};
    else if (like.channelsFirst)
        shape = {like.channels, frames};
    else
        shape = {frames, like.channels};
    // The new samples are not initialised; their content comes from WriteFrames.
    a.array = like.isDouble ? py::array(py::array_t<double>(shape)) : py::array(py::array_t<float>(shape));
    a.isDouble = like.isDouble;
    a.ndim = like.ndim;
    a.channelsFirst = like.channelsFirst;
    describe(a);
    return a;
}

// The range is not checked against the array: the caller keeps it inside and provides room for
// count * channels floats. A count of zero or less does nothing.
void ReadFrames(const AudioArray &audio, int64_t first, int64_t count, float *interleaved)
{
    if (count <= 0) return;
    if (packed_floats(audio))
        std::memcpy(interleaved, audio.data + first * audio.frameStride,
                    static_cast<size_t>(count) * audio.channels * sizeof(float));
    else if (audio.isDouble)
        read_samples<double>(audio, first, count, interleaved);
    else
        read_samples<float>(audio, first, count, interleaved);
}

// The audio is const as a descriptor, yet the samples its pointer leads to are overwritten. The
// bounds are the caller's duty, as in ReadFrames.
void WriteFrames(const AudioArray &audio, int64_t first, int64_t count, const float *interleaved)
{
    if (count <= 0) return;
    if (packed_floats(audio))
        std::memcpy(audio.data + first * audio.frameStride, interleaved,
                    static_cast<size_t>(count) * audio.channels * sizeof(float));
    else if (audio.isDouble)
        write_samples<double>(audio, first, count, interleaved);
    else
        write_samples<float>(audio, first, count, interleaved);
}
