/*
 * Creates temporary files under random names and deletes those still registered when a signal ends
 * the process. Registrations live in fixed global arrays, because a signal handler may neither
 * allocate memory nor take a lock. Create reserves a slot, makes the file and raises the slot's
 * flag last; Forget lowers the flag first and then gives the slot back. The mutex guards only the
 * reservation, while the handler relies on the atomic flags.
 */
#include "PendingRemoval.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Counts the terminating zero, so a name may have up to 255 bytes.
constexpr size_t kMaxNameBytes = 256;
constexpr int kNameTries = 100;
constexpr char kPlaceholder[] = "XXXXXX";
constexpr size_t kPlaceholderLength = sizeof kPlaceholder - 1;

// Read by the signal handler: a slot's folder and name are complete whenever its flag is set.
int g_folders[PendingRemoval::kSlots];
char g_names[PendingRemoval::kSlots][kMaxNameBytes];
std::atomic<bool> g_active[PendingRemoval::kSlots];
// Separate from the active flag: a slot is taken before its file exists, and the handler must not
// act on it yet.
bool g_taken[PendingRemoval::kSlots];
std::mutex g_slotsMutex;

// The signals whose default action ends the process and that a handler can
// catch: the asynchronous ones, which SignalsHeld holds back, and the faults.
std::vector<int> asynchronous_signals()
{
    std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
    return signals;
}
const int kFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// Restricted to calls that POSIX allows in a signal handler.
extern "C" void remove_pending_and_die(int sig)
{
    for (int i = 0; i < PendingRemoval::kSlots; ++i)
        if (g_active[i].load()) unlinkat(g_folders[i], g_names[i], 0);
    // The signal is blocked while its own handler runs, so the one raised here stays pending and
    // ends the process, by its default action, once the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Only where the default action holds: what the process ignores (nohup) or
// handles itself stays as it is.
void install_handler(int sig)
{
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction handler {};
    handler.sa_handler = remove_pending_and_die;
    sigemptyset(&handler.sa_mask);
    sigaction(sig, &handler, nullptr);
}

void install_handlers()
{
    for (int sig : asynchronous_signals()) install_handler(sig);
    for (int sig : kFaultSignals) install_handler(sig);
}

int take_slot()
{
    // Handlers go in with the first registration, so a process that never creates such a file
    // keeps its signal actions.
    static std::once_flag installed;
    std::call_once(installed, install_handlers);
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (int i = 0; i < PendingRemoval::kSlots; ++i)
        if (!g_taken[i]) {
            g_taken[i] = true;
            return i;
        }
    return -1;
}

}  // namespace

int WithUniqueName(std::string &name, const std::function<int(const std::string &)> &make)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (name.size() < kPlaceholderLength || name.compare(name.size() - kPlaceholderLength, kPlaceholderLength, kPlaceholder) != 0) {
        errno = EINVAL;
        return -1;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    // The array holds 62 characters and a zero; the subtraction of 2 makes 61 the last index and
    // keeps the zero out of names.
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    int result = -1;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        for (size_t i = name.size() - kPlaceholderLength; i < name.size(); ++i) name[i] = kLetters[letter(random)];
        result = make(name);
        if (result >= 0 || errno != EEXIST) return result;
    }
    return result;
}

PendingRemoval::SignalsHeld::SignalsHeld()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : asynchronous_signals()) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

PendingRemoval::SignalsHeld::~SignalsHeld()
{
    // Restores the earlier mask instead of unblocking, so signals the caller had already blocked
    // stay blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int PendingRemoval::Create(int folder, std::string &name)
{
    Forget();
    if (name.size() >= kMaxNameBytes) {
        errno = ENAMETOOLONG;
        return -1;
    }
    slot_ = take_slot();
    if (slot_ < 0) {
        errno = EMFILE;
        return -1;
    }
    // Lives until Create returns: a signal arriving in between is delivered only when the flag is
    // set or the attempt has failed.
    SignalsHeld held;
    const int fd = WithUniqueName(name, [folder](const std::string &candidate) {
        return openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) {
        // Forget may change errno, so the reason is kept across it.
        const int reason = errno;
        Forget();
        errno = reason;
        return -1;
    }
    g_folders[slot_] = folder;
    std::memcpy(g_names[slot_], name.c_str(), name.size() + 1);
    g_active[slot_].store(true);
    return fd;
}

void PendingRemoval::Forget()
{
    if (slot_ < 0) return;
    // Lowered before the slot is released; otherwise another thread could take the slot and
    // overwrite a name the handler still considers valid.
    g_active[slot_].store(false);
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    g_taken[slot_] = false;
    slot_ = -1;
}
