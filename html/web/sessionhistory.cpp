// The session history.
#include "html/web/sessionhistory.h"

#include "core/config/config.h"
#include "core/context/context.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "html/web/list.h"
#include "platform/url/url.h"

namespace {

// Release function given to List_create, so the list owns every entry and frees it when the entry
// is removed or the list is destroyed.
void freeUrl(void *data)
{
    Url_free(static_cast<Url *>(data));
}

// 1 forward only, 2 back and forward, 3 back only, 4 neither. An empty
// history can go neither way.
int32_t navigationState(const SessionHistory *h)
{
    int32_t last = List_count(h->list) - 1;
    if (last < 0)
        return SessionHistory_neither;
    // Example: with three entries and current 1, last is 2 and current lies between 0 and last, so
    // the result is back and forward. With current still -1 over a non-empty list, the result is
    // forward only.
    if (h->current >= last)
        return h->current != 0 ? SessionHistory_backOnly : SessionHistory_neither;
    return h->current > 0 ? SessionHistory_backAndForward : SessionHistory_forwardOnly;
}

void destroyHistory(SessionHistory *h)
{
    List_destroy(&h->list);
    Mem_free(h);
}

void closeHook(AppCloseHook *hook, EngineInstance *instance)
{
    // The hook is the history's first member, so the hook pointer is the history itself. The
    // instance's slot is cleared only while it still names this hook, so SessionHistory_destroy
    // cannot free the history a second time.
    SessionHistory *h = reinterpret_cast<SessionHistory *>(hook);
    if (instance && instance->closeHooks[1] == hook)
        instance->closeHooks[1] = nullptr;
    destroyHistory(h);
}

// The deferred open on the application thread; the text is freed here, or
// by the completion when the call never runs.
void openText(EngineInstance *instance, void *text)
{
    // The application's open slot tells the host itself when the open fails; this
    // deferred call has no caller left to answer.
    (void)AppEvent_openPath(instance, 0, static_cast<const char *>(text), 0);
    Mem_free(text);
}

void dropText(void *block)
{
    // Completion for App_postCall: it frees the text pointer that the posted block holds in its
    // fourth word.
    Mem_free(reinterpret_cast<void *>(static_cast<intptr_t *>(block)[3]));
}

} // namespace

SessionHistory *SessionHistory_create(EngineInstance *owner)
{
    SessionHistory *h = static_cast<SessionHistory *>(Mem_calloc(1, sizeof(SessionHistory)));
    if (!h)
        return nullptr;
    // If the list cannot be made, the zeroed record is freed. Otherwise notify stays null from the
    // calloc until a caller sets it.
    if (List_create(&h->list, freeUrl, 4, 4) != 0) {
        Mem_free(h);
        return nullptr;
    }
    h->hook.close = closeHook;
    // -1 marks that there is no current entry. navigationState reports an empty history as
    // neither.
    h->current = -1;
    h->owner = owner;
    h->destroyFn = SessionHistory_destroy;
    return h;
}

void Session_historyAdd(SessionHistory *h, const Url *url)
{
    if (!h || !url)
        return;
    int32_t count = List_count(h->list);
    ListNode *cur = h->current >= 0 ? List_at(h->list, h->current) : nullptr;
    // A URL equal in all parts to the current entry leaves the list as it is, but the navigation
    // state is still reported.
    if (!(count > 0 && cur &&
          Url_compare(static_cast<const Url *>(List_nodeData(cur)), url, UrlPart_all) == 0)) {
        // The forward entries go first.
        while (List_count(h->list) > h->current + 1) {
            // Example: five entries with current 2 remove index 4, then index 3, leaving three. A
            // failed removal ends the loop.
            ListNode *n = List_at(h->list, List_count(h->list) - 1);
            if (List_remove(h->list, &n) != 0)
                break;
        }
        if (Url *copy = Url_copy(url)) {
            EngineContext *context = h->owner ? h->owner->context : nullptr;
            uint32_t max =
                Config_getIntA(context, context ? context->config : nullptr, nullptr,
                               "Vexlan_sessionHistoryMaxEntries", SessionHistory_defaultMaxEntries);
            // Removing the head shifts every index down by one, hence the decrement. Example with
            // a bound of 3, three entries and current 2: the head goes and current becomes 1, then
            // the insertion sets it to 2.
            while (max != 0 && uint32_t(List_count(h->list)) >= max) {
                ListNode *first = h->list->head;
                if (List_remove(h->list, &first) != 0)
                    break;
                h->current--;
            }
            // When the insertion fails, the copy is freed and current keeps its value. The forward
            // entries removed above stay removed.
            if (List_insert(h->list, copy, nullptr, List_atTail))
                h->current = List_count(h->list) - 1;
            else
                Url_free(copy);
        }
    }
    // This runs for every non-null history and URL, whether or not an entry was added.
    if (h->notify)
        h->notify(navigationState(h), h->notifyData);
}

void SessionHistory_destroy(EngineInstance *owner)
{
    if (!owner || !owner->closeHooks[1])
        return;
    SessionHistory *h = reinterpret_cast<SessionHistory *>(owner->closeHooks[1]);
    // The slot is cleared before the free, so a later close of the instance finds no hook.
    owner->closeHooks[1] = nullptr;
    destroyHistory(h);
}

int SessionHistory_openCurrent(EngineInstance *owner)
{
    SessionHistory *h = owner ? reinterpret_cast<SessionHistory *>(owner->closeHooks[1]) : nullptr;
    ListNode *n = h && h->current >= 0 ? List_at(h->list, h->current) : nullptr;
    if (!n)
        return Res_notFound;
    // The text passes to the posted call: openText frees it after the open, and dropText frees it
    // when the call does not run.
    char *text = Url_toUtf8(static_cast<const Url *>(List_nodeData(n)), UrlPart_all);
    if (!text)
        return Res_noMemory;
    // Any failure to post is reported as out of memory.
    return App_postCall(owner, openText, text, dropText) == 0 ? Res_ok : Res_noMemory;
}
