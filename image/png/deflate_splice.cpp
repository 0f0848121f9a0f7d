#include "image/png/deflate_splice.hpp"

#include <array>
#include <bit>
#include <algorithm>
#include <cstring>
#include <memory>

#include "image/byte_order.hpp"

namespace quorlin {
namespace {

constexpr unsigned maxCodeBits = 15;
constexpr unsigned litlenTableBits = 10;
constexpr unsigned distTableBits = 8;
constexpr unsigned precodeTableBits = 7;
constexpr unsigned endOfBlock = 256;

constexpr std::array<std::uint8_t, 29> lengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> distExtraBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> precodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads a deflate stream least significant bit first through a 64-bit buffer. Reading past the
// end yields zero bits and marks the reader exhausted, so a walk over garbage always stops.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

    // Guarantees at least 56 bits in the buffer.
    void refill() {
        if (data_.size() - std::min(next_, data_.size()) >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data_.data() + next_, 8);
            if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
            buffer_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            const std::uint64_t byte = next_ < data_.size() ? data_[next_] : 0;
            buffer_ |= byte << count_;
            ++next_;
            count_ += 8;
        }
        // A few zero bytes past the end are tolerated while filling; consuming them is not.
        if (next_ > data_.size() + 8) exhausted_ = true;
    }
    std::uint64_t peek() const { return buffer_; }
    std::uint32_t take(unsigned bits) {
        const auto value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << bits) - 1));
        buffer_ >>= bits;
        count_ -= bits;
        return value;
    }
    void skip(unsigned bits) {
        buffer_ >>= bits;
        count_ -= bits;
    }
    std::uint64_t position() const { return std::uint64_t{next_} * 8 - count_; }
    // Moves to a byte offset, dropping the buffered bits.
    void seek(std::size_t byte) {
        next_ = byte;
        buffer_ = 0;
        count_ = 0;
    }
    bool exhausted() const { return exhausted_ || position() > std::uint64_t{data_.size()} * 8; }
    std::span<const std::uint8_t> data() const { return data_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t next_ = 0;
    std::uint64_t buffer_ = 0;
    unsigned count_ = 0;
    bool exhausted_ = false;
};

// A canonical Huffman code for decoding: a direct table for codes up to `tableBits` long
// (entry = symbol << 4 | length, 0 where no short code fits) and, for the rare longer codes,
// the symbols sorted by code length for a bit-by-bit canonical decode.
template <unsigned tableBits, std::size_t maxSymbols>
struct HuffmanCode {
    std::array<std::uint16_t, std::size_t{1} << tableBits> table{};
    std::array<std::uint16_t, maxCodeBits + 1> counts{};
    std::array<std::uint16_t, maxSymbols> sorted{};

