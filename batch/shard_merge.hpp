// Gathers the output folders of the shards of one run into one merged report and summary.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"
#include "batch/qc_report.hpp"
#include "batch/shard.hpp"

namespace quorlin {

// Why folders were refused as the shards of one run. Nothing is written when they are.
struct MergeRefusal {
    enum class Reason {
        // The folder holds no summary with a shard line, or a summary or report that is not as a
        // finished shard run leaves it (the report's rows and the summary's counts disagree, say).
        notAShard,
        // The folder's run differs from the first folder's: photos folder, logo, settings or the
        // photos found (its summary's source, logo and placement lines or its run key differ).
        otherRun,
        // The folder's run is split into another number of shards than the first folder's.
        otherShardCount,
        // The folder holds the same shard as an earlier folder.
        repeatedShard,
        // Shards of the run are not among the folders (`missing` lists them).
        missingShards,
    };
    Reason reason = Reason::notAShard;
    std::filesystem::path folder;  // the folder refused, as given (empty for missingShards)
    std::filesystem::path other;   // the earlier folder it was compared with (otherRun, otherShardCount, repeatedShard)
    Shard shard;                   // the folder's shard (for missingShards: index 0 and the run's count)
    std::int64_t missingCount = 0;      // how many shards are missing
    std::vector<std::int64_t> missing;  // the indices of the first of them (missingListed at most), ascending

    static constexpr std::size_t missingListed = 8;
};

using MergeError = std::variant<MergeRefusal, FileSystemError>;

// What a merge made and what its summary counts.
struct MergeResult {
    std::filesystem::path output;  // the merged folder
    std::int64_t shards = 0;
    std::int64_t found = 0;  // photos of the whole scan
    std::int64_t processed = 0;
    std::int64_t successful = 0;
    std::optional<std::string> stopReason;  // set when a shard run was stopped
};

// What a shard run's summary states.
struct ShardSummary {
    ShardLine line;      // from its shard line
    SummaryFacts facts;  // its facts, the shard line as the scope line
    std::string tail;    // its text from the "Source: " line on, which the shards of one run share
};

// The facts of `text` when it is a shard run's summary, exactly as summaryText writes it with a
// shard line (so that summaryText(facts) gives `text` back); nothing for any other text. A path
// holding a line feed and "Logo: " after it makes the split between the source and the logo
// ambiguous; the first such label is taken, which changes nothing but the merged folder's name.
std::optional<ShardSummary> parseShardSummary(std::string_view text);

// Checks that `folders` are every shard of one run, each once, and creates a new folder beside
// the first shard (index 0), named as a run's output folder with "Merged" as its mark, holding:
// "QC_report.csv", every shard's rows in the order of the whole run's sorted scan, each output
// path relative to the merged folder (pointing into the shard folders; nothing is copied); and
// "Processing_summary.txt", the summary of the whole run with the sums of the shards' counts and,
// after the first line, "Merged: N shards of T photos in the sorted scan (run key KEY)". A stopped
// shard's missing photos count as unprocessed. Fails with a MergeRefusal (the first problem found,
// in the order of `folders`), or with the system's error reading a folder or writing the merge.
std::expected<MergeResult, MergeError> mergeShards(std::span<const std::filesystem::path> folders,
                                                   const FileOperations& files = systemFileOperations());

}  // namespace quorlin
