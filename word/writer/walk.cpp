// The walk over a story of the tree: the characters of every node kind,
// the field characters, and at the same positions the character runs, the
// paragraph runs, the table rows and the sections.
//
// The walk holds the document's read lock and follows the tree through
// the parent links, so deep trees need no stack of their own.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/stream/bytestream.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "office/pack/pack.h"
#include "word/reader/build.h"
#include "word/reader/notes.h"
#include "word/reader/paralist.h"
#include "word/reader/sprm.h"
#include "word/writer/walk.h"

namespace {

uint32_t kindOf(Edr_Node *node)
{
    if (!node || Edr_Node_type(node) != Edr_NodeType_group)
        return 0;
    uint32_t e = Edr_Node_group(node)->element;
    return e <= WordClass_count ? e : 0;
}

uint32_t styleKey(Edr_Node *node)
{
    if (!node || Edr_Node_type(node) != Edr_NodeType_group)
        return 0;
    const uint32_t *ids = Edr_Node_group(node)->ids;
    for (; ids && *ids; ids++)
        if (*ids >= Word_firstStyleId)
            return *ids;
    return 0;
}

StyleRule *ruleOf(WordStoryWalk *k, Edr_Node *node)
{
    uint32_t key = styleKey(node);
    return key ? WordWriter_rule(k->w, key) : nullptr;
}

// A property of a table cell: a cell that spans columns holds the rule of
// its span before the rule of its look, so each of its rules is searched.
StylePropItem *cellProp(WordStoryWalk *k, Edr_Node *cell, uint32_t id)
{
    if (!cell || Edr_Node_type(cell) != Edr_NodeType_group)
        return nullptr;
    for (const uint32_t *ids = Edr_Node_group(cell)->ids; ids && *ids; ids++) {
        StyleRule *rule = *ids >= Word_firstStyleId ? WordWriter_rule(k->w, *ids) : nullptr;
        if (StylePropItem *p = rule ? StyleRule_findProp(rule, id) : nullptr)
            return p;
    }
    return nullptr;
}

int putChar(WordStoryWalk *k, char16_t c)
{
    uint8_t b[2] = {uint8_t(c), uint8_t(c >> 8)};
    int err = WordBuf_append(&k->text, b, 2);
    if (!err)
        k->cp++;
    return err;
}

// Ends the open character and paragraph runs and writes a cell or row
// mark (U+0007) as a paragraph of its own.
int closeRunsWithMark(WordStoryWalk *k)
{
    int err = WordProps_closeChpxRun(k);
    if (!err)
        err = WordProps_closePapxRun(k);
    if (!err)
        err = putChar(k, 0x07);
    return err;
}

char16_t lastChar(const WordStoryWalk *k)
{
    if (k->text.length < 2)
        return 0;
    return char16_t(Bytes_peekU16Le(k->text.data + k->text.length - 2));
}

void setLastChar(WordStoryWalk *k, char16_t c)
{
    k->text.data[k->text.length - 2] = uint8_t(c);
    k->text.data[k->text.length - 1] = uint8_t(c >> 8);
}

uint32_t fcOf(const WordStoryWalk *k, uint32_t cp)
{
    return WordWriter_fibBytes + 2 * (k->cpBase + cp);
}

} // namespace

bool Word_paraEndsWithPageBreak(Edr_Node *node)
{
    if (kindOf(node) != WordClass_paragraph)
        return false;
    // The break is the paragraph's last child, or the last child of the
    // text group (or bookmark anchor, which may hold one) that ends it.
    for (uint32_t depth = 0; node && depth < 8; depth++) {
        Edr_Node *last = nullptr;
        for (Edr_Node *c = Edr_Node_firstChild(node); c; c = Edr_Node_nextSibling(c))
            last = c;
        uint32_t kind = kindOf(last);
        if (kind == WordClass_pageBreak)
            return true;
        if (kind != WordClass_textGroup && kind != WordClass_anchorGroup)
            return false;
        node = last;
    }
    return false;
}

int WordProps_closeChpxRun(WordStoryWalk *k)
{
    int err = Res_ok;
    if (k->chpStart < k->cp)
        err = WordRuns_add(&k->chpRuns, fcOf(k, k->chpStart), fcOf(k, k->cp), k->chpSprms.data,
                           k->chpSprms.length);
    k->chpStart = k->cp;
    return err;
}

int WordProps_closePapxRun(WordStoryWalk *k)
{
    int err = Res_ok;
    if (k->papStart < k->cp) {
        // A paragraph run names at least its style.
        if (k->papSprms.length < 2)
            err = WordBuf_u16(&k->papSprms, 0);
        if (!err)
            err = WordRuns_add(&k->papRuns, fcOf(k, k->papStart), fcOf(k, k->cp), k->papSprms.data,
                               k->papSprms.length);
        if (!err) {
            k->finalPapx.length = 0;
            err = WordBuf_append(&k->finalPapx, k->papSprms.data, k->papSprms.length);
        }
    }
    k->papSprms.length = 0;
    k->papStart = k->cp;
    k->carriedLength = 0;
    return err;
}

namespace {

// The run modifiers of a style: its items, with the border and position
// items left to the paragraphs and two items renamed for runs. They fill
// at most room bytes (a CHPX holds 255): the items that do not fit are
// left out whole, from the first that does not.
int groupSprms(WordStoryWalk *k, Edr_Node *group, WordBuf *out, uint32_t room = 255)
{
    out->length = 0;
    WordStyleSlot *slot = WordStyles_find(k->w, styleKey(group));
    int err = Res_ok;
    for (uint32_t i = 0; slot && i < slot->count && !err; i++) {
        const WordStyleSprm &s = slot->items[i];
        uint16_t sprm = s.sprm;
        if (sprm == 0x6400 || sprm == 0x6425 || sprm == 0x6426 || sprm == 0x6427 ||
            sprm == 0x841A || sprm == 0x5624 || sprm == 0xD62B || sprm == 0x9601)
            continue;
        if (sprm == 0x2441)
            sprm = 0x085A;
        else if (sprm == 0x6424)
            sprm = 0x6865;
        if (out->length + 2 + s.length > room)
            break;
        err = WordBuf_u16(out, sprm);
        if (!err)
            err = WordBuf_append(out, s.operand, s.length);
    }
    return err;
}

// The group that shows a list paragraph's number: the paragraph's first
// text group when its list level has a number text or a follow character.
// The reader counts the number from the list tables, so the group is not
// written as text.
Edr_Node *leadInOf(WordStoryWalk *k, Edr_Node *para)
{
    return Word_paraListLeadIn(k->w->doc, para);
}

// Whether the source file is a Word 6/95 file (its FIB's nFib below
// 106), read once.
bool sourceIsWord6(WordWriter *w)
{
    if (!w->sourceFibRead) {
        w->sourceFibRead = 1;
        uint8_t b[4] = {};
        size_t got = 0;
        if (w->srcDoc && Ole_streamReadAt(w->srcDoc, 0, 4, &got, b) == Res_ok && got == 4)
            w->sourceNFib = Bytes_peekU16Le(b + 2);
    }
    return w->sourceNFib && w->sourceNFib < 106;
}

// Whether character modifiers name the run's first font.
bool namesFont(const uint8_t *sprms, uint32_t n)
{
    for (uint32_t at = 0; sprms && at + 2 <= n;) {
        uint32_t sprm = Bytes_peekU16Le(sprms + at);
        if (sprm == 0x4A4F)
            return true;
        static constexpr uint8_t sizes[8] = {1, 1, 2, 4, 2, 2, 0, 3};
        uint32_t spra = sprm >> 13, size = sizes[spra];
        if (spra == 6)
            size = at + 2 < n ? 1u + sprms[at + 2] : n;
        at += 2 + size;
    }
    return false;
}

} // namespace

int WordProps_listLevelPapx(WordWriter *w, StyleRule *rule, WordBuf *papx)
{
    // Only paragraph sprms come of these properties: no style slot is
    // needed.
    static constexpr uint32_t ids[3] = {54, 81, 105};
    int err = Res_ok;
    for (uint32_t id : ids) {
        StylePropItem *p = rule ? StyleRule_findProp(rule, id) : nullptr;
        if (p && !err)
            err = WordProps_convertStyleProp(w, nullptr, &p->value, papx);
    }
    return err;
}

