#include "cli/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace quorlin::cli {

namespace {

constexpr std::array<std::pair<std::string_view, Position>, 5> positionNames{{
    {"top-left", Position::topLeft},
    {"top-right", Position::topRight},
    {"bottom-left", Position::bottomLeft},
    {"bottom-right", Position::bottomRight},
    {"center", Position::center},
}};

constexpr std::array<std::string_view, 6> valueOptions{"--folder", "--logo", "--destination",
                                                       "--position", "--size", "--opacity"};

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

std::string usageText() {
    return "Usage: quorlin-batch --folder DIR --logo FILE [--destination DIR]\n"
           "                     [--position top-left|top-right|bottom-left|bottom-right|center]\n"
           "                     [--size PERCENT] [--opacity PERCENT]\n"
           "\n"
           "Watermarks every supported photo in DIR and its subfolders with the logo FILE and writes\n"
           "the verified PNGs, preview sheets, QC report and summary into a new output folder.\n"
           "\n"
           "  --folder DIR         the photos folder (required)\n"
           "  --logo FILE          the logo image (required)\n"
           "  --destination DIR    where the output folder is created (default: the folder's parent)\n"
           "  --position POS       the logo's anchor (default: bottom-right); the labels\n"
           "                       \"Top left\" ... \"Center\" are accepted too\n"
           "  --size PERCENT       logo width in percent of the photo width, above 0 and at most 100\n"
           "                       (default: 14)\n"
           "  --opacity PERCENT    logo opacity from 0 to 100 (default: 100)\n"
           "  --help               show this text\n"
           "  --version            show the version\n"
           "\n"
           "Prints the output folder's path on success. Exit status: 0 every photo passed, 3 some\n"
           "photo failed or the run was stopped (SIGINT/SIGTERM), 1 the run ended with an error,\n"
           "2 usage error.\n";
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
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::expected<Command, std::string> parseArguments(std::span<const std::string_view> arguments) {
    std::optional<std::string_view> folder, logo, destination;
    RunOptions options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (optionsEnded || !argument.starts_with("--")) {
            return std::unexpected("unexpected argument " + quoted(argument));
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help") return ShowHelp{};
        if (argument == "--version") return ShowVersion{};

        std::string_view name = argument;
        std::optional<std::string_view> value;
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        if (std::ranges::find(valueOptions, name) == valueOptions.end()) {
            return std::unexpected("unknown option " + quoted(name));
        }
        if (!value) {
            if (i + 1 >= arguments.size()) return std::unexpected("option " + std::string(name) + " needs a value");
            value = arguments[++i];
        }

        if (name == "--folder") {
            folder = *value;
        } else if (name == "--logo") {
            logo = *value;
        } else if (name == "--destination") {
            destination = *value;
        } else if (name == "--position") {
            const auto position = parsePosition(*value);
            if (!position) {
                return std::unexpected("--position must be top-left, top-right, bottom-left, bottom-right or center, "
                                       "not " + quoted(*value));
            }
            options.settings.position = *position;
        } else if (name == "--size") {
            const auto size = parseNumber(*value);
            if (!size || !(*size > 0 && *size <= 100)) {
                return std::unexpected("--size must be a number above 0 and at most 100, not " + quoted(*value));
            }
            options.settings.size = *size;
        } else {
            const auto opacity = parseNumber(*value);
            if (!opacity || !(*opacity >= 0 && *opacity <= 100)) {
                return std::unexpected("--opacity must be a number from 0 to 100, not " + quoted(*value));
            }
            options.settings.opacity = *opacity;
        }
    }
    if (!folder || folder->empty()) return std::unexpected(std::string("--folder is required"));
    if (!logo || logo->empty()) return std::unexpected(std::string("--logo is required"));
    options.folder = *folder;
    options.logo = *logo;
    if (destination && !destination->empty()) {
        options.destination = *destination;
    } else {
        // The parent of the folder as chosen, made absolute first so that "photos" and "photos/"
        // have a parent too.
        std::error_code error;
        auto absolute = std::filesystem::absolute(options.folder, error);
        if (error) absolute = options.folder;
        auto normal = absolute.lexically_normal();
        if (!normal.has_filename()) normal = normal.parent_path();
        options.destination = normal.parent_path();
    }
    return options;
}

}  // namespace quorlin::cli
