// Runs of the batch engine under file-system faults: each made deterministic through the file
// operations seam, and where the machine allows also for real (a deleted photo, a vanished output
// folder, a swapped link, a full tmpfs). Every case checks the exact outcome, that no temporary
// file is left, that what was finished before is byte-identical to a run without the fault, and
// that the photos folder is untouched.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_run.hpp"
#include "batch/file_system.hpp"
#include "batch/photo_files.hpp"
#include "batch/qc_report.hpp"
#include "batch/report_reading.hpp"
#include "image/failure.hpp"

namespace quorlin {
namespace {

using test_support::entriesUnder;
using test_support::readBytes;
using test_support::snapshot;
using test_support::TempFolder;

const WatermarkSettings settings{Position::bottomRight, 14.0, 100.0};

enum class Op { open, read, write, sync, makeFolder, move };

struct Call {
    Op op;
    std::filesystem::path path;
};

// Real file operations that log every call with the path concerned (a descriptor's path is the
// one it was opened with, a name in an open folder is joined onto that folder's; an unnamed file's is "<folder>/.unnamed-<n>", n counting them, and
// linking it counts as its move) and fail a call when `fault` names an error number for it. `fault`
// sees the call and how many earlier calls of the same operation on the same path there were.
class FaultyFiles : public FileOperations {
public:
    std::function<std::optional<int>(const Call&, int earlier)> fault;
    // Called before each open, to change the file system at that exact moment.
    std::function<void(const std::filesystem::path&)> beforeOpen;
    mutable std::vector<Call> log;
    // A system without /proc (some containers and sandboxes), and one whose kernel has no openat2.
    bool noProc = false;
    bool noOpenat2 = false;
    // Unnamed files cannot be linked (no privilege and no /proc) when not 0.
    int linkError = 0;

    std::expected<int, int> open(const std::filesystem::path& file, int flags, unsigned mode) const override {
        return logged(file, flags, [&] { return FileOperations::open(file, flags, mode); });
    }
    std::expected<std::size_t, int> readAt(int fd, std::uint64_t offset, std::span<char> buffer) const override {
        if (auto error = injected({Op::read, pathOf(fd)})) return std::unexpected(*error);
        return FileOperations::readAt(fd, offset, buffer);
    }
    std::expected<std::filesystem::path, int> openedPath(int fd) const override {
        if (noProc) return std::unexpected(ENOENT);
        return FileOperations::openedPath(fd);
    }
    std::expected<int, int> openAt(int folderFd, const std::filesystem::path& name, int flags,
                                   unsigned mode) const override {
        const auto path = within(folderFd, name);
        return logged(path, flags, [&] { return FileOperations::openAt(folderFd, name, flags, mode); });
    }
    std::expected<int, int> openBeneath(int folderFd, const std::filesystem::path& relative, int flags) const override {
        if (noOpenat2) return std::unexpected(ENOSYS);
        return FileOperations::openBeneath(folderFd, relative, flags);
    }
    std::expected<int, int> openBeneathWithoutLinks(int folderFd, const std::filesystem::path& relative, int flags,
                                                    unsigned mode) const override {
        if (noOpenat2) return std::unexpected(ENOSYS);
        const auto path = within(folderFd, relative);
        return logged(path, flags,
                      [&] { return FileOperations::openBeneathWithoutLinks(folderFd, relative, flags, mode); });
    }
    std::expected<void, int> linkOpenedAt(int fd, int folderFd, const std::filesystem::path& name) const override {
        if (auto error = injected({Op::move, within(folderFd, name)})) return std::unexpected(*error);
        if (linkError != 0) return std::unexpected(linkError);
        return FileOperations::linkOpenedAt(fd, folderFd, name);
    }
    std::expected<std::size_t, int> read(int fd, std::span<char> buffer) const override {
        if (auto error = injected({Op::read, pathOf(fd)})) return std::unexpected(*error);
        return FileOperations::read(fd, buffer);
    }
    std::expected<std::size_t, int> write(int fd, std::span<const char> bytes) const override {
        if (auto error = injected({Op::write, pathOf(fd)})) return std::unexpected(*error);
        return FileOperations::write(fd, bytes);
    }
    std::expected<void, int> sync(int fd) const override {
        if (auto error = injected({Op::sync, pathOf(fd)})) return std::unexpected(*error);
        return FileOperations::sync(fd);
    }
    std::expected<void, int> makeFolder(const std::filesystem::path& folder) const override {
        if (auto error = injected({Op::makeFolder, folder})) return std::unexpected(*error);
        return FileOperations::makeFolder(folder);
    }
    std::expected<void, int> makeFolderAt(int folderFd, const std::filesystem::path& name) const override {
        if (auto error = injected({Op::makeFolder, within(folderFd, name)})) return std::unexpected(*error);
        return FileOperations::makeFolderAt(folderFd, name);
    }
    std::expected<void, int> moveWithoutReplacingAt(int folderFd, const std::filesystem::path& from,
                                                    const std::filesystem::path& to) const override {
        if (auto error = injected({Op::move, within(folderFd, to)})) return std::unexpected(*error);
        return FileOperations::moveWithoutReplacingAt(folderFd, from, to);
    }

