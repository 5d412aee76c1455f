// The document's loader list.
#include "document/edr/loaders.h"

#include "core/mem/mem.h"
#include "core/result.h"
#include "document/edr/doc.h"

// Clears out before the argument check, so a caller sees null after every failure, including an
// unknown kind.
int Edr_Doc_addLoader(Edr_Doc *doc, int32_t kind, Edr_Loader **out)
{
    if (out)
        *out = nullptr;
    if (!doc || !out || (kind != Edr_Loader_source && kind != Edr_Loader_resource))
        return Res_missingArgument;
    // Mem_calloc leaves next null; the entry is then pushed at the head of the list under the
    // document's mutex, so the newest loader comes first.
    Edr_Loader *loader = static_cast<Edr_Loader *>(Mem_calloc(1, sizeof(Edr_Loader)));
    if (!loader)
        return Res_noMemory;
    loader->kind = kind;
    loader->active = 1;
    Lock_acquire(&doc->mutex);
    loader->next = doc->loaders;
    doc->loaders = loader;
    Lock_release(&doc->mutex);
    *out = loader;
    return Res_ok;
}

void Edr_Doc_removeLoader(Edr_Doc *doc, Edr_Loader *loader)
{
    if (!doc || !loader)
        return;
    Lock_acquire(&doc->mutex);
    bool found = false;
    // Walks the link slots rather than the nodes, so the head and an inner entry are unlinked the
    // same way; a loader not found, such as one already removed, is neither unlinked nor freed.
    for (Edr_Loader **link = &doc->loaders; *link; link = &(*link)->next) {
        if (*link == loader) {
            *link = loader->next;
            found = true;
            break;
        }
    }
    Lock_release(&doc->mutex);
    if (found)
        Mem_free(loader);
}

int Edr_Doc_loaderActive(Edr_Doc *doc, const Edr_Loader *loader)
{
    if (!doc || !loader)
        return 0;
    Lock_acquire(&doc->mutex);
    int active = loader->active != 0;
    Lock_release(&doc->mutex);
    return active;
}

void Edr_Doc_clearLoaderMarks(Edr_Doc *doc, uint32_t mask)
{
    if (!doc)
        return;
    Lock_acquire(&doc->mutex);
    // Mask bit k selects kind k: mask 3 stops every loader, mask 1 only source loaders, mask 2
    // only resource loaders.
    for (Edr_Loader *l = doc->loaders; l; l = l->next)
        if (mask & (1u << l->kind))
            l->active = 0;
    Lock_release(&doc->mutex);
}

void Edr_Doc_freeLoaders(Edr_Doc *doc)
{
    if (!doc)
        return;
    // Takes no lock: it runs only as the document is destroyed.
    while (Edr_Loader *l = doc->loaders) {
        doc->loaders = l->next;
        Mem_free(l);
    }
}
