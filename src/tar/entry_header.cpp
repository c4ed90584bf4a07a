// Entry header reader: reads the next entry's header from the positioned
// reader into the current EntryInfo, and GNU long names ("././@LongLink")
// from the name blocks that follow such a header.

#include <string.h>

#include "data/data.h"
#include "locked_block.h"
#include "tar/tar.h"

namespace roroz {

const char LongLinkName[] = "././@LongLink";

namespace {

// Copies a text field up to its first NUL (at most its length) and ends it.
void CopyText(char *dst, const TarHeader &h, TarField f) {
    const uint32_t n = h.textLength(f);
    memcpy(dst, h.at(f), n);
    dst[n] = 0;
}

// The fields every header reading fills the same way: size, mtime, mode,
// checksum, owner and group.
Status FillFields(EntryInfo *e, const FilterProc *p, const TarHeader &h) {
    if (ParseOctalField64(h.at(TarHeader::Size), &e->size) != Status::Ok) return Status::BadHeader;
    // A size whose whole blocks are no signed 64-bit distance cannot be passed over.
    if (e->size > MaxEntrySize) return Status::BadHeader;
    if (ParseOctalField(h.at(TarHeader::Mtime), TarHeader::Mtime.length, &e->mtime) != Status::Ok)
        return Status::BadHeader;
    CopyText(e->mode, h, TarHeader::Mode);
    CopyText(e->checksum, h, TarHeader::Checksum);
    if (p->tarKind == RorozTarUstar) {
        CopyText(e->owner, h, TarHeader::UserName);
        CopyText(e->group, h, TarHeader::GroupName);
    } else {
        CopyText(e->owner, h, TarHeader::Uid);
        CopyText(e->group, h, TarHeader::Gid);
    }
    return Status::Ok;
}

char TypeFlagOf(const TarHeader &h) { return h.typeFlag() == 0 ? '0' : static_cast<char>(h.typeFlag()); }

// A header names a long name when its assembled name is "././@LongLink".
bool IsLongLink(const TarHeader &h, const FilterProc *p) {
    if (p->tarKind == RorozTarUstar && h.at(TarHeader::Prefix)[0] != 0) return false;
    const uint32_t n = h.textLength(TarHeader::Name);
    return n == sizeof LongLinkName - 1 && memcmp(h.at(TarHeader::Name), LongLinkName, n) == 0;
}

// The header reading, with the name built at `base` in the name buffer: an
// extended header's name, when one was given, waits in front of it.
Status ReadHeaderAt(EntryInfo *e, FilterProc *p, uint32_t base) {
    if (const Status s = ReadHeaderBlock(p); s != Status::Ok) return s;
    const TarHeader h{p->work};
    if (CheckTarHeader(h.block) != Status::Ok) return Status::BadHeader;
    if (h.allZero()) return Status::End;
    // A ustar name is the prefix, '/' and the name: up to 256 bytes, which
    // the buffer grows for as it does for a long name.
    const bool prefixed = p->tarKind == RorozTarUstar && h.at(TarHeader::Prefix)[0] != 0;
    const uint32_t prefixLen = prefixed ? h.textLength(TarHeader::Prefix) : 0;
    const uint32_t nameLen = h.textLength(TarHeader::Name);
    const uint32_t len = prefixed ? prefixLen + 1 + nameLen : nameLen;
    if (const Status s = GrowName(e, base + len); s != Status::Ok) return s;
    char *name = e->name + base;
    if (prefixed) {
        memcpy(name, h.at(TarHeader::Prefix), prefixLen);
        name[prefixLen] = '/';
    }
    memcpy(name + len - nameLen, h.at(TarHeader::Name), nameLen);
    name[len] = 0;

    const char *slash = static_cast<const char *>(memrchr(name, '/', len));
    e->baseOffset = static_cast<int16_t>(slash ? slash - name + 1 : 0);
    if (static_cast<uint32_t>(e->baseOffset) == len) {
        e->baseOffset = 0;
        e->typeFlag = '?';
    } else {
        e->typeFlag = TypeFlagOf(h);
    }
    return FillFields(e, p, h);
}

Status ReadLongNameAt(EntryInfo *e, FilterProc *p, uint32_t base) {
    for (;;) {
        if (const Status s = ReadHeaderBlock(p); s != Status::Ok) return s;
        if (TarHeader{p->work}.allZero()) return Status::End;
        e->name[base] = 0;
        uint32_t len = 0;
        for (;;) {
            const uint8_t *block = p->work;
            const bool full = block[BlockSize - 1] != 0;
            const void *nul = memchr(block, 0, BlockSize);
            const uint32_t textLen =
                nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - block) : BlockSize;
            const uint32_t needed = len + (full ? BlockSize : textLen);
            if (needed > MaxLongName) return Status::BadHeader;
            // Memory that runs out is a failure of the reading, not a bad header.
            if (const Status s = GrowName(e, base + needed); s != Status::Ok) return s;
            memcpy(e->name + base + len, block, textLen);
            len += textLen;
            e->name[base + len] = 0;
            if (!full) break;
            // A name of a multiple of 512 bytes ends in a block of zeros that
            // holds only its terminator; that block is not the end of the archive.
            if (const Status s = ReadHeaderBlock(p); s != Status::Ok) return s;
        }
        if (const Status s = ReadHeaderBlock(p); s != Status::Ok) return s;
        const TarHeader h{p->work};
        if (h.allZero()) return Status::End;
        // A second long-name header in a row: its name is the one that counts,
        // as the common readers take it.
        if (IsLongLink(h, p)) continue;
        e->baseOffset = 0;
        e->typeFlag = len == 0 ? '?' : TypeFlagOf(h);
        return FillFields(e, p, h);
    }
}

// What the extended headers gave, laid over the real header's fields.
void ApplyExtended(EntryInfo *e, const ExtendedValues &x, const TarHeader &real) {
    if (x.haveName) {
        e->name[x.nameLength] = 0;
        e->baseOffset = 0;
        e->typeFlag = x.nameLength == 0 ? '?' : TypeFlagOf(real);
    }
    if (x.haveSize) e->size = x.size;
    if (x.haveMtime) e->mtime = static_cast<uint32_t>(x.mtime);
    if (x.haveOwner) memcpy(e->owner, x.owner, sizeof e->owner);
    if (x.haveGroup) memcpy(e->group, x.group, sizeof e->group);
}

bool PaxSparse(const ExtendedValues &x) { return x.haveMajor || x.haveMinor || x.haveMap; }

} // namespace

