/*
 * Blocks the signals first and then polls for them on a watcher thread, which inherits the blocked
 * mask that sigtimedwait relies on.
 */
#include "InterruptWatch.h"

#include <ctime>

#include <pthread.h>

namespace {

const int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// How often the watcher looks whether it should stop.
constexpr long kPollNanoseconds = 50 * 1000 * 1000;

}  // namespace

InterruptWatch::InterruptWatch()
{
    sigemptyset(&signals_);
    for (int sig : kWatchedSignals) sigaddset(&signals_, sig);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    watcher_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch()
{
    Stop();
}

void InterruptWatch::Watch()
{
    const timespec poll{0, kPollNanoseconds};
    while (!stop_.load()) {
        const int sig = sigtimedwait(&signals_, nullptr, &poll);
        if (sig > 0) {
            signal_.store(sig);
            return;
        }
    }
}

void InterruptWatch::Stop()
{
    stop_.store(true);
    // The joinable test lets the destructor call Stop again after RaiseNoted.
    if (watcher_.joinable()) watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void InterruptWatch::RaiseNoted()
{
    const int sig = signal_.load();
    if (sig == 0) return;
    // The mask must be restored before the raise, or a signal blocked by the constructor would
    // stay pending.
    Stop();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
