#ifndef TRALVO_CLI_SOUND_FILE_H
#define TRALVO_CLI_SOUND_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

#include "FileType.h"
#include "HeaderFacts.h"
#include "MemoryFile.h"
#include "OutputPath.h"
#include "PendingRemoval.h"
#include "RateConverter.h"

// The text fields libsndfile exposes (SF_STR_TITLE, SF_STR_ARTIST, ...) with their values.
using SoundTags = std::vector<std::pair<int, std::string>>;

// An audio file read as interleaved floats.
class SoundFileReader {
public:
    SoundFileReader() = default;
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader &) = delete;
    SoundFileReader &operator=(const SoundFileReader &) = delete;

    // Opens `path`, or standard input for "-". Standard input and named pipes
    // are read whole into memory first, since a pipe cannot seek. Its length
    // is the frames the file holds (counted for a pipe, an MP3 and a file
    // whose last frame does not read); a file cut short holds fewer than its
    // header declares. A refusal names an impossible field of the header
    // where the tool reads it (HeaderFacts).
    bool Open(const std::string &path, std::string &error);
    // Fewer frames than asked only at the end; negative on an error.
    int64_t Read(float *interleaved, int64_t frames);

    int channels() const { return info_.channels; }
    int sampleRate() const { return info_.samplerate; }
    int64_t frames() const { return info_.frames; }
    int format() const { return info_.format; }
    const SoundTags &tags() const { return tags_; }
    // The frames the header declares (HeaderFacts); -1 when it declares none.
    int64_t declaredFrames() const;
    // "the file ends after N of M frames" when it holds fewer than its header
    // declares (with the decoder's reason where it failed there); else empty.
    std::string EarlyEnd() const;
    // The rate as the header gives it where the tool reads the header (libsndfile
    // takes an AIFF's 0 Hz for 1 Hz), else libsndfile's.
    double headerSampleRate() const;

private:
    bool FillMemory(int fd, std::string &error);
    void ReadFacts();
    int64_t FileBytes() const;
    std::string Refusal(const std::string &reason) const;
    bool OpenHandle(std::string &reason);
    bool FindLength(std::string &error);
    bool LastFrameReads();
    bool CountFrames(int64_t &total, std::string &error);
    bool AtEndOfBytes() const;

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<MemoryFile> memory_;
    SNDFILE *file_ = nullptr;
    SF_INFO info_{};
    int64_t position_ = 0;  // frames read
    std::string endReason_;  // the decoder's error where a cut file ended
    SoundTags tags_;
    HeaderFacts facts_;
};

// Everything about an output that is decided before any audio is made.
struct OutputPlan {
    OutputPath path;
    const FileType *type = nullptr;
    std::vector<int> formats;  // libsndfile formats to try, best first
    int channels = 1;
    int streamRate = 44100;  // rate of the frames passed to the writer
    int fileRate = 44100;    // rate written: another one when the type does not take streamRate
};

// False with `error` set when neither `typeName` (--type; may be empty) nor
// `output`'s extension names a type the tool writes, unless `output` is a
// stream (standard output, a device), which may take the input's type.
bool OutputTypeKnown(const std::string &output, const std::string &typeName, std::string &error);

// Plans writing `output` ("-": standard output) for audio of `inputFormat`,
// `channels` and `rate`. The type is `typeName` when given, else the one of
// the extension, else, for a stream, the input's. False with `error` set when
// no type fits, the type takes no format for the audio, or the path is refused.
bool PlanOutput(const std::string &output, const std::string &typeName, int inputFormat, int channels, int rate,
                OutputPlan &plan, std::string &error);

// "x.opus: Opus takes 8000, 12000, 16000, 24000 or 48000 Hz: the output is
// converted from 44100 Hz to 48000 Hz", or empty when the rate is kept.
std::string RateNote(const OutputPlan &plan);

// The first format PlanOutput would try for `path` by its extension; 0 with
// `error` set when there is none.
int ChooseOutputFormat(const std::string &path, int inputFormat, int channels, int sampleRate,
                       std::string &error);

// True when `path` ends in an extension of a type the tool writes.
bool KnownOutputExtension(const std::string &path);

// Writes audio safely. A file goes to an unnamed temporary file (O_TMPFILE)
// in its target's folder, or where the file system makes none, to a named
// one that the signals ending the process remove; Commit renames it over the
// target (or, for a hard-linked target, copies it into the target in
// place); anything else (an error, destruction without Commit, a signal)
// leaves the target untouched and no temporary file behind. A stream is
// rendered into memory and written at Commit. Integer formats clip rather
// than wrap.
class SafeSoundFileWriter {
public:
    SafeSoundFileWriter() = default;
    ~SafeSoundFileWriter();
    SafeSoundFileWriter(const SafeSoundFileWriter &) = delete;
    SafeSoundFileWriter &operator=(const SafeSoundFileWriter &) = delete;

    // Opens with the first of plan.formats that libsndfile accepts, and
    // writes the `tags` the type keeps.
    bool Open(const OutputPlan &plan, const SoundTags &tags, std::string &error);
    // Opens `path` by its extension with the single `format`.
    bool Open(const std::string &path, int format, int channels, int sampleRate, std::string &error);
    // Frames at plan.streamRate.
    bool Write(const float *interleaved, int64_t frames);
    bool Commit(std::string &error);
    // The reason of the last failed Write.
    const std::string &error() const { return error_; }

private:
    std::string Failure(const std::string &reason) const;
    bool CreateTemporary(std::string &error);
    bool OpenFormat(int format, std::string &reason);
    bool WriteFile(const float *interleaved, int64_t frames);
    bool CloseFile(std::string &error);
    bool Deliver(std::string &error);
    bool DeliverStream(std::string &error);
    bool Install(int folder, const std::string &base, std::string &reason);
    bool LinkUnder(int folder, std::string &name);
    bool RewriteInPlace(std::string &error);
    bool CreateThroughLink(std::string &error);
    std::string KeepOutput();
    void Discard();

    OutputPlan plan_;
    bool unnamed_ = false;  // fd_ is an O_TMPFILE file
    std::string tempName_;  // of a named temporary file in plan_.path.folder
    PendingRemoval pending_;
    int fd_ = -1;
    std::unique_ptr<MemoryFile> memory_;
    SNDFILE *file_ = nullptr;
    std::unique_ptr<PushConverter> converter_;
    std::string error_;
};

// True when both paths name the same existing file, also through links.
bool SameFile(const std::string &a, const std::string &b);

#endif
