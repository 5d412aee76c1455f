// The Word paragraph builder: a paragraph's node and style, its runs,
// bookmark anchors at its ends, the empty-paragraph fill, and the two edit
// tests that the loader installs on the document.
#include <cstring>

#include "core/geom/tabstops.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/task.h"
#include "core/text/strtable.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "core/style/triple.h"
#include "core/style/prop.h"
#include "core/style/stylerule.h"
#include "platform/api/request.h"
#include "word/reader/build.h"
#include "word/reader/paralist.h"

namespace {

int32_t twipsSigned(int32_t v)
{
    return int32_t(int64_t(v) * 65536 / 1440);
}

uint32_t twipsUnsigned(uint32_t v)
{
    return uint32_t(uint64_t(v) * 65536 / 1440);
}

// Gives node the style of paragraph record pap; with replace the style
// replaces the one the node has.
int paraStyle(Edr_Doc *doc, Edr_Node *node, const WordPap *pap, int32_t left, uint32_t *styleId,
              bool replace, WordReader *r)
{
    WordPropList list;
    int err = Word_papToProps(pap, left, &list, r);
    if (!err)
        err = Word_styleIntern(&list, styleId, r);
    Word_propListClear(&list);
    if (!err && replace) {
        // A group's id list ends with a 0 word.
        const uint32_t ids[2] = {*styleId, 0};
        err = Edr_Node_setIds(doc, node, ids, *styleId ? 2 : 0);
    } else if (!err) {
        err = Word_nodeSetStyle(doc, node, WordClass_paragraph, *styleId);
    }
    return err;
}

// The space above and below a new paragraph: automatic spacing is 14
// points with web-style spacing (none above the first paragraph of a
// table cell), else 5 points; between two paragraphs of the same style, a
// paragraph with contextual spacing has none on that side, and the
// paragraph before loses its space below when it has contextual spacing
// too (it is given its style again). prev is the paragraph's previous
// sibling (a reference that goes here, or null).
int paraSpacing(WordParaState *para, Edr_Node *prev, int32_t left, WordReader *r)
{
    bool html = Word_htmlAutoSpacing(r);
    int32_t autoSpace = html ? 280 : 100; // twips
    WordSectionContext *section = para->section;
    Edr_Doc *doc = section->builder->doc;
    WordPap &pap = para->pap;
    int err = Res_ok;
    if (pap.fDyaBeforeAuto)
        pap.dyaBefore = html && section->tableDepth && !prev ? 0 : autoSpace;
    if (pap.fDyaAfterAuto)
        pap.dyaAfter = autoSpace;
    if (prev && prev == section->lastPara && section->lastPap.istd == pap.istd) {
        if (pap.fContextualSpacing)
            pap.dyaBefore = 0;
        WordPap &before = section->lastPap;
        if (before.fContextualSpacing && before.dyaAfter) {
            before.dyaAfter = 0;
            uint32_t styleId = 0;
            err = paraStyle(doc, prev, &before, left, &styleId, true, r);
        }
    }
    if (prev)
        Edr_Node_release(doc, prev);
    return err;
}

} // namespace

