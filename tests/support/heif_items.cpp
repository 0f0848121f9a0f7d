/*
 * Reads a HEIF file into plain item values and writes such values back as a file. readHeifItems
 * splits the bytes into boxes and fills one HeifItems in stages: item information creates the
 * items, then references, properties and locations are added, the last two looking items up by
 * identifier. Parsing works on views into the caller's bytes, and what ends up in the result is
 * copied. writeHeifItems goes the other way, building the metadata box through nested box, fullBox
 * and joined calls, followed by one media data box. Malformed input ends the program through
 * require.
 */
#include "support/heif_items.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace quorlin::test_support {
namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "HEIF item reader failed: %s\n", what);
        std::abort();
    }
}

// Big-endian fields read in order; reading past the end aborts.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t read(std::size_t count) {
        require(count <= bytes_.size() - position_, "field past the end of its box");
        std::uint64_t value = 0;
        // A count of 0 yields 0 without moving on, which readLocations relies on for the base
        // offset and index fields a file leaves out.
        for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes_[position_++];
        return value;
    }
    std::string text() {
        std::string value;
        while (position_ < bytes_.size() && bytes_[position_] != 0) value += static_cast<char>(bytes_[position_++]);
        require(position_ < bytes_.size(), "string without its ending zero");
        ++position_;
        return value;
    }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(position_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The payload is a view, valid only while the bytes given to boxesOf live.
struct ParsedBox {
    std::string type;
    std::span<const std::uint8_t> payload;
};

std::vector<ParsedBox> boxesOf(std::span<const std::uint8_t> bytes) {
    std::vector<ParsedBox> boxes;
    while (!bytes.empty()) {
        FieldReader header(bytes);
        auto size = header.read(4);
        ParsedBox parsed;
        for (int i = 0; i < 4; ++i) parsed.type += static_cast<char>(header.read(1));
        std::size_t headerSize = 8;
        // A 32-bit size of 1 means the real size follows the type as 8 bytes, making the header 16
        // bytes long.
        if (size == 1) {
            size = header.read(8);
            headerSize = 16;
        }
        // The lower bound also guarantees progress, since each pass drops at least 8 bytes. A size
        // of 0, which the format uses for a box running to the end of the file, is rejected here.
        require(size >= headerSize && size <= bytes.size(), "box size");
        parsed.payload = bytes.subspan(headerSize, static_cast<std::size_t>(size) - headerSize);
        boxes.push_back(parsed);
        bytes = bytes.subspan(static_cast<std::size_t>(size));
    }
    return boxes;
}

// Returns the first box of the type; later ones are ignored. The reference points into `boxes`, so
// the vector has to outlive it.
const ParsedBox& only(const std::vector<ParsedBox>& boxes, std::string_view type) {
    const auto found = std::ranges::find(boxes, type, &ParsedBox::type);
    require(found != boxes.end(), "a box the reader needs is missing");
    return *found;
}

// Rebuilds the header instead of copying it, so a box that had a 16-byte header comes back with
// the 8-byte one.
Bytes whole(const ParsedBox& parsed) { return box(parsed.type, Bytes(parsed.payload.begin(), parsed.payload.end())); }

void readItemInfo(const ParsedBox& itemInfo, HeifItems& heif) {
    FieldReader reader(itemInfo.payload);
    const auto version = reader.read(1);
    reader.read(3);
    // The entry count is skipped because the entries are found by walking the boxes to the end of
    // the payload.
    reader.read(version == 0 ? 2 : 4);
    for (const auto& entry : boxesOf(reader.rest())) {
        FieldReader fields(entry.payload);
        const auto entryVersion = fields.read(1);
        require(entryVersion >= 2, "item information entry before version 2");
        HeifItem item;
        item.hidden = (fields.read(3) & 1) != 0;
        item.id = static_cast<std::uint32_t>(fields.read(entryVersion == 2 ? 2 : 4));
        // These two bytes and the item's name below are dropped; metadataBox writes zeros and an
        // empty name in their place.
        fields.read(2);
        for (int i = 0; i < 4; ++i) item.type += static_cast<char>(fields.read(1));
        fields.text();
        if (item.type == "mime") item.contentType = fields.text();
        heif.items.push_back(item);
    }
}

void readReferences(const ParsedBox& references, HeifItems& heif) {
    FieldReader reader(references.payload);
    const std::size_t idSize = reader.read(1) == 0 ? 2 : 4;
    reader.read(3);
    for (const auto& entry : boxesOf(reader.rest())) {
        FieldReader fields(entry.payload);
        HeifReference reference{.type = entry.type, .from = static_cast<std::uint32_t>(fields.read(idSize)), .to = {}};
        const auto count = fields.read(2);
        for (std::uint64_t i = 0; i < count; ++i) reference.to.push_back(static_cast<std::uint32_t>(fields.read(idSize)));
        heif.references.push_back(reference);
    }
}

void readProperties(const ParsedBox& itemProperties, HeifItems& heif) {
    const auto children = boxesOf(itemProperties.payload);
    const auto properties = boxesOf(only(children, "ipco").payload);
    FieldReader reader(only(children, "ipma").payload);
    const auto version = reader.read(1);
    const bool wide = (reader.read(3) & 1) != 0;
    const auto count = reader.read(4);
    for (std::uint64_t i = 0; i < count; ++i) {
        // The item must already exist, so readItemInfo has to run first.
        auto& item = heif.item(static_cast<std::uint32_t>(reader.read(version == 0 ? 2 : 4)));
        const auto associations = reader.read(1);
        for (std::uint64_t k = 0; k < associations; ++k) {
            const auto index = reader.read(wide ? 2 : 1);
            // The top bit marks the property essential and the rest is a 1-based index: in the
            // narrow form 0x83 is the third property, essential.
            const auto number = index & (wide ? 0x7fff : 0x7f);
            require(number >= 1 && number <= properties.size(), "property index");
            item.properties.push_back({whole(properties[number - 1]), (index & (wide ? 0x8000 : 0x80)) != 0});
        }
    }
}

void readLocations(const ParsedBox& locations, std::span<const std::uint8_t> file,
                   std::span<const std::uint8_t> itemData, HeifItems& heif) {
    FieldReader reader(locations.payload);
    const auto version = reader.read(1);
    reader.read(3);
    // Four 4-bit widths in bytes: 0x4400 means 4-byte offsets and lengths with no base offset or
    // index. In version 0 the lowest four bits are not an index width.
    const auto sizes = reader.read(2);
    const auto offsetSize = static_cast<std::size_t>(sizes >> 12 & 15);
    const auto lengthSize = static_cast<std::size_t>(sizes >> 8 & 15);
    const auto baseSize = static_cast<std::size_t>(sizes >> 4 & 15);
    const auto indexSize = version >= 1 ? static_cast<std::size_t>(sizes & 15) : std::size_t{0};
    const auto count = reader.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto& item = heif.item(static_cast<std::uint32_t>(reader.read(version < 2 ? 2 : 4)));
        // Method 0 counts offsets from the start of the file, 1 from the start of the item data
        // box's payload.
        const auto method = version >= 1 ? reader.read(2) & 15 : 0;
        require(method <= 1, "construction method");
        reader.read(2);
        const auto base = reader.read(baseSize);
        const auto source = method == 0 ? file : itemData;
        const auto extents = reader.read(2);
        for (std::uint64_t e = 0; e < extents; ++e) {
            reader.read(indexSize);
            const auto offset = base + reader.read(offsetSize);
            const auto length = reader.read(lengthSize);
            // Comparing the length with what remains after the offset avoids a sum that could
            // wrap. Empty extents are refused.
            require(offset <= source.size() && length <= source.size() - offset && length > 0, "extent");
            const auto data = source.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
            item.data.insert(item.data.end(), data.begin(), data.end());
        }
    }
}

