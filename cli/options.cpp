/*
 * Turns the command line into one Command, or into a message that says what is wrong with it.
 * parseArguments looks for a leading "merge", split applies the GNU rules for long, short and
 * clustered options using the optionNames table, and parseRunOptions or parseMergeOptions then
 * checks the result against its command. Mistakes in option syntax are therefore reported before
 * bad values and missing options. What split returns holds views into the caller's strings, which
 * must stay alive until parsing is done.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace quorlin::cli {

namespace {

// The spellings are matched exactly, case included; parsePosition tries the labels after them.
constexpr std::array<std::pair<std::string_view, Position>, 5> positionNames{{
    {"top-left", Position::topLeft},
    {"top-right", Position::topRight},
    {"bottom-left", Position::bottomLeft},
    {"bottom-right", Position::bottomRight},
    {"center", Position::center},
}};

// Ties a table row to its case in parseRunOptions; a new option needs both, and a line in
// usageText.
enum class Option { folder, logo, destination, position, size, opacity, shard, quiet, help, version };

// A row of the table that drives all option parsing: whether a value is read and whether merge
// accepts the option are decided here, not in the parsing code.
struct OptionName {
    Option option;
    char shortName;  // 0 when there is none
    std::string_view longName;
    bool takesValue;
    bool forMerge;  // accepted by "merge" too
};

// Short names only where a GNU user would guess them: -f, -l, -o for the three places, -q, -h, -V.
constexpr std::array<OptionName, 10> optionNames{{
    {Option::folder, 'f', "folder", true, false},
    {Option::logo, 'l', "logo", true, false},
    {Option::destination, 'o', "destination", true, false},
    {Option::position, 0, "position", true, false},
    {Option::size, 0, "size", true, false},
    {Option::opacity, 0, "opacity", true, false},
    {Option::shard, 0, "shard", true, false},
    {Option::quiet, 'q', "quiet", false, true},
    {Option::help, 'h', "help", false, true},
    {Option::version, 'V', "version", false, true},
}};

// Built by appending: GCC 12 at -O3 misreads operator+ on a fresh string as an overlapping copy.
std::string joined(std::string_view first, std::string_view second) {
    std::string text(first);
    text += second;
    return text;
}

std::string inQuotes(std::string_view text) {
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    return quoted;
}

// The long option that `name` (after "--") spells out or abbreviates.
std::expected<const OptionName*, std::string> longOption(std::string_view name) {
    // Reached by "--=value", since split handles a bare "--" itself. Without this check the empty
    // name would be a prefix of each option and be called ambiguous.
    if (name.empty()) return std::unexpected("unknown option " + inQuotes("--"));
    std::vector<const OptionName*> candidates;
    for (const auto& option : optionNames) {
        // An exact name wins at once, so an option stays usable even if another one's name begins
        // with it.
        if (option.longName == name) return &option;
        if (option.longName.starts_with(name)) candidates.push_back(&option);
    }
    // A prefix counts only when it fits a single option: "--sh" means --shard, while "--s" fits
    // both --size and --shard and is refused with the two names.
    if (candidates.size() == 1) return candidates.front();
    if (candidates.empty()) return std::unexpected("unknown option " + inQuotes(joined("--", name)));
    std::string message = "option " + inQuotes(joined("--", name)) + " is ambiguous; possibilities:";
    for (const auto* option : candidates) {
        message += ' ';
        message += inQuotes(joined("--", option->longName));
    }
    return std::unexpected(message);
}

// `name` must not be 0, which marks the rows without a short name; strings from argv cannot
// contain it.
const OptionName* shortOption(char name) {
    const auto found = std::ranges::find(optionNames, name, &OptionName::shortName);
    return found == optionNames.end() ? nullptr : &*found;
}

// The options and arguments as parsed, before they are checked against the command.
struct Parsed {
    // Kept in the order given, repeats included, so the last of several values wins later on. The
    // pointers lead into optionNames, the views into the caller's arguments.
    std::vector<std::pair<const OptionName*, std::string_view>> options;  // with the value, if any
    std::vector<std::string_view> arguments;
    std::optional<Option> answer;  // --help or --version, seen before any error
};

// Sorts arguments from options, which may be mixed in any order, without judging the values. `i`
// also moves inside `take`, when an option's value is the argument after it.
std::expected<Parsed, std::string> split(std::span<const std::string_view> arguments) {
    Parsed parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A lone "-" and an empty string count as arguments. After "--" everything does, even
        // "--size" or a second "--".
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            parsed.arguments.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Records one option, fetching its value from the next argument if none was attached.
        // Returns an error message, or nullopt on success.
        const auto take = [&](const OptionName& option, std::optional<std::string_view> value,
                              std::string_view shownName) -> std::optional<std::string> {
            if (option.option == Option::help || option.option == Option::version) {
                if (value) return "option " + std::string(shownName) + " takes no value";
                // Help and version go into `answer`, not into the option list, and end the parsing
                // further down.
                parsed.answer = option.option;
                return std::nullopt;
            }
            if (!option.takesValue) {
                if (value) return "option " + std::string(shownName) + " takes no value";
            } else if (!value) {
                if (i + 1 >= arguments.size()) return "option " + std::string(shownName) + " needs a value";
                // The next argument is taken whatever it looks like: in "--folder --quiet", the
                // folder is "--quiet".
                value = arguments[++i];
            }
            // The address outlives this call, so `option` must be a row of optionNames. An option
            // without a value is stored with an empty view.
            parsed.options.emplace_back(&option, value.value_or(std::string_view{}));
            return std::nullopt;
        };
        if (argument.starts_with("--")) {
            std::string_view name = argument.substr(2);
            std::optional<std::string_view> value;
            // Only the first "=" separates, so "--folder=a=b" has the value "a=b". "--folder=" has
            // an empty value rather than none, so the next argument is not taken for it.
            if (const auto equals = name.find('='); equals != std::string_view::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
            const auto option = longOption(name);
            if (!option) return std::unexpected(option.error());
            // Messages show the full name even when an abbreviation was typed. The temporary
            // string lives until `take` returns, which is long enough because the message is a
            // string of its own.
            if (auto error = take(**option, value, joined("--", (*option)->longName))) {
                return std::unexpected(*error);
            }
        } else {
            // A cluster of short options; the first one that takes a value takes the rest.
            for (std::size_t at = 1; at < argument.size() && !parsed.answer; ++at) {
                const auto* option = shortOption(argument[at]);
                if (option == nullptr) return std::unexpected("unknown option " + inQuotes(joined("-", argument.substr(at, 1))));
                std::optional<std::string_view> value;
                // In "-qfphotos", q is recorded and f gets "photos". In "-qf photos" nothing
                // follows f, so the value stays unset and `take` reads the next argument. An "="
                // is not special here: "-f=x" gives "=x".
                if (option->takesValue && at + 1 < argument.size()) value = argument.substr(at + 1);
                if (auto error = take(*option, value, joined("-", std::string(1, option->shortName)))) {
                    return std::unexpected(*error);
                }
                // The rest of the cluster was the value, so its letters must not be read as
                // options.
                if (option->takesValue) break;
            }
        }
        // Nothing after a help or version option is looked at: "--help --bogus" shows the help,
        // while "--bogus --help" is an error.
        if (parsed.answer) return parsed;
    }
    return parsed;
}

// Checks values in the order they were given, then whether the required options are there.
// Settings that were not given keep the defaults of RunOptions.
std::expected<Command, std::string> parseRunOptions(const Parsed& parsed) {
    if (!parsed.arguments.empty()) return std::unexpected("unexpected argument " + inQuotes(parsed.arguments.front()));
    // Optional, so that a destination that was not given, which has a default, differs from an
    // empty one, which is an error.
    std::optional<std::string_view> folder, logo, destination;
    RunOptions options;
    for (const auto& [name, value] : parsed.options) {
        switch (name->option) {
        case Option::folder:
            folder = value;
            break;
        case Option::logo:
            logo = value;
            break;
        case Option::destination:
            destination = value;
            break;
        case Option::position: {
            const auto position = parsePosition(value);
            if (!position) {
                return std::unexpected("--position must be top-left, top-right, bottom-left, bottom-right or center, "
                                       "not " + inQuotes(value));
            }
            options.settings.position = *position;
            break;
        }
        case Option::size: {
            const auto size = parseNumber(value);
            // Zero is refused and 100 accepted; for the opacity below, both ends are allowed.
            if (!size || !(*size > 0 && *size <= 100)) {
                return std::unexpected("--size must be a number above 0 and at most 100, not " + inQuotes(value));
            }
            options.settings.size = *size;
            break;
        }
        case Option::opacity: {
            const auto opacity = parseNumber(value);
            if (!opacity || !(*opacity >= 0 && *opacity <= 100)) {
                return std::unexpected("--opacity must be a number from 0 to 100, not " + inQuotes(value));
            }
            options.settings.opacity = *opacity;
            break;
        }
        case Option::shard: {
            const auto shard = parseShard(value);
            if (!shard) return std::unexpected("--shard must be K/N with 0 <= K < N, not " + inQuotes(value));
            options.shard = *shard;
            break;
        }
        case Option::quiet:
            options.quiet = true;
            break;
        // split never puts these two in the list; the cases only complete the switch.
        case Option::help:
        case Option::version:
            break;
        }
    }
    // An empty value, as from "--folder=" or an unset shell variable, is treated like a missing
    // option.
    if (!folder || folder->empty()) return std::unexpected(std::string("--folder is required"));
    if (!logo || logo->empty()) return std::unexpected(std::string("--logo is required"));
    options.folder = *folder;
    options.logo = *logo;
    if (destination && destination->empty()) return std::unexpected(std::string("--destination needs a folder, not ''"));
    if (destination) {
        options.destination = *destination;
    } else {
        // The parent of the folder as chosen, made absolute first so that "photos" and "photos/"
        // have a parent too.
        std::error_code error;
        auto absolute = std::filesystem::absolute(options.folder, error);
        // If the absolute path cannot be found, the folder as typed serves instead of ending in an
        // error.
        if (error) absolute = options.folder;
        auto normal = absolute.lexically_normal();
        // A trailing slash leaves an empty last part, and parent_path then removes only that. From
        // /data, "photos/" becomes "/data/photos/", then "/data/photos" here, and the destination
        // is "/data". Without this step the output would land inside the photos folder itself.
        if (!normal.has_filename()) normal = normal.parent_path();
        options.destination = normal.parent_path();
    }
    return options;
}

std::expected<Command, std::string> parseMergeOptions(const Parsed& parsed) {
    MergeOptions options;
    for (const auto& [name, value] : parsed.options) {
        // The message uses the long name even when the short one was typed: "-f" is reported as
        // --folder.
        if (!name->forMerge) return std::unexpected("option --" + std::string(name->longName) + " does not apply to merge");
        if (name->option == Option::quiet) options.quiet = true;
    }
    if (parsed.arguments.empty()) return std::unexpected(std::string("merge needs the shard folders"));
    for (const auto argument : parsed.arguments) {
        if (argument.empty()) return std::unexpected(std::string("merge needs the shard folders, not ''"));
        // The folders are passed on in the order given; whether they belong together is left to
        // mergeShards.
        options.folders.emplace_back(argument);
    }
    return options;
}

}  // namespace

// The limits and defaults stated here are plain text, so a change to the checks above or to the
// default settings must be repeated here.
std::string usageText() {
    return "Usage: quorlin-batch -f DIR -l FILE [OPTION]...\n"
           "  or:  quorlin-batch merge [-q] SHARD_FOLDER...\n"
           "Watermark every supported photo in DIR and its subfolders with the logo FILE into\n"
           "a new output folder of verified lossless PNGs, preview sheets, a QC report and a\n"
           "summary, and print the output folder's path.\n"
           "\n"
           "  -f, --folder=DIR         the photos folder (required)\n"
           "  -l, --logo=FILE          the logo image (required)\n"
           "  -o, --destination=DIR    where the output folder is created\n"
           "                           (default: the photos folder's parent)\n"
           "      --position=POS       top-left, top-right, bottom-left, bottom-right or center\n"
           "                           (default: bottom-right); \"Top left\" ... \"Center\" too\n"
           "      --size=PERCENT       logo width in percent of the photo width, above 0 and\n"
           "                           at most 100 (default: 14)\n"
           "      --opacity=PERCENT    logo opacity from 0 to 100 (default: 100)\n"
           "      --shard=K/N          only every N-th photo of the sorted scan, starting at\n"
           "                           the K-th (0 <= K < N), into a folder ending -shard-K-of-N\n"
           "  -q, --quiet              no progress and no closing line: errors only\n"
           "  -h, --help               show this help and exit\n"
           "  -V, --version            show the version and exit\n"
           "\n"
           "merge checks that the SHARD_FOLDERs are the N shards of one run, each once, and\n"
           "creates a folder beside shard 0, its name ending -Merged, with the whole run's\n"
           "QC_report.csv (rows in scan order, output paths into the shard folders) and\n"
           "Processing_summary.txt; it prints that folder's path.\n"
           "\n"
           "Progress goes to stderr, one line per photo, or one line redrawn in place on a\n"
           "terminal (without colours when NO_COLOR is set). SIGINT or SIGTERM stops after\n"
           "the photo in hand; a second one ends the program at once.\n"
           "\n"
           "Exit status: 0 every photo passed, 1 the run or merge ended with an error,\n"
           "2 usage error, 3 some photo failed or a run was stopped.\n";
}

std::optional<Position> parsePosition(std::string_view text) {
    for (const auto& [name, position] : positionNames) {
        if (text == name) return position;
    }
    return positionFromLabel(text);
}

std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    // from_chars ignores the locale and skips no spaces, and `stop` must reach the end, so "14%",
    // " 14" and "+14" are refused while "1e1" is 10. It also reads "inf" and "nan", hence the test
    // for a finite value.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Shard> parseShard(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto number = [](std::string_view digits) -> std::optional<std::int64_t> {
        std::int64_t value = 0;
        const auto* end = digits.data() + digits.size();
        const auto [stop, error] = std::from_chars(digits.data(), end, value);
        // The sign is checked separately because "-0" would otherwise pass as 0. A number too
        // large for 64 bits sets `error`.
        if (digits.empty() || digits.front() == '-' || error != std::errc{} || stop != end) return std::nullopt;
        return value;
    };
    const auto index = number(text.substr(0, slash));
    // Everything after the first slash must be one number, so "1/2/3" is refused.
    const auto count = number(text.substr(slash + 1));
    if (!index || !count || !isValid(Shard{*index, *count})) return std::nullopt;
    return Shard{*index, *count};
}

std::expected<Command, std::string> parseArguments(std::span<const std::string_view> arguments) {
    // Only the first argument can be the command: in "-q merge", the word is a stray argument of a
    // run.
    const bool merge = !arguments.empty() && arguments.front() == "merge";
    auto parsed = split(merge ? arguments.subspan(1) : arguments);
    if (!parsed) return std::unexpected(parsed.error());
    // Answered before either command's own checks, so help works without the required options and
    // after "merge" too.
    if (parsed->answer == Option::help) return ShowHelp{};
    if (parsed->answer == Option::version) return ShowVersion{};
    return merge ? parseMergeOptions(*parsed) : parseRunOptions(*parsed);
}

}  // namespace quorlin::cli
