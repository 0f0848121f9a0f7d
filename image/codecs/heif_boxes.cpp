#include "image/codecs/heif_boxes.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "image/byte_order.hpp"

namespace quorlin {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Big-endian fields read in order from a span; any read past the end leaves the reader failed,
// and a failed reader returns zeros, so callers test `ok()` once after a group of reads.
class Reader {
public:
    explicit Reader(Bytes bytes) : bytes_(bytes) {}

    std::uint64_t read(std::size_t count) {
        if (!ok_ || count > bytes_.size() - position_) {
            ok_ = false;
            return 0;
        }
        const std::uint64_t value = readBigEndian(bytes_.data() + position_, count);
        position_ += count;
        return value;
    }
    void skip(std::size_t count) {
        if (!ok_ || count > bytes_.size() - position_) {
            ok_ = false;
            return;
        }
        position_ += count;
    }
    bool ok() const { return ok_; }
    Bytes rest() const { return ok_ ? bytes_.subspan(position_) : Bytes{}; }

private:
    Bytes bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

struct Box {
    std::array<char, 4> type{};
    Bytes payload;
};

bool isType(const Box& box, std::string_view type) { return std::string_view(box.type.data(), 4) == type; }

// The boxes laid out one after another in `bytes`. A box that runs past the end ends the list:
// what follows it cannot be located.
std::vector<Box> boxesIn(Bytes bytes) {
    std::vector<Box> boxes;
    std::size_t position = 0;
    while (bytes.size() - position >= 8) {
        Reader header(bytes.subspan(position));
        std::uint64_t size = header.read(4);
        Box box;
        for (auto& c : box.type) c = static_cast<char>(header.read(1));
        std::uint64_t headerSize = 8;
        if (size == 1) {
            size = header.read(8);
            headerSize = 16;
        } else if (size == 0) {
            size = bytes.size() - position;
        }
        if (!header.ok() || size < headerSize || size > bytes.size() - position) break;
        box.payload = bytes.subspan(position + headerSize, static_cast<std::size_t>(size - headerSize));
        boxes.push_back(box);
        position += static_cast<std::size_t>(size);
    }
    return boxes;
}

std::optional<Box> firstBox(const std::vector<Box>& boxes, std::string_view type) {
    for (const auto& box : boxes) {
        if (isType(box, type)) return box;
    }
    return std::nullopt;
}

// Where a span of the file starts in it.
std::size_t offsetIn(Bytes file, Bytes part) { return static_cast<std::size_t>(part.data() - file.data()); }

struct ItemEntry {
    std::uint32_t id = 0;
    std::uint64_t type = 0;      // 0 for entries before version 2, which name no type
    std::size_t flagsAt = 0;     // the entry's last flags byte, whose lowest bit hides the item
    bool canBeHidden = false;    // versions 2 and 3 only
    bool hiding = false;         // already among the edits
};

// The entries of an item information box, in order. Versions 0 and 1 hold a 16-bit identifier
// and no type; version 2 a 16-bit identifier and the type, later versions a 32-bit one.
std::vector<ItemEntry> itemEntries(Bytes file, const Box& itemInfo) {
    Reader reader(itemInfo.payload);
    const auto version = reader.read(1);
    reader.read(3);
    reader.read(version == 0 ? 2 : 4);
    if (!reader.ok()) return {};
    std::vector<ItemEntry> entries;
    for (const auto& entry : boxesIn(reader.rest())) {
        if (!isType(entry, "infe")) continue;
        Reader fields(entry.payload);
        const auto entryVersion = fields.read(1);
        fields.read(3);
        ItemEntry item{.flagsAt = offsetIn(file, entry.payload) + 3, .canBeHidden = entryVersion >= 2};
        item.id = static_cast<std::uint32_t>(fields.read(entryVersion >= 3 ? 4 : 2));
        fields.read(2);
        if (entryVersion >= 2) item.type = fields.read(4);
        if (fields.ok()) entries.push_back(item);
    }
    return entries;
}

struct DerivedItem {
    std::uint32_t id = 0;
    std::size_t sizeAt = 0;  // where output_width starts in the item data
};

// Grid and overlay items named by the item information box. Both start with an 8-bit version and
// 8-bit flags; the grid then has two 8-bit counts, the overlay four 16-bit fill values.
std::vector<DerivedItem> derivedItems(const std::vector<ItemEntry>& entries) {
    std::vector<DerivedItem> items;
    for (const auto& entry : entries) {
        std::size_t sizeAt = 0;
        if (entry.type == 0x67726964) sizeAt = 4;        // "grid"
        else if (entry.type == 0x696f766c) sizeAt = 10;  // "iovl"
        else continue;
        // A repeated entry adds nothing, and would multiply the canvases by the item's places.
        if (std::ranges::none_of(items, [&](const DerivedItem& item) { return item.id == entry.id && item.sizeAt == sizeAt; })) {
            items.push_back({entry.id, sizeAt});
        }
    }
    return items;
}

// Up to `wanted` leading bytes of the item's data for each entry of the item location box that
// places it: in the file (construction method 0) or in the item data box (method 1). An entry whose
// data cannot be located gives an empty list of bytes.
std::vector<std::vector<std::uint8_t>> leadingItemData(Bytes file, const Box& location, std::optional<Box> itemData,
                                                       std::uint32_t id, std::size_t wanted) {
    std::vector<std::vector<std::uint8_t>> found;
    Reader reader(location.payload);
    const auto version = reader.read(1);
    reader.read(3);
    const auto sizes = reader.read(2);
    const auto offsetSize = static_cast<std::size_t>(sizes >> 12 & 15);
    const auto lengthSize = static_cast<std::size_t>(sizes >> 8 & 15);
    const auto baseOffsetSize = static_cast<std::size_t>(sizes >> 4 & 15);
    const auto indexSize = version >= 1 ? static_cast<std::size_t>(sizes & 15) : std::size_t{0};
    const auto itemCount = reader.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < itemCount && reader.ok(); ++i) {
        const auto itemId = reader.read(version < 2 ? 2 : 4);
        const auto method = version >= 1 ? reader.read(2) & 15 : 0;
        reader.read(2);  // data reference index
        const auto baseOffset = reader.read(baseOffsetSize);
        const auto extentCount = reader.read(2);
        std::vector<std::uint8_t> data;
        bool placed = method <= 1;
        const Bytes source = method == 1 ? (itemData ? itemData->payload : Bytes{}) : file;
        for (std::uint64_t e = 0; e < extentCount && reader.ok(); ++e) {
            reader.read(indexSize);
            const auto offset = reader.read(offsetSize);
            auto length = reader.read(lengthSize);
            if (itemId != id || !placed || data.size() >= wanted) continue;
            const auto start = baseOffset + offset;
            if (start < baseOffset || start > source.size()) {
                placed = false;
                continue;
            }
            // A zero length reaches to the end of the data.
            if (length == 0 || length > source.size() - start) length = source.size() - start;
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length, wanted - data.size()));
            const auto from = source.subspan(static_cast<std::size_t>(start), take);
            data.insert(data.end(), from.begin(), from.end());
        }
        if (reader.ok() && itemId == id) found.push_back(placed ? std::move(data) : std::vector<std::uint8_t>{});
    }
    return found;
}