Bytes text(std::string_view value) {
    Bytes bytes(value.begin(), value.end());
    bytes.push_back(0);
    return bytes;
}

// The metadata box, with the items' data placed from `dataAt` on in the file.
Bytes metadataBox(const HeifItems& heif, std::uint64_t dataAt, int referenceVersion) {
    // Needs at least one item. A single identifier above 0xffff widens the fields of the
    // association and location boxes for all items, while each information entry picks its own
    // version.
    const auto largest = std::ranges::max(heif.items, {}, &HeifItem::id).id;
    const bool wideIds = largest > 0xffff;
    const std::size_t idSize = wideIds ? 4 : 2;

    Bytes entries;
    for (const auto& item : heif.items) {
        const int version = item.id > 0xffff ? 3 : 2;
        Bytes fields = joined({bigEndian(item.id, version == 2 ? 2 : 4), bigEndian(0, 2),
                               Bytes(item.type.begin(), item.type.end()), text("")});
        if (item.type == "mime") fields = joined({fields, text(item.contentType)});
        entries = joined({entries, fullBox("infe", version, fields, item.hidden ? 1 : 0)});
    }
    const Bytes itemInfo = fullBox("iinf", 0, joined({bigEndian(heif.items.size(), 2), entries}));

    const int refVersion = referenceVersion >= 0 ? referenceVersion : (wideIds ? 1 : 0);
    const std::size_t refIdSize = refVersion == 0 ? 2 : 4;
    Bytes references;
    for (const auto& reference : heif.references) {
        Bytes fields = joined({bigEndian(reference.from, refIdSize), bigEndian(reference.to.size(), 2)});
        for (const auto to : reference.to) fields = joined({fields, bigEndian(to, refIdSize)});
        references = joined({references, box(reference.type, fields)});
    }

    std::vector<Bytes> properties;
    Bytes associations;
    std::size_t associated = 0;
    for (const auto& item : heif.items) {
        if (item.properties.empty()) continue;
        ++associated;
        associations = joined({associations, bigEndian(item.id, idSize), bigEndian(item.properties.size(), 1)});
        for (const auto& property : item.properties) {
            // Byte-identical property boxes are stored once and shared. Insertion can move the
            // vector's storage, so `found` is taken anew from insert.
            auto found = std::ranges::find(properties, property.box);
            if (found == properties.end()) found = properties.insert(properties.end(), property.box);
            const auto index = static_cast<std::uint64_t>(found - properties.begin()) + 1;
            require(index < 0x80, "more properties than 7-bit indices hold");
            associations = joined({associations, bigEndian(index | (property.essential ? 0x80 : 0), 1)});
        }
    }
    Bytes container;
    for (const auto& property : properties) container = joined({container, property});
    const Bytes itemProperties =
        box("iprp", joined({box("ipco", container),
                            fullBox("ipma", wideIds ? 1 : 0, joined({bigEndian(associated, 4), associations}))}));

    // Version 1 (16-bit identifiers) or 2, 4-byte offsets and lengths, no base offset, one extent
    // per item with data.
    const int locationVersion = wideIds ? 2 : 1;
    Bytes locations = joined({bigEndian(0x4400, 2), bigEndian(heif.items.size(), wideIds ? 4 : 2)});
    for (const auto& item : heif.items) {
        // The first zero pair selects offsets from the start of the file, so items read from an
        // item data box move to the media data box.
        locations = joined({locations, bigEndian(item.id, idSize), bigEndian(0, 2), bigEndian(0, 2),
                            bigEndian(item.data.empty() ? 0 : 1, 2)});
        if (!item.data.empty()) locations = joined({locations, bigEndian(dataAt, 4), bigEndian(item.data.size(), 4)});
        // Must follow the same order as the data in writeHeifItems. With dataAt 500 and sizes 100,
        // 0 and 40, the first item lies at 500, the second has no extent and the third lies at
        // 600.
        dataAt += item.data.size();
    }

    const Bytes handler = fullBox("hdlr", 0, joined({bigEndian(0, 4), {'p', 'i', 'c', 't'}, bigEndian(0, 12), text("")}));
    const Bytes primary = fullBox("pitm", heif.primary > 0xffff ? 1 : 0, bigEndian(heif.primary, heif.primary > 0xffff ? 4 : 2));
    const Bytes referenceBox = heif.references.empty() ? Bytes{} : fullBox("iref", refVersion, references);
    return fullBox("meta", 0, joined({handler, primary, itemInfo, referenceBox, itemProperties,
                                      fullBox("iloc", locationVersion, locations)}));
}

}  // namespace

