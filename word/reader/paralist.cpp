// The list record of a numbered paragraph, made for the writer from the
// reader's list definition and attached to the paragraph's node.
#include "word/reader/paralist.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/text/ustr.h"
#include "document/edr/attach.h"
#include "document/edr/node.h"
#include "word/reader/build.h"
#include "word/reader/word.h"

namespace {

// The modifier bytes of a reader list (a 16-bit length, then the bytes)
// as an owned copy without the length; at most 255 bytes, the most a level
// records.
int copyModifiers(const uint8_t *list, uint8_t **out, uint8_t *length)
{
    *out = nullptr;
    *length = 0;
    // A null list means the level has no modifiers: the result is a null copy with length 0 and no
    // error.
    if (!list)
        return Res_ok;
    // The first two bytes are a little-endian count of the bytes that follow.
    uint32_t n = Bytes_peekU16Le(list);
    // The length field it fills is one byte, so longer lists are cut to their first 255 bytes; for
    // example, a count of 300 copies 255 bytes.
    if (n > 255)
        n = 255;
    if (n == 0)
        return Res_ok;
    *out = static_cast<uint8_t *>(Mem_malloc(n));
    if (!*out)
        return Res_noMemory;
    // The copy skips the two-byte length word, so the record holds the bytes alone.
    memcpy(*out, list + 2, n);
    *length = uint8_t(n);
    return Res_ok;
}

} // namespace

// Calloc leaves every pointer null and every length 0, so a new level has no modifiers and no
// number text.
WordParaListLevel *WordListLevel_create()
{
    return static_cast<WordParaListLevel *>(Mem_calloc(1, sizeof(WordParaListLevel)));
}

namespace {

// Replaces *to with a copy of n bytes of from (none for n 0). 0, 1, or
// Res_nullInput for a length without bytes; *to is left as it was on failure.
int replaceBytes(void **to, const void *from, size_t n)
{
    // The new copy is made before the old block is freed, so on either failure *to still holds the
    // old bytes.
    void *copy = nullptr;
    if (n && !from)
        return Res_nullInput;
    if (n) {
        copy = Mem_malloc(n);
        if (!copy)
            return Res_noMemory;
        memcpy(copy, from, n);
    }
    // With n 0 the old bytes are freed and *to becomes null.
    Mem_free(*to);
    *to = copy;
    return Res_ok;
}

} // namespace

int WordListLevel_setPapx(WordParaListLevel *level, const uint8_t *bytes, uint8_t n)
{
    // Working on a local pointer means the level's pointer and its length change together, and
    // only on success.
    void *p = level->grpprlPapx;
    int err = replaceBytes(&p, bytes, n);
    if (!err) {
        level->grpprlPapx = static_cast<uint8_t *>(p);
        level->cbGrpprlPapx = n;
    }
    return err;
}

int WordListLevel_setChpx(WordParaListLevel *level, const uint8_t *bytes, uint8_t n)
{
    void *p = level->grpprlChpx;
    int err = replaceBytes(&p, bytes, n);
    if (!err) {
        level->grpprlChpx = static_cast<uint8_t *>(p);
        level->cbGrpprlChpx = n;
    }
    return err;
}

int WordListLevel_setNumberText(WordParaListLevel *level, const char16_t *text, uint16_t n)
{
    void *p = level->text;
    // The count is of 16-bit characters, so the byte size doubles it in size_t; for example, 3
    // characters are 6 bytes.
    int err = replaceBytes(&p, text, size_t(n) * sizeof(char16_t));
    if (!err) {
        level->text = static_cast<char16_t *>(p);
        level->textLength = n;
    }
    return err;
}

namespace {

// A new copy of n bytes of from into *out (null for none).
int copyOut(const void *from, size_t n, void **out)
{
    *out = nullptr;
    // A null source or a zero length gives a null copy and no error.
    if (!from || !n)
        return Res_ok;
    *out = Mem_malloc(n);
    if (!*out)
        return Res_noMemory;
    memcpy(*out, from, n);
    return Res_ok;
}

} // namespace

int WordListLevel_getPapx(const WordParaListLevel *level, uint8_t **out, uint8_t *n)
{
    void *p = nullptr;
    int err = copyOut(level->grpprlPapx, level->cbGrpprlPapx, &p);
    *out = static_cast<uint8_t *>(p);
    *n = p ? level->cbGrpprlPapx : 0;
    return err;
}

