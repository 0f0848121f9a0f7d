#include "cli/progress_display.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cli/display_text.hpp"

namespace quorlin::cli {

namespace {

constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view separator = " \u00B7 ";
constexpr std::size_t barCells = 20;
// Below this many columns for the name, the bar and then the times give up their room.
constexpr std::size_t roomyName = 12;

constexpr std::string_view resetColour = "\x1b[0m";
constexpr std::string_view barColour = "\x1b[36m";
constexpr std::string_view clearToEnd = "\x1b[K";

std::string_view toneColour(Tone tone) {
    switch (tone) {
    case Tone::good:
        return "\x1b[32m";
    case Tone::warning:
        return "\x1b[33m";
    case Tone::error:
        return "\x1b[31m";
    case Tone::plain:
        break;
    }
    return {};
}

struct CodePoint {
    std::string_view bytes;
    std::size_t width;
};

// Code points of the ranges that terminals draw two columns wide, and of those they draw in none.
constexpr std::array<std::pair<char32_t, char32_t>, 16> wideRanges{{
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
}};
constexpr std::array<std::pair<char32_t, char32_t>, 7> zeroWidthRanges{{
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
    {0xFE20, 0xFE2F},
}};

template <std::size_t n>
bool within(char32_t value, const std::array<std::pair<char32_t, char32_t>, n>& ranges) {
    return std::ranges::any_of(ranges, [value](const auto& range) { return value >= range.first && value <= range.second; });
}

// The code points of valid UTF-8 text with their widths.
std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> points;
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text.front());
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        const auto bytes = text.substr(0, length);
        char32_t value = length == 1 ? lead : lead & (0x7fu >> length);
        for (std::size_t i = 1; i < bytes.size(); ++i) value = value << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3fu);
        const std::size_t width = within(value, zeroWidthRanges) ? 0 : within(value, wideRanges) ? 2 : 1;
        points.push_back({bytes, width});
        text.remove_prefix(bytes.size());
    }
    return points;
}

// All of `text`, repeating after a short write; stops at an error, since there is nowhere to
// report one.
// False when the stream takes no more (closed, a pipe whose reader has gone, a full device): the
// caller decides whether that matters; progress simply stops showing.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::size_t terminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
        const long value = std::strtol(columns, nullptr, 10);
        if (value > 0 && value < 10000) return static_cast<std::size_t>(value);
    }
    return 80;
}

}  // namespace

bool writeLine(int fd, std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    return writeAll(fd, text);
}

std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (const auto& point : codePoints(text)) width += point.width;
    return width;
}

std::string cutToWidth(std::string_view text, std::size_t width) {
    const auto points = codePoints(text);
    std::size_t total = 0;
    for (const auto& point : points) total += point.width;
    if (total <= width) return std::string(text);
    if (width == 0) return {};
    // The beginning gets the larger half; both ends stop before a character that would not fit.
    const std::size_t room = width - 1;
    std::size_t headRoom = (room + 1) / 2;
    std::size_t head = 0;
    while (head < points.size() && points[head].width <= headRoom) headRoom -= points[head++].width;
    std::size_t tailRoom = room - ((room + 1) / 2 - headRoom);
    std::size_t tail = points.size();
    while (tail > head && points[tail - 1].width <= tailRoom) tailRoom -= points[--tail].width;
    // A combining mark whose base was taken out would land on the ellipsis.
    while (tail < points.size() && points[tail].width == 0) ++tail;
    std::string cut;
    for (std::size_t i = 0; i < head; ++i) cut += points[i].bytes;
    cut += ellipsis;
    for (std::size_t i = tail; i < points.size(); ++i) cut += points[i].bytes;
    return cut;
}

std::string durationText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    const auto twoDigits = [](std::int64_t value) {
        std::string digits(value < 10 ? 1 : 0, '0');
        digits += std::to_string(value);
        return digits;
    };
    if (seconds < 3600) return std::to_string(seconds / 60) + ":" + twoDigits(seconds % 60);
    return std::to_string(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" + twoDigits(seconds % 60);
}

