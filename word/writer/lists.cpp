// The list tables of a saved document: the lists and overrides that the
// list paragraphs name, gathered while the paragraphs are written, then
// PlfLst (list headers and their nine levels), PlfLfo (overrides with
// their override levels) and SttbListNames in "1Table".
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/fmt.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "office/pack/pack.h"
#include "word/reader/build.h"
#include "word/reader/paralist.h"
#include "word/writer/writer.h"

namespace {

enum : uint32_t {
    pairSttbListNames = 91,
};

int copyBytes(const uint8_t *from, uint32_t n, uint8_t **to)
{
    *to = nullptr;
    if (!from || !n)
        return Res_ok;
    *to = static_cast<uint8_t *>(Mem_malloc(n));
    if (!*to)
        return Res_noMemory;
    memcpy(*to, from, n);
    return Res_ok;
}

int sameBytes(const void *a, const void *b, uint32_t n)
{
    return n == 0 || (a && b && memcmp(a, b, n) == 0);
}

int grow(void **array, uint32_t *capacity, uint32_t count, size_t size)
{
    if (count < *capacity)
        return Res_ok;
    void *bigger = Mem_realloc(*array, size_t(WordWriter_grownCapacity(*capacity, 8)) * size);
    if (!bigger)
        return Res_noMemory;
    *array = bigger;
    *capacity = WordWriter_grownCapacity(*capacity, 8);
    return Res_ok;
}

// ------------------------------------------------------------ indexes

constexpr uint64_t kHashStart = 0xCBF29CE484222325u;

uint64_t hashBytes(uint64_t h, const void *bytes, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < n; i++)
        h = (h ^ b[i]) * 0x100000001B3u;
    return h;
}

uint64_t hashWord(uint64_t h, uint32_t v)
{
    return hashBytes(h, &v, sizeof v);
}

// A list by its lsid, with, for each level k, the first override of the
// list that overrides no level but k (its index + 1; 0: none): the one a
// paragraph takes whose level is the list's own.
struct ListSlot {
    WordParaList *list;
    uint32_t plainAt[9];
};

uint64_t listSlotHash(const void *record)
{
    return hashWord(kHashStart, static_cast<const ListSlot *>(record)->list->lsid);
}

int listSlotUsed(const void *record)
{
    return static_cast<const ListSlot *>(record)->list != nullptr;
}

struct ListKey {
    WordListTables *t;
    uint32_t lsid;
};

int listSlotMatches(const void *record, const void *key)
{
    const ListKey *k = static_cast<const ListKey *>(key);
    k->t->steps++;
    return static_cast<const ListSlot *>(record)->list->lsid == k->lsid;
}

ListSlot *findListSlot(WordListTables *t, uint32_t lsid)
{
    ListKey key{t, lsid};
    return static_cast<ListSlot *>(
        SlotTable_find(&t->listIndex, hashWord(kHashStart, lsid), listSlotMatches, &key));
}

WordParaList *findList(WordListTables *t, uint32_t lsid)
{
    ListSlot *slot = findListSlot(t, lsid);
    return slot ? slot->list : nullptr;
}

// The hash of everything that WordListLevel_compare looks at.
uint64_t levelHash(uint64_t h, const WordParaListLevel *l)
{
    h = hashWord(h, l->flags & 0x7Fu);
    h = hashWord(h, l->nfc);
    h = hashBytes(h, l->rgbxchNums, sizeof l->rgbxchNums);
    h = hashWord(h, l->ixchFollow);
    h = hashWord(h, uint32_t(l->iStartAt));
    h = hashWord(h, uint32_t(l->dxaSpace));
    h = hashWord(h, uint32_t(l->dxaIndent));
    h = hashWord(h, uint32_t(l->cbGrpprlPapx) | uint32_t(l->cbGrpprlChpx) << 8);
    h = hashWord(h, l->textLength);
    if (l->grpprlPapx)
        h = hashBytes(h, l->grpprlPapx, l->cbGrpprlPapx);
    if (l->grpprlChpx)
        h = hashBytes(h, l->grpprlChpx, l->cbGrpprlChpx);
    if (l->text)
        h = hashBytes(h, l->text, size_t(l->textLength) * sizeof(char16_t));
    return h;
}

// An override of one level, by what it says about that level.
struct LfoSlot {
    uint64_t hash;
    uint32_t ilfo; // the override's index + 1
};

uint64_t lfoSlotHash(const void *record)
{
    return static_cast<const LfoSlot *>(record)->hash;
}

