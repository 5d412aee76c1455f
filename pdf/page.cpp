// The page tree and page loading: the descent to a page with its inherited
// attributes, the resource scope stack, the page size styles shared by
// pages of equal size, the "page-N" anchors and the page groups.
//
// The descent skips whole subtrees by their Count and is bounded in depth,
// so a Kids cycle ends with 5940 and a tree deeper than PdfPage_maxDepth
// with 5942 instead of exhausting the stack; the Parent walk of Pdf_Page_indexOf is bounded the
// same way.
#include "pdf/page.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/prop.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/text/fmt.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "pdf/annot.h"
#include "pdf/document.h"
#include "pdf/interp.h"
#include "pdf/resources/pdfstream.h"
#include "platform/api/request.h"

// A page or a Pages node of the page index: its object's number and
// generation and the index of its Pages node (root: none).
struct PdfPageIndexEntry {
    uint32_t number;
    uint16_t generation;
    uint16_t parent;
};

// The pages of a tree whose counts agree with its pages, in page order,
// and the Pages nodes on their paths (the root first). The root node is
// reached through the catalogue, the others by their object numbers.
// The walk that fills it stops once it holds the pages asked for (a
// prefix of the tree's pages); a later lookup past them walks again,
// taking the pages already known from the references in Kids.
struct PdfPageIndex {
    PdfPageIndexEntry *pages;
    uint32_t pageCount;
    uint32_t pageCapacity;
    PdfPageIndexEntry *nodes;
    uint32_t nodeCount;
    uint32_t nodeCapacity;
    uint32_t want;                  // while walking: stop once this many pages are held
    uint32_t complete;              // the walk reached the tree's end: every page is held
    const PdfPageIndexEntry *known; // while walking: the pages of the walk before
    uint32_t knownCount;
};

// One page size and the key of its style rule.
struct PdfSizeStyle {
    int32_t width;
    int32_t height;
    uint32_t key;
};

namespace {

constexpr double kUnit = 65536.0 / 72.0;

int nameIs(PdfDoc *doc, PdfObj *dict, const char *key, const char *want, int *present)
{
    PdfObj *type = nullptr;
    *present = 0;
    int err = Pdf_Obj_dictGet(doc, key, dict, &type);
    if (err || !type)
        return err == Res_ok ? 0 : -err;
    *present = 1;
    const char *name = nullptr;
    if (Pdf_Obj_getName(doc, type, &name) != Res_ok)
        return 0;
    return std::strcmp(name, want) == 0;
}

// Whether a page-tree node is an inner node (Type Pages, or no Type and a
// Kids entry) or a page (Type Page, or neither), with its Kids (null when
// none); any other Type is a damaged tree.
int pageNodeKind(PdfDoc *doc, PdfObj *node, PdfObj **kids, int *isPages)
{
    PdfObj *typeObj = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Type", node, &typeObj);
    if (err == Res_ok)
        err = Pdf_Obj_dictGet(doc, "Kids", node, kids);
    if (err != Res_ok)
        return err;
    *isPages = 0;
    if (typeObj) {
        const char *name = nullptr;
        if (Pdf_Obj_getName(doc, typeObj, &name) != Res_ok)
            return Res_pdfPageNode;
        if (std::strcmp(name, "Pages") == 0)
            *isPages = 1;
        else if (std::strcmp(name, "Page") != 0)
            return Res_pdfPageNode;
    } else {
        *isPages = *kids != nullptr;
    }
    return Res_ok;
}

} // namespace

namespace {

// Pdf_Page_find, telling in *plain whether the node was passed without
// being entered: a page, or a Pages node skipped by its Count. Such a
// node takes the same pages off any remaining count larger than them, so
// the kids before it need not be visited again for a later page.
int findStep(PdfDoc *doc, int64_t *remaining, PdfObj *node, PdfObj **out, uint32_t depth,
             int *plain)
{
    *plain = 0;
    // Deeper than the bound: refused as such, not as a damaged tree (a
    // cycle is caught below, by the node met again on its path).
    if (depth > PdfPage_maxDepth)
        return Res_pdfPageTreeDeep;
    int err = Pdf_Obj_resolve(doc, &node);
    if (err)
        return err;
    if (!node || (node->type != PdfObj_dict && node->type != PdfObj_stream))
        return Res_pdfPageNode;
    PdfObj *kids = nullptr;
    int isPages = 0;
    if ((err = pageNodeKind(doc, node, &kids, &isPages)) != Res_ok)
        return err;
    if (!isPages) {
        *plain = 1;
        if ((*remaining)-- == 1)
            *out = node;
        return Res_ok;
    }
    PdfObj *countObj = nullptr;
    int32_t count = 0;
    if ((err = Pdf_Obj_dictGet(doc, "Count", node, &countObj)) != Res_ok)
        return err;
    if (countObj && (err = Pdf_Obj_getInt(doc, countObj, &count)) != Res_ok)
        return err;
    // A negative Count cannot be skipped by (it would add to the pages
    // still to go): the node is entered and its pages counted one by one.
    if (countObj && count >= 0 && *remaining > count) {
        *remaining -= count;
        *plain = 1;
        return Res_ok;
    }
    // The node is on the path to the page: its attributes are inherited.
    // A node met again on this path is a cycle.
    PdfXrefEntry *entry = node->owner;
    if (entry && (entry->flags & PdfXref_busy))
        return Res_pdfPageNode;
    // What the path inherited so far, for a node whose Count overstates its
    // pages: the page is then found past it, under another node, and must
    // not take this node's boxes, rotation or resources.
    PdfPageAttrs *attrs = doc->pageAttrs;
    PdfPageAttrs before{};
    if (attrs)
        before = *attrs;
    if ((err = Pdf_Page_readAttrs(doc, node)) != Res_ok)
        return err;
    uint32_t n = 0;
    if (kids && (err = Pdf_Obj_getCount(doc, kids, &n)) != Res_ok)
        return err;
    // Where an earlier descent through this node left off. Without the page
    // index (a tree whose Counts disagree with its pages), each page would
    // otherwise be found by a walk of all the kids before it, and loading
    // every page of a wide node would take time square in its kids.
    auto *mark = entry && depth < PdfDoc_kidsLevels ? &doc->findMarks[depth] : nullptr;
    const int64_t entered = *remaining;
    uint32_t first = 0;
    if (mark && mark->number == entry->number && mark->generation == entry->generation &&
        mark->kid <= n && *remaining > mark->passed) {
        first = mark->kid;
        *remaining -= mark->passed;
    }
    bool plainSoFar = true;
    if (entry)
        entry->flags |= PdfXref_busy;
    for (uint32_t i = first; i < n && *remaining >= 1 && !*out && err == Res_ok; i++) {
        doc->findSteps++;
        PdfObj *kid = nullptr;
        int kidPlain = 0;
        err = Pdf_Obj_arrayGet(doc, i, kids, &kid);
        if (err == Res_ok && !kid)
            err = Res_pdfPageNode;
        if (err == Res_ok)
            err = findStep(doc, remaining, kid, out, depth + 1, &kidPlain);
        plainSoFar = plainSoFar && kidPlain;
        if (err == Res_ok && !*out && plainSoFar && mark && entry->number) {
            mark->number = entry->number;
            mark->generation = entry->generation;
            mark->kid = i + 1;
            mark->passed = entered - *remaining;
        }
    }
    if (entry)
        entry->flags &= uint16_t(~PdfXref_busy);
    if (err == Res_ok && !*out && attrs) {
        // The page is not under this node: its attributes are taken back.
        while (attrs->resources && attrs->resources != before.resources)
            Pdf_Res_pop(doc);
        before.resources = attrs->resources;
        *attrs = before;
    }
    return err;
}

} // namespace