int Word_papToProps(const WordPap *pap, int32_t leftMargin, WordPropList *list, WordReader *r)
{
    Word_propListInit(list);
    int err = Res_ok;
    auto add = [&](uint32_t id, uint32_t type, uint32_t word) {
        if (!err)
            err = Word_propAdd(list, id, type, word, r);
    };
    if (pap->dxaWidth)
        add(90, WordValue_length, uint32_t(twipsSigned(pap->dxaWidth)));
    if (!err) {
        PropLineSpacing *triple = nullptr;
        if (pap->fMultLinespace) {
            int32_t line = pap->dyaLine < 0 ? -pap->dyaLine : pap->dyaLine;
            err = Obj_newTriple(&triple, 1, int32_t(100u * ((uint32_t(line) * 65536u) / 240u)),
                                105 * 65536);
        } else if (pap->dyaLine >= 0) {
            err = Obj_newTriple(&triple, 2, twipsSigned(pap->dyaLine), 105 * 65536);
        } else {
            err = Obj_newTriple(&triple, 0, twipsSigned(-pap->dyaLine), 100 * 65536);
        }
        if (!err) {
            WordPropValue v{};
            v.id = 110;
            v.type = WordValue_triple;
            v.payload = reinterpret_cast<uintptr_t>(triple);
            err = Word_propListAdd(list, &v, r);
        }
    }
    if (pap->dyaBefore)
        add(51, WordValue_length, twipsUnsigned(uint32_t(pap->dyaBefore)));
    if (pap->dyaAfter)
        add(53, WordValue_length, twipsUnsigned(uint32_t(pap->dyaAfter)));
    if (pap->dxaRight)
        add(52, WordValue_length, uint32_t(twipsSigned(pap->dxaRight)));
    if (pap->dxaLeft)
        add(54, WordValue_length, uint32_t(twipsSigned(pap->dxaLeft)));
    if (pap->dxaLeft1)
        add(81, WordValue_length, uint32_t(twipsSigned(pap->dxaLeft1)));
    // A page break before the paragraph (page-break-before: always) and a
    // right-to-left paragraph (direction: rtl) stay with it, for the
    // writer to give back.
    if (pap->fPageBreakBefore)
        add(72, WordValue_keyword, 32);
    if (pap->fBiDi)
        add(33, WordValue_keyword, 118);
    static constexpr uint32_t justify[4] = {86, 45, 117, 80};
    add(79, WordValue_keyword, pap->jc < 4 ? justify[pap->jc] : 0);
    if (!err && pap->brcp)
        err = Word_boxBorders(pap->brcp, pap->brcl, list, r);
    for (uint32_t side = 0; side < 4 && !err; side++)
        if (pap->brc[side].style > 0)
            err = Word_borderToProps(&pap->brc[side], side, list, r);
    add(103, WordValue_length, twipsUnsigned(uint32_t(leftMargin)));
    if (!err && pap->itbdMac) {
        uint32_t n = pap->itbdMac < Word_maxTabs ? uint32_t(pap->itbdMac) : uint32_t(Word_maxTabs);
        TabStopList *tabs = nullptr;
        err = TabStops_create(&tabs, int32_t(n));
        for (uint32_t i = 0; i < n && !err; i++) {
            TabStop stop{int32_t(twipsUnsigned(uint16_t(pap->tabs[i].position))),
                         uint32_t(pap->tabs[i].jc & 7) | (uint32_t(pap->tabs[i].leader & 7) << 3)};
            err = TabStops_set(tabs, int32_t(i), stop);
        }
        if (!err) {
            WordPropValue v{};
            v.id = 105;
            v.type = WordValue_tabs;
            v.payload = reinterpret_cast<uintptr_t>(tabs);
            err = Word_propListAdd(list, &v, r);
        } else {
            TabStops_free(tabs);
        }
    }
    if (err)
        Word_propListClear(list);
    return err;
}

void Word_mergeCondChp(const WordChp *from, WordChp *into)
{
    into->fBold |= from->fBold;
    into->fItalic |= from->fItalic;
    into->fRMarkDel |= from->fRMarkDel;
    into->fRMark |= from->fRMark;
    into->fSmallCaps |= from->fSmallCaps;
    into->fCaps |= from->fCaps;
    into->fVanish |= from->fVanish;
    into->fStrike |= from->fStrike;
    into->iss |= from->iss;
    into->kul |= from->kul;
    into->hps = from->hps;
    into->hpsPos = from->hpsPos;
    memcpy(into->ftc, from->ftc, sizeof into->ftc);
    if (from->ico) {
        into->ico = from->ico;
        memcpy(into->rgb, from->rgb, sizeof into->rgb);
    }
    if (from->fHighlight) {
        into->icoHighlight = from->icoHighlight;
        into->fHighlight = from->fHighlight;
    }
    into->fLowerCase |= from->fLowerCase;
    // The region's border, when it has one, replaces the base record's.
    if (from->brc[0].style)
        memcpy(into->brc, from->brc, sizeof into->brc);
}