namespace {

// A list paragraph's list modifiers: its level takes the paragraph's
// indents and its number's look; the paragraph names the level and the
// override.
int listSprms(WordStoryWalk *k, Edr_Node *para, WordBuf *out)
{
    const WordParaList *list = Word_paraListOf(k->w->doc, para);
    if (!Word_paraListFirstLevel(list))
        return Res_ok;
    WordBuf papx{};
    WordBuf chpx{};
    int err = WordProps_listLevelPapx(k->w, ruleOf(k, para), &papx);
    // The number's look: that of its group, then the level's own
    // character modifiers (they name fonts by the source's indexes, which
    // the written font table keeps; a Word 6/95 source's are in that
    // version's modifier codes and are left out). A number text of symbol characters
    // whose font neither names is in the symbol font it was read from.
    const WordParaListLevel *level = Word_paraListFirstLevel(list);
    if (!err && k->leadIn)
        err = groupSprms(k, k->leadIn, &chpx);
    if (!err && level->cbGrpprlChpx && level->grpprlChpx &&
        chpx.length + level->cbGrpprlChpx <= 255 && !sourceIsWord6(k->w))
        err = WordBuf_append(&chpx, level->grpprlChpx, level->cbGrpprlChpx);
    if (!err && level->textLength && level->text && level->text[level->textLength - 1] >= 0xF000 &&
        level->text[level->textLength - 1] <= 0xF0FF && !namesFont(chpx.data, chpx.length)) {
        uint32_t font = 0;
        err = WordStyles_collectFonts(k->w, u"Symbol", &font);
        if (!err)
            err = WordBuf_u16(&chpx, 0x4A4F);
        if (!err)
            err = WordBuf_u16(&chpx, font);
    }
    uint32_t ilvl = 0, ilfo = 0;
    if (!err)
        err = WordListTables_addParagraph(k->w, list, papx.data, papx.length, chpx.data,
                                          chpx.length, &ilvl, &ilfo);
    if (!err) {
        uint8_t b[7];
        Pack_write(b, "scss", WordWriter_sprmPIlvl, ilvl, WordWriter_sprmPIlfo, ilfo);
        err = WordBuf_append(out, b, 7);
    }
    WordBuf_free(&papx);
    WordBuf_free(&chpx);
    return err;
}

// sprmPFInTable 1 and sprmPFTtp 0: a paragraph of a table cell.
constexpr uint8_t inTableSprms[6] = {0x16, 0x24, 0x01, 0x47, 0x24, 0x00};

// A paragraph's modifiers: the index of its style (with the style's
// paragraph modifiers when it has no STD of its own), the style's items
// (those for later passes left out), the in-table pair, the list pair.
int paragraphSprms(WordStoryWalk *k, Edr_Node *para)
{
    WordStyleSlot *slot = WordStyles_find(k->w, styleKey(para));
    WordBuf *out = &k->papSprms;
    out->length = 0;
    int err = WordStyles_paragraphStyle(slot, out);
    for (uint32_t i = 0; slot && i < slot->count && !err; i++) {
        const WordStyleSprm &s = slot->items[i];
        if (s.sprm == 0x841A || s.sprm == 0x5624 || s.sprm == 0xD62B || ((s.sprm >> 10) & 7) == 2)
            continue; // run properties and the values kept for tables
        err = WordBuf_u16(out, s.sprm);
        if (!err)
            err = WordBuf_append(out, s.operand, s.length);
    }
    // A positioned frame keeps its anchors, position, width, height, wrap,
    // distances from the text and dropped capital, each given back only
    // when the file gave it: a vertical position of 0 written where the
    // file gave none would move a frame that sat in its paragraph to the
    // top of the margin.
    if (const WordParaFrame *f = err ? nullptr : Word_paraFrameOf(k->w->doc, para)) {
        uint32_t given = f->given;
        uint8_t b[38];
        int n = 0;
        if (given & WordFrame_ppc)
            n += Pack_write(b + n, "sc", 0x261Bu, uint32_t(f->ppc));
        if (given & WordFrame_dxaAbs)
            n += Pack_write(b + n, "2s", 0x8418u, uint32_t(uint16_t(f->dxaAbs)));
        if (given & WordFrame_dyaAbs)
            n += Pack_write(b + n, "2s", 0x8419u, uint32_t(uint16_t(f->dyaAbs)));
        if (given & WordFrame_dxaWidth)
            n += Pack_write(b + n, "2s", 0x841Au, uint32_t(f->dxaWidth));
        if (given & WordFrame_height)
            n += Pack_write(b + n, "2s", 0x442Bu, uint32_t(f->wHeightAbs));
        if (given & WordFrame_dxaFromText)
            n += Pack_write(b + n, "2s", 0x842Fu, uint32_t(f->dxaFromText));
        if (given & WordFrame_dyaFromText)
            n += Pack_write(b + n, "2s", 0x842Eu, uint32_t(f->dyaFromText));
        if (given & WordFrame_wr)
            n += Pack_write(b + n, "sc", 0x2423u, uint32_t(f->wr));
        if (given & WordFrame_dcs)
            n += Pack_write(b + n, "2s", 0x442Cu, uint32_t(f->dcs));
        err = WordBuf_append(out, b, uint32_t(n));
    }
    if (!err && k->tableDepth)
        err = WordBuf_append(out, inTableSprms, sizeof inTableSprms);
    uint32_t before = out->length;
    if (!err)
        err = listSprms(k, para, out);
    // A paragraph that ended in a page break wrote no mark: its run goes
    // on into this one, which carries its list modifiers too, so that the
    // joined paragraph keeps the list it starts in.
    uint32_t own = out->length - before;
    if (!err && k->carriedLength)
        err = WordBuf_append(out, k->carriedList, k->carriedLength);
    k->carriedLength = 0;
    if (!err && k->pageBreak && own <= sizeof k->carriedList) {
        memcpy(k->carriedList, out->data + before, own);
        k->carriedLength = own;
    }
    return err;
}

// The field codes and markers of a text group's rule, in level order, and
// when data is not null the data block of each level (property 147, which
// follows its level's marker; null for a level without one).
uint32_t fieldLevels(WordStoryWalk *k, Edr_Node *group, const Prop **codes, int32_t *markers,
                     const Prop **data)
{
    StyleRule *rule = ruleOf(k, group);
    uint32_t nCodes = 0, nMarkers = 0;
    for (StylePropItem *p = rule ? rule->firstProp : nullptr; p; p = p->next) {
        if (p->value.id == 148 && nCodes < WordWriter_maxFieldDepth)
            codes[nCodes++] = &p->value;
        else if (p->value.id == 149 && nMarkers < WordWriter_maxFieldDepth)
            markers[nMarkers++] = Prop_getInt(&p->value);
        else if (p->value.id == 147 && data && nMarkers && !data[nMarkers - 1])
            data[nMarkers - 1] = &p->value;
    }
    uint32_t n = 0;
    while (n < nMarkers && markers[n] != 1)
        n++;
    for (uint32_t i = n; i < nCodes; i++)
        codes[i] = nullptr;
    for (uint32_t i = n; data && i < WordWriter_maxFieldDepth; i++)
        data[i] = nullptr;
    return n;
}

int fieldChar(WordStoryWalk *k, char16_t c, uint8_t flags)
{
    // Each story's field table counts from the story's own first CP, as
    // readers look its characters up.
    int err = WordFieldPlc_add(&k->fields, k->cp, uint8_t(c), flags);
    if (!err)
        err = WordProps_closeChpxRun(k);
    if (!err)
        err = putChar(k, c);
    if (!err) {
        // A field character is a special character of its own run.
        static constexpr uint8_t special[3] = {0x55, 0x08, 0x01};
        err = WordRuns_add(&k->chpRuns, fcOf(k, k->cp - 1), fcOf(k, k->cp), special, 3);
        k->chpStart = k->cp;
    }
    return err;
}

int writeText(WordStoryWalk *k, const char16_t *chars, uint32_t n)
{
    int err = Res_ok;
    for (uint32_t i = 0; i < n && !err; i++) {
        char16_t c = chars[i];
        // Characters that would be read as structure are not text: line
        // ends become line breaks, other controls spaces.
        if (c == 0x0D || c == 0x0A)
            c = 0x0B;
        else if (c == 0x00AD)
            c = 0x1F; // the soft hyphen is the optional hyphen
        else if (c < 0x20 && c != 0x09 && c != 0x0B && c != 0x1E && c != 0x1F)
            c = u' ';
        err = putChar(k, c);
    }
    return err;
}

int blockCopy(WordStoryWalk *k, uint32_t source, bool fieldData, uint32_t *target);
int specialChar(WordStoryWalk *k, const uint8_t *sprms, uint32_t size);

// The U+0001 of a field code whose data block (at source in the source
// file's "Data") is copied: the character names the copy and marks it the
// field's data. A block that cannot be copied leaves a space, as any other
// control character of a code. *written is set when the character went
// out as the data's.
int fieldDataChar(WordStoryWalk *k, const Prop *data, bool *written)
{
    *written = false;
    uint32_t target = 0;
    int err = blockCopy(k, uint32_t(Prop_getInt(data)), true, &target);
    if (err == Res_wordNotFound)
        return Res_ok;
    if (err)
        return err;
    uint8_t sprms[12];
    Pack_write(sprms, "slscsc", 0x6A03, target, 0x0806, 1, 0x0855, 1);
    *written = true;
    return specialChar(k, sprms, 12);
}

// Writes a field's begin character (with its marker byte when it has one),
// its code text and its separator: what comes next is the field's result.
// The code's first U+0001 names the field's data block when the level has
// one (data, property 147).
int beginField(WordStoryWalk *k, const Prop *code, int32_t marker, const Prop *data)
{
    // The field type is the byte after the begin character.
    int err = fieldChar(k, 0x13, uint8_t(marker > 0 && marker < 0xFF ? marker : 0));
    const char16_t *text = code ? reinterpret_cast<const char16_t *>(code->payload) : nullptr;
    const uint32_t n = text ? code->payload2 : 0;
    uint32_t from = 0;
    for (uint32_t i = 0; data && i < n && !err; i++) {
        if (text[i] != 0x01)
            continue;
        bool written = false;
        err = writeText(k, text, i);
        if (!err)
            err = fieldDataChar(k, data, &written);
        from = written ? i + 1 : i;
        break;
    }
    if (!err && n > from)
        err = writeText(k, text + from, n - from);
    if (!err)
        err = fieldChar(k, 0x14, 0);
    return err;
}

// Notes a group whose rule names field data blocks, so that after the
// save its rule names them where the saved file holds them.
int noteFieldData(WordStoryWalk *k, Edr_Node *group, const Prop *const *data, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (data[i])
            return WordWriter_notePictureKey(k->w, styleKey(group));
    return Res_ok;
}

int openFields(WordStoryWalk *k, Edr_Node *group)
{
    const Prop *codes[WordWriter_maxFieldDepth] = {};
    const Prop *data[WordWriter_maxFieldDepth] = {};
    int32_t markers[WordWriter_maxFieldDepth] = {};
    uint32_t n = fieldLevels(k, group, codes, markers, data);
    int err = noteFieldData(k, group, data, n);
    for (uint32_t level = k->fieldDepth;
         level < n && k->fieldDepth < WordWriter_maxFieldDepth && !err; level++) {
        err = beginField(k, codes[level], markers[level], data[level]);
        k->fieldDepth++;
    }
    return err;
}

// The note story of a note role's kind.
uint32_t noteStory(uint32_t role)
{
    return role == WordNoteRole_footnote || role == WordNoteRole_footnoteMark ? WordWalk_footnotes
                                                                              : WordWalk_endnotes;
}

bool isNoteMarkRole(uint32_t role)
{
    return role == WordNoteRole_footnoteMark || role == WordNoteRole_endnoteMark;
}

// Whether the walk writes the group of a note's number as the note's
// reference character: in the main text and in the note's own story. A
// number met anywhere else (a header, a text box) stays plain text.
bool writesNoteMark(const WordStoryWalk *k, uint32_t role)
{
    return isNoteMarkRole(role) && !k->inPicture &&
           (k->story == WordWalk_main || k->story == noteStory(role));
}

// A group that belongs to the notes. A note's group is left out of every
// story but its own, where its start is recorded. A note's number becomes
// character 2 with the number's look (the reference in the main text,
// whose CP is recorded; the note's first character in its story).
int noteEnter(WordStoryWalk *k, Edr_Node *node, uint32_t role, int *skip)
{
    if (!isNoteMarkRole(role)) {
        if (k->story != noteStory(role)) {
            *skip = 1;
            return Res_ok;
        }
        return WordCpList_add(&k->noteStarts, k->cp);
    }
    *skip = 1;
    int err = Res_ok;
    if (k->story == WordWalk_main)
        err = WordCpList_add(&k->noteRefs[role == WordNoteRole_footnoteMark ? 0 : 1], k->cp);
    if (!err)
        err = WordProps_closeChpxRun(k);
    // sprmCFSpec: the character is the automatic note number. The number's
    // look leaves room for it: a CHPX keeps only the modifiers that fit in
    // its 255 bytes, and without it the character is no note number.
    static constexpr uint8_t special[3] = {0x55, 0x08, 0x01};
    if (!err)
        err = groupSprms(k, node, &k->chpSprms, 255 - sizeof special);
    if (!err)
        err = WordBuf_append(&k->chpSprms, special, sizeof special);
    if (!err)
        err = putChar(k, 0x02);
    if (!err)
        err = WordProps_closeChpxRun(k);
    k->chpSprms.length = 0;
    return err;
}

// The begin of the PAGE field of a page-number group, its instruction (the
// number format of the group's rule as a switch) and its separator.
int pageFieldBegin(WordStoryWalk *k, Edr_Node *group)
{
    static constexpr uint8_t fieldPage = 33;
    const char16_t *code = u" PAGE ";
    StyleRule *rule = ruleOf(k, group);
    StylePropItem *format = rule ? StyleRule_findProp(rule, 123) : nullptr;
    // The format is a bare keyword: the value's type is the keyword.
    if (format) {
        switch (format->value.type) {
        case 154: code = u" PAGE \\* ROMAN "; break;
        case 93: code = u" PAGE \\* roman "; break;
        case 152: code = u" PAGE \\* ALPHABETIC "; break;
        case 90: code = u" PAGE \\* alphabetic "; break;
        default: break;
        }
    }
    int err = WordProps_closeChpxRun(k);
    if (!err)
        err = fieldChar(k, 0x13, fieldPage);
    if (!err)
        err = writeText(k, code, uint32_t(Ustr_len(code)));
    if (!err)
        err = fieldChar(k, 0x14, 0);
    return err;
}

// The node whose text follows node's: bookmark anchors are passed through
// (entered or left, an empty one stepped over), as a field's result may
// hold the start or end of a bookmark. Null when none follows in the same
// paragraph.
Edr_Node *nextInFlow(Edr_Node *node)
{
    Edr_Node *at = node;
    for (uint32_t guard = 0; at && guard < 256; guard++) {
        Edr_Node *next = Edr_Node_nextSibling(at);
        if (!next) {
            at = Edr_Node_parent(at);
            if (kindOf(at) != WordClass_anchorGroup)
                return nullptr;
            continue;
        }
        while (kindOf(next) == WordClass_anchorGroup && Edr_Node_firstChild(next))
            next = Edr_Node_firstChild(next);
        if (kindOf(next) != WordClass_anchorGroup)
            return next;
        at = next;
    }
    return nullptr;
}

// The fields that go on into the next text group stay open: as many
// leading levels as the two groups share.
int closeFields(WordStoryWalk *k, Edr_Node *group)
{
    if (!k->fieldDepth)
        return Res_ok;
    uint32_t keep = 0;
    Edr_Node *next = nextInFlow(group);
    // A picture that follows in the result of the same fields (its rule
    // carries them) keeps them open as a text group does.
    if (kindOf(next) == WordClass_textGroup || kindOf(next) == WordClass_picture) {
        const Prop *a[WordWriter_maxFieldDepth] = {}, *b[WordWriter_maxFieldDepth] = {};
        const Prop *da[WordWriter_maxFieldDepth] = {}, *db[WordWriter_maxFieldDepth] = {};
        int32_t ma[WordWriter_maxFieldDepth] = {}, mb[WordWriter_maxFieldDepth] = {};
        uint32_t na = fieldLevels(k, group, a, ma, da), nb = fieldLevels(k, next, b, mb, db);
        // Two fields of one code are one only with the same data block (or
        // none): neighbouring form fields stay apart.
        auto sameData = [&](uint32_t i) {
            return (!da[i] && !db[i]) || (da[i] && db[i] && Prop_equal(da[i], db[i]));
        };
        while (keep < na && keep < nb && keep < k->fieldDepth && ma[keep] == mb[keep] && a[keep] &&
               b[keep] && Prop_equal(a[keep], b[keep]) && sameData(keep))
            keep++;
    }
    int err = Res_ok;
    while (k->fieldDepth > keep && !err) {
        err = fieldChar(k, 0x15, 0);
        k->fieldDepth--;
    }
    return err;
}

// The header of a field's data block: its 4-byte length and 2-byte header
// length, then 62 bytes of nothing before the data.
constexpr uint16_t fieldDataHeader = 68;

uint32_t pictureSource(const void *array, uint32_t i)
{
    return static_cast<const WordPictureCopy *>(array)[i].source;
}

uint32_t plainKey(const void *array, uint32_t i)
{
    return static_cast<const uint32_t *>(array)[i];
}

// Adds entry i of the array to the index; false when the index cannot
// grow.
bool indexEntry(WordKeyIndex *ix, uint32_t key, uint32_t i,
                uint32_t (*keyAt)(const void *, uint32_t))
{
    if (size_t(ix->indexed + 1) * 2 > ix->slotCount) {
        uint32_t count = ix->slotCount ? ix->slotCount * 2 : 64;
        uint32_t *slots = count > ix->slotCount
                              ? static_cast<uint32_t *>(Mem_calloc(count, sizeof(uint32_t)))
                              : nullptr;
        if (!slots)
            return false;
        Mem_free(ix->slots);
        ix->slots = slots;
        ix->slotCount = count;
        for (uint32_t e = 0; e < i; e++) {
            uint32_t k = keyAt(ix->array, e);
            uint32_t at = (k * 2654435761u) & (count - 1);
            while (slots[at] && keyAt(ix->array, slots[at] - 1) != k)
                at = (at + 1) & (count - 1);
            if (!slots[at])
                slots[at] = e + 1;
        }
    }
    uint32_t mask = ix->slotCount - 1;
    uint32_t at = (key * 2654435761u) & mask;
    while (ix->slots[at] && keyAt(ix->array, ix->slots[at] - 1) != key)
        at = (at + 1) & mask;
    if (!ix->slots[at])
        ix->slots[at] = i + 1; // a key met again keeps its first entry
    ix->indexed = i + 1;
    return true;
}

// The first entry of array (count entries) whose key is key: its index +
// 1, or 0 when none is.
uint32_t keyIndexFind(WordKeyIndex *ix, const void *array, uint32_t count, uint32_t key,
                      uint32_t (*keyAt)(const void *, uint32_t))
{
    if (ix->array != array || ix->indexed > count) {
        Mem_free(ix->slots);
        *ix = WordKeyIndex{};
        ix->array = array;
    }
    bool indexed = true;
    while (ix->indexed < count && indexed)
        indexed = indexEntry(ix, keyAt(array, ix->indexed), ix->indexed, keyAt);
    if (!indexed || !ix->slotCount) {
        for (uint32_t i = 0; i < count; i++)
            if (keyAt(array, i) == key)
                return i + 1;
        return 0;
    }
    uint32_t mask = ix->slotCount - 1;
    for (uint32_t at = (key * 2654435761u) & mask; ix->slots[at]; at = (at + 1) & mask)
        if (keyAt(array, ix->slots[at] - 1) == key)
            return ix->slots[at];
    return 0;
}

// Copies the block at source in the source file's "Data" to the end of the
// saved "Data" (once: a block met again names its first copy); *target is
// where the copy starts. A block starts with its length and its header's
// length: a picture's older 58-byte header is widened, and a field's data
// block (fieldData) must have the 68-byte header of its kind.
// Res_wordNotFound for a block that cannot be read: outside the stream, or
// lengths that do not fit.
int blockCopy(WordStoryWalk *k, uint32_t source, bool fieldData, uint32_t *target)
{
    WordWriter *w = k->w;
    if (uint32_t found =
            keyIndexFind(&w->pictureIndex, w->pictures, w->pictureCount, source, pictureSource)) {
        *target = w->pictures[found - 1].target;
        return Res_ok;
    }
    OleStream *in = w->srcData;
    if (!in)
        return Res_wordNotFound;
    uint8_t head[6];
    size_t got = 0;
    int err = Ole_streamReadAt(in, source, 6, &got, head);
    // A block past the end of "Data" is no picture.
    if (err == Res_oleStreamEnd || err == Res_oleSeekBeyond || (!err && got < 6))
        return Res_wordNotFound;
    if (err)
        return err;
    uint32_t lcb = 0;
    uint16_t cbHeader = 0;
    Pack_read(head, "ls", &lcb, &cbHeader);
    if (lcb < 6 || cbHeader < 6 || cbHeader > lcb || uint64_t(source) + lcb > Ole_streamSize(in))
        return Res_wordNotFound;
    if (fieldData && cbHeader != fieldDataHeader)
        return Res_wordNotFound;
    uint32_t at = Ole_streamTell(w->dataStream);
    uint8_t *block = static_cast<uint8_t *>(Mem_malloc(lcb));
    if (!block)
        return Res_noMemory;
    err = Ole_streamReadAt(in, source, lcb, &got, block);
    if (!err && got < lcb)
        err = Res_wordNotFound;
    if (!err && cbHeader == 58 && !fieldData) {
        // An older picture header is widened to the 68 bytes readers of
        // Word 97 files expect.
        uint8_t wide[16] = {};
        Pack_write(wide, "ls", lcb + 10, 68);
        err = OleWriter_streamWrite(w->dataStream, wide, 6);
        if (!err)
            err = OleWriter_streamWrite(w->dataStream, block + 6, 52);
        if (!err)
            err = OleWriter_streamWrite(w->dataStream, wide + 6, 10);
        if (!err)
            err = OleWriter_streamWrite(w->dataStream, block + 58, lcb - 58);
    } else if (!err) {
        err = OleWriter_streamWrite(w->dataStream, block, lcb);
    }
    Mem_free(block);
    if (err)
        return err;
    if (w->pictureCount == w->pictureCapacity) {
        void *bigger =
            Mem_realloc(w->pictures, size_t(WordWriter_grownCapacity(w->pictureCapacity, 8)) *
                                         sizeof(WordPictureCopy));
        if (!bigger)
            return Res_noMemory;
        w->pictures = static_cast<WordPictureCopy *>(bigger);
        w->pictureCapacity = WordWriter_grownCapacity(w->pictureCapacity, 8);
    }
    w->pictures[w->pictureCount++] = WordPictureCopy{source, at};
    *target = at;
    return Res_ok;
}

bool isTextBoxStory(const WordStoryWalk *k)
{
    return k->story == WordWalk_textBoxes || k->story == WordWalk_headerTextBoxes;
}

// A floating shape: U+0008, a special character of its own run, whose
// shape the anchor tables name. Its drawing is the source file's, copied
// with the drawing data: without a source file, without a shape id, or in
// a text-box story (whose shapes have no anchor table) it is left out.
int writeFloating(WordStoryWalk *k, Edr_Node *picture, StylePropItem *ref)
{
    // Without the source file the saved file holds no drawing: the shape's
    // reference goes once the document reads the saved file.
    if (ref && !k->w->source && !isTextBoxStory(k))
        return WordWriter_noteDroppedBox(k->w, styleKey(picture));
    if (!ref || !k->w->source || isTextBoxStory(k))
        return Res_ok;
    if (k->shapeCount == k->shapeCapacity) {
        void *bigger =
            Mem_realloc(k->shapes, size_t(WordWriter_grownCapacity(k->shapeCapacity, 8)) *
                                       sizeof(WordOutShape));
        if (!bigger)
            return Res_noMemory;
        k->shapes = static_cast<WordOutShape *>(bigger);
        k->shapeCapacity = WordWriter_grownCapacity(k->shapeCapacity, 8);
    }
    int err = Edr_Node_addRefLocked(k->w->doc, picture);
    if (err)
        return err;
    k->shapes[k->shapeCount++] = WordOutShape{picture, k->cp};
    err = WordProps_closeChpxRun(k);
    if (!err)
        err = putChar(k, 0x08);
    if (!err) {
        // The character keeps the look of the run it sits in, so that the
        // shape comes back in that run.
        static constexpr uint8_t special[9] = {0x03, 0x6A, 0, 0, 0, 0, 0x55, 0x08, 0x01};
        WordBuf sprms{};
        if (k->chpSprms.length + sizeof special <= 255)
            err = WordBuf_append(&sprms, k->chpSprms.data, k->chpSprms.length);
        if (!err)
            err = WordBuf_append(&sprms, special, sizeof special);
        if (!err)
            err = WordRuns_add(&k->chpRuns, fcOf(k, k->cp - 1), fcOf(k, k->cp), sprms.data,
                               sprms.length);
        WordBuf_free(&sprms);
        k->chpStart = k->cp;
    }
    return err;
}

// Records a text box of the main or header story at its number (the high
// half of its property 151, from 1); its text is written later in the
// text-box story. A box without shape id or number, or without a source
// file to copy its drawing from, is left out; the first box of a number
// keeps it.
int addBox(WordStoryWalk *k, Edr_Node *box)
{
    StyleRule *rule = ruleOf(k, box);
    StylePropItem *spid = rule ? StyleRule_findProp(rule, 146) : nullptr;
    StylePropItem *txid = rule ? StyleRule_findProp(rule, 151) : nullptr;
    uint32_t number = txid ? uint32_t(Prop_getInt(&txid->value)) >> 16 : 0;
    // Without the source file there is no drawing to copy: the box is left
    // out, and after the save its rule names no shape any more.
    if (spid && !k->w->source)
        return WordWriter_noteDroppedBox(k->w, styleKey(box));
    if (!spid || !number)
        return Res_ok;
    uint32_t slot = number - 1;
    if (slot >= k->boxCapacity) {
        // Doubled, so that boxes met in order grow the array O(n) in all.
        uint32_t capacity = WordWriter_grownCapacity(k->boxCapacity, 8);
        if (capacity <= slot)
            capacity = slot + 8;
        void *bigger = Mem_realloc(k->boxes, size_t(capacity) * sizeof(Edr_Node *));
        if (!bigger)
            return Res_noMemory;
        k->boxes = static_cast<Edr_Node **>(bigger);
        for (uint32_t i = k->boxCapacity; i < capacity; i++)
            k->boxes[i] = nullptr;
        k->boxCapacity = capacity;
    }
    if (k->boxes[slot])
        return Res_ok;
    int err = Edr_Node_addRefLocked(k->w->doc, box);
    if (err)
        return err;
    k->boxes[slot] = box;
    if (slot >= k->boxCount)
        k->boxCount = slot + 1;
    return Res_ok;
}

// The mark that ends a text box, a text-box story or a note story, a
// paragraph of its own with no modifiers.
int boxMark(WordStoryWalk *k)
{
    int err = WordProps_closeChpxRun(k);
    if (!err)
        err = WordProps_closePapxRun(k);
    if (!err)
        err = putChar(k, 0x0D);
    if (!err)
        err = WordProps_closeChpxRun(k);
    if (!err)
        err = WordProps_closePapxRun(k);
    return err;
}

// U+0001 with its own character run of the given properties.
int specialChar(WordStoryWalk *k, const uint8_t *sprms, uint32_t size)
{
    int err = WordProps_closeChpxRun(k);
    if (!err)
        err = putChar(k, 0x01);
    if (!err) {
        err = WordRuns_add(&k->chpRuns, fcOf(k, k->cp - 1), fcOf(k, k->cp), sprms, size);
        k->chpStart = k->cp;
    }
    return err;
}

// U+0001 of a picture whose "Data" block was copied to target.
int pictureChar(WordStoryWalk *k, uint32_t target)
{
    uint8_t sprms[9];
    Pack_write(sprms, "slsc", 0x6A03, target, 0x0855, 1);
    return specialChar(k, sprms, 9);
}

// U+0001 of an embedded object: the character names the object's storage
// and says it is an object of its own.
int objectChar(WordStoryWalk *k, uint32_t object)
{
    uint8_t sprms[15];
    Pack_write(sprms, "slscscsc", 0x6A03, object, 0x080A, 1, 0x0855, 1, 0x0856, 1);
    return specialChar(k, sprms, 15);
}

// A picture that names no picture block leaves a paragraph mark in its
// place.
int droppedPicture(WordStoryWalk *k, Edr_Node *picture)
{
    Edr_Node *para = Edr_Node_parent(picture);
    while (para && kindOf(para) != WordClass_paragraph)
        para = Edr_Node_parent(para);
    int err = WordProps_closeChpxRun(k);
    if (!err)
        err = putChar(k, 0x0D);
    if (!err)
        err = WordProps_closeChpxRun(k);
    if (!err && para)
        err = paragraphSprms(k, para);
    if (!err)
        err = WordProps_closePapxRun(k);
    return err;
}

// The field type of a SHAPE field.
constexpr uint8_t fieldShape = 95;

// A drawn shape kept in line: the group names its shape on its own rule
// (property 146) and the picture that holds its place in the line on its
// style (property 146 too), and sits in a text group or a paragraph. Its
// shape id goes to *spid.
bool isInlineShape(Edr_Node *node, uint32_t *spid)
{
    if (Edr_Node_type(node) != Edr_NodeType_group || kindOf(node) != 0)
        return false;
    const uint32_t parentKind = kindOf(Edr_Node_parent(node));
    if (parentKind != WordClass_textGroup && parentKind != WordClass_paragraph)
        return false;
    // The walk holds the tree's read lock: the group's own list is read
    // in place.
    const Edr_Group *g = Edr_Node_group(node);
    StyleRule *own = g->ext ? g->ext->props[2] : nullptr;
    StylePropItem *p = own ? StyleRule_findProp(own, 146) : nullptr;
    if (p)
        *spid = uint32_t(Prop_getInt(&p->value));
    return p != nullptr;
}

// A drawn shape kept in line is saved as a SHAPE field whose result is the
// shape's anchor (U+0008, with its shape entry) and its picture (U+0001):
// U+0013 " SHAPE  \* MERGEFORMAT " U+0014 U+0008 U+0001 U+0015. Inside the
// result of a SHAPE field its text group opened already, only the anchor
// and the picture are written.
int writeInlineShape(WordStoryWalk *k, Edr_Node *node)
{
    StyleRule *rule = ruleOf(k, node);
    StylePropItem *ref = rule ? StyleRule_findProp(rule, 146) : nullptr;
    if (!ref)
        return droppedPicture(k, node);
    if (isTextBoxStory(k))
        return Res_ok;
    // Without the source file there is no drawing to copy: the shape is
    // left out, its paragraph whole, and so is its reference, which names
    // no block of the saved file, once the document reads that file.
    if (!k->w->source || !k->w->srcData)
        return WordWriter_noteDroppedBox(k->w, styleKey(node));
    uint32_t target = 0;
    int err = blockCopy(k, uint32_t(Prop_getInt(&ref->value)), false, &target);
    if (err == Res_wordNotFound)
        return WordWriter_noteDroppedBox(k->w, styleKey(node));
    if (!err)
        err = WordWriter_notePictureKey(k->w, styleKey(node));
    if (err)
        return err;
    bool inShapeField = false;
    Edr_Node *parent = Edr_Node_parent(node);
    if (k->fieldDepth && lastChar(k) == 0x14 && kindOf(parent) == WordClass_textGroup) {
        const Prop *codes[WordWriter_maxFieldDepth] = {};
        int32_t markers[WordWriter_maxFieldDepth] = {};
        const uint32_t n = fieldLevels(k, parent, codes, markers, nullptr);
        inShapeField = n >= k->fieldDepth && markers[k->fieldDepth - 1] == fieldShape;
    }
    if (!inShapeField) {
        static constexpr char16_t code[] = u" SHAPE  \\* MERGEFORMAT ";
        err = WordProps_closeChpxRun(k);
        if (!err)
            err = fieldChar(k, 0x13, fieldShape);
        if (!err)
            err = writeText(k, code, uint32_t(Ustr_len(code)));
        if (!err)
            err = fieldChar(k, 0x14, 0);
    }
    const uint32_t before = k->cp;
    if (!err)
        err = writeFloating(k, node, ref);
    // The anchor is written only where the shape has an entry to name.
    if (!err && k->cp != before)
        err = pictureChar(k, target);
    if (!err && !inShapeField)
        err = fieldChar(k, 0x15, 0);
    return err;
}

// An inline picture: U+0001 with its "Data" block. A picture whose block
// cannot be copied (or without the source file) is left out; one that
// names no block leaves a paragraph mark. A picture in the result of a
// field (its rule carries the field) goes inside the field: the one the
// text before it kept open, else one of its own, U+0013, the field code,
// U+0014, U+0001, U+0015. An embedded object's picture in a field is
// written as the object's character instead (objectChar).
int writePicture(WordStoryWalk *k, Edr_Node *picture)
{
    Edr_Node *parent = Edr_Node_parent(picture);
    uint32_t parentKind = kindOf(parent);
    StyleRule *rule = ruleOf(k, picture);
    StylePropItem *ref = rule ? StyleRule_findProp(rule, 146) : nullptr;
    if (parentKind == 0)
        return writeFloating(k, picture, ref);
    if (parentKind != WordClass_textGroup && parentKind != WordClass_paragraph)
        return Res_ok;
    const Prop *codes[WordWriter_maxFieldDepth] = {};
    const Prop *data[WordWriter_maxFieldDepth] = {};
    int32_t markers[WordWriter_maxFieldDepth] = {};
    const uint32_t levels = fieldLevels(k, picture, codes, markers, data);
    // Fields the text before kept open for the picture end after it (in its
    // place when it is left out) unless what follows goes on in them.
    auto closeKept = [&]() {
        return levels && parentKind == WordClass_paragraph ? closeFields(k, picture) : int(Res_ok);
    };
    // An embedded object in a field: its character names the object's
    // storage, which the copy of the source file's storages keeps, so no
    // block of "Data" is copied for it.
    StylePropItem *object = rule ? StyleRule_findProp(rule, 153) : nullptr;
    const bool embedded = levels && object && Prop_getInt(&object->value) != -1 && k->w->source;
    int err = Res_ok;
    uint32_t target = 0;
    if (!embedded) {
        if (!ref) {
            err = closeKept();
            return err ? err : droppedPicture(k, picture);
        }
        // A block that is not copied (no source file, or one that cannot
        // be read) is no block of the saved file: the picture's reference
        // goes once the document reads that file.
        err = k->w->srcData ? blockCopy(k, uint32_t(Prop_getInt(&ref->value)), false, &target)
                            : int(Res_wordNotFound);
        if (err == Res_wordNotFound) {
            err = WordWriter_noteDroppedBox(k->w, styleKey(picture));
            return err ? err : closeKept();
        }
        if (!err)
            err = WordWriter_notePictureKey(k->w, styleKey(picture));
        if (err)
            return err;
    }
    const uint32_t level = k->fieldDepth;
    const bool inField = level < levels;
    if (inField) {
        err = noteFieldData(k, picture, data, levels);
        if (!err)
            err = beginField(k, codes[level], markers[level], data[level]);
    }
    if (!err)
        err = embedded ? objectChar(k, uint32_t(Prop_getInt(&object->value)))
                       : pictureChar(k, target);
    if (!err)
        err = inField ? fieldChar(k, 0x15, 0) : closeKept();
    return err;
}

// The sprms of a table row: in-table, row end, the cell layout, the cell
// padding, the row height and the cells' shading.
int rowSprms(WordStoryWalk *k, Edr_Node *row)
{
    WordBuf *out = &k->papSprms;
    out->length = 0;
    static constexpr uint8_t head[11] = {0x00, 0x00, 0x16, 0x24, 0x01, 0x17,
                                         0x24, 0x01, 0x03, 0x34, 0x00};
    int err = WordBuf_append(out, head, sizeof head);
    uint32_t n = k->cellCount;
    if (n == 0)
        return err;
    StyleRule *rowRule = ruleOf(k, row);
    StylePropItem *left = rowRule ? StyleRule_findProp(rowRule, 54) : nullptr;
    int32_t x = left && left->value.type == PropType_length
                    ? WordWriter_twips(Prop_getLength(&left->value))
                    : 0;
    if (!err) {
        uint8_t b[5];
        Pack_write(b, "2sc", 0xD608, 22 * n + 4, n);
        err = WordBuf_append(out, b, 5);
    }
    uint8_t shaded = 0;
    for (uint32_t i = 0; i <= n && !err; i++) {
        err = WordBuf_u16(out, uint32_t(x));
        if (i < n) {
            StylePropItem *width = cellProp(k, k->cells[i], 90);
            int32_t twips = width && width->value.type == PropType_length
                                ? WordWriter_twips(Prop_getLength(&width->value))
                                : 1440;
            x += twips;
            if (cellProp(k, k->cells[i], 2))
                shaded = 1;
        }
    }
    for (uint32_t i = 0; i < n && !err; i++) {
        uint32_t flags = 0;
        StylePropItem *v = cellProp(k, k->cells[i], 100);
        if (v)
            flags |= v->value.type == 188 ? (1u << 5) | (1u << 6) : (1u << 5);
        StylePropItem *h = cellProp(k, k->cells[i], 101);
        if (h)
            flags |= h->value.type == 190 ? 1u : 2u;
        uint32_t brc[4] = {};
        static constexpr uint16_t sides[4] = {0x6424, 0x6425, 0x6426,
                                              0x6427}; // top, left, bottom, right
        const uint32_t *ids = Edr_Node_type(k->cells[i]) == Edr_NodeType_group
                                  ? Edr_Node_group(k->cells[i])->ids
                                  : nullptr;
        for (; ids && *ids; ids++) {
            WordStyleSlot *slot = *ids >= Word_firstStyleId ? WordStyles_find(k->w, *ids) : nullptr;
            for (uint32_t j = 0; slot && j < slot->count; j++)
                for (uint32_t s = 0; s < 4; s++)
                    if (slot->items[j].sprm == sides[s] && !brc[s])
                        Pack_read(slot->items[j].operand, "l", &brc[s]);
        }
        uint8_t tc[20];
        Pack_write(tc, "ss4l", flags, 0, brc[0], brc[1], brc[2], brc[3]);
        err = WordBuf_append(out, tc, 20);
    }
    static constexpr uint8_t padding[36] = {0x34, 0xD6, 0x06, 0x00, 0x01, 0x01, 0x03, 0x00, 0x00,
                                            0x34, 0xD6, 0x06, 0x00, 0x01, 0x02, 0x03, 0x6C, 0x00,
                                            0x34, 0xD6, 0x06, 0x00, 0x01, 0x04, 0x03, 0x00, 0x00,
                                            0x34, 0xD6, 0x06, 0x00, 0x01, 0x08, 0x03, 0x6C, 0x00};
    if (!err)
        err = WordBuf_append(out, padding, sizeof padding);
    // A row of exact height (its content clipped, overflow hidden) keeps
    // the negative height that says so; any other height is the least.
    StylePropItem *height = rowRule ? StyleRule_findProp(rowRule, 44) : nullptr;
    if (!err && height && height->value.type == PropType_length) {
        StylePropItem *overflow = StyleRule_findProp(rowRule, 65);
        const bool exact = overflow && overflow->value.type == 69;
        const int32_t twips = WordWriter_twips(Prop_getLength(&height->value));
        err = WordBuf_u16(out, 0x9407);
        if (!err)
            err = WordBuf_u16(out, uint32_t(exact ? -twips : twips));
    }
    // The older shading form first, for readers that know only colour
    // indexes: each cell's background as its palette index, 0 (none) for
    // a cell without one or whose colour has no index.
    uint32_t indexed = 0;
    uint16_t icos[WordWriter_maxRowCells] = {};
    for (uint32_t i = 0; i < n && shaded; i++) {
        StylePropItem *c = cellProp(k, k->cells[i], 2);
        if (!c || c->value.type != PropType_colour)
            continue;
        uint32_t colour = Prop_getColour(&c->value);
        const uint8_t rgba[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                                 uint8_t(colour >> 24)};
        uint32_t ico = Word_colourToIco(rgba);
        if (ico < 17) {
            icos[i] = uint16_t(ico << 5);
            indexed = 1;
        }
    }
    if (!err && indexed) {
        uint8_t b[3];
        Pack_write(b, "sc", 0xD609, 2 * n);
        err = WordBuf_append(out, b, 3);
        for (uint32_t i = 0; i < n && !err; i++)
            err = WordBuf_u16(out, icos[i]);
    }
    // The colours in lists of at most 22 cells: one modifier's length is a
    // byte, so a wider row goes on in the second (0xD616, cells 22-43) and
    // third (0xD60C, cells 44 on) lists.
    static constexpr uint16_t shadeLists[3] = {0xD612, 0xD616, 0xD60C};
    for (uint32_t i = 0; i < n && shaded && !err; i++) {
        if (i % 22 == 0) {
            const uint32_t cells = n - i < 22 ? n - i : 22;
            uint8_t b[3];
            Pack_write(b, "sc", shadeLists[i / 22], 10 * cells);
            err = WordBuf_append(out, b, 3);
            if (err)
                break;
        }
        StylePropItem *c = cellProp(k, k->cells[i], 2);
        uint32_t colour = c && c->value.type == PropType_colour ? Prop_getColour(&c->value) : 0;
        uint8_t shd[10];
        // The colour word is red, green, blue, then 0 (not automatic).
        Pack_write(shd, "l4cs", 0xFF000000u, c ? colour & 0xFF : 0, c ? (colour >> 8) & 0xFF : 0,
                   c ? (colour >> 16) & 0xFF : 0, c ? 0 : 0xFF, 0);
        err = WordBuf_append(out, shd, 10);
    }
    return err;
}

// Whether node is a section group.
bool isSection(Edr_Node *node)
{
    uint32_t kind = kindOf(node);
    return kind == WordClass_section || kind == WordClass_columnSection;
}

// Whether node is a section group inside another: a section that goes on
// on the page of the text before it.
bool isInnerSection(Edr_Node *node)
{
    return isSection(node) && isSection(Edr_Node_parent(node));
}

// Records the section that ends at the current CP. Its SEPX comes from the
// style rule of outer (the section group an inner section lies in, or
// null) and then from the section's own rule, whose properties win.
int sectionEntry(WordStoryWalk *k, Edr_Node *section, Edr_Node *outer)
{
    WordOutSection entry{};
    entry.styleKey = styleKey(section);
    entry.cpFirst = k->sectionStart;
    entry.cpLim = k->cp;
    int err = WordBuf_u16(&entry.sepx, 0);
    StyleRule *outerRule = outer ? ruleOf(k, outer) : nullptr;
    StyleRule *rule = ruleOf(k, section);
    for (StylePropItem *p = outerRule ? outerRule->firstProp : nullptr; p && !err; p = p->next)
        err = WordProps_convertSectionProp(&p->value, &entry.sepx, 0);
    for (StylePropItem *p = rule ? rule->firstProp : nullptr; p && !err; p = p->next)
        err = WordProps_convertSectionProp(&p->value, &entry.sepx, 0);
    // The header and footer stories are those of the section's own rule
    // where it names any, else those of the outer section.
    if (rule && outerRule && !StyleRule_findProp(rule, 118) && !StyleRule_findProp(rule, 121))
        rule = outerRule;
    else if (!rule)
        rule = outerRule;
    if (!err && rule) {
        // A first page with its own header or footer.
        StylePropItem *first = StyleRule_findProp(rule, 116), *odd = StyleRule_findProp(rule, 118);
        StylePropItem *firstF = StyleRule_findProp(rule, 119),
                      *oddF = StyleRule_findProp(rule, 121);
        auto differs = [](StylePropItem *a, StylePropItem *b) {
            return (a != nullptr) != (b != nullptr) ||
                   (a && Prop_getInt(&a->value) != Prop_getInt(&b->value));
        };
        if (differs(first, odd) || differs(firstF, oddF)) {
            err = WordBuf_u16(&entry.sepx, 0x300A);
            if (!err)
                err = WordBuf_u8(&entry.sepx, 1);
        }
    }
    if (!err)
        Pack_write(entry.sepx.data, "s", entry.sepx.length - 2);
    if (!err && k->sectionCount == k->sectionCapacity) {
        void *bigger =
            Mem_realloc(k->sections, size_t(WordWriter_grownCapacity(k->sectionCapacity, 4)) *
                                         sizeof(WordOutSection));
        if (!bigger)
            err = Res_noMemory;
        else {
            k->sections = static_cast<WordOutSection *>(bigger);
            k->sectionCapacity = WordWriter_grownCapacity(k->sectionCapacity, 4);
        }
    }
    if (err) {
        WordBuf_free(&entry.sepx);
        return err;
    }
    k->sections[k->sectionCount++] = entry;
    k->sectionStart = k->cp;
    return Res_ok;
}

// Ends the section of group node (in outer, or null) at the current CP:
// its runs are closed, its last paragraph mark becomes a section mark when
// another section follows it, and it is recorded.
int endSection(WordStoryWalk *k, Edr_Node *node, Edr_Node *outer, bool follows)
{
    int err = WordProps_closeChpxRun(k);
    if (!err)
        err = WordProps_closePapxRun(k);
    if (!err && follows) {
        // The break belongs to the section's last paragraph.
        if (lastChar(k) == 0x0D) {
            setLastChar(k, 0x0C);
        } else {
            err = putChar(k, 0x0C);
            if (!err)
                err = WordProps_closePapxRun(k);
        }
    }
    if (!err)
        err = sectionEntry(k, node, outer);
    return err;
}

// A bookmark anchor starts here: its name and the CP in the whole text
// where its content starts; its end is set when the walk leaves it.
int openBookmark(WordStoryWalk *k, Edr_Node *anchor)
{
    if (k->bookmarkCount == k->bookmarkCapacity) {
        uint32_t capacity = k->bookmarkCapacity ? 2 * k->bookmarkCapacity : 8;
        void *bigger = Mem_realloc(k->bookmarks, size_t(capacity) * sizeof(WordOutBookmark));
        if (!bigger)
            return Res_noMemory;
        k->bookmarks = static_cast<WordOutBookmark *>(bigger);
        k->bookmarkCapacity = capacity;
    }
    // The name is read through a reference held for the call: a node of
    // the tree that nothing else holds counts as dead to the reader.
    char16_t *name = nullptr;
    int err = Edr_Node_addRefLocked(k->w->doc, anchor);
    if (err)
        return err;
    // An anchor that keeps the name its file gave (a hidden bookmark's,
    // which begins with an underscore) is saved under that name.
    if (const char16_t *source = Word_anchorSourceName(k->w->doc, anchor)) {
        name = Ustr_dup(source);
        err = name ? Res_ok : Res_noMemory;
    } else {
        err = Edr_Node_getName(k->w->doc, anchor, &name);
    }
    Edr_Node_dropRefLocked(k->w->doc, anchor);
    if (err)
        return err;
    k->bookmarks[k->bookmarkCount++] =
        WordOutBookmark{name, k->cpBase + k->cp, WordWalk_openBookmark, 1, 0, 0};
    return Res_ok;
}

// The innermost anchor still open ends here (anchors nest, so it is the
// one the walk leaves), unless its end mark has already been met.
void closeBookmark(WordStoryWalk *k)
{
    for (uint32_t i = k->bookmarkCount; i-- > 0;) {
        WordOutBookmark &b = k->bookmarks[i];
        if (b.inside) {
            b.inside = 0;
            if (!b.moved)
                b.end = k->cpBase + k->cp;
            return;
        }
    }
}

// An end mark: the bookmark it names (the last one met under that name
// whose end has not moved yet) ends here, or after the next paragraph
// mark. A mark whose bookmark is not in the story (its anchor was deleted)
// changes nothing.
void markBookmarkEnd(WordStoryWalk *k, const WordAnchorEnd *end)
{
    for (uint32_t i = k->bookmarkCount; end && i-- > 0;) {
        WordOutBookmark &b = k->bookmarks[i];
        if (b.moved || !b.name || Ustr_cmp(b.name, end->name) != 0)
            continue;
        b.moved = 1;
        b.end = k->cpBase + k->cp;
        if (end->afterMark) {
            b.atMark = 1;
            k->endsAtMark++;
        }
        break;
    }
}

// A paragraph mark has been written: the bookmarks waiting for it end
// after it.
void endBookmarksAtMark(WordStoryWalk *k)
{
    for (uint32_t i = k->bookmarkCount; k->endsAtMark && i-- > 0;) {
        WordOutBookmark &b = k->bookmarks[i];
        if (b.atMark) {
            b.atMark = 0;
            b.end = k->cpBase + k->cp;
            k->endsAtMark--;
        }
    }
}

} // namespace

