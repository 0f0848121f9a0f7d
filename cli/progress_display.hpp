// What quorlin-batch shows on stderr while it works: progress, notices, errors, the closing line.
#pragma once

// What quorlin-batch shows on stderr while it works: one line per photo when stderr is a file or a
// pipe, one line redrawn in place on a terminal, or nothing but errors.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace quorlin::cli {

// Writes `line` and a line feed to `fd` in one write, so that lines of different threads never mix.
// False when not all of it could be written (the stream closed, a full device).
bool writeLine(int fd, std::string_view line);

// The columns `text` (valid UTF-8 without control characters) takes on a terminal: 0 for a
// combining mark or zero-width character, 2 for a wide (East Asian or emoji) one, 1 otherwise.
std::size_t displayWidth(std::string_view text);

// `text` (as for displayWidth) in at most `width` columns: itself when it fits, otherwise its
// beginning and end around a "…" that stands for the middle taken out.
std::string cutToWidth(std::string_view text, std::size_t width);

// "m:ss" below an hour, "h:mm:ss" from then on.
std::string durationText(std::int64_t seconds);

// What the progress line shows after a photo.
struct ProgressState {
    std::int64_t handled = 0;
    std::int64_t total = 0;
    std::string name;          // the photo's file name, escaped for display
    std::int64_t elapsed = 0;  // whole seconds since the run began
};

// The progress line for a terminal `columns` wide: a bar, "n of N", the file name, the elapsed time
// and an estimate of the time left ("[████░░░░] 3 of 12 · IMG_0003.jpg · 0:12 elapsed, about
// 0:36 left"), never wider than columns - 1 so that the terminal never wraps it: the name is cut
// to fit, and on a narrow terminal the bar and then the times are left out. The filled part of the
// bar is coloured when `colour`.
std::string progressLine(const ProgressState& state, std::size_t columns, bool colour);

// How a closing line reads: plain, all went well, something was left undone, or an error.
enum class Tone { plain, good, warning, error };

// The progress and closing lines of one run on one descriptor. Thread-safe.
class ProgressDisplay {
public:
    enum class Style {
        lines,     // "n of N · name" per photo, exactly one line each (a file or a pipe)
        terminal,  // one line redrawn in place; closing lines below it
        quiet,     // errors only
    };

    ProgressDisplay(int fd, Style style, bool colour, bool cursorControl);

    // For stderr: quiet when asked; the terminal style when stderr is a terminal, in colour unless
    // NO_COLOR is set and not empty or TERM is "dumb" (which also gets no cursor control); lines
    // otherwise.
    static ProgressDisplay forStandardError(bool quiet);

    // After a photo: handled of total, with its file name (raw; escaped here).
    void photoDone(std::int64_t handled, std::int64_t total, const std::string& name);
    // A message on a line of its own, such as a stop being under way; not when quiet.
    void notice(std::string_view line);
    // Ends the progress line, so that other output (the path on stdout, which may be the same
    // terminal) starts on a line of its own; the line stays on screen.
    void endLine();
    // The closing status line, below the progress line; not when quiet.
    void finish(std::string_view line, Tone tone);
    // An error line, below the progress line; always shown.
    void error(std::string_view line);

private:
    void closingLine(std::string_view line, Tone tone);
    std::size_t columns() const;

    int fd_;
    Style style_;
    bool colour_;
    bool cursorControl_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::string drawn_;  // the progress line on screen (terminal style), empty before the first
};

}  // namespace quorlin::cli
