// The host services of the GUI program.
//
// Every service runs on whichever engine thread calls it, one at a time,
// and never touches a widget: it records what the GUI thread reads after
// its engine call returns, or posts a custom event to the bridge object.
#include <QCoreApplication>
#include <QFileInfo>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/result.h"
#include "core/time/localeset.h"
#include "document/edit/editdata.h"
#include "fonts/fontengine.h"
#include "host/guihost.h"
#include "host/qalien.h"
#include "host/toolkit/toolkit.h"
#include "platform/api/app.h"
#include "app/screenreq.h"
#include "platform/api/command.h"
#include "platform/api/editing.h"
#include "viewer/api/editing.h"
#include "platform/api/engine.h"
#include "viewer/api/forward.h"
#include "spreadsheet/engineentry.h"
#include "spreadsheet/formula/funcnames.h"
#include "platform/api/hostevent.h"
#include "platform/api/search.h"
#include "viewer/api/search.h"
#include "viewer/hostquery.h"
#include "viewer/reports.h"
#include "viewer/viewer.h"

namespace {

// Counts the heap blocks handed out by guiMemoryMalloc and not yet given back through
// guiReleaseBlock, as HostGui_blocksHeld reports it. It is atomic because the services can run on
// any engine thread.
std::atomic<int64_t> blocksHeld{0};
// Room for a five-character language code and its terminator. HostGui_setLanguageCode cuts a
// longer code to five characters, and guiConfigure hands this text to the engine's locale.
char languageCode[6] = "en-gb";

// The engine asks for archive entries in batches of this size.
constexpr int32_t listBatch = 32;

// The bridge object is read through the host's owner cell, so the result is null when there is no
// host, no cell, or the cell is empty. Every post to the GUI goes through this, so posting stops
// once the cell is cleared.
QObject *bridgeOf(HostContext *host)
{
    return host && host->ownerCell ? static_cast<QObject *>(*host->ownerCell) : nullptr;
}

// Milliseconds from the monotonic clock, which does not jump when the wall clock is set.
// guiTimerGetMs measures its elapsed time from this.
int64_t monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Each dispose function is paired with the payload type posted with it. The event calls it, or
// HostEvent_post calls it at once when no bridge exists.
void disposeScroll(void *p)
{
    delete static_cast<FvScrollReport *>(p);
}

void disposeString(void *p)
{
    delete static_cast<QString *>(p);
}

void disposeEntry(void *p)
{
    delete static_cast<DirEntry *>(p);
}

void disposeEditData(void *p)
{
    delete static_cast<Gui::EditData *>(p);
}

// Frees a record made by copyEditingRecord: each duplicated font name, the two arrays, then the
// calloc'd block. Only the first fontCount names are freed, which is why the copy raises fontCount
// as each name succeeds.
void disposeEditingRecord(void *p)
{
    auto *block = static_cast<EditModeReport *>(p);
    for (int i = 0; block->fontNames && i < block->fontCount; i++)
        free(block->fontNames[i]);
    free(block->fontNames);
    free(block->palette);
    free(block);
}

// A one-shot alert: dropped while another is on its way.
void postAlertOnce(HostContext *host, const char *key)
{
    // Without host data nothing is posted. The alertPending flag stays set once raised here, so a
    // second call is dropped until something else clears the flag.
    GuiHostData *data = HostGui_data(host);
    if (!data || data->alertPending)
        return;
    data->alertPending = 1;
    HostEvent_postAlert(host, HostGui_text("Core", key));
}

void alert(HostContext *host, const char *key)
{
    HostEvent_postAlert(host, HostGui_text("Core", key));
}

void error(HostContext *host, const char *key)
{
    HostEvent_postError(host, HostGui_text("Core", key));
}

// An error about the document that failed to load: the alert's text, then
// the file and why, when the engine told why.
void loadError(HostContext *host, GuiHostData *data, const char *key)
{
    // Example: when the key translates to the alert's text and loadFailure holds "a.doc: the file
    // does not exist.", the error shows both on two lines. The failure text is cleared, so the
    // next load error does not repeat it.
    QString text = HostGui_text("Core", key);
    if (data && !data->loadFailure.isEmpty())
        text += QLatin1Char('\n') + data->loadFailure;
    if (data)
        data->loadFailure.clear();
    HostEvent_postError(host, text);
}

// ------------------------------------------------------------ requests

void editNotification(HostContext *host, GuiHostData *data, const EditNotice *notice)
{
    // Turns one edit notice from the engine into events for the GUI, calls back into the engine,
    // or both. Codes not listed are ignored.
    EngineInstance *engine = host->instance;
    HostEngineCalls &calls = HostGui_engineCalls();
    const int32_t code = notice->code;
    switch (code) {
    case 0: HostEvent_postValue(host, EvBusy, 1); break;
    case 1: HostEvent_postValue(host, EvBusy, 0); break;
    // Codes 4 and 22 make the host start an edit itself through secondaryAction, unless the
    // edit-mode report suppressed editing. editFailurePending records that the edit was host-made,
    // so a later failure (35) or contents request ends quietly.
    case 4:
        // The desktop's selections are copied, not edited.
        if (data->keepSelection)
            break;
        [[fallthrough]];
    case 22:
        if (!data->editSuppression) {
            data->editFailurePending = 1;
            calls.secondaryAction(engine);
        }
        break;
    case 6:
    case 7:
    case 23: calls.primaryAction(engine); break;
    case 8: alert(host, "RES_ALERT_NOTHINGSELECTED"); break;
    case 16: error(host, "RES_ALERT_FAILEDTODESELECT"); break;
    case 19: HostEvent_postValue(host, EvSaved, 1); break;
    case 20: {
        // The reason goes before the event that shows it.
        std::lock_guard<std::mutex> hold(data->saveLock);
        // The reason and system error are written under saveLock before EvSaved is posted. The GUI
        // then reads them once through HostGui_takeSaveFailure when it handles the event.
        data->saveReason = notice->reason;
        data->saveSystemError = notice->systemError;
        HostEvent_postValue(host, EvSaved, 0);
        break;
    }
    case 24: alert(host, "RES_ALERT_GOTOFAILED"); break;
    case 25: alert(host, "RES_ALERT_INVALIDGOTO"); break;
    case 26: alert(host, "RES_ALERT_GOTOERROR"); break;
    case 28: alert(host, "RES_ALERT_COULDNOTINSERTHERE"); break;
    case 29: alert(host, "RES_ALERT_COULDNOTINSERTMAX"); break;
    case 30: error(host, "RES_ALERT_FAILEDTOINSERT"); break;
    case 33: error(host, "RES_ALERT_FAILEDTODELETE"); break;
    case 35:
        // A failed edit that the host itself started (4 or 22) ends quietly.
        if (data->editFailurePending) {
            data->editFailurePending = 0;
            break;
        }
        // A copy of a selection that holds no text copies nothing and says
        // nothing; the edit ends as after a copy.
        if (data->copyPending.exchange(0)) {
            calls.primaryAction(engine);
            break;
        }
        // Any other failed edit leaves the edit through primaryAction and then tells the user.
        calls.primaryAction(engine);
        error(host, "RES_ALERT_FAILEDTOEDIT");
        break;
    case 40: error(host, "RES_ALERT_INVALIDFONTSIZE"); break;
    case 43: error(host, "RES_ALERT_FAILEDTOUPDATE"); break;
    case 44: HostEvent_post(host, EvReopen, nullptr); break;
    case 45: HostEvent_post(host, EvConfirm, nullptr); break;
    case 48: alert(host, "RES_ALERT_DOCNOTEDITABLE"); break;
    case 4096: error(host, "RES_ALERT_ERRORINFORMULA"); break;
    case 4097: alert(host, "RES_ALERT_FORMULAUNSUPPORTED"); break;
    case 4098: alert(host, "RES_ALERT_CIRCULARDEPENDENCY"); break;
    case 4099: alert(host, "RES_ALERT_ARRAYNOTSUPPORTED"); break;
    case 4100:
        HostEvent_post(host, EvResetEditing, nullptr);
        alert(host, "RES_ALERT_FORMULASUNSUPPORTED");
        break;
    default: break;
    }
}

void searchNotification(HostContext *host, const SearchReport *report)
{
    // Reports with direction 0x10002 are dropped whole, whatever their outcome.
    if (!report || report->direction == 0x10002)
        return;
    EngineInstance *engine = host->instance;
    HostEngineCalls &calls = HostGui_engineCalls();
    switch (report->outcome) {
    // For this outcome the search goes on through searchFollowUp, and the GUI learns through
    // EvSearchWrapped, which it shows as searchWrapped.
    case 0x10000:
        calls.searchFollowUp(engine);
        HostEvent_post(host, EvSearchWrapped, nullptr);
        break;
    case 0x10001: HostEvent_post(host, EvSearchEnded, nullptr); break;
    // Both outcomes go straight on to the next match without telling the GUI.
    case 0x10002:
    case 0x10004: calls.searchNext(engine); break;
    // The search is cancelled before the error is posted, so the engine does not keep searching
    // behind the message.
    case 0x10003:
        calls.searchCancel(engine);
        error(host, "RES_ALERT_SEARCHERROR");
        break;
    default: break;
    }
}

// A deep copy of the editing-mode report for the GUI (null without memory).
EditModeReport *copyEditingRecord(const EditModeReport *record)
{
    // The GUI gets its own copy because the engine's record, and the strings it points at, belong
    // to the engine. The copy is made with calloc so that disposeEditingRecord can free it with
    // free.
    auto *copy = static_cast<EditModeReport *>(calloc(1, sizeof(EditModeReport)));
    if (!copy)
        return nullptr;
    *copy = *record;
    // The copied pointers and counts are cleared first, so a failure part-way frees only what this
    // copy owns and never the engine's arrays.
    copy->fontNames = nullptr;
    copy->palette = nullptr;
    copy->fontCount = 0;
    copy->paletteCount = 0;
    bool ok = true;
    if (record->fontNames && record->fontCount > 0) {
        copy->fontNames = static_cast<char **>(calloc(size_t(record->fontCount), sizeof(char *)));
        ok = copy->fontNames != nullptr;
        for (int i = 0; ok && i < record->fontCount; i++) {
            copy->fontNames[i] = strdup(record->fontNames[i] ? record->fontNames[i] : "");
            ok = copy->fontNames[i] != nullptr;
            // The count follows each successful strdup, so disposeEditingRecord frees exactly the
            // names made. A null name becomes an empty string.
            copy->fontCount = i + 1;
        }
    }
    if (ok && record->palette && record->paletteCount > 0) {
        copy->palette =
            static_cast<uint32_t *>(malloc(sizeof(uint32_t) * size_t(record->paletteCount)));
        ok = copy->palette != nullptr;
        if (ok) {
            memcpy(copy->palette, record->palette, sizeof(uint32_t) * size_t(record->paletteCount));
            copy->paletteCount = record->paletteCount;
        }
    }
    // A failed allocation anywhere undoes the whole copy, and the caller then posts nothing.
    if (!ok) {
        disposeEditingRecord(copy);
        return nullptr;
    }
    return copy;
}

int dialogAlignment(uint32_t code)
{
    // Maps the engine's alignment code to the dialog's 0, 1, 2: 0x10001 gives 0, 0x10002 gives 2,
    // and any other code gives 1 (centre).
    return code == 0x10001 ? 0 : code == 0x10002 ? 2 : 1;
}

// The dialog's record for an edit request.
Gui::EditData *makeEditData(const EditData *r)
{
    // A null text gives an empty string rather than a null QString.
    auto *d = new Gui::EditData;
    d->text = r->text ? QString::fromUtf8(r->text) : QString(QLatin1String(""));
    // The record counts as a cell's only when it carries a format string and bit 0x100 of kind is
    // set. The number format is read only then.
    d->isCell = r->formatString && (r->kind & 0x100);
    if (d->isCell)
        d->numberFormat = QString::fromUtf8(r->formatString);
    d->fontIndex = r->fontIndex;
    d->extra1 = int(r->extra1);
    d->extra2 = int(r->extra3);
    d->size = r->fontSize;
    d->colour = r->colourIndex;
    // Without bit 4 the highlight is -2, which the dialog takes as not offered.
    d->highlight = (r->kind & 4) ? r->colourIndex2 : -2;
    d->hAlign = dialogAlignment(r->hAlign);
    d->vAlign = dialogAlignment(r->vAlign);
    d->flag = r->extra2 != 0;
    d->editable = r->formulaUnreadable == 0;
    d->bold = r->styleFlags & 1;
    d->italic = r->styleFlags & 2;
    d->strike = r->styleFlags & 16;
    d->underline = r->styleFlags & 4;
    d->doubleUnderline = r->styleFlags & 8;
    d->title =
        (r->kind & 1) && r->cellRef ? QString::fromUtf8(r->cellRef) : QString(QLatin1String(""));
    // Column width and row height are passed on only when bits 0x200 and 0x400 are set. Otherwise
    // they are -1, which EditData reads as none.
    d->width = (r->kind & 0x200) ? int(r->columnWidth) : -1;
    d->height = (r->kind & 0x400) ? int(r->rowHeight) : -1;
    d->colourIsRgb = r->kind & 16;
    d->action = 0;
    d->accepted = false;
    d->reserved = 0;
    return d;
}

void editRequest(HostContext *host, GuiHostData *data, const EditData *record)
{
    if (!record)
        return;
    // Normally the request becomes an EvEditContents event carrying a fresh Gui::EditData. The
    // bridge frees that record in editDone, and the dispose function frees it if the event is
    // never delivered.
    if (!data->editFailurePending) {
        HostEvent_post(host, EvEditContents, makeEditData(record), disposeEditData);
        return;
    }
    // The edit that this request belongs to already failed: no dialog, and
    // the engine leaves its contents editing.
    data->editFailurePending = 0;
    // The cell reference still reaches the GUI as location text when the record names a cell (bit
    // 1 of kind).
    if ((record->kind & 1) && record->cellRef)
        HostEvent_post(host, EvLocation, new QString(QString::fromUtf8(record->cellRef)),
                       disposeString);
    // Ends the engine's contents editing that the failed host-started edit opened.
    HostGui_engineCalls().toggleContents(host->instance);
}

void endListing(HostContext *host, GuiHostData *data)
{
    // A null entry tells the GUI that the listing is finished. The open request is then closed and
    // forgotten, so a later end or failure does not close it twice.
    HostEvent_post(host, EvZipEntry, nullptr);
    if (data->listing)
        HostGui_engineCalls().listClose(host->instance, data->listing);
    data->listing = nullptr;
}

void listEntries(HostContext *host, GuiHostData *data, ZipEntryList *list)
{
    // Each entry is posted as its own EvZipEntry event. A null info is skipped, and a null name
    // becomes an empty string.
    for (int i = 0; list && list->entries && i < list->count; i++) {
        const ZipEntryInfo *info = list->entries[i];
        if (!info)
            continue;
        auto *entry = new DirEntry;
        entry->name = QString::fromUtf8(info->name ? info->name : "");
        entry->isDirectory = info->isDirectory != 0;
        HostEvent_post(host, EvZipEntry, entry, disposeEntry);
    }
    // The request is read before listFree releases the list, because the list's own request field
    // cannot be read afterwards. The request saved when the listing opened comes first.
    ZipListRequest *request = data->listing ? data->listing : list ? list->request : nullptr;
    if (list)
        HostGui_engineCalls().listFree(list);
    // Asks for the next batch of up to listBatch entries. The engine answers with another entries
    // request or an end.
    if (request)
        HostGui_engineCalls().listNext(host->instance, request, listBatch);
}

// ------------------------------------------------------------ engine calls

HostEngineCalls engineTable()
{
    // Builds the table of engine entry points that every host call goes through, starting from
    // all-null entries.
    HostEngineCalls t{};
    t.openDocument = App_openDocument;
    t.saveDocumentAs = App_saveDocumentAs;
    t.isModified = App_isModified;
    t.clearModified = App_discardChanges;
    t.setupEditMode = App_setupEditMode;
    t.postPageStep = App_postPageStep;
    t.gotoPage = App_postGotoPage;
    t.scrollReport = App_postScrollReport;
    t.fit = App_sendEvent27;
    t.setRotation = App_setRotation;
    t.setScreenSize = App_setScreenSize;
    t.deliverReply = App_deliverReply;
    t.gotoElement = App_postNamedValue;
    t.searchStart = App_searchStart;
    t.searchNext = App_searchNext;
    t.searchFollowUp = App_searchFollowUp;
    t.searchCancel = App_searchCancel;
    t.setConfigInt = App_setConfigInt;
    t.setConfigString = App_setConfigString;
    t.sendKey = App_sendKey;
    t.documentShown = App_sendEvent8;
    t.postContents = App_postEditApply;
    t.insertCells = App_postEditCommand;
    t.deleteCells = App_postEditCommand2;
    t.toggleContents = App_postEditEnd;
    t.primaryAction = App_postViewPrimaryAction;
    t.secondaryAction = App_postViewSecondaryAction;
    t.pointerDown = App_sendEvent19;
    t.pointerPan = App_sendPointer15;
    // The engine's zoom gesture takes the zoom before the gesture's phase
    // (step 0x10004, end 0x10005): the pointer machine gives the phase first.
    t.pointerZoom = [](EngineInstance *engine, intptr_t x, intptr_t y, intptr_t phase,
                       intptr_t zoom) { return App_sendPointer18(engine, x, y, zoom, phase); };
    // Each entry is a plain function pointer, so a caller holding the reference from
    // HostGui_engineCalls can replace one. HostGui_resetEngineCalls puts this table back.
    t.editCall = App_postEditCall;
    t.click = App_postClick;
    t.selectFocus = App_postSelectFocus;
    t.viewActionsEnabled = App_viewActionsEnabled;
    t.viewEditActive = App_viewEditActive;
    t.listNext = ZipList_next;
    t.listClose = ZipList_close;
    t.listFree = ZipList_free;
    t.keyPress = Engine_keyPress;
    t.keyRelease = Engine_keyRelease;
    t.setFunctionNames = Engine_setFunctionNames;
    t.setLocale = Locale_setCurrent;
    t.setDateNames = Locale_setFormats;
    t.registerFonts = FontEngine_registerBuiltins;
    t.installCharset = Engine_installBuiltinCharset;
    return t;
}

// Filled once at static start-up and then reached only through HostGui_engineCalls.
HostEngineCalls activeCalls = engineTable();

} // namespace

