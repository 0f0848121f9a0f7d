/*
 * Takes SIGTERM, SIGINT and SIGHUP as data read from a descriptor instead of through handlers. The
 * signals must be blocked in every thread first, since one left unblocked would take them by its
 * own disposition. The watcher's thread then polls the signal descriptor beside an event
 * descriptor, which the destructor writes to end the wait.
 */
#include "batch/termination_signals.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quorlin {

namespace {

constexpr std::array terminationSignals{SIGTERM, SIGINT, SIGHUP};

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : terminationSignals) sigaddset(&set, number);
    return set;
}

// Ends the process the way signal `number` does by default: its disposition restored and the signal
// let through in this thread.
[[noreturn]] void dieOf(int number) {
    // Restored before the unblocking, because a pending signal of this number may be delivered as
    // soon as it is let through.
    std::signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(number);
    // Reached only if the raised signal did not end the process; SIGINT (2) then gives status 130.
    _exit(128 + number);
}

void watch(std::stop_token stop, int signals, int wake, const std::function<void()>& onTermination) {
    bool terminating = false;
    while (!stop.stop_requested()) {
        std::array<pollfd, 2> waiting{pollfd{signals, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
        if (poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the signal descriptor, so a stop wins when both are ready.
        if (waiting[1].revents != 0) return;
        signalfd_siginfo received{};
        if (read(signals, &received, sizeof received) != static_cast<ssize_t>(sizeof received)) continue;
        if (terminating) dieOf(static_cast<int>(received.ssi_signo));
        terminating = true;
        // Runs on this thread, so a second signal is read only after it returns.
        onTermination();
    }
}

}  // namespace

void blockTerminationSignals() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockTerminationSignals() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationWatcher::TerminationWatcher(std::function<void()> onTermination) {
    const sigset_t set = terminationSet();
    const int signals = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) return;
    signals_.emplace(systemFileOperations(), signals);
    const int wake = eventfd(0, EFD_CLOEXEC);
    if (wake < 0) return;
    wake_.emplace(systemFileOperations(), wake);
    try {
        thread_ = std::jthread([signals, wake, onTermination = std::move(onTermination)](std::stop_token stop) {
            watch(std::move(stop), signals, wake, onTermination);
        });
    } catch (const std::system_error&) {
        // Not watching: the signals stay blocked, as watching() tells.
    }
}

TerminationWatcher::~TerminationWatcher() {
    // Without a thread, `wake_` may be empty and must not be dereferenced.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    // The poll has no timeout and does not see the stop token, so this write is what wakes it.
    [[maybe_unused]] const auto written = write(wake_->get(), &one, sizeof one);
    thread_.join();
}

}  // namespace quorlin