// The recursive step: remaining counts down the pages met; depth bounds
// the descent.
int Pdf_Page_find(PdfDoc *doc, int64_t *remaining, PdfObj *node, PdfObj **out, uint32_t depth)
{
    int plain = 0;
    return findStep(doc, remaining, node, out, depth, &plain);
}

namespace {

constexpr uint32_t kIndexNoParent = 0xFFFF;

// Resolves a node of the page tree, telling whether its object was parsed
// since the cache held `before` objects (so the index walk may drop it
// again): the one object parsed since, owned by an unpinned entry.
int indexResolve(PdfDoc *doc, PdfObj **node, uint32_t before, PdfXrefEntry **parsed)
{
    *parsed = nullptr;
    int err = Pdf_Obj_resolve(doc, node);
    PdfObj *obj = *node;
    if (err == Res_ok && obj && obj->owner && obj->owner->cached == obj &&
        doc->cachedCount == before + 1 && !(obj->owner->flags & PdfXref_pinned))
        *parsed = obj->owner;
    return err;
}

// Appends a node or a page to the index. 0, or 1 when the index is full.
int indexAppend(PdfPageIndexEntry **items, uint32_t *count, uint32_t *capacity, PdfXrefEntry *owner,
                uint32_t parent)
{
    if (*count == *capacity) {
        if (*capacity >= kIndexNoParent)
            return Res_noMemory;
        uint32_t grown = std::min<uint32_t>(std::max<uint32_t>(*capacity * 2, 16), kIndexNoParent);
        PdfPageIndexEntry *more = static_cast<PdfPageIndexEntry *>(
            Mem_realloc(*items, grown * sizeof(PdfPageIndexEntry)));
        if (!more)
            return Res_noMemory;
        *items = more;
        *capacity = grown;
    }
    PdfPageIndexEntry &e = (*items)[(*count)++];
    e.number = owner ? owner->number : 0xFFFFFFFFu;
    e.generation = owner ? owner->generation : 0;
    e.parent = uint16_t(parent);
    return Res_ok;
}

// Whether Kids element i of `kids` references the next page the walk
// before found, so that it is a page without parsing it again.
bool indexKnownKid(PdfDoc *doc, const PdfPageIndex *ix, PdfObj *kids, uint32_t i)
{
    if (ix->pageCount >= ix->knownCount)
        return false;
    PdfArray *a = nullptr;
    if (Pdf_Obj_getArray(doc, kids, i + 1, &a) != Res_ok || !a)
        return false;
    const PdfObj &raw = PdfArray_items(a)[i];
    const PdfPageIndexEntry &next = ix->known[ix->pageCount];
    if (raw.type == PdfObj_indirect)
        return raw.value.entry && raw.value.entry->number == next.number &&
               raw.value.entry->generation == next.generation;
    if (raw.type == PdfObj_unresolved)
        return raw.value.ref && raw.value.ref->number == next.number &&
               raw.value.ref->generation == next.generation;
    return false;
}

// The walk that fills the index: the same classification as Pdf_Page_find, every
// subtree entered until the pages asked for are held. Fails (and the index is
// not used) on a node Pdf_Page_find would refuse, a kid written in place rather
// than referenced, a cycle, a tree past the depth limit, and a Count that
// differs from the pages found under its node (or, for a node the walk stopped
// in, is below them), for Pdf_Page_find's numbering then skips by the stated
// count. A page up to the stop is then where Pdf_Page_find finds it: every
// node before it was counted in full, and the nodes on its path state at
// least the pages before it.
int indexNode(PdfDoc *doc, PdfPageIndex *ix, PdfObj *node, uint32_t before, uint32_t parent,
              uint32_t depth)
{
    if (depth > PdfPage_maxDepth)
        return Res_pdfPageTreeDeep;
    PdfXrefEntry *parsed = nullptr;
    int err = indexResolve(doc, &node, before, &parsed);
    if (err)
        return err;
    if (!node || (node->type != PdfObj_dict && node->type != PdfObj_stream))
        return Res_pdfPageNode;
    PdfXrefEntry *owner = node->owner;
    if (!owner && parent != kIndexNoParent)
        return Res_pdfPageNode;
    PdfObj *kids = nullptr;
    int isPages = 0;
    if ((err = pageNodeKind(doc, node, &kids, &isPages)) != Res_ok)
        return err;
    if (!isPages) {
        if (parent == kIndexNoParent)
            return Res_pdfPageNode; // a root that is a page is left to Pdf_Page_find
        if (ix->pageCount == ix->pageCapacity)
            return Res_pdfPageRange;
        err = indexAppend(&ix->pages, &ix->pageCount, &ix->pageCapacity, owner, parent);
        if (err == Res_ok && parsed) {
            // Nothing holds the page just parsed: drop it, so the walk
            // keeps one page dictionary at a time.
            Pdf_Obj_release(doc, parsed->cached);
            parsed->cached = nullptr;
            doc->cachedCount--;
        }
        return err;
    }
    PdfObj *countObj = nullptr;
    int32_t count = 0;
    if ((err = Pdf_Obj_dictGet(doc, "Count", node, &countObj)) != Res_ok)
        return err;
    if (countObj && (err = Pdf_Obj_getInt(doc, countObj, &count)) != Res_ok)
        return err;
    if (owner && (owner->flags & PdfXref_busy))
        return Res_pdfPageNode;
    uint32_t self = ix->nodeCount;
    if ((err = indexAppend(&ix->nodes, &ix->nodeCount, &ix->nodeCapacity, owner, parent)) != Res_ok)
        return err;
    uint32_t n = 0, first = ix->pageCount;
    if (kids && (err = Pdf_Obj_getCount(doc, kids, &n)) != Res_ok)
        return err;
    if (owner)
        owner->flags |= PdfXref_busy;
    for (uint32_t i = 0; i < n && err == Res_ok && ix->pageCount < ix->want; i++) {
        if (depth + 1 <= PdfPage_maxDepth && indexKnownKid(doc, ix, kids, i)) {
            const PdfPageIndexEntry &known = ix->known[ix->pageCount];
            if (ix->pageCount == ix->pageCapacity)
                err = Res_pdfPageRange;
            else if ((err = indexAppend(&ix->pages, &ix->pageCount, &ix->pageCapacity, nullptr,
                                        self)) == Res_ok) {
                ix->pages[ix->pageCount - 1].number = known.number;
                ix->pages[ix->pageCount - 1].generation = known.generation;
            }
            continue;
        }
        PdfObj *kid = nullptr;
        uint32_t cached = doc->cachedCount;
        err = Pdf_Obj_arrayGet(doc, i, kids, &kid);
        if (err == Res_ok && !kid)
            err = Res_pdfPageNode;
        if (err == Res_ok)
            err = indexNode(doc, ix, kid, cached, self, depth + 1);
    }
    if (owner)
        owner->flags &= uint16_t(~PdfXref_busy);
    // Once the walk holds the pages asked for it stops: a node it ends in
    // may have further pages (in its kids or deeper), checked in full by a
    // later walk that goes past them.
    bool open = ix->pageCount >= ix->want;
    int64_t found = int64_t(ix->pageCount - first);
    if (err == Res_ok && countObj && (open ? found > int64_t(count) : found != int64_t(count)))
        err = Res_pdfPageNode;
    return err;
}

void indexFree(PdfPageIndex *ix)
{
    if (!ix)
        return;
    Mem_free(ix->pages);
    Mem_free(ix->nodes);
    Mem_free(ix);
}

// Builds the page index from the tree's root, room for `capacity` pages,
// walking until it holds `want` pages or the tree ends; the pages of
// `known` (an index walked before, or null) are taken from Kids without
// parsing them. Null when the tree cannot be indexed or memory runs out.
PdfPageIndex *indexBuild(PdfDoc *doc, PdfObj *root, uint32_t capacity, uint32_t want,
                         const PdfPageIndex *known)
{
    PdfPageIndex *ix = static_cast<PdfPageIndex *>(Mem_calloc(1, sizeof(PdfPageIndex)));
    if (!ix)
        return nullptr;
    ix->pages = static_cast<PdfPageIndexEntry *>(
        Mem_malloc(size_t(capacity ? capacity : 1) * sizeof(PdfPageIndexEntry)));
    ix->pageCapacity = ix->pages ? capacity : 0;
    ix->want = want;
    if (known) {
        ix->known = known->pages;
        ix->knownCount = known->pageCount;
    }
    int err = ix->pages ? indexNode(doc, ix, root, doc->cachedCount, kIndexNoParent, 0)
                        : int(Res_noMemory);
    ix->known = nullptr;
    ix->knownCount = 0;
    // A walk that stopped at exactly the last page counts as stopped.
    ix->complete = ix->pageCount < want;
    if (err != Res_ok) {
        indexFree(ix);
        return nullptr;
    }
    return ix;
}

// The object of an index entry, parsed when not cached.
int indexObject(PdfDoc *doc, const PdfPageIndexEntry &e, PdfObj **out)
{
    *out = nullptr;
    PdfXrefEntry *entry = Pdf_Xref_find(doc, e.number, e.generation);
    if (!entry || !(entry->flags & PdfXref_inUse))
        return Res_pdfPageNode;
    PdfObj ref{};
    ref.type = PdfObj_indirect;
    ref.value.entry = entry;
    PdfObj *obj = &ref;
    int err = Pdf_Obj_resolve(doc, &obj);
    if (err == Res_ok && (!obj || (obj->type != PdfObj_dict && obj->type != PdfObj_stream)))
        err = Res_pdfPageNode;
    if (err == Res_ok)
        *out = obj;
    return err;
}

// Pdf_Page_find through the index: the attributes of the Pages nodes on the
// page's path, root first, then the page itself.
int indexLookup(PdfDoc *doc, const PdfPageIndex *ix, PdfObj *root, uint32_t page, PdfObj **out)
{
    if (page < 1 || page > ix->pageCount)
        return Res_pdfPageRange;
    const PdfPageIndexEntry &leaf = ix->pages[page - 1];
    uint16_t path[PdfPage_maxDepth + 2];
    uint32_t depth = 0;
    for (uint32_t at = leaf.parent; at != kIndexNoParent && depth < PdfPage_maxDepth + 2;
         at = ix->nodes[at].parent)
        path[depth++] = uint16_t(at);
    int err = Res_ok;
    while (depth && err == Res_ok) {
        const PdfPageIndexEntry &e = ix->nodes[path[--depth]];
        PdfObj *node = root;
        if (e.parent != kIndexNoParent)
            err = indexObject(doc, e, &node);
        if (err == Res_ok)
            err = Pdf_Page_readAttrs(doc, node);
    }
    if (err == Res_ok)
        err = indexObject(doc, leaf, out);
    return err;
}

int addProp(StyleRule *rule, const Prop &p)
{
    return StyleRule_appendProp(rule, &p);
}

// The first hash slot of a page size.
uint32_t sizeSlot(int32_t width, int32_t height, uint32_t slotCount)
{
    uint32_t h = uint32_t(width) * 0x9E3779B1u ^ (uint32_t(height) * 0x85EBCA77u);
    return (h ^ (h >> 15)) & (slotCount - 1);
}

// The size style of width x height, or null.
const PdfSizeStyle *sizeFind(const PdfDoc *doc, int32_t width, int32_t height)
{
    if (!doc->sizeSlotCount)
        return nullptr;
    uint32_t mask = doc->sizeSlotCount - 1;
    for (uint32_t i = sizeSlot(width, height, doc->sizeSlotCount);; i = (i + 1) & mask) {
        uint32_t at = doc->sizeSlots[i];
        if (!at)
            return nullptr;
        const PdfSizeStyle &s = doc->sizeStyles[at - 1];
        if (s.width == width && s.height == height)
            return &s;
    }
}

void sizeSlotPut(PdfDoc *doc, uint32_t index)
{
    const PdfSizeStyle &s = doc->sizeStyles[index];
    uint32_t mask = doc->sizeSlotCount - 1;
    uint32_t i = sizeSlot(s.width, s.height, doc->sizeSlotCount);
    while (doc->sizeSlots[i])
        i = (i + 1) & mask;
    doc->sizeSlots[i] = index + 1;
}

// Room for one more size style: the list and the slots grow by doubling,
// so a document of many page sizes costs no scan of them all per page.
// 0, or 1 with nothing changed.
int sizeReserve(PdfDoc *doc)
{
    uint32_t n = doc->sizeStyleCount + 1;
    if (n > doc->sizeStyleCapacity) {
        uint32_t capacity = std::max<uint32_t>(8, doc->sizeStyleCapacity * 2);
        PdfSizeStyle *grown = static_cast<PdfSizeStyle *>(
            Mem_realloc(doc->sizeStyles, size_t(capacity) * sizeof(PdfSizeStyle)));
        if (!grown)
            return Res_noMemory;
        doc->sizeStyles = grown;
        doc->sizeStyleCapacity = capacity;
    }
    if (uint64_t(n) * 2 <= doc->sizeSlotCount)
        return Res_ok;
    uint32_t slots = std::max<uint32_t>(16, doc->sizeSlotCount * 2);
    uint32_t *fresh = static_cast<uint32_t *>(Mem_calloc(slots, sizeof(uint32_t)));
    if (!fresh)
        return Res_noMemory;
    Mem_free(doc->sizeSlots);
    doc->sizeSlots = fresh;
    doc->sizeSlotCount = slots;
    for (uint32_t i = 0; i < doc->sizeStyleCount; i++)
        sizeSlotPut(doc, i);
    return Res_ok;
}

} // namespace

