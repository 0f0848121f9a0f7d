// Shard runs: which photos a shard takes, its folder mark and summary line, the run key.
#pragma once

// One run split over several processes: which photos a shard takes, how its output folder and
// summary name it, and the key that tells whether shard folders come from one run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "watermark/watermark_settings.hpp"

namespace quorlin {

// Shard `index` of `count`: every count-th photo of the sorted scan, starting at position `index`
// (counted from 0). Valid when 0 <= index < count.
struct Shard {
    std::int64_t index = 0;
    std::int64_t count = 1;
    friend bool operator==(const Shard&, const Shard&) = default;
};

// True when 0 <= index < count.
bool isValid(Shard shard) noexcept;

// How many of `total` photos the valid `shard` takes: those at positions index, index + count, ...
// below `total`, so the shards of one run differ in size by at most one.
std::int64_t shardSize(std::int64_t total, Shard shard) noexcept;

// The valid `shard`'s photos of the sorted list, in their order.
std::vector<std::filesystem::path> shardPhotos(std::span<const std::filesystem::path> sorted, Shard shard);

// The mark a shard run's output folder name ends with, after a hyphen: "shard-K-of-N".
std::string shardMark(Shard shard);

// The mark a merged folder's name ends with, in place of the shard mark.
inline constexpr std::string_view mergedMark = "Merged";

// What makes shard runs parts of one run, as 16 upper-case hexadecimal digits: a 64-bit FNV-1a
// hash of the resolved photos folder, the logo path as given, the exact settings and the whole
// sorted scan (not the shard). The same on every machine that sees the same folder the same way.
std::string runKey(const std::filesystem::path& folder, const std::filesystem::path& logo,
                   const WatermarkSettings& settings, std::span<const std::filesystem::path> sorted);

// A shard run's summary line: "Shard: K/N of T photos in the sorted scan (run key KEY)".
std::string shardSummaryLine(Shard shard, std::int64_t scanTotal, std::string_view key);

// A merged folder's summary line: "Merged: N shards of T photos in the sorted scan (run key KEY)".
std::string mergedSummaryLine(std::int64_t count, std::int64_t scanTotal, std::string_view key);

// What a shard summary line states.
struct ShardLine {
    Shard shard;
    std::int64_t scanTotal = 0;
    std::string key;
    friend bool operator==(const ShardLine&, const ShardLine&) = default;
};

// The facts of a line made by shardSummaryLine (a valid shard, a total of 0 or more and a key of 16
// hexadecimal digits), or nothing for any other text.
std::optional<ShardLine> parseShardSummaryLine(std::string_view line);

}  // namespace quorlin