    // The index in the log of the first call matching, or the log's size.
    std::size_t find(Op op, const std::function<bool(const std::filesystem::path&)>& matches,
                     std::size_t from = 0) const {
        for (std::size_t i = from; i < log.size(); ++i) {
            if (log[i].op == op && matches(log[i].path)) return i;
        }
        return log.size();
    }

private:
    // The path of `name` in the folder open at `folderFd`, by the path that folder was opened with.
    std::filesystem::path within(int folderFd, const std::filesystem::path& name) const {
        const auto folder = pathOf(folderFd);
        return name == "." ? folder : folder / name;
    }
    std::filesystem::path pathOf(int fd) const {
        const std::lock_guard lock(mutex_);
        return paths_[fd];
    }
    // An open of `path` logged as such, or, for an unnamed file, as "<path>/.unnamed-<n>".
    template <class Open>
    std::expected<int, int> logged(const std::filesystem::path& path, int flags, const Open& open) const {
        if (beforeOpen) beforeOpen(path);
        const auto name = (flags & O_TMPFILE) == O_TMPFILE ? path / (".unnamed-" + std::to_string(++unnamedFiles_))
                                                           : path;
        if (auto error = injected({Op::open, name})) return std::unexpected(*error);
        auto fd = open();
        const std::lock_guard lock(mutex_);
        if (fd) paths_[*fd] = name;
        return fd;
    }
    std::optional<int> injected(const Call& call) const {
        // The run reads a large file back on two threads and flushes it beside its check.
        const std::lock_guard lock(mutex_);
        const auto earlier = std::count_if(log.begin(), log.end(), [&](const Call& c) {
            return c.op == call.op && c.path == call.path;
        });
        log.push_back(call);
        if (!fault) return std::nullopt;
        return fault(call, static_cast<int>(earlier));
    }
    mutable std::recursive_mutex mutex_;
    mutable std::map<int, std::filesystem::path> paths_;
    mutable int unnamedFiles_ = 0;
};

bool isUnnamed(const std::filesystem::path& file) {
    return file.filename().string().starts_with(".unnamed-");
}

// The summary's file before it gets its name: unnamed in the output folder, or hidden beside it.
bool isTemporarySummary(const std::filesystem::path& file) {
    return file.filename().string().starts_with(".Processing_summary.txt.") ||
           (isUnnamed(file) && file.parent_path().filename().string().find("-Watermarked-") != std::string::npos);
}

// A PNG's file before it gets its name: unnamed in its folder, or hidden beside it.
bool isTemporaryPng(const std::filesystem::path& file) {
    const auto name = file.filename().string();
    return (name.starts_with(".") && name.ends_with(".png")) || (isUnnamed(file) && !isTemporarySummary(file));
}

// Source, status and error of every photo row.
std::vector<std::vector<std::string>> outcomes(const std::filesystem::path& output) {
    std::vector<std::vector<std::string>> result;
    auto rows = test_support::csvRows(readBytes(output / "QC_report.csv"));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].size() != 15) return {{"malformed row"}};
        result.push_back({rows[i][0], rows[i][2], rows[i][14]});
    }
    return result;
}

