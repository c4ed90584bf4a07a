// The frame: entry-point table, information items, saved position, routine
// registration and the calling convention of output routines.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "abi/entry_points.h"
#include "frame/frame.h"
#include "roroz/hostutil.h"

using namespace roroz;


namespace {

// Frees the instance even when a failed ASSERT leaves the test early, which keeps the live block
// counts of other tests right.
struct ProcGuard {
    FilterProc *p = static_cast<FilterProc *>(VwAllocProc());
    ~ProcGuard() { VwFreeProc(p); }
};

// A value that is neither null nor a real routine, so a slot left alone can be told from one
// cleared to null. It is only compared, never called.
void *const Marker = reinterpret_cast<void *>(0x5A5A);

std::vector<void *> FilledTable() { return std::vector<void *>(FilterRoutineSlots, Marker); }

TEST(GetRtns, TableVersionDecidesWhichSlotsAreWritten) {
    struct Case {
        uint32_t version;
        bool base, doSpecial, clear19to22, clear23to33;
    };
    // Versions sit on both sides of each threshold: 18 fills the base slots, 19 adds VwDoSpecial,
    // 23 clears 19 to 22, and 30 clears 23 to 33 as well. Only the low 16 bits count, so 0x10000
    // acts as 0 and 0x10013 as 19.
    const Case cases[] = {
        {0, false, false, false, false},    {0x10000, false, false, false, false},
        {18, true, false, false, false},    {19, true, true, false, false},
        {0x10013, true, true, false, false}, {22, true, true, false, false},
        {23, true, true, true, false},      {29, true, true, true, false},
        {30, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        auto t = FilledTable();
        VwGetRtns(t.data(), c.version);
        // Slots 34 and 35 are cleared for every version, even those that write nothing else, so a
        // caller's table must have room for them whatever version it passes.
        EXPECT_EQ(t[34], nullptr);
        EXPECT_EQ(t[35], nullptr);
        if (c.base) {
            EXPECT_EQ(t[SlotStreamOpen], reinterpret_cast<void *>(&VwStreamOpen));
            EXPECT_EQ(t[SlotStreamRead], reinterpret_cast<void *>(&VwStreamRead));
            EXPECT_EQ(t[SlotAllocProc], reinterpret_cast<void *>(&VwAllocProc));
            EXPECT_EQ(t[SlotStreamClose], reinterpret_cast<void *>(&VwStreamClose));
            EXPECT_EQ(t[15], nullptr);
            EXPECT_EQ(t[16], nullptr);
            EXPECT_EQ(t[SlotStreamReadRecord], reinterpret_cast<void *>(&VwStreamReadRecord));
        } else {
            for (int i = 0; i < 34; ++i) EXPECT_EQ(t[i], Marker) << i;
        }
        EXPECT_EQ(t[SlotDoSpecial], c.doSpecial ? reinterpret_cast<void *>(&VwDoSpecial) : Marker);
        for (int i = 19; i <= 22; ++i) EXPECT_EQ(t[i], c.clear19to22 ? nullptr : Marker) << i;
        for (int i = 23; i <= 33; ++i) EXPECT_EQ(t[i], c.clear23to33 ? nullptr : Marker) << i;
    }
}

TEST(GetInfo, ItemsWriteExactlyTheirValues) {
    struct Case {
        uint32_t item;
        std::vector<uint8_t> bytes;
    };
    // Expected values are spelled out low byte first, so the test fixes the byte order in the
    // caller's buffer and not just the number.
    auto u16 = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    auto u32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto text = [](const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
    // The sizes are those of the records and tables the module shares; the
    // kind ids those of the exported overlay records, in their order.
    const auto *overlayBytes = reinterpret_cast<const uint8_t *>(VwZOverlayId);
    // Overlay records are 36 bytes apart and start with their 16-bit kind, so bytes 0, 1 and 36,
    // 37 are the two ids. Comparing them with the item keeps the list and the exported records in
    // step.
    const std::vector<uint8_t> kinds{overlayBytes[0], overlayBytes[1], overlayBytes[36], overlayBytes[37]};
    const Case cases[] = {
        {InfoSaveDataSize, u16(32)},
        {InfoDataAreaSize, u16(944)},
        {InfoZInitSize, u16(170)},
        {InfoFixed4, u16(400)},
        {InfoFixed5, u16(440)},
        {InfoKindCount, u16(2)},
        {InfoKindIds, {0x0E, 0x07, 0x0F, 0x07}},
        {InfoKindIds, kinds},
        {InfoBuildDate, text("Dec 24 2025")},
        {InfoBuildTime, text("01:36:34")},
        {InfoFixed10, u16(0)},
        {InfoFixed11, u16(0)},
        {InfoFixed12, u32(0x12345678)},
        {InfoFixed13, u32(0)},
        {0x10000 | InfoSaveDataSize, u16(32)}, // only the low 16 bits name the item
    };
    EXPECT_EQ(sizeof(SaveData), 32u);
    EXPECT_EQ(sizeof ZInit, 170u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        // The 0xEE filling exposes a write beyond the item: the byte just after the expected value
        // must still hold it. For an unknown item the whole buffer must.
        std::vector<uint8_t> out(32, 0xEE);
        EXPECT_EQ(VwGetInfo(out.data(), c.item), 1);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), out.begin()));
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << "wrote past the item";
    }
    for (uint32_t item : {0u, 14u, 0xFFFFu}) {
        std::vector<uint8_t> out(32, 0xEE);
        EXPECT_EQ(VwGetInfo(out.data(), item), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(32, 0xEE));
    }
}