// ------------------------------------------------------------ the GUI host

QString HostGui_loadFailureText(int32_t kind, int32_t code, const QString &path)
{
    // The checks run in order and the first match gives the reason. Memory comes first, then the
    // document-kind cases, then the file's state on disk, then damage.
    auto text = [](const char *source) { return QCoreApplication::translate("Core", source); };
    QString reason;
    const QFileInfo file(path);
    // Kind 5 or code 1 is reported as lack of memory, whatever else the path says.
    if (kind == 5 || code == 1)
        reason = text("there is not enough memory to open it");
    else if (kind == 0 && code == Res_docTypeNeedsContent)
        // A reader takes documents of the kind the name gives, but its
        // probe found no such document in the file (a Word file whose
        // document stream is wiped, say): the file is damaged, not of a
        // kind the program cannot read.
        reason = text("the file is damaged: its contents are not of the kind its name gives "
                      "(error %1)")
                     .arg(code);
    else if (kind == 0)
        reason = text("its kind of document is not supported");
    else if (kind == 1)
        reason = text("it holds no data");
    else if (kind == 4)
        reason = text("its loading was stopped");
    else if (!path.isEmpty() && !file.exists())
        reason = text("the file does not exist");
    else if (!path.isEmpty() && (file.isDir() || !file.isReadable()))
        reason = text("the file cannot be read");
    else if (kind == 2 || kind == 3)
        reason = text("the file is damaged (error %1)").arg(code);
    else
        reason = text("it cannot be opened (error %1)").arg(code);
    // Example: kind 3, code 7 and a path "/tmp/a.doc" that does not exist give "a.doc: the file
    // does not exist.". The file checks come before the damage check. Without a path the name is
    // the translated "The document".
    const QString name = path.isEmpty() ? text("The document") : file.fileName();
    return name + QStringLiteral(": ") + reason + QLatin1Char('.');
}