std::vector<std::string> pass(const std::string& source) { return {source, "PASS", ""}; }
std::vector<std::string> failed(const std::string& source, std::string_view error) {
    return {source, "FAILED", std::string(error)};
}

// A photos folder with a.png, b.png and sub/c.png, a logo beside it, an empty destination, and the
// outputs of a run without faults to compare against.
class BatchFaultTest : public ::testing::Test {
protected:
    TempFolder root;
    std::filesystem::path photos = root / "photos";
    std::filesystem::path logo = root / "logo.png";
    std::filesystem::path destination = root / "out";
    FaultyFiles files;
    std::function<void(std::span<const std::filesystem::path>)> afterScan;
    std::function<void(std::int64_t)> onProgress;
    bool photosMayChange = false;

    void SetUp() override {
        test_support::writePhotoPng(photos / "a.png", 64, 48, 1);
        test_support::writePhotoPng(photos / "b.png", 40, 50, 2);
        test_support::writePhotoPng(photos / "sub/c.png", 30, 20, 3);
        std::filesystem::create_directories(destination);
        test_support::writeLogoPng(logo);
    }

    std::expected<BatchResult, BatchError> run() {
        const auto before = snapshot(photos);
        BatchSeams seams{files, std::nullopt, afterScan};
        auto result = runBatch(
            {photos, logo, destination, settings, std::nullopt},
            [&](std::int64_t handled, std::int64_t, const std::string&) {
                if (onProgress) onProgress(handled);
            },
            {}, seams);
        if (!photosMayChange) {
            EXPECT_EQ(snapshot(photos), before) << "the photos folder changed";
        }
        for (const auto& entry : entriesUnder(destination)) {
            EXPECT_FALSE(std::filesystem::path(entry).filename().string().starts_with("."))
                << "left behind: " << entry;
        }
        return result;
    }

    // The one output folder in the destination.
    std::filesystem::path outputFolder() const {
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(destination)) folders.push_back(entry.path());
        EXPECT_EQ(folders.size(), 1u);
        return folders.empty() ? std::filesystem::path() : folders.front();
    }

    // The output photos of a run without faults, by relative path under "Photos".
    std::map<std::string, std::string> referencePhotos() {
        TempFolder elsewhere;
        auto result = runBatch({photos, logo, elsewhere.path(), settings, std::nullopt}, {}, {});
        EXPECT_TRUE(result);
        std::map<std::string, std::string> outputs;
        if (!result) return outputs;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(result->output / "Photos")) {
            if (entry.is_regular_file()) {
                outputs[std::filesystem::relative(entry.path(), result->output / "Photos").string()] =
                    readBytes(entry.path());
            }
        }
        return outputs;
    }

    // Every finished photo of `output` is byte-identical to the run without faults.
    void expectFinishedPhotosIdentical(const std::filesystem::path& output, const std::vector<std::string>& expected) {
        const auto reference = referencePhotos();
        std::vector<std::string> present;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(output / "Photos")) {
            if (!entry.is_regular_file()) continue;
            const auto relative = std::filesystem::relative(entry.path(), output / "Photos").string();
            present.push_back(relative);
            ASSERT_TRUE(reference.contains(relative)) << relative;
            EXPECT_EQ(readBytes(entry.path()), reference.at(relative)) << relative;
        }
        std::ranges::sort(present);
        EXPECT_EQ(present, expected);
    }
};