int lfoSlotUsed(const void *record)
{
    return static_cast<const LfoSlot *>(record)->ilfo != 0;
}

// What a paragraph of level k asks of an override of its list: its start
// number alone (same 1), or a level of its own, restarting or not
// (same 2).
struct LfoKey {
    WordListTables *t;
    uint32_t lsid;
    uint32_t k;
    int same;
    const WordParaListLevel *copy;
    bool restart;
    uint64_t hash;
};

LfoKey lfoKey(WordListTables *t, uint32_t lsid, uint32_t k, int same, const WordParaListLevel *copy,
              bool restart)
{
    LfoKey key{t, lsid, k, same, copy, restart, 0};
    uint64_t h = hashWord(hashWord(hashWord(kHashStart, lsid), k), uint32_t(same));
    key.hash = same == 1 ? hashWord(h, uint32_t(copy->iStartAt))
                         : levelHash(hashWord(h, restart ? 1 : 0), copy);
    return key;
}

// True when the override says of level k what the key asks.
bool lfoFits(const WordOutLfo *lfo, const LfoKey &key)
{
    const WordOutLfoLevel *ol = lfo->levels[key.k];
    if (lfo->lsid != key.lsid || !ol)
        return false;
    if (key.same == 1)
        return (ol->flags & WordLfoLevel_startAt) && !ol->level &&
               ol->iStartAt == key.copy->iStartAt;
    return ol->level && WordListLevel_compare(ol->level, key.copy) == 0 &&
           ((ol->flags & WordLfoLevel_startAt) != 0) == key.restart;
}

int lfoSlotMatches(const void *record, const void *key)
{
    const LfoKey *k = static_cast<const LfoKey *>(key);
    const LfoSlot *slot = static_cast<const LfoSlot *>(record);
    k->t->steps++;
    return slot->hash == k->hash && lfoFits(k->t->lfos[slot->ilfo - 1], *k);
}

// Indexes the override at index i of the list with lsid: one of level k
// under key, or (key null) one that overrides no level.
int indexLfo(WordListTables *t, uint32_t lsid, uint32_t i, uint32_t k, const LfoKey *key)
{
    if (ListSlot *slot = findListSlot(t, lsid))
        for (uint32_t j = 0; j < 9; j++)
            if ((!key || j != k) && !slot->plainAt[j])
                slot->plainAt[j] = i + 1;
    if (!key)
        return Res_ok;
    if (!t->lfoIndex.hash)
        SlotTable_init(&t->lfoIndex, sizeof(LfoSlot), lfoSlotHash, lfoSlotUsed);
    LfoSlot slot{key->hash, i + 1};
    return SlotTable_insert(&t->lfoIndex, &slot);
}

// The source document's lists by lsid, for the levels that the written
// lists lack.
struct SourceSlot {
    const WordParaList *list;
};

uint64_t sourceSlotHash(const void *record)
{
    return hashWord(kHashStart, static_cast<const SourceSlot *>(record)->list->lsid);
}

int sourceSlotUsed(const void *record)
{
    return static_cast<const SourceSlot *>(record)->list != nullptr;
}

int sourceSlotMatches(const void *record, const void *key)
{
    const ListKey *k = static_cast<const ListKey *>(key);
    k->t->steps++;
    return static_cast<const SourceSlot *>(record)->list->lsid == k->lsid;
}

const WordParaList *findSource(const SlotTable *sources, WordListTables *t, uint32_t lsid)
{
    ListKey key{t, lsid};
    const SourceSlot *slot = static_cast<const SourceSlot *>(
        SlotTable_find(sources, hashWord(kHashStart, lsid), sourceSlotMatches, &key));
    return slot ? slot->list : nullptr;
}

// Indexes the source document's lists, the first of each lsid.
int indexSources(const WordWriter *w, WordListTables *t, SlotTable *sources)
{
    const WordRootData *d = w->rootData;
    if (!d || !d->lists)
        return Res_ok;
    const WordParaList *const *lists = static_cast<const WordParaList *const *>(d->lists);
    for (uint32_t i = 0; i < d->listCount; i++) {
        if (!lists[i] || findSource(sources, t, lists[i]->lsid))
            continue;
        SourceSlot slot{lists[i]};
        int err = SlotTable_insert(sources, &slot);
        if (err != Res_ok)
            return err;
    }
    return Res_ok;
}

