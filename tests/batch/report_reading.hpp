#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorlin::test_support {

// The fields of one report line whose every field is quoted; nothing when the line is not made
// of quoted fields joined by commas.
inline std::vector<std::string> quotedFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '"') return {};
        std::string field;
        ++i;
        while (true) {
            if (i >= line.size()) return {};
            if (line[i] == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field.push_back('"');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            field.push_back(line[i++]);
        }
        fields.push_back(field);
        if (i < line.size()) {
            if (line[i] != ',') return {};
            ++i;
            if (i == line.size()) return {};
        }
    }
    return fields;
}

// Width and height from a PNG file's IHDR chunk, or {0, 0} when the bytes are not a PNG.
inline std::pair<std::int64_t, std::int64_t> pngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    const auto be32 = [&](std::size_t at) {
        std::int64_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) value = value * 256 + static_cast<unsigned char>(bytes[at + k]);
        return value;
    };
    return {be32(16), be32(20)};
}

// Every row of a report, fields unquoted, read as CSV (a quoted field may hold line feeds).
inline std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field.push_back(c);
        }
    }
    return rows;
}

}  // namespace quorlin::test_support