int WordListLevel_getChpx(const WordParaListLevel *level, uint8_t **out, uint8_t *n)
{
    void *p = nullptr;
    int err = copyOut(level->grpprlChpx, level->cbGrpprlChpx, &p);
    *out = static_cast<uint8_t *>(p);
    *n = p ? level->cbGrpprlChpx : 0;
    return err;
}

int WordListLevel_getNumberText(const WordParaListLevel *level, char16_t **out, uint16_t *n)
{
    void *p = nullptr;
    int err = copyOut(level->text, size_t(level->textLength) * sizeof(char16_t), &p);
    *out = static_cast<char16_t *>(p);
    *n = p ? level->textLength : 0;
    return err;
}

WordParaList *WordList_create()
{
    WordParaList *list = static_cast<WordParaList *>(Mem_calloc(1, sizeof(WordParaList)));
    if (list) {
        // The simple bit marks a one-level list; Word_paraListCreate clears it, since its records
        // are built with nine level slots.
        list->flags = WordParaList_simple | WordParaList_created;
        // 0x0FFF is the no-style index, so each of the nine levels starts with no style.
        for (uint16_t &istd : list->rgistd)
            istd = 0x0FFF;
    }
    return list;
}

int WordList_setLevel(WordParaList *list, uint32_t k, WordParaListLevel *level)
{
    // A bad k is rejected before anything is freed, so the caller still owns level.
    if (k > 8)
        return Res_wordBadListIndex;
    // Putting back the level already in the slot must not free it; a null level frees the old one
    // and empties the slot.
    if (list->levels[k] != level)
        WordListLevel_free(list->levels[k]);
    list->levels[k] = level;
    return Res_ok;
}

void WordListLevel_free(WordParaListLevel *level)
{
    if (!level)
        return;
    Mem_free(level->grpprlPapx);
    Mem_free(level->grpprlChpx);
    Mem_free(level->text);
    Mem_free(level);
}

int Word_paraListCreate(const WordList *list, uint32_t ilvl, const WordListLevel *level,
                        const WordLfoLevel *override, WordParaList **out)
{
    *out = nullptr;
    if (ilvl > 8)
        return Res_wordBadListIndex;
    WordParaList *p = WordList_create();
    if (!p)
        return Res_noMemory;
    p->flags &= uint8_t(~WordParaList_simple); // the bridge's lists have nine levels
    p->lsid = list->lsid;
    p->tplc = list->tplc;
    // The style indexes of all nine levels are copied, even though only level ilvl gets a record.
    for (uint32_t k = 0; k < 9; k++)
        p->rgistd[k] = list->rgistd[k];
    WordParaListLevel *l =
        static_cast<WordParaListLevel *>(Mem_calloc(1, sizeof(WordParaListLevel)));
    // Nothing is attached to p yet, so freeing the bare record is enough.
    if (!l) {
        Mem_free(p);
        return Res_noMemory;
    }
    // The level is hung on p before it is filled, so a later failure frees it through
    // WordList_free(p).
    p->levels[ilvl] = l;
    // Only the low seven flag bits are kept: jc, fLegal, fNoRestart, fPrev, fPrevSpace and fWord6.
    l->flags = uint8_t(level->flags & 0x7F);
    l->nfc = level->nfc;
    memcpy(l->rgbxchNums, level->rgbxchNums, sizeof l->rgbxchNums);
    l->ixchFollow = level->ixchFollow;
    // The override's start wins only when the override exists and sets fStartAt; for example, a
    // level start of 1 with such an override starting at 5 gives 5.
    l->iStartAt = override && override->fStartAt ? override->iStartAt : level->iStartAt;
    l->dxaSpace = level->dxaSpace;
    l->dxaIndent = level->dxaIndent;
    int err = copyModifiers(level->papx, &l->grpprlPapx, &l->cbGrpprlPapx);
    if (!err)
        err = copyModifiers(level->chpx, &l->grpprlChpx, &l->cbGrpprlChpx);
    // Number text is copied only when the level has both text and a nonzero count; otherwise text
    // stays null.
    if (!err && level->text && level->cch)
        err = WordListLevel_setNumberText(l, level->text, uint16_t(level->cch));
    // Any copy failure frees the whole record, the level and any modifiers already copied.
    if (err) {
        WordList_free(p);
        return err;
    }
    *out = p;
    return Res_ok;
}