DerivedCanvas canvasOf(const DerivedItem& item, const std::vector<std::uint8_t>& data) {
    DerivedCanvas canvas{.itemId = item.id};
    if (data.size() < 2) return canvas;
    // The flags' lowest bit selects 32-bit output sizes.
    const std::size_t fieldSize = (data[1] & 1) != 0 ? 4 : 2;
    Reader reader(Bytes(data).subspan(std::min(data.size(), item.sizeAt)));
    canvas.width = static_cast<std::int64_t>(reader.read(fieldSize));
    canvas.height = static_cast<std::int64_t>(reader.read(fieldSize));
    canvas.readable = reader.ok();
    return canvas;
}

// The canvases of one metadata box. libheif takes the first item information, location and data
// boxes; an item placed twice gives a canvas for each place.
void addCanvases(Bytes file, const Box& meta, std::vector<DerivedCanvas>& canvases) {
    if (meta.payload.size() < 4) return;
    const auto children = boxesIn(meta.payload.subspan(4));
    const auto itemInfo = firstBox(children, "iinf");
    if (!itemInfo) return;
    const auto location = firstBox(children, "iloc").value_or(Box{});
    const auto itemData = firstBox(children, "idat");
    for (const auto& item : derivedItems(itemEntries(file, *itemInfo))) {
        const auto places = leadingItemData(file, location, itemData, item.id, item.sizeAt + 8);
        if (places.empty()) canvases.push_back({.itemId = item.id});
        for (const auto& data : places) canvases.push_back(canvasOf(item, data));
    }
}

constexpr std::uint64_t fourcc(std::string_view type) {
    std::uint64_t value = 0;
    for (const char c : type) value = value << 8 | static_cast<std::uint8_t>(c);
    return value;
}

struct Track {
    std::uint64_t id = 0;
    std::uint64_t samples = 0;
};

