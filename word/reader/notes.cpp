// Footnotes and endnotes of a Word document.
//
// The main text holds a note's reference as special character 2 at the CP
// that the kind's reference table lists; the note's own text, in the
// footnote or endnote sub-document, starts with the same character. Both
// show the note's number. The notes are laid out after the main text, the
// footnotes first; each note's paragraphs go into a block group of its own,
// and the groups and the numbers' text groups are marked so that a save
// writes them back as notes.
#include "word/reader/notes.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "document/edr/attach.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/ole2/ole.h"
#include "word/reader/build.h"
#include "word/reader/drawing.h"
#include "word/reader/listnum.h"
#include "word/reader/word.h"

struct WordNotes {
    WordPlex refs[WordNote_kinds];    // CPs of the references, a 2-byte FRD each
    WordPlex texts[WordNote_kinds];   // CPs where each note's text starts
    uint32_t formats[WordNote_kinds]; // number formats (Word number-format codes)
    uint32_t lost;                    // kinds of which a note could not be read (bits)
};

namespace {

// FIB pairs of the reference and text tables; the sub-documents.
constexpr uint32_t noteRefPair[WordNote_kinds] = {2, 46};
constexpr uint32_t noteTextPair[WordNote_kinds] = {3, 47};
constexpr uint32_t noteSubdoc[WordNote_kinds] = {1, 5};

WordNotes *notesOf(WordReader *r)
{
    return r->load ? r->load->notes : nullptr;
}

// The notes of kind that have both a reference and a text.
uint32_t noteCount(const WordNotes *n, uint32_t kind)
{
    uint32_t refs = n->refs[kind].count, texts = n->texts[kind].count;
    return refs < texts ? refs : texts;
}

void noteMarkFree(void *data)
{
    Mem_free(data);
}

} // namespace

int Word_readNotes(WordReader *r)
{
    if (!r->load)
        return Res_ok;
    WordNotes *n = static_cast<WordNotes *>(Mem_calloc(1, sizeof(WordNotes)));
    if (!n)
        return Res_noMemory;
    r->load->notes = n;
    // The number formats: words of their own near the end of a Word 97
    // DOP (nfcFtnRef at 492, nfcEdnRef at 494), bit fields of the word at
    // 0x36 in older files.
    const WordFcLcb &dop = r->fib.pairs[WordPair_dop];
    uint8_t words[4] = {};
    size_t got = 0;
    if (r->fib.wIdent == Word_identWord97 && dop.lcb >= 496 && r->tableStream &&
        Ole_streamReadAt(r->tableStream, uint64_t(uint32_t(dop.fc)) + 492, 4, &got, words) ==
            Res_ok &&
        got == 4) {
        n->formats[WordNote_footnote] = Bytes_peekU16Le(words);
        n->formats[WordNote_endnote] = Bytes_peekU16Le(words + 2);
    } else {
        uint32_t formats = Bytes_peekU16Le(r->load->dop.base + 0x36);
        n->formats[WordNote_footnote] = (formats >> 2) & 0xF;
        n->formats[WordNote_endnote] = (formats >> 6) & 0xF;
    }
    for (uint32_t kind = 0; kind < WordNote_kinds; kind++) {
        int err = Word_readPlex(r, noteRefPair[kind], 2, &n->refs[kind]);
        if (!err)
            err = Word_readPlex(r, noteTextPair[kind], 0, &n->texts[kind]);
        if (err == Res_noMemory)
            return err;
        if (err) {
            // A table the stream cuts short: this kind is shown without notes.
            Word_plexFree(&n->refs[kind]);
            Word_plexFree(&n->texts[kind]);
        }
    }
    return Res_ok;
}

void Word_notesFree(WordReader *r)
{
    WordNotes *n = notesOf(r);
    if (!n)
        return;
    for (uint32_t kind = 0; kind < WordNote_kinds; kind++) {
        Word_plexFree(&n->refs[kind]);
        Word_plexFree(&n->texts[kind]);
    }
    Mem_free(n);
    r->load->notes = nullptr;
}

int Word_noteAt(WordReader *r, uint32_t cp, uint32_t *kind, uint32_t *index)
{
    const WordNotes *n = notesOf(r);
    if (!n)
        return Res_wordNotFound;
    if (r->subdoc == 0) {
        for (uint32_t k = 0; k < WordNote_kinds; k++) {
            // The references ascend: a binary search finds the CP.
            uint32_t lo = 0, hi = noteCount(n, k);
            while (lo < hi) {
                uint32_t mid = lo + (hi - lo) / 2;
                uint32_t at = Word_plexCp(&n->refs[k], mid);
                if (at == cp) {
                    *kind = k;
                    *index = mid;
                    return Res_ok;
                }
                if (at < cp)
                    lo = mid + 1;
                else
                    hi = mid;
            }
        }
        return Res_wordNotFound;
    }
    for (uint32_t k = 0; k < WordNote_kinds; k++) {
        if (r->subdoc != noteSubdoc[k] || cp < r->subdocStart[r->subdoc])
            continue;
        uint32_t relative = cp - r->subdocStart[r->subdoc];
        for (uint32_t i = 0, count = noteCount(n, k); i < count; i++)
            if (Word_plexCp(&n->texts[k], i) == relative) {
                *kind = k;
                *index = i;
                return Res_ok;
            }
    }
    return Res_wordNotFound;
}

