// The reference host: loads roroz_edo.so, drives it the way a document host
// does, and turns what its output routines receive into plain records.
//
// Every test above the unit level and the roroz tool go through this library,
// so the module is always exercised through its C ABI.
#ifndef ROROZ_HOST_H
#define ROROZ_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "roroz/host_abi.h"

namespace roroz::host {

// ---- the loaded module ----
struct Module {
    void *dl = nullptr;
    std::string path;                   // where it was loaded from
    void *routines[FilterRoutineSlots] = {};
    const uint8_t *overlayId = nullptr; // VwZOverlayId, 72 bytes
    const uint8_t *zInit = nullptr;     // ZInit, 170 bytes
    const char *const *version = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwGetRtnsFn getRtns = nullptr;
    // Typed views of the routine table, filled by Load.
    VwStreamOpenFn streamOpen = nullptr;
    VwStreamSectionFn streamSection = nullptr;
    VwStreamReadFn streamRead = nullptr;
    VwGetDataFn getData = nullptr;
    VwSetDataFn setData = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
    VwStreamCloseFn streamClose = nullptr;
    VwDoSpecialFn doSpecial = nullptr; // null when tableVersion is below 19

    Module() = default;
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module();
};

// Loads the module from path; when path is empty, from the ROROZ_MODULE
// environment variable, else from "../lib/roroz_edo.so" relative to the
// running executable's directory and then "roroz_edo.so" next to it.
// tableVersion is handed to VwGetRtns. Returns null with *error set on failure.
std::unique_ptr<Module> LoadModule(const std::string &path, std::string *error,
                                   uint32_t tableVersion = 30);

// The marker text behind `version` (the bytes after its leading NUL).
std::string ModuleVersionMarker(const Module &m);

// What the module says about itself: its exported kind records and the
// VwGetInfo items.
struct KindRecord {
    uint16_t fileKind = 0;
    uint8_t kindClass = 0;
    std::string typeName;
};
struct ModuleFacts {
    std::vector<KindRecord> kinds;      // from VwZOverlayId
    std::vector<uint16_t> infoKinds;    // VwGetInfo item 7
    std::string buildDate, buildTime;   // items 8 and 9
    uint16_t saveDataSize = 0;          // item 1
    uint16_t dataAreaSize = 0;          // item 2
    uint16_t zInitSize = 0;             // item 3
    std::string marker;                 // ModuleVersionMarker
};
ModuleFacts DescribeModule(const Module &m);

// ---- streams ----
// Counts of the operations a stream served, for tests and benchmarks.
struct StreamStats {
    uint32_t reads = 0, seeks = 0, tells = 0, seek64s = 0, tell64s = 0, infos = 0;
    uint32_t systemReads = 0; // reads that reached the file (FileStream)
    uint64_t bytesRead = 0;
    uint64_t furthest = 0;    // the furthest position a read reached (memory and file streams)
};

// A HostStream with the host's data behind the operation table. The module
// sees frame.ops; the operations find their object through frame.owner.
struct Stream {
    struct Frame {
        HostStream ops;
        Stream *owner;
    };
    Frame frame{};
    StreamStats stats;

