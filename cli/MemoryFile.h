#ifndef TRALVO_CLI_MEMORY_FILE_H
#define TRALVO_CLI_MEMORY_FILE_H

#include <string>

#include <sndfile.h>

// A seekable file in memory that libsndfile reads and writes through its
// virtual I/O: standard input read whole, or an output rendered whole before
// it goes to a pipe or a device.
class MemoryFile {
public:
    // Reads `fd` to its end; false with `error` set (errno's text) on a read error.
    bool Fill(int fd, std::string &error);
    // Writes every byte to `fd`; false with `error` set on a write error.
    bool Drain(int fd, std::string &error) const;

    // Opens the bytes (from the start) as a libsndfile file in `mode`.
    SNDFILE *Open(int mode, SF_INFO &info);

    const std::string &bytes() const { return bytes_; }
    // True once the file's reads have reached its last byte.
    bool AtEnd() const { return position_ >= static_cast<sf_count_t>(bytes_.size()); }

private:
    static sf_count_t Length(void *self);
    static sf_count_t Seek(sf_count_t offset, int whence, void *self);
    static sf_count_t ReadBytes(void *data, sf_count_t count, void *self);
    static sf_count_t WriteBytes(const void *data, sf_count_t count, void *self);
    static sf_count_t Tell(void *self);

    std::string bytes_;
    sf_count_t position_ = 0;
};

#endif
