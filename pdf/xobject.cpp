// PDF XObjects and the document's image cache.
#include "pdf/xobject.h"

#include <cmath>
#include <cstring>

#include "core/container/slottable.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/image.h"
#include "pdf/document.h"
#include "pdf/interp.h"
#include "pdf/obj.h"
#include "pdf/page.h"
#include "pdf/resources/pdfimage.h"
#include "pdf/resources/pdfstream.h"

// Decoded image XObjects by object number and generation, in a slot
// table hashed by the mixed key words.
struct PdfImageCacheEntry {
    ImageHandle *image; // null: a free slot
    int32_t width, height;
    // Image XObjects: kind 0, key the object number, word the generation.
    // Inline images: kind 1, key the content's position at "ID", word the
    // content stream's own position there, fill the colour of a mask, end
    // the content's position after the image's data.
    uint32_t kind;
    int64_t key, word;
    uint32_t fill;
    uint64_t end;
};

namespace {

// One 64-bit word's bits spread over all of them (a bijection), so that
// keys apart in any bits land in unrelated slots.
inline uint64_t mixWord(uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t imageHash(const void *record)
{
    const auto *e = static_cast<const PdfImageCacheEntry *>(record);
    // Each key word is mixed before the next joins it. The file chooses
    // the words (object numbers and generations, or where inline images
    // stand): with their plain sum, images whose words add up alike (an
    // object number one more and a generation one less each time) would
    // share one slot, and every look-up and insertion would walk all of
    // them. A mask is kept once per colour it is painted in, so the colour
    // is mixed in the same way.
    return mixWord(uint64_t(e->key) + mixWord(uint64_t(e->word) + mixWord(e->fill)));
}

int imageUsed(const void *record)
{
    return static_cast<const PdfImageCacheEntry *>(record)->image != nullptr;
}

int imageMatches(const void *record, const void *key)
{
    const auto *e = static_cast<const PdfImageCacheEntry *>(record);
    const auto *k = static_cast<const PdfImageCacheEntry *>(key);
    return e->kind == k->kind && e->key == k->key && e->word == k->word && e->fill == k->fill;
}

PdfImageCacheEntry *findImage(PdfImageCache *c, uint32_t kind, int64_t key, int64_t word,
                              uint32_t fill)
{
    if (!c)
        return nullptr;
    PdfImageCacheEntry probe{nullptr, 0, 0, kind, key, word, fill, 0};
    return static_cast<PdfImageCacheEntry *>(
        SlotTable_find(&c->table, imageHash(&probe), imageMatches, &probe));
}

// Enters image (a handle of the cache's own) under its key. 0 or 1.
int insertImage(PdfDoc *doc, const PdfImageCacheEntry &entry)
{
    PdfImageCache *c = doc->imageCache;
    if (!c) {
        c = static_cast<PdfImageCache *>(Mem_calloc(1, sizeof(PdfImageCache)));
        if (!c)
            return Res_noMemory;
        SlotTable_init(&c->table, uint32_t(sizeof(PdfImageCacheEntry)), imageHash, imageUsed);
        doc->imageCache = c;
    }
    return SlotTable_insert(&c->table, &entry);
}

// Whether an image names a filter that no decoder here reads: its box
// stays empty and the warning says why.
bool xobjUnreadableFilter(PdfDoc *doc, PdfObj *image)
{
    PdfObj *filter = nullptr;
    if (Pdf_Obj_dictGet(doc, "Filter", image, &filter) != Res_ok || !filter)
        return false;
    uint32_t n = filter->type == PdfObj_array && filter->value.arr ? filter->value.arr->count : 1;
    for (uint32_t i = 0; i < n; i++) {
        PdfObj *item = filter;
        if (filter->type == PdfObj_array && Pdf_Obj_arrayGet(doc, i, filter, &item) != Res_ok)
            return false;
        const char *name = nullptr;
        if (item && item->type == PdfObj_name && Pdf_Obj_getName(doc, item, &name) == Res_ok &&
            (std::strcmp(name, "JPXDecode") == 0 || std::strcmp(name, "JBIG2Decode") == 0))
            return true;
    }
    return false;
}

// Whether an image XObject is a stencil mask ("ImageMask" true).
bool isImageMask(PdfDoc *doc, PdfObj *image)
{
    PdfObj *v = nullptr;
    int32_t mask = 0;
    return Pdf_Obj_dictGet(doc, "ImageMask", image, &v) == Res_ok && v &&
           Pdf_Obj_getBool(doc, v, &mask) == Res_ok && mask;
}

} // namespace

int Pdf_ImageCache_lookup(PdfDoc *doc, int32_t number, int32_t generation, ImageHandle **image,
                          int32_t *width, int32_t *height)
{
    *image = nullptr;
    *width = *height = 0;
    PdfImageCacheEntry *e = findImage(doc->imageCache, 0, number, generation, 0);
    if (!e)
        return Res_ok;
    int err = ImageHandle_clone(e->image, image);
    if (!err) {
        *width = e->width;
        *height = e->height;
    }
    return err;
}

int Pdf_ImageCache_insert(PdfDoc *doc, ImageHandle *image, int32_t width, int32_t height,
                          int32_t number, int32_t generation)
{
    int err =
        insertImage(doc, PdfImageCacheEntry{image, width, height, 0, number, generation, 0, 0});
    if (err)
        ImageHandle_release(image);
    return err;
}

int Pdf_ImageCache_lookupInline(PdfDoc *doc, uint64_t key, uint64_t streamPos, uint32_t fill,
                                ImageHandle **image, int32_t *width, int32_t *height, uint64_t *end)
{
    *image = nullptr;
    *width = *height = 0;
    *end = 0;
    PdfImageCacheEntry *e = findImage(doc->imageCache, 1, int64_t(key), int64_t(streamPos), fill);
    if (!e)
        return Res_ok;
    int err = ImageHandle_clone(e->image, image);
    if (!err) {
        *width = e->width;
        *height = e->height;
        *end = e->end;
    }
    return err;
}

int Pdf_ImageCache_insertInline(PdfDoc *doc, ImageHandle *image, int32_t width, int32_t height,
                                uint64_t key, uint64_t streamPos, uint32_t fill, uint64_t end)
{
    int err = insertImage(doc, PdfImageCacheEntry{image, width, height, 1, int64_t(key),
                                                  int64_t(streamPos), fill, end});
    if (err)
        ImageHandle_release(image);
    return err;
}

int Pdf_ImageCache_decode(PdfDoc *doc, PdfObj *imageObj, uint32_t fill, int32_t number,
                          int32_t generation, ImageHandle **image, int32_t *width, int32_t *height)
{
    int err = Pdf_Img_load(doc, imageObj, nullptr, fill, image, width, height);
    if (err || number < 0)
        return err;
    // The cache keeps a handle of its own; without one the image is only
    // not shared.
    ImageHandle *kept = nullptr;
    if (ImageHandle_clone(*image, &kept) == Res_ok)
        (void)Pdf_ImageCache_insert(doc, kept, *width, *height, number, generation);
    return Res_ok;
}

void Pdf_ImageCache_free(PdfDoc *doc)
{
    PdfImageCache *c = doc ? doc->imageCache : nullptr;
    if (!c)
        return;
    for (uint32_t i = 0; i < c->table.slots; i++)
        ImageHandle_release(static_cast<PdfImageCacheEntry *>(SlotTable_slot(&c->table, i))->image);
    SlotTable_fini(&c->table);
    Mem_free(c);
    doc->imageCache = nullptr;
}

int Pdf_XObj_drawImage(PdfDoc *doc, PdfInterp *in, PdfObj *image)
{
    if (!doc->imagesEnabled)
        return Res_ok;
    int32_t number = -1, generation = -1;
    int err = Pdf_Obj_getRefId(doc, image, &number, &generation);
    if (err)
        return err;
    ImageHandle *handle = nullptr;
    int32_t w = 0, h = 0;
    const uint32_t fill = Pdf_Interp_fillRgb(in);
    if (isImageMask(doc, image) && number >= 0) {
        // A mask is painted in the fill colour: it is kept once per colour.
        PdfImageCacheEntry *e = findImage(doc->imageCache, 0, number, generation, fill);
        if (e && (err = ImageHandle_clone(e->image, &handle)) == Res_ok) {
            w = e->width;
            h = e->height;
        }
        if (!err && !handle &&
            (err = Pdf_Img_load(doc, image, nullptr, fill, &handle, &w, &h)) == Res_ok) {
            ImageHandle *kept = nullptr;
            if (ImageHandle_clone(handle, &kept) == Res_ok &&
                insertImage(doc, PdfImageCacheEntry{kept, w, h, 0, number, generation, fill, 0}))
                ImageHandle_release(kept);
        }
    } else {
        if (number >= 0)
            err = Pdf_ImageCache_lookup(doc, number, generation, &handle, &w, &h);
        if (!err && !handle)
            err = Pdf_ImageCache_decode(doc, image, fill, number, generation, &handle, &w, &h);
    }
    // An image that cannot be loaded (JBIG2 and JPX have no decoder) is
    // left out and the page goes on; the error is the document's.
    if (err && err != Res_stopRequested && err != Res_noMemory) {
        Pdf_Doc_deferError(doc, err);
        Pdf_Doc_warn(doc, xobjUnreadableFilter(doc, image) ? PdfWarn_imageFilter : PdfWarn_image);
        return Res_ok;
    }
    if (err)
        return err;
    return Pdf_Out_drawImage(doc, in, handle, w, h);
}

namespace {

// Makes m (the form's matrix) place the form's box on target: the box as
// the matrix turns it, its smallest enclosing rectangle, is scaled and
// moved onto the target rectangle (both given as two corners in any
// order), so a box away from the origin, or a matrix that turns it, still
// lands on the target. An empty box or target leaves the scale at 1.
void fitToTarget(float *m, const float *bbox, const float *target)
{
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    for (int i = 0; i < 4; i++) {
        double x = bbox[i & 1 ? 2 : 0], y = bbox[i & 2 ? 3 : 1];
        double tx = m[0] * x + m[2] * y + m[4], ty = m[1] * x + m[3] * y + m[5];
        if (i == 0 || tx < lo[0])
            lo[0] = tx;
        if (i == 0 || tx > hi[0])
            hi[0] = tx;
        if (i == 0 || ty < lo[1])
            lo[1] = ty;
        if (i == 0 || ty > hi[1])
            hi[1] = ty;
    }
    double tlo[2] = {std::fmin(target[0], target[2]), std::fmin(target[1], target[3])};
    double thi[2] = {std::fmax(target[0], target[2]), std::fmax(target[1], target[3])};
    double scale[2];
    for (int k = 0; k < 2; k++)
        scale[k] =
            hi[k] - lo[k] > 0 && thi[k] - tlo[k] > 0 ? (thi[k] - tlo[k]) / (hi[k] - lo[k]) : 1;
    // m followed by: move the box's corner to the origin, scale, move to
    // the target's corner.
    const float was[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
    m[0] = float(was[0] * scale[0]);
    m[1] = float(was[1] * scale[1]);
    m[2] = float(was[2] * scale[0]);
    m[3] = float(was[3] * scale[1]);
    m[4] = float((was[4] - lo[0]) * scale[0] + tlo[0]);
    m[5] = float((was[5] - lo[1]) * scale[1] + tlo[1]);
}

} // namespace

int Pdf_XObj_runForm(PdfDoc *doc, PdfInterp *in, const float *target, PdfObj *form)
{
    PdfObj *v = nullptr;
    int err = Pdf_Obj_dictGet(doc, "FormType", form, &v);
    int32_t type = 1;
    if (!err && v)
        err = Pdf_Obj_getInt(doc, v, &type);
    // Only the integer 1 is a form type that is run: any other value (a
    // real, a name) skips the form, and the content that drew it goes on.
    if (err == Res_pdfNotInt)
        return Res_ok;
    if (err || type != 1)
        return err;
    float bbox[4] = {0, 0, 0, 0};
    err = Pdf_Obj_dictGet(doc, "BBox", form, &v);
    if (!err && !v)
        err = Res_pdfSyntax;
    if (!err)
        err = Pdf_Obj_getNumberArray(doc, v, 4, bbox);
    float m[6] = {1, 0, 0, 1, 0, 0};
    if (!err)
        err = Pdf_Obj_dictGet(doc, "Matrix", form, &v);
    if (!err && v)
        err = Pdf_Obj_getNumberArray(doc, v, 6, m);
    if (err)
        return err;
    if (target)
        fitToTarget(m, bbox, target);
    PdfObj *resources = nullptr;
    err = Pdf_Obj_dictGet(doc, "Resources", form, &resources);
    if (err)
        return err;
    // An error inside the form ends the form, not the page that drew it.
    // A form placed on a target (an annotation's appearance) lies over the
    // page.
    uint32_t overlay = Pdf_Interp_overlay(in);
    if (target)
        Pdf_Interp_setOverlay(in, 1);
    err = Pdf_Content_run(doc, form, in, m, bbox, resources);
    Pdf_Interp_setOverlay(in, overlay);
    if (err && err != Res_stopRequested && err != Res_noMemory) {
        Pdf_Doc_deferError(doc, err);
        Pdf_Doc_warn(doc, PdfWarn_xobject);
        err = Res_ok;
    }
    return err;
}

namespace {

// Whether array holds the object of number (0: a direct object, never
// held).
bool holdsObject(PdfDoc *doc, PdfObj *array, uint32_t number)
{
    if (!number || !array || array->type != PdfObj_array || !array->value.arr)
        return false;
    for (uint32_t i = 0; i < array->value.arr->count; i++) {
        PdfObj *e = nullptr;
        if (Pdf_Obj_arrayGet(doc, i, array, &e) == Res_ok && e && e->owner &&
            e->owner->cached == e && e->owner->number == number)
            return true;
    }
    return false;
}

// Whether the group og is off in the default configuration.
bool groupOff(PdfDoc *doc, PdfObj *og)
{
    if (!og || !og->owner || og->owner->cached != og || !doc->catalog)
        return false;
    const uint32_t number = og->owner->number;
    PdfObj *properties = nullptr, *config = nullptr, *v = nullptr;
    if (Pdf_Obj_dictGet(doc, "OCProperties", doc->catalog, &properties) != Res_ok || !properties ||
        Pdf_Obj_dictGet(doc, "D", properties, &config) != Res_ok || !config)
        return false;
    if (Pdf_Obj_dictGet(doc, "BaseState", config, &v) == Res_ok && v && v->type == PdfObj_name &&
        !std::strcmp(v->value.name, "OFF")) {
        return Pdf_Obj_dictGet(doc, "ON", config, &v) != Res_ok || !holdsObject(doc, v, number);
    }
    return Pdf_Obj_dictGet(doc, "OFF", config, &v) == Res_ok && holdsObject(doc, v, number);
}

// Operands of visibility expressions one evaluation looks at, at most.
constexpr uint32_t kExpressionBudget = 4096;

// A visibility expression: a group, or an array headed by /And, /Or or
// /Not over further expressions. True when it shows its content. The
// operands may name one array object many times over at every level, so
// the evaluation is bounded by the operands it looks at (budget) as well
// as by depth: past either, what is left shows its content, as an
// expression too deep to read does.
struct ExpressionBudget {
    uint32_t left;
    bool spent; // an operand was left unread: the expression shows
};

bool expressionShows(PdfDoc *doc, PdfObj *e, int depth, ExpressionBudget *budget)
{
    if (!budget->left)
        budget->spent = true;
    if (!e || depth > 16 || budget->spent)
        return true;
    budget->left--;
    if (e->type == PdfObj_dict)
        return !groupOff(doc, e);
    if (e->type != PdfObj_array || !e->value.arr || !e->value.arr->count)
        return true;
    PdfObj *op = nullptr;
    if (Pdf_Obj_arrayGet(doc, 0, e, &op) != Res_ok || !op || op->type != PdfObj_name)
        return true;
    const char *name = op->value.name;
    const uint32_t n = e->value.arr->count;
    if (!std::strcmp(name, "Not")) {
        PdfObj *a = nullptr;
        return n < 2 || Pdf_Obj_arrayGet(doc, 1, e, &a) != Res_ok ||
               !expressionShows(doc, a, depth + 1, budget) || budget->spent;
    }
    const bool all = !std::strcmp(name, "And");
    if (!all && std::strcmp(name, "Or"))
        return true;
    for (uint32_t i = 1; i < n && !budget->spent; i++) {
        PdfObj *a = nullptr;
        if (Pdf_Obj_arrayGet(doc, i, e, &a) != Res_ok)
            return true;
        if (expressionShows(doc, a, depth + 1, budget) != all)
            return !all;
    }
    return all || budget->spent;
}

} // namespace

bool Pdf_Oc_isHidden(PdfDoc *doc, PdfObj *oc)
{
    if (!doc || !oc || Pdf_Obj_resolve(doc, &oc) != Res_ok || !oc || oc->type != PdfObj_dict)
        return false;
    PdfObj *type = nullptr;
    if (Pdf_Obj_dictGet(doc, "Type", oc, &type) != Res_ok)
        return false;
    if (!type || type->type != PdfObj_name || std::strcmp(type->value.name, "OCMD"))
        return groupOff(doc, oc);
    PdfObj *v = nullptr;
    if (Pdf_Obj_dictGet(doc, "VE", oc, &v) == Res_ok && v && v->type == PdfObj_array) {
        ExpressionBudget budget{kExpressionBudget, false};
        return !expressionShows(doc, v, 0, &budget);
    }
    PdfObj *groups = nullptr;
    if (Pdf_Obj_dictGet(doc, "OCGs", oc, &groups) != Res_ok || !groups)
        return false;
    const char *policy = "AnyOn";
    if (Pdf_Obj_dictGet(doc, "P", oc, &v) == Res_ok && v && v->type == PdfObj_name)
        policy = v->value.name;
    uint32_t on = 0, off = 0;
    if (groups->type == PdfObj_dict) {
        (groupOff(doc, groups) ? off : on)++;
    } else if (groups->type == PdfObj_array && groups->value.arr) {
        for (uint32_t i = 0; i < groups->value.arr->count; i++) {
            PdfObj *g = nullptr;
            if (Pdf_Obj_arrayGet(doc, i, groups, &g) == Res_ok && g && g->type == PdfObj_dict)
                (groupOff(doc, g) ? off : on)++;
        }
    }
    if (!on && !off)
        return false;
    if (!std::strcmp(policy, "AllOn"))
        return off > 0;
    if (!std::strcmp(policy, "AnyOff"))
        return off == 0;
    if (!std::strcmp(policy, "AllOff"))
        return on > 0;
    return on == 0; // AnyOn
}

int Pdf_XObj_do(PdfDoc *doc, PdfInterp *in, const char *name)
{
    PdfObj *x = nullptr, *subtype = nullptr;
    int err = Pdf_Res_lookup(doc, "XObject", name, &x);
    if (!err)
        err = Pdf_Obj_dictGet(doc, "Subtype", x, &subtype);
    const char *kind = nullptr;
    if (!err)
        err = Pdf_Obj_getName(doc, subtype, &kind);
    if (err)
        return err;
    // An object that belongs to hidden optional content is not drawn.
    PdfObj *oc = nullptr;
    if (Pdf_Obj_dictGet(doc, "OC", x, &oc) == Res_ok && oc && Pdf_Oc_isHidden(doc, oc))
        return Res_ok;
    if (!std::strcmp(kind, "Image"))
        return Pdf_XObj_drawImage(doc, in, x);
    if (!std::strcmp(kind, "Form"))
        return Pdf_XObj_runForm(doc, in, nullptr, x);
    return Res_ok;
}
