#ifndef TRALVO_CLI_DESCRIPTOR_H
#define TRALVO_CLI_DESCRIPTOR_H

#include <memory>

#include <unistd.h>

// A file descriptor shared by its copies and closed with the last of them.
class Descriptor {
public:
    Descriptor() = default;
    // Takes `fd` over; a negative one holds nothing.
    explicit Descriptor(int fd)
    {
        if (fd >= 0) fd_ = std::shared_ptr<const int>(new int(fd), [](const int *p) {
            close(*p);
            delete p;
        });
    }

    int get() const { return fd_ ? *fd_ : -1; }
    explicit operator bool() const { return fd_ != nullptr; }

private:
    std::shared_ptr<const int> fd_;
};

#endif