// The number of samples a sample size box (compact or not) lists; both keep it after the version,
// the flags and one 32-bit field.
std::uint64_t listedSamples(const Box& sampleTable) {
    const auto children = boxesIn(sampleTable.payload);
    for (const auto* type : {"stsz", "stz2"}) {
        const auto sizes = firstBox(children, type);
        if (!sizes) continue;
        Reader fields(sizes->payload);
        fields.skip(8);
        const auto count = fields.read(4);
        return fields.ok() ? count : 0;
    }
    return 0;
}

// A track whose samples are frames to show: its handler is 'pict' or 'vide', and it does not
// describe another track (a track reference marks thumbnails, alpha and depth tracks).
std::optional<Track> frameTrack(const Box& track) {
    const auto children = boxesIn(track.payload);
    const auto header = firstBox(children, "tkhd");
    const auto media = firstBox(children, "mdia");
    if (firstBox(children, "tref") || !header || !media) return std::nullopt;
    const auto mediaChildren = boxesIn(media->payload);
    const auto handler = firstBox(mediaChildren, "hdlr");
    if (!handler) return std::nullopt;
    Reader handlerFields(handler->payload);
    handlerFields.skip(8);
    const auto handlerType = handlerFields.read(4);
    if (!handlerFields.ok() || (handlerType != fourcc("pict") && handlerType != fourcc("vide"))) return std::nullopt;

    Track frames;
    // The track identifier follows two times of 32 bits (version 0) or 64 bits (version 1).
    Reader headerFields(header->payload);
    const auto version = headerFields.read(1);
    headerFields.skip(3 + (version == 1 ? 16 : 8));
    frames.id = headerFields.read(4);
    const auto mediaInfo = firstBox(mediaChildren, "minf");
    const auto sampleTable = mediaInfo ? firstBox(boxesIn(mediaInfo->payload), "stbl") : std::nullopt;
    if (sampleTable) frames.samples = listedSamples(*sampleTable);
    return frames;
}

// Adds the samples of every run of a movie fragment to the track that its fragment header names
// (`tracks` sorted by identifier: a file may hold many tracks and many fragments).
void addFragmentSamples(const Box& fragment, std::vector<Track>& tracks) {
    for (const auto& trackFragment : boxesIn(fragment.payload)) {
        if (!isType(trackFragment, "traf")) continue;
        const auto children = boxesIn(trackFragment.payload);
        const auto header = firstBox(children, "tfhd");
        if (!header) continue;
        Reader headerFields(header->payload);
        headerFields.skip(4);
        const auto id = headerFields.read(4);
        const auto track = std::ranges::lower_bound(tracks, id, {}, &Track::id);
        if (!headerFields.ok() || track == tracks.end() || track->id != id) continue;
        for (const auto& run : children) {
            if (!isType(run, "trun")) continue;
            Reader runFields(run.payload);
            runFields.skip(4);
            const auto count = runFields.read(4);
            if (runFields.ok()) track->samples += count;
        }
    }
}

// The item types that libheif reads as images. An auxiliary image, thumbnail or metadata
// reference that names any other item (a tone map, say) makes it refuse the file.
bool isImageType(std::uint64_t type) {
    return std::ranges::any_of(std::array{"hvc1", "grid", "iden", "iovl", "av01", "vvc1"},
                               [&](const char* image) { return type == fourcc(image); });
}

