// Saving the open document under a path the user chose.
//
// The entry point copies the path on the GUI thread and posts the save to
// the application thread, which answers with notification codes: 0 when
// posted, then 1 and the outcome (19 saved, 20 failed, 21 declined).
//
// A new target is written in place (removed again when the document fails
// to write it). An existing target is never touched before its
// replacement is complete: the document writes a temporary file beside it,
// in the same directory, which is then renamed over the target. A failed
// save leaves the original as it was and no temporary file behind.
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "core/text/charset.h"
#include "core/text/cstr.h"
#include "core/text/ustr.h"
#include "document/edr/doc.h"
#include "platform/api/app.h"
#include "platform/api/appqueue.h"
#include "platform/api/editing.h"
#include "viewer/api/editing.h"
#include "platform/url/file.h"
#include "platform/url/url.h"
#include "platform/vfs/vfs.h"
#include "viewer/pageview/fvdisplay.h"
#include "viewer/hostquery.h"
#include "viewer/viewer.h"

namespace {

// 1 when url opens in mode (the stream is closed again).
bool opens(EngineContext *context, const Url *url, uint32_t mode)
{
    VfsHandle *stream = nullptr;
    uint32_t accepted = 0;
    if (Vfs_open(context, url, mode, &stream, &accepted) != Res_ok)
        return false;
    // The stream was only read or probed: a failed close loses nothing.
    (void)Vfs_close(stream);
    return true;
}

// The directory of a file URL's file as a file URL ("file://root" and the
// local directory), where the temporary file of a save goes. Null without
// memory or for a URL that maps to no local path.
char16_t *directoryOf(EngineContext *context, const Url *url)
{
    char16_t *path = nullptr;
    if (File_urlToPath(context, url, &path) != Res_ok)
        return nullptr;
    char16_t *slash = Ustr_rchr(path, u'/');
    if (slash)
        *slash = 0;
    // A prefix that cannot be grown is freed here: a failed append leaves
    // it with the caller.
    char16_t *prefix = Ustr_dup(u"file://root");
    char16_t *directory = prefix ? Ustr_appendDup(prefix, slash ? path : u"/.") : nullptr;
    if (!directory)
        Mem_free(prefix);
    Mem_free(path);
    return directory;
}

void discardSave(void *block)
{
    EngineInstance *instance =
        reinterpret_cast<EngineInstance *>(static_cast<intptr_t *>(block)[1]);
    Mem_free(reinterpret_cast<char *>(static_cast<intptr_t *>(block)[3]));
    App_notifyHost(Fv_fromApp(instance), App_noticeDone);
}

// Writes the document over an existing target through a temporary file
// in the target's directory. 19 or 20; *reason is the result code that
// made the save fail.
int32_t replaceTarget(EngineContext *context, Edr_Doc *doc, const Url *target, int *reason)
{
    // The target must be writable; opening it for appending tells so
    // without cutting it short.
    *reason = Res_fileCannotOpen;
    if (!opens(context, target, Vfs_modeAppend))
        return App_noticeSaveFailed;
    *reason = Res_noMemory;
    char16_t *directory = directoryOf(context, target);
    if (!directory)
        return App_noticeSaveFailed;
    // The temporary file takes the target's permission bits through the
    // descriptor it was made with, so that nothing changes them by its
    // name later (the name, in a shared folder, may lead elsewhere by
    // then).
    Url *temp = nullptr;
    VfsHandle *made = nullptr;
    int r = File_createTempStream(context, directory, u"save", &temp, &made);
    Mem_free(directory);
    if (r == Res_ok) {
        r = File_takeModeOf(context, made, target);
        int closed = Vfs_close(made);
        if (r == Res_ok)
            r = closed;
        if (r != Res_ok) {
            (void)Vfs_urlOp15(context, temp); // tidying up: the failure is what is reported
            Url_free(temp);
        }
    }
    *reason = r;
    if (r != Res_ok)
        return App_noticeSaveFailed;
    int32_t code = App_noticeSaveFailed;
    r = Edr_Doc_callA(doc, temp);
    // The finished file takes the target's place and its permission bits.
    if (r == Res_ok)
        r = File_replace(context, temp, target);
    *reason = r;
    if (r == Res_ok)
        code = App_noticeSaved;
    else
        // Removing the temporary file is tidying up; the failed save is what is reported.
        (void)Vfs_urlOp15(context, temp);
    Url_free(temp);
    return code;
}

// Writes the document to a target that does not exist yet. 19 or 20;
// *reason as above.
int32_t writeTarget(EngineContext *context, Edr_Doc *doc, const Url *target, int *reason)
{
    *reason = Res_fileCannotOpen;
    if (!opens(context, target, Vfs_modeWrite))
        return App_noticeSaveFailed;
    // The file is the user's: it gets the permission bits of a new file of
    // theirs, which the document's own replacing of it keeps.
    (void)File_setNewFileMode(context, target);
    *reason = Edr_Doc_callA(doc, target);
    if (*reason == Res_ok)
        return App_noticeSaved;
    // Removing the half-written file is tidying up; the failed save is what is reported.
    (void)Vfs_urlOp15(context, target);
    return App_noticeSaveFailed;
}

} // namespace