void lfoFree(WordOutLfo *lfo)
{
    if (!lfo)
        return;
    for (WordOutLfoLevel *l : lfo->levels)
        if (l) {
            WordListLevel_free(l->level);
            Mem_free(l);
        }
    Mem_free(lfo);
}

// Paragraphs name their override in a 16-bit sprmPIlfo operand (from 1),
// and PlfLst counts its lists in 16 bits: a table that would go past
// either is refused rather than written with numbers that wrap.
constexpr uint32_t kMaxTableCount = 0xFFFF;

int addLfo(WordListTables *t, uint32_t lsid, uint32_t *index)
{
    if (t->lfoCount >= kMaxTableCount)
        return Res_tableFull;
    int err = grow(reinterpret_cast<void **>(&t->lfos), &t->lfoCapacity, t->lfoCount,
                   sizeof(WordOutLfo *));
    if (err)
        return err;
    WordOutLfo *lfo = static_cast<WordOutLfo *>(Mem_calloc(1, sizeof(WordOutLfo)));
    if (!lfo)
        return Res_noMemory;
    lfo->lsid = lsid;
    t->lfos[t->lfoCount] = lfo;
    *index = t->lfoCount++;
    return Res_ok;
}

// Levels 1 to 9 of every list, missing ones copied from the source's list
// of the same lsid (the first one) or made with the default values.
int completeLists(WordWriter *w)
{
    WordListTables *t = &w->lists;
    SlotTable sources;
    SlotTable_init(&sources, sizeof(SourceSlot), sourceSlotHash, sourceSlotUsed);
    bool indexed = false;
    int err = Res_ok;
    for (uint32_t i = 0; i < t->listCount && !err; i++) {
        WordParaList *list = t->lists[i];
        const WordParaList *source = nullptr;
        bool looked = false;
        for (uint32_t k = 0; k < 9 && !err; k++) {
            if (list->levels[k])
                continue;
            if (!indexed) {
                indexed = true;
                if ((err = indexSources(w, t, &sources)) != Res_ok)
                    break;
            }
            if (!looked) {
                looked = true;
                source = findSource(&sources, t, list->lsid);
            }
            const WordParaListLevel *from = source ? source->levels[k] : nullptr;
            list->levels[k] = from ? WordListLevel_copy(from) : WordListLevel_createDefault();
            if (!list->levels[k])
                err = Res_noMemory;
        }
    }
    SlotTable_fini(&sources);
    return err;
}

// An override with some override levels gets all nine; a level without a
// level record takes the list's, with the override's start number when
// it restarts. Every override level that carries a level says so in its
// fFormatting bit, since readers look for a level only then.
int completeLfo(WordListTables *t, WordOutLfo *lfo)
{
    if (lfo->clfolvl == 0)
        return Res_ok;
    const WordParaList *list = findList(t, lfo->lsid);
    for (uint32_t k = 0; k < 9; k++) {
        WordOutLfoLevel *l = lfo->levels[k];
        if (!l) {
            l = static_cast<WordOutLfoLevel *>(Mem_calloc(1, sizeof(WordOutLfoLevel)));
            if (!l)
                return Res_noMemory;
            l->flags = uint8_t(k);
            lfo->levels[k] = l;
        }
        if (!l->level && list && list->levels[k]) {
            l->level = WordListLevel_copy(list->levels[k]);
            if (!l->level)
                return Res_noMemory;
            if (l->flags & WordLfoLevel_startAt)
                l->level->iStartAt = l->iStartAt;
        }
        if (l->level)
            l->flags |= WordLfoLevel_formatting;
    }
    lfo->clfolvl = 9;
    return Res_ok;
}

int writeBuf(WordWriter *w, WordBuf *buf, uint32_t pair, uint32_t at, uint32_t lcb)
{
    int err =
        buf->length ? OleWriter_streamWrite(w->tableStream, buf->data, buf->length) : int(Res_ok);
    if (!err) {
        w->fib.pairs[pair].fc = int32_t(at);
        w->fib.pairs[pair].lcb = int32_t(lcb);
    }
    buf->length = 0;
    return err;
}

} // namespace

WordParaListLevel *WordListLevel_createDefault()
{
    WordParaListLevel *l = WordListLevel_create();
    if (l) {
        l->iStartAt = 1;
        l->dxaSpace = 360;
    }
    return l;
}

