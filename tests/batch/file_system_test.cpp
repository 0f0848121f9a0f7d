#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "batch/file_system.hpp"
#include "batch/photo_files.hpp"
#include "batch/held_folders.hpp"

namespace quorlin {
namespace {

using test_support::readBytes;
using test_support::TempFolder;

// Real file operations with chosen refusals (an unnamed file, its link, /proc, openat2, a write)
// and a record of which ways were taken.
class RefusingFiles : public FileOperations {
public:
    // The errno value given to an open with O_TMPFILE, by path or below a folder descriptor. Empty
    // lets the real call through, so EOPNOTSUPP here acts out a file system without unnamed files
    // on one that has them.
    std::optional<int> refuseUnnamed;
    std::optional<int> refuseLink;
    // Makes openedPath fail with ENOENT, as a lookup under /proc does where /proc is not mounted.
    bool noProc = false;
    // Makes openBeneath fail with ENOSYS, the error Linux gives for a system call the kernel does
    // not have.
    bool noOpenat2 = false;
    // The write (counted from 1) that writes only its first half, and the one after it that fails.
    int halfWrite = 0;

    // Mutable because the overridden operations are const. These are plain ints, so a counted
    // operation must not be called from two threads at once. Refused calls count too, since each
    // counter goes up before the refusal is looked at.
    mutable int unnamedOpens = 0;
    mutable int links = 0;
    mutable int moves = 0;
    mutable int beneathOpens = 0;
    mutable int stepOpens = 0;
    mutable int writes = 0;

    std::expected<int, int> open(const std::filesystem::path& file, int flags, unsigned mode) const override {
        // O_TMPFILE contains the bit of O_DIRECTORY, so all of its bits must be compared. Testing
        // for a non-zero result would also count, and refuse, a plain open of a folder.
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            ++unnamedOpens;
            if (refuseUnnamed) return std::unexpected(*refuseUnnamed);
        }
        return FileOperations::open(file, flags, mode);
    }
    std::expected<void, int> linkOpenedAt(int fd, int folderFd, const std::filesystem::path& name) const override {
        ++links;
        if (refuseLink) return std::unexpected(*refuseLink);
        return FileOperations::linkOpenedAt(fd, folderFd, name);
    }
    std::expected<void, int> moveWithoutReplacingAt(int folderFd, const std::filesystem::path& from,
                                                    const std::filesystem::path& to) const override {
        ++moves;
        return FileOperations::moveWithoutReplacingAt(folderFd, from, to);
    }
    std::expected<std::filesystem::path, int> openedPath(int fd) const override {
        if (noProc) return std::unexpected(ENOENT);
        return FileOperations::openedPath(fd);
    }
    std::expected<int, int> openBeneath(int folderFd, const std::filesystem::path& relative, int flags) const override {
        ++beneathOpens;
        if (noOpenat2) return std::unexpected(ENOSYS);
        return FileOperations::openBeneath(folderFd, relative, flags);
    }
    std::expected<int, int> openAt(int folderFd, const std::filesystem::path& name, int flags,
                                   unsigned mode) const override {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            ++unnamedOpens;
            if (refuseUnnamed) return std::unexpected(*refuseUnnamed);
        } else {
            // Any other openAt counts as a step, whatever it opens. The count therefore tells of a
            // walk only in a test where nothing else goes through openAt.
            ++stepOpens;
        }
        return FileOperations::openAt(folderFd, name, flags, mode);
    }
    std::expected<std::size_t, int> write(int fd, std::span<const char> bytes) const override {
        ++writes;
        // A short write is a success that reports fewer bytes, so the caller has to come back for
        // the rest, and that next call meets the full disk. With halfWrite at 0 neither branch is
        // taken, because writes is already 1 on the first call.
        if (writes == halfWrite) return FileOperations::write(fd, bytes.first(bytes.size() / 2));
        if (halfWrite > 0 && writes == halfWrite + 1) return std::unexpected(ENOSPC);
        return FileOperations::write(fd, bytes);
    }
};

// Content written in pieces, as the encoder writes a PNG.
const PngContent pngContent = [](PngByteSink& sink) {
    // Two pieces of 4 and 14 bytes, so the sink has to join separate writes in order. The lambda
    // keeps no state and gives the same 18 bytes each time it is called, which matters where a
    // fallback asks for the content again.
    for (const std::string_view piece : {"HEAD", "-a PNG's bytes"}) {
        if (!sink.write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()))) return false;
    }
    return true;
};
// Must stay equal to the pieces of pngContent joined together.
constexpr std::string_view pngBytes = "HEAD-a PNG's bytes";

