#ifndef TRALVO_CLI_PENDING_REMOVAL_H
#define TRALVO_CLI_PENDING_REMOVAL_H

#include <csignal>
#include <string>

// A temporary file that SIGINT, SIGTERM and SIGHUP remove before the tool
// dies, for as long as it is registered. Writers in several threads keep
// their registrations apart (up to kSlots at once).
class PendingRemoval {
public:
    static constexpr int kSlots = 64;

    PendingRemoval() = default;
    ~PendingRemoval() { Forget(); }
    PendingRemoval(const PendingRemoval &) = delete;
    PendingRemoval &operator=(const PendingRemoval &) = delete;

    // Creates a new file from `path` (ending in mkstemp's XXXXXX, replaced by
    // the name made) and registers it, with no gap in which a signal to this
    // thread could leave it behind. The descriptor, or -1 with errno set.
    int Create(std::string &path);
    // Unregisters the file without removing it.
    void Forget();

    // Holds the three signals back from this thread while it lives.
    class SignalsHeld {
    public:
        SignalsHeld();
        ~SignalsHeld();
        SignalsHeld(const SignalsHeld &) = delete;
        SignalsHeld &operator=(const SignalsHeld &) = delete;

    private:
        sigset_t previous_;
    };

private:
    int slot_ = -1;
};

#endif
