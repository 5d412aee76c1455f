// The writer's driver: the stories of the document into "WordDocument",
// their runs into formatted disk pages, the sections, and the records of
// "1Table" after the style sheet.
#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/stylerule.h"
#include "core/time/date.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/officeart/escher.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "office/pack/pack.h"
#include "word/reader/build.h"
#include "word/writer/walk.h"

namespace {

// The six header and footer stories of a section in the order of the
// header table: even header, odd header, even footer, odd footer, first
// header, first footer; their properties and keyed-group slots.
constexpr uint32_t storyProps[6] = {117, 118, 120, 121, 116, 119};
constexpr uint32_t storySlots[6] = {0, 0, 1, 1, 0, 1};

int32_t storyRef(StyleRule *rule, uint32_t id)
{
    StylePropItem *p = rule ? StyleRule_findProp(rule, id) : nullptr;
    return p ? Prop_getInt(&p->value) : 0;
}

// Appends a record to "1Table" and names it in the pair; an empty record
// writes nothing and leaves its pair at (0, 0).
int writeRecord(WordWriter *w, const WordBuf *buf, uint32_t pair)
{
    if (!buf->length)
        return Res_ok;
    uint32_t fc = 0, lcb = 0;
    int err = WordWriter_writeBlock(w->tableStream, buf, &fc, &lcb);
    if (!err) {
        w->fib.pairs[pair].fc = int32_t(fc);
        w->fib.pairs[pair].lcb = lcb;
    }
    return err;
}

// The distance of a section's headers from the top of the page and of its
// footers from the bottom, which the reader keeps on the rules of the
// header and footer groups (top margin, bottom margin): converted as the
// header's own (sprmSDyaHdrTop, sprmSDyaHdrBottom) and appended to the
// section's SEPX. The odd page story decides, else the first page's, else
// the even page's; refs are the section's six story references.
int headerDistances(WordWriter *w, const int32_t refs[6], WordBuf *sepx)
{
    static constexpr uint32_t order[2][3] = {{1, 4, 0}, {3, 5, 2}};
    static constexpr uint32_t props[2] = {51, 53};
    int err = Res_ok;
    for (uint32_t side = 0; side < 2 && !err; side++) {
        for (uint32_t i : order[side]) {
            if (!refs[i])
                continue;
            Edr_Node *group = nullptr;
            err = Edr_Doc_getKeyedGroup(w->doc, intptr_t(refs[i]), storySlots[i], &group);
            if (err || !group)
                break;
            uint32_t key = 0;
            if (Edr_Node_type(group) == Edr_NodeType_group)
                for (const uint32_t *ids = Edr_Node_group(group)->ids; ids && *ids && !key; ids++)
                    if (*ids >= Word_firstStyleId)
                        key = *ids;
            StyleRule *rule = key ? WordWriter_rule(w, key) : nullptr;
            StylePropItem *p = rule ? StyleRule_findProp(rule, props[side]) : nullptr;
            if (p)
                err = WordProps_convertSectionProp(&p->value, sepx, 1);
            Edr_Node_release(w->doc, group);
            break;
        }
    }
    if (!err && sepx->length >= 2)
        Pack_write(sepx->data, "s", sepx->length - 2);
    return err;
}

// The header and footer stories of every section, after the main text.
int WordWriter_writeHeaderText(WordWriter *w, WordWriterStories *st)
{
    WordStoryWalk *main = &st->main;
    WordStoryWalk *headers = &st->headers;
    uint32_t *facing = &st->facing;
    uint32_t n = main->sectionCount;
    if (!n)
        return Res_ok;
    st->headerCps = static_cast<uint32_t *>(Mem_calloc(size_t(n) * 6 + 8, sizeof(uint32_t)));
    if (!st->headerCps)
        return Res_noMemory;
    int32_t previous[6] = {};
    int any = 0;
    int err = Res_ok;
    for (uint32_t s = 0; s < n && !err; s++) {
        StyleRule *rule =
            main->sections[s].styleKey ? WordWriter_rule(w, main->sections[s].styleKey) : nullptr;
        int32_t refs[6];
        for (uint32_t i = 0; i < 6; i++)
            refs[i] = storyRef(rule, storyProps[i]);
        err = headerDistances(w, refs, &main->sections[s].sepx);
        // Stories equal to the odd ones are folded into them.
        if (refs[0] == refs[1])
            refs[0] = 0;
        else if (refs[0])
            *facing = 1;
        if (refs[2] == refs[3])
            refs[2] = 0;
        else if (refs[2])
            *facing = 1;
        if (refs[4] == refs[1])
            refs[4] = 0;
        if (refs[5] == refs[3])
            refs[5] = 0;
        for (uint32_t i = 0; i < 6 && !err; i++) {
            st->headerCps[6 + s * 6 + i] = headers->cp;
            // A story the previous section had is inherited: left empty.
            if (!refs[i] || refs[i] == previous[i])
                continue;
            previous[i] = refs[i];
            Edr_Node *group = nullptr;
            err = Edr_Doc_getKeyedGroup(w->doc, intptr_t(refs[i]), storySlots[i], &group);
            if (err || !group)
                continue;
            uint32_t before = headers->cp;
            err = WordWalk_run(headers, group);
            Edr_Node_release(w->doc, group);
            // Every story ends with a mark of its own.
            if (!err && headers->cp > before) {
                uint8_t mark[2] = {0x0D, 0};
                err = WordBuf_append(&headers->text, mark, 2);
                if (!err) {
                    headers->cp++;
                    static constexpr uint8_t none[2] = {0, 0};
                    uint32_t first = WordWriter_fibBytes + 2 * (headers->cpBase + headers->cp - 1);
                    err = WordRuns_add(&headers->papRuns, first, first + 2, none, 2);
                    if (!err)
                        err = WordRuns_add(&headers->chpRuns, first, first + 2, nullptr, 0);
                }
                headers->chpStart = headers->papStart = headers->cp;
                any = 1;
            }
        }
    }
    st->headerCpCount = 6 + n * 6 + 2;
    st->headerCps[6 + n * 6] = headers->cp;
    st->headerCps[6 + n * 6 + 1] = headers->cp + 1;
    if (!any) {
        Mem_free(st->headerCps);
        st->headerCps = nullptr;
        st->headerCpCount = 0;
    }
    return err;
}

int addRuns(WordWriter *w, const WordOutRuns *chp, const WordOutRuns *pap)
{
    int err = Res_ok;
    static constexpr uint8_t phe[12] = {};
    for (uint32_t i = 0; i < chp->count && !err; i++) {
        const WordOutRun &r = chp->runs[i];
        err = WordFkp_addChpx(w, r.fcFirst, r.fcLim, r.length, chp->pool.data + r.offset);
    }
    for (uint32_t i = 0; i < pap->count && !err; i++) {
        const WordOutRun &r = pap->runs[i];
        err = WordFkp_addPapx(w, r.fcFirst, r.fcLim, phe, r.length, pap->pool.data + r.offset);
    }
    return err;
}

int fontTable(WordWriter *w, WordBuf *buf)
{
    if (!w->fontCount)
        return Res_ok;
    int err = WordBuf_u32(buf, w->fontCount);
    for (uint32_t i = 0; i < w->fontCount && !err; i++) {
        const WordOutFont &f = w->fonts[i];
        const char16_t *name = f.name ? f.name : u"";
        uint32_t total = uint32_t(Ustr_len(name));
        uint32_t nameLength = total;
        const char16_t *comma = Ustr_chr(name, u',');
        if (comma)
            nameLength = uint32_t(comma - name);
        uint32_t altLength = comma ? total - nameLength - 1 : 0;
        // An entry's length is one byte (size - 1), so its names get at
        // most 108 units with their terminators: a longer alternative name
        // is cut first, then the name (a Word 6 source may hold longer
        // 8-bit names).
        constexpr uint32_t kNameUnits = (256 - 40) / 2;
        if (comma && nameLength + 1 >= kNameUnits - 1) {
            comma = nullptr;
            altLength = 0;
        }
        if (nameLength + 1 > kNameUnits)
            nameLength = kNameUnits - 1;
        if (comma && nameLength + altLength + 2 > kNameUnits)
            altLength = kNameUnits - nameLength - 2;
        uint32_t size = 40 + 2 * (nameLength + 1) + (comma ? 2 * (altLength + 1) : 0);
        uint8_t head[40] = {};
        uint32_t packed = (f.flags & 3) | (f.flags & 4) | ((f.flags >> 3) & 7) << 4;
        Pack_write(head, "ccscc", size - 1, packed, f.weight ? f.weight : 400, f.chs,
                   comma ? nameLength + 1 : 0);
        memcpy(head + 6, f.panose, 10);
        memcpy(head + 16, f.signature, 24);
        err = WordBuf_append(buf, head, 40);
        for (uint32_t c = 0; c < nameLength && !err; c++)
            err = WordBuf_u16(buf, name[c]);
        if (!err)
            err = WordBuf_u16(buf, 0);
        if (comma) {
            for (uint32_t c = 0; c < altLength && !err; c++)
                err = WordBuf_u16(buf, comma[1 + c]);
            if (!err)
                err = WordBuf_u16(buf, 0);
        }
    }
    return err;
}

enum : uint32_t {
    pairPlcffndRef = 2,
    pairPlcffndTxt = 3,
    pairPlcfFldMom = 16,
    pairPlcfFldHdr = 17,
    pairPlcfFldFtn = 18,
    pairPlcfendRef = 46,
    pairPlcfendTxt = 47,
    pairPlcfFldEdn = 48,
    pairPlcSpaMom = 40,
    pairPlcSpaHdr = 41,
    pairDggInfo = 50,
    pairPlcftxbxTxt = 56,
    pairPlcfFldTxbx = 57,
    pairPlcfHdrtxbxTxt = 58,
    pairPlcfFldHdrTxbx = 59,
    pairPlcfTxbxBkd = 75,
    pairPlcfTxbxHdrBkd = 76,
    sourceDggInfo = 0x22A, // fcDggInfo in the source's file information block
};

// The text-box tables of one story's boxes: the text PLC (the start, each
// box's end, the story's end; an FTXBXS per box and a last one) and the
// break PLC (the same CPs; a BKD per box and a last one).
int textBoxTables(WordWriter *w, const WordStoryWalk *owner, const WordStoryWalk *story,
                  uint32_t textPair, uint32_t breakPair)
{
    uint32_t n = owner->boxCount;
    if (!n || story->boxEndCount != n)
        return Res_ok;
    WordBuf cps{};
    int err = WordBuf_u32(&cps, 0);
    for (uint32_t i = 0; i < n && !err; i++)
        err = WordBuf_u32(&cps, story->boxEnds[i]);
    if (!err)
        err = WordBuf_u32(&cps, story->cp);
    WordBuf text{};
    WordBuf breaks{};
    if (!err)
        err = WordBuf_append(&text, cps.data, cps.length);
    if (!err)
        err = WordBuf_append(&breaks, cps.data, cps.length);
    for (uint32_t i = 0; i <= n && !err; i++) {
        uint8_t ftxbxs[22];
        uint8_t bkd[6];
        if (i == n) {
            Pack_write(ftxbxs, "lls3l", 0xFFFFFFFFu, 0, 0, 0, 0, 0);
            Pack_write(bkd, "sss", 0xFFFF, 0, 0);
        } else if (owner->boxes[i]) {
            // A box in use: a chain of one, named by its shape.
            Pack_write(ftxbxs, "lls3l", 1, 0, 0, 0xFFFFFFFFu,
                       WordWalk_boxShapeId(w, owner->boxes[i]), 0);
            Pack_write(bkd, "sss", i, 0, 0);
        } else {
            Pack_write(ftxbxs, "lls3l", 0xFFFFFFFFu, 0, 1, 0xFFFFFFFFu, 0, 0);
            Pack_write(bkd, "sss", i, 0, 0);
        }
        err = WordBuf_append(&text, ftxbxs, 22);
        if (!err)
            err = WordBuf_append(&breaks, bkd, 6);
    }
    if (!err)
        err = writeRecord(w, &text, textPair);
    if (!err)
        err = writeRecord(w, &breaks, breakPair);
    WordBuf_free(&cps);
    WordBuf_free(&text);
    WordBuf_free(&breaks);
    return err;
}

// The source's drawing data copied into "1Table", its pictures into the
// end of "WordDocument" where the drawing looks for them.
int drawingData(WordWriter *w)
{
    if (!w->srcDoc || !w->srcTable)
        return Res_ok;
    uint8_t b[8];
    size_t got = 0;
    int err = Ole_streamReadAt(w->srcDoc, sourceDggInfo, 8, &got, b);
    if (err || got < 8)
        return err;
    uint32_t fc = 0, lcb = 0;
    Pack_read(b, "2l", &fc, &lcb);
    // The reader placed no shape from data outside the stream.
    if (!lcb || uint64_t(fc) + lcb > Ole_streamSize(w->srcTable))
        return Res_ok;
    uint32_t at = Ole_streamTell(w->tableStream);
    err = Escher_copyDrawingData(w->ctx, w->srcDoc, w->srcTable, w->docStream, w->tableStream, fc,
                                 lcb);
    if (!err) {
        w->fib.pairs[pairDggInfo].fc = int32_t(at);
        w->fib.pairs[pairDggInfo].lcb = Ole_streamTell(w->tableStream) - at;
    }
    return err;
}

// The anchors of one story's floating shapes: their CPs, the story's
// length, an FSPA each.
int shapeAnchors(WordWriter *w, const WordStoryWalk *story, uint32_t pair)
{
    if (!story->shapeCount)
        return Res_ok;
    WordBuf buf{};
    int err = Res_ok;
    for (uint32_t i = 0; i < story->shapeCount && !err; i++)
        err = WordBuf_u32(&buf, story->shapes[i].cp);
    if (!err)
        err = WordBuf_u32(&buf, story->cp);
    for (uint32_t i = 0; i < story->shapeCount && !err; i++) {
        uint8_t fspa[26];
        err = WordWalk_packFspa(w, &story->shapes[i], fspa);
        if (!err)
            err = WordBuf_append(&buf, fspa, 26);
    }
    if (!err)
        err = writeRecord(w, &buf, pair);
    WordBuf_free(&buf);
    return err;
}

uint32_t dttmNow()
{
    int64_t now = 0;
    Date_now(&now);
    BrokenTime t{};
    Time_gmtime(now + Time_zoneOffset(), &t);
    return uint32_t(t.min & 63) | uint32_t(t.hour & 31) << 6 | uint32_t(t.mday & 31) << 11 |
           uint32_t((t.mon + 1) & 15) << 16 | uint32_t(t.year & 511) << 20 |
           uint32_t(t.wday & 7) << 29;
}

// The 500-byte document properties: widow control, footnotes at the
// bottom of the page numbered from 1, endnotes numbered from 1, the notes'
// number formats (the source's, else decimal footnotes and lower-roman
// endnotes), the default tab, the save time.
void packDop(const WordWriter *w, uint32_t facing, uint8_t *dop)
{
    memset(dop, 0, 500);
    Pack_write(dop, "ss", (facing ? 1u : 0u) | 2u | 1u << 5, 1u << 2);
    Pack_write(dop + 10, "s", w->dxaTab ? w->dxaTab : 720);
    uint32_t stamp = dttmNow();
    Pack_write(dop + 20, "2l", stamp, stamp);
    uint32_t footnotes = w->rootData ? w->rootData->noteFormats[0] & 0xF : 0;
    uint32_t endnotes = w->rootData ? w->rootData->noteFormats[1] & 0xF : 2;
    // nEdn 1, then the formats both as bit fields and as words of their own.
    Pack_write(dop + 0x34, "ss", 1u << 2, footnotes << 2 | endnotes << 6);
    Pack_write(dop + 492, "ss", footnotes, endnotes);
}

// The reference and text tables of one note kind: the references' CPs
// (and the CP after all text) with an automatic-number FRD each, then the
// notes' starts, the end of the last note and the end of the story.
int noteTables(WordWriter *w, const WordCpList *refs, const WordStoryWalk *story, uint32_t total,
               uint32_t refPair, uint32_t textPair)
{
    uint32_t n = refs->count < story->noteStarts.count ? refs->count : story->noteStarts.count;
    if (!n)
        return Res_ok;
    WordBuf buf{};
    int err = Res_ok;
    for (uint32_t i = 0; i < n && !err; i++)
        err = WordBuf_u32(&buf, refs->cps[i]);
    if (!err)
        err = WordBuf_u32(&buf, total);
    for (uint32_t i = 0; i < n && !err; i++)
        err = WordBuf_u16(&buf, i + 1);
    if (!err)
        err = writeRecord(w, &buf, refPair);
    buf.length = 0;
    for (uint32_t i = 0; i < n && !err; i++)
        err = WordBuf_u32(&buf, story->noteStarts.cps[i]);
    if (!err)
        err = WordBuf_u32(&buf, story->noteEnd);
    if (!err)
        err = WordBuf_u32(&buf, story->cp);
    if (!err)
        err = writeRecord(w, &buf, textPair);
    WordBuf_free(&buf);
    return err;
}

// The bookmark tables of the anchors of every story, which the walks met
// in the order of their starts (the stories follow one another in the
// text): the names (16-bit strings), the starts, each with the index of
// its end among the ends, and the ends in ascending order. Each position
// list closes with the end of the text. A name or a count beyond 16 bits
// cannot be stored and fails the save.
int bookmarkTables(WordWriter *w, const WordWriterStories *st)
{
    const WordStoryWalk *stories[6] = {&st->main,     &st->footnotes, &st->headers,
                                       &st->endnotes, &st->boxes,     &st->headerBoxes};
    uint32_t n = 0;
    for (const WordStoryWalk *story : stories)
        n += story->bookmarkCount;
    if (!n)
        return Res_ok;
    if (n > 0xFFFF)
        return Res_tableFull;
    const WordOutBookmark **all =
        static_cast<const WordOutBookmark **>(Mem_malloc(size_t(n) * sizeof *all));
    uint32_t *ends = static_cast<uint32_t *>(Mem_malloc(size_t(n) * sizeof *ends));
    uint16_t *endIndex = static_cast<uint16_t *>(Mem_malloc(size_t(n) * sizeof *endIndex));
    int err = all && ends && endIndex ? Res_ok : Res_noMemory;
    uint32_t count = 0;
    for (const WordStoryWalk *story : stories)
        for (uint32_t i = 0; !err && i < story->bookmarkCount; i++)
            all[count++] = &story->bookmarks[i];
    // The ends in ascending order, equal ends in the order of their starts.
    for (uint32_t i = 0; !err && i < n; i++)
        ends[i] = i;
    if (!err)
        std::sort(ends, ends + n, [all](uint32_t a, uint32_t b) {
            return all[a]->end != all[b]->end ? all[a]->end < all[b]->end : a < b;
        });
    for (uint32_t i = 0; !err && i < n; i++)
        endIndex[ends[i]] = uint16_t(i);
    const uint32_t textEnd = w->pieceCount ? w->pieces[w->pieceCount - 1].cpLim : 0;
    WordBuf buf{};
    if (!err)
        err = WordBuf_u16(&buf, 0xFFFF);
    if (!err)
        err = WordBuf_u16(&buf, n);
    if (!err)
        err = WordBuf_u16(&buf, 0);
    for (uint32_t i = 0; !err && i < n; i++) {
        const char16_t *name = all[i]->name ? all[i]->name : u"";
        size_t length = Ustr_len(name);
        if (length > 0xFFFF) {
            err = Res_tableFull;
            break;
        }
        err = WordBuf_u16(&buf, uint32_t(length));
        for (size_t c = 0; !err && c < length; c++)
            err = WordBuf_u16(&buf, name[c]);
    }
    if (!err)
        err = writeRecord(w, &buf, WordPair_sttbfbkmk);
    buf.length = 0;
    for (uint32_t i = 0; !err && i < n; i++)
        err = WordBuf_u32(&buf, all[i]->start);
    if (!err)
        err = WordBuf_u32(&buf, textEnd);
    for (uint32_t i = 0; !err && i < n; i++) {
        err = WordBuf_u16(&buf, endIndex[i]);
        if (!err)
            err = WordBuf_u16(&buf, 0);
    }
    if (!err)
        err = writeRecord(w, &buf, WordPair_plcfbkf);
    buf.length = 0;
    for (uint32_t i = 0; !err && i < n; i++)
        err = WordBuf_u32(&buf, all[ends[i]]->end);
    if (!err)
        err = WordBuf_u32(&buf, textEnd);
    if (!err)
        err = writeRecord(w, &buf, WordPair_plcfbkl);
    WordBuf_free(&buf);
    Mem_free(all);
    Mem_free(ends);
    Mem_free(endIndex);
    return err;
}

} // namespace

