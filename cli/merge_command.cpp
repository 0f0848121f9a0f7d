/*
 * Runs the merge command: the shard folders go to mergeShards, and its result becomes a path on
 * stdout, a closing line on the display and an exit status. A failure is either a refusal, which
 * refusalText words by its reason, or a file system error; both end as one error line and
 * exitError.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "batch/shard_merge.hpp"
#include "cli/commands.hpp"
#include "cli/display_text.hpp"
#include "cli/progress_display.hpp"

namespace quorlin::cli {

namespace {

std::string shardText(Shard shard) { return std::to_string(shard.index) + "/" + std::to_string(shard.count); }

// Each reason but missingShards returns from inside the switch; the code after it words that one
// alone and names no folder.
std::string refusalText(const MergeRefusal& refusal) {
    const auto folder = quotedPath(refusal.folder) + ": ";
    switch (refusal.reason) {
    case MergeRefusal::Reason::notAShard:
        return folder + "not the output folder of a finished shard run";
    case MergeRefusal::Reason::otherRun:
        return folder + "not a shard of the same run as " + quotedPath(refusal.other) +
               " (photos folder, logo, settings or photos differ)";
    case MergeRefusal::Reason::otherShardCount:
        return folder + "shard " + shardText(refusal.shard) + " of a run split otherwise than " +
               quotedPath(refusal.other);
    case MergeRefusal::Reason::repeatedShard:
        return folder + "shard " + shardText(refusal.shard) + " again, as in " + quotedPath(refusal.other);
    case MergeRefusal::Reason::missingShards:
        break;
    }
    const auto& missing = refusal.missing;
    std::string text = refusal.missingCount == 1 ? "shard " : "shards ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) text += ", ";
        text += shardText(Shard{missing[i], refusal.shard.count});
    }
    // The list may name fewer shards than are missing. With 1 and 4 listed, a missingCount of 5
    // and 8 shards, the text is "shards 1/8, 4/8 and 3 more are missing".
    const auto unnamed = refusal.missingCount - static_cast<std::int64_t>(missing.size());
    if (unnamed > 0) text += " and " + std::to_string(unnamed) + " more";
    return text + (refusal.missingCount == 1 ? " is missing" : " are missing");
}

}  // namespace

int mergeCommand(const MergeOptions& options, bool outputClosed) {
    auto display = ProgressDisplay::forStandardError(options.quiet);
    const auto merged = mergeShards(options.folders);
    if (!merged) {
        const auto& error = merged.error();
        const auto* refusal = std::get_if<MergeRefusal>(&error);
        display.error("quorlin-batch: " + (refusal != nullptr ? refusalText(*refusal)
                                                               : displayText(std::get<FileSystemError>(error).description)));
        return exitError;
    }
    // `outputClosed` is tested first because stdout then leads to /dev/null, where the write would
    // appear to succeed. The path is written unescaped, so that a script can use it as it stands.
    if (outputClosed || !writeLine(STDOUT_FILENO, merged->output.string())) {
        // No write was tried in this case, so errno says nothing about it; EBADF is what writing
        // to a closed descriptor gives.
        if (outputClosed) errno = EBADF;
        display.error(outputPathUndelivered(errno, merged->output));
        return exitError;
    }
    // One photo short, such as 9 of 10, is enough for the warning tone and exitIncomplete.
    const bool passed = merged->successful == merged->found;
    std::string status = "Merged " + std::to_string(merged->shards) + (merged->shards == 1 ? " shard" : " shards") +
                         ": exported " + std::to_string(merged->successful) + " of " + std::to_string(merged->found) +
                         " photos.";
    if (merged->stopReason) status += " A shard run was stopped.";
    display.finish(status, passed ? Tone::good : Tone::warning);
    return passed ? exitPassed : exitIncomplete;
}

}  // namespace quorlin::cli