void Word_paraBaseChp(const WordPap *pap, uint32_t inTable, WordChp *out, WordReader *r)
{
    // The paragraph style's character record is the base of its runs.
    uint32_t istd = pap->istd;
    if (istd < r->styleCount && r->styles[istd].defined)
        *out = r->styles[istd].chp;
    else if (r->istdNormal < r->styleCount && r->styles[r->istdNormal].defined)
        *out = r->styles[r->istdNormal].chp;
    else
        Word_defaultChp(out);
    // In a table with a table style: the style's regions of this cell.
    uint32_t ts = pap->styleWord, regions = pap->secondWord;
    if (inTable && ts && ts < r->styleCount && r->styles[ts].defined) {
        const WordStyleEntry &style = r->styles[ts];
        if (regions == 0x1000) {
            *out = style.chp;
        } else if (style.conditional) {
            static constexpr uint8_t passes[3][2] = {{4, 7}, {0, 3}, {8, 11}};
            for (const auto &pass : passes)
                for (uint32_t bit = pass[0]; bit <= pass[1]; bit++)
                    if (regions & (1u << bit))
                        Word_mergeCondChp(&style.conditional[bit], out);
        }
    }
    // Set last: the table style's own record, taken whole, names no
    // paragraph style, and the runs' toggles are relative to this one.
    out->istdPara = uint16_t(istd);
}

int Word_paraBegin(uint32_t cp, WordSectionContext *section, WordParaState **out,
                   uint32_t storyFlag)
{
    *out = nullptr;
    WordParaState *para = static_cast<WordParaState *>(Mem_calloc(1, sizeof(WordParaState)));
    if (!para)
        return Res_noMemory;
    para->section = section;
    para->storyFlag = storyFlag;
    WordNodeBuilder *b = section->builder;
    WordReader *r = b->reader;
    Word_defaultPap(&para->pap);
    Word_clearTap(&para->tap);
    para->pap.fBiDi = section->sep.fBiDi;
    int err = Word_applyParaProps(cp, &para->pap, &para->tap, r);
    if (err == Res_wordNotFound)
        err = Res_ok;
    if (err) {
        Mem_free(para);
        return err;
    }
    if (para->pap.fTtp || para->pap.fInnerTtp) {
        para->skipped = 1;
        *out = para;
        return Res_ok;
    }
    Edr_Node *parent = nullptr;
    if ((err = Word_tableParent(para, &parent)) != Res_ok) {
        Mem_free(para);
        return err;
    }
    // The list number text that leads the paragraph. A number text naming
    // a level the list lacks leaves the paragraph without a number rather
    // than the document without the paragraph.
    err = Word_listNumberText(&para->pap, &para->leadIn, &para->leadInLength, &para->leadInChp, r);
    if (err == Res_wordAbsentLevel)
        err = Res_ok;
    if (!err && r->fib.wIdent == Word_identWord6 && para->pap.ilvl == 0) {
        uint32_t firstList = 0;
        if (Word_findList(1, &firstList, r) == Res_ok)
            for (uint32_t level = 0; level < 9 && !err; level++)
                err = Word_listLevelReset(firstList, level, r);
    }
    if (err) {
        Mem_free(para->leadIn);
        Mem_free(para);
        return err;
    }
    Word_paraBaseChp(&para->pap, section->tableDepth, &para->baseChp, r);
    // The paragraph goes last: its previous sibling is the parent's last
    // child now, found without a walk over the children before it (a
    // section of many paragraphs would make that quadratic).
    Edr_Node *prev = nullptr;
    if ((err = Edr_Node_getLastChild(b->doc, parent, &prev)) != Res_ok ||
        (err = Edr_Node_createGroup(b->doc, parent, Edr_Insert_lastChild, 0, &para->container)) !=
            Res_ok) {
        if (prev)
            Edr_Node_release(b->doc, prev);
        Mem_free(para->leadIn);
        Mem_free(para);
        return err;
    }
    int32_t left = storyFlag ? 0 : int32_t(uint16_t(section->sep.dxaLeft));
    err = paraSpacing(para, prev, left, r);
    if (!err)
        err = paraStyle(b->doc, para->container, &para->pap, left, &para->styleId, false, r);
    // The paragraph's list for the writer: its list definition with the
    // level in force.
    if (!err && r->numberedList >= 0 && uint32_t(r->numberedList) < r->listCount) {
        const WordList &l = r->lists[r->numberedList];
        uint32_t k = r->numberedLevel;
        // The override of the paragraph's own entry: an earlier paragraph's
        // restart, still in force for the counting, is not this one's.
        const WordLfoLevel *own = nullptr;
        for (uint32_t i = 0; r->numberedLfo && i < r->numberedLfo->clfolvl && i < 9; i++) {
            const WordLfoLevel *o = r->numberedLfo->overrides[i];
            if (o && o->ilvl == k)
                own = o;
        }
        const WordListLevel *level = k >= 9                                  ? nullptr
                                     : own && own->fFormatting && own->level ? own->level
                                                                             : l.levels[k];
        WordParaList *record = nullptr;
        if (level && (err = Word_paraListCreate(&l, k, level, own, &record)) == Res_ok)
            err = Word_paraAttachList(b->doc, para->container, record);
    }
    r->numberedList = -1;
    r->numberedLfo = nullptr;
    // A positioned frame, for the writer to give back as the file had it.
    if (!err && para->pap.framed) {
        const WordPap &p = para->pap;
        WordParaFrame frame{p.ppc,
                            p.wr,
                            int16_t(p.dxaAbs),
                            int16_t(p.dyaAbs),
                            uint16_t(p.dxaWidth),
                            p.wHeightAbs,
                            uint16_t(p.dxaFromText),
                            uint16_t(p.dyaFromText),
                            p.dcs,
                            p.frameGiven};
        err = Word_paraAttachFrame(b->doc, para->container, &frame);
    }
    if (err) {
        Edr_Node_release(b->doc, para->container);
        Mem_free(para->leadIn);
        Mem_free(para);
        return err;
    }
    *out = para;
    return Res_ok;
}