int WordProps_enterNode(WordStoryWalk *k, Edr_Node *node, int *skip)
{
    uint32_t type = Edr_Node_type(node);
    if (type != Edr_NodeType_group)
        return Res_ok;
    int err = Res_ok;
    uint32_t kind = kindOf(node);
    if (kind == 0 || kind == WordClass_textGroup) {
        uint32_t role = Word_noteRole(k->w->doc, node);
        if (role != WordNoteRole_none && (!isNoteMarkRole(role) || writesNoteMark(k, role)))
            return noteEnter(k, node, role, skip);
    }
    uint32_t spid = 0;
    if (kind == 0 && isInlineShape(node, &spid)) {
        // The shape's own nodes are drawing, not text.
        k->inPicture++;
        return WordProps_closeChpxRun(k);
    }
    switch (kind) {
    case WordClass_paragraph:
        if (!k->pageBreak)
            err = WordProps_closePapxRun(k);
        k->pageBreak = 0;
        if (!err)
            err = WordProps_closeChpxRun(k);
        k->leadIn = leadInOf(k, node);
        break;
    case WordClass_section:
    case WordClass_columnSection:
        k->pageBreak = 0;
        if (k->story == WordWalk_main && isInnerSection(node) && k->cp > k->sectionStart) {
            // The outer section's text before this one ends a section.
            err = endSection(k, Edr_Node_parent(node), nullptr, true);
        }
        k->sectionStart = k->cp;
        break;
    case WordClass_picture:
        k->inPicture++;
        err = WordProps_closeChpxRun(k);
        break;
    case WordClass_anchorGroup:
        if (k->inPicture)
            break;
        if (const WordAnchorEnd *end = Word_anchorEndOf(k->w->doc, node))
            markBookmarkEnd(k, end);
        else
            err = openBookmark(k, node);
        break;
    case WordClass_table: k->tableDepth++; break;
    case WordClass_tableRow:
        // The rows of a table inside a cell are written as the cell's
        // paragraphs: only the first level's rows keep their cells.
        if (k->tableDepth == 1)
            k->cellCount = 0;
        break;
    case WordClass_tableCell:
        if (k->tableDepth == 1)
            k->cellStart = k->cp;
        break;
    case WordClass_textBox:
        // A text-box story writes the box it was started at; every other
        // box is recorded for the text-box story of its own story (the
        // shapes of a text box hold no further text boxes).
        if (isTextBoxStory(k) && !k->box) {
            k->box = node;
            break;
        }
        *skip = 1;
        if (!isTextBoxStory(k))
            err = addBox(k, node);
        break;
    case WordClass_pageNumber:
        // An automatic page number is saved as a PAGE field: its text is
        // the field's result, which readers bring up to date on each page.
        if (!k->inPicture)
            err = pageFieldBegin(k, node);
        break;
    case WordClass_textGroup:
        if (node == k->leadIn) {
            *skip = 1;
            break;
        }
        if (k->inPicture)
            break;
        err = WordProps_closeChpxRun(k);
        if (!err)
            err = openFields(k, node);
        if (!err)
            err = groupSprms(k, node, &k->chpSprms);
        break;
    default: break;
    }
    return err;
}