// Gives group the style of its page size, shared by pages of equal size.
int Pdf_Page_setSize(PdfDoc *doc, Edr_Node *group, uint32_t page)
{
    int32_t width = 0, height = 0;
    Pdf_Page_size(doc->pageAttrs, &width, &height);
    doc->pageWidth = width;
    doc->pageHeight = height;
    Edr_Doc *ed = doc->edrDoc;
    if (const PdfSizeStyle *same = sizeFind(doc, width, height))
        return Edr_Node_setStyle(ed, group, same->key);
    int err = Res_ok;
    if (!doc->sizeRequest) {
        Request *request = nullptr;
        if ((err = Request_new(Edr_Doc_getApp(ed), 0, &request)) != Res_ok)
            return err;
        if ((err = Edr_Doc_addRequest(ed, request)) != Res_ok) {
            Request_release(request);
            return err;
        }
        doc->sizeRequest = request;
    }
    if ((err = sizeReserve(doc)) != Res_ok)
        return err;
    StyleRule *rule = nullptr;
    if ((err = StyleRule_create(&rule)) != Res_ok)
        return err;
    Prop p{};
    Prop_setLength(&p, PropId_width, width);
    err = addProp(rule, p);
    if (!err) {
        Prop_setLength(&p, PropId_height, height);
        err = addProp(rule, p);
    }
    if (!err) {
        Prop_setWord(&p, PropId_backgroundColor, PropType_colour, 0xFFFFFFFFu);
        err = addProp(rule, p);
    }
    if (!err) {
        Prop_setType(&p, PropId_display, KwId_block);
        err = addProp(rule, p);
    }
    if (!err)
        err = StyleRule_addMatch1(rule, page);
    if (!err)
        err = Request_addItem(doc->sizeRequest, &rule);
    StyleRule_destroy(rule);
    if (err)
        return err;
    doc->sizeStyles[doc->sizeStyleCount] = PdfSizeStyle{width, height, page};
    sizeSlotPut(doc, doc->sizeStyleCount++);
    return Edr_Node_setStyle(ed, group, page);
}

