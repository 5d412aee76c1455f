// Text items: drawing and bounds through the text run walk.
#include "fonts/textitem.h"

#include "core/container/intern.h"
#include "core/geom/matrix.h"
#include "core/geom/rect.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/drawitem.h"
#include "fonts/textrun.h"

namespace {

TextItemPart *partOf(ObjHeader *item)
{
    return static_cast<TextItemPart *>(Obj_part(item));
}

// The run's matrix: the item's own matrix moved to the pen, or the
// identity at the pen, then the caller's.
Matrix runMatrix(ObjHeader *item, const Matrix *matrix)
{
    // The pen sits at the box's left edge plus the origin, and at the baseline's height above the
    // box's lower edge plus the origin: box (100, 200), origin (5, 0) and baseline 12 put it at
    // (105, 212).
    const TextItemPart *p = partOf(item);
    Rect box = Obj_box(item);
    int32_t x = box.x0 + item->origin[0], y = box.y0 + item->origin[1] + p->baseline;
    Matrix m = *Matrix_identity();
    m.tx = x;
    m.ty = y;
    // With an item matrix, that matrix is kept and translated by the pen point, instead of the pen
    // standing alone on the identity.
    if (item->matrix) {
        m = *item->matrix;
        Matrix_translate(&m, x, y);
    }
    if (matrix)
        Matrix_concat(&m, matrix);
    return m;
}

int draw(EngineContext *, ObjHeader *item, const Rect *clip, const Matrix *matrix,
         const DrawTarget *target, const DrawFlags *, intptr_t)
{
    const TextItemPart *p = partOf(item);
    const ObjTextPart &t = p->base;
    Matrix m = runMatrix(item, matrix);
    // The clip in device pixels culls the glyphs outside it.
    Rect device{};
    // cull is null for a missing or infinite clip, and the walk then tests no glyph against a
    // clip.
    const Rect *cull = TextRun_cullRect(clip, matrix, &device);
    return TextRun_outline(t.fonts, t.size, t.styleFlags, t.style, t.chars + t.start, t.count,
                           t.charSpacing, t.wordSpacing, &m, cull, target, p->colour);
}

int identify(EngineContext *, ObjHeader *, const Rect *, const Matrix *, const DrawTarget *,
             const DrawFlags *, uint32_t *amount)
{
    if (amount)
        *amount = TextItem_identifier;
    return Res_ok;
}

int bounds(EngineContext *, ObjHeader *item, Rect *out)
{
    const TextItemPart *p = partOf(item);
    const ObjTextPart &t = p->base;
    // Without the caller's matrix, the bounds come out in the list's own units.
    Matrix m = runMatrix(item, nullptr);
    Rect r{};
    int err = TextRun_measureXform(t.fonts, t.size, t.styleFlags, t.style, t.chars + t.start,
                                   t.count, t.charSpacing, t.wordSpacing, &m, &r);
    if (err != Res_ok)
        return err;
    Point corners[2] = {{r.x0, r.y0}, {r.x1, r.y1}};
    Rect_boundPoints(out, corners, 2, 0);
    return Res_ok;
}

const ObjItemOps kOps = {draw, identify, bounds};

void freeParts(ObjHeader *item)
{
    TextItemPart *p = partOf(item);
    // The format is released only when the item's flags mark it interned; the pointer is cleared
    // either way, so a second call releases nothing.
    if (item->flags & Obj_formatInterned)
        InternList_release(p->format);
    p->format = nullptr;
}

} // namespace

const ObjClass TextItem_class = {&kOps, int32_t(sizeof(TextItemPart)), freeParts, Obj_itemText};

int TextItem_hitTest(EngineContext *, ObjHeader *item, int32_t x, int32_t y, const Matrix *matrix,
                     const DrawTarget *target, int32_t *index)
{
    *index = -1;
    // The class is checked before the part is read, since that part's layout belongs to this class
    // alone.
    if (!item || item->cls != &TextItem_class)
        return Res_nullInput;
    const ObjTextPart &t = partOf(item)->base;
    Matrix m = runMatrix(item, matrix);
    // The hit starts at -1, and TextRun_hitGlyph keeps the first glyph whose cell holds the point.
    TextRunHit h{x, y, -1};
    // The low three style bits only select decorations, which hold no
    // characters.
    int err =
        TextRun_walk(t.fonts, t.size, t.styleFlags & ~7u, t.style, t.chars + t.start, t.count,
                     t.charSpacing, t.wordSpacing, &m, nullptr, target, 0, TextRun_hitGlyph, &h);
    // On a walk error, *index stays -1.
    if (err == Res_ok)
        *index = h.index;
    return err;
}

void TextItem_free(void *record)
{
    if (!record)
        return;
    // The record's first word is its text block, which is freed before the record that holds it.
    Mem_free(*static_cast<void **>(record));
    Mem_free(record);
}