// Both ways to a new PNG: the unnamed file linked into place, and the hidden file moved into place
// where the file system refuses unnamed files or the process cannot link one. Each way gives the
// same file, checked as read back from the file, and leaves nothing else.
TEST(FileSystemTest, PngsReachTheirNameWholeByEitherWay) {
    struct Case {
        const char* name;
        std::optional<int> refuseUnnamed;
        std::optional<int> refuseLink;
        // Expected counts. When the link is refused, the unnamed file is already written, so the
        // content is produced a second time for the hidden file: one link tried, one move, two
        // contents. When the unnamed open is refused, nothing has been written yet and one content
        // is enough.
        int links, moves, contents;
    };
    const Case cases[] = {
        {"unnamed file", std::nullopt, std::nullopt, 1, 0, 1},
        {"no O_TMPFILE on this file system", EOPNOTSUPP, std::nullopt, 0, 1, 1},
        {"kernel without O_TMPFILE", EISDIR, std::nullopt, 0, 1, 1},
        {"no privilege and no /proc to link", std::nullopt, ENOENT, 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        RefusingFiles files;
        files.refuseUnnamed = c.refuseUnnamed;
        files.refuseLink = c.refuseLink;
        int contents = 0;
        std::vector<std::string> checked;
        const auto written = test_support::writePngDurablyAt(
            root / "a.png",
            [&](PngByteSink& sink) {
                ++contents;
                return pngContent(sink);
            },
            [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
                // Copies the bytes into a string, so they can be compared after the call whatever
                // becomes of the span.
                checked.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return {};
            },
            files);
        ASSERT_TRUE(written) << written.error().description;
        EXPECT_EQ(readBytes(root / "a.png"), pngBytes);
        EXPECT_EQ(test_support::entriesUnder(root.path()), std::vector<std::string>{"a.png"});
        // One in each case: a refused open is counted as well, and the unnamed file is not tried
        // again after the fallback.
        EXPECT_EQ(files.unnamedOpens, 1);
        EXPECT_EQ(files.links, c.links);
        EXPECT_EQ(files.moves, c.moves);
        EXPECT_EQ(contents, c.contents);
        // The check runs once for each time the content is written, so the file that could not be
        // linked was also read back and checked before the hidden one.
        EXPECT_EQ(checked, std::vector<std::string>(static_cast<std::size_t>(c.contents), std::string(pngBytes)));
    }
}

// A written file as large as a photo's PNG is read back (in two halves side by side) exactly as
// written, by either way.
TEST(FileSystemTest, ALargeFileIsCheckedExactlyAsWritten) {
    // 9 MiB plus 12345 bytes, 9449529 in all; the OR adds because 12345 lies below bit 20. The odd
    // length means the two halves cannot be of equal size, which covers the split at the middle.
    std::vector<std::uint8_t> large(std::size_t{9} << 20 | 12345);
    // Spreads the index over the byte values so that neighbours differ: the first three bytes are
    // 0, 187 and 119. A half read at the wrong offset or put in the wrong place would not compare
    // equal.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    for (const std::optional<int> refuseUnnamed : {std::optional<int>{}, std::optional<int>{EOPNOTSUPP}}) {
        SCOPED_TRACE(refuseUnnamed ? "hidden file" : "unnamed file");
        TempFolder root;
        RefusingFiles files;
        files.refuseUnnamed = refuseUnnamed;
        // Starts as false so that a check that is never called fails the test too.
        bool same = false;
        const auto written = test_support::writePngDurablyAt(
            root / "large.png", [&](PngByteSink& sink) { return sink.write(large); },
            [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
                same = std::ranges::equal(bytes, large);
                return {};
            },
            files);
        ASSERT_TRUE(written) << written.error().description;
        EXPECT_TRUE(same);
    }
}