namespace {

// Whether node is the no-break space the reader filled an empty paragraph
// with (its text group's rule carries the filler's mark), which is written
// as the empty paragraph it stands for, also after a picture or shape that
// is the paragraph's only content. A no-break space of the file's own text,
// even alone in its paragraph, is text of the document.
bool isReaderFiller(WordStoryWalk *k, Edr_Node *node)
{
    const Edr_TextNode *t = Edr_Node_textPayload(node);
    if (t->length != 1 || t->chars[0] != 0x00A0)
        return false;
    Edr_Node *group = Edr_Node_parent(node);
    if (kindOf(group) != WordClass_textGroup)
        return false;
    StyleRule *rule = ruleOf(k, group);
    return rule && StyleRule_findProp(rule, Word_fillerProp);
}

} // namespace

int WordProps_leaveNode(WordStoryWalk *k, Edr_Node *node)
{
    uint32_t type = Edr_Node_type(node);
    if (type == Edr_NodeType_text) {
        if (k->inPicture)
            return Res_ok;
        const Edr_TextNode *t = Edr_Node_textPayload(node);
        if (!t->length || isReaderFiller(k, node))
            return Res_ok;
        return writeText(k, t->chars, t->length);
    }
    if (type != Edr_NodeType_group)
        return Res_ok;
    int err = Res_ok;
    uint32_t spid = 0;
    if (kindOf(node) == 0 && isInlineShape(node, &spid)) {
        if (k->inPicture)
            k->inPicture--;
        return k->inPicture ? Res_ok : writeInlineShape(k, node);
    }
    switch (kindOf(node)) {
    case WordClass_columnBreak: err = putChar(k, 0x0E); break;
    case WordClass_anchorGroup:
        if (!k->inPicture && !Word_anchorEndOf(k->w->doc, node))
            closeBookmark(k);
        break;
    case WordClass_pageNumber:
        if (!k->inPicture) {
            err = WordProps_closeChpxRun(k);
            if (!err)
                err = fieldChar(k, 0x15, 0);
        }
        break;
    case WordClass_pageBreak:
        err = putChar(k, 0x0C);
        k->pageBreak = 1;
        break;
    case WordClass_paragraph:
        // The mark takes the look of the paragraph's last run: readers
        // give it to an empty paragraph.
        err = WordProps_closeChpxRun(k);
        if (!err) {
            k->chpSprms.length = 0;
            err = WordBuf_append(&k->chpSprms, k->markSprms.data, k->markSprms.length);
        }
        if (!err && !k->pageBreak) {
            err = putChar(k, 0x0D);
            if (!err)
                endBookmarksAtMark(k);
        }
        if (!err)
            err = WordProps_closeChpxRun(k);
        k->chpSprms.length = 0;
        k->markSprms.length = 0;
        if (!err)
            err = paragraphSprms(k, node);
        k->leadIn = nullptr;
        break;
    case WordClass_section:
    case WordClass_columnSection: {
        if (k->story != WordWalk_main) {
            err = WordProps_closeChpxRun(k);
            if (!err)
                err = WordProps_closePapxRun(k);
            if (!err && isSection(Edr_Node_nextSibling(node))) {
                if (lastChar(k) == 0x0D) {
                    setLastChar(k, 0x0C);
                } else {
                    err = putChar(k, 0x0C);
                    if (!err)
                        err = WordProps_closePapxRun(k);
                }
            }
            break;
        }
        Edr_Node *outer = isInnerSection(node) ? Edr_Node_parent(node) : nullptr;
        // A section whose inner sections hold all of its text after them
        // ended with the last of them.
        bool hasInner = false;
        for (Edr_Node *c = Edr_Node_firstChild(node); c && !hasInner; c = Edr_Node_nextSibling(c))
            hasInner = isSection(c);
        if (hasInner && k->cp == k->sectionStart)
            break;
        // Another section follows: the next top-level section, or for an
        // inner section anything after it in its outer section.
        Edr_Node *next = Edr_Node_nextSibling(node);
        bool follows =
            outer ? next != nullptr || isSection(Edr_Node_nextSibling(outer)) : isSection(next);
        err = endSection(k, node, outer, follows);
        break;
    }
    case WordClass_picture:
        if (k->inPicture)
            k->inPicture--;
        if (!k->inPicture)
            err = writePicture(k, node);
        break;
    case WordClass_table:
        if (k->tableDepth)
            k->tableDepth--;
        break;
    case WordClass_tableCell:
        if (k->tableDepth != 1)
            break;
        if (k->cellCount < WordWriter_maxRowCells)
            k->cells[k->cellCount++] = node;
        // The cell's mark takes the place of its last paragraph mark.
        if (k->cp > k->cellStart && lastChar(k) == 0x0D) {
            setLastChar(k, 0x07);
        } else if (k->cp == k->cellStart) {
            // A cell without text of its own: its mark is a paragraph of
            // its own in the table, and the text before it (the paragraph
            // before the table, or the cell before) keeps its mark.
            err = closeRunsWithMark(k);
            if (!err)
                err = WordBuf_u16(&k->papSprms, 0);
            if (!err)
                err = WordBuf_append(&k->papSprms, inTableSprms, sizeof inTableSprms);
        } else {
            err = putChar(k, 0x07);
        }
        break;
    case WordClass_tableRow:
        if (k->tableDepth != 1)
            break;
        err = closeRunsWithMark(k);
        if (!err)
            err = rowSprms(k, node);
        if (!err)
            err = WordProps_closeChpxRun(k);
        if (!err)
            err = WordProps_closePapxRun(k);
        break;
    case WordClass_textBox:
        if (node == k->box) {
            err = WordWalk_closeFields(k);
            if (!err)
                err = boxMark(k);
        }
        break;
    case WordClass_textGroup:
        if (k->inPicture || node == k->leadIn || writesNoteMark(k, Word_noteRole(k->w->doc, node)))
            break;
        err = WordProps_closeChpxRun(k);
        k->markSprms.length = 0;
        if (!err)
            err = WordBuf_append(&k->markSprms, k->chpSprms.data, k->chpSprms.length);
        if (!err)
            err = closeFields(k, node);
        k->chpSprms.length = 0;
        if (!err && kindOf(Edr_Node_parent(node)) == WordClass_textGroup)
            err = groupSprms(k, Edr_Node_parent(node), &k->chpSprms);
        break;
    default: break;
    }
    return err;
}

