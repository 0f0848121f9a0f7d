// Receiving the signals that ask a program to end on a watcher thread (Qt-free).
#pragma once

#include <functional>
#include <optional>
#include <thread>

#include "batch/file_system.hpp"

namespace quorlin {

// Blocks the signals that ask a program to end (SIGTERM: `kill`, a session or service manager
// ending; SIGINT: Ctrl+C in a terminal; SIGHUP: the terminal or session gone) in the calling
// thread and in every thread it starts later. Call it first in main, before any thread exists, so
// that no thread takes them the default way; a TerminationWatcher then receives them.
void blockTerminationSignals();

// Unblocks the termination signals in the calling thread, so that they end the process the
// default way again: what a front end falls back to when no TerminationWatcher can watch.
void unblockTerminationSignals();

// The one termination policy of both front ends. Receives the termination signals on a thread of its own, through a signal descriptor: the first
// one calls `onTermination` there (which must be safe to call from any thread); a second one ends
// the process at once, the default way. Stops and joins its thread when destroyed.
class TerminationWatcher {
public:
    explicit TerminationWatcher(std::function<void()> onTermination);
    TerminationWatcher(const TerminationWatcher&) = delete;
    TerminationWatcher& operator=(const TerminationWatcher&) = delete;
    ~TerminationWatcher();

    // False when the descriptors or the thread could not be made: the signals then stay blocked
    // and pending, unseen, and the front end unblocks them (unblockTerminationSignals) so that a
    // Ctrl+C still ends the program.
    bool watching() const { return thread_.joinable(); }

private:
    std::optional<Descriptor> signals_;  // the signal descriptor
    std::optional<Descriptor> wake_;     // an event descriptor that ends the thread
    std::jthread thread_;
};

}  // namespace quorlin