int WordWriter_writeChars(OleStream *stream, const char16_t *text, uint32_t n)
{
    uint8_t block[512];
    int err = Res_ok;
    while (n && !err) {
        uint32_t count = n < sizeof block / 2 ? n : uint32_t(sizeof block / 2);
        for (uint32_t i = 0; i < count; i++) {
            block[2 * i] = uint8_t(text[i]);
            block[2 * i + 1] = uint8_t(text[i] >> 8);
        }
        err = OleWriter_streamWrite(stream, block, 2 * count);
        text += count;
        n -= count;
    }
    return err;
}

int WordWriter_addPiece(WordWriter *w, uint32_t cpFirst, uint32_t cpLim, uint32_t fc)
{
    if (w->pieceCount == w->pieceCapacity) {
        uint32_t capacity = w->pieceCapacity + 8;
        auto *grown = static_cast<WordOutPiece *>(
            Mem_realloc(w->pieces, size_t(capacity) * sizeof(WordOutPiece)));
        if (!grown)
            return Res_noMemory;
        w->pieces = grown;
        w->pieceCapacity = capacity;
    }
    // 0x0050: the flag word every saved piece carries.
    w->pieces[w->pieceCount++] = WordOutPiece{cpFirst, cpLim, 0x0050, fc, 0};
    return Res_ok;
}

