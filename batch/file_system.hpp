// The one file layer: FileOperations (the fault seam), file helpers, the durable PNG write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.hpp"
#include "image/pixel_bytes.hpp"
#include "image/png/png_byte_sink.hpp"

namespace quorlin {

// The file services of a batch run. Every operation reports a failure as a FileSystemError whose
// description is the system's text followed by ": " and the path concerned; nothing throws.

// The FileSystemError for the system error `errorNumber` on `path`.
FileSystemError fileSystemError(int errorNumber, const std::filesystem::path& path);

// `path` made absolute with every symbolic link replaced by its target and "." and ".." removed.
// The part of the path that does not exist is normalised as text; never fails.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

// The path's components, the root "/" counting as the first; a trailing separator adds nothing.
std::vector<std::string> pathComponents(const std::filesystem::path& path);

// True when `path` is `folder` or lies under it, compared by whole components (so /photos-old is
// not inside /photos, while "/" holds everything). Both are taken as written: resolve them first.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

// The standard text form of a fresh random (version 4) UUID: 36 characters, upper-case
// hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens, from the system's secure source.
std::string randomUuidText();

// The current moment in UTC to the whole second, as "YYYY-MM-DDTHH-MM-SSZ" (the ISO 8601 form with
// every ":" replaced by "-").
std::string fileNameTimeStamp();

// What a path or a descriptor names.
enum class FileKind { regular, folder, symbolicLink, other };

// The properties of a file that the batch asks about.
struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;   // in bytes
    std::uint64_t links = 0;  // names the file has; 0 once it has been deleted
    std::uint64_t device = 0;  // with `inode`, what tells one file from another
    std::uint64_t inode = 0;
};

// Whether a status query follows a symbolic link in the path's last component.
enum class LastLink { follow, noFollow };

// The primitive file operations of a batch run, each one system call (or its close equivalent),
// reporting failure as the system's error number. The base class performs them for real; tests
// derive from it to make chosen operations fail (a full disk, a read-only volume, an unreadable
// file) without needing the condition itself. Calls may come from several threads at once: a
// large written file is read back in two halves, and flushed while it is checked.
class FileOperations {
public:
    FileOperations() = default;
    FileOperations(const FileOperations&) = delete;
    FileOperations& operator=(const FileOperations&) = delete;
    virtual ~FileOperations() = default;