// Failures by either way leave nothing behind and never replace an existing file.
TEST(FileSystemTest, PngsThatFailLeaveNothingByEitherWay) {
    for (const std::optional<int> refuseUnnamed : {std::optional<int>{}, std::optional<int>{EOPNOTSUPP}}) {
        SCOPED_TRACE(refuseUnnamed ? "hidden file" : "unnamed file");
        TempFolder root;
        RefusingFiles files;
        files.refuseUnnamed = refuseUnnamed;
        // The name is taken before the write starts, yet the failure is expected at the place
        // step: the content is written first, and the clash shows when the file gets its name.
        test_support::writeBytes(root / "taken.png", "theirs");
        const auto taken = test_support::writePngDurablyAt(root / "taken.png", pngContent, nullptr, files);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().step, PngWriteFailure::Step::place);
        // The message names the path that was asked for, so a caller never sees the name of a
        // hidden file.
        EXPECT_EQ(taken.error().description, "File exists: " + (root / "taken.png").string());
        EXPECT_EQ(readBytes(root / "taken.png"), "theirs");

        const auto refused = test_support::writePngDurablyAt(
            root / "b.png", pngContent,
            [](std::span<const std::uint8_t>) -> std::expected<void, std::string> { return std::unexpected("no"); },
            files);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().step, PngWriteFailure::Step::check);
        EXPECT_EQ(refused.error().description, "no");

        // A content function that returns false is reported as a failure of the write step,
        // although no file operation failed.
        const auto unwritten = test_support::writePngDurablyAt(root / "c.png", [](PngByteSink&) { return false; }, nullptr, files);
        ASSERT_FALSE(unwritten);
        EXPECT_EQ(unwritten.error().step, PngWriteFailure::Step::write);

        // The parent folder is not created on demand: without it the write ends at the create
        // step.
        const auto missing = test_support::writePngDurablyAt(root / "gone/d.png", pngContent, nullptr, files);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().step, PngWriteFailure::Step::create);
        EXPECT_EQ(missing.error().description, "No such file or directory: " + (root / "gone/d.png").string());
        // Listed once after all four failures, so a leftover from any of them would show here.
        EXPECT_EQ(test_support::entriesUnder(root.path()), std::vector<std::string>{"taken.png"});
    }
}

// The check that an opened photo lies in its folder, by each of its three means: the descriptor's
// /proc path, openat2 below the folder, and the walk from the folder's descriptor.
TEST(FileSystemTest, ConfinementIsToldWithAndWithoutProcAndOpenat2) {
    TempFolder root;
    const auto folder = root / "photos";
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_directories(root / "elsewhere/sub");
    test_support::writeBytes(folder / "sub/a.png", "inside");
    test_support::writeBytes(root / "elsewhere/sub/a.png", "outside");
    test_support::writeBytes(root / "elsewhere/b.png", "outside");
    // A link put in place of a photo, and one in place of a subfolder.
    std::filesystem::create_symlink(root / "elsewhere/b.png", folder / "b.png");
    // The folder's own name for the link lies inside, but what is reached through it lies outside.
    std::filesystem::create_directory_symlink(root / "elsewhere/sub", folder / "linked");

    struct Means {
        const char* name;
        bool noProc, noOpenat2;
    };
    struct Case {
        // The two paths are set apart on purpose: opening one file while naming another acts out a
        // folder that changed between the scan and the open.
        std::filesystem::path opened;    // what the photo's open reached
        std::filesystem::path relative;  // where the scan saw it
        Confinement expected;
    };
    const Case cases[] = {
        {folder / "sub/a.png", "sub/a.png", Confinement::inside},
        {root / "elsewhere/sub/a.png", "sub/a.png", Confinement::outside},   // swapped after the scan
        {root / "elsewhere/sub/a.png", "linked/a.png", Confinement::outside},  // through a linked folder
        {root / "elsewhere/b.png", "b.png", Confinement::outside},           // through a linked file
        {folder / "sub/a.png", "sub/gone.png", Confinement::outside},
    };
    // Each row takes away one more means, so the next one has to answer: nothing refused, then no
    // /proc, then neither /proc nor openat2. All five cases run under each of the three.
    for (const Means means : {Means{"/proc", false, false}, Means{"openat2", true, false}, Means{"walk", true, true}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(means.name) + " " + c.relative.string() + " opened as " + c.opened.string());
            RefusingFiles files;
            files.noProc = means.noProc;
            files.noOpenat2 = means.noOpenat2;
            // Goes through open, which counts nothing for these flags, so the counts read below
            // come from confinementOf alone.
            const auto fd = files.open(c.opened, O_RDONLY | O_CLOEXEC, 0);
            ASSERT_TRUE(fd);
            const Descriptor photo(files, *fd);
            const auto found = confinementOf(files, photo.get(), folder, c.relative);
            // This name does not exist in the folder, so the answer depends on the means and not
            // on the table. Without /proc the file can be judged only by looking the name up, and
            // there is nothing to compare it with.
            if (means.noProc && c.relative == "sub/gone.png") {
                // Not found at all: nothing says where the opened file lies.
                EXPECT_EQ(found, Confinement::unknown);
            } else if (!means.noProc && c.relative == "sub/gone.png") {
                EXPECT_EQ(found, Confinement::inside);  // the descriptor's own path decides
            } else {
                EXPECT_EQ(found, c.expected);
            }
            // These two hold the order of the fallbacks: openat2 is tried only when /proc gave no
            // path, and the walk only when openat2 is refused as well.
            EXPECT_EQ(files.beneathOpens > 0, means.noProc);
            EXPECT_EQ(files.stepOpens > 0, means.noProc && means.noOpenat2);
        }
    }
}