namespace {

// Adds key to a list of style keys unless it holds it already.
int addKeyOnce(uint32_t **keys, uint32_t *count, uint32_t *capacity, WordKeyIndex *index,
               uint32_t key)
{
    if (keyIndexFind(index, *keys, *count, key, plainKey))
        return Res_ok;
    if (*count == *capacity) {
        void *bigger =
            Mem_realloc(*keys, size_t(WordWriter_grownCapacity(*capacity, 8)) * sizeof(uint32_t));
        if (!bigger)
            return Res_noMemory;
        *keys = static_cast<uint32_t *>(bigger);
        *capacity = WordWriter_grownCapacity(*capacity, 8);
    }
    (*keys)[(*count)++] = key;
    return Res_ok;
}

} // namespace

int WordWriter_notePictureKey(WordWriter *w, uint32_t key)
{
    return addKeyOnce(&w->pictureKeys, &w->pictureKeyCount, &w->pictureKeyCapacity,
                      &w->pictureKeyIndex, key);
}

int WordWriter_noteDroppedBox(WordWriter *w, uint32_t key)
{
    if (!key)
        return Res_ok;
    return addKeyOnce(&w->droppedBoxKeys, &w->droppedBoxKeyCount, &w->droppedBoxKeyCapacity,
                      &w->droppedBoxKeyIndex, key);
}