QString HostGui_saveFailureText(int32_t reason, int32_t systemError, const QString &path)
{
    // The system error is tested first because it names the cause more exactly than the engine's
    // reason.
    auto text = [](const char *source) { return QCoreApplication::translate("Core", source); };
    QString why;
    if (systemError == ENOSPC || systemError == EDQUOT)
        why = text("the disk is full");
    else if (systemError == EACCES || systemError == EPERM || systemError == EROFS)
        why = text("writing there is not allowed");
    else if (systemError)
        why = text("the system refused it: %1").arg(QString::fromLocal8Bit(strerror(systemError)));
    else if (reason == Res_noMemory)
        why = text("there is not enough memory to save it");
    else if (reason == Res_notImplemented || reason == Res_noSaveCallback)
        why = text("documents of this kind cannot be saved");
    else if (reason == Res_fileCannotOpen)
        why = text("the file cannot be created");
    else if (reason == Res_fileWrite)
        why = text("writing the file failed");
    else if (reason == Res_fileRename)
        why = text("the finished file could not replace the old one");
    else
        why = text("it cannot be saved");
    // The engine's code goes with every reason: it tells which step failed.
    if (reason)
        why += QStringLiteral(" ") + text("(error %1)").arg(reason);
    // Example: reason Res_fileWrite with systemError ENOSPC gives "name: the disk is full (error
    // N).", where N is the value of Res_fileWrite. A reason of 0 adds no code.
    const QString name = path.isEmpty() ? text("The document") : QFileInfo(path).fileName();
    return name + QStringLiteral(": ") + why + QLatin1Char('.');
}