void App_notifySaveOutcome(FvViewer *viewer, int32_t code, int32_t reason)
{
    if (!viewer || !viewer->context)
        return;
    // A file that could not be made, written or renamed says why.
    int32_t system = 0;
    if (code == App_noticeSaveFailed &&
        (reason == Res_fileCannotOpen || reason == Res_fileWrite || reason == Res_fileRename))
        system = AlienFile_lastError(viewer->context);
    EditNotice notice{code, reason, system};
    App_sendRequest(viewer->context->instance, App_requestNotify, &notice);
}

void App_notifyHost(FvViewer *viewer, int32_t code)
{
    App_notifySaveOutcome(viewer, code, 0);
}

int App_checkSourceFile(FvViewer *viewer, Edr_Doc *doc, int32_t *code)
{
    if (!viewer || !doc)
        return Res_nullInput;
    if (!(doc->extraFlags & 2))
        return Res_ok;
    Url *url = nullptr;
    int r = Edr_Doc_getUrl(doc, &url);
    VfsHandle *stream = nullptr;
    uint32_t accepted = 0;
    if (r == Res_ok)
        r = url ? Vfs_open(viewer->context, url, Vfs_modeRead, &stream, &accepted)
                : int(Res_nullInput);
    if (r == Res_ok)
        // The stream was only read or probed: a failed close loses nothing.
        (void)Vfs_close(stream);
    Url_free(url);
    // The document's own file is gone or unreadable: saving may lose what
    // only it held, so the user is asked first.
    if (r != Res_ok && !HostQuery_ask(viewer, 0, HostQuery_confirmLoss, nullptr, nullptr, nullptr))
        *code = App_noticeSaveDeclined;
    return r;
}

int App_saveDocumentAs(EngineInstance *instance, const char *path)
{
    FvViewer *viewer = Fv_fromApp(instance);
    if (!viewer)
        return 0;
    char *copy = nullptr;
    if (path && *path) {
        copy = Cstr_dup(path);
        if (!copy) {
            App_notifyHost(viewer, App_noticeDone);
            return 0;
        }
    }
    App_notifyHost(viewer, App_noticeBusy);
    // A refused post runs the discard routine, which frees the copy and
    // sends code 1.
    return App_postCallHeld(instance, App_runSaveAs, copy, discardSave) == 0 ? 1 : 0;
}

void App_runSaveAs(EngineInstance *instance, void *argument)
{
    char *path = static_cast<char *>(argument);
    FvViewer *viewer = Fv_fromApp(instance);
    EngineContext *ctx = viewer ? viewer->context : nullptr;
    int32_t code = App_noticeSaveFailed;
    int reason = Res_nullInput;
    Edr_Doc *doc = nullptr;
    int32_t index = -1;
    Url *named = nullptr, *target = nullptr;
    // A name that the engine maps onto its own devices (a memory block, the
    // built-in files) is not a place a save can go: refused before any file
    // is touched, as the file system would see another path of that name.
    if (path && File_isDeviceName(path)) {
        reason = Res_fileCannotOpen;
        Mem_free(path);
        App_notifyHost(viewer, App_noticeDone);
        App_notifySaveOutcome(viewer, code, reason);
        return;
    }
    // A target that is a symbolic link is saved through it: the file it
    // leads to is replaced, and the link stays.
    if (path && viewer && viewer->page && viewer->page->pageView &&
        Edr_Fwd_findSubdocPage(viewer->page->pageView, &doc, &index) && doc &&
        Url_newFromUserString(path, &named, 1) == Res_ok &&
        (reason = File_followLinks(ctx, named, &target)) == Res_ok) {
        reason = Res_nullInput;
        AlienFile_clearError(ctx);
        int32_t check = 0;
        // Only the answer in check matters: a source that cannot be opened has been asked about.
        (void)App_checkSourceFile(viewer, doc, &check);
        if (check == App_noticeSaveDeclined)
            code = check;
        else if (opens(ctx, target, Vfs_modeRead))
            code = replaceTarget(ctx, doc, target, &reason);
        else
            code = writeTarget(ctx, doc, target, &reason);
        // The document now lives at the target. A URL that cannot be
        // stored (no memory) leaves the old one: the file is saved all
        // the same.
        if (code == App_noticeSaved) {
            (void)Edr_Doc_setUrl(doc, named);
            if (viewer->editMode)
                viewer->editMode->modified = 0;
        }
    }
    Url_free(target);
    Url_free(named);
    Mem_free(path);
    App_notifyHost(viewer, App_noticeDone);
    App_notifySaveOutcome(viewer, code, code == App_noticeSaveFailed ? reason : 0);
}