TEST_F(BatchFaultTest, WritingOrFlushingAPngFailsThatPhotoOnlyAndRemovesItsTemporaryFile) {
    struct Case {
        Op op;
        int error;
    };
    for (const auto& c : {Case{Op::write, ENOSPC}, Case{Op::sync, ENOSPC}, Case{Op::sync, EIO}, Case{Op::write, EIO}}) {
        SCOPED_TRACE(static_cast<int>(c.op) * 1000 + c.error);
        std::filesystem::remove_all(destination);
        std::filesystem::create_directories(destination);
        // b.png is the second photo: its temporary PNG is the second one written.
        int temporaries = 0;
        files.log.clear();
        files.fault = [&](const Call& call, int earlier) -> std::optional<int> {
            if (call.op != c.op || !isTemporaryPng(call.path) || call.path.parent_path().filename() != "Photos") {
                return std::nullopt;
            }
            if (earlier == 0) ++temporaries;
            if (temporaries == 2) return c.error;
            return std::nullopt;
        };
        auto result = run();
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->successful, 2);
        EXPECT_EQ(outcomes(result->output),
                  (std::vector<std::vector<std::string>>{
                      pass("a.png"), failed("b.png", failure_text::pngWriteFailed), pass("sub/c.png")}));
        // The row keeps its fixed text; the result says what the system said, and of which file.
        ASSERT_EQ(result->failures.size(), 1u);
        EXPECT_EQ(result->failures[0].text, failure_text::pngWriteFailed);
        EXPECT_EQ(result->failures[0].cause,
                  systemErrorText(c.error) + ": " + (result->output / "Photos/b.png.png").string());
        EXPECT_TRUE(std::filesystem::exists(result->output / "Processing_summary.txt"));
        expectFinishedPhotosIdentical(result->output, {"a.png.png", "sub/c.png.png"});
    }
}

