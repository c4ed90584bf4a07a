// The section definition: the one section, "Archive Section", and its
// fields: six for a tar archive, two (name and locator) for a single
// compressed file.

#include "archive/archive.h"
#include "frame/frame.h"

namespace roroz {

namespace {

struct FieldDef {
    uint32_t width, labelId, word1, word2, typeCode;
};

constexpr FieldDef NameField{25, LabelName, 0, 0x08000000, TypeText};
constexpr FieldDef SizeField{10, LabelSize, 0, 0x10000008, TypeSize};
constexpr FieldDef DateField{18, LabelDate, 0x94688, 0x142B4100, TypeDate};
constexpr FieldDef OwnerUstar{10, LabelOwnerName, 0x94688, 0, TypeText};
constexpr FieldDef OwnerOld{10, LabelOwnerId, 0x94688, 0, TypeText};
constexpr FieldDef GroupUstar{10, LabelGroupName, 0x94688, 0, TypeText};
constexpr FieldDef GroupOld{10, LabelGroupId, 0x94688, 0, TypeText};
constexpr FieldDef LocatorField{0, 0, 0, 0, TypeLocator};

void Define(FilterProc *p, const FieldDef &f) {
    DefineField(p, f.width, f.labelId);
    SetFieldFormat(p, f.word1, f.word2, f.typeCode);
    SetSectionAttr(p, AttrField, 2);
}

} // namespace

bool WantsCompressNotice(FilterProc *p) {
    if (p->fileKind != RorozKindCompress) return false;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    return static_cast<uint16_t>(UTGetGlobalOption(OptionCompressNotice, &value, &size)) == 0 && value != 0;
}

void DefineSection(FilterProc *p) {
    SetSectionType(p, SectionType);
    SetSectionName(p, SectionName);
    SetSectionAttr(p, AttrFirstDay, FirstDosDay);
    BeginFields(p);
    Define(p, NameField);
    if (p->tarKind != RorozTarNone) {
        const bool ustar = p->tarKind == RorozTarUstar;
        Define(p, SizeField);
        Define(p, DateField);
        Define(p, ustar ? OwnerUstar : OwnerOld);
        Define(p, ustar ? GroupUstar : GroupOld);
    }
    Define(p, LocatorField);
    EndFields(p);
}

} // namespace roroz