    Stream() { frame.owner = this; }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    virtual ~Stream() = default;
    HostStream *get() { return &frame.ops; }
    static Stream *Of(HostStream *s) { return reinterpret_cast<Frame *>(s)->owner; }
};

// A stream over bytes in memory (copied), with 64-bit operations, named `name`.
std::unique_ptr<Stream> MemoryStream(std::vector<uint8_t> bytes, std::string name = "");
// A buffered stream over a file, with 64-bit operations; null when it cannot
// be opened (errno kept). Its name (info 3) is the file's base name. Reads
// are served from a 64 KiB buffer.
std::unique_ptr<Stream> FileStream(const std::string &path);
// The same over an open descriptor, which the stream then owns; reads use
// pread, so the descriptor's own offset is neither used nor moved.
std::unique_ptr<Stream> FileStream(int fd, std::string name);

// A stream of `size` bytes that `fill` makes on demand: it writes the `count`
// bytes from `pos` to `out` (never past `size`). For content too large to
// hold, such as a synthetic archive of many GiB.
using StreamFill = std::function<void(uint64_t pos, uint8_t *out, size_t count)>;
std::unique_ptr<Stream> CallbackStream(uint64_t size, StreamFill fill, std::string name = "");

// A stream over data that `read` serves at any offset: it copies up to
// `count` bytes from `pos` to `out` and returns how many it copied, fewer
// only where the data end or cannot be had (a read the module then finds
// short). Its length is not known, so a seek from the end fails. For data
// that another thread produces as they are read.
using StreamReadAt = std::function<size_t(uint64_t pos, uint8_t *out, size_t count)>;
std::unique_ptr<Stream> ReadAtStream(StreamReadAt read, std::string name = "");
// The same over data of `size` bytes, read ahead in blocks of 64 KiB as a
// file stream reads its file, for data that `read` serves at a cost per call.
std::unique_ptr<Stream> BufferedReadAtStream(uint64_t size, StreamReadAt read, std::string name = "");

// ---- file kinds ----
// The kind a host would give the module for a file that starts with `head`:
// RorozKindCompress for the compress magic 1F 9D, RorozKindTar for a first block that is a tar
// header with a valid checksum, else 0.
uint32_t DetectKind(const uint8_t *head, size_t size);
// Reads the head of `stream` from its start, detects its kind into *kind (0:
// neither), and moves the stream back to its start. Returns false, with
// *kind 0, when a read or a seek of the stream fails.
bool DetectStreamKind(HostStream *stream, uint32_t *kind);

// ---- records ----
struct Record {
    uint32_t number = 0;      // record number, from 0, as the module counts them
    std::string name;         // UTF-8
    uint64_t size = 0;        // tar records only
    uint32_t dosDateTime = 0; // tar records only
    std::string owner, group; // tar records only
    bool ownerIsId = false, groupIsId = false; // the text is a uid/gid field, not a name
    bool hasSize = false, hasDate = false; // the fields arrived
    bool hasLocator = false;  // false when the module sent none (re-listed record)
    uint32_t pos = 0, offset = 0;
};

// Seconds since 1970 UTC from a DOS date-time (for display).
int64_t DosToUnix(uint32_t dos);
// "YYYY-MM-DDTHH:MM:SSZ" from the fields of a DOS date-time.
std::string DosToIso8601(uint32_t dos);
// The characters of a text field as UTF-8: codes under the wide (0x14B00000)
// character set are UTF-16 units; single-byte codes are Latin-1; other codes
// are taken as code points. What has no character becomes U+FFFD.
std::string CodesToUtf8(const std::u16string &codes, uint32_t charSet);

struct Field {
    uint32_t width = 0, labelId = 0, style = 0;
    uint32_t word1 = 0, word2 = 0, typeCode = 0;
};

struct SectionInfo {
    std::string name;
    uint32_t type = 0;
    std::vector<Field> fields;
    std::vector<std::pair<uint32_t, uint32_t>> attrs;
};

// ---- a session: one instance, one archive ----
struct ListResult {
    int32_t result = 0;    // VwStreamRead's last answer
    bool ended = false;    // a break of kind 2 arrived
    bool cancelled = false; // ListOptions::cancel asked to stop
    uint32_t calls = 0;     // VwStreamRead calls made
    uint32_t emitted = 0;   // records received, re-listed ones included
    uint32_t relisted = 0;  // records received again after a restored position
    uint32_t conflicts = 0; // re-listed records that differ from the first listing
    std::vector<uint32_t> errors; // ReportError codes seen
};

struct ProgressCall {
    uint32_t percent = 0;
    uint64_t done = 0, total = 0;
};

struct ExtractResult {
    int32_t result = 0;       // VwDoSpecial's answer
    uint16_t failed = 0;      // failedOut
    std::vector<uint32_t> errors;
    uint64_t progressCalls = 0;
    ProgressCall lastProgress; // the last progress call, when there was one
    uint32_t writes = 0;      // sink write calls
};

// How ListAll pages, as a host with a window of records would.
struct ListOptions {
    size_t pageSize = 0;       // answer "stop" at the kind 5 break after every pageSize
                               // records of a call (0: never)
    bool stopAtPause = false;  // answer "stop" at every kind 9 break
    bool replayPages = false;  // after each stopped call, restore the position saved
                               // before it once, so the page is listed again
    std::function<bool()> cancel; // asked at every break: true stops the listing
    // After every page the module's record table is emptied (the restored
    // SaveData counts no stored records), so that it stays the size of a
    // page however long the archive: the records keep their numbers, but
    // only their locators find them again. Not with replayPages.
    bool forgetPositions = false;
};

// What the tests attach to a session; not part of this API.
struct SessionHooks;

class Session {
public:
    explicit Session(Module &m);
    ~Session(); // closes and frees
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void *proc() const { return proc_; }
    bool allocated() const { return proc_ != nullptr; }

