/*
 * Changes the sample rate of streamed audio, driven from either end. On the pull side
 * libsamplerate asks Supply for input whenever Read needs more output; on the push side Run feeds
 * src_process and hands each block to the sink. Both keep filter state between calls, so one
 * object serves one continuous stream, and the last Push must be followed by Finish to get the
 * tail.
 */
#include "RateConverter.h"

#include <samplerate.h>

namespace {

constexpr long kChunkFrames = 4096;

}  // namespace

PullConverter::PullConverter(int channels, double fromRate, double toRate, ReadAudio source)
    : channels_(channels), ratio_(toRate / fromRate), source_(std::move(source)),
      buffer_(static_cast<size_t>(kChunkFrames) * channels)
{
    int status = 0;
    state_ = src_callback_new(&PullConverter::Supply, SRC_SINC_BEST_QUALITY, channels, &status, this);
    // The constructor does not throw: a failed creation leaves state_ null, and Read then returns
    // -1 with the reason in error().
    if (state_ == nullptr) error_ = src_strerror(status);
}

PullConverter::~PullConverter()
{
    if (state_ != nullptr) src_delete(state_);
}

long PullConverter::Supply(void *self, float **data)
{
    auto *me = static_cast<PullConverter *>(self);
    *data = me->buffer_.data();
    if (me->sourceFailed_) return 0;
    int64_t got = me->source_(me->buffer_.data(), kChunkFrames);
    if (got < 0) {
        // Returning 0 tells the library that the input has ended, so the failure is kept in a flag
        // for Read to report.
        me->sourceFailed_ = true;
        return 0;
    }
    return static_cast<long>(got);
}

int64_t PullConverter::Read(float *interleaved, int64_t frames)
{
    if (state_ == nullptr) return -1;
    int64_t done = 0;
    while (done < frames) {
        long got = src_callback_read(state_, ratio_, static_cast<long>(frames - done),
                                     interleaved + done * channels_);
        if (got < 0 || src_error(state_) != 0) {
            error_ = src_strerror(src_error(state_));
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    // To the loop a failed source looks like a normal end, hence this check after it; frames
    // already converted are given up, and error_ stays as it was.
    if (sourceFailed_) return -1;
    return done;
}

PushConverter::PushConverter(int channels, double fromRate, double toRate, WriteAudio sink)
    : channels_(channels), ratio_(toRate / fromRate), sink_(std::move(sink)),
      buffer_(static_cast<size_t>(kChunkFrames) * channels)
{
    int status = 0;
    state_ = src_new(SRC_SINC_BEST_QUALITY, channels, &status);
    if (state_ == nullptr) error_ = src_strerror(status);
}

PushConverter::~PushConverter()
{
    if (state_ != nullptr) src_delete(state_);
}

bool PushConverter::Push(const float *interleaved, int64_t frames)
{
    return Run(interleaved, frames, false);
}

bool PushConverter::Finish()
{
    return Run(nullptr, 0, true);
}

// Feeds all `frames` to the converter and passes on what it produces; with
// `last` set, runs until the converter has given out its tail.
bool PushConverter::Run(const float *interleaved, int64_t frames, bool last)
{
    if (state_ == nullptr) return false;
    SRC_DATA data{};
    data.data_in = interleaved;
    data.input_frames = static_cast<long>(frames);
    // The ratio is output rate over input rate: 22050 to 44100 Hz gives 2.
    data.src_ratio = ratio_;
    data.end_of_input = last ? 1 : 0;
    for (;;) {
        data.data_out = buffer_.data();
        data.output_frames = kChunkFrames;
        int status = src_process(state_, &data);
        if (status != 0) {
            error_ = src_strerror(status);
            return false;
        }
        if (data.output_frames_gen > 0 && !sink_(buffer_.data(), data.output_frames_gen)) return false;
        // One pass may use just part of the input. The pointer moves in samples, so 1000 stereo
        // frames advance it by 2000.
        if (data.input_frames_used > 0) {
            data.data_in += data.input_frames_used * channels_;
            data.input_frames -= data.input_frames_used;
        }
        // Without `last`, used-up input ends the run and the filter keeps its tail for the next
        // call; with it, a pass that yields no frames marks the end.
        if (data.input_frames == 0 && (!last || data.output_frames_gen == 0)) return true;
    }
}
