// Test-only LZW encoder and reference decoder for .Z files (see lzw_encoder.h).
#include "lzw_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace roroz_test {
namespace {

// Only block mode reserves this code. Without it, 256 is an ordinary code and the first free
// dictionary entry, which is why both directions start at 257 or 256.
constexpr uint32_t kClear = 256;

// Bit sink shared by the encoder and ZCodeWriter: bits after the 3-byte header.
class BitSink {
public:
    explicit BitSink(std::vector<uint8_t> *out) : out_(out) {}
    // Bits are only ever ORed in, so this relies on resize filling new bytes with zero. Code 256
    // at width 9 and bit position 0 leaves file byte 3 zero and sets bit 0 of byte 4.
    void Put(uint32_t code, int width, uint64_t *bitPos) {
        for (int i = 0; i < width; ++i) {
            uint64_t bit = *bitPos + static_cast<uint64_t>(i);
            size_t byte = 3 + static_cast<size_t>(bit >> 3);
            if (out_->size() <= byte) out_->resize(byte + 1, 0);
            if ((code >> i) & 1u) (*out_)[byte] = static_cast<uint8_t>((*out_)[byte] | (1u << (bit & 7)));
        }
        *bitPos += static_cast<uint64_t>(width);
    }
    // Rounding a bit position up reserves padding without storing it. This makes the trailing
    // padding real bytes, and it never shrinks the buffer.
    void Extend(uint64_t bitPos) {
        size_t bytes = 3 + static_cast<size_t>((bitPos + 7) >> 3);
        if (out_->size() < bytes) out_->resize(bytes, 0);
    }

private:
    std::vector<uint8_t> *out_;
};

// Requires pos >= origin (the subtraction is unsigned) and a nonzero width. A position already on
// a boundary stays put. With width 9 a group is 72 bits, so from origin 0 position 81 moves to
// 144.
uint64_t RoundToGroup(uint64_t pos, uint64_t origin, int width) {
    uint64_t g = static_cast<uint64_t>(width) * 8;
    uint64_t d = pos - origin;
    return origin + (d + g - 1) / g * g;
}

// (prefix code, byte) -> code, cleared in O(1) by bumping a generation.
class Dictionary {
public:
    Dictionary() : keys_(kSize, 0), codes_(kSize, 0), gens_(kSize, 0) {}
    void Clear() { ++gen_; }
    // The first stale slot ends the search. That is sound because single entries are never
    // removed, and the search terminates because the table never fills.
    int Find(uint32_t prefix, uint8_t c) const {
        uint32_t key = Key(prefix, c);
        for (uint32_t h = Hash(key);; h = (h + 1) & (kSize - 1)) {
            if (gens_[h] != gen_) return -1;
            if (keys_[h] == key) return codes_[h];
        }
    }
    // The pair must not be present already, since duplicates are not looked for. EncodeZ adds only
    // after a failed Find, with codes below 65536, so the 16-bit cast loses nothing.
    void Add(uint32_t prefix, uint8_t c, uint32_t code) {
        uint32_t key = Key(prefix, c);
        uint32_t h = Hash(key);
        while (gens_[h] == gen_) h = (h + 1) & (kSize - 1);
        gens_[h] = gen_;
        keys_[h] = key;
        codes_[h] = static_cast<uint16_t>(code);
    }

private:
    static constexpr uint32_t kSize = 1u << 18; // load stays below 1/4
    static uint32_t Key(uint32_t prefix, uint8_t c) { return (prefix << 8) | c; }
    // Shifting by 14 keeps the top 18 bits of the product, exactly the index range of kSize. The
    // two must change together.
    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 14; }
    std::vector<uint32_t> keys_;
    std::vector<uint16_t> codes_;
    std::vector<uint32_t> gens_;
    uint32_t gen_ = 1;
};

} // namespace

