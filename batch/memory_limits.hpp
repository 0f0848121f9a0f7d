// How much memory a batch may take: the process's own limits and its control groups'.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "batch/file_system.hpp"
#include "image/image_limits.hpp"

namespace quorlin {

// Where the system tells a process's control groups and their limits.
struct ControlGroupPlaces {
    std::filesystem::path membership = "/proc/self/cgroup";  // lines of "id:controllers:path"
    std::filesystem::path mount = "/sys/fs/cgroup";         // the hierarchies, v2 unified or v1 by controller
};

// The smallest memory limit set on the control groups this process is in, or on any group above
// them: memory.max (cgroup v2) or memory.limit_in_bytes (v1). Nothing when no limit is set, or
// when none can be read (no control groups, another system): the other limits then hold alone.
std::optional<std::int64_t> controlGroupMemoryLimit(const FileOperations& files = systemFileOperations(),
                                                    const ControlGroupPlaces& places = {});

// The limits for the images of a batch: a photo's working memory fits in the smallest of the
// machine's physical memory, the process's address-space and data limits and its control
// groups' memory limit (a container, a systemd slice, a job scheduler's allotment).
ImageLimits batchImageLimits(const FileOperations& files = systemFileOperations(),
                             const ControlGroupPlaces& places = {});

}  // namespace quorlin