int Word_noteNumber(WordReader *r, uint32_t kind, uint32_t index, char16_t **out)
{
    // The number formats of the document properties: words of their own
    // near the end of a Word 97 DOP (nfcFtnRef, nfcEdnRef), bit fields of
    // the word at 0x36 in older files.
    const WordNotes *n = notesOf(r);
    uint32_t format = n ? n->formats[kind < WordNote_kinds ? kind : 0] : 0;
    return ListNum_wordFormatText(int32_t(index < 0x7FFFFFFF ? index + 1 : index), format, out);
}

void Word_noteFormats(WordReader *r, uint32_t formats[2])
{
    const WordNotes *n = notesOf(r);
    formats[WordNote_footnote] = n ? n->formats[WordNote_footnote] : 0;
    formats[WordNote_endnote] = n ? n->formats[WordNote_endnote] : WordNumFormat_lowerRoman;
}

uint32_t Word_notesLost(WordReader *r)
{
    const WordNotes *n = notesOf(r);
    return n ? n->lost : 0;
}

int Word_buildNotes(WordSectionContext *last, WordReader *r)
{
    WordNotes *n = notesOf(r);
    if (!n || !last || !last->group)
        return Res_ok;
    WordNodeBuilder *b = last->builder;
    Edr_Doc *doc = b->doc;
    // The notes' groups are blocks.
    uint32_t style = 0;
    WordPropList list;
    Word_propListInit(&list);
    int err = Word_propAdd(&list, 34, WordValue_keyword, 39, r);
    if (!err)
        err = Word_styleIntern(&list, &style, r);
    Word_propListClear(&list);
    for (uint32_t kind = 0; kind < WordNote_kinds && !err; kind++) {
        uint32_t subdoc = noteSubdoc[kind];
        uint32_t base = r->subdocStart[subdoc], limit = r->subdocStart[subdoc + 1];
        for (uint32_t i = 0, count = noteCount(n, kind); i < count && !err; i++) {
            uint32_t start = base + Word_plexCp(&n->texts[kind], i);
            uint32_t end = base + Word_plexCp(&n->texts[kind], i + 1);
            if (end > limit)
                end = limit;
            if (start >= end)
                continue;
            WordSectionContext *story = nullptr;
            if ((err = Word_storyContextNew(b, &last->sep, &story)) != Res_ok)
                break;
            err = Edr_Node_createGroup(doc, last->group, Edr_Insert_lastChild, 0, &story->group);
            if (!err)
                err = Word_nodeSetStyle(doc, story->group, 0, style);
            if (!err)
                err = Word_noteMarkNode(doc, story->group,
                                        kind == WordNote_footnote ? WordNoteRole_footnote
                                                                  : WordNoteRole_endnote);
            r->subdoc = subdoc;
            int built = err ? err : Word_buildRange(start, end, story, r);
            r->subdoc = 0;
            if (built && built != Res_noMemory && built != Res_stopRequested) {
                // A note that cannot be read is left out of the text.
                n->lost |= 1u << kind;
                if (story->group) {
                    // The removal takes the reference the story held.
                    built = Edr_Node_remove(doc, story->group);
                    story->group = nullptr;
                }
            }
            err = built;
            Word_sectionEnd(story);
        }
    }
    return err;
}

int Word_noteMarkNode(Edr_Doc *doc, Edr_Node *node, uint32_t role)
{
    uint32_t *data = static_cast<uint32_t *>(Mem_malloc(sizeof(uint32_t)));
    if (!data)
        return Res_noMemory;
    *data = role;
    int err = Edr_Node_setPrivate(doc, node, data, noteMarkFree);
    if (err)
        Mem_free(data);
    return err;
}

uint32_t Word_noteRole(Edr_Doc *doc, Edr_Node *node)
{
    if (!node || Edr_Node_type(node) != Edr_NodeType_group)
        return WordNoteRole_none;
    Edr_PrivateDestructor destructor = nullptr;
    void *data = nullptr;
    if (Edr_Node_getPrivateDestructor(doc, node, &destructor) != Res_ok ||
        destructor != noteMarkFree || Edr_Node_getPrivate(doc, node, &data) != Res_ok || !data)
        return WordNoteRole_none;
    return *static_cast<const uint32_t *>(data);
}
