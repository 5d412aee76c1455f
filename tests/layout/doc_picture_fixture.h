// A document picture for layout tests: the small PNG fixture opened as an
// image and kept under a numbered group, so a style can name it by number
// (a background picture reference).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "document/edr/doc.h"
#include "document/edr/node.h"
#include "graphics/image.h"
#include "platform/vfs/imagesource.h"
#include "platform/vfs/vfs.h"

namespace layouttest {

// Starts the image store, opens ga8.png from memory and puts it in a new
// numbered group of doc; *number is the group's number. The bytes live in
// *png, which must outlive the picture.
inline void addDocumentPicture(EngineContext *ctx, Edr_Doc *doc, std::string *png, uint32_t *number)
{
    std::ifstream in(std::string(VEXLAN_FIXTURES) + "/images/png/ga8.png", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    *png = bytes.str();
    ASSERT_FALSE(png->empty());
    ASSERT_EQ(ImageService_acquire(ctx, nullptr, ImageStore_noWorkers, 4), Res_ok);
    ASSERT_EQ(ImageCodecs_registerBuiltin(ctx), Res_ok);
    VfsHandle *h = nullptr;
    uint32_t accepted = 0;
    ASSERT_EQ(Vfs_openMemory(ctx, reinterpret_cast<const uint8_t *>(png->data()), png->size(), 0,
                             Vfs_modeRead | Vfs_modeSeekable, &h, &accepted),
              0);
    ImageSource *source = nullptr;
    ASSERT_EQ(ImageSource_createForStream(h, &source), 0);
    ImageHandle *image = nullptr;
    ASSERT_EQ(Image_open(ctx, source, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                         ImageOpt_recognise | ImageOpt_staticSubsample, 0, &image),
              0);
    Edr_Node *holder = nullptr;
    ASSERT_EQ(Edr_Doc_getNumberedGroup(doc, number, &holder), 0);
    ASSERT_EQ(Edr_Node_createImageFrom(doc, holder, Edr_Insert_lastChild, nullptr, image), 0);
    Edr_Node_release(doc, holder);
}

} // namespace layouttest