    // False for an over-subscribed code. Incomplete codes are allowed (a single distance code
    // is common); their unused bit patterns decode as errors.
    bool build(const std::uint8_t* lengths, std::size_t symbolCount) {
        counts.fill(0);
        for (std::size_t s = 0; s < symbolCount; ++s) ++counts[lengths[s]];
        counts[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= maxCodeBits; ++len) {
            left = (left << 1) - counts[len];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, maxCodeBits + 2> offsets{};
        for (unsigned len = 1; len <= maxCodeBits; ++len) offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + counts[len]);
        for (std::size_t s = 0; s < symbolCount; ++s) {
            if (lengths[s] != 0) sorted[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
        }
        table.fill(0);
        unsigned code = 0;
        std::size_t index = 0;
        for (unsigned len = 1; len <= maxCodeBits; ++len) {
            for (unsigned i = 0; i < counts[len]; ++i, ++code, ++index) {
                if (len > tableBits) continue;
                // Deflate sends Huffman codes most significant bit first into an LSB-first stream.
                unsigned reversed = 0;
                for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
                const auto entry = static_cast<std::uint16_t>(sorted[index] << 4 | len);
                for (unsigned r = reversed; r < (1u << tableBits); r += 1u << len) table[r] = entry;
            }
            code <<= 1;
        }
        return true;
    }

    // Decodes the symbol at the front of `bits` without consuming it: its code length (0 when
    // the bits match no code) and the symbol.
    unsigned decode(std::uint64_t bits, unsigned& symbol) const {
        const std::uint16_t entry = table[bits & ((1u << tableBits) - 1)];
        if (entry != 0) {
            symbol = entry >> 4;
            return entry & 15u;
        }
        unsigned code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= maxCodeBits; ++len) {
            code |= static_cast<unsigned>(bits >> (len - 1)) & 1u;
            const unsigned count = counts[len];
            if (code < first + count) {
                symbol = sorted[index + code - first];
                return len;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return 0;
    }
};

// Every symbol's canonical code for the code lengths `lengths`: calls visit(symbol, length,
// code) with the code's bits reversed into the order a least-significant-bit-first reader sees
// them. The lengths must form a valid (not over-subscribed) code.
template <class Visit>
void forEachCode(const std::uint8_t* lengths, std::size_t symbolCount, Visit visit) {
    std::array<std::uint16_t, maxCodeBits + 1> counts{};
    for (std::size_t s = 0; s < symbolCount; ++s) ++counts[lengths[s]];
    counts[0] = 0;
    std::array<unsigned, maxCodeBits + 2> next{};
    unsigned code = 0;
    for (unsigned len = 1; len <= maxCodeBits; ++len) {
        code = (code + counts[len - 1]) << 1;
        next[len] = code;
    }
    for (std::size_t s = 0; s < symbolCount; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const unsigned value = next[len]++;
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((value >> b) & 1u) << (len - 1 - b);
        visit(static_cast<unsigned>(s), len, reversed);
    }
}

// Tables for skipping coded symbols without decoding them: each entry says how many bits the
// symbol at the front takes, its extra bits included, and what kind it is. An entry of 0 means
// the code is longer than the table or invalid: the general decode takes over.
constexpr unsigned skipLitlenBits = 11;
constexpr unsigned skipDistBits = 9;
constexpr std::uint16_t skipBitsMask = 63;
constexpr std::uint16_t literalEntry = 1u << 6;
constexpr std::uint16_t lengthEntry = 1u << 7;
constexpr std::uint16_t endOfBlockEntry = 1u << 8;
constexpr std::uint16_t distanceEntry = 1u << 6;

struct SkipTables {
    std::array<std::uint16_t, std::size_t{1} << skipLitlenBits> litlen{};
    std::array<std::uint16_t, std::size_t{1} << skipDistBits> dist{};

    void build(const std::uint8_t* litlenLengths, std::size_t litlenCount, const std::uint8_t* distLengths,
               std::size_t distCount) {
        litlen.fill(0);
        dist.fill(0);
        forEachCode(litlenLengths, litlenCount, [&](unsigned symbol, unsigned len, unsigned code) {
            if (len > skipLitlenBits || symbol > 285) return;
            std::uint16_t entry = 0;
            if (symbol < endOfBlock) {
                entry = static_cast<std::uint16_t>(literalEntry | len);
            } else if (symbol == endOfBlock) {
                entry = static_cast<std::uint16_t>(endOfBlockEntry | len);
            } else {
                entry = static_cast<std::uint16_t>(lengthEntry | (len + lengthExtraBits[symbol - 257]));
            }
            for (unsigned r = code; r < (1u << skipLitlenBits); r += 1u << len) litlen[r] = entry;
        });
        forEachCode(distLengths, distCount, [&](unsigned symbol, unsigned len, unsigned code) {
            if (len > skipDistBits || symbol >= 30) return;
            const auto entry = static_cast<std::uint16_t>(distanceEntry | (len + distExtraBits[symbol]));
            for (unsigned r = code; r < (1u << skipDistBits); r += 1u << len) dist[r] = entry;
        });
    }
};

using LitlenCode = HuffmanCode<litlenTableBits, 288>;
using DistCode = HuffmanCode<distTableBits, 32>;
using Precode = HuffmanCode<precodeTableBits, 19>;

struct BlockCodes {
    LitlenCode litlen;
    DistCode dist;
    SkipTables skip;
};

bool buildFixedCodes(BlockCodes& codes) {
    std::array<std::uint8_t, 288> litlen{};
    for (std::size_t s = 0; s < 288; ++s) litlen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::array<std::uint8_t, 32> dist{};
    dist.fill(5);
    if (!codes.litlen.build(litlen.data(), litlen.size()) || !codes.dist.build(dist.data(), dist.size())) return false;
    codes.skip.build(litlen.data(), litlen.size(), dist.data(), dist.size());
    return true;
}

bool readDynamicCodes(BitReader& in, BlockCodes& codes) {
    in.refill();
    const unsigned litlenCount = in.take(5) + 257;
    const unsigned distCount = in.take(5) + 1;
    const unsigned precodeCount = in.take(4) + 4;
    if (litlenCount > 286 || distCount > 30) return false;
    std::array<std::uint8_t, 19> precodeLengths{};
    in.refill();
    for (unsigned i = 0; i < precodeCount; ++i) precodeLengths[precodeOrder[i]] = static_cast<std::uint8_t>(in.take(3));
    Precode precode;
    if (!precode.build(precodeLengths.data(), precodeLengths.size())) return false;

    std::array<std::uint8_t, 286 + 30> lengths{};
    const unsigned total = litlenCount + distCount;
    for (unsigned i = 0; i < total;) {
        in.refill();
        if (in.exhausted()) return false;
        unsigned symbol = 0;
        const unsigned length = precode.decode(in.peek(), symbol);
        if (length == 0) return false;
        in.skip(length);
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        unsigned repeat = 0;
        if (symbol == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (symbol == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (repeat > total - i) return false;
        for (unsigned r = 0; r < repeat; ++r) lengths[i++] = value;
    }
    if (lengths[endOfBlock] == 0) return false;
    if (!codes.litlen.build(lengths.data(), litlenCount) ||
        !codes.dist.build(lengths.data() + litlenCount, distCount)) {
        return false;
    }
    codes.skip.build(lengths.data(), litlenCount, lengths.data() + litlenCount, distCount);
    return true;
}

// Skips one symbol by the general decode (codes longer than the skip tables, or invalid ones):
// false for an invalid code, `endOfBlockSeen` set at the end-of-block code.
bool skipSymbolSlowly(BitReader& in, const BlockCodes& codes, bool& endOfBlockSeen) {
    in.refill();
    unsigned symbol = 0;
    const unsigned length = codes.litlen.decode(in.peek(), symbol);
    if (length == 0 || symbol > 285) return false;
    in.skip(length);
    if (symbol < endOfBlock) return true;
    if (symbol == endOfBlock) {
        endOfBlockSeen = true;
        return true;
    }
    // A length code's extra bits, a distance code and its extra bits take up to 33 bits.
    in.refill();
    in.skip(lengthExtraBits[symbol - 257]);
    unsigned distSymbol = 0;
    const unsigned distLength = codes.dist.decode(in.peek(), distSymbol);
    if (distLength == 0 || distSymbol >= 30) return false;
    in.skip(distLength + distExtraBits[distSymbol]);
    return true;
}

// Skips the coded symbols of one block up to and including its end-of-block code. Works on a
// local copy of the reader so that its state stays in registers (the table loads could otherwise
// alias it and force every update out to memory).
[[gnu::always_inline]] inline bool skipSymbolsLocally(BitReader& in, const BlockCodes& codes) {
    constexpr std::uint64_t litlenMask = (std::uint64_t{1} << skipLitlenBits) - 1;
    constexpr std::uint64_t distMask = (std::uint64_t{1} << skipDistBits) - 1;
    const SkipTables& table = codes.skip;
    for (;;) {
        in.refill();
        if (in.exhausted()) return false;
        // After a refill 56 bits are buffered: three table codes of at most 11 bits each, or up
        // to two of them and a length code with its extra bits (at most 20).
        std::uint16_t entry = table.litlen[in.peek() & litlenMask];
        if (entry & literalEntry) {
            in.skip(entry & skipBitsMask);
            entry = table.litlen[in.peek() & litlenMask];
            if (entry & literalEntry) {
                in.skip(entry & skipBitsMask);
                entry = table.litlen[in.peek() & litlenMask];
                if (entry & literalEntry) {
                    in.skip(entry & skipBitsMask);
                    continue;
                }
            }
        }
        if (entry & lengthEntry) {
            in.skip(entry & skipBitsMask);
            in.refill();
            const std::uint16_t distance = table.dist[in.peek() & distMask];
            if (distance != 0) {
                in.skip(distance & skipBitsMask);
                continue;
            }
            unsigned distSymbol = 0;
            const unsigned distLength = codes.dist.decode(in.peek(), distSymbol);
            if (distLength == 0 || distSymbol >= 30) return false;
            in.skip(distLength + distExtraBits[distSymbol]);
            continue;
        }
        if (entry & endOfBlockEntry) {
            in.skip(entry & skipBitsMask);
            return true;
        }
        bool endOfBlockSeen = false;
        if (!skipSymbolSlowly(in, codes, endOfBlockSeen)) return false;
        if (endOfBlockSeen) return true;
    }
}

bool skipSymbols(BitReader& reader, const BlockCodes& codes) {
    BitReader local = reader;
    const bool ok = skipSymbolsLocally(local, codes);
    reader = local;
    return ok;
}

}  // namespace

std::optional<DeflateStreamEnd> findDeflateStreamEnd(std::span<const std::uint8_t> stream) {
    BitReader in(stream);
    std::optional<BlockCodes> fixedCodes;
    auto dynamicCodes = std::make_unique<BlockCodes>();
    for (;;) {
        in.refill();
        const std::uint64_t blockStart = in.position();
        const bool final = in.take(1) != 0;
        const unsigned type = in.take(2);
        if (type == 0) {
            const std::uint64_t aligned = (in.position() + 7) / 8;
            if (aligned + 4 > stream.size()) return std::nullopt;
            const unsigned length = readLittleEndian16(stream.data() + aligned);
            const unsigned complement = readLittleEndian16(stream.data() + aligned + 2);
            if ((length ^ 0xffffu) != complement || aligned + 4 + length > stream.size()) return std::nullopt;
            in.seek(aligned + 4 + length);
        } else if (type == 1) {
            if (!fixedCodes) {
                fixedCodes.emplace();
                if (!buildFixedCodes(*fixedCodes)) return std::nullopt;
            }
            if (!skipSymbols(in, *fixedCodes)) return std::nullopt;
        } else if (type == 2) {
            if (!readDynamicCodes(in, *dynamicCodes) || !skipSymbols(in, *dynamicCodes)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (in.exhausted()) return std::nullopt;
        if (final) return DeflateStreamEnd{blockStart, in.position()};
    }
}

bool makeStreamContinuable(std::vector<std::uint8_t>& stream) {
    const auto end = findDeflateStreamEnd(stream);
    if (!end || (end->endBit + 7) / 8 != stream.size()) return false;
    stream[end->finalBlockBit / 8] &= static_cast<std::uint8_t>(~(1u << (end->finalBlockBit % 8)));
    const unsigned usedBits = end->endBit % 8;
    if (usedBits != 0) stream.back() &= static_cast<std::uint8_t>((1u << usedBits) - 1);
    // The empty stored block: three zero header bits (not final, stored), zero padding up to
    // the byte boundary, then LEN = 0 and NLEN = 0xffff. Its header fits in the last byte's
    // padding when three or more bits are free there; otherwise it spills into a new byte.
    const unsigned freeBits = usedBits == 0 ? 0 : 8 - usedBits;
    if (freeBits < 3) stream.push_back(0);
    stream.insert(stream.end(), {0x00, 0x00, 0xff, 0xff});
    return true;
}

}  // namespace quorlin
