#ifndef TRALVO_CLI_INTERRUPT_WATCH_H
#define TRALVO_CLI_INTERRUPT_WATCH_H

#include <atomic>
#include <csignal>
#include <thread>

// Turns SIGINT, SIGTERM and SIGHUP into a request to stop while several
// threads write files: created before those threads start (which inherit
// its signal mask), it holds the signals for all of them and notes the first
// one on a thread of its own. A signal the process ignores stays ignored.
class InterruptWatch {
public:
    InterruptWatch();
    // Stops watching and restores the signal mask; a signal noted is not delivered.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    bool interrupted() const { return signal_.load() != 0; }
    // Once the threads have cleaned up: ends the process by the signal noted,
    // as if it had arrived now with its default action. Returns if none was.
    void RaiseNoted();

private:
    void Watch();
    void Stop();

    sigset_t signals_{}, previous_{};
    std::atomic<int> signal_{0};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

#endif
