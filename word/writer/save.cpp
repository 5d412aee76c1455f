// The save hook of Word documents.
//
// The output goes through the safe save (office/save/safesave.h): the
// temporary file replaces the target only after the writer, the storage
// copy, the compound file's flush and the close all succeeded.
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/stream/bytestream.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "office/ole2/oleprobe.h"
#include "word/reader/wordfonts.h"
#include "document/edr/attach.h"
#include "office/ole2/ole.h"
#include "office/ole2/olewriter.h"
#include "office/pack/pack.h"
#include "office/save/safesave.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "word/reader/build.h"
#include "word/writer/walk.h"
#include "word/writer/writer.h"

namespace {

int Word_saveAddStream(WordWriter *w, const char16_t *name, OleStream **stream)
{
    uint32_t id = 0;
    int err = OleWriter_addStream(w->out, 0, name, &id);
    return err ? err : Ole_streamOpen(w->out, stream, id);
}

// The loader's record on the root node, or null.
WordRootData *rootDataOf(Edr_Doc *doc)
{
    void *data = nullptr;
    Edr_Node *root = Edr_Doc_root(doc);
    if (!root || Edr_Node_getPrivate(doc, root, &data) != Res_ok || !data)
        return nullptr;
    Edr_PrivateDestructor destructor = nullptr;
    if (Edr_Node_getPrivateDestructor(doc, root, &destructor) != Res_ok ||
        destructor != Word_rootDataFree)
        return nullptr;
    return static_cast<WordRootData *>(data);
}

// What the document tree leaves out of the source: tracked changes (shown,
// but not kept as revisions), its comments, and footnotes or endnotes when
// the tree holds none of them (the reader lays each note out in a group of
// its own, which the writer saves as a note again). The save is refused
// rather than writing a file without them: Word_saveLosesRevisions, or
// Word_saveLosesStories plus the stories' kinds, or 0.
int lostStories(WordWriter *w, bool word6)
{
    const WordRootData *loaded = rootDataOf(w->doc);
    if (loaded && loaded->revisions)
        return Word_saveLosesRevisions;
    // The kinds the tree holds notes of, less those of which the loader
    // could not read every note.
    uint32_t held =
        WordWriter_noteKindsHeld(w->doc, Edr_Doc_root(w->doc)) & ~(loaded ? loaded->notesLost : 0u);
    // ccpFtn, ccpAtn and ccpEdn of the FIB's character counts.
    uint8_t counts[24] = {};
    size_t got = 0;
    if (Ole_streamReadAt(w->srcDoc, word6 ? 0x38 : 0x50, sizeof counts, &got, counts) != Res_ok ||
        got != sizeof counts)
        return Res_ok;
    int kinds = 0;
    if (int32_t(Bytes_peekU32Le(counts)) > 0 && !(held & 1))
        kinds |= Word_losesFootnotes;
    if (int32_t(Bytes_peekU32Le(counts + 12)) > 0)
        kinds |= Word_losesComments;
    if (int32_t(Bytes_peekU32Le(counts + 16)) > 0 && !(held & 2))
        kinds |= Word_losesEndnotes;
    return kinds ? Word_saveLosesStories + kinds : Res_ok;
}

// Opens the document's own file for the parts the writer copies. A file
// that is gone is no error (the host asks the user before such a save):
// the document is then written from the tree alone. A file that opens but
// is not a readable Word file is.
int Word_saveOpenSource(WordWriter *w, const Url *source)
{
    VfsHandle *probe = nullptr;
    uint32_t accepted = 0;
    if (!source)
        return Res_ok;
    int opened = Vfs_open(w->ctx, source, Vfs_modeRead, &probe, &accepted);
    // Memory running out is no missing file: a save without the source
    // would lose its drawings.
    if (opened == Res_noMemory)
        return opened;
    if (opened != Res_ok)
        return Res_ok;
    // The probe only showed that the file is there.
    (void)Vfs_close(probe);
    int err = DocType_openOleUrl(w->ctx, source, &w->source, Vfs_modeRead | Vfs_modeSeekable);
    if (err)
        return err;
    uint8_t clsid[16];
    if (Ole_entryGetClsid(w->source, 0, clsid) == Res_ok)
        // The root entry always exists in a new file.
        (void)Ole_entrySetClsid(w->out, 0, clsid);
    err = Ole_streamOpenByName(w->source, &w->srcDoc, 0, u"WordDocument");
    uint8_t head[12];
    size_t got = 0;
    if (!err)
        err = Ole_streamReadAt(w->srcDoc, 0, 12, &got, head) == Res_ok && got == 12
                  ? Res_ok
                  : int(Res_wordNotWord);
    uint16_t ident = 0, version = 0, product = 0, language = 0, nextPage = 0, flags = 0;
    if (!err)
        Pack_read(head, "6s", &ident, &version, &product, &language, &nextPage, &flags);
    if (!err && Word_isWord6Header(ident, version)) {
        w->srcTable = w->srcData = w->srcDoc;
    } else if (!err && ident == Word_identWord97) {
        err = Ole_streamOpenByName(w->source, &w->srcTable, 0,
                                   (flags & Word_flagWhichTblStm) ? u"1Table" : u"0Table");
        // A file without pictures may have no "Data"; memory running out
        // is no missing stream.
        if (!err) {
            int data = Ole_streamOpenByName(w->source, &w->srcData, 0, u"Data");
            if (data == Res_noMemory)
                err = data;
            else if (data != Res_ok)
                w->srcData = nullptr;
        }
    } else if (!err) {
        err = Res_wordNotWord;
    }
    if (!err)
        err = lostStories(w, ident != Word_identWord97);
    return err;
}

void closeSource(WordWriter *w)
{
    if (w->srcData != w->srcDoc)
        // Streams of the source, which is only read: closing unlinks them whatever it answers.
        (void)Ole_streamClose(&w->srcData);
    if (w->srcTable != w->srcDoc)
        (void)Ole_streamClose(&w->srcTable);
    (void)Ole_streamClose(&w->srcDoc);
    w->srcData = w->srcTable = nullptr;
    if (w->source)
        Ole_close(&w->source);
}

// The source's font table as the loader left it on the root node.
int takeFonts(WordWriter *w)
{
    w->rootData = rootDataOf(w->doc);
    if (!w->rootData)
        return Res_ok;
    const WordRootData *d = w->rootData;
    for (uint32_t i = 0; i < d->fontCount; i++) {
        uint32_t index = 0;
        const WordFont &f = d->fonts[i];
        // Every source font keeps its index, a name met twice included:
        // list levels name their fonts by these indexes.
        int err = WordStyles_addFont(w, f.name ? f.name : u"", &index);
        if (err)
            return err;
        WordOutFont &o = w->fonts[index];
        o.flags = uint8_t(f.flags & 0x3F);
        o.weight = f.weight;
        o.chs = f.charset;
        memcpy(o.panose, f.panose, 10);
        for (uint32_t s = 0; s < 6; s++)
            Pack_write(o.signature + 4 * s, "l", f.signature[s]);
    }
    return Res_ok;
}

struct SaveArgs {
    WordWriter *writer;
    const Url *source;
};

// The document's own streams, then every other storage and stream of the
// source, stopping at the first error.
int Word_saveWrite(WordWriter *w)
{
    int err = takeFonts(w);
    if (!err)
        err = WordStyles_writeSheet(w);
    if (!err)
        err = WordWriter_writeDocument(w);
    if (!err)
        err = WordWriter_writeFib(w);
    if (!err)
        err = WordSave_copyOtherStreams(w);
    return err;
}

// Always run, whatever the save's result so far (err): closes the source,
// then flushes and closes the output when one was made. The save's result.
int Word_saveFree(WordWriter *w, int err)
{
    closeSource(w);
    if (w->out) {
        if (!err)
            err = OleWriter_flush(w->out);
        // Closing only unlinks the stream records: their bytes went to the file with the flush.
        (void)Ole_streamClose(&w->docStream);
        (void)Ole_streamClose(&w->tableStream);
        (void)Ole_streamClose(&w->dataStream);
        int closed = OleWriter_close(&w->out);
        if (!err)
            err = closed;
    }
    return err;
}

int writeAll(WordWriter *w, VfsHandle *out, const Url *source)
{
    int err = OleWriter_createOn(out, &w->out, 0);
    if (!err)
        err = Word_saveAddStream(w, u"WordDocument", &w->docStream);
    if (!err)
        err = Word_saveAddStream(w, u"1Table", &w->tableStream);
    if (!err)
        err = Word_saveAddStream(w, u"Data", &w->dataStream);
    if (!err)
        err = Word_saveOpenSource(w, source);
    if (!err)
        err = Word_saveWrite(w);
    return Word_saveFree(w, err);
}

int writeTo(void *argument, VfsHandle *out)
{
    SaveArgs *a = static_cast<SaveArgs *>(argument);
    return writeAll(a->writer, out, a->source);
}

} // namespace

