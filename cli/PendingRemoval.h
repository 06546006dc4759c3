#ifndef TRALVO_CLI_PENDING_REMOVAL_H
#define TRALVO_CLI_PENDING_REMOVAL_H

#include <csignal>
#include <functional>
#include <string>

// A named temporary file that every signal ending the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ, SIGUSR1, SIGALRM, ...:
// all whose default action terminates, SIGKILL and SIGSTOP aside) removes
// before the process dies, for as long as it is registered. A signal the
// process ignores or handles itself (an interpreter's SIGINT) is left to it.
// Writers in several threads keep their registrations apart (up to kSlots
// at once).
class PendingRemoval {
public:
    static constexpr int kSlots = 64;

    PendingRemoval() = default;
    ~PendingRemoval() { Forget(); }
    PendingRemoval(const PendingRemoval &) = delete;
    PendingRemoval &operator=(const PendingRemoval &) = delete;

    // Creates a new file `name` (ending in XXXXXX, replaced by the name made)
    // in the folder open on `folder` (which must stay open while registered)
    // and registers it, with no gap in which a signal to this thread could
    // leave it behind. The descriptor, or -1 with errno set.
    int Create(int folder, std::string &name);
    // Unregisters the file without removing it.
    void Forget();

    // Holds the asynchronous ones of those signals back from this thread while it lives.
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

// Replaces the XXXXXX at the end of `name` with random letters and digits
// and calls `make(name)` until it succeeds or fails with another errno than
// EEXIST; its last result.
int WithUniqueName(std::string &name, const std::function<int(const std::string &)> &make);

#endif
