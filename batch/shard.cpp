/*
 * Deals a sorted photo list out to shards in turn, and writes and reads back the text that
 * describes such a split. shardSize and shardPhotos follow the same positions, so the size is
 * known without building the list; both expect a shard that isValid accepts. runKey condenses what
 * the shards of a run must share into one hash. That key travels in the line shardSummaryLine
 * writes and parseShardSummaryLine takes apart again, with scanText as the wording they share.
 */
#include "batch/shard.hpp"

#include <array>
#include <charconv>
#include <optional>

namespace quorlin {

namespace {

constexpr std::uint64_t fnvOffset = 0xcbf29ce484222325u;
constexpr std::uint64_t fnvPrime = 0x100000001b3u;

class Fnv1a {
public:
    // Adds `bytes` and a NUL after them: no path or number holds a NUL, so fields cannot run into
    // each other.
    void field(std::string_view bytes) {
        for (const char c : bytes) add(static_cast<unsigned char>(c));
        add(0);
    }
    std::uint64_t value() const { return hash_; }

private:
    void add(unsigned char byte) {
        // The XOR comes before the multiplication, which is what makes this FNV-1a; swapping them
        // would change the keys. The unsigned product wraps modulo 2^64, as the hash requires.
        hash_ ^= byte;
        hash_ *= fnvPrime;
    }
    std::uint64_t hash_ = fnvOffset;
};

// The shortest text that reads back as exactly `value`.
std::string exactText(double value) {
    // The shortest form of a double takes at most 24 characters, as in -1.2345678901234567e-100,
    // so the conversion cannot run out of room.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// A decimal number of at least one digit, no sign, no leading zero, that fits; nothing otherwise.
std::optional<std::int64_t> count(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Overflow shows up in `error`, and trailing text, such as the x of "12x", in `stop` falling
    // short of `end`.
    if (error != std::errc{} || stop != end || value < 0) return std::nullopt;
    return value;
}

// Removes `prefix` from the front of `text`; false when it is not there.
bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// The text up to the first `delimiter`, removed from `text` together with the delimiter.
std::optional<std::string_view> upTo(std::string_view& text, char delimiter) {
    const auto at = text.find(delimiter);
    if (at == std::string_view::npos) return std::nullopt;
    const auto part = text.substr(0, at);
    text.remove_prefix(at + 1);
    return part;
}

constexpr std::string_view scanText = " photos in the sorted scan (run key ";

}  // namespace

bool isValid(Shard shard) noexcept { return shard.index >= 0 && shard.index < shard.count; }

std::int64_t shardSize(std::int64_t total, Shard shard) noexcept {
    // Needed because division truncates toward zero: a total of 2 with shard 3 of 4 would give (2
    // - 3 - 1) / 4 + 1 = 1 instead of 0.
    if (shard.index >= total) return 0;
    // Of 10 photos, shard 1 of 4 takes (10 - 1 - 1) / 4 + 1 = 3, at positions 1, 5 and 9, and
    // shard 2 takes 7 / 4 + 1 = 2.
    return (total - shard.index - 1) / shard.count + 1;
}

std::vector<std::filesystem::path> shardPhotos(std::span<const std::filesystem::path> sorted, Shard shard) {
    const auto total = static_cast<std::int64_t>(sorted.size());
    std::vector<std::filesystem::path> photos;
    photos.reserve(static_cast<std::size_t>(shardSize(total, shard)));
    for (std::int64_t i = shard.index; i < total; i += shard.count) photos.push_back(sorted[static_cast<std::size_t>(i)]);
    return photos;
}

std::string shardMark(Shard shard) {
    return "shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count);
}

std::string runKey(const std::filesystem::path& folder, const std::filesystem::path& logo,
                   const WatermarkSettings& settings, std::span<const std::filesystem::path> sorted) {
    Fnv1a hash;
    hash.field(folder.native());
    hash.field(logo.native());
    hash.field(positionLabel(settings.position));
    hash.field(exactText(settings.size));
    hash.field(exactText(settings.opacity));
    for (const auto& photo : sorted) hash.field(photo.native());
    std::array<char, 16> digits{};
    auto value = hash.value();
    // Fills from the last digit backwards, lowest four bits first, so a small value keeps its
    // leading zeros and the key has the 16 digits the parser demands.
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, value >>= 4) {
        *digit = "0123456789ABCDEF"[value & 15];
    }
    return std::string(digits.data(), digits.size());
}

std::string shardSummaryLine(Shard shard, std::int64_t scanTotal, std::string_view key) {
    return "Shard: " + std::to_string(shard.index) + "/" + std::to_string(shard.count) + " of " +
           std::to_string(scanTotal) + std::string(scanText) + std::string(key) + ")";
}

std::string mergedSummaryLine(std::int64_t count, std::int64_t scanTotal, std::string_view key) {
    return "Merged: " + std::to_string(count) + " shards of " + std::to_string(scanTotal) + std::string(scanText) +
           std::string(key) + ")";
}

std::optional<ShardLine> parseShardSummaryLine(std::string_view line) {
    if (!consume(line, "Shard: ")) return std::nullopt;
    const auto index = upTo(line, '/');
    const auto shardCount = upTo(line, ' ');
    if (!index || !shardCount || !consume(line, "of ")) return std::nullopt;
    const auto total = upTo(line, ' ');
    // upTo has already taken the blank that scanText starts with, hence substr(1).
    if (!total || !consume(line, scanText.substr(1)) || !line.ends_with(')')) return std::nullopt;
    const auto key = line.substr(0, line.size() - 1);
    const auto k = count(*index);
    const auto n = count(*shardCount);
    const auto t = count(*total);
    if (!k || !n || !t || !isValid(Shard{*k, *n}) || key.size() != 16 ||
        key.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) {
        return std::nullopt;
    }
    return ShardLine{Shard{*k, *n}, *t, std::string(key)};
}

}  // namespace quorlin