Status ReadHeaderBlock(FilterProc *p) {
    const Status s = ReadChunk(p, BlockSize).status;
    return s == Status::End ? Status::BadHeader : s;
}

// Makes room for `needed` bytes plus a terminator, growing by 512 bytes at
// a time. A failed resize leaves the old block, locked, with its capacity
// and contents.
Status GrowName(EntryInfo *e, uint32_t needed) {
    auto name = LockedBlock<char>::Held(e->nameHandle, e->name);
    bool grown = true;
    while (grown && e->nameCapacity <= needed) {
        grown = name.Grow(e->nameCapacity + BlockSize);
        if (grown) e->nameCapacity += BlockSize;
    }
    e->name = name.get();
    return grown ? Status::Ok : Status::NoMemory;
}

Status ReadEntryHeader(EntryInfo *e, FilterProc *p) { return ReadHeaderAt(e, p, 0); }

Status ReadLongName(EntryInfo *e, FilterProc *p) { return ReadLongNameAt(e, p, 0); }

Status ReadEntry(FilterProc *p) {
    EntryInfo *e = &p->entry;
    p->entry.sparse = 0;
    ExtendedValues x{};
    for (;;) {
        const uint32_t base = x.haveName ? x.nameLength + 1 : 0;
        if (const Status s = ReadHeaderAt(e, p, base); s != Status::Ok) return s;
        // The long-name test comes first; only then the raw type byte.
        if (IsLongLink(TarHeader{p->work}, p)) {
            if (const Status s = ReadLongNameAt(e, p, base); s != Status::Ok) return s;
            break;
        }
        // Solaris tar writes its extended headers as 'X', in the same form.
        const uint8_t type = TarHeader{p->work}.typeFlag();
        if (type != 'x' && type != 'X') break;
        if (const Status s = ReadExtendedHeader(p, &x); s != Status::Ok) return s;
    }
    const TarHeader real{p->work};
    ApplyExtended(e, x, real);
    if (e->size > MaxEntrySize) return Status::BadHeader;
    if (PaxSparse(x)) return FinishPaxSparse(p, &x);
    if (real.typeFlag() == 'S') return ReadOldSparseMap(p);
    return Status::Ok;
}

uint64_t StoredSize(const FilterProc *p) {
    if (!p->entry.sparse) return p->entry.size;
    return LockedBlock<const SparseHead>(p->sparseHandle)->stored;
}

} // namespace roroz