// Both names are relative to the held folder, and a refused move must leave source and target as
// they were.
TEST(FileSystemTest, MoveNeverReplacesAnExistingFile) {
    TempFolder root;
    test_support::writeBytes(root / "from", "new");
    test_support::writeBytes(root / "to", "old");
    const auto folder = test_support::held(root.path());
    const auto moved = moveWithoutReplacing(folder, "from", "to");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().description, "File exists: " + (root / "to").string());
    EXPECT_EQ(readBytes(root / "to"), "old");
    EXPECT_EQ(readBytes(root / "from"), "new");

    ASSERT_TRUE(moveWithoutReplacing(folder, "from", "moved"));
    EXPECT_EQ(readBytes(root / "moved"), "new");
    EXPECT_FALSE(std::filesystem::exists(root / "from"));

    // The source is gone after the move above, but the message still names the target, as it does
    // for an existing file.
    const auto missing = moveWithoutReplacing(folder, "from", "again");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description, "No such file or directory: " + (root / "again").string());
}

// By an unnamed file, by a hidden file where unnamed files are refused, and by a hidden file where
// the unnamed one cannot be linked.
TEST(FileSystemTest, AtomicWriteNeverReplacesAndLeavesNothingAside) {
    struct Case {
        const char* name;
        std::optional<int> refuseUnnamed, refuseLink;
        // Expected moves after the first write: 0 when the unnamed file is linked, 1 when a hidden
        // file is moved into place.
        int moves;
    };
    for (const auto& c : {Case{"unnamed", {}, {}, 0}, Case{"no O_TMPFILE", EOPNOTSUPP, {}, 1},
                          Case{"not linkable", {}, ENOENT, 1}}) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        RefusingFiles files;
        files.refuseUnnamed = c.refuseUnnamed;
        files.refuseLink = c.refuseLink;
        ASSERT_TRUE(test_support::writeAtomicallyAt(root / "summary.txt", "new", files));
        EXPECT_EQ(readBytes(root / "summary.txt"), "new");
        EXPECT_EQ(test_support::entriesUnder(root.path()), std::vector<std::string>{"summary.txt"});
        // Read before the second write below, which uses the same counters and may add to them.
        EXPECT_EQ(files.moves, c.moves);

        // The same refusals still apply, so each way has to notice the taken name by itself.
        const auto again = test_support::writeAtomicallyAt(root / "summary.txt", "other", files);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().description, "File exists: " + (root / "summary.txt").string());
        EXPECT_EQ(readBytes(root / "summary.txt"), "new");
        EXPECT_EQ(test_support::entriesUnder(root.path()), std::vector<std::string>{"summary.txt"});

        const auto failed = test_support::writeAtomicallyAt(root / "missing/summary.txt", "x", files);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().description, "No such file or directory: " + (root / "missing/summary.txt").string());
    }
}