void HostGui_takeSaveFailure(HostContext *host, int32_t *reason, int32_t *systemError)
{
    *reason = 0;
    *systemError = 0;
    // Both outputs are zeroed first, so without host data the caller reads "no failure".
    GuiHostData *data = HostGui_data(host);
    if (!data)
        return;
    std::lock_guard<std::mutex> hold(data->saveLock);
    *reason = data->saveReason;
    *systemError = data->saveSystemError;
    // Clearing after the read makes each failure reported once, even if another EvSaved arrives.
    data->saveReason = 0;
    data->saveSystemError = 0;
}

namespace {
// The GUI host's services (the table at the end of this file).
extern const HostServices guiServiceTable;
} // namespace

HostContext *HostGui_current()
{
    return Host_current();
}

void HostGui_setCurrent(HostContext *host)
{
    // The host gets the GUI service table before it becomes current, so no service call can reach
    // a host whose table is not set.
    if (host)
        host->services = &guiServiceTable;
    Host_setCurrent(host);
}

GuiHostData *HostGui_data(HostContext *host)
{
    // The GUI's private data lives in the host's hostPrivate field. A null host gives null, and
    // every service checks for that.
    return host ? static_cast<GuiHostData *>(host->hostPrivate) : nullptr;
}

void HostGui_setLanguageCode(const char *code)
{
    if (!code)
        return;
    // Copies at most five characters and always terminates the string, so a longer code is cut,
    // not overrun.
    strncpy(languageCode, code, sizeof(languageCode) - 1);
    languageCode[sizeof(languageCode) - 1] = 0;
}

const char *HostGui_languageCode()
{
    return languageCode;
}

HostEngineCalls &HostGui_engineCalls()
{
    // Returns the live table by reference, so changes to it reach every later engine call made
    // through it.
    return activeCalls;
}

void HostGui_resetEngineCalls()
{
    // Restores every entry to the real engine functions after any were replaced.
    activeCalls = engineTable();
}

