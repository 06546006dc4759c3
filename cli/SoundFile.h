#ifndef TRALVO_CLI_SOUND_FILE_H
#define TRALVO_CLI_SOUND_FILE_H

#include <cstdint>
#include <string>

#include <sndfile.h>

// An audio file read as interleaved floats.
class SoundFileReader {
public:
    SoundFileReader() = default;
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader &) = delete;
    SoundFileReader &operator=(const SoundFileReader &) = delete;

    bool Open(const std::string &path, std::string &error);
    // Fewer frames than asked only at the end; negative on an error.
    int64_t Read(float *interleaved, int64_t frames);

    int channels() const { return info_.channels; }
    int sampleRate() const { return info_.samplerate; }
    int64_t frames() const { return info_.frames; }
    int format() const { return info_.format; }

private:
    int fd_ = -1;
    SNDFILE *file_ = nullptr;
    SF_INFO info_{};
};

// The libsndfile format (container and sample format) for writing `path`:
// the container from its extension, and the sample format of `inputFormat`
// where the container takes it (float for float input, else the nearest
// integer width). 0 with `error` set when the extension is unknown or no
// format of the container fits the channel count and rate.
int ChooseOutputFormat(const std::string &path, int inputFormat, int channels, int sampleRate,
                       std::string &error);

// True when `path` ends in an extension ChooseOutputFormat knows.
bool KnownOutputExtension(const std::string &path);

// Writes audio to a temporary file beside `path`. Commit renames it to
// `path`; anything else (an error, destruction without Commit, SIGINT,
// SIGTERM, SIGHUP) removes the temporary file and leaves `path` untouched.
// Integer formats clip rather than wrap.
class SafeSoundFileWriter {
public:
    SafeSoundFileWriter() = default;
    ~SafeSoundFileWriter();
    SafeSoundFileWriter(const SafeSoundFileWriter &) = delete;
    SafeSoundFileWriter &operator=(const SafeSoundFileWriter &) = delete;

    bool Open(const std::string &path, int format, int channels, int sampleRate, std::string &error);
    bool Write(const float *interleaved, int64_t frames);
    bool Commit(std::string &error);
    // The reason of the last failed Write.
    const std::string &error() const { return error_; }

private:
    void Discard();

    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    SNDFILE *file_ = nullptr;
    std::string error_;
};

// True when both paths name the same existing file, also through links.
bool SameFile(const std::string &a, const std::string &b);

#endif