int Word_paraListCreateAll(const WordList *list, WordParaList **out)
{
    *out = nullptr;
    WordParaList *all = nullptr;
    // Each present level is built as a one-level record, and its level is then moved into the
    // first record built.
    for (uint32_t k = 0; k < 9; k++) {
        if (!list->levels[k])
            continue;
        WordParaList *one = nullptr;
        int err = Word_paraListCreate(list, k, list->levels[k], nullptr, &one);
        if (err) {
            WordList_free(all);
            return err;
        }
        // The first record is kept whole; it already carries the list's lsid, tplc and style
        // indexes.
        if (!all) {
            all = one;
            continue;
        }
        // The level is detached before the temporary record is freed, so that freeing the record
        // does not free the level.
        WordParaListLevel *moved = one->levels[k];
        one->levels[k] = nullptr;
        err = WordList_setLevel(all, k, moved);
        WordList_free(one);
        // On failure WordList_setLevel leaves the level with the caller, so it is freed here.
        if (err) {
            WordListLevel_free(moved);
            WordList_free(all);
            return err;
        }
    }
    // A list that defines no level still gets a record with its identity and nine empty slots.
    if (!all) {
        all = WordList_create();
        if (!all)
            return Res_noMemory;
        all->flags &= uint8_t(~WordParaList_simple);
        all->lsid = list->lsid;
        all->tplc = list->tplc;
        for (uint32_t k = 0; k < 9; k++)
            all->rgistd[k] = list->rgistd[k];
    }
    *out = all;
    return Res_ok;
}

void WordList_free(WordParaList *list)
{
    if (!list)
        return;
    // Each of the nine slots is passed, empty ones included, since freeing null does nothing.
    for (WordParaListLevel *l : list->levels)
        WordListLevel_free(l);
    Mem_free(list);
}

void Word_paraListDataFree(void *holder)
{
    WordParaListData *d = static_cast<WordParaListData *>(holder);
    if (!d)
        return;
    WordList_free(d->list);
    Mem_free(d);
}

int Word_paraAttachList(Edr_Doc *doc, Edr_Node *node, WordParaList *list)
{
    WordParaListData *d = static_cast<WordParaListData *>(Mem_calloc(1, sizeof(WordParaListData)));
    // The list is freed here too, so it belongs to the call whether or not the attach succeeds.
    if (!d) {
        WordList_free(list);
        return Res_noMemory;
    }
    d->list = list;
    int err = Edr_Node_setPrivate(doc, node, d, Word_paraListDataFree);
    // The holder is not attached, so its destructor frees it and the list it owns.
    if (err)
        Word_paraListDataFree(d);
    return err;
}

namespace {

// A node's private data when it is of the kind its destructor marks: the
// reader hangs several kinds of record on nodes, each freed by its own
// destructor.
void *privateOfKind(Edr_Doc *doc, Edr_Node *node, Edr_PrivateDestructor kind)
{
    void *data = nullptr;
    Edr_PrivateDestructor destructor = nullptr;
    // The destructor stored with the data serves as its type tag; a node carrying another kind of
    // record, or none, gives null.
    if (!node || Edr_Node_getPrivate(doc, node, &data) != Res_ok || !data ||
        Edr_Node_getPrivateDestructor(doc, node, &destructor) != Res_ok || destructor != kind)
        return nullptr;
    return data;
}

WordParaListData *paraDataOf(Edr_Doc *doc, Edr_Node *node)
{
    return static_cast<WordParaListData *>(privateOfKind(doc, node, Word_paraListDataFree));
}

} // namespace

// A holder made only for a frame has a null list, so this can return null for a framed paragraph.
const WordParaList *Word_paraListOf(Edr_Doc *doc, Edr_Node *node)
{
    WordParaListData *d = paraDataOf(doc, node);
    return d ? d->list : nullptr;
}

int Word_paraAttachFrame(Edr_Doc *doc, Edr_Node *node, const WordParaFrame *frame)
{
    // A holder already on the node is updated in place, so its list is kept.
    if (WordParaListData *d = paraDataOf(doc, node)) {
        d->framed = 1;
        d->frame = *frame;
        return Res_ok;
    }
    // Otherwise a new holder is made with a null list and only the frame set.
    WordParaListData *d = static_cast<WordParaListData *>(Mem_calloc(1, sizeof(WordParaListData)));
    if (!d)
        return Res_noMemory;
    d->framed = 1;
    d->frame = *frame;
    int err = Edr_Node_setPrivate(doc, node, d, Word_paraListDataFree);
    if (err)
        Word_paraListDataFree(d);
    return err;
}