int Pdf_Page_nameAnchor(Edr_Doc *ed, uint32_t page)
{
    if (!ed || page < 1)
        return Res_ok;
    Edr_Node *group = nullptr;
    if (Edr_Doc_nthRootChild(ed, page - 1, &group) != Res_ok || !group)
        return Res_ok; // no such page: the name leads nowhere
    uint32_t named = 0;
    int err = Edr_Node_getNameWord(ed, group, &named);
    if (err == Res_ok && !named) {
        char text[24];
        int n = Fmt_snprintf(text, sizeof text, "page-%u", page);
        char16_t name[24];
        for (int i = 0; i < n; i++)
            name[i] = char16_t(text[i]);
        err = Edr_Node_setInternedText(ed, group, name, uint32_t(n));
    }
    Edr_Node_release(ed, group);
    return err;
}

char16_t *Pdf_Page_anchorName(PdfDoc *doc, PdfObj *page)
{
    uint32_t number = 0;
    if (!page || Pdf_Obj_resolve(doc, &page) != Res_ok || !page ||
        (page->type != PdfObj_dict && page->type != PdfObj_stream))
        return nullptr;
    // A typed dictionary must be a page (not the catalogue or a Pages node).
    PdfObj *type = nullptr;
    const char *name = nullptr;
    if (Pdf_Obj_dictGet(doc, "Type", page, &type) != Res_ok ||
        (type && (Pdf_Obj_getName(doc, type, &name) != Res_ok || std::strcmp(name, "Page"))))
        return nullptr;
    if (Pdf_Page_indexOf(doc, page, &number) != Res_ok || !number)
        return nullptr;
    char text[24];
    int n = Fmt_snprintf(text, sizeof text, "page-%u", number);
    char16_t *out = static_cast<char16_t *>(Mem_malloc(size_t(n + 1) * sizeof(char16_t)));
    if (!out)
        return nullptr;
    for (int i = 0; i <= n; i++)
        out[i] = char16_t(text[i]);
    return out;
}

// A box without extent in either direction is empty: a crop box of no
// width then falls back to the media box instead of showing a page of
// nothing, and a clip that misses in one direction keeps the outer box.
int Pdf_Box_isEmpty(const float *box)
{
    return box[0] >= box[2] || box[1] >= box[3];
}

