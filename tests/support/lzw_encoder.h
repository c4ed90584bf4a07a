// Test-only LZW encoder and reference decoder for the UNIX compress (.Z) format.
//
// Both follow the layout that compress itself writes and reads:
//   - a three-byte header 1F 9D flags (flags: maxBits in bits 0-4, 0x80 = block mode);
//   - codes packed least significant bit first, 9 bits wide at the start of a run;
//   - codes written in groups of `width` bytes (eight codes to a group);
//   - when the width grows, and after a clear code, the rest of the current group
//     (counted from where that width's run began) is padding;
//   - the width grows once the decoder's next free code exceeds 2^width - 1
//     (with maxBits 9 this still takes the width to 10 when the dictionary fills).
// The encoder tracks the decoder's view of the dictionary, so every code is written
// at exactly the width a decoder will read it with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace roroz_test {

struct EncodeOptions {
    int maxBits = 16;              // 9..16
    bool blockMode = true;         // header bit 0x80; code 256 is the clear code
    std::vector<uint64_t> clearAt; // block mode: a clear code goes before the byte at
                                   // each of these input offsets (1..n; n means after
                                   // the last code); any order, duplicates ignored
    bool clearWhenFull = false;    // block mode: clear as soon as the dictionary fills
    bool padAtWidthChange = true;  // finish the old width's group when the width grows
    bool padAfterClear = true;     // finish the clear code's group
    int flagsOverride = -1;        // 0..255: write this flags byte instead (crafted headers)
};

// What the encoder did, for tests that need to know where things landed.
struct EncodeStats {
    uint64_t codes = 0; // codes written, clear codes included
    struct Clear {
        uint64_t inputOffset;  // decoded bytes before the clear code
        uint64_t codeBitPos;   // bit position of the clear code (from file offset 3)
        uint64_t resumeOffset; // file offset where the next run's first code starts
        int width;             // width the clear code was written with
    };
    std::vector<Clear> clears;
    std::vector<uint64_t> widthChangeOffsets; // file offset where each wider run starts
};

// Encodes data[0..n) as a complete .Z file. Throws std::invalid_argument on bad options.
std::vector<uint8_t> EncodeZ(const uint8_t *data, size_t n, const EncodeOptions &opt = {},
                             EncodeStats *stats = nullptr);
std::vector<uint8_t> EncodeZ(const std::vector<uint8_t> &data, const EncodeOptions &opt = {},
                             EncodeStats *stats = nullptr);

// Writes exact codes at exact widths, for crafted streams (codes beyond the
// dictionary, odd padding, truncated codes). Starts with the three header bytes.
class ZCodeWriter {
public:
    explicit ZCodeWriter(uint8_t flags);
    // Appends `code` (its low `width` bits), least significant bit first.
    void Put(uint32_t code, int width);
    // Pads with zero bits to the next boundary of a `width`-byte group counted from the
    // last group origin, then makes that point the new origin.
    void PadToGroup(int width);
    // Makes the current bit position the origin for PadToGroup.
    void SetGroupOrigin();
    // Pads with zero bits to the next byte boundary.
    void PadToByte();
    uint64_t BitPos() const { return bitPos_; }
    // The file so far; a partial last byte is included with its unused bits zero.
    std::vector<uint8_t> Bytes() const;

private:
    std::vector<uint8_t> out_;
    uint64_t bitPos_ = 0; // bits after the header
    uint64_t origin_ = 0;
};

struct DecodeOptions {
    bool padAtWidthChange = true;           // as compress -d: skip to the group boundary when the width grows
    bool padAfterClear = true;              // skip the rest of the clear code's group
    uint64_t maxOutput = uint64_t(1) << 32; // stop with an error beyond this many bytes
};

struct ZClearPoint {
    uint64_t codeBitPos;   // bit position of the clear code, counted from file offset 3
    uint64_t groupStart;   // file offset of the group that holds the clear code
    int slot;              // the clear code's index in its group, 0..7
    int width;             // width of the clear code
    uint64_t resumeOffset; // file offset where decoding resumes (a restart point)
    uint64_t outputOffset; // decoded bytes before the clear code
};

struct DecodeResult {
    bool ok = false;
    std::string error; // set when !ok
    int maxBits = 0;
    bool blockMode = false;
    std::vector<uint8_t> data; // decoded bytes (up to the error, if any)
    std::vector<ZClearPoint> clears;
    uint64_t codes = 0;        // codes read, clear codes included
    uint64_t trailingBits = 0; // bits after the last whole code
};

// Decodes a .Z file the way compress -d reads it: groups counted from the start of
// each width's run, padding skipped at width changes and after clear codes, only
// whole codes decoded (a partial last code is ignored). A run's first code must be a
// byte code; any other code must not exceed the next free code.
DecodeResult DecodeZ(const uint8_t *data, size_t n, const DecodeOptions &opt = {});
DecodeResult DecodeZ(const std::vector<uint8_t> &data, const DecodeOptions &opt = {});

} // namespace roroz_test