void WordWriter_dropBoxRefs(WordWriter *w)
{
    for (uint32_t i = 0; i < w->droppedBoxKeyCount; i++) {
        // Found under the tree's read lock, changed under its write lock.
        StyleRule *rule = WordWriter_rule(w, w->droppedBoxKeys[i]);
        if (!rule || Edr_Doc_writeLock(w->doc) != Res_ok)
            continue;
        int removed = 0;
        // Removing a property frees only its value: it cannot fail.
        (void)StyleRule_removeProp(rule, 146, &removed);
        Edr_Doc_writeUnlock(w->doc);
    }
}

void WordWriter_movePictureRefs(WordWriter *w)
{
    // Each key is visited once, so a rule moved already is never moved
    // again by a block whose old offset equals its new one.
    for (uint32_t i = 0; i < w->pictureKeyCount; i++) {
        // The rule is found under the tree's read lock (through the index
        // of the rules when the writer has one) and changed under its write
        // lock; the document keeps its rules meanwhile.
        StyleRule *rule = WordWriter_rule(w, w->pictureKeys[i]);
        if (!rule || Edr_Doc_writeLock(w->doc) != Res_ok)
            continue;
        // A picture's block (property 146) and the fields' data blocks
        // (property 147, one a field level).
        for (StylePropItem *ref = rule->firstProp; ref; ref = ref->next) {
            const uint32_t id = ref->value.id;
            if (id != 146 && id != 147)
                continue;
            // The copied block of the source offset, found through the
            // index the copies made (its first copy, as the save names it).
            const uint32_t source = uint32_t(Prop_getInt(&ref->value));
            if (uint32_t found = keyIndexFind(&w->pictureIndex, w->pictures, w->pictureCount,
                                              source, pictureSource))
                Prop_setInt(&ref->value, id, int32_t(w->pictures[found - 1].target));
        }
        Edr_Doc_writeUnlock(w->doc);
    }
}

