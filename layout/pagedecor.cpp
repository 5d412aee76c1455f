// Page headers, footers and page backgrounds: the groups a section entry
// names for the page are laid out into the page box, and in paged layout
// their room is kept free at the top and bottom of the page. A page without
// a bottom (unpaged) keeps its header's room above the content and gets its
// footer below the content once that is laid out.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "layout/layerlist.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "document/edr/doc.h"
#include "document/style/style.h"
#include "document/style/styleread.h"
#include "layout/block.h"
#include "layout/floatarea.h"
#include "layout/layout.h"
#include "layout/line.h"
#include "layout/replaced.h"

namespace {

enum : uint32_t { kSlotHeader = 0, kSlotFooter = 1, kSlotBackground = 2 };

int32_t sat(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

int32_t boxHeight(const LayoutBox *box)
{
    return sat(int64_t(box->pageRect[3]) - box->pageRect[1]);
}

// Lays out group into the box under a fresh float area over the page
// rectangle, between the side margins; *bottom gets the content's bottom
// (the page top when nothing was placed).
int layOut(LayoutBox *box, Edr_Style *pageStyle, Edr_Node *group, int32_t left, int32_t right,
           int32_t *bottom)
{
    *bottom = box->pageRect[3];
    Edr_Style *style = nullptr;
    int err = Edr_Style_computeForNode(box->document, &style, pageStyle, group);
    if (err)
        return err;
    Rect area{box->pageRect[0], box->pageRect[1], box->pageRect[2], box->pageRect[3]};
    FloatArea *fresh = nullptr;
    err = FloatArea_create(&area, &fresh);
    if (err) {
        Edr_Style_release(style);
        return err;
    }
    FloatArea_setBand(fresh, 0, 0, 0, 0);
    FloatArea *savedItems = box->items;
    int32_t savedBounds[4] = {box->bounds[0], box->bounds[1], box->bounds[2], box->bounds[3]};
    Rect empty = Rect_emptyBound;
    box->bounds[0] = empty.x0;
    box->bounds[1] = empty.y0;
    box->bounds[2] = empty.x1;
    box->bounds[3] = empty.y1;
    box->items = fresh;
    LayoutBox *b = box;
    err = Layout_layoutBlock(&b, group, style, left, right, nullptr, 0);
    // A header, footer or background taller than the page ends where the
    // page does: what did not fit is left out, and the page's own content
    // is still laid out rather than the section ending here.
    if (err == Layout_lineFull || err == Layout_nothingFits)
        err = Res_ok;
    Rect placed{box->bounds[0], box->bounds[1], box->bounds[2], box->bounds[3]};
    if (Rect_isNonEmpty(&placed))
        *bottom = placed.y0;
    box->items = savedItems;
    for (int i = 0; i < 4; i++)
        box->bounds[i] = savedBounds[i];
    Rect all{savedBounds[0], savedBounds[1], savedBounds[2], savedBounds[3]};
    Rect_unionNonEmpty(&all, &placed);
    box->bounds[0] = all.x0;
    box->bounds[1] = all.y0;
    box->bounds[2] = all.x1;
    box->bounds[3] = all.y1;
    FloatArea_destroy(fresh);
    Edr_Style_release(style);
    return err;
}

void sideMargins(const LayoutBox *box, Edr_Style *pageStyle, int32_t *left, int32_t *right)
{
    *left = *right = 0;
    if (pageStyle) {
        // An unset property leaves the value set above.
        (void)Edr_Style_getLength(pageStyle, PropId_marginLeft, left);
        (void)Edr_Style_getLength(pageStyle, PropId_marginRight, right);
    }
    if (box->flowMode) {
        int32_t cut = box->pageRect[2] / 128;
        if (*left > cut)
            *left = cut;
        if (*right > cut)
            *right = cut;
    }
}

// A group laid out into layer lists of its own (content and background)
// from the page's top: its content height and its own margin-bottom.
struct Apart {
    LayerList *layers;
    LayerList *back;
    int64_t content;
    int32_t ownMargin;
};

void dropApart(Apart *a)
{
    LayerList *lists[2] = {a->layers, a->back};
    for (LayerList *list : lists)
        if (list) {
            LayerList_freeItems(list);
            LayerList_destroy(list);
        }
    a->layers = a->back = nullptr;
}

int layOutApart(LayoutBox *box, Edr_Style *pageStyle, Edr_Node *group, Apart *out)
{
    *out = Apart{};
    int32_t left = 0, right = 0, bottom = 0;
    sideMargins(box, pageStyle, &left, &right);
    out->layers = LayerList_create();
    out->back = LayerList_create();
    if (!out->layers || !out->back) {
        dropApart(out);
        return Res_noMemory;
    }
    LayerList *savedLayers = box->layers, *savedBack = box->backLayers;
    box->layers = out->layers;
    box->backLayers = out->back;
    int err = layOut(box, pageStyle, group, left, right, &bottom);
    box->layers = savedLayers;
    box->backLayers = savedBack;
    Edr_Style *style = nullptr;
    // The footer's own bottom margin places it: without its style the
    // footer is not placed at all rather than placed on the page's edge.
    if (!err)
        err = Edr_Style_computeForNode(box->document, &style, pageStyle, group);
    if (!err) {
        // An unset property leaves the margin 0.
        (void)Edr_Style_getLength(style, PropId_marginBottom, &out->ownMargin);
        Edr_Style_release(style);
    }
    out->content = int64_t(box->pageRect[3]) - bottom;
    return err;
}

// Moves the lists by dy and merges them into the box's (the background
// list becomes the box's own when it has none). What is merged leaves a.
int mergeApart(LayoutBox *box, Apart *a, int32_t dy)
{
    LayerList_translate(a->layers, 0, dy);
    LayerList_translate(a->back, 0, dy);
    int err = LayerList_merge(box->layers, a->layers);
    if (!err && LayerList_hasItems(a->back)) {
        if (!box->backLayers) {
            box->backLayers = a->back;
            a->back = nullptr;
        } else {
            err = LayerList_merge(box->backLayers, a->back);
        }
    }
    return err;
}

} // namespace

int PageDecor_header(LayoutBox *box, Edr_Style *pageStyle, Edr_Node *group, int32_t *height)
{
    *height = 0;
    int32_t left = 0, right = 0, bottom = 0;
    sideMargins(box, pageStyle, &left, &right);
    int err = layOut(box, pageStyle, group, left, right, &bottom);
    if (!err)
        *height = sat(int64_t(box->pageRect[3]) - bottom);
    return err;
}

int PageDecor_footer(LayoutBox *box, Edr_Style *pageStyle, Edr_Node *group, int32_t *height)
{
    *height = 0;
    Apart footer{};
    int err = layOutApart(box, pageStyle, group, &footer);
    int64_t free = int64_t(boxHeight(box)) - footer.ownMargin - footer.content;
    if (!err && free >= 1) {
        err = mergeApart(box, &footer, sat(-free));
        if (!err)
            *height = sat(int64_t(box->pageRect[3]) - free - box->pageRect[1]);
    }
    // A footer without room is dropped.
    dropApart(&footer);
    return err;
}

int PageDecor_layoutGroups(LayoutBox *box, Edr_Style *pageStyle, const Edr_KeyedGroup *whole,
                           Edr_Node *head, Edr_Node *foot, int32_t *headerHeight,
                           int32_t *footerHeight)
{
    *headerHeight = *footerHeight = 0;
    Edr_Node *background = whole ? whole->groups[kSlotBackground] : nullptr;
    if (whole) {
        head = whole->groups[kSlotHeader];
        foot = whole->groups[kSlotFooter];
    }
    int err = Res_ok;
    if (background) {
        int32_t bottom = 0;
        err = layOut(box, pageStyle, background, 0, 0, &bottom);
    }
    if (!err && head)
        err = PageDecor_header(box, pageStyle, head, headerHeight);
    if (!err && foot)
        err = PageDecor_footer(box, pageStyle, foot, footerHeight);
    return err;
}

int PageDecor_reserve(LayoutBox *box, Edr_Style *pageStyle, int32_t head, int32_t foot)
{
    auto room = [pageStyle](uint32_t id, int32_t height) {
        int32_t margin = 0;
        if (!pageStyle || !Edr_Style_getLength(pageStyle, id, &margin))
            return height;
        if (margin < 0)
            return margin == INT32_MIN ? INT32_MAX : -margin;
        return margin > height ? margin : height;
    };
    int32_t top = room(PropId_marginTop, head);
    int32_t bottom = room(PropId_marginBottom, foot);
    // A header (or a top margin) taller than half the page keeps no more
    // than half of it, and the footer no more than half of what is left:
    // a page whose decoration took all of it would hold none of the
    // section's text, and every page after it likewise.
    const int64_t height = std::max<int64_t>(boxHeight(box), 0);
    top = int32_t(std::min<int64_t>(top, height / 2));
    bottom = int32_t(std::min<int64_t>(bottom, (height - std::max(top, 0)) / 2));
    int err = Res_ok;
    if (top > 0 && box->items) {
        Rect above{INT32_MIN, sat(int64_t(box->pageRect[3]) - top), INT32_MAX, INT32_MAX};
        err = FloatArea_occupy(box->items, &above);
        if (err) {
            if (box->section)
                box->section->decorWord = sat(int64_t(boxHeight(box)) - top - foot);
            return err;
        }
    }
    if (bottom > 0 && box->items) {
        Rect below{INT32_MIN, INT32_MIN, INT32_MAX, sat(int64_t(box->pageRect[1]) + bottom)};
        err = FloatArea_occupy(box->items, &below);
    }
    if (box->section)
        box->section->decorWord = sat(int64_t(boxHeight(box)) - top - bottom);
    return err;
}

void PageDecor_noteStories(LayoutBox *box, const Edr_Style *style)
{
    SectionRec *rec = box->section;
    // The page's own header and footer, while they are laid out, change
    // nothing.
    if (!rec || !rec->paged || !style || rec->decorPageNumber > 0)
        return;
    int32_t ids[6] = {};
    bool any = false;
    for (uint32_t i = 0; i < 6; i++)
        any = Edr_Style_getKeyword(style, PropId_sectionHeader + i, &ids[i]) || any;
    if (!any)
        return;
    std::memcpy(rec->decorIds, ids, sizeof(ids));
    rec->decorOverride = 1;
}

namespace {

// The decoration the page names: a whole section entry (*found), or a
// header and a footer of their own. The page's number from 1.
int32_t decorGroups(LayoutBox *box, const Edr_KeyedGroup **found, Edr_Node **head, Edr_Node **foot)
{
    *found = nullptr;
    *head = *foot = nullptr;
    Edr_Style *pageStyle = box->section->style;
    int32_t p = box->section->pageNumber + 1;
    uint32_t pick = p == 1 ? 0 : (p % 2 == 0 ? 1 : 2);
    int32_t wholeId = 0, headId = 0, footId = 0;
    bool whole = pageStyle && Edr_Style_getKeyword(pageStyle, PropId_sectionPage + pick, &wholeId);
    if (!whole && box->section->decorOverride) {
        headId = box->section->decorIds[pick];
        footId = box->section->decorIds[3 + pick];
    } else if (!whole && pageStyle) {
        // An unset keyword leaves the id 0: no header or footer.
        (void)Edr_Style_getKeyword(pageStyle, PropId_sectionHeader + pick, &headId);
        (void)Edr_Style_getKeyword(pageStyle, PropId_sectionFooter + pick, &footId);
    }
    // Keys are unique among the document's entries: the entry of a key is
    // the first one the list holds with it.
    const Edr_Doc *doc = box->document;
    if (whole) {
        *found = Edr_Doc_keyedGroupOf(doc, wholeId);
    } else {
        const Edr_KeyedGroup *e = headId ? Edr_Doc_keyedGroupOf(doc, headId) : nullptr;
        if (e)
            *head = e->groups[kSlotHeader];
        e = footId ? Edr_Doc_keyedGroupOf(doc, footId) : nullptr;
        if (e)
            *foot = e->groups[kSlotFooter];
    }
    if (*found) {
        *head = (*found)->groups[kSlotHeader];
        *foot = (*found)->groups[kSlotFooter];
    }
    return p;
}

} // namespace

int PageDecor_place(LayoutBox *box)
{
    if (!box->section || !box->document)
        return Res_ok;
    Edr_Style *pageStyle = box->section->style;
    const Edr_KeyedGroup *found = nullptr;
    Edr_Node *head = nullptr, *foot = nullptr;
    int32_t p = decorGroups(box, &found, &head, &foot);
    bool paged = box->section->paged != 0;
    // An unpaged page has no bottom to put its footer on: the footer goes
    // below the content once that is laid out (PageDecor_placeBelow).
    if (!paged)
        foot = nullptr;
    // Content laid out here never moves to another page.
    auto savedOverflow = box->overflow;
    box->overflow = Layout_noRegion;
    int32_t h = 0, f = 0;
    int err = Res_ok;
    Edr_Node *background = found ? found->groups[kSlotBackground] : nullptr;
    if (background || head || foot) {
        box->section->decorPageNumber = int32_t(box->section->firstPageIndex) + p;
        if (paged) {
            err = PageDecor_layoutGroups(box, pageStyle, found, head, foot, &h, &f);
        } else {
            if (background) {
                int32_t bottom = 0;
                err = layOut(box, pageStyle, background, 0, 0, &bottom);
            }
            if (!err && head)
                err = PageDecor_header(box, pageStyle, head, &h);
        }
        box->section->decorPageNumber = 0;
    }
    box->overflow = savedOverflow;
    if (!err && paged)
        err = PageDecor_reserve(box, pageStyle, h, f);
    // Unpaged, the header's room is kept above the content all the same,
    // so that nothing is laid out over the header.
    if (!err && !paged && h > 0) {
        box->section->decorRoom = h;
        if (box->items) {
            Rect above{INT32_MIN, sat(int64_t(box->pageRect[3]) - h), INT32_MAX, INT32_MAX};
            err = FloatArea_occupy(box->items, &above);
        }
    }
    return err;
}

int PageDecor_placeBelow(LayoutBox *box, int32_t *bottom)
{
    if (!box->section || !box->document || box->section->paged)
        return Res_ok;
    const Edr_KeyedGroup *found = nullptr;
    Edr_Node *head = nullptr, *foot = nullptr;
    int32_t p = decorGroups(box, &found, &head, &foot);
    if (!foot)
        return Res_ok;
    auto savedOverflow = box->overflow;
    box->overflow = Layout_noRegion;
    box->section->decorPageNumber = int32_t(box->section->firstPageIndex) + p;
    int32_t savedBounds[4];
    std::memcpy(savedBounds, box->bounds, sizeof(savedBounds));
    Apart footer{};
    int err = layOutApart(box, box->section->style, foot, &footer);
    box->section->decorPageNumber = 0;
    box->overflow = savedOverflow;
    // The footer's top meets the content's bottom; the page ends below its
    // own bottom margin. An empty footer takes no room.
    if (!err && footer.content > 0) {
        err = mergeApart(box, &footer, sat(int64_t(*bottom) - box->pageRect[3]));
        if (!err)
            *bottom = sat(int64_t(*bottom) - footer.content - footer.ownMargin);
    } else {
        // A footer not placed leaves the page's extent as it was.
        std::memcpy(box->bounds, savedBounds, sizeof(savedBounds));
    }
    dropApart(&footer);
    return err;
}