std::vector<uint8_t> EncodeZ(const uint8_t *data, size_t n, const EncodeOptions &opt, EncodeStats *stats) {
    if (opt.maxBits < 9 || opt.maxBits > 16) throw std::invalid_argument("maxBits must be 9..16");
    if (!opt.blockMode && (!opt.clearAt.empty() || opt.clearWhenFull))
        throw std::invalid_argument("clear codes need block mode");
    if (opt.flagsOverride > 255) throw std::invalid_argument("flagsOverride must be a byte");

    EncodeStats local;
    EncodeStats &st = stats ? *stats : local;
    st = EncodeStats{};

    // An override changes only the header byte. The codes that follow still obey maxBits and
    // blockMode.
    std::vector<uint8_t> out = {
        0x1F, 0x9D,
        static_cast<uint8_t>(opt.flagsOverride >= 0 ? opt.flagsOverride : (opt.maxBits | (opt.blockMode ? 0x80 : 0)))};
    BitSink sink(&out);
    uint64_t bitPos = 0;

    // The main loop compares against one pending offset and moves on only when it matches, so the
    // list must be ascending and free of duplicates and zeros: {5, 3, 5, 0} becomes 3, 5. Offsets
    // beyond n never match.
    std::vector<uint64_t> clears = opt.clearAt;
    std::sort(clears.begin(), clears.end());
    clears.erase(std::unique(clears.begin(), clears.end()), clears.end());
    size_t nextClear = 0;
    while (nextClear < clears.size() && clears[nextClear] == 0) ++nextClear; // nothing precedes offset 0

    const uint32_t first = opt.blockMode ? 257 : 256;
    const uint32_t ceiling = 1u << opt.maxBits;
    int width = 9;
    uint32_t limit = 511;
    uint32_t decNext = first; // the decoder's next free code
    uint32_t encNext = first; // ours (one ahead of the decoder's within a run)
    uint64_t origin = 0;      // where the current width's run began
    bool runFirst = true;
    Dictionary dict;

    // Without block mode, decNext passes 511 after 257 codes, so 2313 bits are padded to 2376. In
    // block mode it takes 256 codes, which already end on a group boundary.
    auto growIfNeeded = [&]() {
        if (decNext <= limit) return;
        if (opt.padAtWidthChange) bitPos = RoundToGroup(bitPos, origin, width);
        origin = bitPos;
        ++width;
        // At the final width the limit is the ceiling itself, which decNext can reach but not
        // exceed, so the width stops growing there.
        limit = (width == opt.maxBits) ? ceiling : (1u << width) - 1;
        st.widthChangeOffsets.push_back(3 + ((bitPos + 7) >> 3));
    };
    auto emit = [&](uint32_t code) {
        sink.Put(code, width, &bitPos);
        ++st.codes;
        // A decoder has no previous string to extend at the first code of a run, so that code
        // defines no entry and decNext stays.
        if (runFirst) {
            runFirst = false;
            return;
        }
        if (decNext < ceiling) {
            ++decNext;
            growIfNeeded();
        }
    };
    // The clear code and its padding use the old width and origin, so both must be written before
    // the reset. Dictionary and counters are reset together, or later matches would yield codes
    // the decoder no longer has.
    auto clear = [&](uint64_t inputOffset) {
        uint64_t codePos = bitPos;
        int w = width;
        sink.Put(kClear, width, &bitPos);
        ++st.codes;
        if (opt.padAfterClear) bitPos = RoundToGroup(bitPos, origin, width);
        origin = bitPos;
        width = 9;
        limit = 511;
        decNext = encNext = first;
        runFirst = true;
        dict.Clear();
        st.clears.push_back({inputOffset, codePos, 3 + ((bitPos + 7) >> 3), w});
    };

    // Empty input yields just the three header bytes.
    if (n > 0) {
        uint32_t w = data[0];
        for (size_t i = 1; i < n; ++i) {
            uint8_t c = data[i];
            if (nextClear < clears.size() && clears[nextClear] == i) {
                ++nextClear;
                // The pending string goes out first, so that exactly i bytes precede the clear. No
                // entry is added for w and c, because c opens the new run.
                emit(w);
                clear(i);
                w = c;
                continue;
            }
            int found = dict.Find(w, c);
            if (found >= 0) {
                w = static_cast<uint32_t>(found);
                continue;
            }
            emit(w);
            // Once full, the dictionary is frozen but still used for matches, unless clearWhenFull
            // empties it here. After that clear, c still becomes the new pending string below.
            if (encNext < ceiling) {
                dict.Add(w, c, encNext++);
                if (encNext == ceiling && opt.clearWhenFull && opt.blockMode) clear(i);
            }
            w = c;
        }
        emit(w);
        if (nextClear < clears.size() && clears[nextClear] == n) clear(n);
    }
    sink.Extend(bitPos);
    return out;
}