void HostEvent_post(HostContext *host, int type, void *data, void (*dispose)(void *))
{
    // With no bridge the payload is disposed at once, so a post after the bridge went does not
    // leak. A payload without a dispose function is not freed here.
    QObject *bridge = bridgeOf(host);
    if (!bridge) {
        if (dispose && data)
            dispose(data);
        return;
    }
    // postEvent queues the event for the GUI thread, where the bridge's event() reads the type,
    // the data and the dispose function.
    QCoreApplication::postEvent(bridge, new QCustomEvent(type, data, dispose));
}

void HostEvent_postValue(HostContext *host, int type, intptr_t value)
{
    // Small values travel in the data pointer itself with no dispose function. guiReportPage packs
    // a page and a count into this one value.
    HostEvent_post(host, type, reinterpret_cast<void *>(value));
}

void HostEvent_postAlert(HostContext *host, const QString &text)
{
    // The alert text is a heap copy owned by the event and freed by disposeString.
    HostEvent_post(host, EvAlert, new QString(text), disposeString);
}

void HostEvent_postError(HostContext *host, const QString &text)
{
    HostEvent_post(host, EvError, new QString(text), disposeString);
}

QString HostGui_text(const char *context, const char *key)
{
    return QCoreApplication::translate(context, key);
}

QString Host_translate(HostContext *host, const char *context, const char *key)
{
    // An untranslated key comes back unchanged from translate. Host_translate then posts an error
    // showing the key and returns a null string, which guiConfigure's callers replace with the key
    // itself.
    QString text = QCoreApplication::translate(context, key);
    if (text == QLatin1String(key)) {
        HostEvent_postError(host, text);
        return QString();
    }
    return text.isEmpty() ? QString() : text;
}

HostQuery *HostGui_peekQuery(HostContext *host, intptr_t serial)
{
    // Looks the query up by its serial under queryLock and leaves it registered. HostGui_takeQuery
    // is the form that removes it.
    GuiHostData *data = HostGui_data(host);
    if (!data)
        return nullptr;
    std::lock_guard<std::mutex> hold(data->queryLock);
    auto it = data->queries.find(serial);
    return it == data->queries.end() ? nullptr : it->second;
}

HostQuery *HostGui_takeQuery(HostContext *host, intptr_t serial)
{
    GuiHostData *data = HostGui_data(host);
    if (!data)
        return nullptr;
    std::lock_guard<std::mutex> hold(data->queryLock);
    // Removal and lookup happen under one lock hold, so a query cannot be taken twice, or taken
    // while guiCancelQuery removes it.
    auto it = data->queries.find(serial);
    if (it == data->queries.end())
        return nullptr;
    HostQuery *query = it->second;
    data->queries.erase(it);
    return query;
}

// ------------------------------------------------------------ host services

static void *guiMemoryMalloc(HostContext *host, size_t *size)
{
    // The block size is the host's configured heap, or HostGui_defaultHeap when none is set. It is
    // then raised to at least HostGui_minimumHeap and at least the size asked for.
    size_t want = host && host->heapBytes ? host->heapBytes : size_t(HostGui_defaultHeap);
    want = std::max(want, size_t(HostGui_minimumHeap));
    want = std::max(want, *size);
    void *block = malloc(want);
    if (block) {
        *size = want;
        // The size actually given is written back through size, and only a successful allocation
        // is counted.
        blocksHeld++;
    }
    return block;
}

static void guiReleaseBlock(HostContext *, void *block)
{
    if (!block)
        return;
    // A null block is ignored, so the count only falls for blocks that were counted.
    blocksHeld--;
    free(block);
}

int64_t HostGui_blocksHeld()
{
    return blocksHeld;
}

static int64_t guiTimerGetMs(HostContext *host)
{
    // Without host data the clock reads 0.
    GuiHostData *data = HostGui_data(host);
    if (!data)
        return 0;
    int64_t now = monotonicMs();
    // The first call sets the base, so the engine's clock starts at 0 and counts milliseconds from
    // then.
    if (!data->clockStarted) {
        data->clockStarted = 1;
        data->clockBase = now;
    }
    return now - data->clockBase;
}

static void guiGetLocalTime(HostContext *, HostLocalTime *out)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t now = ts.tv_sec;
    tm local;
    // When the local time cannot be worked out, the fallback is the epoch's date, whose weekday 4
    // is a Thursday.
    if (!localtime_r(&now, &local)) {
        *out = HostLocalTime{1970, 1, 1, 0, 0, 0, 4, 0};
        return;
    }
    *out = HostLocalTime{
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
        local.tm_min,         local.tm_sec,     local.tm_wday, int32_t(ts.tv_nsec / 1000000)};
}

// Microseconds since the epoch from the time of day; 0 when it cannot be
// read.
static int guiGetTimeUs(HostContext *, int64_t *microseconds)
{
    timespec ts;
    // Returns 1 with the time in microseconds, or 0 with microseconds set to 0 when the clock
    // cannot be read.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        *microseconds = 0;
        return 0;
    }
    *microseconds = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    return 1;
}

static int guiGetcwd(HostContext *host, const char **dir)
{
    *dir = nullptr;
    GuiHostData *data = HostGui_data(host);
    if (!data)
        return 1;
    // getcwd with a null buffer and size 0 allocates the text. Returns 0 on success and 1 on
    // failure, with dir left null.
    char *text = getcwd(nullptr, 0);
    if (!text)
        return 1;
    // The host data keeps the latest text and frees the one before, so the pointer handed out
    // stays valid until the next call.
    free(data->cwd);
    data->cwd = text;
    *dir = text;
    return 0;
}

static void guiPostCloseDown(HostContext *host)
{
    // Posts a bare event with no payload, and only when a bridge exists.
    if (QObject *bridge = bridgeOf(host))
        QCoreApplication::postEvent(bridge, new QEvent(QEvent::Type(EvCloseDown)));
}

static void guiTimerStart(HostContext *host, int32_t *timerId, int32_t ms)
{
    // No timer id is ever handed out: the GUI thread keeps the one timer, started and stopped
    // through EvTimerStart and EvTimerStop.
    if (timerId)
        *timerId = 0;
    // A zero or negative delay is sent as 0.
    HostEvent_postValue(host, EvTimerStart, ms > 0 ? ms : 0);
}