// Covers a file that grows row by row: creation writes the first line, and each append must be in
// the file when it returns.
TEST(FileSystemTest, AppendFileAddsEachTextAtTheEnd) {
    TempFolder root;
    const auto folder = test_support::held(root.path());
    {
        auto file = AppendFile::create(folder, "report.csv", "header\n");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append("row 1\n"));
        EXPECT_EQ(readBytes(root / "report.csv"), "header\nrow 1\n");  // not buffered
        // The open file passes to the new object, and appending goes on at the end, after row 1.
        AppendFile moved = std::move(*file);
        ASSERT_TRUE(moved.append("row 2\n"));
        ASSERT_TRUE(moved.sync());
    }
    EXPECT_EQ(readBytes(root / "report.csv"), "header\nrow 1\nrow 2\n");
    {
        // Rows for a report that was deleted meanwhile would be lost without a word.
        auto file = AppendFile::create(folder, "deleted.csv", "header\n");
        ASSERT_TRUE(file);
        std::filesystem::remove(root / "deleted.csv");
        // On Linux a write to a deleted file that is still open succeeds, so the append has to
        // notice by itself that the name is gone.
        const auto appended = file->append("row 3\n");
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().description, "No such file or directory: " + (root / "deleted.csv").string());
    }
    {
        // An append cut short by a full disk is cut off again: the file ends with a whole row.
        RefusingFiles files;
        auto file = AppendFile::create(folder, "short.csv", "header\n", files);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append("row 1\n"));
        EXPECT_EQ(files.writes, 2);  // one write for the first line, one for one row
        // Writes 1 and 2 are done, so the next append is write 3. Of its 29 bytes, 14 reach the
        // file ("row 2, long en"), then write 4 fails with ENOSPC, and those 14 bytes must be
        // taken away again.
        files.halfWrite = 3;
        const auto appended = file->append("row 2, long enough to be cut\n");
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().description, "No space left on device: " + (root / "short.csv").string());
        EXPECT_EQ(readBytes(root / "short.csv"), "header\nrow 1\n");
    }
    // The file is always new: an existing one is neither truncated nor appended to, and a link put
    // in its place is not followed.
    const auto existing = AppendFile::create(folder, "report.csv", "other\n");
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().description, "File exists: " + (root / "report.csv").string());
    EXPECT_EQ(readBytes(root / "report.csv"), "header\nrow 1\nrow 2\n");
    test_support::writeBytes(root / "elsewhere.csv", "theirs");
    std::filesystem::create_symlink(root / "elsewhere.csv", root / "linked.csv");
    // The link's target exists and could be written to, so the creation has to fail on the link
    // itself; the target's bytes are compared next.
    EXPECT_FALSE(AppendFile::create(folder, "linked.csv", "header\n"));
    EXPECT_EQ(readBytes(root / "elsewhere.csv"), "theirs");
    const auto missing = AppendFile::create(folder, "none/report.csv", "header\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().description, "No such file or directory: " + (root / "none/report.csv").string());
}

TEST(FileSystemTest, FoldersAreCreatedWithParentsOrExclusively) {
    TempFolder root;
    ASSERT_TRUE(createFolders(root / "a/b/c"));
    // Folders that exist already count as success, so the call can be repeated. A file in the way
    // is an error, both as the last part of the path and as a parent.
    ASSERT_TRUE(createFolders(root / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
    test_support::writeBytes(root / "file", "x");
    EXPECT_FALSE(createFolders(root / "file"));
    EXPECT_FALSE(createFolders(root / "file/sub"));

    const auto folder = test_support::held(root.path());
    // Unlike createFolders, this one fails when the folder exists, so success tells the caller
    // that the folder is new.
    ASSERT_TRUE(createFolderIn(folder, "new"));
    const auto again = createFolderIn(folder, "new");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().description, "File exists: " + (root / "new").string());
}

TEST(FileSystemTest, RandomIdentifiersAndTimeStampsHaveTheirForms) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto uuid = randomUuidText();
        // The fixed 4 is the UUID version and [89AB] holds the variant bits, as random UUIDs have
        // them.
        EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
            << uuid;
        // Keeps just the first 6 hex digits, about 16.8 million values, so that the start of the
        // text must vary and not only the whole. A repeat among 50 is rare, and the limit below
        // still lets four pass.
        seen.insert(uuid.substr(0, 6));
    }
    EXPECT_GT(seen.size(), 45u);
    // Hyphens stand where a time usually has colons. The pattern checks the form and not the
    // ranges: an hour of 29 would match, and so does a leap second of 60.
    EXPECT_TRUE(std::regex_match(fileNameTimeStamp(), std::regex("20\\d\\d-[01]\\d-[0-3]\\dT[0-2]\\d-[0-5]\\d-[0-6]\\dZ")));
}

TEST(FileSystemTest, ResolvingFollowsLinksAndNormalises) {
    TempFolder root;
    std::filesystem::create_directories(root / "real/inner");
    std::filesystem::create_directory_symlink(root / "real", root / "alias");
    // The expected paths begin with root as it stands, so these comparisons hold only where the
    // temporary folder's own path goes through no link.
    EXPECT_EQ(resolvedPath(root / "alias/inner"), root / "real/inner");
    // Here alias becomes real, ".." takes inner away again, and "." and the last slash are
    // dropped. Since x and y do not exist, parts that are not there are kept and cause no failure.
    EXPECT_EQ(resolvedPath(root / "alias/inner/../x/./y/"), root / "real/x/y");
    // A path with a slash at its end is not equal to one without, so this also shows that the
    // slash is removed.
    EXPECT_EQ(resolvedPath(root / "alias/"), root / "real");
    EXPECT_EQ(resolvedPath("/"), "/");
    // The root is a part of its own, and the last slash adds no empty part, as iterating over a
    // std::filesystem::path would.
    EXPECT_EQ(pathComponents("/a/b/"), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(pathComponents("/"), (std::vector<std::string>{"/"}));
}

}  // namespace
}  // namespace quorlin
