/*
 * Joins the output folders of the shards of one run into a new folder with a single report and
 * summary. Each shard folder is first checked for itself, its summary against its report, and then
 * compared with the first folder given. An output folder is created only once the set of shards is
 * complete. The report rows are then dealt back into scan order, pointing at the photos where they
 * lie in the shard folders, and the counts are added up. A folder that does not fit ends the merge
 * with a refusal, a failing file operation with the system's error.
 */
#include "batch/shard_merge.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "batch/batch_run.hpp"
#include "batch/qc_report.hpp"

namespace quorlin {

namespace {

// What a shard folder holds, read and checked.
struct ShardFolder {
    // The path as the caller gave it, which refusals name; `resolved` serves for placing the
    // merged folder and for relative output paths.
    std::filesystem::path given;
    std::filesystem::path resolved;
    ShardSummary summary;
    std::vector<ReportFields> rows;
};

// The count and list of missing shards start out empty; gatheredShards fills them in for an
// incomplete set.
MergeRefusal refusal(MergeRefusal::Reason reason, const std::filesystem::path& folder,
                     const std::filesystem::path& other = {}, Shard shard = {}) {
    return MergeRefusal{reason, folder, other, shard, 0, {}};
}

// The whole content of `file`, or the system's error number.
std::expected<std::string, int> readText(const std::filesystem::path& file, const FileOperations& files) {
    const auto fd = files.open(file, O_RDONLY | O_CLOEXEC, 0);
    if (!fd) return std::unexpected(fd.error());
    const Descriptor opened(files, *fd);
    const auto bytes = readAll(files, opened.get());
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Leading zeros and a minus sign get through here. parseShardSummary still refuses spellings
    // that summaryText would not print, such as "007", when it compares the texts.
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// The next line of `text` (without its line feed), removed from it with the line feed.
std::optional<std::string_view> nextLine(std::string_view& text) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const auto line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

std::optional<std::int64_t> labelled(std::optional<std::string_view> line, std::string_view label) {
    if (!line || !line->starts_with(label)) return std::nullopt;
    return integer(line->substr(label.size()));
}

// The settings that print as the placement line's `text` ("Bottom right, 14% width, 100% opacity.").
std::optional<WatermarkSettings> placement(std::string_view text) {
    const auto comma = text.find(", ");
    if (comma == std::string_view::npos) return std::nullopt;
    const auto position = positionFromLabel(text.substr(0, comma));
    text.remove_prefix(comma + 2);
    const auto width = text.find("% width, ");
    if (!position || width == std::string_view::npos || !text.ends_with("% opacity.")) return std::nullopt;
    const auto size = integer(text.substr(0, width));
    // The 9 and 10 are the lengths of "% width, " and "% opacity.". In "14% width, 100% opacity."
    // `width` is 2, so the number starts at 11 and has 24 - 2 - 9 - 10 = 3 characters. The two
    // labels cannot overlap, so the length never drops below zero.
    const auto opacity = integer(text.substr(width + 9, text.size() - width - 9 - 10));
    if (!size || !opacity) return std::nullopt;
    // The summary prints whole numbers, so a run with a size of 14.7 reads back as 14. Runs that
    // differ only in the fraction are told apart by the run key, which hashes the exact values.
    return WatermarkSettings{*position, static_cast<double>(*size), static_cast<double>(*opacity)};
}

}  // namespace

std::optional<ShardSummary> parseShardSummary(std::string_view text) {
    // Read line by line down to "Stopped:", where paths begin; the rest is split by its labels and
    // must give back exactly the same text, which also holds every fixed line to its place.
    const std::string_view whole = text;
    const auto version = nextLine(text);
    const auto scope = nextLine(text);
    if (!version || *version != "Quorlin Watermark Tool " + std::string(toolVersion) || !scope) return std::nullopt;
    // A merged folder's scope line begins with "Merged: " and fails here, so the result of a merge
    // cannot be merged again as a shard.
    const auto line = parseShardSummaryLine(*scope);
    // The calls must stay in the order of the printed lines, as nextLine consumes the text. A line
    // that is absent or malformed becomes an empty optional, and one test below covers them
    // together.
    const auto found = labelled(nextLine(text), "Found: ");
    const auto processed = labelled(nextLine(text), "Processed: ");
    const auto successful = labelled(nextLine(text), "Successful: ");
    const auto failed = labelled(nextLine(text), "Failed: ");
    const auto unprocessed = nextLine(text);
    const auto stopped = nextLine(text);
    if (!line || !found || !processed || !successful || !failed || !unprocessed || !stopped ||
        !stopped->starts_with("Stopped: ") || !text.starts_with("Source: ")) {
        return std::nullopt;
    }
    // The tail is kept before "Source: " is cut off: it runs from there to the end, so shards can
    // be compared on folder, logo, placement and fixed lines in one go.
    ShardSummary summary{*line, {}, std::string(text)};
    text.remove_prefix(8);
    const auto logo = text.find("\nLogo: ");
    // Paths may hold line feeds, so the last label is taken: a logo path that itself contains
    // "\nPlacement: " is not cut short.
    const auto settingsLine = text.rfind("\nPlacement: ");
    if (logo == std::string_view::npos || settingsLine == std::string_view::npos || settingsLine < logo) {
        return std::nullopt;
    }
    // The search starts one past settingsLine, because that position is itself a line feed. If no
    // other follows, substr simply takes the rest and the final comparison refuses the text.
    const auto settingsEnd = text.find('\n', settingsLine + 1);
    const auto settings = placement(text.substr(settingsLine + 12, settingsEnd - settingsLine - 12));
    if (!settings) return std::nullopt;

    // A run is stopped for one reason only.
    std::optional<std::string> stopReason;
    if (*stopped != "Stopped: No") {
        if (stopped->substr(9) != batch_text::stopped) return std::nullopt;
        stopReason = std::string(batch_text::stopped);
    }
    summary.facts = SummaryFacts{*found,
                                 *processed,
                                 *successful,
                                 *failed,
                                 std::move(stopReason),
                                 std::string(text.substr(0, logo)),
                                 std::string(text.substr(logo + 7, settingsLine - logo - 7)),
                                 *settings,
                                 std::string(*scope)};
    // Printing the facts again catches what was not examined above: a wrong "Unprocessed:" count,
    // an altered fixed line or extra text at the end.
    if (summaryText(summary.facts) != whole) return std::nullopt;
    return summary;
}

namespace {

// Reads and checks one shard folder.
std::expected<ShardFolder, MergeError> readShard(const std::filesystem::path& folder, const FileOperations& files) {
    // Opening the folder first tells a path that is missing or not a directory, reported as the
    // system's error, from a readable folder that merely lacks a summary, reported as notAShard.
    if (const auto fd = files.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); fd) {
        (void)files.close(*fd);
    } else {
        return std::unexpected(fileSystemError(fd.error(), folder));
    }
    ShardFolder shard{folder, resolvedPath(folder), {}, {}};
    const auto notAShard = std::unexpected(refusal(MergeRefusal::Reason::notAShard, folder));
    // A missing file means no finished shard run is there; any other error is the system's.
    const auto read = [&](std::string_view name) -> std::expected<std::optional<std::string>, MergeError> {
        auto text = readText(folder / name, files);
        if (text) return std::move(*text);
        if (text.error() == ENOENT) return std::nullopt;
        return std::unexpected(fileSystemError(text.error(), folder / name));
    };
    const auto summary = read(output_names::summary);
    if (!summary) return std::unexpected(summary.error());
    if (!*summary) return notAShard;
    auto parsed = parseShardSummary(**summary);
    if (!parsed) return notAShard;
    shard.summary = std::move(*parsed);
    const auto report = read(output_names::report);
    if (!report) return std::unexpected(report.error());
    if (!*report) return notAShard;
    auto rows = reportRows(**report);
    const auto& facts = shard.summary.facts;
    const auto& line = shard.summary.line;
    // The report and the summary must agree, and the counts fit the shard; a stopped shard may
    // have done fewer photos than it has.
    const bool complete = facts.stopReason || facts.processed == facts.found;
    // `rows` is tested first because the later conditions dereference it. For shard 1 of 4 in a
    // scan of 10, "Found:" must be 3. Column 2 is the status; since the two counts must add up to
    // the number of rows, the rows without PASS number exactly `failed`.
    if (!rows || static_cast<std::int64_t>(rows->size()) != facts.processed || !complete ||
        facts.found != shardSize(line.scanTotal, line.shard) ||
        std::ranges::count(*rows, "PASS", [](const ReportFields& row) { return row[2]; }) != facts.successful ||
        facts.successful + facts.failed != facts.processed) {
        return notAShard;
    }
    shard.rows = std::move(*rows);
    return shard;
}

// The shard folders read, each checked against the first, each index once; in shard order.
std::expected<std::vector<ShardFolder>, MergeError> gatheredShards(std::span<const std::filesystem::path> folders,
                                                                  const FileOperations& files) {
    std::vector<ShardFolder> shards;
    std::map<std::int64_t, std::size_t> byIndex;
    for (const auto& folder : folders) {
        auto shard = readShard(folder, files);
        if (!shard) return std::unexpected(shard.error());
        const auto& line = shard->summary.line;
        if (!shards.empty()) {
            // Comparing with the first shard is enough, since folders that equal it also equal one
            // another. The run is compared before the shard count, so a folder from another run is
            // reported as that even when its count differs too.
            const auto& first = shards.front().summary;
            const auto& firstFolder = shards.front().given;
            if (shard->summary.tail != first.tail || line.key != first.line.key ||
                line.scanTotal != first.line.scanTotal) {
                return std::unexpected(refusal(MergeRefusal::Reason::otherRun, folder, firstFolder, line.shard));
            }
            if (line.shard.count != first.line.shard.count) {
                return std::unexpected(refusal(MergeRefusal::Reason::otherShardCount, folder, firstFolder, line.shard));
            }
        }
        if (const auto earlier = byIndex.find(line.shard.index); earlier != byIndex.end()) {
            return std::unexpected(refusal(MergeRefusal::Reason::repeatedShard, folder,
                                           shards[earlier->second].given, line.shard));
        }
        // Must come before the push_back: `line` refers into the shard about to be moved from, and
        // the current size is the position the shard will get.
        byIndex.emplace(line.shard.index, shards.size());
        shards.push_back(std::move(*shard));
    }
    // Has to precede the front() below, which needs at least one shard.
    if (shards.empty()) return std::unexpected(refusal(MergeRefusal::Reason::missingShards, {}));
    const auto count = shards.front().summary.line.shard.count;
    if (static_cast<std::int64_t>(shards.size()) != count) {
        // Every index given is valid and given once, so the others are missing.
        MergeRefusal missing = refusal(MergeRefusal::Reason::missingShards, {}, {}, Shard{0, count});
        // With shards 0 and 2 of 4 given, this is 2 and the loop lists 1 and 3. The list stops at
        // missingListed entries, so a huge shard count read from a summary cannot make it huge,
        // while missingCount stays exact.
        missing.missingCount = count - static_cast<std::int64_t>(shards.size());
        for (std::int64_t k = 0; k < count && missing.missing.size() < MergeRefusal::missingListed; ++k) {
            if (!byIndex.contains(k)) missing.missing.push_back(k);
        }
        return std::unexpected(std::move(missing));
    }
    std::vector<ShardFolder> ordered;
    ordered.reserve(shards.size());
    // The map iterates by ascending index and the set is complete, so element s is now shard s;
    // mergedReport relies on this.
    for (const auto& [index, position] : byIndex) ordered.push_back(std::move(shards[position]));
    return ordered;
}

// The merged report: row r of shard s is photo r * N + s of the whole scan, so taking row r of
// every shard in turn follows the scan; a stopped shard's rows end early. Each output is made
// relative to the merged folder `output`.
std::string mergedReport(std::span<const ShardFolder> shards, const std::filesystem::path& output) {
    std::vector<std::filesystem::path> prefixes;
    std::size_t longest = 0;
    for (const auto& shard : shards) {
        // Works on the path text alone: a shard folder /out/x seen from /out/m becomes "../x", and
        // its "Photos/a.png" becomes "../x/Photos/a.png".
        prefixes.push_back(shard.resolved.lexically_relative(output));
        longest = std::max(longest, shard.rows.size());
    }
    std::string report(reportHeader);
    // With 5 photos in 2 shards, shard 0 holds photos 0, 2 and 4 and shard 1 holds 1 and 3; the
    // rounds give 0 1, 2 3, 4. Stopping at the longest shard reaches the last row.
    for (std::size_t r = 0; r < longest; ++r) {
        for (std::size_t s = 0; s < shards.size(); ++s) {
            if (r >= shards[s].rows.size()) continue;
            auto fields = shards[s].rows[r];
            fields[1] = (prefixes[s] / fields[1]).string();
            // reportRows removed the quoting and the guarding apostrophe, so the line has to be
            // built anew rather than copied.
            report += reportLine(fields);
        }
    }
    return report;
}

// The merged summary's facts, the counts summed over the shards.
SummaryFacts mergedFacts(std::span<const ShardFolder> shards) {
    const auto& base = shards.front().summary;
    // `found` is the whole scan's total rather than a sum; the two are equal, as readShard held
    // each shard's count to shardSize. The shards passed in must not be empty.
    SummaryFacts facts{base.line.scanTotal,       0, 0, 0, std::nullopt, base.facts.sourceFolder, base.facts.logo,
                       base.facts.settings,
                       mergedSummaryLine(base.line.shard.count, base.line.scanTotal, base.line.key)};
    for (const auto& shard : shards) {
        facts.processed += shard.summary.facts.processed;
        facts.successful += shard.summary.facts.successful;
        facts.failed += shard.summary.facts.failed;
        // One stopped shard marks the whole merge as stopped; the first reason in shard order is
        // kept.
        if (!facts.stopReason) facts.stopReason = shard.summary.facts.stopReason;
    }
    return facts;
}

}  // namespace

std::expected<MergeResult, MergeError> mergeShards(std::span<const std::filesystem::path> folders,
                                                   const FileOperations& files) {
    const auto shards = gatheredShards(folders, files);
    if (!shards) return std::unexpected(shards.error());
    const auto facts = mergedFacts(*shards);
    // The new folder goes beside shard 0, whatever order the folders were given in.
    auto output = createOutputFolder(shards->front().resolved.parent_path(), facts.sourceFolder, mergedMark, files);
    if (!output) return std::unexpected(FileSystemError{output.error().description()});
    const auto report = mergedReport(*shards, output->path);
    if (auto written = writeNewFile(*output, output_names::report, report, files); !written) {
        return std::unexpected(written.error());
    }
    // Written only after the report has succeeded, so a failed report leaves no summary that would
    // present the folder as finished.
    if (auto written = writeAtomically(*output, output_names::summary, summaryText(facts), files); !written) {
        return std::unexpected(written.error());
    }
    const auto count = shards->front().summary.line.shard.count;
    return MergeResult{output->path, count, facts.found, facts.processed, facts.successful, facts.stopReason};
}

}  // namespace quorlin