void Pdf_Box_copy(float *dst, const float *src)
{
    std::memcpy(dst, src, 4 * sizeof(float));
}

void Pdf_Box_normalise(float *box)
{
    if (box[0] > box[2])
        std::swap(box[0], box[2]);
    if (box[1] > box[3])
        std::swap(box[1], box[3]);
}

void Pdf_Box_clip(float *box, const float *within)
{
    float c[4] = {std::max(box[0], within[0]), std::max(box[1], within[1]),
                  std::min(box[2], within[2]), std::min(box[3], within[3])};
    Pdf_Box_copy(box, Pdf_Box_isEmpty(c) ? within : c);
}

// The names of a large category dictionary in sorted order: the positions
// of its entries, by key and then by position, so that the first of equal
// keys (the one a lookup in the dictionary finds) comes first. dict, table
// and count tell the dictionary it was made for: entries are only ever
// appended, which moves the table or grows the count. owner and top tell
// the object the dictionary was read with: an object dropped from the
// cache and read again is indexed anew.
struct PdfResIndex {
    const PdfObj *dict;
    const PdfDict *table;
    uint32_t count;
    uint32_t lookups; // lookups of dict so far, counted up to PdfRes_indexAfter
    const PdfXrefEntry *owner;
    const PdfObj *top;
    uint32_t *order; // count positions once made, else null
};

namespace {

enum : uint32_t {
    PdfRes_indexFrom = 32,   // entries of a category dictionary worth indexing
    PdfRes_indexAfter = 16,  // lookups of a dictionary before it is indexed
    PdfRes_cacheSlots = 256, // indexes the outermost scope keeps, by dictionary
};

void freeIndex(PdfResIndex *x)
{
    if (!x)
        return;
    Mem_free(x->order);
    Mem_free(x);
}

void freeCache(PdfResScope *scope)
{
    if (!scope->cache)
        return;
    for (uint32_t i = 0; i < PdfRes_cacheSlots; i++)
        freeIndex(scope->cache[i]);
    Mem_free(scope->cache);
    scope->cache = nullptr;
}

// The record of dict in the cache of the outermost scope: the indexes live
// as long as the page's scopes, not as long as the scope that asked, so a
// form drawn many times over one large dictionary (its own or its page's)
// keeps the index its earlier drawings made instead of scanning the whole
// dictionary again at every drawing. A record of another dictionary in
// the slot gives way. Null when memory runs out (the lookup then scans).
PdfResIndex *recordFor(PdfResScope *outermost, const PdfObj *dict)
{
    if (!outermost->cache) {
        outermost->cache =
            static_cast<PdfResIndex **>(Mem_calloc(PdfRes_cacheSlots, sizeof(PdfResIndex *)));
        if (!outermost->cache)
            return nullptr;
    }
    uintptr_t key = reinterpret_cast<uintptr_t>(dict);
    PdfResIndex **slot = &outermost->cache[((key >> 4) ^ (key >> 12)) % PdfRes_cacheSlots];
    const PdfXrefEntry *owner = dict->owner;
    const PdfObj *top = owner ? owner->cached : nullptr;
    if (*slot && (*slot)->dict == dict && (*slot)->owner == owner && (*slot)->top == top)
        return *slot;
    PdfResIndex *x = static_cast<PdfResIndex *>(Mem_calloc(1, sizeof(PdfResIndex)));
    if (!x)
        return nullptr;
    x->dict = dict;
    x->owner = owner;
    x->top = top;
    freeIndex(*slot);
    *slot = x;
    return x;
}

// The positions of table in key order in x, made when it has none (or one
// made for the table as it was before entries were added); false when
// memory runs out, the lookup then scanning the table.
bool ordered(PdfResIndex *x, PdfDict *table)
{
    if (x->order && x->table == table && x->count == table->count)
        return true;
    uint32_t *order = PdfDict_sortKeys(table);
    if (!order)
        return false;
    Mem_free(x->order);
    x->table = table;
    x->count = table->count;
    x->order = order;
    return true;
}

// key in dict (a scope's resource dictionary or one of its category
// dictionaries) as Pdf_Obj_dictGet finds it, through an index once the
// dictionary has had enough lookups.
int lookupIn(PdfDoc *doc, PdfResScope *outermost, PdfObj *dict, const char *key, PdfObj **out)
{
    *out = nullptr;
    int err = Pdf_Obj_resolve(doc, &dict);
    if (err != Res_ok)
        return err;
    PdfDict *table = dict && dict->type == PdfObj_dict ? dict->value.dict : nullptr;
    PdfResIndex *x =
        table && table->count >= PdfRes_indexFrom ? recordFor(outermost, dict) : nullptr;
    if (x && x->lookups < PdfRes_indexAfter) {
        x->lookups++;
        x = nullptr;
    }
    if (!x || !ordered(x, table))
        return Pdf_Obj_dictGet(doc, key, dict, out);
    return PdfDict_findSorted(doc, table, x->order, key, out);
}

} // namespace

int Pdf_Res_push(PdfDoc *doc, PdfObj *resources)
{
    if (!resources || !doc->pageAttrs)
        return Res_ok;
    PdfResScope *scope = static_cast<PdfResScope *>(Mem_malloc(sizeof(PdfResScope)));
    if (!scope)
        return Res_noMemory;
    scope->resources = resources;
    scope->next = doc->pageAttrs->resources;
    scope->cache = nullptr;
    doc->pageAttrs->resources = scope;
    return Res_ok;
}

void Pdf_Res_pop(PdfDoc *doc)
{
    if (!doc->pageAttrs || !doc->pageAttrs->resources)
        return;
    PdfResScope *scope = doc->pageAttrs->resources;
    doc->pageAttrs->resources = scope->next;
    freeCache(scope);
    Mem_free(scope);
}

void Pdf_Res_popAll(PdfDoc *doc)
{
    while (doc->pageAttrs && doc->pageAttrs->resources)
        Pdf_Res_pop(doc);
}

int Pdf_Res_lookup(PdfDoc *doc, const char *category, const char *name, PdfObj **out)
{
    *out = nullptr;
    PdfResScope *outermost = doc->pageAttrs ? doc->pageAttrs->resources : nullptr;
    while (outermost && outermost->next)
        outermost = outermost->next;
    for (PdfResScope *s = doc->pageAttrs ? doc->pageAttrs->resources : nullptr; s; s = s->next) {
        PdfObj *sub = nullptr;
        // The scope's dictionary may hold many entries too: its category is
        // found the same way as a name in the category.
        int err = lookupIn(doc, outermost, s->resources, category, &sub);
        if (err == Res_ok && sub)
            err = lookupIn(doc, outermost, sub, name, out);
        if (err != Res_ok)
            return err;
        if (*out)
            return Res_ok;
    }
    return Res_ok;
}