static int guiTimerStop(HostContext *host, int32_t *)
{
    // Always reports success; the stop itself happens when the GUI handles EvTimerStop.
    HostEvent_post(host, EvTimerStop, nullptr);
    return 1;
}

static void guiShowErrorAlert(HostContext *host, int32_t code)
{
    // Error codes the GUI does not know fall to the generic unknown-error message; code 0x10008 is
    // ignored.
    switch (code) {
    case 0x10000:
    case 0x10002:
    case 0x10004: loadError(host, HostGui_data(host), "RES_ALERT_DOCTRANSLATIONFAILED"); break;
    case 0x10003: error(host, "RES_ALERT_INTERNALERROR"); break;
    // Running out of memory also clears editFailurePending, so a host-started edit that cannot
    // finish does not make the next edit end quietly.
    case Engine_errorOutOfMemory:
        if (GuiHostData *data = HostGui_data(host)) {
            data->editFailurePending = 0;
            // A document too large for the memory says which.
            if (!data->loadFailure.isEmpty() && !data->alertPending) {
                data->alertPending = 1;
                HostEvent_postAlert(host, HostGui_text("Core", "RES_ALERT_OUTOFMEMORY") +
                                              QLatin1Char('\n') + data->loadFailure);
                data->loadFailure.clear();
                break;
            }
        }
        // Without a load failure to name, the plain out-of-memory alert is shown once until
        // alertPending is cleared.
        postAlertOnce(host, "RES_ALERT_OUTOFMEMORY");
        break;
    case 0x10008: break;
    default: error(host, "RES_ALERT_UNKNOWNERROR"); break;
    }
}

static void guiEngineRequest(HostContext *host, int32_t code, void *record)
{
    // Each request code is handled here on the engine thread. Payload records are read or copied
    // at once, since they belong to the engine.
    GuiHostData *data = HostGui_data(host);
    if (!data)
        return;
    switch (code) {
    case 0x10000:
    case 0x10019: postAlertOnce(host, "RES_ALERT_IMAGESUBSAMPLED"); break;
    case Fv_requestResized:
        // Only a successful resize is reported, carrying the new height.
        if (auto *report = static_cast<const FvResizeReport *>(record); report && report->success)
            HostEvent_postValue(host, EvResized, report->height);
        break;
    case Fv_requestZoom:
        // A zoom equal to the last one reported is not posted again.
        if (auto *report = static_cast<const FvZoomReport *>(record);
            report && report->zoom != data->lastZoom) {
            data->lastZoom = report->zoom;
            HostEvent_postValue(host, EvZoom, report->zoom);
        }
        break;
    case Engine_requestReady: // the application is ready
    case 0x10007:             // the identity screen ended
        HostEvent_post(host, EvReady, nullptr);
        break;
    case 0x10008: HostEvent_post(host, EvCloseDown, nullptr); break;
    // The engine's failure is turned into the same close-down event guiPostCloseDown posts.
    case Engine_requestFailed: HostEvent_postCloseDown(host); break;
    case Fv_requestScroll:
        if (auto *report = static_cast<const FvScrollReport *>(record))
            HostEvent_post(host, EvScroll, new FvScrollReport(*report), disposeScroll);
        break;
    case Fv_requestLoadFailed:
        if (auto *report = static_cast<const FvLoadFailedReport *>(record))
            data->loadFailure =
                HostGui_loadFailureText(report->kind, report->code,
                                        report->path ? QString::fromUtf8(report->path) : QString());
        break;
    case Fv_requestDocInfo:
        // A document counts as editable when its info names a MIME type. The value is kept until
        // the edit-mode report posts it as EvDocLoaded.
        data->documentEditable = record && static_cast<const FvDocInfo *>(record)->mime != nullptr;
        // The viewer's own page names the document shown: after a link
        // the title strip follows it.
        if (auto *info = static_cast<const FvDocInfo *>(record);
            info && info->key == 0 && info->urlText)
            HostEvent_post(host, EvDocName, new QString(QString::fromUtf8(info->urlText)),
                           disposeString);
        break;
    case App_requestNotify:
        if (record)
            editNotification(host, data, static_cast<const EditNotice *>(record));
        break;
    case App_requestEditMode: {
        // A null report posts nothing, not even EvDocLoaded.
        if (!record)
            break;
        auto *report = static_cast<const EditModeReport *>(record);
        HostEvent_postValue(host, EvDocLoaded, data->documentEditable);
        // A zero in defaults[1] suppresses the edits the host itself starts for notices 4 and 22.
        data->editSuppression = report->defaults[1] == 0;
        // When the copy cannot be made, the GUI gets no editing-mode update for this report.
        if (EditModeReport *copy = copyEditingRecord(report))
            HostEvent_post(host, EvEditingMode, copy, disposeEditingRecord);
        break;
    }
    case 0x10024: HostEvent_post(host, EvWorkStarted, nullptr); break;
    case App_requestSearch:
        searchNotification(host, static_cast<const SearchReport *>(record));
        break;
    case Fv_requestViewMode:
        if (auto *report = static_cast<const FvViewModeReport *>(record)) {
            // The toggle's mode is stored on the host and its pending flag cleared before the GUI
            // learns whether the result was 1.
            host->toggleValue = report->mode;
            host->togglePending = 0;
            HostEvent_postValue(host, EvReflow, report->result == 1);
        }
        break;
    case App_requestContents: editRequest(host, data, static_cast<const EditData *>(record)); break;
    case App_requestListOpened:
        // Keeps the open request for endListing and asks for the first batch at once.
        data->listing = static_cast<ZipListRequest *>(record);
        if (data->listing)
            HostGui_engineCalls().listNext(host->instance, data->listing, listBatch);
        break;
    case App_requestListEntries:
        listEntries(host, data, static_cast<ZipEntryList *>(record));
        break;
    case App_requestListEnd:
        // The last batch's list is freed without posting its entries, then the listing ends.
        if (record)
            HostGui_engineCalls().listFree(static_cast<ZipEntryList *>(record));
        endListing(host, data);
        break;
    case App_requestListFailed:
        // The listing ends: the GUI stops waiting, and an open request is
        // closed.
        endListing(host, data);
        break;
    default: break;
    }
}

