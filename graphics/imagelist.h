// The image store's list of images and the indexes kept in step with it.
//
// Every live image is on the store's list (first to last). Beside it the
// store keeps, under its lock:
// - the share index: the images that may be shared (their source has a
//   `same` operation), chained by a key made of the source's key, the
//   `same` operation, the hook, its argument and the options without
//   ImageOpt_releaseDecoder, each chain in list order, so that an open
//   finds the first image of the list it may share without comparing
//   every image;
// - the address index: every listed image by its address, which tells
//   whether an image is still listed without walking the list;
// - the wait lists: the images queued, and those available, in list
//   order, from which a worker claims the first it may start.
// Every change of the list goes through these functions, which keep all
// of them in step; the store lock is held for each.
#pragma once

#include <cstdint>

#include "graphics/image.h"

// Makes room in the indexes for one more image before it is made: 0, or 1
// when memory runs out for the first table (a full table that cannot grow
// is kept, with longer chains).
[[nodiscard]] int ImageList_reserve(ImageStore *store);
// Appends image at the end of the list (room reserved by
// ImageList_reserve) and indexes it: by the key of its source, hook,
// hookArg and options when its source has a `same` operation, and on the
// wait list of its state when it is queued or available.
void ImageList_append(ImageStore *store, ImageObject *image);
// Takes a listed image off the list and out of every index; the tables go
// with the last image.
void ImageList_unlink(ImageStore *store, ImageObject *image);
// Moves a listed image to the head of the list, and to the head of its
// share-key chain and wait list.
void ImageList_moveFirst(ImageStore *store, ImageObject *image);
// The first image of the list that an open of source with hook, hookArg
// and options shares: its source has the same `same` operation, which
// answers non-zero for (source, its source); the same hook and hookArg;
// the same options (its ImageOpt_releaseDecoder ignored unless options
// has it). Null when there is none or source has no `same` operation.
ImageObject *ImageList_findShared(EngineContext *context, ImageStore *store, ImageSource *source,
                                  ImageHook hook, void *hookArg, uint32_t options);
// The first image of the list a worker may start (queued, or available
// while the store is not held), claimed for worker self: state decoding.
// Images that left their waiting state another way are dropped from the
// wait lists on the way. Null when there is none.
ImageObject *ImageList_claim(ImageStore *store, int32_t self);
// Frees the tables (the store goes).
void ImageList_free(ImageStore *store);