TEST_F(BatchFaultTest, FailuresOfTheReportSheetOrSummaryEndTheRunAndKeepWhatWasFinished) {
    struct Case {
        const char* name;
        std::function<bool(const Call&, int)> fails;
        std::function<std::string(const std::filesystem::path& output)> error;
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> photos;
        bool sheet;
    };
    const auto report = [](const Call& call) { return call.path.filename() == "QC_report.csv"; };
    const std::vector<Case> cases{
        // Writes to the report: the header, then one per row; the second row is b.png's.
        {"report row",
         [&](const Call& call, int earlier) { return call.op == Op::write && report(call) && earlier == 2; },
         [](const auto& output) { return "No space left on device: " + (output / "QC_report.csv").string(); },
         {pass("a.png")},
         {"a.png.png", "b.png.png"},
         false},
        {"report flush at the end",
         [&](const Call& call, int) { return call.op == Op::sync && report(call); },
         [](const auto& output) { return "No space left on device: " + (output / "QC_report.csv").string(); },
         {pass("a.png"), pass("b.png"), pass("sub/c.png")},
         {"a.png.png", "b.png.png", "sub/c.png.png"},
         true},
        {"sheet",
         [](const Call& call, int) {
             return call.op == Op::write && isTemporaryPng(call.path) && call.path.parent_path().filename() == "Previews";
         },
         [](const auto&) { return std::string(failure_text::previewWriteFailed); },
         {pass("a.png"), pass("b.png"), pass("sub/c.png")},
         {"a.png.png", "b.png.png", "sub/c.png.png"},
         false},
        {"summary",
         [](const Call& call, int) {
             return call.op == Op::write && isTemporarySummary(call.path);
         },
         [](const auto& output) { return "No space left on device: " + (output / "Processing_summary.txt").string(); },
         {pass("a.png"), pass("b.png"), pass("sub/c.png")},
         {"a.png.png", "b.png.png", "sub/c.png.png"},
         true},
        {"summary flush",
         [](const Call& call, int) {
             return call.op == Op::sync && isTemporarySummary(call.path);
         },
         [](const auto& output) { return "No space left on device: " + (output / "Processing_summary.txt").string(); },
         {pass("a.png"), pass("b.png"), pass("sub/c.png")},
         {"a.png.png", "b.png.png", "sub/c.png.png"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(destination);
        std::filesystem::create_directories(destination);
        files.fault = [&](const Call& call, int earlier) -> std::optional<int> {
            if (c.fails(call, earlier)) return ENOSPC;
            return std::nullopt;
        };
        auto result = run();
        ASSERT_FALSE(result);
        const auto output = outputFolder();
        EXPECT_EQ(result.error().description(), c.error(output));
        EXPECT_EQ(outcomes(output), c.rows);
        EXPECT_FALSE(std::filesystem::exists(output / "Processing_summary.txt"));
        EXPECT_EQ(std::filesystem::exists(output / "Previews/preview_001.png"), c.sheet);
        expectFinishedPhotosIdentical(output, c.photos);
    }
}

TEST_F(BatchFaultTest, AReadOnlyDestinationEndsTheRunBeforeAnythingIsWritten) {
    files.fault = [](const Call& call, int) -> std::optional<int> {
        if (call.op == Op::makeFolder) return EROFS;
        return std::nullopt;
    };
    auto result = run();
    ASSERT_FALSE(result);
    const std::string prefix = "Read-only file system: " + (destination / "photos-Watermarked-").string();
    EXPECT_TRUE(result.error().description().starts_with(prefix)) << result.error().description();
    EXPECT_TRUE(entriesUnder(destination).empty());
}

TEST_F(BatchFaultTest, AVanishedOutputFolderIsNotMadeAgain) {
    // The whole output folder disappears after the first photo (an unplugged drive, a cleanup).
    std::filesystem::path output;
    onProgress = [&](std::int64_t handled) {
        if (handled != 1) return;
        for (const auto& entry : std::filesystem::directory_iterator(destination)) output = entry.path();
        std::filesystem::remove_all(output);
    };
    auto result = run();
    ASSERT_FALSE(result);
    // b.png's output cannot be created; its row then finds the report gone.
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(result.error().description(), "No such file or directory: " + (output / "QC_report.csv").string());
    EXPECT_TRUE(entriesUnder(destination).empty());
}

TEST_F(BatchFaultTest, APhotoDeletedOrUnreadableAfterTheScanFailsAlone) {
    struct Case {
        const char* name;
        std::function<void()> afterScan;
        std::function<std::optional<int>(const Call&)> fault;
        std::string cause;  // beside the row's text, in the result
    };
    const auto isB = [this](const Call& call) { return call.path == photos / "b.png"; };
    const auto failing = [&](Op op, int error) {
        return [=](const Call& call) -> std::optional<int> {
            if (call.op == op && isB(call)) return error;
            return std::nullopt;
        };
    };
    const std::vector<Case> cases{
        {"deleted", [this] { std::filesystem::remove(photos / "b.png"); }, {}, "No such file or directory"},
        {"replaced by a folder",
         [this] {
             std::filesystem::remove(photos / "b.png");
             std::filesystem::create_directory(photos / "b.png");
         },
         {},
         "Is a directory"},
        {"replaced by a pipe",
         [this] {
             std::filesystem::remove(photos / "b.png");
             ASSERT_EQ(::mkfifo((photos / "b.png").c_str(), 0600), 0);
         },
         {},
         "not a regular file"},
        {"open refused", {}, failing(Op::open, EACCES), "Permission denied"},
        {"out of descriptors", {}, failing(Op::open, EMFILE), "Too many open files"},
        {"read error", {}, failing(Op::read, EIO), "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(destination);
        std::filesystem::create_directories(destination);
        std::filesystem::remove_all(photos / "b.png");
        test_support::writePhotoPng(photos / "b.png", 40, 50, 2);
        photosMayChange = static_cast<bool>(c.afterScan);
        afterScan = [&](std::span<const std::filesystem::path>) {
            if (c.afterScan) c.afterScan();
        };
        files.fault = [&](const Call& call, int) -> std::optional<int> {
            return c.fault ? c.fault(call) : std::nullopt;
        };
        auto result = run();
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(outcomes(result->output),
                  (std::vector<std::vector<std::string>>{
                      pass("a.png"), failed("b.png", failure_text::unreadableImage), pass("sub/c.png")}));
        EXPECT_EQ(result->failures,
                  (std::vector<FailedPhoto>{{"b.png", std::string(failure_text::unreadableImage), c.cause}}));
        expectFinishedPhotosIdentical(result->output, {"a.png.png", "sub/c.png.png"});
    }
}

// A subfolder that cannot be listed would hide its photos: like the folder itself, it ends the run
// before anything is written, with the system's error naming it.
TEST_F(BatchFaultTest, AnUnreadableSubfolderOrFolderEndsTheRunBeforeAnythingIsWritten) {
    files.fault = [this](const Call& call, int) -> std::optional<int> {
        if (call.op == Op::open && call.path == photos / "sub") return EACCES;
        return std::nullopt;
    };
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(), "Permission denied: " + (photos / "sub").string());
    EXPECT_TRUE(std::filesystem::is_empty(destination));

    std::filesystem::remove_all(destination);
    files.fault = [this](const Call& call, int) -> std::optional<int> {
        if (call.op == Op::open && call.path == photos) return EACCES;
        return std::nullopt;
    };
    result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(), batch_text::cannotReadFolder);
    EXPECT_FALSE(std::filesystem::exists(destination));
}

// Every file and folder under `folder` with its content, to see that nothing there changed.
std::map<std::string, std::string> treeContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto relative = std::filesystem::relative(entry.path(), folder).string();
        contents[relative] = entry.is_regular_file() ? readBytes(entry.path()) : std::string("<folder>");
    }
    return contents;
}