int Word_paraOpenAnchor(WordParaState *para, const char16_t *name)
{
    if (!name || para->skipped)
        return Res_ok;
    Edr_Doc *doc = para->section->builder->doc;
    Edr_Node *anchor = nullptr;
    int err = Edr_Node_createGroup(doc, para->container, Edr_Insert_lastChild, 0, &anchor);
    if (err)
        return err;
    // The anchor's text is the name without a leading underscore (what
    // links name); the name as given stays with it for a save.
    const char16_t *shown = name[0] == u'_' ? name + 1 : name;
    uint32_t n = 0;
    while (shown[n])
        n++;
    err = Edr_Node_setInternedText(doc, anchor, shown, n);
    if (!err)
        err = Edr_Node_setStyle(doc, anchor, WordClass_anchorGroup);
    if (!err && shown != name)
        err = Word_anchorAttachSourceName(doc, anchor, name);
    if (err) {
        Edr_Node_release(doc, anchor);
        return err;
    }
    Edr_Node_release(doc, para->container);
    para->container = anchor;
    return Res_ok;
}

int Word_paraBookmarkEnd(WordParaState *para, const char16_t *name, uint32_t afterMark)
{
    if (!name || para->skipped || !para->container)
        return Res_ok;
    Edr_Doc *doc = para->section->builder->doc;
    Edr_Node *mark = nullptr;
    int err = Edr_Node_createGroup(doc, para->container, Edr_Insert_lastChild, 0, &mark);
    if (err)
        return err;
    err = Edr_Node_setStyle(doc, mark, WordClass_anchorGroup);
    if (!err)
        err = Word_anchorAttachEnd(doc, mark, name, afterMark);
    Edr_Node_release(doc, mark);
    return err;
}

int Word_paraStartAnchors(WordParaState *para, uint32_t cp)
{
    if (para->skipped)
        return Res_ok;
    WordReader *r = para->section->builder->reader;
    // Bounded: each pass moves the start cursor on.
    for (uint32_t guard = 0; guard < 1000; guard++) {
        uint32_t index = Word_bookmarkStartAt(r, cp, para->cpEnd);
        if (index == Word_noBookmark)
            break;
        Edr_Node *before = para->container;
        int err = Word_paraOpenAnchor(para, Word_bookmarkName(r, index));
        if (err)
            return err;
        if (para->container != before) {
            // The anchor holds the paragraph's text up to its mark.
            WordBookmark &entry = r->bookmarks->entries[index];
            entry.anchorHeld = para->cpEnd ? para->cpEnd - 1 : 0;
            if (para->anchorCount < Word_maxOpenAnchors)
                para->anchors[para->anchorCount++] =
                    WordOpenAnchor{para->container, entry.end, index};
        }
        Word_bookmarkStarted(r, index + 1, index);
    }
    return Res_ok;
}