int WordWriter_writeMainText(WordWriter *w, WordWriterStories *stories)
{
    int err = WordWalk_run(&stories->main, Edr_Doc_root(w->doc));
    if (!err)
        w->fib.ccpText = stories->main.cp;
    return err;
}

int WordWriter_writeMainProps(WordWriter *w, const WordWriterStories *stories)
{
    return addRuns(w, &stories->main.chpRuns, &stories->main.papRuns);
}

int WordWriter_writeTableStream(WordWriter *w, WordWriterStories *st)
{
    WordStoryWalk &main = st->main;
    int err = textBoxTables(w, &main, &st->boxes, pairPlcftxbxTxt, pairPlcfTxbxBkd);
    if (!err)
        err = textBoxTables(w, &st->headers, &st->headerBoxes, pairPlcfHdrtxbxTxt,
                            pairPlcfTxbxHdrBkd);
    WordBuf buf{};
    if (!err && main.sectionCount) {
        // The last section runs to the end of the main text.
        main.sections[main.sectionCount - 1].cpLim = main.cp;
        err = WordBuf_u32(&buf, main.sections[0].cpFirst);
        for (uint32_t i = 0; i < main.sectionCount && !err; i++)
            err = WordBuf_u32(&buf, main.sections[i].cpLim);
        for (uint32_t i = 0; i < main.sectionCount && !err; i++) {
            uint8_t sed[12];
            Pack_write(sed, "slsl", 4, main.sections[i].fcSepx, 0, 0xFFFFFFFFu);
            err = WordBuf_append(&buf, sed, 12);
        }
        if (!err)
            err = writeRecord(w, &buf, WordPair_plcfsed);
    }
    buf.length = 0;
    for (uint32_t i = 0; i < st->headerCpCount && !err; i++)
        err = WordBuf_u32(&buf, st->headerCps[i]);
    if (!err && st->headerCpCount)
        err = writeRecord(w, &buf, WordPair_plcfhdd);
    // The bin tables; an empty one leaves its pair at (0, 0).
    const WordOutBins *bins[2] = {&w->chpBins, &w->papBins};
    const uint32_t pairs[2] = {WordPair_plcfbteChpx, WordPair_plcfbtePapx};
    for (uint32_t i = 0; i < 2; i++) {
        const uint32_t pair = pairs[i];
        uint32_t fc = 0, lcb = 0;
        if (!err)
            err = WordBinTable_write(bins[i], w->tableStream, &fc, &lcb);
        if (!err && lcb) {
            w->fib.pairs[pair].fc = int32_t(fc);
            w->fib.pairs[pair].lcb = lcb;
        }
    }
    // The drawings of the floating shapes and their anchors.
    if (!err && (main.shapeCount || st->headers.shapeCount))
        err = drawingData(w);
    if (!err)
        err = shapeAnchors(w, &main, pairPlcSpaMom);
    if (!err)
        err = shapeAnchors(w, &st->headers, pairPlcSpaHdr);
    if (!err)
        err = bookmarkTables(w, st);
    // The piece table: its CPs, then a PCD per piece.
    buf.length = 0;
    if (!err) {
        uint32_t n = w->pieceCount;
        uint8_t head[5];
        Pack_write(head, "cl", 2, 4 * (n + 1) + 8 * n);
        err = WordBuf_append(&buf, head, 5);
        for (uint32_t i = 0; i < n && !err; i++)
            err = WordBuf_u32(&buf, w->pieces[i].cpFirst);
        if (!err)
            err = WordBuf_u32(&buf, n ? w->pieces[n - 1].cpLim : 0);
        for (uint32_t i = 0; i < n && !err; i++) {
            uint8_t pcd[8];
            Pack_write(pcd, "sls", w->pieces[i].flags, w->pieces[i].fc, w->pieces[i].prm);
            err = WordBuf_append(&buf, pcd, 8);
        }
    }
    if (!err)
        err = writeRecord(w, &buf, WordPair_clx);
    buf.length = 0;
    if (!err)
        err = fontTable(w, &buf);
    if (!err)
        err = writeRecord(w, &buf, WordPair_sttbfffn);
    // The document properties go at the end of "1Table", wherever a record
    // writer before them left the stream.
    if (!err)
        err = OleWriter_streamSeek(w->tableStream, 0, 2);
    if (!err) {
        uint8_t dop[500];
        packDop(w, st->facing, dop);
        buf.length = 0;
        err = WordBuf_append(&buf, dop, 500);
        if (!err)
            err = writeRecord(w, &buf, WordPair_dop);
    }
    WordBuf_free(&buf);
    return err;
}

