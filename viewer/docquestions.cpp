// The questions a document puts to its user.
#include "viewer/docquestions.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "core/task/eventproc.h"
#include "core/task/lock.h"
#include "core/text/charset.h"
#include "core/text/cstr.h"
#include "document/edr/docmsg.h"
#include "document/edr/userreq.h"
#include "pdf/security.h"
#include "platform/api/app.h"
#include "platform/api/appqueue.h"
#include "platform/url/url.h"
#include "viewer/hostquery.h"
#include "viewer/viewer.h"

namespace {

constexpr int32_t kindNone = 0x10000;

// One dialog on its way to the host and back: the record the host reads,
// the texts it lends, and a copy of the message that keeps the request
// alive until the answer is in.
struct DialogCall {
    HostDialog dialog;
    char *ownTexts[HostDialog_texts];
    EventProcMsg *msg;
    FvViewer *viewer;
    int32_t code;
    int32_t textQuestion; // the answer is a text (the answered flag is set)
};

void freeCall(DialogCall *call)
{
    for (char *t : call->ownTexts)
        Mem_free(t);
    EventProc_freeMsg(call->msg);
    Mem_free(call);
}

// The PDF password question: the answer cell, the result cell and the
// semaphore its asker waits on.
void answerPassword(DialogCall *call, int accepted)
{
    auto *m = static_cast<EventProcKind2Msg *>(call->msg->payload);
    auto **answer = static_cast<char16_t **>(m->subject);
    auto *result = static_cast<int32_t *>(m->detail[0]);
    *result = PdfSec_answerCancel;
    if (accepted) {
        char16_t *text = nullptr;
        const char *given = call->dialog.answers[0] ? call->dialog.answers[0] : "";
        if (Charset_toUstr(nullptr, given, &text, CharsetCode_utf8) == Res_ok) {
            Mem_free(*answer);
            *answer = text;
            *result = PdfSec_answerOk;
        }
    }
    Sem_signal(static_cast<Sem *>(m->object));
}

// Copies the answers into the request when the user agreed, then runs its
// accept or cancel routine.
void answerRequest(DialogCall *call, int accepted)
{
    Edr_UserRequest *r = Edr_UserRequest_ofMessage(call->msg);
    if (!r)
        return;
    r->status = accepted ? Edr_UserRequest_accepted : Edr_UserRequest_cancelled;
    if (accepted) {
        for (int i = 0; i < 2; i++)
            if (const char *a = call->dialog.answers[i]) {
                char *copy = Cstr_dup(a);
                if (!copy) {
                    // Without memory for the answer the request is cancelled.
                    r->status = Edr_UserRequest_cancelled;
                    accepted = 0;
                    break;
                }
                Mem_free(r->answers[i]);
                r->answers[i] = copy;
            }
    }
    if (call->textQuestion)
        r->answered = accepted ? 1 : 0;
    if (accepted && call->code == 0x10001) {
        // A login keeps its answers as 16-bit text.
        char16_t *user = nullptr, *password = nullptr;
        if (Charset_toUstr(nullptr, r->answers[0] ? r->answers[0] : "", &user, CharsetCode_utf8) !=
                Res_ok ||
            Charset_toUstr(nullptr, r->answers[1] ? r->answers[1] : "", &password,
                           CharsetCode_utf8) != Res_ok) {
            Mem_free(user);
            Mem_free(password);
            r->status = Edr_UserRequest_cancelled;
            accepted = 0;
        } else {
            Mem_free(r->user);
            Mem_free(r->password);
            r->user = user;
            r->password = password;
        }
    }
    if (r->done)
        r->done(r, accepted, r->doneArgument);
}

void answerCall(DialogCall *call, int accepted)
{
    if (call->msg->kind == EventProc_kindTyped)
        answerPassword(call, accepted);
    else
        answerRequest(call, accepted);
    freeCall(call);
}

// The answer routine handed with every dialog.
void onAnswer(HostQuery *query, void *argument)
{
    DialogCall *call = static_cast<DialogCall *>(argument);
    answerCall(call, query->status == HostQuery_yes ? 1 : 0);
}

// The kind word of a URL question: the shown document, a URL that cannot
// be read, or another.
int32_t urlKind(FvViewer *viewer, const Url *url, char **text)
{
    *text = nullptr;
    if (!url)
        return 0x10002;
    *text = Url_toUtf8(url, UrlPart_all);
    if (!*text)
        return 0x10002;
    const FvPage *page = viewer->page;
    if (page && page->url &&
        Url_compare(url, page->url, UrlPart_scheme | UrlPart_host | UrlPart_path | UrlPart_query) ==
            0)
        return 0x10000;
    return 0x10001;
}

// Fills the dialog of a request; 0 or 1 (out of memory).
int fillFromRequest(DialogCall *call, int32_t eventKind, Edr_UserRequest *r)
{
    HostDialog &d = call->dialog;
    for (int i = 0; i < 3; i++)
        d.words[i] = r->words[i];
    for (int i = 0; i < HostDialog_texts; i++)
        d.texts[i] = r->texts[i];
    d.dates[0] = r->dates[0];
    d.dates[1] = r->dates[1];
    d.flag = r->flag ? 0x10001 : 0x10000;
    d.kind = kindNone;
    if (eventKind == EventProc_kindLogin) {
        static constexpr int32_t loginKinds[4] = {0x10001, 0x10002, 0x10000, 0x10000};
        static constexpr int32_t securityKinds[4] = {0x10003, 0x10002, 0x10001, 0x10000};
        d.kind = r->subKind < 4 ? loginKinds[r->subKind] : securityKinds[r->subKind - 4];
        d.flag = r->flag;
        return Res_ok;
    }
    switch (r->subKind) {
    case 0: d.kind = r->fields[0] ? 0x10002 : r->fields[1] ? 0x10001 : 0x10000; break;
    case 2: {
        char *text = nullptr;
        d.kind = urlKind(call->viewer, r->url, &text);
        if (r->url && !text)
            return Res_noMemory;
        call->ownTexts[0] = text;
        d.texts[0] = text;
        break;
    }
    case 4: call->textQuestion = call->code == 0x1000b; break;
    default: break;
    }
    return Res_ok;
}

// Event kind 4: a notice that goes straight to the host.
void sendDirect(FvViewer *viewer, const Edr_UserRequest *r)
{
    int32_t code = Fv_directRequestCode(r->subKind);
    if (!code)
        return;
    FvDirectReport report{r->subKind, r->words[0], r->texts[0]};
    if (r->subKind == 5) {
        report.value = Fv_directStatus(r->words[0]);
        if (!report.value)
            return;
    }
    App_sendRequest(viewer->context->instance, code, &report);
}

} // namespace

