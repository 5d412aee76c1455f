// Column scroll hints (see scrollhints.h).
#include "viewer/scrollhints.h"

#include "core/result.h"
#include "document/edr/page.h"
#include "document/edr/pageview.h"
#include "platform/api/app.h"
#include "viewer/pageview/column.h"
#include "viewer/pageview/fvdisplay.h"
#include "viewer/viewer.h"

// The page's scrolled column is the one a view of the page shows: the
// first view on the page entry that holds a column answers with the
// column's flags. A page none of whose views shows a column answers
// Res_noSuchPage and the viewer keeps its hints undecided.
int Page_queryScrollHints(Edr_Doc *document, int32_t key, uint32_t kind, uint32_t *before,
                          uint32_t *after)
{
    Edr_PageEntry *entry = nullptr;
    int err = Edr_Page_find(&entry, document, key, kind, 0);
    if (err)
        return err;
    err = Res_noSuchPage;
    for (PageView *view = entry ? entry->views : nullptr; view; view = view->next) {
        if (view->column) {
            err = View_columnQuery(view->column, before, after);
            break;
        }
    }
    Edr_Page_release(entry, 0);
    return err;
}

int FvPage_refreshScrollHints(FvViewer *viewer)
{
    FvPage *page = viewer ? viewer->page : nullptr;
    if (!page)
        return Res_ok;
    page->columnMoreBefore = ScrollHint_undecided;
    page->columnMoreAfter = ScrollHint_undecided;
    page->columnHintSpareA = 0;
    page->columnHintSpareB = 0;
    if (!page->document)
        return Res_ok;
    Edr_Doc *shown = page->document;
    int32_t index = 0;
    if (!Edr_Fwd_findSubdocPage(page->pageView, &shown, &index) || shown != page->document)
        return Res_ok;
    int32_t key = 0;
    uint32_t kind = 0;
    int r = Edr_Page_getKeyByIndex(&key, &kind, shown, index);
    if (r != Res_ok)
        return r;
    // A page without a column leaves the hints undecided.
    (void)Page_queryScrollHints(shown, key, kind, &page->columnMoreBefore, &page->columnMoreAfter);
    return Res_ok;
}