const WordParaFrame *Word_paraFrameOf(Edr_Doc *doc, Edr_Node *node)
{
    WordParaListData *d = paraDataOf(doc, node);
    // The framed flag tells a real frame apart from the zeroed frame of a holder made only for a
    // list.
    return d && d->framed ? &d->frame : nullptr;
}

namespace {

// This is a separate function even though it only frees, because its address is what marks a
// source-name record in privateOfKind.
void anchorNameFree(void *name)
{
    Mem_free(name);
}

} // namespace

int Word_anchorAttachSourceName(Edr_Doc *doc, Edr_Node *node, const char16_t *name)
{
    char16_t *copy = Ustr_dup(name);
    if (!copy)
        return Res_noMemory;
    int err = Edr_Node_setPrivate(doc, node, copy, anchorNameFree);
    // The copy was not attached, so the caller frees it.
    if (err)
        Mem_free(copy);
    return err;
}

const char16_t *Word_anchorSourceName(Edr_Doc *doc, Edr_Node *node)
{
    return static_cast<const char16_t *>(privateOfKind(doc, node, anchorNameFree));
}

namespace {

// The name is freed before the record that points at it; a null record is allowed.
void anchorEndFree(void *data)
{
    WordAnchorEnd *end = static_cast<WordAnchorEnd *>(data);
    if (end)
        Mem_free(end->name);
    Mem_free(end);
}

} // namespace

int Word_anchorAttachEnd(Edr_Doc *doc, Edr_Node *node, const char16_t *name, uint32_t afterMark)
{
    WordAnchorEnd *end = static_cast<WordAnchorEnd *>(Mem_calloc(1, sizeof(WordAnchorEnd)));
    if (!end)
        return Res_noMemory;
    end->name = Ustr_dup(name);
    // Any nonzero afterMark is stored as 1; for example, 7 becomes 1.
    end->afterMark = afterMark ? 1 : 0;
    // When the name copy fails nothing is attached and an out-of-memory error is reported;
    // anchorEndFree then frees the record.
    int err = end->name ? Edr_Node_setPrivate(doc, node, end, anchorEndFree) : Res_noMemory;
    if (err)
        anchorEndFree(end);
    return err;
}

const WordAnchorEnd *Word_anchorEndOf(Edr_Doc *doc, Edr_Node *node)
{
    return static_cast<const WordAnchorEnd *>(privateOfKind(doc, node, anchorEndFree));
}

const WordParaListLevel *Word_paraListFirstLevel(const WordParaList *list)
{
    if (!list)
        return nullptr;
    // Slots are searched from level 1 upward; the records made by Word_paraListCreate hold only
    // one level.
    for (const WordParaListLevel *l : list->levels)
        if (l)
            return l;
    return nullptr;
}

Edr_Node *Word_paraListLeadIn(Edr_Doc *doc, Edr_Node *para)
{
    const WordParaListLevel *level = Word_paraListFirstLevel(Word_paraListOf(doc, para));
    // There is no lead-in when there is no level, or when the level has no number text and is
    // followed by nothing (ixchFollow 2). A level with no text but a tab follow (0) still gets
    // one.
    if (!level || (level->textLength == 0 && level->ixchFollow == 2))
        return nullptr;
    // The paragraph's first text group, also when bookmarks that start
    // with the paragraph hold it in their anchor groups.
    Edr_Node *c = Edr_Node_firstChild(para);
    while (c) {
        if (Edr_Node_type(c) == Edr_NodeType_group) {
            uint32_t element = Edr_Node_group(c)->element;
            if (element == WordClass_textGroup)
                return c;
            // Only anchor groups that have children are entered; any other group is passed over
            // whole.
            if (element == WordClass_anchorGroup && Edr_Node_firstChild(c)) {
                c = Edr_Node_firstChild(c);
                continue;
            }
        }
        // The next node in document order within the paragraph.
        while (c != para && !Edr_Node_nextSibling(c))
            c = Edr_Node_parent(c);
        // Arriving back at the paragraph means every node has been visited, so the walk ends with
        // null.
        c = c == para ? nullptr : Edr_Node_nextSibling(c);
    }
    return nullptr;
}
