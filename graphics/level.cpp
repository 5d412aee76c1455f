// Gain and offset of 8-bit values as a draw item stage.
#include "graphics/level.h"

#include <cstring>

#include "core/result.h"
#include "graphics/pixelbuf.h"

namespace {

struct Levels {
    int32_t gain, offset;
};

// The levels are copied out by memcpy, so the parameter need not be aligned for int16; both words
// are widened to int32 before use.
Levels readLevels(const void *p)
{
    int16_t w[2];
    memcpy(w, p, 4);
    return Levels{w[0], w[1]};
}

inline uint8_t adjust(uint8_t v, Levels l)
{
    // For gain 128, offset 10 and v 200: 10 + 25600 / 256 = 110. For gain -256 and v 200 the sum
    // is -200, clamped to 0. 255 x 32767 fits 32 bits.
    int32_t r = l.offset + (int32_t(v) * l.gain) / 256;
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

int levelConstant(const uint8_t *source, ptrdiff_t sourceStride, void *levels, int32_t x, int32_t y,
                  int32_t width, int32_t height, uint8_t *target, ptrdiff_t targetStride)
{
    // The result is the byte written, not a failure.
    (void)Pixel_levelOne(source, sourceStride, levels, x, y, width, height, target, targetStride);
    return Res_ok;
}

} // namespace

int AlphaScale_declareStage(uint32_t inputIsBuffer, uint32_t inputFormat, int32_t width, int32_t,
                            int, void *levels, StageRecord *stage)
{
    // Only 0 and 1 are accepted for inputIsBuffer, and only Grey8 input.
    if (inputIsBuffer > 1 || inputFormat != Pixel_formatGrey8 || !levels || width < 0)
        return Level_badFormats;
    stage->outputIsBuffer = inputIsBuffer;
    stage->outputFormat = Pixel_formatGrey8;
    stage->worksInPlace = 0;
    // A buffer's rows are padded to a multiple of 4 bytes: 5 bytes a row give (5 + 3) & ~3 = 8.
    stage->outputBytes = inputIsBuffer
                             ? (uint32_t(width) * Pixel_bytesPerPixel(Pixel_formatGrey8) + 3) & ~3u
                             : Pixel_bytesPerPixel(Pixel_formatGrey8);
    // A constant input needs one byte, so it gets the one-pixel wrapper.
    stage->routine.copy = inputIsBuffer ? Pixel_levelRows : levelConstant;
    stage->parameter = levels;
    return Res_ok;
}

const StageOps Level_stageOps = {AlphaScale_declareStage};

int Pixel_levelRows(const uint8_t *source, ptrdiff_t sourceStride, void *levels, int32_t, int32_t,
                    int32_t width, int32_t height, uint8_t *target, ptrdiff_t targetStride)
{
    const Levels l = readLevels(levels);
    for (int32_t r = 0; r < height; r++) {
        // Each row is found through its own stride, so source and target rows may be padded
        // differently.
        const uint8_t *s = source + r * sourceStride;
        uint8_t *t = target + r * targetStride;
        for (int32_t i = 0; i < width; i++)
            t[i] = adjust(s[i], l);
    }
    return Res_ok;
}

int Pixel_levelOne(const uint8_t *source, ptrdiff_t, void *levels, int32_t, int32_t, int32_t,
                   int32_t, uint8_t *target, ptrdiff_t)
{
    *target = adjust(*source, readLevels(levels));
    return *target;
}