    // open(2) with `flags` and `mode`; returns the descriptor.
    virtual std::expected<int, int> open(const std::filesystem::path& file, int flags, unsigned mode) const;
    // One read(2) call into `buffer`; returns how many bytes were read (0 at the end).
    virtual std::expected<std::size_t, int> read(int fd, std::span<char> buffer) const;
    // One pread(2) call at `offset`, leaving the file position alone; returns how many bytes were
    // read (0 at the end).
    virtual std::expected<std::size_t, int> readAt(int fd, std::uint64_t offset, std::span<char> buffer) const;
    // openat(2) of `name` relative to the folder open at `folderFd`, with `mode` for a new file.
    virtual std::expected<int, int> openAt(int folderFd, const std::filesystem::path& name, int flags,
                                           unsigned mode = 0) const;
    // openat2(2) of `relative` below the folder open at `folderFd` with RESOLVE_BENEATH and
    // RESOLVE_NO_MAGICLINKS: the kernel refuses (EXDEV) any resolution that would leave the folder.
    // ENOSYS where the kernel has no openat2 (before 5.6) or a sandbox forbids it.
    virtual std::expected<int, int> openBeneath(int folderFd, const std::filesystem::path& relative, int flags) const;
    // The same with RESOLVE_NO_SYMLINKS too: ELOOP for a symbolic link anywhere on the way.
    virtual std::expected<int, int> openBeneathWithoutLinks(int folderFd, const std::filesystem::path& relative,
                                                            int flags, unsigned mode) const;
    // fstat(2) of an open descriptor.
    virtual std::expected<FileStatus, int> status(int fd) const;
    // The names in the folder open at `folderFd` ("." and ".." left out), in the order the system
    // lists them, read whole with getdents64(2) from the descriptor's current position; a listing
    // that fails midway fails as a whole.
    virtual std::expected<std::vector<std::string>, int> listFolder(int folderFd) const;
    // stat(2), or lstat(2) with LastLink::noFollow.
    virtual std::expected<FileStatus, int> pathStatus(const std::filesystem::path& path, LastLink last) const;
    // One write(2) call; returns how many bytes were written.
    virtual std::expected<std::size_t, int> write(int fd, std::span<const char> bytes) const;
    // fsync(2).
    virtual std::expected<void, int> sync(int fd) const;
    // Starts writing a range of the file to storage without waiting for it (sync_file_range(2)),
    // so that a later sync has less left to wait for. A hint: it reports nothing.
    virtual void startWriteback(int fd, std::uint64_t offset, std::uint64_t length) const;
    // close(2); the descriptor is gone afterwards whatever the outcome.
    virtual std::expected<void, int> close(int fd) const;
    // Clears O_NONBLOCK on an open descriptor (fcntl(2)).
    virtual std::expected<void, int> makeBlocking(int fd) const;
    // mkdir(2) of one folder.
    virtual std::expected<void, int> makeFolder(const std::filesystem::path& folder) const;
    // mkdirat(2) of `name` in the folder open at `folderFd`.
    virtual std::expected<void, int> makeFolderAt(int folderFd, const std::filesystem::path& name) const;
    // Renames `from` to `to`, both names in the folder open at `folderFd`, without ever replacing
    // an existing `to` (EEXIST then).
    virtual std::expected<void, int> moveWithoutReplacingAt(int folderFd, const std::filesystem::path& from,
                                                            const std::filesystem::path& to) const;
    // Gives the unnamed file open at `fd` (opened with O_TMPFILE) the name `name` in the folder
    // open at `folderFd`, never replacing an existing one (EEXIST then): linkat(2) of the
    // descriptor itself, which needs CAP_DAC_READ_SEARCH, else of its /proc/self/fd link. ENOENT
    // when neither is possible.
    virtual std::expected<void, int> linkOpenedAt(int fd, int folderFd, const std::filesystem::path& name) const;
    // ftruncate(2).
    virtual std::expected<void, int> truncate(int fd, std::uint64_t size) const;
    // unlinkat(2) of the file `name` in the folder open at `folderFd`.
    virtual std::expected<void, int> removeAt(int folderFd, const std::filesystem::path& name) const;
    // The path of the file that `fd` refers to, every symbolic link resolved (through
    // /proc/self/fd); ENOENT when it has been deleted since it was opened or /proc is missing.
    virtual std::expected<std::filesystem::path, int> openedPath(int fd) const;
};

// The real file operations, shared by every run (they hold no state).
const FileOperations& systemFileOperations();

// A descriptor closed through its FileOperations when the object goes.
class Descriptor {
public:
    Descriptor(const FileOperations& files, int fd) : files_(&files), fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : files_(other.files_), fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return fd_; }
    const FileOperations& files() const { return *files_; }
    // Closes now; a late write error surfaces here as the system's error number.
    std::expected<void, int> close();

