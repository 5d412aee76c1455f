// The lock of the current page view's highlight lists, taken while the
// pages and scrolled boxes draw them.
#include <cstdint>

#include "core/task/lock.h"
#include "document/edr/doc.h"
#include "document/edr/page.h"
#include "document/edr/pageview.h"
#include "viewer/dispman/dispman.h"

namespace {

HighlightStyle *styleOfDoc(Edr_Doc *doc)
{
    return doc && doc->pageList ? static_cast<HighlightStyle *>(doc->pageList->view) : nullptr;
}

} // namespace

// The page view's highlight lists change under the style's lock (the focus
// calls take it after the document's and the page list's read locks), so
// drawing them takes it too.
void View_lockCurrent(Edr_Doc *doc, intptr_t)
{
    if (HighlightStyle *style = styleOfDoc(doc))
        Lock_acquire(&style->lock);
}

void View_unlockCurrent(Edr_Doc *doc, intptr_t)
{
    if (HighlightStyle *style = styleOfDoc(doc))
        Lock_release(&style->lock);
}
