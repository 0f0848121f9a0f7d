// The memory limits a batch keeps to: the process's own and its control groups'.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "batch/memory_limits.hpp"
#include "batch/photo_files.hpp"

namespace quorlin {
namespace {

using test_support::TempFolder;

// Makes the parent folders first, because an ofstream does not create them; an existing file is
// overwritten.
void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A membership file and a hierarchy of limit files, laid out as the system shows them.
struct ControlGroups {
    TempFolder root;
    // Built from `root`, so it must stay declared after it. Neither path exists until `member` or
    // `limit` writes something there.
    ControlGroupPlaces places{root / "cgroup", root / "fs"};

    void member(const std::string& lines) { writeText(places.membership, lines); }
    // `file` is relative to the mount; an absolute path would replace the mount and write outside
    // the temporary folder.
    void limit(const std::string& file, const std::string& value) { writeText(places.mount / file, value); }
    std::optional<std::int64_t> read() const { return controlGroupMemoryLimit(systemFileOperations(), places); }
};

TEST(ControlGroupMemoryLimitTest, TheSmallestLimitOnTheWayUpFromTheProcesssGroups) {
    struct Case {
        const char* name;
        std::string membership;
        // Limit files by path below the mount, each with its exact text, so a case decides whether
        // a trailing line feed is there.
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::int64_t> limit;
    };
    // In the second case the group itself says "max", so its parent's 536870912 (1 << 29) is the
    // answer. In the first v1 case the group's 268435456 (1 << 28) wins over the far larger number
    // at the top of the memory hierarchy.
    const Case cases[] = {
        {"v2, the group's own limit", "0::/user.slice/job\n", {{"user.slice/job/memory.max", "1073741824\n"}}, 1 << 30},
        {"v2, a parent's smaller limit",
         "0::/user.slice/job\n",
         {{"user.slice/job/memory.max", "max\n"}, {"user.slice/memory.max", "536870912\n"}},
         1 << 29},
        {"v2, no limit anywhere", "0::/a/b\n", {{"a/b/memory.max", "max\n"}, {"a/memory.max", "max\n"}}, std::nullopt},
        {"v1, the memory controller's file",
         "5:devices:/x\n4:memory:/process/7\n0::/\n",
         {{"memory/process/7/memory.limit_in_bytes", "268435456\n"},
          {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         1 << 28},
        {"v1, memory mounted with another controller", "3:cpu,memory:/job\n", {{"memory/job/memory.limit_in_bytes", "4096"}}, 4096},
        {"hybrid: the unified hierarchy has no memory files",
         "4:memory:/job\n0::/job\n",
         {{"memory/job/memory.limit_in_bytes", "300000000\n"}},
         300000000},
        {"a group outside this view of the hierarchy", "0::/../../other\n", {{"memory.max", "4096\n"}}, std::nullopt},
        {"unreadable values are no limit", "0::/a\n", {{"a/memory.max", "lots\n"}, {"memory.max", "-5\n"}}, std::nullopt},
        {"no group with memory files", "0::/\n", {}, std::nullopt},
        {"a malformed membership", "garbage\n\n::\n", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so that limit files of an earlier case cannot lower the result of a
        // later one.
        ControlGroups groups;
        groups.member(c.membership);
        for (const auto& [file, value] : c.files) groups.limit(file, value);
        EXPECT_EQ(groups.read(), c.limit);
    }
}

TEST(ControlGroupMemoryLimitTest, NoMembershipFileMeansNoLimit) {
    // Neither `member` nor `limit` is called, so the read meets a missing membership file and a
    // missing mount.
    ControlGroups groups;
    EXPECT_EQ(groups.read(), std::nullopt);
}

TEST(BatchImageLimitsTest, AControlGroupLimitBelowTheProcesssBudgetSetsThePhotoLimits) {
    ControlGroups groups;
    groups.member("0::/job\n");
    groups.limit("job/memory.max", "1600000000\n");
    const auto limits = batchImageLimits(systemFileOperations(), groups.places);
    const auto byProcess = ImageLimits::ofThisProcess();
    // The group's limit shows only when it is the smaller one; with a process budget at or below
    // it, the expectations below would not hold.
    if (byProcess.memoryBytes <= 1600000000) GTEST_SKIP() << "this process may have less memory than the group";
    EXPECT_EQ(limits.memoryBytes, 1600000000);
    // At 4 bytes a pixel, four rasters take 16 bytes a pixel: 1600000000 / 16 = 100000000.
    EXPECT_EQ(limits.maximumPixels, 100000000);  // four RGBA rasters of 10^8 pixels fill 1.6 GB
    EXPECT_LT(limits.maximumFileBytes(), byProcess.maximumFileBytes());

    // A membership without any limit file must leave the process's own pixel limit in force.
    ControlGroups unlimited;
    unlimited.member("0::/job\n");
    EXPECT_EQ(batchImageLimits(systemFileOperations(), unlimited.places).maximumPixels, byProcess.maximumPixels);
}

}  // namespace
}  // namespace quorlin