// Fills from the last byte backwards, so short values get leading zeros (0x1234 in 4 bytes is 00
// 00 12 34) and bits beyond `count` bytes are dropped.
Bytes bigEndian(std::uint64_t value, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = count; i-- > 0; value >>= 8) bytes[i] = static_cast<std::uint8_t>(value & 0xff);
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The size covers its own 4 bytes and the type's 4, which holds only for a four-character type.
Bytes box(std::string_view type, const Bytes& payload) {
    return joined({bigEndian(payload.size() + 8, 4), Bytes(type.begin(), type.end()), payload});
}

// Version fills the top byte and flags the lower 24 bits: version 2 with flags 1 gives 02 00 00
// 01.
Bytes fullBox(std::string_view type, int version, const Bytes& payload, std::uint32_t flags) {
    return box(type, joined({bigEndian(static_cast<std::uint64_t>(version) << 24 | flags, 4), payload}));
}

// The reference points into `items`, so a later add may invalidate it.
HeifItem& HeifItems::item(std::uint32_t id) {
    const auto found = std::ranges::find(items, id, &HeifItem::id);
    require(found != items.end(), "no item of that identifier");
    return *found;
}

const HeifItem& HeifItems::item(std::uint32_t id) const {
    const auto found = std::ranges::find(items, id, &HeifItem::id);
    require(found != items.end(), "no item of that identifier");
    return *found;
}

