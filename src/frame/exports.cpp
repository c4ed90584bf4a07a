// What the module exports besides its entry points: the do-nothing output
// routine and the three data objects, ZInit, VwZOverlayId and version.

#include "frame/frame.h"

using namespace roroz;

namespace {

constexpr ZInitTables MakeZInit() {
    ZInitTables t{};
    // Entry k keeps the low k bits: k = 3 gives 8 - 1 = 7, and k = 16 gives 0xFFFF.
    for (int k = 0; k <= 16; ++k) t.masks[k] = static_cast<uint16_t>((1u << k) - 1);
    constexpr uint8_t leadMask[8] = {0x00, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};
    for (int n = 0; n < 8; ++n) t.utf8LeadMask[n] = leadMask[n];
    for (int b = 0x80; b <= 0xFF; ++b) {
        // Stays 0 for the bytes that start no sequence: 0x80 to 0xBF, 0xFE and 0xFF.
        uint8_t len = 0;
        if (b >= 0xC0 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) len = 3;
        else if (b >= 0xF0 && b <= 0xF7) len = 4;
        else if (b >= 0xF8 && b <= 0xFB) len = 5;
        else if (b >= 0xFC && b <= 0xFD) len = 6;
        t.utf8Length[b - 0x80] = len;
    }
    return t;
}

// The leading NUL makes version read as an empty string; the marker text starts one byte further
// on.
constexpr char VersionMarker[] = "\0KMA_VER=8.5.8.210.2512230113";

} // namespace

ROROZ_EXPORT int32_t SODummy(void) { return 0; }

ROROZ_EXPORT const OverlayRecord VwZOverlayId[OverlayRecordCount] = {
    {RorozKindCompress, RorozKindClass, "UNIX Compress"},
    {RorozKindTar, RorozKindClass, "Tar"},
};
// The initializer is a constant expression, so the tables are filled before any code runs.
ROROZ_EXPORT const ZInitTables ZInit = MakeZInit();
ROROZ_EXPORT const char *const version = VersionMarker;
