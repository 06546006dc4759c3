/*
 * Keeps a whole file as a byte string with one read/write position and offers it to libsndfile
 * through five callbacks. Fill loads the bytes from a descriptor and Drain sends them to one, with
 * Open in between for decoding or encoding.
 */
#include "MemoryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

constexpr size_t kChunkBytes = 1 << 16;

}  // namespace

bool MemoryFile::Fill(int fd, std::string &error)
{
    bytes_.clear();
    position_ = 0;
    char chunk[kChunkBytes];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            // A signal can interrupt the call before any byte arrives; that is no error, so the
            // read is repeated.
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        bytes_.append(chunk, static_cast<size_t>(got));
    }
}

bool MemoryFile::Drain(int fd, std::string &error) const
{
    size_t done = 0;
    while (done < bytes_.size()) {
        const ssize_t put = write(fd, bytes_.data() + done, std::min(kChunkBytes, bytes_.size() - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        // write may take fewer bytes than offered, so the next round resumes after those it took.
        done += static_cast<size_t>(put);
    }
    return true;
}

SNDFILE *MemoryFile::Open(int mode, SF_INFO &info)
{
    static SF_VIRTUAL_IO io = {&MemoryFile::Length, &MemoryFile::Seek, &MemoryFile::ReadBytes,
                               &MemoryFile::WriteBytes, &MemoryFile::Tell};
    position_ = 0;
    if (mode == SFM_WRITE) bytes_.clear();
    // libsndfile gets this object's address for its callbacks, so the object must neither move nor
    // be destroyed while the returned handle is open.
    return sf_open_virtual(&io, mode, &info, this);
}

sf_count_t MemoryFile::Length(void *self)
{
    return static_cast<sf_count_t>(static_cast<MemoryFile *>(self)->bytes_.size());
}

sf_count_t MemoryFile::Seek(sf_count_t offset, int whence, void *self)
{
    auto *me = static_cast<MemoryFile *>(self);
    sf_count_t base = whence == SEEK_CUR ? me->position_ : whence == SEEK_END ? Length(self) : 0;
    // A target before the start is refused and leaves the position alone; one past the end is
    // allowed.
    if (base + offset < 0) return -1;
    me->position_ = base + offset;
    return me->position_;
}

sf_count_t MemoryFile::ReadBytes(void *data, sf_count_t count, void *self)
{
    auto *me = static_cast<MemoryFile *>(self);
    const sf_count_t size = Length(self);
    // The count is cut to what is left: at position 90 of 100, a request for 30 gives 10. A
    // position past the end makes the difference negative, hence the clamp to 0.
    const sf_count_t take = std::max<sf_count_t>(0, std::min(count, size - me->position_));
    if (take > 0) std::memcpy(data, me->bytes_.data() + me->position_, static_cast<size_t>(take));
    me->position_ += take;
    return take;
}

// Writing past the end fills the gap with zero bytes, as a file does.
sf_count_t MemoryFile::WriteBytes(const void *data, sf_count_t count, void *self)
{
    auto *me = static_cast<MemoryFile *>(self);
    const size_t end = static_cast<size_t>(me->position_ + count);
    if (end > me->bytes_.size()) me->bytes_.resize(end, '\0');
    std::memcpy(&me->bytes_[static_cast<size_t>(me->position_)], data, static_cast<size_t>(count));
    me->position_ += count;
    return count;
}

sf_count_t MemoryFile::Tell(void *self)
{
    return static_cast<MemoryFile *>(self)->position_;
}
