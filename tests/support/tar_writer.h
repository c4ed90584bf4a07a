// Test-only helpers that build tar header blocks and archives by hand, field by field,
// for crafted cases the real tools never write (wrong or signed checksums, base-256
// numbers, blank fields, odd magic, long-name entries of any length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace roroz_test {

// Header field offsets and widths.
namespace tarfield {
constexpr size_t kName = 0, kNameLen = 100;
constexpr size_t kMode = 100, kUid = 108, kGid = 116, kNumLen8 = 8;
constexpr size_t kSize = 124, kMtime = 136, kNumLen12 = 12;
constexpr size_t kChecksum = 148, kChecksumLen = 8;
constexpr size_t kTypeFlag = 156;
constexpr size_t kLinkName = 157, kLinkNameLen = 100;
constexpr size_t kMagic = 257, kMagicLen = 6, kVersion = 263, kVersionLen = 2;
constexpr size_t kUname = 265, kGname = 297, kOwnerLen = 32;
constexpr size_t kPrefix = 345, kPrefixLen = 155;
} // namespace tarfield

enum class TarMagic {
    kNone,   // old v7 header: magic and version all NUL
    kUstar,  // "ustar\0" "00"
    kOldGnu, // "ustar  \0" (GNU tar's oldgnu and gnu formats)
};

enum class ChecksumKind {
    kUnsigned, // sum of the bytes as 0..255, checksum field counted as spaces
    kSigned,   // the same sum over bytes as -128..127
    kWrong,    // the unsigned sum plus one
};

class TarHeader {
public:
    TarHeader(); // 512 zero bytes

    // A filled header as GNU tar writes it: mode 0644, uid/gid 1000, owner rz/rzg,
    // mtime 1614834367 (2021-03-04 05:06:07 UTC), type '0', the given magic. The
    // checksum is not yet computed: call Finish.
    static TarHeader File(const std::string &name, uint64_t size, TarMagic magic = TarMagic::kUstar);

    // Raw access: any bytes at any offset (the block is 512 bytes; writes past it throw).
    TarHeader &SetRaw(size_t offset, const void *bytes, size_t n);
    TarHeader &SetByte(size_t offset, uint8_t b);
    // Text into a field of `width` bytes: copied, then NUL-padded; a text of exactly
    // `width` bytes has no NUL; a longer one throws.
    TarHeader &SetText(size_t offset, size_t width, const std::string &text);
    // Octal in the usual writer form: width-1 zero-padded digits then NUL. Throws if
    // the value needs more digits.
    TarHeader &SetOctal(size_t offset, size_t width, uint64_t value);
    // Base-256: first byte 0x80 (0xFF for negative), the value big-endian in the rest.
    TarHeader &SetBase256(size_t offset, size_t width, uint64_t value, bool negative = false);

    TarHeader &SetName(const std::string &n) { return SetText(tarfield::kName, tarfield::kNameLen, n); }
    TarHeader &SetPrefix(const std::string &p) { return SetText(tarfield::kPrefix, tarfield::kPrefixLen, p); }
    TarHeader &SetSize(uint64_t v) { return SetOctal(tarfield::kSize, tarfield::kNumLen12, v); }
    TarHeader &SetMtime(uint64_t v) { return SetOctal(tarfield::kMtime, tarfield::kNumLen12, v); }
    TarHeader &SetType(char t) { return SetByte(tarfield::kTypeFlag, static_cast<uint8_t>(t)); }
    TarHeader &SetMagic(TarMagic m);
    TarHeader &SetOwner(const std::string &uname, const std::string &gname);

    // Sums over the block as it stands, the checksum field counted as eight spaces.
    uint32_t UnsignedSum() const;
    int32_t SignedSum() const;
    // Big-endian 16-bit word sum of all 512 bytes, modulo 65536.
    uint16_t WordSum() const;

    // Writes the checksum field as GNU tar does: six octal digits, NUL, space.
    TarHeader &Finish(ChecksumKind kind = ChecksumKind::kUnsigned);
    // Writes the checksum field's eight bytes exactly as given.
    TarHeader &SetChecksumText(const std::string &eight);
    // Changes the two bytes at `offset` (an even offset in the padding 500..511 by
    // default) so that WordSum() becomes 0, whatever the checksum field says.
    TarHeader &MakeWordSumZero(size_t offset = 510);

    const uint8_t *data() const { return b_; }
    uint8_t *data() { return b_; }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(b_, b_ + 512); }

private:
    uint8_t b_[512];
};

// Builds a whole archive from blocks.
class TarBuilder {
public:
    // A header then `data` padded with zeros to whole blocks.
    TarBuilder &Add(const TarHeader &h, const std::vector<uint8_t> &data = {});
    TarBuilder &AddFile(const std::string &name, const std::string &content, TarMagic magic = TarMagic::kUstar);
    // A GNU long-name entry as GNU tar writes it: a "././@LongLink" header of type 'L'
    // (size = name length + 1, owner root/root, mode 0644, uid/gid 0, mtime 0), the name
    // and its NUL padded to whole blocks; then `real` (whose own name field is left
    // as given) and `data`.
    TarBuilder &AddLongName(const std::string &longName, const TarHeader &real, const std::vector<uint8_t> &data = {});
    TarBuilder &AddRaw(const std::vector<uint8_t> &bytes);
    TarBuilder &AddZeroBlocks(size_t count = 2);
    // Zero-pads to a multiple of `record` bytes (GNU tar uses 10240).
    TarBuilder &PadToRecord(size_t record = 10240);
    const std::vector<uint8_t> &Bytes() const { return out_; }

private:
    std::vector<uint8_t> out_;
};

// One entry of a crafted archive, for Tar(): an ordinary file unless its fields
// say otherwise. Texts longer than their fields are cut to fit.
struct TarEntry {
    TarEntry(std::string n = "", std::string d = "") : name(std::move(n)), data(std::move(d)) {}
    std::string name;
    std::string data;
    char type = '0';
    uint32_t mtime = 1234567890;
    uint32_t uid = 1000, gid = 20;
    std::string prefix;    // ustar prefix field
    std::string longName;  // emitted as a "././@LongLink" entry first, owned as this one
    std::string sizeField; // raw bytes of the size field (NUL-padded) instead of the octal size
    std::string uname = "alice", gname = "staff";
};

// The header of `e`, checksum written: mode 0644, ustar magic or, when `ustar` is
// false, the old GNU "ustar  ".
TarHeader EntryHeader(const TarEntry &e, bool ustar = true);

// A tar archive of `entries`, each a header and its data in whole blocks, then
// `endBlocks` zero blocks.
std::vector<uint8_t> Tar(const std::vector<TarEntry> &entries, bool ustar = true, int endBlocks = 2);

// One ustar member (header and padded data) as a string: owner alice/staff,
// uid/gid 1000/50, the name cut to 100 bytes. Crafted names are the point: no checks.
std::string TarMember(const std::string &name, const std::string &data, char type = '0',
                      uint32_t mtime = 1714566896);
// The end of an archive: two zero blocks.
std::string TarEnd();

// One pax extended-header record "LEN KEY=VALUE\n", LEN counting the whole record.
std::string PaxRecord(const std::string &key, const std::string &value);

// `count` blocks of 512 zero bytes.
std::vector<uint8_t> ZeroBlocks(size_t count);

// A deterministic relative path of exactly `length` bytes whose components are at
// most 200 bytes (`tag` starts it, so different tags give different paths).
std::string PathOfLength(size_t length, const std::string &tag = "p");

} // namespace roroz_test