int Word_paraCloseAnchors(WordParaState *para, uint32_t cp)
{
    Edr_Doc *doc = para->section->builder->doc;
    while (para->anchorCount) {
        const WordOpenAnchor &top = para->anchors[para->anchorCount - 1];
        // An anchor that is no longer the container (its paragraph went on
        // after a page break) is left as it is.
        if (top.node != para->container || !Edr_Node_parent(top.node)) {
            para->anchorCount = 0;
            break;
        }
        if (top.end > cp)
            break;
        Edr_Node *parent = nullptr;
        int err = Edr_Node_getParent(doc, para->container, &parent);
        if (err)
            return err;
        Edr_Node_release(doc, para->container);
        para->container = parent;
        para->anchorCount--;
    }
    return Res_ok;
}

namespace {

// Whether the bookmark of an entry of the sorted ends ends beyond the text
// its anchor group holds.
bool endsBeyondAnchor(const WordBookmarks *bm, uint32_t pair)
{
    const WordBookmark &e = bm->entries[bm->ends[pair].index];
    return e.anchorHeld != Word_noBookmark && e.end > e.anchorHeld;
}

} // namespace

uint32_t Word_paraNextAnchorCp(WordParaState *para, uint32_t cp, uint32_t limit)
{
    if (para->skipped)
        return limit;
    uint32_t next = limit;
    const WordBookmarks *bm = para->section->builder->reader->bookmarks;
    if (bm && bm->firstStart != Word_noBookmark) {
        uint32_t start = bm->entries[bm->firstStart].start;
        if (start > cp && start < next)
            next = start;
    }
    if (para->anchorCount) {
        uint32_t end = para->anchors[para->anchorCount - 1].end;
        if (end > cp && end < next)
            next = end;
    }
    // The ends still ahead in the range, in order: the first one that
    // needs an end mark.
    for (uint32_t pair = bm ? bm->firstEnd : Word_noBookmark;
         pair != Word_noBookmark && pair <= bm->lastEnd && bm->ends[pair].end < next; pair++) {
        if (bm->ends[pair].end > cp && endsBeyondAnchor(bm, pair)) {
            next = bm->ends[pair].end;
            break;
        }
    }
    return next;
}

int Word_paraMarkBookmarkEnds(WordParaState *para, uint32_t cp)
{
    WordReader *r = para->section->builder->reader;
    int err = Res_ok;
    for (WordBookmarks *bm = r->bookmarks; !err && bm && bm->firstEnd != Word_noBookmark;) {
        uint32_t pair = bm->firstEnd;
        if (bm->ends[pair].end > cp)
            break;
        if (bm->ends[pair].end == cp && endsBeyondAnchor(bm, pair) && !para->skipped &&
            para->container) {
            // An end with the paragraph's end takes in its mark.
            const WordBookmark &e = bm->entries[bm->ends[pair].index];
            err = Word_paraBookmarkEnd(para, e.name, cp == para->cpEnd);
        }
        Word_bookmarkEnded(r, pair);
    }
    return err;
}

int Word_paraEmitRuns(uint32_t cpStart, uint32_t *cpEnd, WordParaState *para, WordReader *r)
{
    int err = Res_ok;
    // Bookmarks that start inside an earlier paragraph's text have passed.
    for (WordBookmarks *bm = r->bookmarks;
         bm && bm->firstStart != Word_noBookmark && bm->entries[bm->firstStart].start < cpStart;)
        Word_bookmarkStarted(r, 0, bm->firstStart);
    para->cpEnd = *cpEnd;
    // Bookmarks that start at the paragraph's start open anchors (empty
    // ones close again at once).
    if ((err = Word_paraStartAnchors(para, cpStart)) != Res_ok ||
        (err = Word_paraCloseAnchors(para, cpStart)) != Res_ok)
        return err;
    uint32_t cp = cpStart, lastCp = 0xFFFFFFFF, repeats = 0;
    while (cp < *cpEnd) {
        // The repeat guard: a run lookup that makes no progress ends the
        // paragraph on the third pass at one CP.
        if (cp == lastCp) {
            if (++repeats >= 3)
                return err;
        } else {
            lastCp = cp;
            repeats = 0;
        }
        if (r->ctx && Task_checkStop(r->ctx))
            return Res_stopRequested;
        uint32_t runEnd = 0;
        if (Word_nextRunEnd(cp, &runEnd, r) != Res_ok || runEnd < cp || runEnd > *cpEnd)
            runEnd = *cpEnd;
        // Split at piece boundaries and where bookmarks start or end inside
        // the paragraph: their anchors open and close at their own CPs.
        for (uint32_t at = cp; at < runEnd && !err;) {
            uint32_t start = 0, end = 0, is16 = 0;
            uint32_t partEnd = runEnd;
            if (Word_pieceAtCp(at, &start, &end, &is16, r) == Res_ok && end < partEnd && end > at)
                partEnd = end;
            if (at > cpStart) {
                err = Word_paraCloseAnchors(para, at);
                if (!err)
                    err = Word_paraMarkBookmarkEnds(para, at);
                if (!err)
                    err = Word_paraStartAnchors(para, at);
                // A bookmark that starts and ends here is an empty anchor.
                if (!err)
                    err = Word_paraCloseAnchors(para, at);
                if (err)
                    return err;
            }
            partEnd = Word_paraNextAnchorCp(para, at, partEnd);
            err = Word_emitTextRange(at, partEnd, para);
            at = partEnd;
        }
        if (err)
            return err;
        if (runEnd > cp)
            cp = runEnd;
    }
    // Anchors whose bookmarks end with the paragraph close; those ending
    // further on close with it as well, and are marked where they end.
    if ((err = Word_paraCloseAnchors(para, *cpEnd)) != Res_ok)
        return err;
    return Word_paraMarkBookmarkEnds(para, *cpEnd);
}

