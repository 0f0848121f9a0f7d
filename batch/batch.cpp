/*
 * Judges an image by its file name alone, without opening it, and turns a run's error into the
 * text shown to the user.
 */
#include "batch/batch.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <variant>

namespace quorlin {

bool hasSupportedExtension(std::string_view name, ImageRole role) {
    // Without a "/", rfind returns npos, and npos + 1 wraps to 0, so the whole name is kept.
    name = name.substr(name.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // "photo." passes the check above and leaves an empty extension here, which matches no entry
    // of the list.
    std::string extension(name.substr(dot + 1));
    // ASCII only: the locale's rules (a Turkish dotless i) must not decide.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::ranges::find(extensionsFor(role), extension) != extensionsFor(role).end();
}

std::string BatchError::description() const {
    // One lambda serves both alternatives, so any alternative added needs a `description` member
    // of the same type.
    return std::visit([](const auto& e) { return e.description; }, error);
}

std::string BatchError::explained() const {
    auto text = description();
    if (!cause.empty()) text += " (" + cause + ")";
    return text;
}

std::string systemErrorText(int number) { return std::generic_category().message(number); }

}  // namespace quorlin