// Another user of a shared destination swaps a folder of the run for a symbolic link to a folder
// of theirs at the worst moment: the output folder before the report is made, its "Photos" or
// "Previews" between photos, or a subfolder of "Photos" before the photo that goes in it. Nothing
// reaches the decoy, every photo has one row, and the run ends with its summary.
TEST_F(BatchFaultTest, FoldersSwappedForLinksDuringTheRunNeverLeadAWriteOutside) {
    const auto decoy = root / "decoy";
    test_support::writeBytes(decoy / "QC_report.csv", "precious");
    test_support::writeBytes(decoy / "Photos/keep.txt", "precious");
    test_support::writeBytes(decoy / "Processing_summary.txt", "precious");
    const auto decoyBefore = treeContents(decoy);
    const auto swap = [&](const std::filesystem::path& folder) {
        std::filesystem::rename(folder, folder.parent_path() / (folder.filename().string() + "-aside"));
        std::filesystem::create_directory_symlink(decoy, folder);
    };
    struct Case {
        const char* name;
        // When the swap happens: before an open of this output-relative path, or after this photo.
        std::optional<std::string> beforeOpenOf;
        std::int64_t afterPhoto = 0;
        std::string swapped;  // output-relative
        std::vector<std::vector<std::string>> rows;
    };
    const std::vector<std::vector<std::string>> allPass{pass("a.png"), pass("b.png"), pass("sub/c.png")};
    const std::vector<Case> cases{
        {"output folder before its report", "QC_report.csv", 0, "", allPass},
        {"Photos after the first photo", std::nullopt, 1, "Photos", allPass},
        {"Previews after the first photo", std::nullopt, 1, "Previews", allPass},
        {"Photos/sub before its photo", std::nullopt, 2, "Photos/sub",
         {pass("a.png"), pass("b.png"), failed("sub/c.png", "Not a directory: ")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(destination);
        std::filesystem::create_directories(destination);
        bool swapped = false;
        const auto swapNow = [&] {
            if (swapped) return;
            swapped = true;
            auto folder = outputFolder() / c.swapped;
            if (c.swapped == "Photos/sub") std::filesystem::create_directories(folder);
            swap(c.swapped.empty() ? outputFolder() : folder);
        };
        files.beforeOpen = [&](const std::filesystem::path& file) {
            if (c.beforeOpenOf && file.filename() == *c.beforeOpenOf) swapNow();
        };
        onProgress = [&](std::int64_t handled) {
            if (handled == c.afterPhoto) swapNow();
        };
        auto result = run();
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_TRUE(swapped);
        EXPECT_EQ(treeContents(decoy), decoyBefore);
        // The run's own folder, wherever the other user moved it, holds every row and the summary.
        auto own = result->output;
        if (c.swapped.empty()) own = own.parent_path() / (own.filename().string() + "-aside");
        const auto rows = outcomes(own);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], c.rows[i][0]);
            EXPECT_EQ(rows[i][1], c.rows[i][1]);
            EXPECT_TRUE(rows[i][2].starts_with(c.rows[i][2])) << rows[i][2];
        }
        EXPECT_TRUE(std::filesystem::exists(own / "Processing_summary.txt"));
        files.beforeOpen = nullptr;
        onProgress = nullptr;
    }
}

