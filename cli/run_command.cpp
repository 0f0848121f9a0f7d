#include <unistd.h>

#include <expected>
#include <stop_token>
#include <string>

#include "batch/batch_run.hpp"
#include "batch/batch_service.hpp"
#include "batch/termination_signals.hpp"
#include "cli/commands.hpp"
#include "cli/display_text.hpp"
#include "cli/progress_display.hpp"

namespace quorlin::cli {

namespace {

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
    // Before any thread exists: the termination signals then reach the watcher below and nothing else.
    blockTerminationSignals();
    auto display = ProgressDisplay::forStandardError(options.quiet);
    std::expected<BatchResult, BatchError> outcome = std::unexpected(BatchError{Failure("")});
    const BatchRequest request{options.folder, options.logo, options.destination, options.settings, options.shard};
    const BatchService::Job batch = [&](std::stop_token stop) {
        const auto progress = [&display](std::int64_t handled, std::int64_t total, const std::string& name) {
            display.photoDone(handled, total, name);
        };
        outcome = runBatch(request, progress, std::move(stop));
    };

    BatchService service;
    std::stop_source withoutThread;  // the batch's stop request should it have to run on this thread
    const TerminationWatcher termination([&] {
        service.stopAll();
        withoutThread.request_stop();
        display.notice("Stopping after the current photo\u2026");
    });
    if (!termination.watching()) unblockTerminationSignals();
    if (!service.start(batch)) batch(withoutThread.get_token());
    service.joinAll();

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
    const bool passed = outcome->success == outcome->total;
    display.finish("Exported " + std::to_string(outcome->success) + " of " + std::to_string(outcome->total) + " photos.",
                   passed ? Tone::good : Tone::warning);
    return passed ? exitPassed : exitIncomplete;
}

}  // namespace quorlin::cli