WordParaListLevel *WordListLevel_copy(const WordParaListLevel *level)
{
    WordParaListLevel *l =
        static_cast<WordParaListLevel *>(Mem_calloc(1, sizeof(WordParaListLevel)));
    if (!l)
        return nullptr;
    *l = *level;
    l->grpprlPapx = l->grpprlChpx = nullptr;
    l->text = nullptr;
    int err = copyBytes(level->grpprlPapx, level->cbGrpprlPapx, &l->grpprlPapx);
    if (!err)
        err = copyBytes(level->grpprlChpx, level->cbGrpprlChpx, &l->grpprlChpx);
    if (!err && level->text && level->textLength) {
        l->text = static_cast<char16_t *>(Mem_malloc(size_t(level->textLength) * sizeof(char16_t)));
        if (!l->text)
            err = Res_noMemory;
        else
            memcpy(l->text, level->text, size_t(level->textLength) * sizeof(char16_t));
    }
    if (err) {
        WordListLevel_free(l);
        return nullptr;
    }
    if (!l->grpprlPapx)
        l->cbGrpprlPapx = 0;
    if (!l->grpprlChpx)
        l->cbGrpprlChpx = 0;
    if (!l->text)
        l->textLength = 0;
    return l;
}

int WordListLevel_compare(const WordParaListLevel *a, const WordParaListLevel *b)
{
    if ((a->flags & 0x7F) != (b->flags & 0x7F) || a->nfc != b->nfc ||
        memcmp(a->rgbxchNums, b->rgbxchNums, 9) != 0 || a->ixchFollow != b->ixchFollow ||
        a->dxaSpace != b->dxaSpace || a->dxaIndent != b->dxaIndent ||
        a->cbGrpprlPapx != b->cbGrpprlPapx || a->cbGrpprlChpx != b->cbGrpprlChpx ||
        a->textLength != b->textLength ||
        !sameBytes(a->grpprlPapx, b->grpprlPapx, a->cbGrpprlPapx) ||
        !sameBytes(a->grpprlChpx, b->grpprlChpx, a->cbGrpprlChpx) ||
        !sameBytes(a->text, b->text, uint32_t(a->textLength) * 2))
        return 2;
    return a->iStartAt != b->iStartAt ? 1 : 0;
}

int WordListLevel_serialize(const WordParaListLevel *level, WordBuf *out)
{
    uint8_t head[28];
    Pack_write(head, "lcc", uint32_t(level->iStartAt), level->nfc, level->flags & 0x7F);
    memcpy(head + 6, level->rgbxchNums, 9);
    Pack_write(head + 15, "c2l2cs", level->ixchFollow, uint32_t(level->dxaSpace),
               uint32_t(level->dxaIndent), level->cbGrpprlChpx, level->cbGrpprlPapx, 0);
    int err = WordBuf_append(out, head, 28);
    if (!err && level->cbGrpprlPapx)
        err = WordBuf_append(out, level->grpprlPapx, level->cbGrpprlPapx);
    if (!err && level->cbGrpprlChpx)
        err = WordBuf_append(out, level->grpprlChpx, level->cbGrpprlChpx);
    if (!err)
        err = WordBuf_u16(out, level->textLength);
    for (uint32_t i = 0; i < level->textLength && !err; i++)
        err = WordBuf_u16(out, level->text[i]);
    return err;
}

void WordList_serialize(const WordParaList *list, uint8_t *out)
{
    Pack_write(out, "ll", list->lsid, list->tplc);
    for (uint32_t k = 0; k < 9; k++)
        Pack_write(out + 8 + 2 * k, "s", list->rgistd[k]);
    Pack_write(out + 26, "cc", list->flags, 0);
}

namespace {

// Prints bytes to the debug output as "[%#02x]" items, eight to a line.
void dumpBytes(const uint8_t *bytes, size_t n)
{
    char line[8 * 8 + 2];
    size_t used = 0;
    for (size_t i = 0; i < n; i++) {
        used += size_t(Fmt_snprintf(line + used, sizeof line - used, "[%#02x]", bytes[i]));
        if (i % 8 == 7 || i + 1 == n) {
            Fmt_debugPrint("%s\n", line);
            used = 0;
        }
    }
}

} // namespace

void WordListLevel_dump(const WordParaListLevel *level)
{
    if (!level)
        return;
    WordBuf bytes{};
    // Without memory for the bytes there is nothing to print.
    if (WordListLevel_serialize(level, &bytes) == Res_ok)
        dumpBytes(bytes.data, bytes.length);
    WordBuf_free(&bytes);
}

void WordList_dump(const WordParaList *list)
{
    if (!list)
        return;
    uint8_t lstf[28];
    WordList_serialize(list, lstf);
    dumpBytes(lstf, sizeof lstf);
}