std::string progressLine(const ProgressState& state, std::size_t columns, bool colour) {
    const std::size_t room = columns > 0 ? columns - 1 : 0;
    const std::string count = std::to_string(state.handled) + " of " + std::to_string(state.total);
    std::string times = durationText(state.elapsed) + " elapsed";
    if (state.handled > 0 && state.handled < state.total) {
        // The photos so far at their average pace; rounded to the nearest second.
        const auto left = (state.elapsed * (state.total - state.handled) * 2 + state.handled) / (2 * state.handled);
        times += ", about " + durationText(left) + " left";
    }
    const std::size_t barWidth = barCells + 3;  // "[", the cells, "] "
    const std::size_t sepWidth = displayWidth(separator);
    std::size_t fixed = count.size() + 2 * sepWidth + times.size();
    bool withBar = true;
    bool withTimes = true;
    if (room < fixed + barWidth + roomyName) withBar = false;
    if (!withBar && room < fixed + roomyName) {
        withTimes = false;
        fixed -= sepWidth + times.size();
    }
    const std::size_t nameRoom = room > fixed + (withBar ? barWidth : 0) ? room - fixed - (withBar ? barWidth : 0) : 0;

    std::string line;
    if (withBar) {
        const auto filled = state.total > 0 ? static_cast<std::size_t>(std::clamp<std::int64_t>(
                                                  state.handled * static_cast<std::int64_t>(barCells) / state.total, 0,
                                                  static_cast<std::int64_t>(barCells)))
                                            : barCells;
        line += "[";
        if (colour) line += barColour;
        for (std::size_t i = 0; i < filled; ++i) line += "\u2588";
        if (colour) line += resetColour;
        for (std::size_t i = filled; i < barCells; ++i) line += "\u2591";
        line += "] ";
    }
    line += count;
    if (nameRoom > 0) {
        line += separator;
        line += cutToWidth(state.name, nameRoom);
    }
    if (withTimes) {
        line += separator;
        line += times;
    }
    // Whatever is left over on a very narrow terminal still must not wrap.
    if (!withBar && displayWidth(line) > room) return cutToWidth(line, room);
    return line;
}

ProgressDisplay::ProgressDisplay(int fd, Style style, bool colour, bool cursorControl)
    : fd_(fd), style_(style), colour_(colour), cursorControl_(cursorControl) {}

ProgressDisplay ProgressDisplay::forStandardError(bool quiet) {
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    const bool dumb = term != nullptr && std::string_view(term) == "dumb";
    const bool colour = terminal && !dumb && (noColour == nullptr || *noColour == '\0');
    const Style style = quiet ? Style::quiet : terminal ? Style::terminal : Style::lines;
    return ProgressDisplay(STDERR_FILENO, style, colour, !dumb);
}

std::size_t ProgressDisplay::columns() const { return terminalColumns(fd_); }

void ProgressDisplay::photoDone(std::int64_t handled, std::int64_t total, const std::string& name) {
    // A file name may hold line feeds, escape sequences or bytes that are not UTF-8; shown
    // escaped, each photo stays one readable line.
    const auto shown = displayText(name);
    const std::lock_guard lock(mutex_);
    if (style_ == Style::quiet) return;
    if (style_ == Style::lines) {
        writeLine(fd_, std::to_string(handled) + " of " + std::to_string(total) + std::string(separator) + shown);
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    auto line = progressLine({handled, total, shown, elapsed.count()}, columns(), colour_);
    std::string text = "\r" + line;
    if (cursorControl_) {
        text += clearToEnd;
    } else {
        // Without cursor control the rest of a longer earlier line is overwritten with blanks.
        const auto before = displayWidth(drawn_);
        const auto now = displayWidth(line);
        if (before > now) text.append(before - now, ' ');
    }
    writeAll(fd_, text);
    drawn_ = std::move(line);
}

void ProgressDisplay::notice(std::string_view line) {
    const std::lock_guard lock(mutex_);
    if (style_ == Style::quiet) return;
    if (drawn_.empty()) {
        writeLine(fd_, line);
        return;
    }
    // Above the progress line, which is drawn again below it.
    std::string text(1, '\r');
    text += line;
    const auto before = displayWidth(drawn_);
    const auto now = displayWidth(line);
    if (cursorControl_) {
        text += clearToEnd;
    } else if (before > now) {
        text.append(before - now, ' ');
    }
    text += "\n" + drawn_;
    writeAll(fd_, text);
}

void ProgressDisplay::endLine() {
    const std::lock_guard lock(mutex_);
    if (drawn_.empty()) return;
    writeAll(fd_, "\n");
    drawn_.clear();
}

void ProgressDisplay::finish(std::string_view line, Tone tone) {
    const std::lock_guard lock(mutex_);
    if (style_ == Style::quiet) return;
    closingLine(line, tone);
}

void ProgressDisplay::error(std::string_view line) {
    const std::lock_guard lock(mutex_);
    closingLine(line, Tone::error);
}

void ProgressDisplay::closingLine(std::string_view line, Tone tone) {
    std::string text;
    // The last progress line stays on screen as a record of the run.
    if (!drawn_.empty()) text += "\n";
    drawn_.clear();
    if (colour_ && tone != Tone::plain) {
        text += toneColour(tone);
        text += line;
        text += resetColour;
    } else {
        text += line;
    }
    writeLine(fd_, text);
}

}  // namespace quorlin::cli
