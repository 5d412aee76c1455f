// Class-typed objects: creation, sizes, destruction, and list insertion.
#include "core/container/obj.h"

#include "core/mem/mem.h"

namespace {

// The owner word doubles as the ObjList link.
ObjHeader *nextOf(const ObjHeader *obj)
{
    return reinterpret_cast<ObjHeader *>(obj->owner);
}

void setNext(ObjHeader *obj, ObjHeader *next)
{
    obj->owner = reinterpret_cast<uintptr_t>(next);
}

} // namespace

int32_t Obj_classPartSize(const ObjClass *cls)
{
    if (!cls || cls->partSize < 0)
        return -1;
    return cls->partSize;
}

ObjHeader *Obj_create(const ObjClass *cls, size_t extra)
{
    int32_t part = Obj_classPartSize(cls);
    if (part < 0)
        return nullptr;
    size_t fixed = sizeof(ObjHeader) + static_cast<size_t>(part);
    // Refused when header, class part and extra together would not fit in size_t.
    if (extra > SIZE_MAX - fixed)
        return nullptr;
    // Zero-filled, so every word but the two set below starts at 0.
    ObjHeader *obj = static_cast<ObjHeader *>(Mem_calloc(1, fixed + extra));
    if (!obj)
        return nullptr;
    obj->cls = cls;
    obj->flags = Obj_initialFlags;
    return obj;
}

void Obj_destroy(ObjHeader *obj)
{
    if (!obj)
        return;
    // The class releases its payloads first, while the class part and block are still in place.
    if (obj->cls && obj->cls->freePayloads)
        obj->cls->freePayloads(obj);
    Mem_free(obj->block);
    Mem_free(obj->matrix);
    Mem_free(obj);
}

void Obj_destroyChildren(ObjHeader *obj)
{
    ObjHeader *c = Obj_children(obj);
    while (c) {
        // The next link is read before c is freed.
        ObjHeader *next = Obj_next(c);
        Obj_destroy(c);
        c = next;
    }
    Obj_setChildren(obj, nullptr);
}

void *Obj_part(ObjHeader *obj)
{
    // No padding: the class part starts sizeof(ObjHeader) bytes in.
    return reinterpret_cast<uint8_t *>(obj) + sizeof(ObjHeader);
}

size_t Obj_size(const ObjHeader *obj)
{
    int32_t part = Obj_classPartSize(obj->cls);
    // A negative part size counts as 0; obj itself must not be null.
    return sizeof(ObjHeader) + static_cast<size_t>(part < 0 ? 0 : part);
}

void ObjList_insertBefore(ObjList *list, ObjHeader *item, ObjHeader *before)
{
    // An empty list takes item as head and tail, whatever before is.
    if (!list->head) {
        setNext(item, nullptr);
        list->head = item;
        list->tail = item;
        return;
    }
    if (before == list->head) {
        setNext(item, list->head);
        list->head = item;
        return;
    }
    // Looks for before's predecessor; with before null no node matches, so item is appended after
    // the tail.
    for (ObjHeader *p = list->head; p; p = nextOf(p)) {
        if (before && nextOf(p) == before) {
            setNext(item, before);
            setNext(p, item);
            return;
        }
    }
    // before was not found: item becomes the new tail.
    setNext(item, nullptr);
    setNext(list->tail, item);
    list->tail = item;
}
