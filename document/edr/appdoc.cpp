// The application's table of document callbacks (document/edr/appdoc.h).
#include "document/edr/appdoc.h"

#include "core/context/context.h"
#include "document/edr/doc.h"

namespace {

// Reaches the table through the engine's application record of the document; a null document gives
// null, so each dispatcher below returns 0 for it.
const AppDocCallbacks *appDocTableOf(Edr_Doc *doc)
{
    return doc ? AppDoc_getCallbacks(Edr_Doc_queryApp(doc)) : nullptr;
}

} // namespace

// Null when the context has no application record or the application installed no table.
const AppDocCallbacks *AppDoc_getCallbacks(EngineContext *context)
{
    Edr_App *ea = Edr_App_get(context);
    return ea ? ea->docCallbacks : nullptr;
}

int AppDoc_callSlot0(Edr_Doc *doc, const intptr_t words[7])
{
    const AppDocCallbacks *t = appDocTableOf(doc);
    // Each dispatcher checks the table and then its slot before calling; either missing gives 0,
    // so a 0 result cannot tell an unset slot from a slot that returned 0.
    return t && t->withWords ? t->withWords(doc, words) : 0;
}

int AppDoc_callSlot1(Edr_Doc *doc)
{
    const AppDocCallbacks *t = appDocTableOf(doc);
    return t && t->pagePublished ? t->pagePublished(doc) : 0;
}

int AppDoc_callSlot2(Edr_Doc *doc, intptr_t a, intptr_t b, intptr_t c)
{
    const AppDocCallbacks *t = appDocTableOf(doc);
    return t && t->withThree ? t->withThree(doc, a, b, c) : 0;
}

// Dispatches slot 3 (selectionChanged) under the document-model name its callers use.
int Edr_Doc_callSelectionHook(Edr_Doc *doc)
{
    const AppDocCallbacks *t = appDocTableOf(doc);
    return t && t->selectionChanged ? t->selectionChanged(doc) : 0;
}

int AppDoc_callSlot4(Edr_Doc *doc, intptr_t a, intptr_t b, intptr_t c)
{
    const AppDocCallbacks *t = appDocTableOf(doc);
    return t && t->withThreeMore ? t->withThreeMore(doc, a, b, c) : 0;
}

int AppDoc_callSlot5(Edr_Doc *doc)
{
    const AppDocCallbacks *t = appDocTableOf(doc);
    return t && t->docOnly ? t->docOnly(doc) : 0;
}

int AppDoc_callSlot6(Edr_Doc *doc, intptr_t a)
{
    const AppDocCallbacks *t = appDocTableOf(doc);
    return t && t->withWord ? t->withWord(doc, a) : 0;
}
