// Test-only tar header and archive builders (see tar_writer.h).
#include "tar_writer.h"

#include <cstring>
#include <stdexcept>

namespace roroz_test {

using namespace tarfield;

// Starting from zeros makes a field that is never set read as empty.
TarHeader::TarHeader() { std::memset(b_, 0, sizeof b_); }

// Returns a header without a checksum so that callers can still change fields; Finish must be
// called before it is added to an archive meant to be readable.
TarHeader TarHeader::File(const std::string &name, uint64_t size, TarMagic magic) {
    TarHeader h;
    h.SetName(name);
    h.SetOctal(kMode, kNumLen8, 0644);
    h.SetOctal(kUid, kNumLen8, 1000);
    h.SetOctal(kGid, kNumLen8, 1000);
    h.SetSize(size);
    h.SetMtime(1614834367);
    h.SetType('0');
    h.SetMagic(magic);
    // The owner names are left zero without a magic, as the plain old header has no such fields.
    if (magic != TarMagic::kNone) h.SetOwner("rz", "rzg");
    return h;
}

TarHeader &TarHeader::SetRaw(size_t offset, const void *bytes, size_t n) {
    // Comparing n with the space left, instead of adding offset and n, cannot wrap around for a
    // huge n.
    if (offset > 512 || n > 512 - offset) throw std::out_of_range("write past the header block");
    if (n) std::memcpy(b_ + offset, bytes, n);
    return *this;
}

TarHeader &TarHeader::SetByte(size_t offset, uint8_t b) { return SetRaw(offset, &b, 1); }

// Pads with zeros to the full width, which also wipes a longer earlier value. Text of exactly the
// field's width is accepted and then has no terminating NUL.
TarHeader &TarHeader::SetText(size_t offset, size_t width, const std::string &text) {
    if (text.size() > width) throw std::length_error("text longer than its field");
    std::vector<uint8_t> f(width, 0);
    std::memcpy(f.data(), text.data(), text.size());
    return SetRaw(offset, f.data(), width);
}

TarHeader &TarHeader::SetOctal(size_t offset, size_t width, uint64_t value) {
    // One position is kept for the NUL that SetText adds: 0644 in a field of 8 becomes "0000644"
    // and a zero byte.
    std::string digits(width - 1, '0');
    for (size_t i = width - 1; i-- > 0; value >>= 3) digits[i] = static_cast<char>('0' + (value & 7));
    // The loop shifts out three bits per digit, so anything left over here did not fit.
    if (value) throw std::overflow_error("value does not fit the octal field");
    return SetText(offset, width, digits);
}

TarHeader &TarHeader::SetBase256(size_t offset, size_t width, uint64_t value, bool negative) {
    std::vector<uint8_t> f(width, negative ? 0xFF : 0x00);
    // Writes at most the eight bytes a uint64_t has and never index 0, which holds the marker. In
    // a 12-byte field indexes 11 down to 4 are filled, and 1 to 3 keep the sign fill; 9 GiB puts
    // 0x02 at index 7 and 0x40 at index 8. A negative value is passed as its two's complement
    // bits.
    for (size_t i = width; i-- > 1 && (width - 1 - i) < 8;) {
        f[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    f[0] = negative ? 0xFF : 0x80;
    return SetRaw(offset, f.data(), width);
}

TarHeader &TarHeader::SetMagic(TarMagic m) {
    switch (m) {
    case TarMagic::kNone:
        return SetRaw(kMagic, "\0\0\0\0\0\0\0\0", 8);
    case TarMagic::kUstar:
        // The literal is split because "\000" would be read as one octal escape, losing the two
        // version digits.
        return SetRaw(kMagic,
                      "ustar\0"
                      "00",
                      8);
    case TarMagic::kOldGnu:
        // Here the two spaces and the NUL run across both the magic and the version field, so all
        // 8 bytes are written together.
        return SetRaw(kMagic, "ustar  \0", 8);
    }
    return *this;
}

TarHeader &TarHeader::SetOwner(const std::string &uname, const std::string &gname) {
    SetText(kUname, kOwnerLen, uname);
    return SetText(kGname, kOwnerLen, gname);
}

uint32_t TarHeader::UnsignedSum() const {
    uint32_t s = 0;
    // The checksum field counts as eight spaces whatever it holds, so the sum is the same before
    // and after the checksum is stored.
    for (size_t i = 0; i < 512; ++i) s += (i >= kChecksum && i < kChecksum + kChecksumLen) ? 0x20u : b_[i];
    return s;
}

int32_t TarHeader::SignedSum() const {
    int32_t s = 0;
    for (size_t i = 0; i < 512; ++i)
        s += (i >= kChecksum && i < kChecksum + kChecksumLen) ? 0x20 : static_cast<int8_t>(b_[i]);
    return s;
}

// Adds the block as 256 big-endian words modulo 65536. Unlike the two sums above, it includes the
// checksum field as stored.
uint16_t TarHeader::WordSum() const {
    uint32_t s = 0;
    for (size_t i = 0; i < 512; i += 2) s += (uint32_t(b_[i]) << 8) | b_[i + 1];
    return static_cast<uint16_t>(s);
}

TarHeader &TarHeader::Finish(ChecksumKind kind) {
    uint64_t v;
    switch (kind) {
    case ChecksumKind::kSigned:
        v = static_cast<uint64_t>(static_cast<uint32_t>(SignedSum()));
        break;
    case ChecksumKind::kWrong:
        v = UnsignedSum() + 1u;
        break;
    default:
        v = UnsignedSum();
        break;
    }
    std::string f(8, '\0');
    // Six octal digits hold up to 262143, more than the largest unsigned sum of 504 * 255 + 256 =
    // 128776. A sum of 5000 is stored as "011610", a NUL and a space.
    for (int i = 5; i >= 0; --i, v >>= 3) f[static_cast<size_t>(i)] = static_cast<char>('0' + (v & 7));
    f[6] = '\0';
    f[7] = ' ';
    return SetChecksumText(f);
}

TarHeader &TarHeader::SetChecksumText(const std::string &eight) {
    if (eight.size() != 8) throw std::length_error("checksum text must be 8 bytes");
    return SetRaw(kChecksum, eight.data(), 8);
}

TarHeader &TarHeader::MakeWordSumZero(size_t offset) {
    if (offset % 2 || offset > 510) throw std::out_of_range("word offset must be even and in the block");
    // The word is cleared first so that the sum covers only the rest of the block; its complement
    // then brings the total to zero. A remaining sum of 0x1234 needs 0xEDCC. The stored checksum
    // is not recomputed.
    b_[offset] = b_[offset + 1] = 0;
    uint16_t need = static_cast<uint16_t>(0x10000u - WordSum());
    b_[offset] = static_cast<uint8_t>(need >> 8);
    b_[offset + 1] = static_cast<uint8_t>(need & 0xFF);
    return *this;
}

TarBuilder &TarBuilder::Add(const TarHeader &h, const std::vector<uint8_t> &data) {
    out_.insert(out_.end(), h.data(), h.data() + 512);
    out_.insert(out_.end(), data.begin(), data.end());
    // The outer remainder keeps full blocks from growing: 6 bytes get 506 zeros, while 0 or 512
    // bytes get none. The header's size field is not compared with the data, so a test may make
    // them differ.
    out_.resize(out_.size() + (512 - data.size() % 512) % 512, 0);
    return *this;
}

TarBuilder &TarBuilder::AddFile(const std::string &name, const std::string &content, TarMagic magic) {
    TarHeader h = TarHeader::File(name, content.size(), magic);
    h.Finish();
    return Add(h, std::vector<uint8_t>(content.begin(), content.end()));
}

TarBuilder &TarBuilder::AddLongName(const std::string &longName, const TarHeader &real,
                                    const std::vector<uint8_t> &data) {
    TarHeader l;
    l.SetName("././@LongLink");
    l.SetOctal(kMode, kNumLen8, 0644);
    l.SetOctal(kUid, kNumLen8, 0);
    l.SetOctal(kGid, kNumLen8, 0);
    // The size includes the terminating NUL, which is appended to the name data below.
    l.SetSize(longName.size() + 1);
    l.SetMtime(0);
    l.SetType('L');
    l.SetMagic(TarMagic::kOldGnu);
    l.SetOwner("root", "root");
    l.Finish();
    std::vector<uint8_t> name(longName.begin(), longName.end());
    name.push_back(0);
    Add(l, name);
    return Add(real, data);
}

// Adds no padding, so a length that is not a multiple of 512 shifts the blocks added later off
// their boundaries.
TarBuilder &TarBuilder::AddRaw(const std::vector<uint8_t> &bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

TarBuilder &TarBuilder::AddZeroBlocks(size_t count) {
    out_.resize(out_.size() + 512 * count, 0);
    return *this;
}

TarBuilder &TarBuilder::PadToRecord(size_t record) {
    // An archive that already ends on a record boundary stays as it is; `record` must not be zero.
    out_.resize(out_.size() + (record - out_.size() % record) % record, 0);
    return *this;
}

TarHeader EntryHeader(const TarEntry &e, bool ustar) {
    TarHeader h;
    // Names that are too long are cut here, where SetText would throw. The full name can travel in
    // TarEntry's longName.
    h.SetName(e.name.substr(0, kNameLen));
    h.SetOctal(kMode, kNumLen8, 0644);
    h.SetOctal(kUid, kNumLen8, e.uid);
    h.SetOctal(kGid, kNumLen8, e.gid);
    // A given sizeField is stored as raw text, so a header can state a size that is malformed or
    // differs from the data.
    if (e.sizeField.empty())
        h.SetSize(e.data.size());
    else
        h.SetText(kSize, kNumLen12, e.sizeField);
    h.SetMtime(e.mtime);
    h.SetType(e.type);
    h.SetMagic(ustar ? TarMagic::kUstar : TarMagic::kOldGnu);
    h.SetOwner(e.uname.substr(0, kOwnerLen), e.gname.substr(0, kOwnerLen));
    h.SetPrefix(e.prefix.substr(0, kPrefixLen));
    h.Finish();
    return h;
}

std::vector<uint8_t> Tar(const std::vector<TarEntry> &entries, bool ustar, int endBlocks) {
    TarBuilder tar;
    for (const TarEntry &e : entries) {
        if (!e.longName.empty()) {
            // The copy keeps the owner and ids of the real entry. The prefix is cleared so that it
            // is not joined to the marker name, and sizeField so that the size is that of the long
            // name.
            TarEntry l = e;
            l.name = "././@LongLink";
            l.data = e.longName + std::string(1, '\0');
            l.type = 'L';
            l.mtime = 0;
            l.prefix.clear();
            l.sizeField.clear();
            tar.Add(EntryHeader(l, ustar), std::vector<uint8_t>(l.data.begin(), l.data.end()));
        }
        tar.Add(EntryHeader(e, ustar), std::vector<uint8_t>(e.data.begin(), e.data.end()));
    }
    tar.AddZeroBlocks(static_cast<size_t>(endBlocks));
    return tar.Bytes();
}

std::string TarMember(const std::string &name, const std::string &data, char type, uint32_t mtime) {
    TarEntry e(name, data);
    e.type = type;
    e.mtime = mtime;
    e.gid = 50;
    // Zero end blocks leave the result open, so several members can be joined as strings before
    // TarEnd closes the archive.
    const std::vector<uint8_t> b = Tar({e}, true, 0);
    return std::string(b.begin(), b.end());
}

std::string TarEnd() { return std::string(1024, '\0'); }

std::string PaxRecord(const std::string &key, const std::string &value) {
    const std::string body = " " + key + "=" + value + "\n";
    // The length counts its own digits, so it is raised until it fits. A body of 8 characters
    // gives 9 at once; a body of 9 tries 10, whose two digits make 11, and settles at 11.
    size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len) ++len;
    return std::to_string(len) + body;
}

std::vector<uint8_t> ZeroBlocks(size_t count) { return std::vector<uint8_t>(512 * count, 0); }

std::string PathOfLength(size_t length, const std::string &tag) {
    std::string p;
    size_t part = 0;
    while (p.size() < length) {
        size_t left = length - p.size();
        // A full component takes 200 characters and a slash, so it is used only if at least one
        // more character remains and the path never ends in a slash. Length 512 gives 201 + 201 +
        // 110.
        if (left > 201) {
            std::string c = tag + std::to_string(part++);
            c.resize(200, static_cast<char>('a' + part % 26));
            p += c + "/";
        } else {
            std::string c = tag + std::to_string(part);
            if (c.size() > left) c.resize(left);
            c.resize(left, 'z');
            p += c;
        }
    }
    return p;
}

} // namespace roroz_test