struct Reference {
    std::uint64_t type = 0;
    std::size_t typeAt = 0;  // where the reference's box type lies in the file
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// The references of an item reference box, read one after another as libheif reads them: it takes
// each reference's fields in turn and never looks at the size of the reference's own box. Empty
// when those sizes do not agree exactly with that reading (or a reference is cut short), since a
// change made where the sizes place a reference could then land elsewhere in what libheif reads.
std::vector<Reference> itemReferences(Bytes file, const Box& referenceBox) {
    Reader header(referenceBox.payload);
    const std::size_t idSize = header.read(1) == 0 ? 2 : 4;
    header.skip(3);
    std::vector<Reference> references;
    for (Bytes rest = header.rest(); !rest.empty();) {
        Reader fields(rest);
        const auto size = fields.read(4);
        Reference reference;
        reference.type = fields.read(4);
        reference.typeAt = offsetIn(file, rest) + 4;
        reference.from = static_cast<std::uint32_t>(fields.read(idSize));
        const auto count = fields.read(2);
        if (!fields.ok() || size != 8 + idSize * (count + 1) + 2 || size > rest.size()) return {};
        for (std::uint64_t i = 0; i < count; ++i) reference.to.push_back(static_cast<std::uint32_t>(fields.read(idSize)));
        references.push_back(std::move(reference));
        rest = rest.subspan(static_cast<std::size_t>(size));
    }
    return references;
}

struct AuxiliaryType {
    std::uint32_t id = 0;
    std::optional<std::string_view> type;
};

// The text of an auxiliary type property: after the version and flags, a string ended by a zero
// byte (or by the box).
std::string_view auxiliaryTypeText(const Box& property) {
    const auto payload = property.payload.subspan(std::min<std::size_t>(4, property.payload.size()));
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    return text.substr(0, text.find('\0'));
}

// What the auxiliary type property (auxC) of each item says, as libheif finds it: the last such
// property among those that the item's first association entry names; none when that entry names
// a property that does not exist (which libheif refuses in any case). Sorted by item, first
// entries only, so that a file of many references and associations is read in one pass.
std::vector<AuxiliaryType> auxiliaryTypes(const Box& propertyBox) {
    const auto children = boxesIn(propertyBox.payload);
    const auto container = firstBox(children, "ipco");
    if (!container) return {};
    const auto properties = boxesIn(container->payload);
    std::vector<AuxiliaryType> types;
    for (const auto& associations : children) {
        if (!isType(associations, "ipma")) continue;
        Reader reader(associations.payload);
        const auto version = reader.read(1);
        const bool wideIndices = (reader.read(3) & 1) != 0;
        const auto entryCount = reader.read(4);
        for (std::uint64_t i = 0; i < entryCount && reader.ok(); ++i) {
            AuxiliaryType entry{.id = static_cast<std::uint32_t>(reader.read(version < 1 ? 2 : 4)), .type = std::nullopt};
            const auto count = reader.read(1);
            bool sound = true;
            for (std::uint64_t k = 0; k < count; ++k) {
                const auto index = wideIndices ? reader.read(2) & 0x7fff : reader.read(1) & 0x7f;
                if (index > properties.size()) sound = false;
                if (index == 0 || index > properties.size() || !isType(properties[index - 1], "auxC")) continue;
                entry.type = auxiliaryTypeText(properties[index - 1]);
            }
            if (!sound) entry.type.reset();
            if (reader.ok()) types.push_back(entry);
        }
    }
    std::ranges::stable_sort(types, {}, &AuxiliaryType::id);
    return types;
}

bool isAlphaType(std::string_view auxiliary) {
    return auxiliary == "urn:mpeg:avc:2015:auxid:1" || auxiliary == "urn:mpeg:hevc:2015:auxid:1" ||
           auxiliary == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// What one metadata box looks like to libheif: its primary item, and its item entries and
// auxiliary types, each sorted by item (entries of one item in the file's order).
struct MetaItems {
    std::uint32_t primary = 0;
    std::vector<ItemEntry> entries;
    std::vector<AuxiliaryType> auxiliaries;

    // libheif keeps the first entry of each identifier.
    std::uint64_t typeOf(std::uint32_t id) const {
        const auto entry = std::ranges::lower_bound(entries, id, {}, &ItemEntry::id);
        return entry == entries.end() || entry->id != id ? 0 : entry->type;
    }
    bool isImage(std::uint32_t id) const { return isImageType(typeOf(id)); }
    std::optional<std::string_view> auxiliaryTypeOf(std::uint32_t id) const {
        const auto entry = std::ranges::lower_bound(auxiliaries, id, {}, &AuxiliaryType::id);
        return entry == auxiliaries.end() || entry->id != id ? std::nullopt : entry->type;
    }
};

enum class Change { none, rename, renameAndHide };

// Whether libheif would refuse the file for this reference, and what makes it followable. The
// checks are libheif's: a thumbnail or auxiliary image (a reference from an image item) names
// exactly one other image, a metadata item exactly one image, and premultiplication is a property
// of images. A reference from the primary image is never changed, nor an auxiliary image that may
// be its alpha plane: the file is refused as before rather than shown without its transparency.
Change neededChange(const MetaItems& meta, const Reference& reference) {
    if (reference.from == meta.primary) return Change::none;
    const bool oneImage = reference.to.size() == 1 && meta.isImage(reference.to.front());
    const bool oneOtherImage = oneImage && reference.to.front() != reference.from;
    if (reference.type == fourcc("cdsc")) return oneImage ? Change::none : Change::rename;
    if (reference.type == fourcc("prem")) return meta.isImage(reference.from) ? Change::none : Change::rename;
    if (!meta.isImage(reference.from) || oneOtherImage) return Change::none;
    if (reference.type == fourcc("thmb")) return Change::renameAndHide;
    if (reference.type != fourcc("auxl")) return Change::none;
    const auto auxiliary = meta.auxiliaryTypeOf(reference.from);
    if (!auxiliary || (isAlphaType(*auxiliary) && std::ranges::find(reference.to, meta.primary) != reference.to.end())) {
        return Change::none;
    }
    return Change::renameAndHide;
}

struct Edits {
    std::vector<std::size_t> renameAt;  // reference types to replace with 'free'
    std::vector<std::size_t> hideAt;    // flags bytes to set the hidden bit in
};

// The edits that one metadata box needs. Besides the references libheif refuses, a tone map item
// ('tmap', ISO 21496-1) and the gain map inputs it derives from (every input after the first, the
// base image) are hidden: they are another rendition of the base image, not pictures of their own.
void addEdits(Bytes file, const Box& meta, Edits& edits) {
    if (meta.payload.size() < 4) return;
    const auto children = boxesIn(meta.payload.subspan(4));
    const auto primaryBox = firstBox(children, "pitm");
    const auto itemInfo = firstBox(children, "iinf");
    const auto referenceBox = firstBox(children, "iref");
    if (!primaryBox || !itemInfo || !referenceBox) return;
    Reader primaryFields(primaryBox->payload);
    const std::size_t idSize = primaryFields.read(1) == 0 ? 2 : 4;
    primaryFields.skip(3);
    MetaItems items{.primary = static_cast<std::uint32_t>(primaryFields.read(idSize)),
                    .entries = itemEntries(file, *itemInfo),
                    .auxiliaries = {}};
    if (!primaryFields.ok()) return;
    std::ranges::stable_sort(items.entries, {}, &ItemEntry::id);
    if (const auto properties = firstBox(children, "iprp")) items.auxiliaries = auxiliaryTypes(*properties);
    const auto hide = [&](std::uint32_t id) {
        const auto entries = std::ranges::equal_range(items.entries, id, {}, &ItemEntry::id);
        if (id == items.primary || entries.empty() || entries.front().hiding) return;
        for (auto& entry : entries) {
            entry.hiding = true;
            if (entry.canBeHidden && (file[entry.flagsAt] & 1) == 0) edits.hideAt.push_back(entry.flagsAt);
        }
    };
    for (const auto& reference : itemReferences(file, *referenceBox)) {
        if (reference.type == fourcc("dimg") && items.typeOf(reference.from) == fourcc("tmap")) {
            hide(reference.from);
            for (std::size_t i = 1; i < reference.to.size(); ++i) hide(reference.to[i]);
        }
        const auto change = neededChange(items, reference);
        if (change != Change::none) edits.renameAt.push_back(reference.typeAt);
        if (change == Change::renameAndHide) hide(reference.from);
    }
}

}  // namespace

std::uint64_t sequenceFrameCount(std::span<const std::uint8_t> bytes) {
    const auto topLevel = boxesIn(bytes);
    std::vector<Track> tracks;
    for (const auto& movie : topLevel) {
        if (!isType(movie, "moov")) continue;
        for (const auto& track : boxesIn(movie.payload)) {
            if (!isType(track, "trak")) continue;
            if (const auto frames = frameTrack(track)) tracks.push_back(*frames);
        }
    }
    std::ranges::sort(tracks, {}, &Track::id);
    for (const auto& fragment : topLevel) {
        if (isType(fragment, "moof")) addFragmentSamples(fragment, tracks);
    }
    std::uint64_t longest = 0;
    for (const auto& track : tracks) longest = std::max(longest, track.samples);
    return longest;
}

std::vector<DerivedCanvas> derivedCanvases(std::span<const std::uint8_t> bytes) {
    // Every top-level metadata box counts: which one a reader takes when a file holds several is
    // not something to rely on.
    std::vector<DerivedCanvas> canvases;
    for (const auto& box : boxesIn(bytes)) {
        if (isType(box, "meta")) addCanvases(bytes, box, canvases);
    }
    return canvases;
}

std::optional<std::vector<std::uint8_t>> withFollowableReferences(std::span<const std::uint8_t> bytes) {
    // Every top-level metadata box is prepared on its own terms: libheif takes the last one, and
    // nothing in the file should depend on which.
    Edits edits;
    for (const auto& box : boxesIn(bytes)) {
        if (isType(box, "meta")) addEdits(bytes, box, edits);
    }
    if (edits.renameAt.empty() && edits.hideAt.empty()) return std::nullopt;
    std::vector<std::uint8_t> followable(bytes.begin(), bytes.end());
    constexpr std::string_view unfollowed = "free";
    for (const auto at : edits.renameAt) std::ranges::copy(unfollowed, followable.begin() + static_cast<std::ptrdiff_t>(at));
    for (const auto at : edits.hideAt) followable[at] |= 1;
    return followable;
}

}  // namespace quorlin