TEST(Instance, AllocatedBlockIsZeroAndFreedWhole) {
    const uint32_t before = HostUtilLiveBlocks();
    {
        ProcGuard g;
        ASSERT_NE(g.p, nullptr);
        const auto *bytes = reinterpret_cast<const uint8_t *>(g.p);
        // Stops at selfHandle, which holds the block's own handle and so is not zero.
        for (size_t i = 0; i < offsetof(FilterProc, selfHandle); ++i) ASSERT_EQ(bytes[i], 0) << i;
        EXPECT_EQ(HostUtilLiveBlocks(), before + 1);
        EXPECT_EQ(HostUtilBlockSize(g.p->selfHandle), ProcBlockSize);
    }
    EXPECT_EQ(HostUtilLiveBlocks(), before);
    HostUtilFailAllocAt(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    HostUtilResetCounters();
}

TEST(Instance, SaveDataRoundTripsAllBytes) {
    ProcGuard g;
    uint8_t in[32], out[32];
    // Gives 1, 8, 15 up to 218: all 32 bytes are distinct and nonzero, so a swapped, dropped or
    // uncopied byte is noticed.
    for (int i = 0; i < 32; ++i) in[i] = uint8_t(i * 7 + 1);
    VwSetData(in, g.p);
    VwGetData(out, g.p);
    EXPECT_EQ(std::memcmp(in, out, 32), 0);
    EXPECT_EQ(std::memcmp(&g.p->save, in, 32), 0);
}

TEST(Instance, LocalDownTouchesOnlyItsTarget) {
    // The words on either side act as guards against a store that is too wide or misplaced.
    uintptr_t words[3] = {1, 2, 3};
    VwLocalDown(99, &words[1]);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 99u);
    EXPECT_EQ(words[2], 3u);
}

int32_t Routine() { return 7; }

TEST(Routines, SetSoRtnStoresOnlySettableIds) {
    ProcGuard g;
    auto r = reinterpret_cast<void (*)(void)>(&Routine);
    auto dummy = reinterpret_cast<OutputRoutine>(&SODummy);
    // Ids start at 1, so id 5 lands in slot 4. Registering null stores the dummy, which keeps the
    // slot callable.
    VwSetSoRtn(5, nullptr, g.p);
    EXPECT_EQ(g.p->routines[4], dummy);
    // Only the low 16 bits name the routine: 0x10001 is id 1, slot 0.
    VwSetSoRtn(0x10001, r, g.p);
    EXPECT_EQ(g.p->routines[0], r);
    VwSetSoRtn(150, r, g.p);
    EXPECT_EQ(g.p->routines[149], r);
    // None of these may be stored: 0 would index before the array, 151 and up past its 150 slots,
    // and 119 and 120 are reserved holes inside it. The count of 3 below covers slots 0, 4 and 149
    // only.
    for (uint32_t id : {0u, 119u, 120u, 151u, 0xFFFFu, 0x8000u}) VwSetSoRtn(id, r, g.p);
    for (int slot : {118, 119}) EXPECT_EQ(g.p->routines[slot], nullptr);
    int set = 0;
    for (auto slot : g.p->routines) set += slot != nullptr;
    EXPECT_EQ(set, 3);
}

