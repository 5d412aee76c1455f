// PDF colour spaces. Device and calibrated gray, RGB and CMYK are
// converted; an Indexed colour through its lookup into its base space; a
// Separation colour through an exponential tint transform, else as that
// much black; Lab and Pattern colours keep their family but paint as
// half-transparent grey.
#include "pdf/colour.h"

#include <cmath>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "pdf/document.h"
#include "pdf/page.h"
#include "pdf/resources/pdfstream.h"

namespace {

struct FamilyName {
    const char *name;
    uint32_t family;
    uint32_t count;
    bool bare;  // recognised as a bare name operand
    bool array; // recognised as an array's element 0
};

// The device families. "CalGray" and "CalRGB" only head arrays: as bare
// names they are resource names like any other.
constexpr FamilyName kNames[] = {
    {"DeviceGray", PdfCs_gray, 1, true, true}, {"G", PdfCs_gray, 1, true, true},
    {"CalGray", PdfCs_gray, 1, false, true},   {"DeviceRGB", PdfCs_rgb, 3, true, true},
    {"RGB", PdfCs_rgb, 3, true, true},         {"CalRGB", PdfCs_rgb, 3, false, true},
    {"DeviceCMYK", PdfCs_cmyk, 4, true, true}, {"CMYK", PdfCs_cmyk, 4, true, true},
    {"CalCMYK", PdfCs_cmyk, 4, true, true},
};

const FamilyName *findName(const char *name, bool bare)
{
    for (const FamilyName &f : kNames)
        if ((bare ? f.bare : f.array) && std::strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

void reset(PdfColourSpace *cs)
{
    std::memset(cs, 0, sizeof *cs);
    cs->family = PdfCs_none;
    cs->baseFamily = PdfCs_none;
    cs->lookup = nullptr;
    cs->lookupType = PdfObj_null;
}

void setFamily(PdfColourSpace *cs, uint32_t family, uint32_t count)
{
    cs->family = family;
    cs->count = count;
    cs->baseCount = count;
}

int parseDepth(PdfDoc *doc, PdfObj *operand, PdfColourSpace *cs, uint32_t depth);

// The numbers of an array entry of a function dictionary into out (at
// most max); the count read, or -1 when the entry is not an array of
// numbers.
int32_t readNumbers(PdfDoc *doc, PdfObj *dict, const char *key, float *out, uint32_t max)
{
    PdfObj *a = nullptr;
    if (Pdf_Obj_dictGet(doc, key, dict, &a) != Res_ok || !a)
        return 0;
    if (a->type != PdfObj_array || !a->value.arr)
        return -1;
    uint32_t n = a->value.arr->count;
    if (n > max)
        return -1;
    for (uint32_t i = 0; i < n; i++) {
        PdfObj *v = nullptr;
        if (Pdf_Obj_arrayGet(doc, i, a, &v) != Res_ok || Pdf_Obj_getNumber(doc, v, &out[i]))
            return -1;
    }
    return int32_t(n);
}

// A Separation's tint transform (element 3): an exponential function over
// the alternate's components is kept; any other transform, or one that
// cannot be read, leaves the tint to paint as that much black.
void readTint(PdfDoc *doc, PdfObj *array, PdfColourSpace *cs)
{
    cs->tintKind = 0;
    PdfObj *f = nullptr, *type = nullptr, *n = nullptr;
    if (Pdf_Obj_arrayGet(doc, 3, array, &f) != Res_ok || !f ||
        (f->type != PdfObj_dict && f->type != PdfObj_stream))
        return;
    int32_t kind = 0;
    if (Pdf_Obj_dictGet(doc, "FunctionType", f, &type) != Res_ok || !type ||
        Pdf_Obj_getInt(doc, type, &kind) != Res_ok || kind != 2)
        return;
    const uint32_t outputs = cs->baseCount;
    if (cs->baseFamily > PdfCs_cmyk || outputs == 0 || outputs > 4)
        return;
    float low[4] = {0, 0, 0, 0}, high[4] = {1, 1, 1, 1}, exponent = 1;
    int32_t lowCount = readNumbers(doc, f, "C0", low, 4),
            highCount = readNumbers(doc, f, "C1", high, 4);
    // Without C0 and C1 the function gives one output, 0 to 1.
    if (lowCount < 0 || highCount < 0 || uint32_t(lowCount ? lowCount : 1) != outputs ||
        uint32_t(highCount ? highCount : 1) != outputs)
        return;
    if (Pdf_Obj_dictGet(doc, "N", f, &n) != Res_ok || !n ||
        Pdf_Obj_getNumber(doc, n, &exponent) != Res_ok)
        return;
    std::memcpy(cs->tintLow, low, sizeof low);
    std::memcpy(cs->tintHigh, high, sizeof high);
    cs->tintN = exponent;
    cs->tintKind = 2;
}

int iccDepth(PdfDoc *doc, PdfObj *array, PdfColourSpace *cs, uint32_t depth)
{
    PdfObj *stream = nullptr, *alt = nullptr, *nObj = nullptr;
    int err = Pdf_Obj_arrayGet(doc, 1, array, &stream);
    if (err)
        return err;
    if ((err = Pdf_Obj_dictGet(doc, "Alternate", stream, &alt)) != Res_ok)
        return err;
    if (alt) {
        reset(cs);
        return parseDepth(doc, alt, cs, depth + 1);
    }
    int32_t n = 0;
    if ((err = Pdf_Obj_dictGet(doc, "N", stream, &nObj)) != Res_ok ||
        (err = Pdf_Obj_getInt(doc, nObj, &n)) != Res_ok)
        return err;
    cs->baseFamily = PdfCs_none;
    if (n == 1)
        setFamily(cs, PdfCs_gray, 1);
    else if (n == 3)
        setFamily(cs, PdfCs_rgb, 3);
    else if (n == 4)
        setFamily(cs, PdfCs_cmyk, 4);
    else
        return Res_pdfSyntax;
    return Res_ok;
}

// The name heading an array (the getter's error when it is no name).
int headName(PdfDoc *doc, PdfObj *array, const char **name)
{
    PdfObj *first = nullptr;
    int err = Pdf_Obj_arrayGet(doc, 0, array, &first);
    if (!err)
        err = Pdf_Obj_getName(doc, first, name);
    return err;
}

// A Pattern's underlying space: element 1 when present, a device family
// (as a name or heading an array) or an ICC-based array; the Pattern keeps
// its family and takes the space's family and count as its base.
int patternBase(PdfDoc *doc, PdfObj *array, PdfColourSpace *cs, uint32_t depth)
{
    PdfObj *under = nullptr;
    int err = Pdf_Obj_arrayGet(doc, 1, array, &under);
    if (err || !under)
        return err;
    const char *name = nullptr;
    if (under->type == PdfObj_name)
        name = under->value.name;
    else if (under->type != PdfObj_array || headName(doc, under, &name) != Res_ok)
        return Res_pdfColourModel;
    PdfColourSpace base{};
    reset(&base);
    if (std::strcmp(name, "ICCBased") == 0 && under->type == PdfObj_array) {
        if ((err = iccDepth(doc, under, &base, depth + 1)) != Res_ok)
            return err;
        if (base.family > PdfCs_cmyk)
            return Res_pdfColourModel;
    } else if (std::strcmp(name, "CalGray") == 0) {
        return Res_pdfColourModel; // only the device gray names
    } else if (const FamilyName *f = findName(name, false)) {
        setFamily(&base, f->family, f->count);
    } else {
        return Res_pdfColourModel;
    }
    cs->baseFamily = base.family;
    cs->count = base.count;
    cs->baseCount = base.count;
    return Res_ok;
}

// An Indexed base: a family name, a resource naming one, an array headed
// by a family name, or an ICC-based array (its "Alternate", else its
// "N"). Only gray, RGB, CMYK and Lab bases are kept.
int indexedBase(PdfDoc *doc, PdfObj *base, PdfColourSpace *b, uint32_t depth)
{
    const char *name = nullptr;
    int err = Res_ok;
    if (base->type == PdfObj_array) {
        if ((err = headName(doc, base, &name)) != Res_ok)
            return err;
        if (std::strcmp(name, "ICCBased") == 0)
            return iccDepth(doc, base, b, depth + 1);
    } else if ((err = Pdf_Obj_getName(doc, base, &name)) != Res_ok) {
        return err;
    }
    if (const FamilyName *f = findName(name, false)) {
        setFamily(b, f->family, f->count);
        return Res_ok;
    }
    if (std::strcmp(name, "Lab") == 0) {
        setFamily(b, PdfCs_lab, 3);
        return Res_ok;
    }
    if (base->type == PdfObj_name && !findName(name, true) && std::strcmp(name, "Indexed") &&
        std::strcmp(name, "I") && std::strcmp(name, "Pattern") && std::strcmp(name, "Separation") &&
        std::strcmp(name, "DeviceN")) {
        // A resource name: the space it defines.
        PdfObj *res = nullptr;
        if ((err = Pdf_Res_lookup(doc, "ColorSpace", name, &res)) != Res_ok)
            return err;
        if (!res)
            return Res_pdfSyntax;
        return parseDepth(doc, res, b, depth + 1);
    }
    return Res_pdfSyntax;
}

int parseArray(PdfDoc *doc, PdfObj *array, PdfColourSpace *cs, uint32_t depth)
{
    const char *name = nullptr;
    int err = headName(doc, array, &name);
    if (err)
        return err;
    if (const FamilyName *f = findName(name, false)) {
        setFamily(cs, f->family, f->count);
        return Res_ok;
    }
    if (std::strcmp(name, "Lab") == 0) {
        setFamily(cs, PdfCs_lab, 3);
        return Res_ok;
    }
    if (std::strcmp(name, "Pattern") == 0) {
        cs->family = PdfCs_pattern;
        return patternBase(doc, array, cs, depth);
    }
    if (std::strcmp(name, "ICCBased") == 0)
        return iccDepth(doc, array, cs, depth);
    if (std::strcmp(name, "Separation") == 0 || std::strcmp(name, "DeviceN") == 0) {
        PdfObj *alt = nullptr;
        if ((err = Pdf_Obj_arrayGet(doc, 2, array, &alt)) != Res_ok)
            return err;
        if (!alt)
            return Res_pdfSyntax;
        reset(cs);
        if ((err = parseDepth(doc, alt, cs, depth + 1)) != Res_ok)
            return err;
        if (name[0] == 'S') {
            cs->baseFamily = cs->family;
            cs->family = PdfCs_separation;
            cs->count = 1;
            readTint(doc, array, cs);
        }
        return Res_ok;
    }
    if (std::strcmp(name, "Indexed") == 0 || std::strcmp(name, "I") == 0) {
        PdfObj *base = nullptr, *hival = nullptr, *table = nullptr;
        if ((err = Pdf_Obj_arrayGet(doc, 1, array, &base)) != Res_ok || !base)
            return err; // no base: the reset record
        PdfColourSpace b{};
        reset(&b);
        if ((err = indexedBase(doc, base, &b, depth)) != Res_ok)
            return err;
        if (b.family > PdfCs_lab)
            return Res_pdfSyntax;
        int32_t h = 0;
        if ((err = Pdf_Obj_arrayGet(doc, 2, array, &hival)) != Res_ok ||
            (err = Pdf_Obj_getInt(doc, hival, &h)) != Res_ok ||
            (err = Pdf_Obj_arrayGet(doc, 3, array, &table)) != Res_ok)
            return err;
        cs->family = PdfCs_indexed;
        cs->baseFamily = b.family;
        cs->count = 1;
        cs->baseCount = b.count;
        cs->hival = h;
        cs->lookup = table;
        cs->lookupType = table ? table->type : uint32_t(PdfObj_null);
        return Res_ok;
    }
    return Res_pdfSyntax;
}

int fromNameDepth(PdfDoc *doc, const char *name, PdfColourSpace *cs, uint32_t depth)
{
    reset(cs);
    if (const FamilyName *f = findName(name, true)) {
        setFamily(cs, f->family, f->count);
        return Res_ok;
    }
    if (std::strcmp(name, "Pattern") == 0) {
        cs->family = PdfCs_pattern;
        return Res_ok;
    }
    if (!doc)
        return Res_pdfSyntax;
    PdfObj *res = nullptr;
    int err = Pdf_Res_lookup(doc, "ColorSpace", name, &res);
    if (err)
        return err;
    if (!res)
        return Res_pdfSyntax;
    return parseDepth(doc, res, cs, depth + 1);
}

int parseDepth(PdfDoc *doc, PdfObj *operand, PdfColourSpace *cs, uint32_t depth)
{
    if (depth > PdfCs_maxAlternates)
        return Res_pdfSyntax;
    int err = Pdf_Obj_resolve(doc, &operand);
    if (err)
        return err;
    if (!operand)
        return Res_pdfSyntax;
    if (operand->type == PdfObj_name)
        return fromNameDepth(doc, operand->value.name, cs, depth);
    if (operand->type != PdfObj_array)
        return Res_pdfSyntax;
    // An array met again on the way down names itself. Only an array that
    // is an indirect object of its own is marked: arrays written inside
    // another object (a Separation's [/ICCBased ...] alternate inside the
    // Separation's own array, or a space inside a resource dictionary)
    // share that object's entry without being it, and a cycle can only
    // come back through a reference. The depth limit above bounds any
    // other chain.
    PdfXrefEntry *entry = operand->owner;
    if (entry && entry->cached != operand)
        entry = nullptr;
    if (entry && (entry->flags & PdfXref_busy))
        return Res_pdfSyntax;
    if (entry)
        entry->flags |= PdfXref_busy;
    reset(cs);
    err = parseArray(doc, operand, cs, depth);
    if (entry)
        entry->flags &= uint16_t(~PdfXref_busy);
    return err;
}

float clamp01(float x)
{
    return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
}

// x * 255 in double precision, truncated.
uint8_t byteOf(float x)
{
    return uint8_t(unsigned(double(clamp01(x)) * 255.0));
}

// Image colour-space names that need no resource.
constexpr const char *kImageKeptNames[] = {"DeviceRGB",  "RGB",     "DeviceGray", "G",
                                           "DeviceCMYK", "CalCMYK", "CMYK",       "Pattern"};

} // namespace

int Pdf_Cs_fromName(PdfDoc *doc, const char *name, PdfColourSpace *cs)
{
    return fromNameDepth(doc, name, cs, 0);
}

int Pdf_Cs_parse(PdfDoc *doc, PdfObj *operand, PdfColourSpace *cs)
{
    reset(cs);
    return parseDepth(doc, operand, cs, 0);
}

int Pdf_Cs_parseIccBased(PdfDoc *doc, PdfObj *array, PdfColourSpace *cs)
{
    reset(cs);
    return iccDepth(doc, array, cs, 0);
}

void Pdf_Cs_setComponents(PdfColourSpace *cs, uint32_t n, const float *values)
{
    uint32_t take = n < cs->count ? n : cs->count;
    if (take > PdfCs_maxComponents)
        take = PdfCs_maxComponents;
    for (uint32_t i = 0; i < take; i++)
        cs->c[i] = values[i];
}

namespace {

// The lookup's entry of index into c[1] onwards (c[0] the index), bytes
// past the lookup's end reading as 0. Without the lookup object (a space
// that came with its operand) the colour stays unconverted.
int lookupEntry(PdfDoc *doc, PdfColourSpace *cs, int32_t index)
{
    cs->baseReady = 0;
    cs->c[0] = float(index);
    PdfObj *lookup = const_cast<PdfObj *>(cs->lookup);
    if (!lookup || cs->baseCount == 0 || cs->baseCount + 1 > PdfCs_maxComponents)
        return Res_ok;
    uint8_t *block = nullptr;
    size_t size = 0;
    const uint8_t *bytes = nullptr;
    if (lookup->type == PdfObj_string && lookup->value.str) {
        bytes = PdfString_bytes(lookup->value.str);
        size = lookup->value.str->length;
    } else if (lookup->type == PdfObj_stream && lookup->owner) {
        // The document keeps the last stream lookup decoded (streams are
        // indirect objects, known by number).
        const PdfXrefEntry *owner = lookup->owner;
        if (!doc->lookupBytes || doc->lookupNumber != owner->number ||
            doc->lookupGeneration != owner->generation) {
            if (int err = Pdf_Stream_readToMemory(doc, lookup, &block, &size))
                return err == Res_noMemory ? err : Res_ok; // an unreadable lookup: unconverted
            Mem_free(doc->lookupBytes);
            doc->lookupBytes = block;
            doc->lookupSize = size;
            doc->lookupNumber = owner->number;
            doc->lookupGeneration = owner->generation;
            block = nullptr;
        }
        bytes = doc->lookupBytes;
        size = doc->lookupSize;
    } else if (lookup->type == PdfObj_stream) {
        if (int err = Pdf_Stream_readToMemory(doc, lookup, &block, &size))
            return err == Res_noMemory ? err : Res_ok; // an unreadable lookup: unconverted
        bytes = block;
    } else {
        return Res_ok;
    }
    const size_t at = size_t(index) * cs->baseCount;
    for (uint32_t k = 0; k < cs->baseCount; k++)
        cs->c[1 + k] = at + k < size ? float(bytes[at + k]) / 255.0f : 0.0f;
    Mem_free(block);
    cs->baseReady = 1;
    return Res_ok;
}

// The colour of the device family with the components at c.
bool deviceRgba(uint32_t family, const float *c, uint8_t *out);

} // namespace

int Pdf_Cs_setColourFromOperands(PdfDoc *doc, PdfColourSpace *cs, PdfObj *const *operands,
                                 uint32_t n)
{
    if (cs->family == PdfCs_pattern)
        return Res_ok;
    if (cs->family == PdfCs_indexed) {
        // An operand that is no number gives the getter's own error. An
        // index out of the table is taken to its nearest end, and one with
        // a fraction to the nearest index: such a colour paints and the
        // content goes on.
        if (n != 1 || cs->hival < 0)
            return Res_pdfSyntax;
        float value = 0;
        if (int err = Pdf_Obj_getNumber(doc, operands[0], &value))
            return err;
        int32_t index = 0;
        if (value >= float(cs->hival))
            index = cs->hival;
        else if (value > 0)
            index = int32_t(value + 0.5f);
        if (cs->lookupType != PdfObj_string && cs->lookupType != PdfObj_stream)
            return Res_pdfSyntax;
        return lookupEntry(doc, cs, index);
    }
    uint32_t take = n < cs->count ? n : cs->count;
    if (take > PdfCs_maxComponents)
        take = PdfCs_maxComponents;
    for (uint32_t i = 0; i < take; i++)
        if (int err = Pdf_Obj_getNumber(doc, operands[i], &cs->c[i]))
            return err;
    return Res_ok;
}

namespace {

bool deviceRgba(uint32_t family, const float *c, uint8_t *out)
{
    switch (family) {
    case PdfCs_gray:
        out[0] = out[1] = out[2] = byteOf(c[0]);
        out[3] = 255;
        return true;
    case PdfCs_rgb:
        out[0] = byteOf(c[0]);
        out[1] = byteOf(c[1]);
        out[2] = byteOf(c[2]);
        out[3] = 255;
        return true;
    case PdfCs_cmyk:
        out[0] = byteOf(1.0f - c[0] - c[3]);
        out[1] = byteOf(1.0f - c[1] - c[3]);
        out[2] = byteOf(1.0f - c[2] - c[3]);
        out[3] = 255;
        return true;
    default: return false;
    }
}

} // namespace

void Pdf_Cs_toRgba(const PdfColourSpace *cs, uint8_t *out)
{
    const float *c = cs->c;
    if (deviceRgba(cs->family, c, out))
        return;
    if (cs->family == PdfCs_indexed && cs->baseReady && deviceRgba(cs->baseFamily, c + 1, out))
        return;
    if (cs->family == PdfCs_separation) {
        const float t = clamp01(c[0]);
        if (cs->tintKind == 2) {
            float alt[4] = {0, 0, 0, 0};
            double power = std::pow(double(t), double(cs->tintN));
            const double k = std::isfinite(power) ? power : 0.0;
            // In double precision and clamped to the components' range
            // before narrowing: the ends of a damaged function (near the
            // float limits) or a steep exponent would overflow a float
            // sum, giving the wrong end or no number at all.
            for (uint32_t i = 0; i < 4; i++) {
                const double low = cs->tintLow[i], high = cs->tintHigh[i];
                const double v = low + k * (high - low);
                alt[i] = v > 0.0 ? (v < 1.0 ? float(v) : 1.0f) : 0.0f;
            }
            if (deviceRgba(cs->baseFamily, alt, out))
                return;
        }
        // A tint of 1 is full ink: as much black.
        out[0] = out[1] = out[2] = byteOf(1.0f - t);
        out[3] = 255;
        return;
    }
    out[0] = out[1] = out[2] = out[3] = 128;
}

uint32_t Pdf_Cs_toRgb(const PdfColourSpace *cs)
{
    uint8_t b[4];
    Pdf_Cs_toRgba(cs, b);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
}

int Pdf_Cs_resolveImageSpaceName(PdfDoc *doc, PdfObj *entry)
{
    if (!entry || entry->type != PdfObj_name)
        return Res_ok;
    const char *name = entry->value.name;
    for (const char *k : kImageKeptNames)
        if (std::strcmp(k, name) == 0)
            return Res_ok;
    PdfObj *found = nullptr;
    int err = doc ? Pdf_Res_lookup(doc, "ColorSpace", name, &found) : int(Res_pdfSyntax);
    if (err)
        return err;
    if (!found)
        return Res_pdfSyntax;
    PdfObj *copy = nullptr;
    if ((err = Pdf_Obj_newCopy(doc, &copy, found, 0)) != Res_ok)
        return err;
    Pdf_Obj_swap(entry, copy);
    entry->owner = copy->owner;
    copy->owner = nullptr;
    Pdf_Obj_releaseDeep(doc, copy); // the old name, private like the copy
    return Res_ok;
}