namespace {

// The paragraph's own group: the container, or, while a bookmark that
// runs on past the paragraph keeps its anchor group open, the group that
// holds the anchor.
Edr_Node *paragraphNode(const WordParaState *para)
{
    Edr_Node *node = para->container;
    while (node && Edr_Node_parent(node) && Edr_Node_type(node) == Edr_NodeType_group &&
           Edr_Node_group(node)->element == WordClass_anchorGroup)
        node = Edr_Node_parent(node);
    return node;
}

// Whether the paragraph is an empty one in the main text that holds only
// the mark of a section break and comes right after a table: Word puts
// the break there because a table cannot hold it.
bool sectionMarkAfterTable(const WordParaState *para)
{
    WordReader *r = para->section->builder->reader;
    if (para->section->story || para->section->tableDepth || para->cpEnd == 0)
        return false;
    uint32_t mark = 0;
    Word_isSectionMark(para->cpEnd - 1, &mark, r);
    if (!mark)
        return false;
    Edr_Node *paragraph = paragraphNode(para);
    Edr_Node *parent = Edr_Node_parent(paragraph);
    Edr_Node *before = nullptr;
    for (Edr_Node *n = parent ? Edr_Node_firstChild(parent) : nullptr; n && n != paragraph;
         n = Edr_Node_nextSibling(n))
        before = n;
    return before && Edr_Node_type(before) == Edr_NodeType_group &&
           Edr_Node_group(before)->element == WordClass_table;
}

} // namespace

int Word_paraEnd(WordParaState **state)
{
    WordParaState *para = *state;
    if (!para)
        return Res_ok;
    // The paragraph's pending shape is completed as at the next shape: a
    // shape whose wrap style cannot be set stays in place without it.
    (void)Word_paraFinishShape(para, 1);
    int tableErr = Word_tableParaEnd(para);
    int fillErr = Res_ok;
    // The empty paragraph of a section break after a table takes no room,
    // so that a table that ends its page does not push the paragraph, and
    // the break with it, onto a page of its own.
    if (para->container && !para->hasContent && !sectionMarkAfterTable(para))
        fillErr = Word_emptyParagraphFill(para);
    if (para->container) {
        // The paragraph's style and the comparison with the next paragraph
        // concern the paragraph's group, not an anchor group still open in
        // it.
        Edr_Node *paragraph = paragraphNode(para);
        // With web-style spacing the last paragraph of a table cell has no
        // automatic space below.
        WordReader *r = para->section->builder->reader;
        if (para->cellEnd && para->pap.fDyaAfterAuto && para->pap.dyaAfter &&
            Word_htmlAutoSpacing(r)) {
            para->pap.dyaAfter = 0;
            int32_t left = para->storyFlag ? 0 : int32_t(uint16_t(para->section->sep.dxaLeft));
            Edr_Doc *doc = para->section->builder->doc;
            // The state's reference is the container's; the paragraph
            // holding an anchor is held while it is restyled.
            int err = paragraph != para->container ? Edr_Node_addRefLive(doc, paragraph) : 0;
            if (!err) {
                err = paraStyle(doc, paragraph, &para->pap, left, &para->styleId, true, r);
                if (paragraph != para->container)
                    Edr_Node_release(doc, paragraph);
            }
            if (!fillErr)
                fillErr = err;
        }
        para->section->lastPara = paragraph;
        para->section->lastPap = para->pap;
    }
    if (para->container)
        Edr_Node_release(para->section->builder->doc, para->container);
    Mem_free(para->leadIn);
    Mem_free(para);
    *state = nullptr;
    return tableErr ? tableErr : fillErr;
}