static void guiScreenGeometry(HostContext *host, int32_t out[11])
{
    GuiHostData *data = HostGui_data(host);
    // The first three values are the window's content size; without host data every value is 0.
    int32_t width = data ? data->width : 0;
    int32_t height = data ? data->height : 0;
    int32_t full = data ? data->fullHeight : 0;
    // The display: as large as the window may become, so that a resized
    // window's content fits the engine's screen memory.
    int32_t displayW = data ? std::max(width, data->maxWidth) : 0;
    int32_t displayH = data ? std::max(full, data->maxHeight) : 0;
    // Eleven values in the engine's layout. Example: content 480 by 272 and maximum 800 by 480
    // give display 800 by 480, so a later growth of the window still fits.
    const int32_t values[11] = {0, 0, 0, width, height, displayW, displayH, 0, 0, 0x10005, 0x10000};
    memcpy(out, values, sizeof(values));
}

static void guiScreenUpdate(HostContext *host, const uint16_t *pixels, int32_t, int32_t width,
                            int32_t height, int32_t lineStep, int32_t x, int32_t y, int32_t w,
                            int32_t h, int32_t, int32_t)
{
    GuiHostData *data = HostGui_data(host);
    // Pixels are not copied here: only their address and the area are stored, for the GUI thread
    // to read when it shows the update.
    if (!data || !pixels)
        return;
    // Only the part inside the image is ever read.
    int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Example: an image 320 by 240 and a rectangle at (-10, 5) sized 50 by 300 clip to x 0 to 40
    // and y 5 to 240. The 64-bit sums keep a large x plus w from overflowing.
    int32_t x1 = std::min(int64_t(x) + w, int64_t(width)),
            y1 = std::min(int64_t(y) + h, int64_t(height));
    // A rectangle wholly outside the image leaves any pending update as it was.
    if (x1 <= x0 || y1 <= y0)
        return;
    // Every rectangle presented before the flush shows: the pending area
    // grows to their bounding box. The box is read from this image, which
    // may be smaller than the one an earlier rectangle came from (a turn or
    // a resize between two presents): it stays inside this image.
    if (data->updateW > 0) {
        // Example: a pending box at (10, 10) sized 20 by 20, merged with a new one from (25, 5) to
        // (50, 15), becomes (10, 5) to (50, 30).
        x0 = std::min(x0, data->updateX);
        y0 = std::min(y0, data->updateY);
        x1 = int32_t(std::min<int64_t>(
            std::max<int64_t>(x1, int64_t(data->updateX) + data->updateW), width));
        y1 = int32_t(std::min<int64_t>(
            std::max<int64_t>(y1, int64_t(data->updateY) + data->updateH), height));
    }
    // The address and row bytes of the newest image replace the earlier ones, since the merged box
    // is read from this image only.
    data->updatePixels = pixels;
    data->updateRowBytes = lineStep;
    data->updateX = x0;
    data->updateY = y0;
    data->updateW = x1 - x0;
    data->updateH = y1 - y0;
}

static void guiReportPage(HostContext *host, int32_t page, int32_t count)
{
    // The page goes in the low 32 bits and the count in the high 32 bits. Example: page 3 of 10
    // gives 0x0000000A00000003.
    uint64_t word = uint64_t(uint32_t(page)) | uint64_t(uint32_t(count)) << 32;
    HostEvent_postValue(host, EvPage, intptr_t(word));
}

static void guiOnOverlayChange(HostContext *host, HostQuery *query)
{
    if (!query)
        return;
    GuiHostData *data = HostGui_data(host);
    // Dialog queries need data to be shown; password queries and the two question kinds each have
    // their own event; any other query gets type 0.
    int type = query->kind == HostQuery_dialog     ? (query->data ? EvDocDialog : 0)
               : query->code == HostQuery_password ? EvPasswordQuery
               : query->code == HostQuery_confirmLoss || query->code == HostQuery_linkQuestion
                   ? EvQuestionQuery
                   : 0;
    // A query the GUI cannot show is refused at once, so that its asker
    // never waits for an answer that cannot come.
    if (!type || !data || !bridgeOf(host)) {
        // The query is refused without being registered, so guiCancelQuery or a later take finds
        // nothing for it.
        query->status = HostQuery_refused;
        return;
    }
    intptr_t serial;
    {
        std::lock_guard<std::mutex> hold(data->queryLock);
        // Serials come from a counter under the lock, so each registered query gets its own key,
        // and the posted event carries only that key.
        serial = data->nextQuery++;
        data->queries.emplace(serial, query);
    }
    // The event goes out after the lock is released. The GUI thread then takes the query by its
    // serial, and finds nothing if it was cancelled meanwhile.
    HostEvent_postValue(host, type, serial);
}

static int guiCancelQuery(HostContext *host, HostQuery *query)
{
    GuiHostData *data = HostGui_data(host);
    if (!data || !query)
        return 0;
    std::lock_guard<std::mutex> hold(data->queryLock);
    int dropped = 0;
    // Every entry for this query is removed, in case it was registered more than once; the loop
    // carries on after each erase.
    for (auto it = data->queries.begin(); it != data->queries.end();) {
        if (it->second == query) {
            it = data->queries.erase(it);
            dropped = 1;
        } else {
            ++it;
        }
    }
    // Returns 1 when at least one entry was removed, or 0 when none was registered.
    return dropped;
}

// ------------------------------------------------------------ configuration