// Any identifier already set on the item is overwritten with one above the largest: after 1, 2 and
// 5 comes 6.
std::uint32_t HeifItems::add(HeifItem item) {
    item.id = items.empty() ? 1 : std::ranges::max(items, {}, &HeifItem::id).id + 1;
    items.push_back(std::move(item));
    return items.back().id;
}

HeifItems readHeifItems(const Bytes& file) {
    const auto top = boxesOf(file);
    HeifItems heif;
    heif.fileType = whole(only(top, "ftyp"));
    const auto& meta = only(top, "meta");
    require(meta.payload.size() >= 4, "metadata box");
    const auto children = boxesOf(meta.payload.subspan(4));
    FieldReader primary(only(children, "pitm").payload);
    const auto version = primary.read(1);
    primary.read(3);
    heif.primary = static_cast<std::uint32_t>(primary.read(version == 0 ? 2 : 4));
    readItemInfo(only(children, "iinf"), heif);
    if (std::ranges::find(children, "iref", &ParsedBox::type) != children.end()) {
        readReferences(only(children, "iref"), heif);
    }
    readProperties(only(children, "iprp"), heif);
    const auto itemData = std::ranges::find(children, "idat", &ParsedBox::type);
    readLocations(only(children, "iloc"), file,
                  itemData == children.end() ? std::span<const std::uint8_t>{} : itemData->payload, heif);
    return heif;
}

Bytes writeHeifItems(const HeifItems& heif, int referenceVersion) {
    // The metadata box's size does not depend on where the data lies (offsets are 4 bytes).
    const auto metaSize = metadataBox(heif, 0, referenceVersion).size();
    Bytes data;
    for (const auto& item : heif.items) data.insert(data.end(), item.data.begin(), item.data.end());
    // The 8 added is the media data box's header: a 24-byte file type box and a 400-byte metadata
    // box put the first data at 432.
    return joined({heif.fileType, metadataBox(heif, heif.fileType.size() + metaSize + 8, referenceVersion),
                   box("mdat", data)});
}

Bytes auxiliaryTypeProperty(std::string_view type) { return fullBox("auxC", 0, text(type)); }

}  // namespace quorlin::test_support
