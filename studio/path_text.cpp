/*
 * Converts file paths to Qt text and back through QFile's own name coding, so both directions use
 * the same encoding, and picks a short display name for a location.
 */
#include "studio/path_text.hpp"

#include <string>

#include <QByteArray>
#include <QFile>

namespace quorlin {

QString pathText(const std::filesystem::path& path) {
    const std::string& native = path.native();
    return QFile::decodeName(QByteArray(native.data(), static_cast<qsizetype>(native.size())));
}

QString locationName(const std::filesystem::path& location) {
    // For "/a/b/" this is empty and the parent, "/a/b", gives "b"; for "/" both are empty.
    std::filesystem::path name = location.filename();
    if (name.empty()) name = location.parent_path().filename();  // a path written with a trailing slash
    if (name.empty()) name = location;                            // the root itself
    return pathText(name);
}

std::filesystem::path nativePath(const QString& text) {
    const QByteArray native = QFile::encodeName(text);
    return std::filesystem::path(std::string(native.constData(), static_cast<std::size_t>(native.size())));
}

}  // namespace quorlin
