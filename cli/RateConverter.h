#ifndef TRALVO_CLI_RATE_CONVERTER_H
#define TRALVO_CLI_RATE_CONVERTER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

// Reads up to `frames` interleaved frames; fewer only at the end of the
// stream, 0 at the end, negative on an error.
using ReadAudio = std::function<int64_t(float *interleaved, int64_t frames)>;
// Takes `frames` interleaved frames; false on an error.
using WriteAudio = std::function<bool(const float *interleaved, int64_t frames)>;

// Sample-rate conversion with libsamplerate's best sinc converter, which
// keeps the output aligned with the input (no added delay).

// Pulls audio from a source at one rate and serves it at another.
class PullConverter {
public:
    PullConverter(int channels, double fromRate, double toRate, ReadAudio source);
    ~PullConverter();
    PullConverter(const PullConverter &) = delete;
    PullConverter &operator=(const PullConverter &) = delete;

    // Same contract as ReadAudio.
    int64_t Read(float *interleaved, int64_t frames);
    const std::string &error() const { return error_; }

private:
    static long Supply(void *self, float **data);

    int channels_;
    double ratio_;
    ReadAudio source_;
    SRC_STATE *state_ = nullptr;
    std::vector<float> buffer_;
    bool sourceFailed_ = false;
    std::string error_;
};

// Takes audio pushed at one rate and hands it on, converted, to a sink.
class PushConverter {
public:
    PushConverter(int channels, double fromRate, double toRate, WriteAudio sink);
    ~PushConverter();
    PushConverter(const PushConverter &) = delete;
    PushConverter &operator=(const PushConverter &) = delete;

    bool Push(const float *interleaved, int64_t frames);
    // Flushes the converter's tail at the end of the stream.
    bool Finish();
    const std::string &error() const { return error_; }

private:
    bool Run(const float *interleaved, int64_t frames, bool last);

    int channels_;
    double ratio_;
    WriteAudio sink_;
    SRC_STATE *state_ = nullptr;
    std::vector<float> buffer_;
    std::string error_;
};

#endif