void WordListOverride_dump(const WordOutLfo *lfo)
{
    if (!lfo)
        return;
    uint8_t bytes[16];
    Pack_write(bytes, "3lc3c", lfo->lsid, 0, 0, lfo->clfolvl, 0, 0, 0);
    dumpBytes(bytes, sizeof bytes);
}

int WordListTables_addList(WordListTables *t, WordParaList *list, uint32_t *number)
{
    *number = 0;
    if (t->listCount >= kMaxTableCount)
        return Res_tableFull;
    int err = grow(reinterpret_cast<void **>(&t->lists), &t->listCapacity, t->listCount,
                   sizeof(WordParaList *));
    if (err)
        return err;
    // The first list of an lsid is the one its paragraphs find.
    if (!findListSlot(t, list->lsid)) {
        if (!t->listIndex.hash)
            SlotTable_init(&t->listIndex, sizeof(ListSlot), listSlotHash, listSlotUsed);
        ListSlot slot{list, {}};
        if ((err = SlotTable_insert(&t->listIndex, &slot)) != Res_ok)
            return err;
    }
    t->lists[t->listCount++] = list;
    *number = t->listCount;
    return Res_ok;
}

int WordListTables_addParagraph(WordWriter *w, const WordParaList *list, const uint8_t *papx,
                                uint32_t papxLength, const uint8_t *chpx, uint32_t chpxLength,
                                uint32_t *ilvl, uint32_t *ilfo)
{
    WordListTables *t = &w->lists;
    const WordParaListLevel *level = Word_paraListFirstLevel(list);
    if (!level)
        return Res_wordBadListIndex;
    uint32_t k = 0;
    while (list->levels[k] != level)
        k++;
    *ilvl = k;
    // The writer's list of that lsid.
    WordParaList *mine = findList(t, list->lsid);
    if (!mine) {
        mine = WordList_create();
        if (!mine)
            return Res_noMemory;
        mine->flags = uint8_t(list->flags & ~WordParaList_simple);
        mine->lsid = list->lsid;
        mine->tplc = list->tplc;
        memcpy(mine->rgistd, list->rgistd, sizeof mine->rgistd);
        uint32_t number = 0;
        int err = WordListTables_addList(t, mine, &number);
        if (err) {
            WordList_free(mine);
            return err;
        }
    }
    // The paragraph's level with the modifiers it takes from the paragraph.
    WordParaListLevel *copy = WordListLevel_copy(level);
    if (!copy)
        return Res_noMemory;
    // A level holds at most 255 bytes of each kind: longer ones are left out.
    int err = WordListLevel_setPapx(copy, papx, uint8_t(papxLength > 255 ? 0 : papxLength));
    if (!err)
        err = WordListLevel_setChpx(copy, chpx, uint8_t(chpxLength > 255 ? 0 : chpxLength));
    if (err) {
        WordListLevel_free(copy);
        return err;
    }
    if (!mine->levels[k]) {
        // The first paragraph of this level defines it.
        mine->levels[k] = copy;
        copy = nullptr;
    }
    int same = copy ? WordListLevel_compare(copy, mine->levels[k]) : 0;
    // A level of another look that also starts elsewhere restarts there:
    // readers restart a level only for an override with the start flag.
    const bool restart = copy && copy->iStartAt != mine->levels[k]->iStartAt;
    // The first override that says the same about this level: none for a
    // level like the list's, a restart at the same number, or the same
    // level. Each override made here overrides one level at most.
    LfoKey key{};
    uint32_t found = 0;
    if (same == 0) {
        const ListSlot *slot = findListSlot(t, list->lsid);
        found = slot ? slot->plainAt[k] : 0;
    } else {
        key = lfoKey(t, list->lsid, k, same, copy, restart);
        const LfoSlot *slot = static_cast<const LfoSlot *>(
            SlotTable_find(&t->lfoIndex, key.hash, lfoSlotMatches, &key));
        found = slot ? slot->ilfo : 0;
    }
    if (found) {
        WordListLevel_free(copy);
        *ilfo = found;
        return Res_ok;
    }
    uint32_t index = 0;
    err = addLfo(t, list->lsid, &index);
    if (err) {
        WordListLevel_free(copy);
        return err;
    }
    if (same) {
        WordOutLfoLevel *ol =
            static_cast<WordOutLfoLevel *>(Mem_calloc(1, sizeof(WordOutLfoLevel)));
        if (!ol) {
            err = Res_noMemory;
        } else {
            WordOutLfo *lfo = t->lfos[index];
            ol->flags = uint8_t(k);
            if (same == 1) {
                ol->flags |= WordLfoLevel_startAt;
                ol->iStartAt = copy->iStartAt;
            } else {
                ol->flags |= WordLfoLevel_formatting | (restart ? WordLfoLevel_startAt : 0);
                ol->iStartAt = copy->iStartAt;
                ol->level = copy;
                copy = nullptr;
            }
            lfo->levels[k] = ol;
            lfo->clfolvl = 1;
        }
    }
    WordListLevel_free(copy);
    // The override is found again by what it came to say.
    int indexed = indexLfo(t, list->lsid, index, k, t->lfos[index]->levels[k] ? &key : nullptr);
    if (!err)
        err = indexed;
    if (!err)
        *ilfo = index + 1;
    return err;
}

