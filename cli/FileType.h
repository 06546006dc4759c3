#ifndef TRALVO_CLI_FILE_TYPE_H
#define TRALVO_CLI_FILE_TYPE_H

#include <string>
#include <vector>

// A file type the tool writes, as libsndfile writes it.
struct FileType {
    const char *name;               // as --type takes it; also its first extension
    const char *label;              // for messages: "WAV", "Opus"
    std::vector<const char *> extensions;
    int container;                  // libsndfile major format
    std::vector<int> codecs;        // the one compressed subtype it takes; empty for PCM types
    std::vector<int> rates;         // the rates it takes; empty: every rate
    int maxChannels;                // 0: no limit of its own
};

// The type named `name` (case-insensitive, "wav" or "wave", ...); null if none.
const FileType *FileTypeNamed(const std::string &name);

// The type of `path` by its extension; null when it has none the tool writes.
const FileType *FileTypeOfPath(const std::string &path);

// The written type whose files libsndfile reports as `format`; null for a
// type the tool reads but does not write.
const FileType *FileTypeOfFormat(int format);

// "wav, aiff, flac, ogg, opus or mp3", each name after `prefix` (".wav, ...").
std::string WrittenTypeNames(const char *prefix = "");

// Formats (container | subtype) to try for `type`, best first: its codec, or
// for a PCM type the sample format of `inputFormat` where the type takes it
// (float stays float), else the nearest one. A compressed input subtype is
// never carried over: it becomes 16-bit PCM (24-bit for the wider lossless ones).
std::vector<int> OutputFormats(const FileType &type, int inputFormat, int channels, int rate);

// The rate `type` is written at for a stream at `rate`: `rate` itself where the
// type takes it, else the lowest rate it takes above `rate`, else its highest.
int OutputRate(const FileType &type, int rate);

#endif