int WordWalk_run(WordStoryWalk *k, Edr_Node *start)
{
    if (!start)
        return Res_ok;
    Edr_Doc_readLock(k->w->doc);
    int err = Res_ok;
    Edr_Node *node = start;
    while (node && !err) {
        int skip = 0;
        err = WordProps_enterNode(k, node, &skip);
        Edr_Node *child =
            skip || Edr_Node_type(node) != Edr_NodeType_group ? nullptr : Edr_Node_firstChild(node);
        if (child && !err) {
            node = child;
            continue;
        }
        // Leave this node and every ancestor that has no next sibling.
        while (node && !err) {
            err = WordProps_leaveNode(k, node);
            if (node == start) {
                node = nullptr;
                break;
            }
            Edr_Node *next = Edr_Node_nextSibling(node);
            if (next) {
                node = next;
                break;
            }
            node = Edr_Node_parent(node);
        }
    }
    if (!err)
        err = WordWalk_closeFields(k);
    if (!err)
        err = WordProps_closeChpxRun(k);
    if (!err)
        err = WordProps_closePapxRun(k);
    Edr_Doc_readUnlock(k->w->doc);
    return err;
}

int WordWalk_closeFields(WordStoryWalk *k)
{
    int err = Res_ok;
    while (k->fieldDepth && !err) {
        err = fieldChar(k, 0x15, 0);
        k->fieldDepth--;
    }
    return err;
}

