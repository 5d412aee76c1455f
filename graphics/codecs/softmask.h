// An owner's opacity plane handed to an image codec through its hook: two
// 32-bit sizes (width, height), then one opacity byte a sample, row by
// row. Stretched over the picture (the nearest sample: the plane may be
// smaller or larger than the picture), it scales the pixels' opacity.
#pragma once

#include <cstdint>

struct SoftMask {
    uint8_t *block; // the hook's answer (owned), or null
    int32_t width;
    int32_t height;
};

// Takes block (size bytes, from the engine heap) as the mask when its
// sizes are positive and its samples fill them; otherwise frees it and
// leaves the mask empty. 1 when taken.
int SoftMask_take(SoftMask *mask, uint8_t *block, int32_t size);

// Frees the mask's block; the mask is empty afterwards.
void SoftMask_free(SoftMask *mask);

// Scales the first count opacity bytes of row `row` of a picture of
// width x height (alpha) by the mask's samples that fall on them; an
// empty mask leaves them as they are.
void SoftMask_scaleRow(const SoftMask *mask, int32_t row, int32_t count, int32_t width,
                       int32_t height, uint8_t *alpha);
