// Paths as the studio shows them, and texts from Qt back into paths.
#pragma once

#include <filesystem>

#include <QString>

namespace quorlin {

// A path as the studio shows it: its bytes decoded as Qt decodes file names (QFile::decodeName,
// UTF-8 on Linux; a byte that is not part of valid UTF-8 shows as U+FFFD).
QString pathText(const std::filesystem::path& path);

// The name that stands for a chosen location in a file row or an alert: the path's last
// component, the one before a trailing "/" when the path ends in one, or the whole path for the
// root; shown as pathText shows it.
QString locationName(const std::filesystem::path& location);

// The path that a text from Qt (a dialog's answer, a dropped URL's file) names, encoded as Qt
// encodes file names (QFile::encodeName); pathText gives the text back.
std::filesystem::path nativePath(const QString& text);

}  // namespace quorlin