std::vector<uint8_t> EncodeZ(const std::vector<uint8_t> &data, const EncodeOptions &opt, EncodeStats *stats) {
    return EncodeZ(data.data(), data.size(), opt, stats);
}

ZCodeWriter::ZCodeWriter(uint8_t flags) : out_{0x1F, 0x9D, flags} {}

void ZCodeWriter::Put(uint32_t code, int width) {
    if (width < 1 || width > 16) throw std::invalid_argument("width must be 1..16");
    BitSink(&out_).Put(code, width, &bitPos_);
}

void ZCodeWriter::PadToGroup(int width) {
    bitPos_ = RoundToGroup(bitPos_, origin_, width);
    origin_ = bitPos_;
    BitSink(&out_).Extend(bitPos_);
}

// Adds no padding, so a later PadToGroup counts its groups from this very bit, even in mid-byte.
void ZCodeWriter::SetGroupOrigin() { origin_ = bitPos_; }

// Leaves the group origin where it was.
void ZCodeWriter::PadToByte() {
    bitPos_ = (bitPos_ + 7) & ~uint64_t(7);
    BitSink(&out_).Extend(bitPos_);
}

std::vector<uint8_t> ZCodeWriter::Bytes() const { return out_; }

DecodeResult DecodeZ(const uint8_t *data, size_t n, const DecodeOptions &opt) {
    DecodeResult r;
    if (n < 3) {
        r.error = "short header";
        return r;
    }
    if (data[0] != 0x1F || data[1] != 0x9D) {
        r.error = "bad magic";
        return r;
    }
    if (data[2] & 0x60) {
        r.error = "reserved flag bits set";
        return r;
    }
    r.maxBits = data[2] & 0x1F;
    r.blockMode = (data[2] & 0x80) != 0;
    if (r.maxBits < 9 || r.maxBits > 16) {
        r.error = "maxBits out of range";
        return r;
    }

    const uint8_t *p = data + 3;
    const uint64_t totalBits = static_cast<uint64_t>(n - 3) * 8;
    const uint32_t first = r.blockMode ? 257 : 256;
    const uint32_t ceiling = 1u << r.maxBits;
    std::vector<uint16_t> prefix(65536, 0);
    std::vector<uint8_t> suffix(65536, 0);
    for (uint32_t i = 0; i < 256; ++i) suffix[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> stack;

    uint64_t pos = 0, origin = 0;
    int width = 9;
    uint32_t limit = 511, next = first;
    // -1 marks the start of a run, when there is no previous string to extend.
    int64_t prev = -1;
    uint8_t firstChar = 0;

    auto read = [&](uint32_t *code) {
        // Padding may have moved pos past the end. The test then fails as it does for a partial
        // code, and pos is left unchanged for the trailing bit count.
        if (pos + static_cast<uint64_t>(width) > totalBits) return false;
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) {
            uint64_t bit = pos + static_cast<uint64_t>(i);
            v |= static_cast<uint32_t>((p[bit >> 3] >> (bit & 7)) & 1u) << i;
        }
        *code = v;
        pos += static_cast<uint64_t>(width);
        return true;
    };
    // The result keeps the bytes decoded so far. The reported count includes the offending code,
    // and the bit position is the one after it.
    auto fail = [&](const std::string &why) {
        r.error = why + " (code " + std::to_string(r.codes) + ", bit " + std::to_string(pos) + ")";
        return r;
    };

    uint32_t code;
    while (true) {
        uint64_t codePos = pos;
        if (!read(&code)) break;
        ++r.codes;
        // After a clear code a clear code starts the run again, as compress
        // -d reads it; at the start of the data it is no byte.
        const bool clearAgain =
            r.blockMode && code == kClear && !r.clears.empty() && r.clears.back().outputOffset == r.data.size();
        if (prev < 0 && !clearAgain) {
            if (code >= 256) return fail("first code of a run is not a byte");
            r.data.push_back(static_cast<uint8_t>(code));
            prev = code;
            firstChar = static_cast<uint8_t>(code);
            continue;
        }
        if (r.blockMode && code == kClear) {
            ZClearPoint cp;
            cp.codeBitPos = codePos;
            // These fields need the old width and origin, hence the reset further down. With
            // origin 0 and width 9, a clear at bit 81 gives groupStart 12 and slot 1.
            uint64_t g = static_cast<uint64_t>(width) * 8;
            cp.groupStart = 3 + (origin + (codePos - origin) / g * g) / 8;
            cp.slot = static_cast<int>(((codePos - origin) / static_cast<uint64_t>(width)) % 8);
            cp.width = width;
            if (opt.padAfterClear) pos = RoundToGroup(pos, origin, width);
            origin = pos;
            cp.resumeOffset = 3 + ((pos + 7) >> 3);
            cp.outputOffset = r.data.size();
            r.clears.push_back(cp);
            width = 9;
            limit = 511;
            next = first;
            prev = -1;
            continue;
        }
        // With maxBits 9 the dictionary's size is still the code being
        // defined; what would follow it has no entry.
        if (code > next || (code == next && static_cast<uint32_t>(prev) >= ceiling))
            return fail("code beyond the dictionary");
        stack.clear();
        uint32_t s = code;
        // The code names the entry this step is about to define: the previous string plus its own
        // first byte. Codes 97, 257 in block mode thus decode to "a", then "aa".
        if (code == next) {
            stack.push_back(firstChar);
            s = static_cast<uint32_t>(prev);
        }
        // An entry's prefix is always a lower code than its own, so the walk ends at a byte. It
        // collects the string backwards, hence the reversed copy below.
        while (s >= 256) {
            stack.push_back(suffix[s]);
            s = prefix[s];
        }
        stack.push_back(static_cast<uint8_t>(s));
        firstChar = static_cast<uint8_t>(s);
        if (r.data.size() + stack.size() > opt.maxOutput) return fail("output limit");
        r.data.insert(r.data.end(), stack.rbegin(), stack.rend());
        // This growth must mirror growIfNeeded in the encoder step for step, or the two sides
        // disagree on the next code's width.
        if (next < ceiling) {
            prefix[next] = static_cast<uint16_t>(prev);
            suffix[next] = firstChar;
            ++next;
            if (next > limit) {
                if (opt.padAtWidthChange) pos = RoundToGroup(pos, origin, width);
                origin = pos;
                ++width;
                limit = (width == r.maxBits) ? ceiling : (1u << width) - 1;
            }
        }
        prev = code;
    }
    r.trailingBits = totalBits > pos ? totalBits - pos : 0;
    r.ok = true;
    return r;
}

DecodeResult DecodeZ(const std::vector<uint8_t> &data, const DecodeOptions &opt) {
    return DecodeZ(data.data(), data.size(), opt);
}

} // namespace roroz_test
