// PDF colour spaces: the colour record kept for stroking and for filling,
// parsed from a colour-space operand, set from colour operands and turned
// into the engine's colour.
#pragma once

#include <cstdint>

struct PdfDoc;
struct PdfObj;

enum : uint32_t {
    PdfCs_gray = 0,
    PdfCs_rgb = 1,
    PdfCs_cmyk = 2,
    PdfCs_lab = 3,
    PdfCs_indexed = 5,
    PdfCs_pattern = 6,
    PdfCs_separation = 7,
    PdfCs_none = 9,
    PdfCs_maxComponents = 8,
    PdfCs_maxAlternates = 4, // Separation / ICCBased alternates followed
};

struct PdfColourSpace {
    uint32_t family;
    uint32_t baseFamily; // Indexed: the base's; Pattern: the underlying space's;
                         // Separation: the alternate's; otherwise PdfCs_none
    uint32_t count;      // colour operands of the space
    uint32_t baseCount;
    float c[PdfCs_maxComponents]; // the current colour's components
    int32_t hival;                // Indexed: the highest index
    // Indexed: the lookup table (a string or a stream, else anything the
    // array held), borrowed from the colour-space object and valid while
    // that lives; lookupType is its type, kept for the colour operators
    // after the object is gone (PdfObj_null when there is none).
    const PdfObj *lookup;
    uint32_t lookupType;
    // Indexed: 1 once a colour was set and c[1] onwards hold its entry of
    // the lookup in the base space (c[0] the index).
    uint32_t baseReady;
    // Separation: 2 when the tint transform is an exponential function
    // giving the alternate's components (low + t^n (high - low), the C0 and C1 entries), else 0
    // (the tint paints as that much black).
    uint32_t tintKind;
    float tintLow[4], tintHigh[4], tintN;
};

// Resets the record, then family and counts from an operand: a name (see
// Pdf_Cs_fromName) or an array naming its family in element 0. 5971 for
// an unknown or malformed space, an Alternate chain that names itself or
// one deeper than four levels; 5972 for a Pattern's underlying space other
// than gray, RGB, CMYK or ICC-based; the getters' errors.
[[nodiscard]] int Pdf_Cs_parse(PdfDoc *doc, PdfObj *operand, PdfColourSpace *cs);
// A bare name: the device names and "Pattern" directly, any other name
// through the current "ColorSpace" resources (5971 when none defines it).
[[nodiscard]] int Pdf_Cs_fromName(PdfDoc *doc, const char *name, PdfColourSpace *cs);
// An [/ICCBased stream] array: the stream's "Alternate" space, else the
// device space of its "N" components (1, 3 or 4; 5971 otherwise).
[[nodiscard]] int Pdf_Cs_parseIccBased(PdfDoc *doc, PdfObj *array, PdfColourSpace *cs);
// Copies min(n, component count) values into the components.
void Pdf_Cs_setComponents(PdfColourSpace *cs, uint32_t n, const float *values);
// The colour operators' operands: Indexed takes one number, the index,
// rounded to the nearest integer and kept to 0..hival, with a string or
// stream lookup (5971 otherwise, or with a table of no entries; an operand
// that is no number gives the number getter's error); Pattern reads
// nothing; every other space takes its numbers (as many as it has
// components, the getters' errors otherwise).
[[nodiscard]] int Pdf_Cs_setColourFromOperands(PdfDoc *doc, PdfColourSpace *cs,
                                               PdfObj *const *operands, uint32_t n);
// R, G, B, A bytes; gray and RGB components clamped to [0, 1], each
// x * 255 truncated; spaces that are not converted give 128 grey at 128.
void Pdf_Cs_toRgba(const PdfColourSpace *cs, uint8_t *out);
// R | G << 8 | B << 16.
uint32_t Pdf_Cs_toRgb(const PdfColourSpace *cs);
// An image's "ColorSpace" entry, inside a parameter holder copied from the
// image (Pdf_Obj_copy: its names private): a name other than a device
// family or "Pattern" is replaced in place by a copy of the resource it
// names (5971 when no resource does) and the old name is freed. The holder
// is released deep. Entries that are not names are left alone.
[[nodiscard]] int Pdf_Cs_resolveImageSpaceName(PdfDoc *doc, PdfObj *entry);