namespace {

uint32_t classOf(Edr_Node *node)
{
    return Edr_Node_type(node) == Edr_NodeType_group ? Edr_Node_group(node)->element : 0;
}

// Whether a text group opens a field: the rule named by its first style
// id holds a first field marker (property 149) other than 1. Editing such
// a group would separate the field's code from its result.
bool opensField(Edr_Doc *doc, Edr_Node *node)
{
    uint32_t key = 0;
    for (const uint32_t *ids = Edr_Node_group(node)->ids; ids && *ids && !key; ids++)
        if (*ids >= Word_firstStyleId)
            key = *ids;
    if (!key || !doc)
        return false;
    bool opens = false, found = false;
    Request *request = nullptr;
    int err = Edr_Doc_getRequest(doc, nullptr, &request);
    while (!err && request && !found) {
        Request_lock(request);
        for (StyleRule *rule = Request_firstItem(request); rule && !found;
             rule = Request_nextItem(request, rule)) {
            if (StyleRule_firstKey(rule) != key)
                continue;
            found = true;
            if (const StylePropItem *marker = StyleRule_findProp(rule, 149))
                opens = Prop_getInt(&marker->value) != 1;
        }
        Request_unlock(request);
        Request *next = nullptr;
        if (!found)
            err = Edr_Doc_getRequest(doc, request, &next);
        Request_release(request);
        request = next;
    }
    Request_release(request);
    return opens;
}

} // namespace

int Word_nodeEditable(Edr_Doc *doc, Edr_Node *node, int *flag)
{
    *flag = 1;
    if (!node)
        return Res_ok;
    switch (Edr_Node_type(node)) {
    case Edr_NodeType_group: {
        uint32_t cls = classOf(node);
        if (cls == WordClass_section && !Edr_Node_parent(node))
            *flag = 0;
        else if (cls == WordClass_textGroup && opensField(doc, node))
            *flag = 0;
        break;
    }
    case Edr_NodeType_text: {
        Edr_Node *parent = Edr_Node_parent(node);
        *flag = parent && classOf(parent) == WordClass_textGroup ? 1 : 0;
        break;
    }
    case Edr_NodeType_path: *flag = 0; break;
    default: {
        Edr_Node *parent = Edr_Node_parent(node);
        *flag = parent && Edr_Node_wrapsImage(parent) ? 0 : 1;
        break;
    }
    }
    return Res_ok;
}

int Word_nodeChainEditable(Edr_Doc *doc, Edr_Node *node, int *flag)
{
    *flag = 1;
    for (Edr_Node *n = node; n && *flag; n = Edr_Node_parent(n)) {
        int err = Word_nodeEditable(doc, n, flag);
        if (err)
            return err;
    }
    return Res_ok;
}

int Word_textGroupEditable(Edr_Doc *doc, intptr_t value, intptr_t *flag)
{
    // A list lead-in is the paragraph's first text group when the list
    // record attached to the paragraph gives it content: a number text or
    // a follow character. Bookmarks that start with the paragraph may hold
    // it in their anchor groups.
    *flag = 1;
    Edr_Node *node = reinterpret_cast<Edr_Node *>(value);
    if (!node || Edr_Node_type(node) != Edr_NodeType_group || classOf(node) != WordClass_textGroup)
        return Res_ok;
    Edr_Node *para = Edr_Node_parent(node);
    while (para && Edr_Node_type(para) == Edr_NodeType_group &&
           classOf(para) == WordClass_anchorGroup)
        para = Edr_Node_parent(para);
    if (para && Word_paraListLeadIn(doc, para) == node)
        *flag = 0;
    return Res_ok;
}
