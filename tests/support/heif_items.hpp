#pragma once

// HEIF files as plain values: the items, properties and references of a file that libheif's
// encoder wrote, read into a HeifItems that a test changes (adds a tone map, a gain map, a grid,
// references naming several items) and writes back as a file; and the box writing it rests on.
// A malformed input aborts the program with a message: a failing writer is a fault in the test.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin::test_support {

using Bytes = std::vector<std::uint8_t>;

// `value` as `count` big-endian bytes.
Bytes bigEndian(std::uint64_t value, std::size_t count);
Bytes joined(std::initializer_list<Bytes> parts);
// A box of the given type around the payload (32-bit size).
Bytes box(std::string_view type, const Bytes& payload);
// A full box: version and flags before the payload.
Bytes fullBox(std::string_view type, int version, const Bytes& payload, std::uint32_t flags = 0);

// An item property as the item property association box names it.
struct HeifProperty {
    Bytes box;  // the whole property box
    bool essential = false;
};

struct HeifItem {
    std::uint32_t id = 0;
    std::string type;         // "hvc1", "grid", "Exif", "mime", "tmap", ...
    bool hidden = false;
    std::string contentType;  // of a "mime" item
    Bytes data;
    std::vector<HeifProperty> properties;
};

struct HeifReference {
    std::string type;  // "dimg", "auxl", "thmb", "cdsc", ...
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct HeifItems {
    Bytes fileType;  // the whole file type box
    std::uint32_t primary = 0;
    std::vector<HeifItem> items;
    std::vector<HeifReference> references;

    // The item of that identifier (the program aborts when there is none).
    HeifItem& item(std::uint32_t id);
    const HeifItem& item(std::uint32_t id) const;
    // Adds the item under a new identifier, which it returns.
    std::uint32_t add(HeifItem item);
};

// The items of a file with one metadata box whose items lie in the media data or the item data box
// (as libheif's encoder writes them).
HeifItems readHeifItems(const Bytes& file);

// The file type box, then a metadata box (handler, primary item, item information version 2 or 3
// entries, references, properties and locations, each box's version the smallest that holds the
// identifiers), then one media data box with the items' data in their order. `referenceVersion`
// forces the item reference box's version (1: 32-bit identifiers) when not negative.
Bytes writeHeifItems(const HeifItems& heif, int referenceVersion = -1);

// An auxiliary type property naming the kind of auxiliary image ("urn:mpeg:hevc:2015:auxid:1"
// for alpha, ...).
Bytes auxiliaryTypeProperty(std::string_view type);

}  // namespace quorlin::test_support