TEST(Routines, LocalUpGivesEverySettableSlotTheDummy) {
    ProcGuard g;
    // User values and a routine are set first to show what VwLocalUp does to existing state: it
    // replaces the routine with the dummy but keeps the user values.
    VwSetUser(11, 22, g.p);
    VwSetSoRtn(20, reinterpret_cast<void (*)(void)>(&Routine), g.p);
    uintptr_t target = 0;
    VwLocalUp(42, &target, g.p);
    EXPECT_EQ(target, 42u);
    auto dummy = reinterpret_cast<OutputRoutine>(&SODummy);
    for (int id = 1; id <= 150; ++id)
        EXPECT_EQ(g.p->routines[id - 1], id == 119 || id == 120 ? nullptr : dummy) << id;
    EXPECT_EQ(g.p->user1, 11u);
    EXPECT_EQ(g.p->user2, 22u);
    EXPECT_EQ(SODummy(), 0);
}

// Every routine records its id and its last two arguments.
struct Seen {
    int id;
    uintptr_t u1, u2;
    std::vector<uint64_t> args;
};
// Global because the routines are plain function pointers and can carry no captured state. A test
// using it must clear it first.
std::vector<Seen> seen;

// The pack A is not last in the parameter list and cannot be deduced, so each use must name its
// types. They have to match what the wrapper passes, since registration casts the signature away.
template <int Id, typename... A> int32_t Record(A... a, uintptr_t u1, uintptr_t u2) {
    seen.push_back({Id, u1, u2, {uint64_t(a)...}});
    return 0;
}
// Records the address itself, not what it points to.
template <int Id> int32_t RecordPtr(const void *v, uintptr_t u1, uintptr_t u2) {
    seen.push_back({Id, u1, u2, {reinterpret_cast<uintptr_t>(v)}});
    return 0;
}

TEST(Routines, UserValuesArriveLastInEveryCall) {
    ProcGuard g;
    FilterProc *p = g.p;
    VwSetUser(0x1111, 0x2222, p);
    // The cast hides any mismatch from the compiler. A routine declared with too few or too many
    // arguments would take its user values from the wrong places, which the 0x1111 and 0x2222
    // checks are there to catch.
    auto reg = [&](int id, auto fn) { VwSetSoRtn(id, reinterpret_cast<void (*)(void)>(fn), p); };
    reg(RtnOutChar, &Record<RtnOutChar, uint32_t>);
    reg(RtnOutTextEnd, &Record<RtnOutTextEnd, uint32_t>);
    reg(RtnOutBreak, &Record<RtnOutBreak, uint32_t, uint32_t>);
    reg(RtnOutFieldData, &RecordPtr<RtnOutFieldData>);
    reg(RtnBeginFields, &Record<RtnBeginFields>);
    reg(RtnEndFields, &Record<RtnEndFields>);
    reg(RtnSetSectionType, &Record<RtnSetSectionType, uint32_t, uint32_t, uint32_t>);
    reg(RtnSetSectionName, &RecordPtr<RtnSetSectionName>);
    reg(RtnReportError, &Record<RtnReportError, uint32_t>);
    reg(RtnSetCharSet, &Record<RtnSetCharSet, uint32_t>);
    reg(RtnSetSectionAttr, &Record<RtnSetSectionAttr, uint32_t, uint32_t, uint32_t, uint32_t>);
    reg(RtnDefineField, &Record<RtnDefineField, uint32_t, uint32_t, uint32_t>);
    reg(RtnSetFieldFormat, &Record<RtnSetFieldFormat, uint32_t, uint32_t, uint32_t>);
    reg(RtnBeginText, &Record<RtnBeginText>);
    seen.clear();
    const int value = 0;
    OutChar(p, 0x41);
    OutTextEnd(p);
    OutBreak(p, BreakRecord);
    OutFieldData(p, &value);
    BeginFields(p);
    EndFields(p);
    SetSectionType(p, 5);
    SetSectionName(p, "x");
    ReportError(p, 9);
    SetCharSet(p, 0x14B00000);
    SetSectionAttr(p, 84, 2444240);
    DefineField(p, 25, 0x10113);
    SetFieldFormat(p, 1, 2, 3);
    BeginText(p);
    // Rows follow the order of the calls above and show what the wrappers add themselves:
    // OutTextEnd passes 13, OutBreak a trailing 0, SetSectionType and SetSectionAttr two zeros
    // each, and DefineField a final 5.
    const std::vector<std::pair<int, std::vector<uint64_t>>> expected = {
        {RtnOutChar, {0x41}},
        {RtnOutTextEnd, {13}},
        {RtnOutBreak, {5, 0}},
        {RtnOutFieldData, {reinterpret_cast<uintptr_t>(&value)}},
        {RtnBeginFields, {}},
        {RtnEndFields, {}},
        {RtnSetSectionType, {5, 0, 0}},
        {RtnSetSectionName, {0}},
        {RtnReportError, {9}},
        {RtnSetCharSet, {0x14B00000}},
        {RtnSetSectionAttr, {84, 2444240, 0, 0}},
        {RtnDefineField, {25, 0x10113, 5}},
        {RtnSetFieldFormat, {1, 2, 3}},
        {RtnBeginText, {}},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(seen[i].id);
        EXPECT_EQ(seen[i].id, expected[i].first);
        EXPECT_EQ(seen[i].u1, 0x1111u);
        EXPECT_EQ(seen[i].u2, 0x2222u);
        // The name arrives as a pointer whose address is not known here, so the 0 in its row is
        // never compared.
        if (seen[i].id != RtnSetSectionName) {
            EXPECT_EQ(seen[i].args, expected[i].second);
        }
    }
}