private:
    const FileOperations* files_;
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`, repeating after a short write or an interrupted call; fails with
// the system's error number (ENOSPC for a write that takes nothing).
std::expected<void, int> writeAll(const FileOperations& files, int fd, std::string_view bytes);

// Whether the file open at `fd` is the file at `relative` below `folder` (a resolved path), found
// without leaving the folder: by the descriptor's own path where /proc shows it, else by opening
// `relative` below the folder with openBeneath, else (no openat2) by a walk from the folder's
// descriptor one component at a time without following links; the last two compare device and
// inode. `outside` when the file lies elsewhere or the way to it leaves the folder, `unknown` when
// it cannot be told (deleted meanwhile, unreadable on the way).
enum class Confinement { inside, outside, unknown };
Confinement confinementOf(const FileOperations& files, int fd, const std::filesystem::path& folder,
                          const std::filesystem::path& relative);

// No bound on the size of a file read whole.
inline constexpr std::uint64_t anySize = UINT64_MAX;

// Every byte from `fd`'s current position to its end, read (not mapped, so that a file truncated
// meanwhile cannot fault the reader); fails with the system's error number, EISDIR or EINVAL for
// anything but a regular file, EFBIG (before anything is allocated or read) for a file larger than
// `maximumSize` bytes.
std::expected<PixelBytes, int> readAll(const FileOperations& files, int fd, std::uint64_t maximumSize = anySize);

// The text for an error number of readAll or readWholeFile: "not a regular file" for the EINVAL
// that they give anything but a regular file or a folder, the system's own text otherwise.
std::string readErrorText(int error);

// Every byte of the regular file at `file`, at most `maximumSize` of them (readAll through a
// descriptor of its own, opened without blocking so that a FIFO cannot hang it); fails with the
// system's error and the path.
std::expected<PixelBytes, FileSystemError> readWholeFile(const std::filesystem::path& file, std::uint64_t maximumSize,
                                                         const FileOperations& files = systemFileOperations());

// What `path` names, symbolic links followed; nothing when that cannot be told (it does not exist,
// a folder on the way cannot be searched).
std::optional<FileKind> fileKindAt(const std::filesystem::path& path,
                                   const FileOperations& files = systemFileOperations());

// Creates `folder` and any missing parents, by path (the place a run writes into, as chosen); an
// existing folder is accepted.
std::expected<void, FileSystemError> createFolders(const std::filesystem::path& folder,
                                                   const FileOperations& files = systemFileOperations());

// A folder held open, and the path it was reached by. Everything made in it is made relative to
// the descriptor, never by a path joined onto it, so that a folder on the way that is renamed or
// replaced by a symbolic link meanwhile cannot send a write elsewhere; the path only names it in
// messages.
struct HeldFolder {
    Descriptor fd;
    std::filesystem::path path;
};

// The folder at `path`, held; its last component must not be a symbolic link (ELOOP then, ENOTDIR
// for anything but a folder).
std::expected<HeldFolder, FileSystemError> holdFolder(const std::filesystem::path& path,
                                                      const FileOperations& files = systemFileOperations());

// Opens `relative` below the folder open at `folderFd` without leaving it and without following a
// symbolic link anywhere on the way: openBeneathWithoutLinks, or where the kernel has no openat2 a
// walk from the folder one component at a time with O_NOFOLLOW. ELOOP for a link on the way or at
// the end, EXDEV for a way out (".."); otherwise the system's error number.
std::expected<int, int> openBelow(const FileOperations& files, int folderFd, const std::filesystem::path& relative,
                                  int flags, unsigned mode = 0);

// Creates the folder `name` in `parent` and holds it, failing (EEXIST among others) when anything
// is there already.
std::expected<HeldFolder, FileSystemError> createFolderIn(const HeldFolder& parent, const std::filesystem::path& name,
                                                          const FileOperations& files = systemFileOperations());

// Holds the folder `relative` below `base`, creating the missing ones one below the other; existing
// folders are accepted, anything else on the way (a file, a symbolic link) fails with ENOTDIR.
std::expected<HeldFolder, FileSystemError> createFoldersBelow(const HeldFolder& base,
                                                              const std::filesystem::path& relative,
                                                              const FileOperations& files = systemFileOperations());

// Creates the file `name` in `folder`, which must not exist yet, with `bytes` as its content,
// flushed to stable storage before it is closed. On any failure the partly written file is removed
// again.
std::expected<void, FileSystemError> writeNewFile(const HeldFolder& folder, const std::filesystem::path& name,
                                                  std::string_view bytes,
                                                  const FileOperations& files = systemFileOperations());

// Flushes the folder's entries (names created, moved or removed in it) to stable storage.
std::expected<void, FileSystemError> syncFolder(const HeldFolder& folder,
                                                const FileOperations& files = systemFileOperations());

// Places `bytes` as the file `name` in `folder` atomically and durably: written and flushed to an
// unnamed file in the folder and linked as `name`, or where unnamed files are refused written to a
// hidden file beside it and moved to `name`; never replacing anything; then the folder flushed.
// Either the whole new content is in place or nothing new is left; an existing file is never
// replaced (EEXIST).
std::expected<void, FileSystemError> writeAtomically(const HeldFolder& folder, const std::filesystem::path& name,
                                                     std::string_view bytes,
                                                     const FileOperations& files = systemFileOperations());

// Moves `from` to `to` in `folder` without ever replacing an existing `to`; fails with the
// system's "File exists" error when something is already there.
std::expected<void, FileSystemError> moveWithoutReplacing(const HeldFolder& folder, const std::filesystem::path& from,
                                                          const std::filesystem::path& to,
                                                          const FileOperations& files = systemFileOperations());

// Produces a PNG's bytes into `sink`, in order; false when it cannot.
using PngContent = std::function<bool(PngByteSink& sink)>;

// Checks a written and flushed file before it gets its name, given every byte of it read back
// from the file; the text is what the caller reports when it fails.
using WrittenFileCheck = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> written)>;

// Why writePngDurably failed, and at which step.
struct PngWriteFailure {
    enum class Step {
        create,  // the unnamed or temporary file could not be created
        write,   // the content could not be produced, written or flushed
        check,   // the check refused the written file
        place,   // the move to the final name or the folder's flush failed
    };
    Step step = Step::write;
    // The check's text for `check`; the system's error with the path concerned otherwise (for
    // `write` empty when the content itself failed).
    std::string description;
};

// Writes a new PNG as `name` in `folder` so that the name only ever shows complete, durable content, and a
// crash at any instant leaves either nothing or the whole file. The bytes stream from `content`
// through a BufferedFileSink into an unnamed file in the folder (O_TMPFILE), the system being
// asked every few megabytes to start writing back what has arrived; the file is read back and
// checked by `check` when one is given (while the last bytes are being written back), flushed to
// stable storage, linked as `file` (never replacing anything) and the folder flushed. Where the
// file system refuses unnamed files, or the unnamed file cannot be linked (no privilege and no /proc), the content is produced again into a hidden
// file beside `file` (".<UUID>.png") and moved to `file` without replacing anything instead; that
// hidden file can outlive a crash. On any failure nothing is left: the hidden file is removed, and
// so is `file` when the folder cannot be flushed after the link or move. `content` and `check` may
// therefore be called twice.
std::expected<void, PngWriteFailure> writePngDurably(const HeldFolder& folder, const std::filesystem::path& name,
                                                     const PngContent& content, const WrittenFileCheck& check,
                                                     const FileOperations& files = systemFileOperations());

// Removes the file `name` from `folder`, ignoring every error.
void removeQuietly(const HeldFolder& folder, const std::filesystem::path& name,
                   const FileOperations& files = systemFileOperations()) noexcept;

// A file created once with its first line and then appended to; each append reaches the file in one write() and is not
// buffered, so that a crash leaves whole appends only; after a short write the rest is written,
// and when that fails the file is cut back to where the append began. Fails with ENOENT once the
// file has been deleted.
// Closed when the object goes; close errors are ignored.
class AppendFile {
public:
    // Creates the file `name` in `folder`, which must not exist yet (it is never truncated, and a
    // symbolic link there is not followed), writes `first` into it and keeps it open for appending.
    static std::expected<AppendFile, FileSystemError> create(const HeldFolder& folder, const std::filesystem::path& name,
                                                             std::string_view first,
                                                             const FileOperations& files = systemFileOperations());

    std::expected<void, FileSystemError> append(std::string_view bytes);
    // Flushes everything appended so far to stable storage.
    std::expected<void, FileSystemError> sync();

private:
    AppendFile(Descriptor fd, std::filesystem::path file) : fd_(std::move(fd)), file_(std::move(file)) {}
    Descriptor fd_;
    std::filesystem::path file_;
};

}  // namespace quorlin
