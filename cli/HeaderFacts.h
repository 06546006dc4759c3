#ifndef TRALVO_CLI_HEADER_FACTS_H
#define TRALVO_CLI_HEADER_FACTS_H

#include <cstdint>
#include <functional>

// What a file's header declares about its audio, read by the tool itself
// for the containers that declare their length: libsndfile keeps a declared
// length that the file does not hold to itself (it reports the frames the
// file holds), and refuses impossible fields without naming them.
//   WAV, WAVEX, RF64 (RIFF/RIFX): the data chunk's size (RF64's in ds64)
//     over the block size of PCM, float and A/µ-law data, else the fact
//     chunk's frame count; 0, 0x7ffff000, 0x7fffffff and 0xffffffff, which
//     writers put on a pipe, declare nothing.
//   W64: the data chunk's size over the block size.
//   AIFF, AIFC: the COMM chunk's frame count.
//   AU: the header's data size (0xffffffff: none) over the sample size.
//   CAF: the data chunk's size (-1: none) over the packet size of linear
//     PCM, else the pakt chunk's valid frames.
//   NIST: the header's sample_count.
//   FLAC: STREAMINFO's total samples (0: none).
// Every other type gives nothing here: Ogg (Vorbis, Opus) and MP3 declare no
// length, the others (IRCAM, PAF, PVF, SVX, VOC, MAT, HTK, SDS, AVR, XI,
// ...) are left to libsndfile.
struct HeaderFacts {
    const char *container = nullptr;  // "WAV", "AIFF", ...; null for a header the tool does not read
    int64_t channels = -1;            // as declared; -1 when not read
    double sampleRate = -1;           // as declared; -1 when not read
    int64_t declaredFrames = -1;      // -1: no length declared
    int64_t dataOffset = -1;          // where the audio data starts, when known
    int64_t bytesPerFrame = 0;        // for data of fixed-size frames; 0 otherwise
};

// Reads up to `count` bytes at `offset` into `buffer`; the bytes read.
using ByteReader = std::function<int64_t(int64_t offset, void *buffer, int64_t count)>;

HeaderFacts ReadHeaderFacts(const ByteReader &read, int64_t fileBytes);

#endif
