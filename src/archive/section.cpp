// The section definition: the one section, "Archive Section", and its
// fields: six for a tar archive, two (name and locator) for a single
// compressed file.

#include "archive/archive.h"
#include "frame/frame.h"

namespace roroz {

namespace {

// The first two members go to DefineField, the other three to SetFieldFormat.
struct FieldDef {
    uint32_t width, labelId, word1, word2, typeCode;
};

constexpr FieldDef NameField{WidthName, LabelName, 0, FormatWord2Name, TypeText};
constexpr FieldDef SizeField{WidthSize, LabelSize, 0, FormatWord2Size, TypeSize};
constexpr FieldDef DateField{WidthDate, LabelDate, FormatWord1Detail, FormatWord2Date, TypeDate};
constexpr FieldDef OwnerUstar{WidthOwner, LabelOwnerName, FormatWord1Detail, 0, TypeText};
constexpr FieldDef OwnerOld{WidthOwner, LabelOwnerId, FormatWord1Detail, 0, TypeText};
constexpr FieldDef GroupUstar{WidthOwner, LabelGroupName, FormatWord1Detail, 0, TypeText};
constexpr FieldDef GroupOld{WidthOwner, LabelGroupId, FormatWord1Detail, 0, TypeText};
constexpr FieldDef LocatorField{0, 0, 0, 0, TypeLocator};

// Neither later call is told which field it concerns, so DefineField has to come first.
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
