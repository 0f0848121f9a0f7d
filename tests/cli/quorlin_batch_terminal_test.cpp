/*
 * Gives the batch program a pseudo-terminal for stderr and checks the live progress line it draws
 * there: redrawing in place, fitting the width, colour, and plain output when the environment asks
 * for it. runOnTerminal sets up the terminal and the environment, spawns the program and collects
 * each byte it writes; runWith adds the fixture's usual arguments. The tests then cut the captured
 * screen into lines and draws with split, and use withoutSequences to see the text as a reader
 * would.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch/photo_files.hpp"
#include "cli/display_text.hpp"
#include "cli/program_runner.hpp"
#include "cli/progress_display.hpp"

namespace quorlin {
namespace {

using test_support::linesOf;
using test_support::QuorlinBatchTest;
using test_support::readBytes;

// A status still at -1 means that the terminal could not be opened or the program not started,
// which fails the callers' status checks.
struct TerminalOutcome {
    int status = -1;
    std::string out;     // stdout, a file
    std::string screen;  // everything written to the terminal (stderr)
};

// Runs quorlin-batch with stderr on a pseudo-terminal `columns` wide that passes the bytes through
// unchanged, stdout into a file, and TERM, NO_COLOR and COLUMNS as `variables` give them (a
// variable not named is unset).
TerminalOutcome runOnTerminal(std::vector<std::string> arguments, const std::filesystem::path& scratch,
                              unsigned short columns, const std::vector<std::string>& variables) {
    TerminalOutcome outcome;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The grantpt and unlockpt calls must succeed before the other end can be opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return outcome;
    // Copied at once, because ptsname returns a pointer to storage that a later call may
    // overwrite.
    const std::string terminalName = ptsname(master);
    const winsize size{24, columns, 0, 0};
    // The width is set before the program starts, so its first draw already sees it.
    ioctl(master, TIOCSWINSZ, &size);
    const int terminal = open(terminalName.c_str(), O_RDWR | O_NOCTTY);
    termios modes{};
    tcgetattr(terminal, &modes);
    // With output processing on, each line feed would gain a carriage return, and the tests count
    // carriage returns to count draws.
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no "\n" to "\r\n"
    tcsetattr(terminal, TCSANOW, &modes);

    // The program runner's environment (which keeps sanitizer reports off stderr) but for these.
    std::vector<std::string> environment;
    for (const char* variable : test_support::childEnvironment()) {
        if (variable == nullptr) break;
        const std::string_view text(variable);
        // The "=" is part of each prefix, so a variable such as TERMINFO is kept while TERM is
        // dropped.
        if (!text.starts_with("TERM=") && !text.starts_with("NO_COLOR=") && !text.starts_with("COLUMNS=")) {
            environment.emplace_back(text);
        }
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> pointers;
    // The pointers refer into the strings of environment, so they are taken once it is complete;
    // adding to it afterwards could move the strings and leave the pointers dangling.
    for (auto& variable : environment) pointers.push_back(variable.data());
    pointers.push_back(nullptr);

    const auto outFile = scratch / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Just stderr is on the terminal; the output path goes to the file and does not mix with the
    // captured screen.
    posix_spawn_file_actions_adddup2(&actions, terminal, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, terminal);
    posix_spawn_file_actions_addclose(&actions, master);
    auto argv = test_support::argumentVector(arguments);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, test_support::program.c_str(), &actions, nullptr, argv.data(), pointers.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must let go of its end too, or the read below would wait forever after the child
    // has exited.
    close(terminal);
    // Read until the child's end of the terminal is closed (EIO).
    char buffer[4096];
    // Skipped if the spawn failed, as there is then no output to read and no process to wait for.
    while (spawned) {
        const auto got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        outcome.screen.append(buffer, static_cast<std::size_t>(got));
    }
    close(master);
    if (spawned) {
        int waited = 0;
        waitpid(pid, &waited, 0);
        outcome.status = test_support::exitStatusOf(waited);
    }
    outcome.out = readBytes(outFile);
    return outcome;
}

// The text without control sequences (ESC [ parameters and a final byte).
std::string withoutSequences(std::string text) {
    for (auto at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at)) {
        // Parameters such as digits and ";" lie below 0x40, so the scan stops at the final byte.
        // For ESC [ 3 2 m it passes "3" and "2", stops at "m" and erases five characters.
        auto end = at + 2;
        while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
        // The next search starts at the same position, as the text has moved up. For a sequence
        // cut off at the end of the text, erase limits the count to what is left.
        text.erase(at, end - at + 1);
    }
    return text;
}

// Keeps empty parts, so n separators give n + 1 parts: "a\n" yields "a" and "". The tests rely on
// this to show that nothing follows the last line feed.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

class QuorlinBatchTerminalTest : public QuorlinBatchTest {
protected:
    // 76 characters: too long for an 80-column line that also shows the count and the bar, but not
    // for 200 columns. It sorts ahead of a.png, because "-" comes before ".".
    const std::string longName = "a-long-name-as-some-cameras-and-phones-give-their-photos_20250304_091527.png";

    void SetUp() override {
        QuorlinBatchTest::SetUp();
        test_support::writePhotoPng(photos / "a.png");
        test_support::writePhotoPng(photos / longName);
        // Holds the sequence that clears the screen, which would act on the terminal if the name
        // were printed raw.
        test_support::writePhotoPng(photos / "b\x1b[2J.png");
    }

    TerminalOutcome runWith(unsigned short columns, const std::vector<std::string>& variables,
                            std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"-f", photos.string(), "-l", logo.string(), "-o", destination.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runOnTerminal(arguments, scratch, columns, variables);
    }
};

TEST_F(QuorlinBatchTerminalTest, OneLineIsRedrawnInPlaceAndTheStatusFollowsOnItsOwnLine) {
    // From a width where the complete name fits, through one where it is shortened, down to 16
    // columns, where little more than the count has room.
    for (const unsigned short columns : std::vector<unsigned short>{200, 80, 40, 16}) {
        SCOPED_TRACE(columns);
        const auto outcome = runWith(columns, {"TERM=xterm-256color"});
        EXPECT_EQ(outcome.status, 0) << outcome.screen;
        ASSERT_EQ(linesOf(outcome.out).size(), 1u);
        const auto lines = split(outcome.screen, '\n');
        // The progress line, the coloured status, and nothing after the last line feed.
        ASSERT_EQ(lines.size(), 3u) << outcome.screen;
        EXPECT_EQ(lines[1], "\x1b[32mExported 3 of 3 photos.\x1b[0m");
        EXPECT_EQ(lines[2], "");
        // Each draw begins with a carriage return, so three photos give an empty first part and
        // three draws.
        const auto draws = split(lines[0], '\r');
        ASSERT_EQ(draws.size(), 4u) << lines[0];
        EXPECT_EQ(draws[0], "");
        const std::vector<std::string> names{longName, "a.png", cli::displayText("b\x1b[2J.png")};
        for (std::size_t i = 1; i < draws.size(); ++i) {
            SCOPED_TRACE(draws[i]);
            // A draw ends by erasing to the end of the line; otherwise the tail of a longer
            // earlier draw would remain visible.
            EXPECT_TRUE(draws[i].ends_with("\x1b[K"));
            const auto shown = withoutSequences(draws[i]);
            // The last column stays free, so at 80 columns a draw takes at most 79 and cannot push
            // the cursor onto the next line, which would break redrawing in place. Control
            // sequences take no width and are removed first.
            EXPECT_LE(cli::displayWidth(shown), columns - 1u);
            EXPECT_NE(shown.find(std::to_string(i) + " of 3"), std::string::npos);
            if (columns >= 80) {
                EXPECT_NE(draws[i].find("[\x1b[36m"), std::string::npos);
                EXPECT_NE(shown.find(" elapsed"), std::string::npos);
            }
            if (columns == 200) {
                EXPECT_NE(shown.find(" \u00B7 " + names[i - 1] + " \u00B7 "), std::string::npos);
            }
        }
        if (columns == 80) {
            // The first draw is the one with the long name, which an ellipsis has to shorten here.
            EXPECT_NE(draws[1].find("\u2026"), std::string::npos);
        }
        // The file name's own escape sequence never reaches the terminal.
        EXPECT_EQ(outcome.screen.find("\x1b[2J"), std::string::npos);
    }
}

TEST_F(QuorlinBatchTerminalTest, NoColorAndDumbTerminalsGetNoColour) {
    struct Case {
        std::vector<std::string> variables;
        bool colour;
        bool cursorControl;
    };
    // An empty NO_COLOR counts as unset, so colour stays. A set one removes colour but leaves
    // redrawing in place, whereas a dumb terminal loses both.
    const std::vector<Case> cases{
        {{"TERM=xterm"}, true, true},
        {{"TERM=xterm", "NO_COLOR="}, true, true},
        {{"TERM=xterm", "NO_COLOR=1"}, false, true},
        {{"TERM=dumb"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variables.back());
        const auto outcome = runWith(100, c.variables);
        EXPECT_EQ(outcome.status, 0) << outcome.screen;
        // Matches the start of the foreground colour codes, which covers the cyan of the bar and
        // the green of the status.
        EXPECT_EQ(outcome.screen.find("\x1b[3") != std::string::npos, c.colour) << outcome.screen;
        EXPECT_EQ(outcome.screen.find("\x1b[K") != std::string::npos, c.cursorControl) << outcome.screen;
        if (!c.colour && !c.cursorControl) {
            EXPECT_EQ(outcome.screen.find('\x1b'), std::string::npos);
        }
        // Either ending is accepted, as colour was checked above; the leading line feed shows that
        // the status has a line to itself in each mode.
        EXPECT_TRUE(outcome.screen.ends_with("\nExported 3 of 3 photos.\n") ||
                    outcome.screen.ends_with("\n\x1b[32mExported 3 of 3 photos.\x1b[0m\n"));
    }
}

TEST_F(QuorlinBatchTerminalTest, QuietShowsOnlyErrors) {
    const auto passed = runWith(80, {"TERM=xterm"}, {"--quiet"});
    EXPECT_EQ(passed.status, 0);
    // Not even an erase or a colour reset may appear, as quiet mode has to leave the terminal
    // untouched.
    EXPECT_EQ(passed.screen, "");
    EXPECT_EQ(linesOf(passed.out).size(), 1u);
    // Calls runOnTerminal directly, because runWith would pass the fixture's valid logo.
    const auto failed = runOnTerminal({"-q", "-f", photos.string(), "-l", (root / "none.png").string()}, scratch, 80,
                                      {"TERM=xterm"});
    EXPECT_EQ(failed.status, 1);
    // Quiet mode still shows the error, in red, and with no progress line before it the message
    // begins at the very start of the screen.
    EXPECT_EQ(failed.screen, "\x1b[31mquorlin-batch: logo '" + (root / "none.png").string() + "': Unreadable image (No such file or directory)\x1b[0m\n");
}

}  // namespace
}  // namespace quorlin
