// Document properties: identity from the source stream, URLs and the base
// URL switch, the referrer and secure-leave questions, requests and URL
// properties, keyed and numbered groups, fonts and the importer callbacks.
//
// Getters take the tree read lock and hand out copies; setters take the
// write lock and free their copy when the lock cannot be had.
#include <cstring>

#include "core/config/config.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/style/propids.h"
#include "core/style/stylerule.h"
#include "core/task/eventproc.h"
#include "document/edr/docmsg.h"
#include "core/text/strtable.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "document/edr/edr_internal.h"
#include "document/edr/node.h"
#include "document/edr/requests.h"
#include "document/manager/manager.h"
#include "document/types/translate.h"
#include "graphics/image.h"
#include "graphics/imagecodec.h"
#include "document/edr/loadprogress.h"
#include "document/edr/webops.h"
#include "platform/api/engine.h"
#include "platform/api/request.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"

using edr::group;
using edr::isGroup;

namespace {

void postCode(Edr_Doc *doc, int32_t code)
{
    EngineContext *app = doc->app;
    if (!app || !app->eventProc)
        return;
    EventProcCodeMsg m{code, doc, nullptr, 0};
    // A notice that cannot be posted is lost; what it reports is done either way.
    (void)EventProc_postCode(app->eventProc, &m);
}

// Copies n units (n 0: null) into a new string; *ok false when out of memory.
char16_t *dupN(const char16_t *chars, uint32_t n, bool *ok)
{
    *ok = true;
    if (!chars || !n)
        return nullptr;
    char16_t *s = Ustr_dupN(chars, n);
    *ok = s != nullptr;
    return s;
}

int copyString(Edr_Doc *doc, char16_t *const *field, char16_t **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    int err = Res_ok;
    if (*field) {
        *out = Ustr_dup(*field);
        if (!*out)
            err = Res_noMemory;
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

int setString(Edr_Doc *doc, char16_t **field, const char16_t *chars, uint32_t n)
{
    bool ok;
    char16_t *copy = dupN(chars, n, &ok);
    if (!ok)
        return Res_noMemory;
    int err = Edr_Doc_writeLock(doc);
    if (err) {
        Mem_free(copy);
        return err;
    }
    char16_t *old = *field;
    *field = copy;
    Edr_Doc_writeUnlock(doc);
    Mem_free(old);
    return Res_ok;
}

int copyUrl(Edr_Doc *doc, Url *const *field, Url **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    int err = Res_ok;
    if (*field) {
        *out = Url_copy(*field);
        if (!*out)
            err = Res_noMemory;
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

int setWord(Edr_Doc *doc, uint32_t *field, uint32_t value)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    *field = value;
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

uint32_t getWord(Edr_Doc *doc, const uint32_t *field)
{
    Edr_Doc_readLock(doc);
    uint32_t v = *field;
    Edr_Doc_readUnlock(doc);
    return v;
}

// The base for resolution: baseUrl, else url (lent; read lock held).
const Url *baseOf(const Edr_Doc *doc)
{
    return doc->baseUrl ? doc->baseUrl : doc->url;
}

// Rewrites a group's URL as absolute against base (no locking).
struct Rebase {
    const Url *base;
    EngineContext *app;
};

int rebaseGroup(Edr_Node *node, int *, int *, void *context)
{
    Rebase *r = static_cast<Rebase *>(context);
    Edr_GroupExt *ext = group(node)->ext;
    if (!ext || !ext->url || !r->base)
        return 0;
    Url *url = Url_unpack(ext->url);
    if (!url)
        return Res_noMemory;
    Url *abs = Url_resolve(r->base, url);
    Url_free(url);
    if (!abs)
        return Res_noMemory;
    UrlPacked *packed = Url_pack(abs);
    Url_free(abs);
    if (!packed)
        return Res_noMemory;
    Url_free(reinterpret_cast<Url *>(ext->url));
    ext->url = packed;
    return 0;
}

char *latin1(const Url *url)
{
    return url ? Url_toLatin1(url) : nullptr;
}

int findLink(Edr_Node *node, int *stop, int *, void *context)
{
    if (Edr_Node_hasUrl(node)) {
        *static_cast<int *>(context) = 1;
        *stop = 1;
    }
    return 0;
}

// The change notice of a document's requests.
int requestChanged(void *argument)
{
    return Edr_Mgr_queueChange(static_cast<Edr_Doc *>(argument));
}

} // namespace

// ------------------------------------------------------------------ URLs

int Edr_Doc_getUrl(Edr_Doc *doc, Url **out)
{
    return copyUrl(doc, &doc->url, out);
}

int Edr_Doc_setUrl(Edr_Doc *doc, const Url *url)
{
    Url *copy = nullptr;
    if (url && !(copy = Url_copy(url)))
        return Res_noMemory;
    int err = Edr_Doc_writeLock(doc);
    if (err) {
        Url_free(copy);
        return err;
    }
    Url *old = doc->url;
    doc->url = copy;
    doc->urlChanges++;
    Edr_Doc_writeUnlock(doc);
    Url_free(old);
    return Res_ok;
}

uint32_t Edr_Doc_urlChanges(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    uint32_t n = doc->urlChanges;
    Edr_Doc_readUnlock(doc);
    return n;
}

int Edr_Doc_setUrlFromStream(Edr_Doc *doc, VfsHandle *stream)
{
    Url *url = nullptr;
    // Without a handle the URL stays null and the document's is cleared.
    (void)Vfs_getUrl(stream, &url);
    return Edr_Doc_setUrl(doc, url);
}

int Edr_Doc_copyBaseUrl(Edr_Doc *doc, Url **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    const Url *base = baseOf(doc);
    int err = Res_ok;
    if (base && !(*out = Url_copy(base)))
        err = Res_noMemory;
    Edr_Doc_readUnlock(doc);
    return err;
}

int Edr_Doc_getBaseUrl(Edr_Doc *doc, Url **out)
{
    int err = Edr_Doc_copyBaseUrl(doc, out);
    return err || *out ? err : int(Res_noMemory);
}

int Edr_Doc_getBaseUrlOnly(Edr_Doc *doc, Url **out)
{
    return copyUrl(doc, &doc->baseUrl, out);
}

int Edr_Doc_setBaseUrl(Edr_Doc *doc, const Url *url)
{
    Url *copy = nullptr;
    if (url && !(copy = Url_copy(url)))
        return Res_noMemory;
    int err = Edr_Doc_writeLock(doc);
    if (err) {
        Url_free(copy);
        return err;
    }
    Rebase r{baseOf(doc), doc->app};
    err = Edr_Node_walk(rebaseGroup, nullptr, &r, 1, doc->root);
    Url *old = nullptr;
    if (!err) {
        old = doc->baseUrl;
        doc->baseUrl = copy;
        copy = nullptr;
    }
    Edr_Doc_writeUnlock(doc);
    Url_free(old);
    Url_free(copy);
    return err;
}

int Edr_Doc_resolveUrl(Edr_Doc *doc, const char16_t *relative, Url **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    const Url *base = baseOf(doc);
    *out = base ? Url_resolveText(doc->app, relative, base) : Url_new(relative);
    Edr_Doc_readUnlock(doc);
    return *out ? int(Res_ok) : int(Res_noMemory);
}

// --------------------------------------------------------------- identity

int Edr_Doc_getMimeType(Edr_Doc *doc, char16_t **out, uint32_t *id)
{
    if (out)
        *out = nullptr;
    Edr_Doc_readLock(doc);
    int err = Res_ok;
    if (out && doc->mimeType && !(*out = Ustr_dup(doc->mimeType)))
        err = Res_noMemory;
    if (id)
        *id = doc->mimeId;
    Edr_Doc_readUnlock(doc);
    return err;
}

int Edr_Doc_setMimeType(Edr_Doc *doc, const char16_t *mime, uint32_t id)
{
    char16_t *copy = nullptr;
    if (mime && !(copy = Ustr_dup(mime)))
        return Res_noMemory;
    int err = Edr_Doc_writeLock(doc);
    if (err) {
        Mem_free(copy);
        return err;
    }
    char16_t *old = doc->mimeType;
    doc->mimeType = copy;
    doc->mimeId = id;
    Edr_Doc_writeUnlock(doc);
    Mem_free(old);
    postCode(doc, DocMsg_codeMimeTypeSet);
    return Res_ok;
}

uint32_t Edr_Doc_getTypeCodeLocked(Edr_Doc *doc)
{
    return getWord(doc, &doc->typeCode);
}

int Edr_Doc_setTypeCode(Edr_Doc *doc, uint32_t code)
{
    return setWord(doc, &doc->typeCode, code);
}

int64_t Edr_Doc_getSourceInfo4(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    int64_t v = doc->sourceInfo4;
    Edr_Doc_readUnlock(doc);
    return v;
}

uint64_t Edr_Doc_getSourceInfo0(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    uint64_t size = doc->sourceInfo0;
    Edr_Doc_readUnlock(doc);
    return size;
}

void Edr_SourceDetails_free(Edr_SourceDetails *info)
{
    if (!info)
        return;
    for (char16_t *s : info->strings)
        Mem_free(s);
    Mem_free(info);
}

namespace {

Edr_SourceDetails *copyDetails(const char16_t *const strings[4], const uint32_t words[2])
{
    Edr_SourceDetails *c =
        static_cast<Edr_SourceDetails *>(Mem_calloc(1, sizeof(Edr_SourceDetails)));
    if (!c)
        return nullptr;
    for (int i = 0; i < 4; i++) {
        if (strings[i] && !(c->strings[i] = Ustr_dup(strings[i]))) {
            Edr_SourceDetails_free(c);
            return nullptr;
        }
    }
    c->words[0] = words[0];
    c->words[1] = words[1];
    return c;
}

} // namespace

int Edr_Doc_getSourceInfo8(Edr_Doc *doc, Edr_SourceDetails **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    int err = Res_ok;
    if (doc->sourceInfo7 && doc->sourceInfo8) {
        const char16_t *strings[4] = {doc->sourceInfo8->strings[0], doc->sourceInfo8->strings[1],
                                      doc->sourceInfo8->strings[2], doc->sourceInfo8->strings[3]};
        *out = copyDetails(strings, doc->sourceInfo8->words);
        if (!*out)
            err = Res_noMemory;
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

namespace {

// True when a stream information error only says the stream lacks it.
bool infoMissing(int err)
{
    return err == Res_vfsNotAvailable || err == Res_vfsInfoUnknown;
}

} // namespace

int Edr_Doc_setupFromStream(Edr_Doc *doc, VfsHandle *stream)
{
    uint64_t size = 0;
    int64_t modTime = -1;
    const char16_t *mime = nullptr;
    bool haveSize = false, haveModTime = false, haveMime = false;
    uint32_t loadState = 0;
    bool readLoadState = false;
    uintptr_t value = 0;
    int err = Vfs_getInfo(stream, VfsInfo_size, &value);
    if (!err && value) {
        size = *reinterpret_cast<const uint64_t *>(value);
        haveSize = true;
    } else if (err && !infoMissing(err)) {
        goto event;
    }
    err = Vfs_getInfo(stream, VfsInfo_modTime, &value);
    if (!err) {
        modTime = int64_t(value);
        haveModTime = true;
    } else if (!infoMissing(err)) {
        goto event;
    }
    Edr_Doc_readLock(doc);
    haveMime = doc->mimeType != nullptr;
    Edr_Doc_readUnlock(doc);
    if (!haveMime) {
        err = Vfs_getInfo(stream, VfsInfo_mime, &value);
        if (!err)
            mime = reinterpret_cast<const char16_t *>(value);
        else if (!infoMissing(err))
            goto event;
    }
    {
        char16_t *mimeCopy = nullptr;
        if (mime && !(mimeCopy = Ustr_dup(mime)))
            return Res_noMemory;
        err = Edr_Doc_writeLock(doc);
        if (err) {
            Mem_free(mimeCopy);
            return err;
        }
        doc->sourceInfo0 = haveSize ? size : 0;
        if (mimeCopy) {
            Mem_free(doc->mimeType);
            doc->mimeType = mimeCopy;
            doc->mimeId = Mime_typeFromString(mimeCopy, Ustr_len(mimeCopy));
        }
        doc->sourceInfo4 = haveModTime ? modTime : -1;
        Edr_Doc_writeUnlock(doc);
    }
    if (Vfs_getTypeFlags(doc->app, doc->url)) {
        if (Vfs_getInfo(stream, VfsInfo_loadState, &value) == 0) {
            loadState = uint32_t(value);
            readLoadState = true;
            Edr_SourceDetails *copy = nullptr;
            if (loadState) {
                if (Vfs_getInfo(stream, VfsInfo_sourceDetails, &value) == 0 && value) {
                    const VfsSourceDetails *info =
                        reinterpret_cast<const VfsSourceDetails *>(value);
                    copy = copyDetails(info->strings, info->words);
                    // The load state and its details are kept as a pair: a
                    // new state beside the old details would describe
                    // another load.
                    if (!copy)
                        return Res_noMemory;
                }
            }
            Edr_Doc_writeLockWait(doc);
            doc->sourceInfo7 = loadState;
            Edr_SourceDetails *old = doc->sourceInfo8;
            if (copy || !loadState)
                doc->sourceInfo8 = copy;
            else
                old = nullptr;
            Edr_Doc_writeUnlock(doc);
            Edr_SourceDetails_free(old);
        }
    }
    err = Res_ok;
event:
    // Load-state event: 41 without a code-7 answer (or 0), 39 for 1, 40 for
    // 2; a value above 2 posts nothing.
    if (!readLoadState || loadState == 0)
        postCode(doc, DocMsg_codeLoadStateNone);
    else if (loadState == 1)
        postCode(doc, DocMsg_codeLoadState1);
    else if (loadState == 2)
        postCode(doc, DocMsg_codeLoadState2);
    return err;
}

int Edr_Doc_setTargetName(Edr_Doc *doc, const char16_t *chars, uint32_t n)
{
    return setString(doc, &doc->targetName, chars, n);
}

int Edr_Doc_copyTargetName(Edr_Doc *doc, char16_t **out)
{
    return copyString(doc, &doc->targetName, out);
}

int Edr_Doc_setAuxText(Edr_Doc *doc, const char16_t *chars, uint32_t n)
{
    return setString(doc, &doc->auxText, chars, n);
}

int Edr_Doc_copyAuxText(Edr_Doc *doc, char16_t **out)
{
    return copyString(doc, &doc->auxText, out);
}

int Edr_Doc_setCharset(Edr_Doc *doc, uint32_t charset)
{
    return setWord(doc, &doc->charset, charset);
}

uint32_t Edr_Doc_getCharset(Edr_Doc *doc)
{
    return getWord(doc, &doc->charset);
}

// ----------------------------------------------------------- name table

int Edr_Doc_setStringTable(Edr_Doc *doc, StrTable *table)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    StrTable *old = doc->strings;
    doc->strings = table;
    Edr_Doc_writeUnlock(doc);
    if (old != table)
        StrTable_destroy(old);
    return Res_ok;
}

int Edr_Doc_hasStringTable(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    int r = doc->strings != nullptr;
    Edr_Doc_readUnlock(doc);
    return r;
}

int Edr_Doc_internString(Edr_Doc *doc, const char16_t *chars, uint32_t n, uint32_t *id)
{
    *id = 0;
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    bool full = false;
    if (doc->strings && chars) {
        *id = StrTable_internN(doc->strings, chars, n);
        full = !*id && StrTable_isFull(doc->strings);
    }
    Edr_Doc_writeUnlock(doc);
    // A full table is told apart from memory that ran out: a caller can go
    // on without this one name.
    if (full)
        return Res_tableFull;
    return *id ? int(Res_ok) : int(Res_noMemory);
}

int Edr_Doc_internStringZ(Edr_Doc *doc, const char16_t *chars, uint32_t *id)
{
    return Edr_Doc_internString(doc, chars, chars ? uint32_t(Ustr_len(chars)) : 0, id);
}

uint32_t Edr_Doc_findNameN(Edr_Doc *doc, const char16_t *chars, uint32_t n, uint32_t *id)
{
    *id = 0;
    Edr_Doc_readLock(doc);
    if (doc->strings && chars)
        *id = StrTable_findN(doc->strings, chars, n);
    Edr_Doc_readUnlock(doc);
    return *id;
}

uint32_t Edr_Doc_findName(Edr_Doc *doc, const char16_t *chars, uint32_t *id)
{
    return Edr_Doc_findNameN(doc, chars, chars ? uint32_t(Ustr_len(chars)) : 0, id);
}

int Edr_Doc_lookupString(Edr_Doc *doc, uint32_t id, char16_t **out)
{
    *out = nullptr;
    if (!id)
        return Res_ok;
    Edr_Doc_readLock(doc);
    int err = Res_ok;
    if (doc->strings && id <= StrTable_maxId) {
        *out = StrTable_getName(doc->strings, uint16_t(id));
        // No copy of a name the table holds: memory ran out, which must
        // not read as an unknown id.
        const char *name8 = nullptr;
        const char16_t *name16 = nullptr;
        if (!*out) {
            StrTable_entryAt(doc->strings, uint16_t(id), &name8, &name16, nullptr);
            if (name8 || name16)
                err = Res_noMemory;
        }
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

// -------------------------------------------------------------- words

uint32_t Edr_Doc_getStartFlag(Edr_Doc *doc)
{
    return getWord(doc, &doc->startFlag);
}

int Edr_Doc_setStartFlag(Edr_Doc *doc)
{
    return setWord(doc, &doc->startFlag, 1);
}

int Edr_Doc_clearStartFlag(Edr_Doc *doc)
{
    return setWord(doc, &doc->startFlag, 0);
}

int Edr_Doc_setMode348(Edr_Doc *doc, uint32_t mode)
{
    return setWord(doc, &doc->mode, mode);
}

uint32_t Edr_Doc_getMode348(Edr_Doc *doc)
{
    return getWord(doc, &doc->mode);
}

int Edr_Doc_mode348IsNotOne(const Edr_Doc *doc)
{
    return doc->mode != 1;
}

uint32_t Edr_Doc_getDepth(Edr_Doc *doc)
{
    return getWord(doc, &doc->depth);
}

uint32_t Edr_Doc_parentMarkFlag(Edr_Doc *doc)
{
    // Read under the child's lock: a parent that goes clears the pointer
    // under the child's write lock before its record is freed.
    Edr_Doc_readLock(doc);
    uint32_t flag = doc->parent ? doc->parent->markFlag : 1;
    Edr_Doc_readUnlock(doc);
    return flag;
}

int Edr_Doc_markRootChild(Edr_Doc *doc, uint32_t index)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    doc->selectedRootChild = index;
    Edr_Node *c = edr::nthRootChild(doc, index, true);
    if (c) {
        c->flags |= Edr_Node_selectedBit;
        edr::noteRootChange(doc, c);
    }
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

namespace {

// Marks c (null: nothing) as a placeholder page under the write lock, then
// queues the change when asked to.
int markPlaceholderLocked(Edr_Doc *doc, Edr_Node *c, int count)
{
    if (c) {
        c->flags |= Edr_Node_selectedBit;
        edr::noteRootChange(doc, c);
    }
    Edr_Doc_writeUnlock(doc);
    if (c && count)
        // A change whose pass cannot be scheduled now is retried by the next change.
        (void)Edr_Mgr_queueChange(doc);
    return Res_ok;
}

} // namespace

int Edr_Doc_markPlaceholder(Edr_Doc *doc, uint32_t index, int count)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    return markPlaceholderLocked(doc, edr::nthRootChild(doc, index, true), count);
}

int Edr_Doc_appendPlaceholders(Edr_Doc *doc, Edr_Node *parent, uint32_t element, uint32_t count)
{
    // The groups are made, marked and chained while nobody else can see
    // them, then linked as one run: one write lock and one queued change for
    // them all. They are marked before they are linked so that the change
    // scan never sees one unmarked (it would drop its change). The root
    // stays the same for the document's life.
    if (!doc)
        return Res_missingArgument;
    if (!parent)
        return Res_deadNode;
    uint32_t marks = Edr_Node_changedBit;
    if (parent == doc->root)
        marks |= Edr_Node_selectedBit;
    Edr_Node *first = nullptr;
    int err = count ? Edr_Node_newGroupRun(&first, element, count, marks) : int(Res_ok);
    if (!first)
        return err;
    int linked = Edr_Node_insert(doc, parent, Edr_Insert_lastChild, first, nullptr);
    if (linked) {
        while (first) {
            Edr_Node *next = first->next;
            first->next = nullptr;
            Edr_Node_destroy(doc, first);
            first = next;
        }
        return linked;
    }
    return err;
}

uint32_t Edr_Doc_getSelectedRootChild(Edr_Doc *doc)
{
    return getWord(doc, &doc->selectedRootChild);
}

// The window words are read and written by the layout pass while it holds
// the tree's locks: the document's own small lock guards them.
uint32_t Edr_Doc_getLayoutWindow(Edr_Doc *doc, int32_t *centre)
{
    Lock_acquire(&doc->mutex);
    uint32_t section = doc->windowSection;
    if (centre)
        *centre = doc->windowCentre;
    Lock_release(&doc->mutex);
    return section;
}

void Edr_Doc_markLayoutWindow(Edr_Doc *doc, uint32_t index)
{
    Lock_acquire(&doc->mutex);
    doc->windowSection = index + 1;
    Lock_release(&doc->mutex);
}

int Edr_Doc_requestLayoutWindow(Edr_Doc *doc, int32_t centre)
{
    if (!doc)
        return Res_missingArgument;
    Lock_acquire(&doc->mutex);
    bool ask = doc->windowSection && doc->windowCentre != centre;
    if (ask)
        doc->windowCentre = centre;
    Lock_release(&doc->mutex);
    // With nothing changed, the pass lays out every section again.
    return ask ? Edr_Mgr_requestPass(doc) : int(Res_ok);
}

namespace {

// Edr_Doc_dropPage's work on the page group c (null: nothing), under the
// write lock.
void dropChild(Edr_Doc *doc, Edr_Node *c, int drop)
{
    if (c) {
        if (drop && isGroup(c) && group(c)->firstChild) {
            Edr_Node *first = group(c)->firstChild;
            edr::unlinkRun(doc, first, nullptr);
            edr::appendUnlinked(doc, first);
        }
        Edr_Node_setDropped(c, drop);
        c->flags |= Edr_Node_selectedBit;
        edr::noteRootChange(doc, c);
    }
}

} // namespace

int Edr_Doc_dropPage(Edr_Doc *doc, uint32_t index, int drop)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    dropChild(doc, edr::nthRootChild(doc, index, true), drop);
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

int Edr_Doc_dropPageNode(Edr_Doc *doc, Edr_Node *page, int drop)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    dropChild(doc, page && Edr_Node_parent(page) == doc->root ? page : nullptr, drop);
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

int Edr_Doc_setTranslateState(Edr_Doc *doc, uint32_t state)
{
    return setWord(doc, &doc->translateState, state);
}

uint32_t Edr_Doc_getTranslateState(Edr_Doc *doc)
{
    return getWord(doc, &doc->translateState);
}

int Edr_Doc_setHandler(Edr_Doc *doc, Edr_HandlerDesc *handler)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    doc->handler = handler;
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

Edr_HandlerDesc *Edr_Doc_getHandler(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    Edr_HandlerDesc *h = doc->handler;
    Edr_Doc_readUnlock(doc);
    return h;
}

void Edr_Doc_setLoaderData(Edr_Doc *doc, void *data)
{
    Edr_Doc_writeLockWait(doc);
    doc->loaderData = data;
    Edr_Doc_writeUnlock(doc);
}

void *Edr_Doc_getLoaderData(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    void *d = doc->loaderData;
    Edr_Doc_readUnlock(doc);
    return d;
}

void Edr_Doc_setSourceStream(Edr_Doc *doc, VfsHandle *stream)
{
    Lock_acquire(&doc->mutex);
    doc->sourceStream = stream;
    Lock_release(&doc->mutex);
}

void Edr_Doc_setLoadStats(Edr_Doc *doc, LoadProgress *stats)
{
    Edr_Doc_writeLockWait(doc);
    doc->loadStats = stats;
    Edr_Doc_writeUnlock(doc);
}

LoadProgress *Edr_Doc_getLoadStats(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    LoadProgress *s = doc->loadStats;
    Edr_Doc_readUnlock(doc);
    return s;
}

int Edr_Doc_chargeLoad(Edr_Doc *doc, uint32_t done, uint32_t total)
{
    if (!doc || !doc->loadStats)
        return Res_ok;
    int err = LoadProgress_addTotal(doc->loadStats, 4, int32_t(total));
    if (err)
        return err;
    return LoadProgress_addDone(doc->loadStats, 4, int32_t(done));
}

uint32_t Edr_Doc_getMarkFlagLocked(Edr_Doc *doc)
{
    return getWord(doc, &doc->markFlag);
}

void Edr_Doc_setMarkFlag(Edr_Doc *doc, uint32_t on)
{
    Edr_Doc_writeLockWait(doc);
    doc->markFlag = on;
    Edr_Doc_writeUnlock(doc);
}

void Edr_Doc_orFlags(Edr_Doc *doc, uint32_t bits)
{
    Edr_Doc_writeLockWait(doc);
    doc->extraFlags |= bits;
    Edr_Doc_writeUnlock(doc);
}

uint32_t Edr_Doc_getFlags(Edr_Doc *doc)
{
    return getWord(doc, &doc->extraFlags);
}

void Edr_Doc_setStopFlag(Edr_Doc *doc)
{
    Edr_Doc_writeLockWait(doc);
    doc->stopFlag = 1;
    Edr_Doc_writeUnlock(doc);
}

uint32_t Edr_Doc_getStopFlag(Edr_Doc *doc)
{
    if (!doc)
        return 0;
    Edr_Doc_readLock(doc);
    uint32_t flag = doc->stopFlag;
    Edr_Doc_readUnlock(doc);
    return flag;
}

uint32_t Edr_Doc_getSpare(Edr_Doc *doc)
{
    return getWord(doc, &doc->spare);
}

void Edr_Doc_setSpare(Edr_Doc *doc, uint32_t word)
{
    if (doc)
        doc->spare = word;
}

int Edr_Doc_setFeatureFlags(Edr_Doc *doc, uint32_t bits)
{
    if (!doc)
        return Res_ok;
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    doc->featureFlags |= bits;
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

int Edr_Doc_testFlags(Edr_Doc *doc, uint32_t bits)
{
    if (!doc)
        return 0;
    return (getWord(doc, &doc->featureFlags) & bits) == bits;
}

// ------------------------------------------------------------- callbacks

void Edr_Doc_setCallbackA(Edr_Doc *doc, Edr_SaveFn fn)
{
    Edr_Doc_writeLockWait(doc);
    doc->callbackA = fn;
    Edr_Doc_writeUnlock(doc);
}

int Edr_Doc_callA(Edr_Doc *doc, const Url *target)
{
    Edr_Doc_readLock(doc);
    Edr_SaveFn fn = doc->callbackA;
    Edr_Doc_readUnlock(doc);
    return fn ? fn(doc, target) : int(Res_noSaveCallback);
}

int Edr_Doc_hasCallbackA(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    int r = doc->callbackA != nullptr;
    Edr_Doc_readUnlock(doc);
    return r;
}

void Edr_Doc_setNodeTest(Edr_Doc *doc, Edr_NodeTestFn fn)
{
    Edr_Doc_writeLockWait(doc);
    doc->nodeTest = fn;
    Edr_Doc_writeUnlock(doc);
}

int Edr_Doc_testNode(Edr_Doc *doc, intptr_t word, intptr_t *out)
{
    Edr_Doc_readLock(doc);
    int err = doc->nodeTest ? doc->nodeTest(doc, word, out) : int(Res_noNodeTest);
    Edr_Doc_readUnlock(doc);
    return err;
}

int Edr_Doc_hasNodeTest(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    int r = doc->nodeTest != nullptr;
    Edr_Doc_readUnlock(doc);
    return r;
}

void Edr_Doc_setGridFinder(Edr_Doc *doc, Edr_GridFinderFn finder, Edr_GridWordFn word)
{
    if (!doc)
        return;
    Edr_Doc_writeLockWait(doc);
    doc->gridFinder = finder;
    doc->gridWord = word;
    Edr_Doc_writeUnlock(doc);
}

namespace {

// The first grid record under the node of a (the root for 0), walking with
// the installed finder; the caller holds the tree lock. Null when there is
// no finder or no record.
void *docpropsGridRecord(Edr_Doc *doc, intptr_t a)
{
    Edr_Node *start = a ? reinterpret_cast<Edr_Node *>(a) : doc->root;
    if (!doc->gridFinder || !start)
        return nullptr;
    Edr_GridFind find{doc, nullptr};
    int stop = 0;
    // A finder that fails leaves nothing found.
    if (Edr_Node_walkCore(doc, doc->gridFinder, nullptr, 0, 0, &find, &stop, start) != Res_ok)
        return nullptr;
    return find.found;
}

// The word b of the record found (the write lock held), or null.
uint32_t *docpropsGridWord(Edr_Doc *doc, intptr_t a, intptr_t b)
{
    void *record = docpropsGridRecord(doc, a);
    return record && doc->gridWord ? doc->gridWord(record, b) : nullptr;
}

} // namespace

int Edr_Doc_findGridRecord(Edr_Doc *doc, void **out, intptr_t a, intptr_t)
{
    if (out)
        *out = nullptr;
    if (!doc || !out)
        return Res_missingArgument;
    Edr_Doc_readLock(doc);
    *out = docpropsGridRecord(doc, a);
    Edr_Doc_readUnlock(doc);
    return *out ? Res_ok : Res_notFound;
}

int Edr_Doc_takeGridWord(Edr_Doc *doc, uint32_t *out, intptr_t a, intptr_t b)
{
    if (out)
        *out = 0;
    if (!doc || !out)
        return Res_missingArgument;
    int err = Edr_Doc_writeLock(doc);
    if (err != Res_ok)
        return err;
    uint32_t *word = docpropsGridWord(doc, a, b);
    if (word) {
        *out = *word;
        *word = 0;
    }
    Edr_Doc_writeUnlock(doc);
    return word ? Res_ok : Res_notFound;
}

int Edr_Doc_setGridWord(Edr_Doc *doc, uint32_t value, intptr_t a, intptr_t b)
{
    if (!doc)
        return Res_missingArgument;
    int err = Edr_Doc_writeLock(doc);
    if (err != Res_ok)
        return err;
    uint32_t *word = docpropsGridWord(doc, a, b);
    if (word)
        *word = value;
    Edr_Doc_writeUnlock(doc);
    return word ? Res_ok : Res_notFound;
}

void Edr_Doc_setGridUpdates(Edr_Doc *doc, Edr_GridUpdatesFn fn)
{
    if (!doc)
        return;
    Edr_Doc_writeLockWait(doc);
    doc->gridUpdates = fn;
    Edr_Doc_writeUnlock(doc);
}

int Edr_Doc_collectTypeUpdates(Edr_Doc *doc, void **taken)
{
    *taken = nullptr;
    if (!doc)
        return Res_ok;
    // Most documents have nothing to take: they are not held up for it.
    Edr_Doc_readLock(doc);
    bool wanted = doc->typeCode == Edr_typeCodeSpreadsheet && doc->gridUpdates;
    Edr_Doc_readUnlock(doc);
    if (!wanted)
        return Res_ok;
    int err = Edr_Doc_writeLock(doc);
    if (err != Res_ok)
        return err;
    if (doc->typeCode == Edr_typeCodeSpreadsheet && doc->gridUpdates)
        if (void *record = docpropsGridRecord(doc, 0))
            doc->gridUpdates(record, taken, Edr_gridUpdatesTake);
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

void Edr_Doc_endTypeUpdates(Edr_Doc *doc, void *taken, int laidOut)
{
    if (!doc || !taken || !doc->gridUpdates)
        return;
    // The write lock waits for every reader, a render drawing one of the
    // pages laid out before the pass among them (a page found holds the
    // read lock until it is released), so nothing still draws what goes.
    Edr_Doc_writeLockWait(doc);
    if (laidOut) {
        doc->gridUpdates(nullptr, &taken, Edr_gridUpdatesFree);
        Edr_Doc_writeUnlock(doc);
        return;
    }
    // What the shown pages may still lend goes back to the record it came
    // from; without one (the tree lost it meanwhile) nothing can show it.
    void *record = docpropsGridRecord(doc, 0);
    doc->gridUpdates(record, &taken, record ? Edr_gridUpdatesRestore : Edr_gridUpdatesFree);
    Edr_Doc_writeUnlock(doc);
}

void Edr_Doc_setAncestorTest(Edr_Doc *doc, Edr_AncestorTestFn fn)
{
    Edr_Doc_writeLockWait(doc);
    doc->ancestorTest = fn;
    Edr_Doc_writeUnlock(doc);
}

int Edr_Doc_testNodeChain(Edr_Doc *doc, Edr_Node *node, int *flag)
{
    Edr_Doc_readLock(doc);
    int err = Res_noAncestorTest;
    if (doc->ancestorTest) {
        *flag = 1;
        err = doc->ancestorTest(doc, node, flag);
        while (!err && *flag && node && node->parentNode) {
            Edr_Node *parent = node->parentNode;
            // A count at its maximum stays there and the node is never freed, so the reference
            // holds either way.
            (void)Edr_Node_addRefLocked(doc, parent);
            err = doc->ancestorTest(doc, parent, flag);
            Edr_Node_dropRefLocked(doc, parent);
            node = parent;
        }
    }
    Edr_Doc_readUnlock(doc);
    return err;
}

EngineContext *Edr_Doc_queryApp(Edr_Doc *doc)
{
    return doc ? doc->app : nullptr;
}

// --------------------------------------------------------------- parents

// The parent pointer holds no reference: a parent that goes lets go of
// its child (clearing the pointer) under the child's write lock before its
// record is freed. So the reference is taken while the child's read lock
// is still held; taken after, the parent could be freed in between.
void Edr_Doc_getParentDoc(Edr_Doc *doc, Edr_Doc **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    Edr_Doc_tryAddRef(doc->parent, out);
    Edr_Doc_readUnlock(doc);
}

void Edr_Doc_getParentView(Edr_Doc **out, Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    Edr_Doc_getView(out, doc->parent);
    Edr_Doc_readUnlock(doc);
}

namespace {

struct HostSearch {
    const Edr_Doc *child;
    Edr_Node *found;
};

int findHost(Edr_Node *node, int *stop, int *, void *context)
{
    HostSearch *s = static_cast<HostSearch *>(context);
    if (Edr_Node_type(node) == Edr_NodeType_subdoc &&
        Edr_Node_subdocPayload(node)->child == s->child) {
        s->found = node;
        *stop = 1;
    }
    return 0;
}

} // namespace

// The node is looked for in the parent's tree under the parent's read lock
// (with a reference on the parent, taken safely): the child's own pointer
// to it may name a node the parent has already let go and freed, and the
// child's lock cannot be held while the parent's is taken.
void Edr_Doc_getHostNode(Edr_Doc *doc, Edr_Node **out)
{
    *out = nullptr;
    Edr_Doc *parent = nullptr;
    Edr_Doc_getParentDoc(doc, &parent);
    if (!parent)
        return;
    Edr_Doc_readLock(parent);
    HostSearch search{doc, nullptr};
    // The search visitor never fails.
    (void)Edr_Node_walk(findHost, nullptr, &search, 0, parent->root);
    if (search.found && Edr_Node_addRefLocked(parent, search.found) == 0)
        *out = search.found;
    Edr_Doc_readUnlock(parent);
    Edr_Doc_release(parent);
}

void Edr_Doc_findMarkedAncestor(Edr_Doc *doc, Edr_Doc **out)
{
    *out = nullptr;
    Edr_Doc *cur = nullptr;
    Edr_Doc_tryAddRef(doc, &cur);
    while (cur) {
        if (Edr_Doc_getMarkFlagLocked(cur)) {
            *out = cur;
            return;
        }
        Edr_Doc *parent = nullptr;
        Edr_Doc_getParentDoc(cur, &parent);
        Edr_Doc_release(cur);
        cur = parent;
    }
}

int Edr_Doc_hasLinks(Edr_Doc *doc, int *flag)
{
    *flag = 0;
    Edr_Doc_readLock(doc);
    int err = Edr_Node_walk(findLink, nullptr, flag, 1, doc->root);
    Edr_Doc_readUnlock(doc);
    return err;
}

int Edr_Doc_touchPages(Edr_Doc *doc)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    for (Edr_Node *c = group(doc->root)->firstChild; c; c = c->next) {
        Edr_Node *leaf = c;
        while (isGroup(leaf) && group(leaf)->firstChild)
            leaf = group(leaf)->firstChild;
        edr::markChanged(doc, leaf);
    }
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

int Edr_Doc_isPageOnDemand(Edr_Doc *doc)
{
    Edr_Doc_readLock(doc);
    int r = (doc->featureFlags & Edr_featurePageOnDemand) && doc->pageOnDemand;
    Edr_Doc_readUnlock(doc);
    return r;
}

int Edr_Doc_callImageHook(Edr_Doc *doc, void *cell, intptr_t a, intptr_t b)
{
    if (!doc)
        return 0;
    Lock_acquire(&doc->hookLock);
    int r = doc->imageHook ? doc->imageHook(doc->hookContext, cell, a, b) : 0;
    Lock_release(&doc->hookLock);
    return r;
}

int Edr_Doc_imagesEnabled(EngineContext *context)
{
    if (context && context->imageSuppression && context->imageSuppression[0])
        return 0;
    return Config_getIntA(context, context ? context->config : nullptr, u"Core", "EnableImages",
                          1) != 0;
}

uint32_t Edr_Doc_getSecureLeaveAnswer(Edr_Doc *doc)
{
    return getWord(doc, &doc->secureLeaveAnswer);
}

int Edr_Doc_setSecureLeaveAnswer(Edr_Doc *doc, uint32_t answer)
{
    return setWord(doc, &doc->secureLeaveAnswer, answer);
}

// ---------------------------------------------- referrer and secure leave

int Edr_Doc_referrerAllowed(Edr_Doc *doc, const Url *from, const Url *to)
{
    EngineContext *app = doc->app;
    if (!Vfs_getTypeFlags(app, from) || !Vfs_getTypeFlags(app, to) || Url_getClass(from) == 2)
        return 0;
    Edr_Doc_writeLockWait(doc);
    uint32_t policy = doc->referrerPolicy;
    Edr_Doc_writeUnlock(doc);
    if (policy == Edr_referrerUnread) {
        uint32_t setting =
            Config_getIntA(app, app->config, nullptr, "Vexlan_httpReferrerPolicy", 0);
        if (setting == 0) {
            policy = 0;
        } else if (setting == 2) {
            HostQuestion q{1, {latin1(from), latin1(to)}, 0};
            policy = 1;
            if (q.texts[0] && q.texts[1] && Edr_Web_askQuestion(app, app->eventProc, &q) == 0 &&
                q.answer == 1)
                policy = 0;
            Mem_free(q.texts[0]);
            Mem_free(q.texts[1]);
        } else {
            policy = 1;
        }
        Edr_Doc_writeLockWait(doc);
        doc->referrerPolicy = policy;
        Edr_Doc_writeUnlock(doc);
    }
    return policy == 0;
}

int Edr_Doc_confirmLeaveSecure(EngineContext *context, Edr_Doc *doc, const Url *target,
                               int askAgain)
{
    Url *docUrl = nullptr;
    if (Edr_Doc_getUrl(doc, &docUrl) != 0 || !docUrl)
        return 0;
    int result = 1;
    if (Url_getScheme(docUrl) == UrlScheme_https && Url_getScheme(target) != UrlScheme_https) {
        if (Sem_waitStoppable(&doc->questionSem) != 0) {
            Url_free(docUrl);
            return 0;
        }
        uint32_t answer = Edr_Doc_getSecureLeaveAnswer(doc);
        if (answer == 2) {
            result = 1;
        } else if (answer == 1 && !askAgain) {
            result = 0;
        } else {
            HostQuestion q{3, {latin1(docUrl), nullptr}, 0};
            result =
                q.texts[0] &&
                Edr_Web_askQuestion(context, context ? context->eventProc : nullptr, &q) == 0 &&
                q.answer == 1;
            Mem_free(q.texts[0]);
            Edr_Doc_writeLockWait(doc);
            doc->secureLeaveAnswer = result ? 2 : 1;
            Edr_Doc_writeUnlock(doc);
        }
        // Every path after a successful wait gives the question back.
        Sem_signal(&doc->questionSem);
    }
    Url_free(docUrl);
    return result;
}

// -------------------------------------------------------------- requests

int Edr_Doc_makeRequestUrl(Edr_Doc *doc, const char16_t *relative, Url **out)
{
    *out = nullptr;
    int err = Edr_Doc_resolveUrl(doc, relative, out);
    if (err)
        return err;
    Url *docUrl = nullptr;
    err = Edr_Doc_getUrl(doc, &docUrl);
    if (err) {
        // A failure leaves the caller nothing to free.
        Url_free(*out);
        *out = nullptr;
        return err;
    }
    if (!docUrl)
        return Res_ok;
    if (Edr_Doc_referrerAllowed(doc, docUrl, *out)) {
        char *text = Url_toLatin1(docUrl);
        if (!text) {
            // A request that should name its referrer is not made without it.
            Url_free(docUrl);
            Url_free(*out);
            *out = nullptr;
            return Res_noMemory;
        }
        Url_setCstr(*out, text);
    }
    Url_setClass(*out, Url_getClass(docUrl));
    Url_free(docUrl);
    return Res_ok;
}

int Edr_Doc_addRequest(Edr_Doc *doc, Request *request)
{
    if (!request)
        return Res_missingArgument;
    Edr_Doc_readLock(doc);
    bool hasUrl = doc->url != nullptr;
    Edr_Doc_readUnlock(doc);
    if (hasUrl && Edr_Doc_imagesEnabled(doc->app)) {
        for (StyleRule *r = Request_firstItem(request); r; r = Request_nextItem(request, r)) {
            int err = Edr_Doc_resolveUrlProps(doc, request, r, PropId_backgroundImage);
            if (!err)
                err = Edr_Doc_resolveUrlProps(doc, request, r, PropId_listStyleImage);
            if (err)
                return err;
        }
    }
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    Request_addRef(request);
    err = DocRequests_append(doc->requests, request);
    Edr_Doc_writeUnlock(doc);
    if (err) {
        Request_release(request);
        return err;
    }
    Request_setCallback(request, doc, requestChanged);
    // A change whose pass cannot be scheduled now is retried by the next change.
    (void)Edr_Mgr_queueChange(doc);
    return Res_ok;
}

int Edr_Doc_getRequest(Edr_Doc *doc, Request *previous, Request **out)
{
    *out = nullptr;
    Edr_Doc_readLock(doc);
    Request *r =
        previous ? Request_nextOfDoc(doc->requests, previous) : Request_firstOfDoc(doc->requests);
    Edr_Doc_readUnlock(doc);
    *out = r;
    return Res_ok;
}

int Edr_Doc_requestHasProp(Edr_Doc *doc, uint32_t key, uint32_t property, int *out)
{
    *out = 0;
    Request *r = nullptr;
    int err = Edr_Doc_getRequest(doc, nullptr, &r);
    while (!err && r && !*out) {
        Request_lock(r);
        for (StyleRule *rule = Request_firstItem(r); rule && !*out;
             rule = Request_nextItem(r, rule))
            if (StyleRule_firstKey(rule) == key && StyleRule_findProp(rule, property))
                *out = 1;
        Request_unlock(r);
        Request *next = nullptr;
        err = Edr_Doc_getRequest(doc, r, &next);
        Request_release(r);
        r = next;
    }
    Request_release(r);
    return err;
}

int Edr_Doc_resolveUrlProps(Edr_Doc *doc, Request *request, StyleRule *list, uint32_t property)
{
    if (!list)
        return Res_ok;
    StylePropItem *item = StyleRule_findProp(list, property);
    if (!item)
        return Res_ok;
    uint32_t target =
        property == PropId_listStyleImage ? PropId_listImageRef : PropId_backgroundImageRef;
    Prop value;
    Prop_zero(&value);
    if (item->value.type == PropType_none) {
        Prop_setInt(&value, target, 0);
    } else if (item->value.type == PropType_ustr) {
        char16_t *text = Prop_dupUstr(&item->value);
        if (!text)
            return Res_noMemory;
        Url *url = nullptr;
        const Url *reqUrl = request ? Request_getUrl(request) : nullptr;
        if (reqUrl) {
            url = Url_resolveText(doc->app, text, reqUrl);
        } else {
            int err = Edr_Doc_resolveUrl(doc, text, &url);
            if (err)
                url = nullptr;
        }
        Mem_free(text);
        if (!url)
            return Res_noMemory;
        uint32_t number = 0;
        Edr_Node *g = nullptr;
        int err = Edr_Doc_getNumberedGroup(doc, &number, &g);
        if (!err) {
            const int32_t placement[5] = {96, 0, 0, 0, 0};
            // The new node is queued on the load queue like any other
            // image the document asks for; layout draws it once decoded.
            err = Edr_Node_createImageKind(doc, g, Edr_Insert_lastChild, nullptr, url, placement,
                                           524, 0);
            Edr_Node_release(doc, g);
        }
        Url_free(url);
        if (err)
            return err;
        Prop_setInt(&value, target, int32_t(number));
    } else {
        return Res_ok;
    }
    value.flags = item->value.flags;
    int changed = 0;
    return StyleRule_setProp(list, &value, &changed);
}

// ---------------------------------------------------- keyed and numbered

namespace {

// The first slot of a word in a table of size slots (a power of two).
uint32_t wordSlot(uint64_t word, uint32_t size)
{
    uint64_t h = word * 0x9E3779B97F4A7C15u;
    return uint32_t(h >> 32) & (size - 1);
}

uint32_t keySlot(intptr_t key, uint32_t size)
{
    return wordSlot(uint64_t(key), size);
}

uint32_t nodeSlot(const Edr_Node *node, uint32_t size)
{
    return wordSlot(uint64_t(reinterpret_cast<uintptr_t>(node)), size);
}

// Puts an entry into the key table, which has a free slot.
void slotKeyed(Edr_KeyedGroup **table, uint32_t size, Edr_KeyedGroup *e)
{
    uint32_t i = keySlot(e->key, size);
    while (table[i])
        i = (i + 1) & (size - 1);
    table[i] = e;
}

// Puts a node into the node table, which has a free slot.
void slotKeyedNode(Edr_Node **table, uint32_t size, Edr_Node *node)
{
    uint32_t i = nodeSlot(node, size);
    while (table[i])
        i = (i + 1) & (size - 1);
    table[i] = node;
}

// The entry of a key, or null. Keys are unique in the list (an entry is
// made only for a key not found), so the table's answer is the list's
// first match.
Edr_KeyedGroup *findKeyed(const Edr_Doc *doc, intptr_t key)
{
    uint32_t size = doc->keyedIndexSize;
    if (size) {
        for (uint32_t i = keySlot(key, size); doc->keyedIndex[i]; i = (i + 1) & (size - 1))
            if (doc->keyedIndex[i]->key == key)
                return doc->keyedIndex[i];
    }
    if (doc->keyedUnindexed)
        for (Edr_KeyedGroup *e = doc->keyedGroups; e; e = e->next)
            if (e->key == key)
                return e;
    return nullptr;
}

// Indexes a new entry, already at the head of the list: the table doubles
// (every listed entry put in afresh) before it would be more than half
// full. When it cannot grow, the entry goes in while a slot is left to end
// every search, else it stays in the list alone.
void indexKeyed(Edr_Doc *doc, Edr_KeyedGroup *e)
{
    doc->keyedCount++;
    uint32_t size = doc->keyedIndexSize;
    if (uint64_t(doc->keyedCount) * 2 > size && size <= UINT32_MAX / 4) {
        uint32_t grown = size ? size * 2 : 64;
        auto *table = static_cast<Edr_KeyedGroup **>(Mem_calloc(grown, sizeof(Edr_KeyedGroup *)));
        if (table) {
            for (Edr_KeyedGroup *g = doc->keyedGroups; g; g = g->next)
                slotKeyed(table, grown, g);
            Mem_free(doc->keyedIndex);
            doc->keyedIndex = table;
            doc->keyedIndexSize = grown;
            doc->keyedUnindexed = 0;
            return;
        }
    }
    uint32_t indexed = doc->keyedCount - 1 - doc->keyedUnindexed;
    if (uint64_t(indexed) + 1 < size)
        slotKeyed(doc->keyedIndex, size, e);
    else
        doc->keyedUnindexed++;
}

// Indexes a group node just put into a slot of a listed entry, as
// indexKeyed does an entry.
void indexKeyedNode(Edr_Doc *doc, Edr_Node *node)
{
    doc->keyedNodeCount++;
    uint32_t size = doc->keyedNodeIndexSize;
    if (uint64_t(doc->keyedNodeCount) * 2 > size && size <= UINT32_MAX / 4) {
        uint32_t grown = size ? size * 2 : 64;
        auto *table = static_cast<Edr_Node **>(Mem_calloc(grown, sizeof(Edr_Node *)));
        if (table) {
            for (const Edr_KeyedGroup *g = doc->keyedGroups; g; g = g->next)
                for (Edr_Node *n : g->groups)
                    if (n)
                        slotKeyedNode(table, grown, n);
            Mem_free(doc->keyedNodeIndex);
            doc->keyedNodeIndex = table;
            doc->keyedNodeIndexSize = grown;
            doc->keyedNodeUnindexed = 0;
            return;
        }
    }
    uint32_t indexed = doc->keyedNodeCount - 1 - doc->keyedNodeUnindexed;
    if (uint64_t(indexed) + 1 < size)
        slotKeyedNode(doc->keyedNodeIndex, size, node);
    else
        doc->keyedNodeUnindexed++;
}

} // namespace

const Edr_KeyedGroup *Edr_Doc_keyedGroupOf(const Edr_Doc *doc, intptr_t key)
{
    return doc ? findKeyed(doc, key) : nullptr;
}

int Edr_Doc_isKeyedGroupNode(const Edr_Doc *doc, const Edr_Node *node)
{
    if (!doc || !node)
        return 0;
    uint32_t size = doc->keyedNodeIndexSize;
    if (size) {
        for (uint32_t i = nodeSlot(node, size); doc->keyedNodeIndex[i]; i = (i + 1) & (size - 1))
            if (doc->keyedNodeIndex[i] == node)
                return 1;
    }
    if (doc->keyedNodeUnindexed)
        for (const Edr_KeyedGroup *k = doc->keyedGroups; k; k = k->next)
            for (const Edr_Node *g : k->groups)
                if (g == node)
                    return 1;
    return 0;
}

int Edr_Doc_getKeyedGroup(Edr_Doc *doc, intptr_t key, uint32_t slot, Edr_Node **out)
{
    *out = nullptr;
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    Edr_KeyedGroup *e = findKeyed(doc, key);
    if (!e) {
        e = static_cast<Edr_KeyedGroup *>(Mem_calloc(1, sizeof(Edr_KeyedGroup)));
        if (!e) {
            Edr_Doc_writeUnlock(doc);
            return Res_noMemory;
        }
        e->key = key;
        e->next = doc->keyedGroups;
        doc->keyedGroups = e;
        indexKeyed(doc, e);
    }
    uint32_t s = (slot == 1 || slot == 2) ? slot : 0;
    if (!e->groups[s]) {
        err = Edr_Node_newGroup(&e->groups[s], 0);
        if (!err && e->groups[s])
            indexKeyedNode(doc, e->groups[s]);
    }
    if (!err)
        err = Edr_Node_addRefLocked(doc, e->groups[s]);
    if (!err)
        *out = e->groups[s];
    Edr_Doc_writeUnlock(doc);
    return err;
}

namespace {

// The first slot of a number in a table of size slots (a power of two).
uint32_t numberSlot(uint32_t number, uint32_t size)
{
    uint32_t h = number * 0x9E3779B1u;
    return (h ^ (h >> 16)) & (size - 1);
}

// Puts an entry into the table, which has a free slot.
void slotNumbered(Edr_NumberedGroup **table, uint32_t size, Edr_NumberedGroup *e)
{
    uint32_t i = numberSlot(e->number, size);
    while (table[i])
        i = (i + 1) & (size - 1);
    table[i] = e;
}

// The entry of a number, or null.
Edr_NumberedGroup *findNumbered(const Edr_Doc *doc, uint32_t number)
{
    if (number == 0)
        return nullptr;
    uint32_t size = doc->numberedIndexSize;
    if (size) {
        for (uint32_t i = numberSlot(number, size); doc->numberedIndex[i]; i = (i + 1) & (size - 1))
            if (doc->numberedIndex[i]->number == number)
                return doc->numberedIndex[i];
    }
    if (doc->numberedUnindexed)
        for (Edr_NumberedGroup *e = doc->numberedGroups; e; e = e->next)
            if (e->number == number)
                return e;
    return nullptr;
}

// Indexes a new entry, already at the head of the list: the table doubles
// (every listed entry put in afresh) before it would be more than half
// full. When it cannot grow, the entry goes in while a slot is left to end
// every search, else it stays in the list alone.
void indexNumbered(Edr_Doc *doc, Edr_NumberedGroup *e)
{
    doc->numberedCount++;
    if (e->number > doc->numberedLargest)
        doc->numberedLargest = e->number;
    uint32_t size = doc->numberedIndexSize;
    if (uint64_t(doc->numberedCount) * 2 > size && size <= UINT32_MAX / 4) {
        uint32_t grown = size ? size * 2 : 64;
        auto *table =
            static_cast<Edr_NumberedGroup **>(Mem_calloc(grown, sizeof(Edr_NumberedGroup *)));
        if (table) {
            for (Edr_NumberedGroup *g = doc->numberedGroups; g; g = g->next)
                slotNumbered(table, grown, g);
            Mem_free(doc->numberedIndex);
            doc->numberedIndex = table;
            doc->numberedIndexSize = grown;
            doc->numberedUnindexed = 0;
            return;
        }
    }
    uint32_t indexed = doc->numberedCount - 1 - doc->numberedUnindexed;
    if (uint64_t(indexed) + 1 < size)
        slotNumbered(doc->numberedIndex, size, e);
    else
        doc->numberedUnindexed++;
}

} // namespace

Edr_Node *Edr_Doc_numberedGroupOf(const Edr_Doc *doc, uint32_t number)
{
    const Edr_NumberedGroup *e = doc ? findNumbered(doc, number) : nullptr;
    return e ? e->group : nullptr;
}

int Edr_Doc_getNumberedGroup(Edr_Doc *doc, uint32_t *number, Edr_Node **out)
{
    *out = nullptr;
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    uint32_t n = *number;
    if (n == 0) {
        // The next number follows the largest one held, not the newest:
        // after groups asked for by number out of order, the newest
        // one's successor may be taken already and would hand out a group
        // that belongs to someone else.
        if (doc->numberedLargest == UINT32_MAX) {
            Edr_Doc_writeUnlock(doc);
            return Res_tableFull;
        }
        n = doc->numberedLargest + 1;
    }
    // A new number is held by no group yet.
    Edr_NumberedGroup *e = *number ? findNumbered(doc, n) : nullptr;
    if (!e) {
        e = static_cast<Edr_NumberedGroup *>(Mem_calloc(1, sizeof(Edr_NumberedGroup)));
        if (!e) {
            Edr_Doc_writeUnlock(doc);
            return Res_noMemory;
        }
        e->number = n;
        e->next = doc->numberedGroups;
        doc->numberedGroups = e;
        indexNumbered(doc, e);
    }
    if (!e->group)
        err = Edr_Node_newGroup(&e->group, 0);
    if (!err)
        err = Edr_Node_addRefLocked(doc, e->group);
    if (!err) {
        *out = e->group;
        *number = n;
    }
    Edr_Doc_writeUnlock(doc);
    return err;
}

int Edr_Doc_addFont(Edr_Doc *doc, void *font)
{
    int err = Edr_Doc_writeLock(doc);
    if (err)
        return err;
    if (doc->fontCount == doc->fontCapacity) {
        uint32_t cap = doc->fontCapacity ? doc->fontCapacity * 2 : 8;
        void *grown = Mem_realloc(doc->fonts, cap * sizeof(void *));
        if (!grown) {
            Edr_Doc_writeUnlock(doc);
            return Res_noMemory;
        }
        doc->fonts = static_cast<void **>(grown);
        doc->fontCapacity = cap;
    }
    doc->fonts[doc->fontCount++] = font;
    Edr_Doc_writeUnlock(doc);
    return Res_ok;
}

int ImageCodecs_registerBuiltin(EngineContext *context)
{
    ImageCodec *(*const getters[])() = {Gif_createCodec, Jpeg_createCodec, Bmp_createCodec,
                                        Wbmp_createCodec, Png_createCodec};
    // A getter answers null only when memory ran out: the registration
    // reports it (1) and the codecs after it are not registered.
    for (auto get : getters) {
        int err = Plugin_register(context, get());
        if (err)
            return err;
    }
    return Res_ok;
}