static int guiConfigure(EngineContext *context, HostContext *)
{
    // The host is reached through the engine context's instance. Without one, nothing is
    // configured and 0 is still returned.
    EngineInstance *instance = context ? context->instance : nullptr;
    HostContext *host = instance ? instance->host : nullptr;
    if (!host)
        return 0;
    HostEngineCalls &calls = HostGui_engineCalls();

    // 1. Built-in fonts, font packs and CMaps, and the built-in character
    // tables. Without memory for the tables the engine runs on without
    // them: documents in those character sets show their bytes as Latin-1.
    calls.registerFonts(context);
    (void)calls.installCharset(context);

    // 2. The language.
    calls.setLocale(instance, languageCode);

    // 3. Date names: RES_DAY_1 (Sunday) and on, translated in "DateTime".
    static const struct {
        const char *group;
        int count;
    } groups[5] = {{"DAY", 7}, {"DAYABBR", 7}, {"MONTH", 12}, {"MONTHABBR", 12}, {"AMPM", 2}};
    // The translated names are kept in these vectors until setDateNames returns, since the engine
    // receives only pointers into them.
    std::vector<QByteArray> names[5];
    std::vector<const char *> pointers[5];
    for (int g = 0; g < 5; g++) {
        for (int n = 1; n <= groups[g].count; n++) {
            // Example: group "MONTHABBR" with n = 3 gives the key "RES_MONTHABBR_3"; numbering
            // starts at 1.
            QByteArray key =
                QStringLiteral("RES_%1_%2").arg(QLatin1String(groups[g].group)).arg(n).toLatin1();
            QString text = Host_translate(host, "DateTime", key.constData());
            // An untranslated name falls back to the key's own text, so the engine never receives
            // a null pointer.
            names[g].push_back(text.isNull() ? key : text.toUtf8());
        }
        for (const QByteArray &name : names[g])
            pointers[g].push_back(name.constData());
    }
    // The four nulls go to the first four parameters; the five groups follow in the table's order.
    calls.setDateNames(instance, nullptr, nullptr, nullptr, nullptr, pointers[0].data(),
                       pointers[1].data(), pointers[2].data(), pointers[3].data(),
                       pointers[4].data());

    // 4. Date formats, stored as string settings.
    static const char *const formats[4][2] = {
        {"RES_TIMEDATE_LONGDATEFORMAT", "Vexlan_excelLocaleDateLong"},
        {"RES_TIMEDATE_DATEFORMAT", "Vexlan_excelLocaleDateShort"},
        {"RES_TIMEDATE_DATETIMEFORMAT", "Vexlan_excelLocaleDateAndTime"},
        {"RES_TIMEDATE_TIMEFORMAT", "Vexlan_excelLocaleTime"},
    };
    // A format without a translation is not set at all, and the engine keeps its own value for
    // that setting.
    for (const auto &format : formats) {
        QString text = Host_translate(host, "DateTime", format[0]);
        if (!text.isNull())
            calls.setConfigString(instance, format[1], text.toUtf8().constData());
    }

    // 5. Spreadsheet function names.
    static const char *const functionKeys[FuncNames_count] = {
        "RES_FUNC_NOW",     "RES_FUNC_FV",      "RES_FUNC_IRR",   "RES_FUNC_NPER",
        "RES_FUNC_NPV",     "RES_FUNC_PMT",     "RES_FUNC_PV",    "RES_FUNC_RATE",
        "RES_FUNC_AND",     "RES_FUNC_FALSE",   "RES_FUNC_IF",    "RES_FUNC_NOT",
        "RES_FUNC_OR",      "RES_FUNC_TRUE",    "RES_FUNC_ABS",   "RES_FUNC_INT",
        "RES_FUNC_LN",      "RES_FUNC_LOG",     "RES_FUNC_LOG10", "RES_FUNC_MOD",
        "RES_FUNC_POWER",   "RES_FUNC_PRODUCT", "RES_FUNC_ROUND", "RES_FUNC_SQRT",
        "RES_FUNC_SUM",     "RES_FUNC_SUMIF",   "RES_FUNC_TRUNC", "RES_FUNC_AVERAGE",
        "RES_FUNC_COUNTIF", "RES_FUNC_MAX",     "RES_FUNC_MIN",
    };
    // As with the date names, the text must outlive setFunctionNames, and untranslated keys are
    // passed as they are.
    std::vector<QByteArray> functions;
    std::vector<const char *> functionPointers;
    for (const char *key : functionKeys) {
        QString text = Host_translate(host, "FunctionNames", key);
        functions.push_back(text.isNull() ? QByteArray(key) : text.toUtf8());
    }
    for (const QByteArray &name : functions)
        functionPointers.push_back(name.constData());
    calls.setFunctionNames(instance, functionPointers.data());

    // 6. The editing support.
    calls.setupEditMode(instance);

    // 7. The host's integer settings.
    static const struct {
        const char *key;
        uint32_t value;
    } settings[] = {
        {"Vexlan_cursorEnable", 0},        {"RendererRedrawMode", 0x10002},
        {"FV_singlePageLoad", 0},          {"Vexlan_flowModeKeepZoom", 0},
        {"RendererCostLimit", 0x40000000}, {"Vexlan_rotatedScreens", 0x10005},
    };
    // Each setting is a fixed integer; the order matches the table.
    for (const auto &setting : settings)
        calls.setConfigInt(instance, setting.key, setting.value);
    // Returns 0 whether or not any translation or setting succeeded.
    return 0;
}

// ------------------------------------------------------- the services table

namespace {

// The one service table HostGui_setCurrent installs on every host. Services not named here stay
// null.
const HostServices guiServiceTable = {
    .memoryMalloc = guiMemoryMalloc,
    .releaseBlock = guiReleaseBlock,
    .timerGetMs = guiTimerGetMs,
    .engineRequest = guiEngineRequest,
    .showErrorAlert = guiShowErrorAlert,
    .postCloseDown = guiPostCloseDown,
    .timerStart = guiTimerStart,
    .timerStop = guiTimerStop,
    .getLocalTime = guiGetLocalTime,
    .getTimeUs = guiGetTimeUs,
    .getcwd = guiGetcwd,
    .screenGeometry = guiScreenGeometry,
    .screenUpdate = guiScreenUpdate,
    .reportPage = guiReportPage,
    .onOverlayChange = guiOnOverlayChange,
    .cancelQuery = guiCancelQuery,
    .configure = guiConfigure,
};

} // namespace