namespace {

// The stories after the main text, in their order in the file: footnotes,
// headers, endnotes, then the text boxes of the main text and those of the
// headers; each starts where the one before it ends.
int writeLaterStories(WordWriter *w, WordWriterStories &st)
{
    WordStoryWalk &main = st.main;
    WordStoryWalk &footnotes = st.footnotes;
    WordStoryWalk &endnotes = st.endnotes;
    WordStoryWalk &headers = st.headers;
    WordStoryWalk &boxes = st.boxes;
    WordStoryWalk &headerBoxes = st.headerBoxes;
    footnotes.cpBase = main.cp;
    int err = WordWriter_writeNotesText(&footnotes, Edr_Doc_root(w->doc));
    if (!err) {
        headers.cpBase = footnotes.cpBase + footnotes.cp;
        err = WordWriter_writeHeaderText(w, &st);
    }
    if (!err) {
        endnotes.cpBase = headers.cpBase + headers.cp;
        err = WordWriter_writeNotesText(&endnotes, Edr_Doc_root(w->doc));
    }
    if (!err) {
        boxes.cpBase = endnotes.cpBase + endnotes.cp;
        err = WordWriter_writeTextboxText(&boxes, &main);
    }
    if (!err) {
        headerBoxes.cpBase = boxes.cpBase + boxes.cp;
        err = WordWriter_writeTextboxText(&headerBoxes, &headers);
    }
    return err;
}

// The text of every story into the document stream after the header
// block, with the story lengths in the header; *total the characters in
// all.
int placeText(WordWriter *w, WordWriterStories &st, const WordStoryWalk *const later[5],
              uint32_t *total)
{
    WordStoryWalk &main = st.main;
    w->fib.ccpMore[0] = int32_t(st.footnotes.cp);
    w->fib.ccpMore[1] = int32_t(st.headers.cp);
    w->fib.ccpMore[4] = int32_t(st.endnotes.cp);
    w->fib.ccpMore[5] = int32_t(st.boxes.cp);
    w->fib.ccpMore[6] = int32_t(st.headerBoxes.cp);
    // Stories after the main text end with one more mark of their own.
    *total = main.cp;
    for (int i = 0; i < 5; i++)
        *total += later[i]->cp;
    st.extra = *total > main.cp ? 1 : 0;
    *total += st.extra;
    w->fib.fcMac = WordWriter_fibBytes + 2 * *total;
    w->firstFreePage = WordWriter_firstFreePage(w->fib.fcMac);
    int err = OleWriter_streamSeek(w->docStream, WordWriter_fibBytes, 0);
    if (!err && main.text.length)
        err = OleWriter_streamWrite(w->docStream, main.text.data, main.text.length);
    for (int i = 0; i < 5; i++)
        if (!err && later[i]->text.length)
            err = OleWriter_streamWrite(w->docStream, later[i]->text.data, later[i]->text.length);
    if (!err && st.extra)
        err = WordWriter_writeChars(w->docStream, u"\r", 1);
    return err;
}

// The runs into pages; the extra mark takes the last paragraph's look. A
// document without text still has its pages.
int writePropertyPages(WordWriter *w, WordWriterStories &st, const WordStoryWalk *const later[5])
{
    int err = WordWriter_writeMainProps(w, &st);
    for (int i = 0; i < 5; i++)
        if (!err)
            err = addRuns(w, &later[i]->chpRuns, &later[i]->papRuns);
    if (!err && st.extra) {
        static constexpr uint8_t phe[12] = {};
        static constexpr uint8_t none[2] = {0, 0};
        const WordBuf &last = st.main.finalPapx;
        err = WordFkp_addPapx(w, w->fib.fcMac - 2, w->fib.fcMac, phe,
                              last.length >= 2 ? last.length : 2,
                              last.length >= 2 ? last.data : none);
        if (!err)
            err = WordFkp_addChpx(w, w->fib.fcMac - 2, w->fib.fcMac, 0, nullptr);
    }
    if (!err && !w->chpPn)
        err = WordFkp_addChpx(w, WordWriter_fibBytes, w->fib.fcMac, 0, nullptr);
    if (!err && !w->papPn) {
        static constexpr uint8_t phe[12] = {};
        static constexpr uint8_t none[2] = {0, 0};
        err = WordFkp_addPapx(w, WordWriter_fibBytes, w->fib.fcMac, phe, 2, none);
    }
    if (!err)
        err = WordFkp_flushChpx(w);
    if (!err)
        err = WordFkp_flushPapx(w);
    return err;
}

// The section properties follow the pages.
int WordWriter_writeSepxs(WordWriter *w, WordStoryWalk &main)
{
    int err = Res_ok;
    for (uint32_t i = 0; i < main.sectionCount && !err; i++) {
        err = OleWriter_streamSeek(w->docStream, 0, 2);
        main.sections[i].fcSepx = Ole_streamTell(w->docStream);
        if (!err)
            err = OleWriter_streamWrite(w->docStream, main.sections[i].sepx.data,
                                        main.sections[i].sepx.length);
    }
    return err;
}

// The field tables of the main text, the notes, the headers and the text
// boxes.
int writeFieldTables(WordWriter *w, const WordWriterStories &st)
{
    const struct {
        const WordStoryWalk *story;
        uint32_t pair;
    } fieldTables[6] = {{&st.main, pairPlcfFldMom},    {&st.footnotes, pairPlcfFldFtn},
                        {&st.headers, pairPlcfFldHdr}, {&st.endnotes, pairPlcfFldEdn},
                        {&st.boxes, pairPlcfFldTxbx},  {&st.headerBoxes, pairPlcfFldHdrTxbx}};
    int err = Res_ok;
    for (const auto &table : fieldTables) {
        uint32_t fc = 0, lcb = 0;
        if (!err && table.story->fields.count)
            err = WordFieldPlc_write(&table.story->fields, w->tableStream, &fc, &lcb);
        if (!err && lcb) {
            w->fib.pairs[table.pair].fc = int32_t(fc);
            w->fib.pairs[table.pair].lcb = lcb;
        }
    }
    return err;
}

// A "WordDocument" stream shorter than a big sector (4096 bytes) lives in
// the compound file's mini stream, which some readers do not look in for
// it: the stream is padded with zeros to 4096 bytes.
int padShortStream(WordWriter *w)
{
    if (Ole_streamSize(w->docStream) >= 4096)
        return Res_ok;
    static constexpr uint8_t zeros[512] = {};
    int err = OleWriter_streamSeek(w->docStream, 0, 2);
    while (!err && Ole_streamSize(w->docStream) < 4096) {
        uint32_t size = uint32_t(Ole_streamSize(w->docStream));
        uint32_t n = 4096 - size < sizeof zeros ? 4096 - size : uint32_t(sizeof zeros);
        err = OleWriter_streamWrite(w->docStream, zeros, n);
    }
    return err;
}

} // namespace