int Pdf_Page_readAttrs(PdfDoc *doc, PdfObj *node)
{
    PdfPageAttrs *a = doc->pageAttrs;
    static constexpr const char *kBoxes[5] = {"MediaBox", "CropBox", "BleedBox", "TrimBox",
                                              "ArtBox"};
    float *boxes[5] = {a->mediaBox, a->cropBox, a->bleedBox, a->trimBox, a->artBox};
    int err = Res_ok;
    for (int i = 0; i < 5 && err == Res_ok; i++)
        err = Pdf_dictGetNumbers4(doc, node, kBoxes[i], boxes[i]);
    if (err)
        return err;
    PdfObj *res = nullptr;
    if ((err = Pdf_Obj_dictGet(doc, "Resources", node, &res)) != Res_ok)
        return err;
    if ((err = Pdf_Res_push(doc, res)) != Res_ok)
        return err;
    PdfObj *rot = nullptr;
    if ((err = Pdf_Obj_dictGet(doc, "Rotate", node, &rot)) != Res_ok)
        return err;
    if (rot)
        err = Pdf_Obj_getInt(doc, rot, &a->rotate);
    return err;
}

int Pdf_Page_lookup(PdfDoc *doc, uint32_t page, PdfObj **out)
{
    *out = nullptr;
    PdfObj *root = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Pages", doc->catalog, &root);
    if (err)
        return err;
    if (!root)
        return Res_pdfPageRange;
    int present = 0;
    int is = nameIs(doc, root, "Type", "Pages", &present);
    if (is < 0)
        return -is;
    if (present && !is)
        return Res_pdfPagesType;
    if (page > 1 && !doc->pageIndexTried) {
        // Room for the pages the root states, never more than the objects
        // the table holds; the walk goes as far as the page.
        doc->pageIndexTried = 1;
        PdfObj *countObj = nullptr;
        int32_t count = 0;
        uint64_t objects = 0;
        for (PdfXrefSubsection *s = doc->xrefHead; s; s = s->next)
            objects += s->count;
        if (Pdf_Obj_dictGet(doc, "Count", root, &countObj) == Res_ok && countObj &&
            Pdf_Obj_getInt(doc, countObj, &count) == Res_ok && count > 0)
            doc->pageIndex = indexBuild(
                doc, root, uint32_t(std::min<uint64_t>(uint64_t(count), objects)), page, nullptr);
    } else if (doc->pageIndex && !doc->pageIndex->complete && page > doc->pageIndex->pageCount) {
        // Past the pages walked so far: a longer walk, at least twice as far,
        // so that going through the pages in order walks the Kids a few
        // times rather than once a page.
        PdfPageIndex *before = doc->pageIndex;
        uint32_t want = uint32_t(std::min<uint64_t>(
            std::max<uint64_t>(page, uint64_t(before->pageCount) * 2), UINT32_MAX));
        doc->pageIndex = indexBuild(doc, root, before->pageCapacity, want, before);
        indexFree(before);
    }
    if (doc->pageIndex) {
        err = indexLookup(doc, doc->pageIndex, root, page, out);
        if (err != Res_ok)
            *out = nullptr;
        return err;
    }
    int64_t remaining = page;
    err = Pdf_Page_find(doc, &remaining, root, out, 0);
    if (err == Res_ok && !*out)
        err = Res_pdfPageRange;
    return err;
}

// The pages counted before each kid of one Pages node: its kids by object
// number and generation (the first place of each kid first), and for each
// place the pages of the kids before it, as the walk of Pdf_Page_indexOf
// adds them up. A node whose Kids hold an element that cannot be read keeps
// the kids before it only.
struct PdfKidsEntry {
    int32_t number;
    int32_t generation;
    uint32_t place;
};

struct PdfKidsTable {
    int32_t number; // the Pages node's object
    int32_t generation;
    uint32_t count; // kids read (entries)
    PdfKidsEntry *byRef;
    uint64_t *before; // count + 1 sums
};

namespace {

// Kids nodes with fewer kids than this are walked: a table saves nothing.
constexpr uint32_t kKidsTableMin = 32;

void kidsTableFree(PdfKidsTable *t)
{
    if (!t)
        return;
    Mem_free(t->byRef);
    Mem_free(t->before);
    Mem_free(t);
}

// The pages kid stands for in the walk: its Count when it has a readable
// one that is not negative, else 1. Only running out of memory fails.
int kidPages(PdfDoc *doc, PdfObj *kid, int32_t *pages)
{
    *pages = 1;
    PdfObj *count = nullptr;
    int err = Pdf_Obj_dictGet(doc, "Count", kid, &count);
    if (err == Res_noMemory)
        return err;
    int32_t c = 1;
    if (err == Res_ok && count) {
        err = Pdf_Obj_getInt(doc, count, &c);
        if (err == Res_noMemory)
            return err;
        if (err != Res_ok || c < 0)
            c = 1;
    }
    *pages = c;
    return Res_ok;
}

// The table of the n kids of the Pages node (number, generation). Null
// with 0 when memory ran out while reading the kids (a walk then counts
// them as before); 1 when the table itself cannot be held.
int kidsTableBuild(PdfDoc *doc, int32_t number, int32_t generation, PdfObj *kids, uint32_t n,
                   PdfKidsTable **out)
{
    *out = nullptr;
    PdfKidsTable *t = static_cast<PdfKidsTable *>(Mem_calloc(1, sizeof(PdfKidsTable)));
    if (!t)
        return Res_noMemory;
    t->number = number;
    t->generation = generation;
    t->byRef = static_cast<PdfKidsEntry *>(Mem_malloc(size_t(n) * sizeof(PdfKidsEntry)));
    t->before = static_cast<uint64_t *>(Mem_malloc((size_t(n) + 1) * sizeof(uint64_t)));
    if (!t->byRef || !t->before) {
        kidsTableFree(t);
        return Res_noMemory;
    }
    t->before[0] = 0;
    for (uint32_t i = 0; i < n; i++) {
        PdfObj *kid = nullptr;
        int32_t kn = -1, kg = -1, pages = 1;
        int err = Pdf_Obj_arrayGet(doc, i, kids, &kid);
        if (err == Res_ok && kid)
            err = Pdf_Obj_getRefId(doc, kid, &kn, &kg);
        if (err == Res_ok && kid)
            err = kidPages(doc, kid, &pages);
        if (err == Res_noMemory) {
            kidsTableFree(t);
            return Res_ok;
        }
        if (err != Res_ok || !kid)
            break;
        t->byRef[i] = PdfKidsEntry{kn, kg, i};
        t->before[i + 1] = t->before[i] + uint64_t(uint32_t(pages));
        t->count = i + 1;
    }
    std::sort(t->byRef, t->byRef + t->count, [](const PdfKidsEntry &a, const PdfKidsEntry &b) {
        if (a.number != b.number)
            return a.number < b.number;
        if (a.generation != b.generation)
            return a.generation < b.generation;
        return a.place < b.place;
    });
    *out = t;
    return Res_ok;
}

// The first place of the kid (number, generation) in the table, or -1.
int64_t kidsTablePlace(const PdfKidsTable *t, int32_t number, int32_t generation)
{
    const PdfKidsEntry *begin = t->byRef, *end = t->byRef + t->count;
    const PdfKidsEntry *at = std::lower_bound(begin, end, PdfKidsEntry{number, generation, 0},
                                              [](const PdfKidsEntry &a, const PdfKidsEntry &b) {
                                                  return a.number != b.number
                                                             ? a.number < b.number
                                                             : a.generation < b.generation;
                                              });
    return at != end && at->number == number && at->generation == generation ? int64_t(at->place)
                                                                             : -1;
}

} // namespace

