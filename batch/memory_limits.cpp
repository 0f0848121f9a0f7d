#include "batch/memory_limits.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

namespace {

constexpr std::uint64_t controlFileLimit = 64 << 10;  // far more than any of these files holds

std::optional<std::string> fileText(const std::filesystem::path& file, const FileOperations& files) {
    const auto bytes = readWholeFile(file, controlFileLimit, files);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A limit file's value: a count of bytes, or nothing for "max" (no limit) and anything unreadable.
std::optional<std::int64_t> limitIn(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// The limit file of a group and of every group above it, the group's own first.
std::vector<std::filesystem::path> limitFilesUpFrom(const std::filesystem::path& hierarchy, std::string_view group,
                                                    std::string_view limitFile) {
    std::vector<std::filesystem::path> found;
    std::filesystem::path path(group);
    // A group outside this process's view of the hierarchy (shown with "..") has no files here.
    if (!path.is_absolute() || std::ranges::any_of(path, [](const auto& part) { return part == ".."; })) return found;
    path = path.relative_path();
    while (true) {
        found.push_back(hierarchy / path / limitFile);
        if (path.empty()) break;
        path = path.parent_path();
    }
    return found;
}

// Whether a cgroup v1 line's comma-separated controllers include "memory".
bool namesMemory(std::string_view controllers) {
    while (!controllers.empty()) {
        const auto comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory") return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<std::int64_t> controlGroupMemoryLimit(const FileOperations& files, const ControlGroupPlaces& places) {
    const auto membership = fileText(places.membership, files);
    if (!membership) return std::nullopt;
    std::optional<std::int64_t> smallest;
    std::string_view rest = *membership;
    while (!rest.empty()) {
        const auto lineEnd = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, lineEnd);
        rest.remove_prefix(std::min(lineEnd + 1, rest.size()));
        // "id:controllers:path"; the path may itself hold colons.
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = line.substr(second + 1);
        std::vector<std::filesystem::path> limitFiles;
        if (controllers.empty()) {
            limitFiles = limitFilesUpFrom(places.mount, group, "memory.max");
        } else if (namesMemory(controllers)) {
            limitFiles = limitFilesUpFrom(places.mount / "memory", group, "memory.limit_in_bytes");
        }
        for (const auto& file : limitFiles) {
            const auto text = fileText(file, files);
            const auto limit = text ? limitIn(*text) : std::nullopt;
            if (limit && (!smallest || *limit < *smallest)) smallest = limit;
        }
    }
    return smallest;
}

ImageLimits batchImageLimits(const FileOperations& files, const ControlGroupPlaces& places) {
    std::int64_t memory = processMemoryBudget();
    if (const auto group = controlGroupMemoryLimit(files, places)) memory = std::min(memory, *group);
    return ImageLimits::forMemory(memory);
}

}  // namespace quorlin
