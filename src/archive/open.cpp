// Open and identify: checks the input against the file kind the host names,
// finds out whether the data are a tar archive, takes the archive's name from
// the stream and leaves the instance ready for listing.

#include <string.h>

#include "archive/archive.h"
#include "data/compress_header.h"
#include "data/data.h"
#include "frame/frame.h"
#include "tar/tar.h"

namespace roroz {

namespace {

constexpr char TypeTar[] = "Tar";
constexpr char TypeCompress[] = "UNIX Compress";

// Reads up to n header bytes; a count above the request counts as the request.
uint16_t ReadHeaderBytes(HostStream *s, uint8_t *buf, uint16_t n) {
    uint32_t count = 0;
    s->read(s, buf, n, &count);
    uint16_t got = static_cast<uint16_t>(count);
    return got > n ? n : got;
}

// The compressed header and the first codes: Ok, or BadHeader.
Status CheckCompressed(FilterProc *p) {
    uint8_t magic[2] = {0, 0};
    uint8_t flags = 0;
    const uint16_t gotMagic = ReadHeaderBytes(p->stream, magic, 2);
    const uint16_t gotFlags = ReadHeaderBytes(p->stream, &flags, 1);
    const bool usable = InitDecoder(p, flags);
    if (gotMagic != 2 || gotFlags != 1 || !usable || magic[0] != Magic0 || magic[1] != Magic1)
        return Status::BadHeader;
    p->save.resumePos = StreamTellPos(p->stream);
    p->save.resumeOffset = 0;
    // No run of 9-bit codes can name a code beyond the ones defined so far.
    for (uint32_t i = p->firstFree; i <= 511; ++i) {
        const uint16_t code = ReadCode(p);
        if (p->atEnd) break;
        if (code > i) return Status::BadHeader;
    }
    return Status::Ok;
}

void TakeArchiveName(FilterProc *p) {
    HostStream *s = p->stream;
    char *name = p->archiveName;
    constexpr size_t last = sizeof p->archiveName - 1;
    s->info(s, StreamInfoName, name);
    // The last two bytes are made NUL, so that a name written without a
    // terminator ends inside the field, read as bytes or as 16-bit units.
    name[last - 1] = 0;
    name[last] = 0;
    uint32_t kind = 0;
    s->info(s, StreamInfoNameKind, &kind);
    if (kind == StreamNameWide) {
        UTswstrcpy(name, reinterpret_cast<const uint16_t *>(name));
        name[last] = 0;
    }
}

} // namespace

Status ProbeTar(FilterProc *p, int64_t pos, int64_t offset) {
    if (const Status s = SeekData(p, pos, offset, BlockSize); s != Status::Ok) return s;
    const ReadResult r = ReadChunk(p, BlockSize);
    // Decoded data that begin with a block of zeros are no tar archive: disk
    // images and many other files begin so, and an empty tar loses nothing
    // when it is listed as one file of zeros.
    if (r.count != BlockSize || p->atEnd || CheckTarHeader(p->work) != Status::Ok ||
        (p->compressed && TarHeader{p->work}.allZero()))
        p->tarKind = RorozTarNone;
    else
        p->tarKind = TarHeader{p->work}.isUstar() ? RorozTarUstar : RorozTarOld;
    return r.status == Status::ReadFailed ? Status::ReadFailed : Status::Ok;
}

Status OpenArchive(FilterProc *p, HostStream *stream, uint32_t fileKind, OpenInfo *info) {
    // Buffers still held from an earlier open would be lost by the clearing.
    ReleaseBuffers(p);
    memset(p, 0, DataAreaSize);
    p->charSet = info->overrideCharSet != 0 ? info->overrideCharSet : info->defaultCharSet;
    SetCharSet(p, p->charSet);
    p->stream = stream;
    // A stream that cannot rewind is read from where it stands, and what is
    // read there is checked as ever (the compress header, the tar header
    // test): the rewind's result need not be judged.
    StreamSeekTo(stream, 0, 0);
    p->fileKind = static_cast<int16_t>(fileKind);

    const char *typeName;
    if (p->fileKind == RorozKindCompress) {
        if (const Status s = CheckCompressed(p); s != Status::Ok) return s;
        p->compressed = 1;
        if (const Status s = AllocBuffers(p); s != Status::Ok) return s;
        LockBuffers(p);
        if (const Status s = ProbeTar(p, p->save.resumePos, p->save.resumeOffset); s != Status::Ok) {
            UnlockBuffers(p);
            return s;
        }
        typeName = p->tarKind != RorozTarNone ? TypeTar : TypeCompress;
    } else if (p->fileKind == RorozKindTar) {
        p->save.resumePos = StreamTellPos(stream);
        p->compressed = 0;
        p->save.resumeOffset = 0;
        if (const Status s = AllocBuffers(p); s != Status::Ok) return s;
        LockBuffers(p);
        const Status s = ProbeTar(p, p->save.resumePos, p->save.resumeOffset);
        if (s != Status::Ok || p->tarKind == RorozTarNone) {
            UnlockBuffers(p);
            return s != Status::Ok ? s : Status::BadHeader;
        }
        typeName = TypeTar;
    } else {
        return Status::Unsupported;
    }
    strcpy(info->typeName, typeName);
    info->kindClass = RorozKindClass;
    TakeArchiveName(p);
    p->entryPos = 0;
    p->entryOffset = 0;
    p->haveEntry = 0;
    UnlockBuffers(p);

    EntryInfo &e = p->entry;
    e.nameHandle = SYSNativeAlloc(NameBufferSize);
    if (e.nameHandle == 0) return Status::NoMemory;
    e.name = static_cast<char *>(SYSNativeLock(e.nameHandle));
    if (e.name == nullptr) {
        SYSNativeFree(e.nameHandle);
        e.nameHandle = 0;
        return Status::NoMemory;
    }
    e.nameCapacity = NameBufferSize;
    memset(e.name, 0, NameBufferSize);
    return Status::Ok;
}

} // namespace roroz