void Pdf_PageIndex_free(PdfDoc *doc)
{
    indexFree(doc->pageIndex);
    doc->pageIndex = nullptr;
    for (PdfKidsTable *&t : doc->kidsTables) {
        kidsTableFree(t);
        t = nullptr;
    }
}

int Pdf_Page_indexOf(PdfDoc *doc, PdfObj *page, uint32_t *out)
{
    *out = 0;
    // Counted wide: kids whose Counts pass the 32-bit range make a damaged
    // tree, not a number wrapped round to some other page.
    uint64_t number = 1;
    PdfObj *node = page;
    for (uint32_t depth = 0;; depth++) {
        PdfObj *parent = nullptr, *kids = nullptr;
        int err = Pdf_Obj_dictGet(doc, "Parent", node, &parent);
        if (err == Res_ok && parent)
            err = Pdf_Obj_dictGet(doc, "Kids", parent, &kids);
        if (err)
            return err;
        if (!kids)
            break;
        if (depth >= PdfPage_maxDepth)
            return Res_pdfPageNode;
        int32_t num = -1, gen = -1;
        if ((err = Pdf_Obj_getRefId(doc, node, &num, &gen)) != Res_ok)
            return err;
        uint32_t n = 0;
        if ((err = Pdf_Obj_getCount(doc, kids, &n)) != Res_ok)
            return err;
        // A node of many kids asked about again (the links of a contents
        // page, say) gets a table of its kids, so that each further page
        // number costs a search instead of a walk of the kids before it.
        PdfKidsTable *table = nullptr;
        int32_t pn = -1, pg = -1;
        if (n >= kKidsTableMin && depth < PdfDoc_kidsLevels &&
            (err = Pdf_Obj_getRefId(doc, parent, &pn, &pg)) != Res_ok)
            return err;
        if (pn >= 0) {
            PdfKidsTable *&slot = doc->kidsTables[depth];
            if (!(slot && slot->number == pn && slot->generation == pg) &&
                doc->kidsAskedNumber[depth] == pn && doc->kidsAskedGeneration[depth] == pg) {
                PdfKidsTable *made = nullptr;
                if ((err = kidsTableBuild(doc, pn, pg, kids, n, &made)) != Res_ok)
                    return err;
                if (made) {
                    kidsTableFree(slot);
                    slot = made;
                }
            }
            doc->kidsAskedNumber[depth] = pn;
            doc->kidsAskedGeneration[depth] = pg;
            if (slot && slot->number == pn && slot->generation == pg)
                table = slot;
        }
        if (table) {
            int64_t place = kidsTablePlace(table, num, gen);
            if (place < 0)
                return Res_pdfPageNode; // not among the kids, or behind one that cannot be read
            number += table->before[place];
            if (number > UINT32_MAX)
                return Res_pdfPageNode;
            node = parent;
            continue;
        }
        uint32_t i = 0;
        for (; i < n; i++) {
            PdfObj *kid = nullptr;
            if ((err = Pdf_Obj_arrayGet(doc, i, kids, &kid)) != Res_ok || !kid)
                return Res_pdfPageNode;
            int32_t kn = -1, kg = -1;
            if ((err = Pdf_Obj_getRefId(doc, kid, &kn, &kg)) != Res_ok)
                return Res_pdfPageNode;
            if (kn == num && kg == gen)
                break;
            PdfObj *count = nullptr;
            int32_t c = 1;
            // A kid without a readable Count, or with a negative one,
            // counts as one page.
            if (Pdf_Obj_dictGet(doc, "Count", kid, &count) == Res_ok && count &&
                (Pdf_Obj_getInt(doc, count, &c) != Res_ok || c < 0))
                c = 1;
            number += uint32_t(c);
            if (number > UINT32_MAX)
                return Res_pdfPageNode;
        }
        if (i == n)
            return Res_pdfPageNode;
        node = parent;
    }
    *out = uint32_t(number);
    return Res_ok;
}

void Pdf_Page_size(const PdfPageAttrs *a, int32_t *width, int32_t *height)
{
    const float *b = a->cropBox;
    // A box too large for device units (past 32767 inches) is held at the
    // largest size they can express rather than converted out of range.
    auto units = [](double points) {
        double v = points * 65536.0 / 72.0 + 0.5;
        return v >= double(INT32_MAX) ? INT32_MAX : v <= double(INT32_MIN) ? INT32_MIN : int32_t(v);
    };
    int32_t w = units(double(b[2]) - b[0]);
    int32_t h = units(double(b[3]) - b[1]);
    int r = a->rotate;
    if (r == 90 || r == 270 || r == -90 || r == -270) {
        int32_t t = w;
        w = h;
        h = t;
    }
    *width = w;
    *height = h;
}