int WordListTables_names(uint32_t count, WordBuf *out)
{
    int err = WordBuf_u16(out, 0xFFFF);
    if (!err)
        err = WordBuf_u16(out, count);
    if (!err)
        err = WordBuf_u16(out, 0);
    for (uint32_t i = 0; i < count && !err; i++)
        err = WordBuf_u16(out, 0);
    return err;
}

int WordListTables_write(WordWriter *w)
{
    WordListTables *t = &w->lists;
    if (!t->listCount)
        return Res_ok;
    int err = completeLists(w);
    for (uint32_t i = 0; i < t->lfoCount && !err; i++)
        err = completeLfo(t, t->lfos[i]);
    WordBuf buf{};
    // PlfLst: the list headers, then every list's nine levels.
    uint32_t at = Ole_streamTell(w->tableStream);
    if (!err)
        err = WordBuf_u16(&buf, t->listCount);
    for (uint32_t i = 0; i < t->listCount && !err; i++) {
        uint8_t lstf[28];
        WordList_serialize(t->lists[i], lstf);
        err = WordBuf_append(&buf, lstf, 28);
    }
    uint32_t lcb = buf.length;
    for (uint32_t i = 0; i < t->listCount && !err; i++)
        for (uint32_t k = 0; k < 9 && !err; k++)
            err = WordListLevel_serialize(t->lists[i]->levels[k], &buf);
    if (!err)
        err = writeBuf(w, &buf, WordPair_plfLst, at, lcb);
    // PlfLfo: the overrides, then each one's override levels.
    at = Ole_streamTell(w->tableStream);
    if (!err)
        err = WordBuf_u32(&buf, t->lfoCount);
    for (uint32_t i = 0; i < t->lfoCount && !err; i++) {
        uint8_t lfo[16];
        Pack_write(lfo, "3lc3c", t->lfos[i]->lsid, 0, 0, t->lfos[i]->clfolvl, 0, 0, 0);
        err = WordBuf_append(&buf, lfo, 16);
    }
    for (uint32_t i = 0; i < t->lfoCount && !err; i++) {
        const WordOutLfo *lfo = t->lfos[i];
        err = WordBuf_u32(&buf, 0xFFFFFFFFu);
        for (uint32_t k = 0; k < 9 && lfo->clfolvl && !err; k++) {
            const WordOutLfoLevel *l = lfo->levels[k];
            uint8_t lfolvl[8];
            Pack_write(lfolvl, "lc3c", uint32_t(l->iStartAt), l->flags & ~0x40u, 0, 0, 0);
            err = WordBuf_append(&buf, lfolvl, 8);
            if (!err && (l->flags & WordLfoLevel_formatting) && l->level)
                err = WordListLevel_serialize(l->level, &buf);
        }
    }
    if (!err)
        err = writeBuf(w, &buf, WordPair_plfLfo, at, buf.length);
    at = Ole_streamTell(w->tableStream);
    if (!err)
        err = WordListTables_names(t->listCount, &buf);
    if (!err)
        err = writeBuf(w, &buf, pairSttbListNames, at, buf.length);
    WordBuf_free(&buf);
    return err;
}

void WordListTables_free(WordListTables *t)
{
    for (uint32_t i = 0; i < t->listCount; i++)
        WordList_free(t->lists[i]);
    for (uint32_t i = 0; i < t->lfoCount; i++)
        lfoFree(t->lfos[i]);
    Mem_free(t->lists);
    Mem_free(t->lfos);
    SlotTable_fini(&t->listIndex);
    SlotTable_fini(&t->lfoIndex);
    *t = WordListTables{};
}