uint32_t WordWriter_fspaFlags(uint32_t horizontal, uint32_t vertical, uint32_t wrapSide,
                              uint32_t wrap)
{
    uint32_t bx = horizontal == 219 ? 1 : horizontal == 223 ? 2 : 0;
    uint32_t by = vertical == 219 ? 1 : vertical == 221 ? 2 : 0;
    uint32_t wrk = wrapSide >= 215 && wrapSide <= 218 ? wrapSide - 215 : 0;
    uint32_t wr = 3, below = 0;
    switch (wrap) {
    case 213: wr = 1; break;
    case 130: wr = 2; break;
    case 210: wr = 4; break;
    case 214: wr = 5; break;
    case 211: below = 1; break;
    default: break;
    }
    return bx << 1 | by << 3 | wr << 5 | wrk << 9 | below << 14;
}

int WordWalk_packFspa(WordWriter *w, const WordOutShape *shape, uint8_t *out)
{
    StyleRule *rule = WordWriter_rule(w, styleKey(shape->node));
    auto find = [&](uint32_t id) { return rule ? StyleRule_findProp(rule, id) : nullptr; };
    auto twips = [&](uint32_t id) {
        StylePropItem *p = find(id);
        return p && p->value.type == PropType_length ? WordWriter_twips(Prop_getLength(&p->value))
                                                     : 0;
    };
    auto keyword = [&](uint32_t id) {
        StylePropItem *p = find(id);
        return p ? uint32_t(p->value.type) : 0u;
    };
    StylePropItem *styleSpid = find(146);
    uint32_t spid = styleSpid ? uint32_t(Prop_getInt(&styleSpid->value)) : 0u;
    int32_t left = twips(45), top = twips(84);
    // The wrapping is on the group's own rule, not its style.
    StyleRule *wrapRule = nullptr;
    int err = Edr_Node_getPropList2(w->doc, shape->node, &wrapRule);
    if (err)
        return err;
    // A drawn shape kept in line names its shape on its own rule (its style
    // names the picture that holds its place).
    if (StylePropItem *own = wrapRule ? StyleRule_findProp(wrapRule, 146) : nullptr)
        spid = uint32_t(Prop_getInt(&own->value));
    StylePropItem *wrap = wrapRule ? StyleRule_findProp(wrapRule, 139) : nullptr;
    // A shape kept in line keeps what its anchor is measured from on its
    // own rule too (its style is the picture's).
    auto place = [&](uint32_t id) {
        StylePropItem *p = wrapRule ? StyleRule_findProp(wrapRule, id) : nullptr;
        return p ? uint32_t(p->value.type) : keyword(id);
    };
    uint32_t flags =
        WordWriter_fspaFlags(place(141), place(142), keyword(140), wrap ? wrap->value.type : 0);
    StyleRule_destroy(wrapRule);
    Pack_write(out, "5lsl", spid, left, top, left + twips(90), top + twips(44), flags, 0);
    return Res_ok;
}

uint32_t WordWalk_boxShapeId(WordWriter *w, Edr_Node *box)
{
    StyleRule *rule = box ? WordWriter_rule(w, styleKey(box)) : nullptr;
    StylePropItem *spid = rule ? StyleRule_findProp(rule, 146) : nullptr;
    return spid ? uint32_t(Prop_getInt(&spid->value)) : 0;
}

int WordWriter_writeTextboxText(WordStoryWalk *k, const WordStoryWalk *owner)
{
    if (!owner->boxCount)
        return Res_ok;
    k->boxEnds = static_cast<uint32_t *>(Mem_calloc(owner->boxCount, sizeof(uint32_t)));
    if (!k->boxEnds)
        return Res_noMemory;
    k->boxEndCount = owner->boxCount;
    int err = Res_ok;
    for (uint32_t i = 0; i < owner->boxCount && !err; i++) {
        k->box = nullptr;
        if (owner->boxes[i])
            err = WordWalk_run(k, owner->boxes[i]);
        // A number no box has is an empty, reusable slot: a mark alone.
        if (!err && !k->box)
            err = boxMark(k);
        k->boxEnds[i] = k->cp;
    }
    k->box = nullptr;
    if (!err)
        err = boxMark(k);
    return err;
}

int WordCpList_add(WordCpList *list, uint32_t cp)
{
    if (list->count == list->capacity) {
        uint32_t capacity = list->capacity ? list->capacity * 2 : 16;
        uint32_t *cps =
            static_cast<uint32_t *>(Mem_realloc(list->cps, size_t(capacity) * sizeof(uint32_t)));
        if (!cps)
            return Res_noMemory;
        list->cps = cps;
        list->capacity = capacity;
    }
    list->cps[list->count++] = cp;
    return Res_ok;
}

namespace {

// The node after node in tree order below root, its children left out
// when skipChildren is set; null after the last.
Edr_Node *nextInTree(Edr_Node *root, Edr_Node *node, bool skipChildren)
{
    if (!skipChildren && Edr_Node_type(node) == Edr_NodeType_group && Edr_Node_firstChild(node))
        return Edr_Node_firstChild(node);
    for (; node && node != root; node = Edr_Node_parent(node))
        if (Edr_Node *next = Edr_Node_nextSibling(node))
            return next;
    return nullptr;
}

} // namespace

int WordWriter_writeNotesText(WordStoryWalk *k, Edr_Node *root)
{
    uint32_t want = k->story == WordWalk_footnotes ? WordNoteRole_footnote : WordNoteRole_endnote;
    Edr_Doc *doc = k->w->doc;
    int err = Res_ok;
    Edr_Doc_readLock(doc);
    for (Edr_Node *node = root; node && !err;) {
        uint32_t role = Word_noteRole(doc, node);
        if (role == want)
            err = WordWalk_run(k, node);
        node = nextInTree(root, node, role == want);
    }
    Edr_Doc_readUnlock(doc);
    if (err || !k->noteStarts.count)
        return err;
    // The story closes with a mark of its own, after the last note's.
    k->noteEnd = k->cp;
    return boxMark(k);
}

uint32_t WordWriter_noteKindsHeld(Edr_Doc *doc, Edr_Node *root)
{
    uint32_t kinds = 0;
    Edr_Doc_readLock(doc);
    for (Edr_Node *node = root; node && kinds != 3;) {
        uint32_t role = Word_noteRole(doc, node);
        if (role == WordNoteRole_footnote)
            kinds |= 1;
        else if (role == WordNoteRole_endnote)
            kinds |= 2;
        node = nextInTree(root, node, role != WordNoteRole_none);
    }
    Edr_Doc_readUnlock(doc);
    return kinds;
}

void WordWalk_free(WordStoryWalk *k)
{
    for (WordCpList &list : k->noteRefs) {
        Mem_free(list.cps);
        list = WordCpList{};
    }
    Mem_free(k->noteStarts.cps);
    k->noteStarts = WordCpList{};
    for (uint32_t i = 0; i < k->bookmarkCount; i++)
        Mem_free(k->bookmarks[i].name);
    Mem_free(k->bookmarks);
    k->bookmarks = nullptr;
    k->bookmarkCount = k->bookmarkCapacity = k->endsAtMark = 0;
    WordBuf_free(&k->text);
    WordBuf_free(&k->chpSprms);
    WordBuf_free(&k->papSprms);
    WordBuf_free(&k->markSprms);
    WordBuf_free(&k->finalPapx);
    WordRuns_free(&k->chpRuns);
    WordRuns_free(&k->papRuns);
    WordFieldPlc_free(&k->fields);
    for (uint32_t i = 0; i < k->shapeCount; i++)
        Edr_Node_release(k->w->doc, k->shapes[i].node);
    Mem_free(k->shapes);
    k->shapes = nullptr;
    k->shapeCount = k->shapeCapacity = 0;
    for (uint32_t i = 0; i < k->boxCount; i++)
        Edr_Node_release(k->w->doc, k->boxes[i]);
    Mem_free(k->boxes);
    k->boxes = nullptr;
    k->boxCount = k->boxCapacity = 0;
    Mem_free(k->boxEnds);
    k->boxEnds = nullptr;
    k->boxEndCount = 0;
    for (uint32_t i = 0; i < k->sectionCount; i++)
        WordBuf_free(&k->sections[i].sepx);
    Mem_free(k->sections);
    k->sections = nullptr;
    k->sectionCount = k->sectionCapacity = 0;
}