TEST(Routines, EmptyOrDummyBreakSlotMeansGoOn) {
    ProcGuard g;
    EXPECT_FALSE(OutBreak(g.p, BreakRecord)); // never registered
    // Installs the dummy in the break slot; its return of 0 must read as "go on", just as an empty
    // slot does. The saved stack value goes into user1 merely to have a valid target.
    VwLocalUp(0, &g.p->user1, g.p);
    EXPECT_FALSE(OutBreak(g.p, BreakRecord));
}

TEST(ExportedData, OverlayZInitAndVersion) {
    // Read as raw bytes to fix the layout callers see: the kind in bytes 0 and 1, a byte of 5, the
    // name from byte 3, and the next record at byte 36.
    const auto *overlay = reinterpret_cast<const uint8_t *>(&VwZOverlayId);
    uint16_t kind;
    std::memcpy(&kind, overlay, 2);
    EXPECT_EQ(kind, 1806);
    EXPECT_EQ(overlay[2], 5);
    EXPECT_STREQ(reinterpret_cast<const char *>(overlay + 3), "UNIX Compress");
    std::memcpy(&kind, overlay + 36, 2);
    EXPECT_EQ(kind, 1807);
    EXPECT_EQ(overlay[38], 5);
    EXPECT_STREQ(reinterpret_cast<const char *>(overlay + 39), "Tar");
    // Entry k has its k lowest bits set, so masks[3] is 7. There are 17 entries, since a width of
    // 16 needs its own.
    for (int k = 0; k <= 16; ++k) EXPECT_EQ(ZInit.masks[k], (1u << k) - 1) << k;
    EXPECT_EQ(ZInit.utf8LeadMask[2], 0x1F);
    // Indexed by lead byte minus 0x80. 0xC3 starts a two-byte sequence, 0xFC the old six-byte
    // form, and 0xFE is no lead byte, which the 0 signals.
    EXPECT_EQ(ZInit.utf8Length[0xC3 - 0x80], 2);
    EXPECT_EQ(ZInit.utf8Length[0xFC - 0x80], 6);
    EXPECT_EQ(ZInit.utf8Length[0xFE - 0x80], 0);
    EXPECT_STREQ(version, "");
    EXPECT_STREQ(version + 1, "KMA_VER=8.5.8.210.2512230113");
}

} // namespace
