// Finding and reporting where a node is shown in a document's page views.
#include "core/container/obj.h"
#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"
#include "document/edr/page.h"
#include "document/edr/pageobj.h"
#include "graphics/image.h"
#include "graphics/imageitem.h"
#include "viewer/dispman/dispman.h"
#include "viewer/select/highlight.h"

int Select_locateNode(ObjHeader *item, void *argument, PageView *view, uint32_t *stop)
{
    SelectLocate *l = static_cast<SelectLocate *>(argument);
    if (!Edr_Obj_isForNode(item, l->node))
        return Res_ok;
    // An image item laid out for another size or scale than its image has
    // now is stale: the next layout replaces it, and its box is not where
    // the image will show.
    if (ImageItem_is(item)) {
        const ImageItemPart *p = ImageItem_part(item);
        if (p && p->kind == ImageItem_handleKind && p->handle) {
            int32_t info[6] = {0, 0, 0, 0, 0, 0};
            if (Image_getDocImageInfo(p->handle, info, nullptr, nullptr) != Res_ok)
                return Res_ok;
            if ((p->width && p->width != info[0]) || (p->height && p->height != info[1]) ||
                (p->scale && p->scale != info[3]))
                return Res_ok;
        }
    }
    const Rect box = Obj_shownBox(item);
    const int32_t dx = view ? view->origin[0] : 0, dy = view ? view->origin[1] : 0;
    l->report->rect[0] = box.x0 + dx;
    l->report->rect[1] = box.y0 + dy;
    l->report->rect[2] = box.x1 + dx;
    l->report->rect[3] = box.y1 + dy;
    l->found = 1;
    *stop |= 1;
    return Res_ok;
}

int Select_invalidateNode(ViewChangeReport *report, Edr_Doc *doc, const Edr_Node *node, int32_t a,
                          int32_t b)
{
    if (!report || !doc || !node)
        return Res_nullInput;
    SelectLocate locate{node, report, 0};
    Edr_Doc_readLock(doc);
    Edr_Page_readLockList(doc);
    // The find is in locate; a walk cut short reports nothing.
    (void)Select_walkEntries(static_cast<Edr_PageEntry *>(Edr_Page_listHead(doc)),
                             Select_locateNode, &locate, nullptr);
    Edr_Page_readUnlockList(doc);
    int result = Res_ok;
    if (locate.found)
        result = View_invalidateRect(report, a, b);
    Edr_Doc_readUnlock(doc);
    return result;
}
