// An owner's opacity plane stretched over a picture.
#include "graphics/codecs/softmask.h"

#include <cstring>

#include "core/mem/mem.h"

// The block is taken or freed on every path, so the caller never frees it afterwards; its first 8
// bytes are width and height in native byte order.
int SoftMask_take(SoftMask *mask, uint8_t *block, int32_t size)
{
    *mask = SoftMask{};
    int32_t w = 0, h = 0;
    if (block && size >= 8) {
        std::memcpy(&w, block, 4);
        std::memcpy(&h, block + 4, 4);
    }
    // The product is taken in 64 bits so large sizes cannot wrap: 4 x 3 samples need a size of at
    // least 20.
    if (!block || size < 8 || w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > uint64_t(size - 8)) {
        Mem_free(block);
        return 0;
    }
    *mask = SoftMask{block, w, h};
    return 1;
}

void SoftMask_free(SoftMask *mask)
{
    Mem_free(mask->block);
    *mask = SoftMask{};
}

void SoftMask_scaleRow(const SoftMask *mask, int32_t row, int32_t count, int32_t width,
                       int32_t height, uint8_t *alpha)
{
    if (!mask->block || width <= 0 || height <= 0 || row < 0 || row >= height)
        return;
    if (count > width)
        count = width;
    // Nearest sample: row 5 of a picture 10 high over a mask 4 high reads mask row 5*4/10 = 2.
    int64_t sy = int64_t(row) * mask->height / height;
    const uint8_t *from = mask->block + 8 + size_t(sy) * size_t(mask->width);
    for (int32_t x = 0; x < count; x++) {
        uint32_t a = from[int64_t(x) * mask->width / width];
        // Rounds to nearest: alpha 255 with sample 128 gives (32640+127)/255 = 128.
        alpha[x] = uint8_t((alpha[x] * a + 127) / 255);
    }
}