void WordWriter_createStories(WordWriter *w, WordWriterStories *stories)
{
    *stories = WordWriterStories{};
    const struct {
        WordStoryWalk *walk;
        uint32_t story;
    } walks[6] = {
        {&stories->main, WordWalk_main},         {&stories->footnotes, WordWalk_footnotes},
        {&stories->endnotes, WordWalk_endnotes}, {&stories->headers, WordWalk_header},
        {&stories->boxes, WordWalk_textBoxes},   {&stories->headerBoxes, WordWalk_headerTextBoxes}};
    for (const auto &k : walks) {
        k.walk->w = w;
        k.walk->story = k.story;
    }
}

int WordWriter_writeDocument(WordWriter *w)
{
    WordWriterStories st;
    WordWriter_createStories(w, &st);
    WordStoryWalk &main = st.main;
    WordStoryWalk &footnotes = st.footnotes;
    WordStoryWalk &endnotes = st.endnotes;
    WordStoryWalk &headers = st.headers;
    WordStoryWalk &boxes = st.boxes;
    WordStoryWalk &headerBoxes = st.headerBoxes;
    w->fib.fcMin = WordWriter_fibBytes;
    w->pieceCount = 0;
    int err = WordWriter_writeMainText(w, &st);
    if (!err)
        err = writeLaterStories(w, st);
    const WordStoryWalk *const later[5] = {&footnotes, &headers, &endnotes, &boxes, &headerBoxes};
    uint32_t total = 0;
    if (!err)
        err = placeText(w, st, later, &total);
    if (!err)
        err = writePropertyPages(w, st, later);
    if (!err)
        err = WordWriter_writeSepxs(w, main);
    // One Unicode piece over all the text at 1024.
    if (!err)
        err = WordWriter_addPiece(w, 0, total, WordWriter_fibBytes);
    // "1Table" after the style sheet.
    if (!err)
        err = WordWriter_writeTableStream(w, &st);
    // The lists the list paragraphs named.
    if (!err)
        err = WordListTables_write(w);
    if (!err)
        err = writeFieldTables(w, st);
    // The notes' reference and text tables.
    if (!err)
        err = noteTables(w, &main.noteRefs[0], &footnotes, total, pairPlcffndRef, pairPlcffndTxt);
    if (!err)
        err = noteTables(w, &main.noteRefs[1], &endnotes, total, pairPlcfendRef, pairPlcfendTxt);
    if (!err)
        err = padShortStream(w);
    if (!err) {
        w->fib.cbMac = int32_t(uint32_t(Ole_streamSize(w->docStream)) + 1);
        if (w->pictureCount)
            w->fib.flags |= 1u << 3; // fHasPic
    }
    Mem_free(st.headerCps);
    WordWalk_free(&main);
    WordWalk_free(&footnotes);
    WordWalk_free(&endnotes);
    WordWalk_free(&headers);
    WordWalk_free(&boxes);
    WordWalk_free(&headerBoxes);
    return err;
}