// The swapped photo fails on its own row and the run goes on to its summary.
TEST_F(BatchFaultTest, ALinkSwappedInAfterTheScanNeverGetsAFileOutsideRead) {
    test_support::writePhotoPng(root / "secret/b.png", 10, 10, 9);
    test_support::writePhotoPng(root / "secret/c.png", 10, 10, 9);
    photosMayChange = true;
    struct Case {
        const char* name;
        std::function<void()> afterScan;
        std::function<void(const std::filesystem::path&)> beforeOpen;
        std::filesystem::path swapped;  // the photo whose path leads outside
    };
    const std::vector<Case> cases{
        {"photo replaced by a link",
         [this] {
             std::filesystem::remove(photos / "b.png");
             std::filesystem::create_symlink(root / "secret/b.png", photos / "b.png");
         },
         {},
         photos / "b.png"},
        // Swapped at the very moment of opening.
        {"folder replaced by a link at the moment of opening", {},
         [this](const std::filesystem::path& file) {
             if (file != photos / "sub/c.png" || std::filesystem::is_symlink(photos / "sub")) return;
             std::filesystem::rename(photos / "sub", root / "sub-away");
             std::filesystem::create_directory_symlink(root / "secret", photos / "sub");
         },
         photos / "sub/c.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(destination);
        std::filesystem::remove(photos / "b.png");
        test_support::writePhotoPng(photos / "b.png", 40, 50, 2);
        files.log.clear();
        afterScan = [&](std::span<const std::filesystem::path>) {
            if (c.afterScan) c.afterScan();
        };
        files.beforeOpen = c.beforeOpen;
        auto result = run();
        ASSERT_TRUE(result) << result.error().description();
        for (const auto& call : files.log) {
            EXPECT_FALSE(call.op == Op::read && (call.path.string().find("secret") != std::string::npos ||
                                                 call.path == c.swapped))
                << "read " << call.path;
        }
        const auto swapped = c.swapped.lexically_relative(photos).string();
        std::vector<std::vector<std::string>> expected{pass("a.png"), pass("b.png"), pass("sub/c.png")};
        for (auto& row : expected) {
            if (row[0] == swapped) row = failed(swapped, batch_text::photoOutsideFolder);
        }
        EXPECT_EQ(outcomes(result->output), expected);
        EXPECT_TRUE(std::filesystem::exists(result->output / "Processing_summary.txt"));
    }
}

// Where the file system refuses unnamed files, or the process cannot link one, and where neither
// /proc nor openat2 can tell where an opened photo lies, the run gives the same photos and report
// as anywhere else, and leaves no hidden file.
TEST_F(BatchFaultTest, EveryPhotoPassesWithoutUnnamedFilesProcOrOpenat2) {
    const auto reference = referencePhotos();
    struct Case {
        const char* name;
        int unnamedError, linkError;
        bool noProc, noOpenat2;
    };
    const Case cases[] = {
        {"no /proc", 0, 0, true, false},
        {"no /proc and no openat2", 0, 0, true, true},
        {"no O_TMPFILE", EOPNOTSUPP, 0, false, false},
        {"unnamed files not linkable", 0, ENOENT, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(destination);
        std::filesystem::create_directories(destination);
        files.noProc = c.noProc;
        files.noOpenat2 = c.noOpenat2;
        files.linkError = c.linkError;
        files.fault = [&](const Call& call, int) -> std::optional<int> {
            const bool unnamed = call.path.filename().string().starts_with(".unnamed-");
            if (call.op == Op::open && unnamed && c.unnamedError != 0) return c.unnamedError;
            return std::nullopt;
        };
        auto result = run();
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->successful, 3);
        EXPECT_EQ(outcomes(result->output),
                  (std::vector<std::vector<std::string>>{pass("a.png"), pass("b.png"), pass("sub/c.png")}));
        expectFinishedPhotosIdentical(result->output, {"a.png.png", "b.png.png", "sub/c.png.png"});
        EXPECT_TRUE(std::filesystem::exists(result->output / "Previews/preview_001.png"));
        files.log.clear();
    }
}

// Each report row reaches the file in one write, so that a crash leaves whole rows only.
TEST_F(BatchFaultTest, EachReportRowIsOneWrite) {
    auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    const auto writes = std::ranges::count_if(files.log, [](const Call& call) {
        return call.op == Op::write && call.path.filename() == "QC_report.csv";
    });
    EXPECT_EQ(writes, 1 + 3);  // the header, then one per photo
    EXPECT_EQ(test_support::csvRows(readBytes(result->output / "QC_report.csv")).size(), 1u + 3u);
}

TEST_F(BatchFaultTest, EachPngIsFlushedBeforeItsFinalNameAndTheFolderAfterIt) {
    auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    const auto photosFolder = result->output / "Photos";
    const auto target = photosFolder / "a.png.png";
    const auto written = files.find(Op::write, [&](const auto& p) { return isTemporaryPng(p) && p.parent_path() == photosFolder; });
    ASSERT_LT(written, files.log.size());
    const auto temporary = files.log[written].path;
    const auto synced = files.find(Op::sync, [&](const auto& p) { return p == temporary; }, written);
    const auto moved = files.find(Op::move, [&](const auto& p) { return p == target; }, synced);
    const auto folderSynced = files.find(Op::sync, [&](const auto& p) { return p == photosFolder; }, moved);
    EXPECT_LT(synced, moved);
    EXPECT_LT(moved, folderSynced);
    EXPECT_LT(folderSynced, files.log.size());

    // The report is flushed before the summary is placed, the summary before its move, the
    // output folder after it.
    const auto summary = result->output / "Processing_summary.txt";
    const auto reportSynced = files.find(Op::sync, [&](const auto& p) { return p.filename() == "QC_report.csv"; });
    const auto summaryMoved = files.find(Op::move, [&](const auto& p) { return p == summary; });
    const auto summarySynced = files.find(Op::sync, [](const auto& p) { return isTemporarySummary(p); });
    const auto outputSynced = files.find(Op::sync, [&](const auto& p) { return p == result->output; }, summaryMoved);
    EXPECT_LT(reportSynced, summarySynced);
    EXPECT_LT(summarySynced, summaryMoved);
    EXPECT_LT(outputSynced, files.log.size());
}

TEST_F(BatchFaultTest, AClashOfOutputFolderNamesDrawsANewNameAndTouchesNothing) {
    std::filesystem::path taken;
    files.fault = [&](const Call& call, int) -> std::optional<int> {
        // Another program takes the first name drawn, just before the run creates it.
        if (call.op == Op::makeFolder && taken.empty() && call.path.parent_path() == destination) {
            taken = call.path;
            test_support::writeBytes(taken / "theirs.txt", "theirs");
        }
        return std::nullopt;
    };
    auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_NE(result->output, taken);
    EXPECT_EQ(entriesUnder(taken), std::vector<std::string>{"theirs.txt"});
    EXPECT_EQ(readBytes(taken / "theirs.txt"), "theirs");
    EXPECT_EQ(result->successful, 3);
}

// A tmpfs small enough to fill: needs the privilege to mount, skipped without it.
class SmallVolume {
public:
    explicit SmallVolume(const std::filesystem::path& at, const char* size, unsigned long flags = 0) : at_(at) {
        std::filesystem::create_directories(at);
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    ~SmallVolume() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

TEST_F(BatchFaultTest, AReallyFullVolumeFailsTheLargePhotoAndKeepsTheSmallOnes) {
    // A photo of noise does not compress: 400 x 400 RGBA needs about 640 KB as PNG.
    std::vector<std::uint8_t> noise(400 * 400 * 4);
    std::mt19937 random(7);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    for (std::size_t i = 3; i < noise.size(); i += 4) noise[i] = 255;
    test_support::writePng(photos / "b.png", 400, 400, noise);
    const SmallVolume volume(destination, "320k");
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(outcomes(result->output),
              (std::vector<std::vector<std::string>>{
                  pass("a.png"), failed("b.png", failure_text::pngWriteFailed), pass("sub/c.png")}));
    EXPECT_TRUE(std::filesystem::exists(result->output / "Processing_summary.txt"));
    expectFinishedPhotosIdentical(result->output, {"a.png.png", "sub/c.png.png"});
}

TEST_F(BatchFaultTest, AReallyReadOnlyDestinationEndsTheRunWithTheSystemsError) {
    const SmallVolume volume(destination, "64k", MS_RDONLY);
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    auto result = run();
    ASSERT_FALSE(result);
    const std::string prefix = "Read-only file system: " + (destination / "photos-Watermarked-").string();
    EXPECT_TRUE(result.error().description().starts_with(prefix)) << result.error().description();
    EXPECT_TRUE(entriesUnder(destination).empty());
}

}  // namespace
}  // namespace quorlin