int32_t Fv_directRequestCode(int32_t subKind)
{
    static constexpr int32_t codes[7] = {Fv_requestDirect0, Fv_requestDirect1, Fv_requestDirect2,
                                         Fv_requestDirect3, Fv_requestDirect4, Fv_requestDirect5,
                                         Fv_requestDirect6};
    return subKind >= 0 && subKind < 7 ? codes[subKind] : 0;
}

int32_t Fv_directStatus(int32_t status)
{
    return status >= 1 && status <= 14 ? 0x10000 + status - 1 : 0;
}

int32_t Fv_dialogCode(int32_t eventKind, int32_t subKind, int32_t value)
{
    if (eventKind == EventProc_kindTyped)
        return 0x10005;
    if (eventKind == EventProc_kindLogin)
        return subKind >= 0 && subKind <= 3 ? 0x10001 : subKind >= 4 && subKind <= 7 ? 0x10008 : 0;
    if (eventKind != EventProc_kindQuestion)
        return 0;
    switch (subKind) {
    case 0: return 0x10006;
    case 1: return 0x10007;
    case 2: return 0x10009;
    case 3: return 0x1000a;
    case 4: return value ? 0x1000c : 0x1000b;
    case 5: return value == 0 ? 0x10003 : value == 1 ? 0x10004 : 0x10005;
    case 6: return 0x1000f;
    default: return 0;
    }
}

void Fv_onQuestionEvent(FvViewer *viewer, EventProcMsg *msg)
{
    if (!viewer || !msg || !msg->payload)
        return;
    int32_t code = 0;
    Edr_UserRequest *request = nullptr;
    if (msg->kind == EventProc_kindTyped) {
        // Only the password question of an encrypted file asks the user.
        if (static_cast<const EventProcKind2Msg *>(msg->payload)->type != PdfSec_questionType)
            return;
        code = Fv_dialogCode(EventProc_kindTyped, 0, 0);
    } else {
        request = Edr_UserRequest_ofMessage(msg);
        if (!request)
            return;
        if (msg->kind == EventProc_kindDirect) {
            sendDirect(viewer, request);
            return;
        }
        int32_t value = request->subKind == 5   ? request->words[0]
                        : request->subKind == 4 ? (request->texts[0] != nullptr)
                                                : 0;
        code = Fv_dialogCode(msg->kind, request->subKind, value);
    }
    if (!code)
        return;
    DialogCall *call = static_cast<DialogCall *>(Mem_calloc(1, sizeof(DialogCall)));
    if (!call)
        return;
    call->viewer = viewer;
    call->code = code;
    // The copy keeps the question alive until its answer; a question that
    // cannot be kept is not asked (the asker sees it cancelled when the
    // message goes).
    if (EventProcMsg_copy(msg, &call->msg) != Res_ok) {
        Mem_free(call);
        return;
    }
    if (request) {
        if (fillFromRequest(call, msg->kind, request) != Res_ok) {
            answerCall(call, 0);
            return;
        }
    } else {
        call->dialog.kind = 0x10002; // a password
    }
    if (!HostQuery_post(viewer, HostQuery_dialog, code, &call->dialog, onAnswer, call))
        // Not shown: cancelled.
        answerCall(call, 0);
}