void WordWriter_dropKeyIndexes(WordWriter *w)
{
    for (WordKeyIndex *ix : {&w->pictureIndex, &w->pictureKeyIndex, &w->droppedBoxKeyIndex}) {
        Mem_free(ix->slots);
        *ix = WordKeyIndex{};
    }
}

void WordWriter_freeState(WordWriter *w)
{
    WordBinTable_free(&w->chpBins);
    WordBinTable_free(&w->papBins);
    for (uint32_t i = 0; i < w->styleCount; i++) {
        Mem_free(w->styles[i].items);
        Mem_free(w->styles[i].direct);
    }
    Mem_free(w->styles);
    w->styles = nullptr;
    w->styleCount = w->styleCapacity = 0;
    for (uint32_t i = 0; i < w->fontCount; i++)
        Mem_free(w->fonts[i].name);
    Mem_free(w->fonts);
    w->fonts = nullptr;
    w->fontCount = w->fontCapacity = 0;
    Mem_free(w->fontSlots);
    w->fontSlots = nullptr;
    w->fontSlotCount = 0;
    WordWriter_dropKeyIndexes(w);
    Mem_free(w->pictures);
    w->pictures = nullptr;
    Mem_free(w->pictureKeys);
    w->pictureKeys = nullptr;
    w->pictureKeyCount = w->pictureKeyCapacity = 0;
    Mem_free(w->droppedBoxKeys);
    w->droppedBoxKeys = nullptr;
    w->droppedBoxKeyCount = w->droppedBoxKeyCapacity = 0;
    Mem_free(w->pieces);
    w->pieces = nullptr;
    w->pieceCount = w->pieceCapacity = 0;
    Mem_free(w->keyRules);
    Mem_free(w->keySlots);
    w->keyRules = nullptr;
    w->keySlots = nullptr;
    w->keyCount = 0;
    w->pictureCount = w->pictureCapacity = 0;
    WordListTables_free(&w->lists);
}