    // VwStreamOpen; fileKind RorozKindCompress/RorozKindTar; charSet as defaultCharSet (0x000B000B
    // UTF-8 by default) and overrideCharSet.
    int32_t Open(HostStream *stream, uint32_t fileKind, uint32_t defaultCharSet = CharSetUtf8,
                 uint32_t overrideCharSet = 0);
    const OpenInfo &openInfo() const { return info_; }
    std::string typeName() const;
    uint32_t charSet() const { return charSet_; } // as the open announced it

    int32_t Section();
    const SectionInfo &section() const { return section_; }
    // ReportError codes that arrived outside a listing or an extraction call.
    const std::vector<uint32_t> &errors() const { return errors_; }

    // One VwStreamRead call, every break answered 0.
    ListResult ReadOnce();
    // One VwStreamRead call, its breaks answered as `options` says.
    ListResult ReadOnce(const ListOptions &options);
    // Lists the whole archive: calls VwStreamRead until it ends or fails,
    // answering the kind 5 break with "stop" every `pageSize` records (0:
    // never) and resuming with VwGetData/VwSetData as a paging host does.
    ListResult ListAll(size_t pageSize = 0);
    ListResult List(const ListOptions &options);

    // Every record listed so far, unless onRecord takes them.
    std::vector<Record> &records() { return records_; }
    SaveData Save() const;
    void Restore(const SaveData &s);

    // Extraction into memory, by record number or by locator.
    ExtractResult ExtractRecord(uint32_t recordNumber, std::vector<uint8_t> *out,
                                HostStream *stream = nullptr);
    ExtractResult ExtractAt(uint32_t pos, uint32_t offset, std::vector<uint8_t> *out,
                            HostStream *stream = nullptr);
    // The general form: bytes go to `write` (answer = bytes taken), progress to
    // `progress` (answer nonzero cancels; may be empty). The request's sink is
    // replaced by the session's own.
    ExtractResult Extract(const ExtractRequest &req,
                          std::function<uint32_t(const uint8_t *, uint32_t)> write,
                          std::function<int32_t(uint32_t, uint64_t, uint64_t)> progress,
                          HostStream *stream = nullptr);

    void Close();

    // Set: each record goes here as soon as it is complete and is not kept in
    // records(), so that a listing holds one record whatever its length (a
    // host that pages back, with a restored position, keeps its own); the
    // answer true stops the listing at that record's break. The record is
    // the receiver's to move from.
    std::function<bool(Record &)> onRecord;

private:
    friend struct Callbacks;
    friend class TestSession;
    void ReadCall(ListResult *r, const ListOptions &options);
    int32_t AnswerBreak(uint32_t kind);
    void FinishText();
    void FinishRecord();
    const Field *CurrentField() const;

    Module &m_;
    void *proc_ = nullptr;
    HostStream *stream_ = nullptr;
    OpenInfo info_{};
    SectionInfo section_;
    std::vector<Record> records_;
    std::vector<uint32_t> errors_;
    // record being assembled
    size_t fieldIndex_ = 0;
    std::u16string text_;
    bool inText_ = false;
    uint32_t textCharSet_ = 0;
    Record current_;
    uint32_t nextNumber_ = 0;    // number of the next record to arrive
    uint32_t numberBase_ = 0;    // records before the module's table, when it was emptied
    size_t pageCount_ = 0;       // records of the running call
    const ListOptions *options_ = nullptr;
    ListResult *list_ = nullptr;
    ExtractResult *extract_ = nullptr;
    uint32_t charSet_ = CharSetUtf8;
    bool opened_ = false;        // an open was attempted and not yet closed
    bool recordStops_ = false;   // onRecord asked to stop at the coming break
    SessionHooks *hooks_ = nullptr;
};

} // namespace roroz::host

#endif // ROROZ_HOST_H
