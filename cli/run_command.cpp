#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <expected>
#include <string>
#include <thread>

#include "batch/batch_run.hpp"
#include "cli/commands.hpp"
#include "cli/display_text.hpp"
#include "cli/progress_display.hpp"

namespace quorlin::cli {

namespace {

// The signal that tells the signal watcher that the batch has ended.
constexpr int batchEndedSignal = SIGUSR1;

// The error as one line: the engine's text, after the file it concerns when the text alone does
// not say which. A file-system error's text quotes its path, as hostile as a file name, so the
// whole line is escaped.
std::string errorLine(const BatchError& error, const RunOptions& options) {
    std::string subject;
    switch (error.subject) {
    case ErrorSubject::logo:
        subject = "logo " + quotedPath(options.logo) + ": ";
        break;
    case ErrorSubject::photosFolder:
        subject = quotedPath(options.folder) + ": ";
        break;
    case ErrorSubject::destination:
        subject = quotedPath(options.destination) + ": ";
        break;
    case ErrorSubject::none:
        break;
    }
    return "quorlin-batch: " + subject + displayText(error.description());
}

}  // namespace

int runCommand(const RunOptions& options) {
    // Blocked in every thread; the watcher takes the signals synchronously with sigwait, so no
    // handler ever runs.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, batchEndedSignal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto display = ProgressDisplay::forStandardError(options.quiet);
    std::expected<BatchResult, BatchError> outcome = std::unexpected(BatchError{Failure("")});
    std::jthread batch([&](std::stop_token stop) {
        const auto progress = [&display](std::int64_t handled, std::int64_t total, const std::string& name) {
            display.photoDone(handled, total, name);
        };
        outcome = runBatch(options.folder, options.logo, options.destination, options.settings, progress, stop, {},
                           options.shard);
    });

    std::thread watcher([&signals, &display, source = batch.get_stop_source()]() mutable {
        bool stopping = false;
        while (true) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) continue;
            if (received == batchEndedSignal) return;
            if (stopping) std::_Exit(128 + received);
            stopping = true;
            source.request_stop();
            display.notice("Stopping after the current photo\u2026");
        }
    });

    batch.join();
    pthread_kill(watcher.native_handle(), batchEndedSignal);
    watcher.join();

    if (!outcome) {
        display.error(errorLine(outcome.error(), options));
        return exitError;
    }
    // The output folder's path exactly as it is, for scripts, even when it holds a line feed: it
    // is the whole of stdout but the final line feed.
    display.endLine();
    writeLine(STDOUT_FILENO, outcome->output.string());
    if (outcome->stopReason) {
        display.finish(*outcome->stopReason, Tone::warning);
        return exitIncomplete;
    }
    const bool passed = outcome->successful == outcome->total;
    display.finish("Exported " + std::to_string(outcome->successful) + " of " + std::to_string(outcome->total) + " photos.",
                   passed ? Tone::good : Tone::warning);
    return passed ? exitPassed : exitIncomplete;
}

}  // namespace quorlin::cli