const char *Word_saveErrorText(int code)
{
    static const char *const texts[7] = {
        "the document has footnotes, which saving would lose",
        "the document has endnotes, which saving would lose",
        "the document has footnotes and endnotes, which saving would lose",
        "the document has comments, which saving would lose",
        "the document has footnotes and comments, which saving would lose",
        "the document has endnotes and comments, which saving would lose",
        "the document has footnotes, endnotes and comments, which saving would lose",
    };
    if (code == Word_saveLosesRevisions)
        return "the document has tracked changes, which saving would lose";
    int kinds = code - Word_saveLosesStories;
    return kinds >= 1 && kinds <= 7 ? texts[kinds - 1] : nullptr;
}

void WordPendingMove_free(WordPendingMove *m)
{
    if (!m)
        return;
    Mem_free(m->pictures);
    Mem_free(m->pictureKeys);
    Mem_free(m->droppedBoxKeys);
    Mem_free(m);
}

namespace {

// Makes the reference moves noted in w (its pictures and keys).
void moveRefs(WordWriter *w)
{
    WordWriter_movePictureRefs(w);
    WordWriter_dropBoxRefs(w);
}

// The moves an earlier save to another file left: made when the document
// moved to another file since, dropped otherwise. w is a fresh writer,
// whose lists lend themselves to the moves.
void settlePendingMove(WordWriter *w, WordRootData *d)
{
    WordPendingMove *m = d ? d->pendingMove : nullptr;
    if (!m)
        return;
    d->pendingMove = nullptr;
    if (Edr_Doc_urlChanges(w->doc) != m->urlChanges) {
        w->pictures = m->pictures;
        w->pictureCount = m->pictureCount;
        w->pictureKeys = m->pictureKeys;
        w->pictureKeyCount = m->pictureKeyCount;
        w->droppedBoxKeys = m->droppedBoxKeys;
        w->droppedBoxKeyCount = m->droppedBoxKeyCount;
        // The rules are indexed once for the moves rather than searched
        // for each key (without memory for the index they are searched).
        (void)WordWriter_indexRules(w);
        moveRefs(w);
        // The save indexes the rules afresh with its style sheet.
        Mem_free(w->keyRules);
        Mem_free(w->keySlots);
        w->keyRules = nullptr;
        w->keySlots = nullptr;
        w->keyCount = 0;
        w->pictures = nullptr;
        w->pictureKeys = w->droppedBoxKeys = nullptr;
        w->pictureCount = w->pictureKeyCount = w->droppedBoxKeyCount = 0;
        WordWriter_dropKeyIndexes(w);
    }
    WordPendingMove_free(m);
}

// 1 when both URLs name one local file (or, for URLs that name none, are
// equal).
bool sameFile(EngineContext *context, const Url *a, const Url *b)
{
    char16_t *pa = nullptr, *pb = nullptr;
    bool same;
    if (File_urlToPath(context, a, &pa) == Res_ok && File_urlToPath(context, b, &pb) == Res_ok)
        same = Ustr_cmp(pa, pb) == 0;
    else
        same = Url_equals(a, b);
    Mem_free(pa);
    Mem_free(pb);
    return same;
}

} // namespace

