#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "batch/file_system.hpp"
#include "batch/photo_files.hpp"

namespace quorlin {
namespace {

using test_support::readBytes;
using test_support::TempFolder;

TEST(FileSystemTest, MoveNeverReplacesAnExistingFile) {
    TempFolder root;
    test_support::writeBytes(root / "from", "new");
    test_support::writeBytes(root / "to", "old");
    const auto moved = moveWithoutReplacing(root / "from", root / "to");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().description, "File exists: " + (root / "to").string());
    EXPECT_EQ(readBytes(root / "to"), "old");
    EXPECT_EQ(readBytes(root / "from"), "new");

    ASSERT_TRUE(moveWithoutReplacing(root / "from", root / "moved"));
    EXPECT_EQ(readBytes(root / "moved"), "new");
    EXPECT_FALSE(std::filesystem::exists(root / "from"));

    const auto missing = moveWithoutReplacing(root / "from", root / "again");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description, "No such file or directory: " + (root / "again").string());
}

TEST(FileSystemTest, AtomicWriteNeverReplacesAndLeavesNothingAside) {
    TempFolder root;
    ASSERT_TRUE(writeAtomically(root / "summary.txt", "new"));
    EXPECT_EQ(readBytes(root / "summary.txt"), "new");
    EXPECT_EQ(test_support::entriesUnder(root.path()), std::vector<std::string>{"summary.txt"});

    const auto again = writeAtomically(root / "summary.txt", "other");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().description, "File exists: " + (root / "summary.txt").string());
    EXPECT_EQ(readBytes(root / "summary.txt"), "new");
    EXPECT_EQ(test_support::entriesUnder(root.path()), std::vector<std::string>{"summary.txt"});

    const auto failed = writeAtomically(root / "missing/summary.txt", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description, "No such file or directory: " + (root / "missing/summary.txt").string());
}

TEST(FileSystemTest, AppendFileAddsEachTextAtTheEnd) {
    TempFolder root;
    ASSERT_TRUE(writeWholeFile(root / "report.csv", "header\n"));
    {
        auto file = AppendFile::open(root / "report.csv");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append("row 1\n"));
        EXPECT_EQ(readBytes(root / "report.csv"), "header\nrow 1\n");  // not buffered
        AppendFile moved = std::move(*file);
        ASSERT_TRUE(moved.append("row 2\n"));
        ASSERT_TRUE(moved.sync());
    }
    EXPECT_EQ(readBytes(root / "report.csv"), "header\nrow 1\nrow 2\n");
    {
        // Rows for a report that was deleted meanwhile would be lost without a word.
        auto file = AppendFile::open(root / "report.csv");
        ASSERT_TRUE(file);
        std::filesystem::remove(root / "report.csv");
        const auto appended = file->append("row 3\n");
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().description, "No such file or directory: " + (root / "report.csv").string());
    }
    const auto missing = AppendFile::open(root / "none.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description, "No such file or directory: " + (root / "none.csv").string());
}

TEST(FileSystemTest, FoldersAreCreatedWithParentsOrExclusively) {
    TempFolder root;
    ASSERT_TRUE(createFolders(root / "a/b/c"));
    ASSERT_TRUE(createFolders(root / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
    test_support::writeBytes(root / "file", "x");
    EXPECT_FALSE(createFolders(root / "file"));
    EXPECT_FALSE(createFolders(root / "file/sub"));

    ASSERT_TRUE(createFolderExclusively(root / "new"));
    const auto again = createFolderExclusively(root / "new");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().description, "File exists: " + (root / "new").string());
}

TEST(FileSystemTest, RandomIdentifiersAndTimeStampsHaveTheirForms) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto uuid = randomUuidText();
        EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
            << uuid;
        seen.insert(uuid.substr(0, 6));
    }
    EXPECT_GT(seen.size(), 45u);
    EXPECT_TRUE(std::regex_match(fileNameTimeStamp(), std::regex("20\\d\\d-[01]\\d-[0-3]\\dT[0-2]\\d-[0-5]\\d-[0-6]\\dZ")));
}

TEST(FileSystemTest, ResolvingFollowsLinksAndNormalises) {
    TempFolder root;
    std::filesystem::create_directories(root / "real/inner");
    std::filesystem::create_directory_symlink(root / "real", root / "alias");
    EXPECT_EQ(resolvedPath(root / "alias/inner"), root / "real/inner");
    EXPECT_EQ(resolvedPath(root / "alias/inner/../x/./y/"), root / "real/x/y");
    EXPECT_EQ(resolvedPath(root / "alias/"), root / "real");
    EXPECT_EQ(resolvedPath("/"), "/");
    EXPECT_EQ(pathComponents("/a/b/"), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(pathComponents("/"), (std::vector<std::string>{"/"}));
}

}  // namespace
}  // namespace quorlin