void Pdf_Page_matrix(const PdfPageAttrs *a, float *m)
{
    const float K = float(kUnit);
    const float *b = a->cropBox;
    auto mul = [](float x, float k) { return x == 0.0f ? 0.0f : x * k; };
    switch (a->rotate) {
    case 90:
    case -270: {
        const float v[6] = {0, -K, K, 0, -mul(b[1], K), mul(b[0], K)};
        std::memcpy(m, v, sizeof v);
        break;
    }
    case 180:
    case -180: {
        const float v[6] = {-K, 0, 0, -K, mul(b[2], K), mul(b[1], K)};
        std::memcpy(m, v, sizeof v);
        break;
    }
    case 270:
    case -90: {
        const float v[6] = {0, K, -K, 0, mul(b[3], K), -mul(b[2], K)};
        std::memcpy(m, v, sizeof v);
        break;
    }
    default: {
        const float v[6] = {K, 0, 0, K, -mul(b[0], K), -mul(b[3], K)};
        std::memcpy(m, v, sizeof v);
        break;
    }
    }
}

int Pdf_Page_load(PdfDoc *doc, uint32_t page)
{
    Fmt_debugLevel(2, "Page %d\n", int(page));
    PdfPageAttrs attrs{};
    PdfPageAttrs *saved = doc->pageAttrs;
    doc->pageAttrs = &attrs;
    Edr_Doc *ed = doc->edrDoc;
    PdfObj *dict = nullptr;
    int err = Pdf_Page_lookup(doc, page, &dict);
    if (err == Res_ok) {
        int present = 0;
        int is = nameIs(doc, dict, "Type", "Page", &present);
        if (is < 0)
            err = -is;
        else if (present && !is)
            err = Res_pdfPageType;
    }
    if (err == Res_ok)
        err = Pdf_Page_readAttrs(doc, dict);
    // Boxes may name any two opposite corners.
    float *allBoxes[5] = {attrs.mediaBox, attrs.cropBox, attrs.bleedBox, attrs.trimBox,
                          attrs.artBox};
    for (float *box : allBoxes)
        Pdf_Box_normalise(box);
    // A page without a usable media box (none, or one of no area) still
    // has its content drawn: it gets a US Letter sheet, 612 x 792 points.
    if (err == Res_ok && Pdf_Box_isEmpty(attrs.mediaBox)) {
        const float letter[4] = {0, 0, 612, 792};
        Pdf_Box_copy(attrs.mediaBox, letter);
    }
    if (err == Res_ok) {
        float *boxes[4] = {attrs.cropBox, attrs.bleedBox, attrs.trimBox, attrs.artBox};
        for (float *box : boxes)
            if (Pdf_Box_isEmpty(box))
                Pdf_Box_copy(box, attrs.mediaBox);
        // The visible page is the part of the crop box on the media.
        Pdf_Box_clip(attrs.cropBox, attrs.mediaBox);
    }
    PdfObj *contents = nullptr, *res = nullptr;
    if (err == Res_ok)
        err = Pdf_Obj_dictGet(doc, "Resources", dict, &res);
    if (err == Res_ok)
        err = Pdf_Res_push(doc, res);
    if (err == Res_ok)
        err = Pdf_Obj_dictGet(doc, "Contents", dict, &contents);
    Edr_Node *group = nullptr;
    if (err == Res_ok && ed) {
        if (Edr_Doc_nthRootChild(ed, page - 1, &group) != Res_ok || !group) {
            group = nullptr;
            Edr_Node *root = nullptr;
            err = Edr_Doc_getRoot(ed, &root);
            if (err == Res_ok) {
                err = Edr_Node_createGroup(ed, root, 2, 0, &group);
                Edr_Node_release(ed, root);
            }
        }
        // The group's "page-N" anchor is named when a link's view asks for
        // it (Pdf_Page_nameAnchor): named for every page translated, the
        // document's table of names would grow with the pages read.
        if (err == Res_ok)
            err = Pdf_Page_setSize(doc, group, page);
    }
    PdfInterp *interp = nullptr;
    // Without a document model (the reader used on its own) the content
    // still runs; its output is dropped.
    if (err == Res_ok && (group || !ed))
        err = Pdf_Interp_create(doc, group, &interp);
    if (err == Res_ok && interp) {
        // The content runs on a level of its own (the unit matrix on the
        // page's), so that the clips and matrices it leaves open end with
        // it: the annotations are drawn in the page's own state.
        static constexpr float kUnitMatrix[6] = {1, 0, 0, 1, 0, 0};
        int run = Pdf_Content_run(doc, contents, interp, kUnitMatrix, nullptr, nullptr);
        if (run == Res_stopRequested) {
            err = run;
        } else if (run != Res_ok) {
            // The content ends here; what was drawn stays, and the page,
            // its annotations and the other pages go on.
            Pdf_Doc_deferError(doc, run);
            Pdf_Doc_warn(doc, PdfWarn_content);
        }
        // Annotations come after the content; their errors are deferred too.
        run = err ? Res_ok : Pdf_Page_loadAnnots(doc, dict, interp, group);
        if (run == Res_stopRequested)
            err = run;
        else if (run != Res_ok)
            Pdf_Doc_deferError(doc, run);
    }
    if (interp)
        Pdf_Interp_destroy(doc, interp);
    if (err == Res_ok && page == 1 && ed && Edr_Doc_isPageOnDemand(ed))
        err = Edr_Doc_markRootChild(ed, 0);
    if (group)
        Edr_Node_release(ed, group);
    Pdf_Res_popAll(doc);
    doc->pageAttrs = saved;
    return err;
}

int Pdf_Page_addPlaceholder(PdfDoc *doc, uint32_t page)
{
    Edr_Doc *ed = doc->edrDoc;
    if (!ed)
        return Res_ok;
    // Pages are converted in order, page 1 first, so the group appended is
    // root child page - 1: it is marked in hand rather than found by a walk
    // from the first page (square in the page count).
    (void)page;
    Edr_Node *root = nullptr;
    int err = Edr_Doc_getRoot(ed, &root);
    if (err == Res_ok)
        err = Pdf_Page_addPlaceholders(doc, root, 1);
    Edr_Node_release(ed, root);
    return err;
}

int Pdf_Page_addPlaceholders(PdfDoc *doc, Edr_Node *root, uint32_t count)
{
    Edr_Doc *ed = doc->edrDoc;
    if (!ed || !count)
        return Res_ok;
    // Each group is marked as a page not loaded yet and given style word 1.
    return Edr_Doc_appendPlaceholders(ed, root, 1, count);
}
