/*
 * Keeps a fixed table of temporary file paths that a signal handler deletes before the process
 * dies. Create reserves a slot under the mutex, makes the file and publishes its path; Forget
 * withdraws it. The handler takes no lock and relies on the atomic flags alone, so a flag must be
 * set after its path is written and cleared before its slot is given up.
 */
#include "PendingRemoval.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace {

const int kRemovalSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kMaxPathBytes = 4096;

// Read by the signal handler: a slot's path is complete whenever its flag is set.
char g_paths[PendingRemoval::kSlots][kMaxPathBytes];
std::atomic<bool> g_active[PendingRemoval::kSlots];
bool g_taken[PendingRemoval::kSlots];
std::mutex g_slotsMutex;

extern "C" void remove_pending_and_die(int sig)
{
    for (int i = 0; i < PendingRemoval::kSlots; ++i)
        if (g_active[i].load()) unlink(g_paths[i]);
    // With the default action restored, the raised signal ends the process, and its parent sees
    // the real cause of death.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_handlers()
{
    for (int sig : kRemovalSignals) {
        struct sigaction current {};
        // A signal the caller ignores (nohup) stays ignored.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            signal(sig, remove_pending_and_die);
    }
}

int take_slot()
{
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

PendingRemoval::SignalsHeld::SignalsHeld()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : kRemovalSignals) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

PendingRemoval::SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int PendingRemoval::Create(std::string &path)
{
    Forget();
    if (path.size() >= kMaxPathBytes) {
        errno = ENAMETOOLONG;
        return -1;
    }
    slot_ = take_slot();
    if (slot_ < 0) {
        errno = EMFILE;
        return -1;
    }
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // Held from before mkstemp until the return: a signal to this thread in between waits, then
    // finds the file registered.
    SignalsHeld held;
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        // Forget may change errno, so mkstemp's reason is kept across it.
        const int reason = errno;
        Forget();
        errno = reason;
        return -1;
    }
    path = name.data();
    std::memcpy(g_paths[slot_], name.data(), name.size());
    g_active[slot_].store(true);
    return fd;
}

void PendingRemoval::Forget()
{
    if (slot_ < 0) return;
    // The flag falls before the slot is freed; in the other order another thread could take the
    // slot and have its new flag cleared here.
    g_active[slot_].store(false);
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    g_taken[slot_] = false;
    slot_ = -1;
}