int Word_saveDocument(Edr_Doc *doc, const Url *target)
{
    if (!doc || !target)
        return Res_nullInput;
    WordWriter *w = static_cast<WordWriter *>(Mem_calloc(1, sizeof(WordWriter)));
    if (!w)
        return Res_noMemory;
    WordWriter_initFib(w);
    w->doc = doc;
    w->ctx = Edr_Doc_getApp(doc);
    WordRootData *d = rootDataOf(doc);
    settlePendingMove(w, d);
    // A document made in memory has no file of its own to copy from.
    Url *source = nullptr;
    int err = Edr_Doc_getUrl(doc, &source) == Res_noMemory ? int(Res_noMemory) : Res_ok;
    // Saved to another file, the document keeps reading its own until it
    // moves to the saved one: the moves wait for that (made ready before
    // the save, so that the save cannot succeed without them).
    WordPendingMove *pending = nullptr;
    if (!err && d && source && !sameFile(w->ctx, source, target)) {
        pending = static_cast<WordPendingMove *>(Mem_calloc(1, sizeof(WordPendingMove)));
        if (!pending)
            err = Res_noMemory;
    }
    if (!err) {
        SaveArgs args{w, source};
        err = SafeSave_run(w->ctx, target, writeTo, &args);
    }
    if (!err && pending) {
        pending->urlChanges = Edr_Doc_urlChanges(doc);
        pending->pictures = w->pictures;
        pending->pictureCount = w->pictureCount;
        pending->pictureKeys = w->pictureKeys;
        pending->pictureKeyCount = w->pictureKeyCount;
        pending->droppedBoxKeys = w->droppedBoxKeys;
        pending->droppedBoxKeyCount = w->droppedBoxKeyCount;
        w->pictures = nullptr;
        w->pictureKeys = w->droppedBoxKeys = nullptr;
        w->pictureCount = w->pictureKeyCount = w->droppedBoxKeyCount = 0;
        w->pictureCapacity = w->pictureKeyCapacity = w->droppedBoxKeyCapacity = 0;
        WordWriter_dropKeyIndexes(w);
        d->pendingMove = pending;
        pending = nullptr;
    } else if (!err) {
        // The document reads the saved file from now on (it is its own):
        // its inline pictures name their blocks where this save put them.
        moveRefs(w);
    }
    WordPendingMove_free(pending);
    WordWriter_freeState(w);
    Url_free(source);
    Mem_free(w);
    return err;
}
