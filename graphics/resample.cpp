// Image resampling: tap streams, the 8-bit and 5-6-5 passes, and the
// pattern kernels.
#include "graphics/resample.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "core/result.h"
#include "graphics/gradient.h"
#include "graphics/pixelbuf.h"

namespace {

// Floor division for operands of any sign, with b non-zero. C++ division truncates toward zero, so
// a non-zero remainder with operands of opposite signs lowers the quotient by one: floorDiv(-3, 2)
// gets -1 from the division, then -2.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// 32 k(t) in 8.24 fixed point without rounding, t = x / 2^32.
int64_t kernelFixed(uint32_t x)
{
    // h = t² and c = t³, both as fractions of 2^32; x·x fits in 64 bits because both factors are
    // below 2^32.
    uint64_t h = (uint64_t(x) * x) >> 32;
    uint64_t c = (h * x) >> 32;
    // A 0.32 fraction shifted right by 8 becomes 8.24, so h>>3, h>>2 and c>>2 are 32t², 64t² and
    // 64t³, and 0x20000000 is 32. The result is 32(1 − 3t² + 2t³): 32 at t = 0, falling to 0 at t
    // = 1.
    return int64_t(0x20000000) - int64_t(h >> 3) - int64_t(h >> 2) + int64_t(c >> 2);
}

// The enlarge weight: 32 k(t) rounded.
uint32_t enlargeWeight(uint32_t x)
{
    // Adding half of 2^24 before the shift rounds to nearest; x = 2^31 (t = 0.5) gives 2^28, which
    // is weight 16.
    return uint32_t((kernelFixed(x) + 0x800000) >> 24);
}

// The current source pixel of enlarge output g and its weight.
void enlargeTap(int64_t n, int64_t m, int64_t g, int32_t *cur, uint32_t *w)
{
    // p is 2m times the source position of the output pixel's centre, (g + ½)·n/m − ½. For n = 2,
    // m = 4, g = 1 it is 2, a quarter of the way from source pixel 0 to pixel 1.
    int64_t p = (2 * g + 1) * n - m;
    // Outputs whose centre lies before the first source centre copy pixel 0 whole.
    if (p < 0) {
        *cur = 0;
        *w = 32;
        return;
    }
    // j is the source pixel at or left of the centre, and r/(2m) is the fraction towards j + 1. In
    // the example j = 0, r = 2 and t = 0.25, so the weight is 27, leaving 5 for pixel 1.
    int64_t j = p / (2 * m), r = p % (2 * m);
    // At or past the last source centre only pixel n − 1 counts. It takes 32 when the centre falls
    // exactly on it; otherwise w is 0 and the whole 32 goes to the second tap (32 − w).
    if (j >= n - 1) {
        *cur = int32_t(n - 1);
        *w = (j == n - 1 && r == 0) ? 32 : 0;
        return;
    }
    *cur = int32_t(j);
    *w = enlargeWeight(uint32_t((uint64_t(r) << 32) / uint64_t(2 * m)));
}

// The source range of reduce output g (before folding onto the edges).
void reduceRange(int64_t n, int64_t m, int64_t g, int64_t *lo, int64_t *hi)
{
    // lo and hi bound the j with |2mj − p| < 2n, the pixels whose kernel argument dist/(2n) is
    // below 1. −floorDiv(−a, b) is ceil(a/b). For n = 4, m = 2, g = 0: p = 2, lo = −1, hi = 2.
    int64_t p = (2 * g + 1) * n - m;
    *lo = floorDiv(p - 2 * n, 2 * m) + 1;
    *hi = -floorDiv(-(p + 2 * n), 2 * m) - 1;
}

// Needs n ≥ 1; indices outside the picture map onto its first or last pixel.
int64_t clampIndex(int64_t j, int64_t n)
{
    return std::clamp<int64_t>(j, 0, n - 1);
}

// ------------------------------------------------------------- passes

// The decoded form of a stream: per output pixel the first source index
// (relative to the stream's first) and its taps.
struct Taps {
    // Output pixels on this axis.
    int32_t outputs;
    // Source pixels the stream reads, counted from its first; tapSource never reads at or past it.
    int32_t sourceCount;
    int32_t *start;  // outputs entries
    // Set only for reduce streams, where entry i + 1 minus entry i is output i's tap count;
    // enlarge weights are found at 2i instead.
    int32_t *offset; // outputs + 1 entries into weight
    // Enlarge: two per output, w for start[i] and 32 − w for start[i] + 1. Reduce: each group's
    // weights in stream order.
    uint8_t *weight; // every tap's weight
};

// Frees the three arrays and zeroes *t, so no stale pointer is left behind.
void freeTaps(Taps *t)
{
    Mem_free(t->start);
    Mem_free(t->offset);
    Mem_free(t->weight);
    *t = Taps{};
}

// Decodes an enlarge stream into two-tap groups (current, next).
int decodeEnlarge(const uint8_t *stream, int32_t count, int32_t sourceCount, Taps *t)
{
    *t = Taps{count, sourceCount, nullptr, nullptr, nullptr};
    t->start = static_cast<int32_t *>(Mem_malloc(sizeof(int32_t) * size_t(count)));
    t->weight = static_cast<uint8_t *>(Mem_malloc(size_t(count) * 2));
    if (!t->start || !t->weight) {
        freeTaps(t);
        return Res_noMemory;
    }
    // cur is relative to the stream's first source pixel, and bit 0x80 moves it on for the next
    // output. Enlarging moves at most one pixel per output, since p grows by 2n per output and 2n
    // < 2m.
    int32_t cur = 0;
    for (int32_t i = 0; i < count; i++) {
        // The low six bits hold the current pixel's weight, 0 to 32.
        uint32_t w = stream[i] & 63;
        t->start[i] = cur;
        t->weight[2 * i] = uint8_t(w);
        t->weight[2 * i + 1] = uint8_t(32 - w);
        if (stream[i] & 0x80)
            cur++;
    }
    return Res_ok;
}

// Each output's group is a run of weight bytes that ends at the byte with 0x80. The byte with 0x40
// says the next output starts just after that tap.
int decodeReduce(const uint8_t *stream, int32_t length, int32_t count, int32_t sourceCount, Taps *t)
{
    *t = Taps{count, sourceCount, nullptr, nullptr, nullptr};
    t->start = static_cast<int32_t *>(Mem_malloc(sizeof(int32_t) * size_t(count)));
    t->offset = static_cast<int32_t *>(Mem_malloc(sizeof(int32_t) * size_t(count + 1)));
    t->weight = static_cast<uint8_t *>(Mem_malloc(size_t(length) + 1));
    if (!t->start || !t->offset || !t->weight) {
        freeTaps(t);
        return Res_noMemory;
    }
    int32_t cur = 0, at = 0;
    for (int32_t i = 0; i < count; i++) {
        t->start[i] = cur;
        t->offset[i] = at;
        // With no 0x40 in the group, the next output starts at the same source pixel.
        int32_t next = cur;
        // Stops at the end of the stream even without a 0x80, so a short stream leaves the later
        // groups empty.
        for (int32_t k = 0; at < length; k++) {
            uint8_t b = stream[at];
            t->weight[at++] = b & 63;
            if (b & 0x40)
                next = cur + k + 1;
            if (b & 0x80)
                break;
        }
        cur = next;
    }
    t->offset[count] = at;
    return Res_ok;
}

// Enlarge outputs always have two taps; reduce outputs have as many as their group.
int32_t tapCount(const Taps *t, bool enlarge, int32_t i)
{
    return enlarge ? 2 : t->offset[i + 1] - t->offset[i];
}

const uint8_t *tapWeights(const Taps *t, bool enlarge, int32_t i)
{
    return enlarge ? t->weight + 2 * i : t->weight + t->offset[i];
}

// Source index of tap k of output i (relative), edges clamped.
inline int32_t tapSource(const Taps *t, int32_t i, int32_t k)
{
    // Only the upper end needs clamping, because start never goes below 0. The clamp matters for
    // an enlarge output on the last source pixel, whose second tap would be one past it.
    return std::min(t->start[i] + k, t->sourceCount - 1);
}

// ----- 8-bit passes

// Horizontal: rows rows of the source (from in, relative column 0 the
// stream's first source pixel) into out (tile width per row).
// Four rows at a time, two rows per 32-bit word in 16-bit lanes (a lane
// never exceeds 255 x 32), then the rows left over one at a time. Both give
// the same pixels.
void horizontal8(const uint8_t *in, ptrdiff_t inStride, int32_t rows, const Taps *tx, bool enlarge,
                 uint8_t *out, ptrdiff_t outStride)
{
    // Whole groups of four rows; up to three rows are left for the single-row loop.
    int32_t grouped = rows & ~3;
    for (int32_t r = 0; r < grouped; r += 4) {
        const uint8_t *rowA = in + r * inStride, *rowB = rowA + inStride, *rowC = rowB + inStride,
                      *rowD = rowC + inStride;
        uint8_t *outRows = out + r * outStride;
        for (int32_t x = 0; x < tx->outputs; x++) {
            const uint8_t *w = tapWeights(tx, enlarge, x);
            int32_t n = tapCount(tx, enlarge, x);
            uint32_t lo = 0, hi = 0;
            for (int32_t k = 0; k < n; k++) {
                int32_t i = tapSource(tx, x, k);
                // Rows A and B share lo, and C and D share hi. The weights sum to 32, so a lane
                // reaches at most 255 × 32 = 8160, below 2^13, and never carries into its
                // neighbour.
                lo += w[k] * (uint32_t(rowA[i]) | uint32_t(rowB[i]) << 16);
                hi += w[k] * (uint32_t(rowC[i]) | uint32_t(rowD[i]) << 16);
            }
            // Bits 5 to 12 of a lane are its sum divided by 32, truncated just as in the
            // single-row loop. Lane 1 starts at bit 16, hence the shift by 21.
            outRows[x] = uint8_t((lo >> 5) & 0xFF);
            outRows[outStride + x] = uint8_t((lo >> 21) & 0xFF);
            outRows[2 * outStride + x] = uint8_t((hi >> 5) & 0xFF);
            outRows[3 * outStride + x] = uint8_t((hi >> 21) & 0xFF);
        }
    }
    for (int32_t r = grouped; r < rows; r++) {
        const uint8_t *s = in + r * inStride;
        uint8_t *d = out + r * outStride;
        for (int32_t x = 0; x < tx->outputs; x++) {
            const uint8_t *w = tapWeights(tx, enlarge, x);
            int32_t n = tapCount(tx, enlarge, x);
            uint32_t sum = 0;
            for (int32_t k = 0; k < n; k++)
                sum += uint32_t(w[k]) * s[tapSource(tx, x, k)];
            d[x] = uint8_t(sum >> 5);
        }
    }
}

// Vertical: the taps of output row y read whole rows; four columns at a
// time in two 16-bit lanes of two 32-bit words when everything is word
// aligned, the rest one at a time. Both give the same pixels.
void vertical8(const uint8_t *in, ptrdiff_t inStride, int32_t width, const Taps *ty, bool enlarge,
               uint8_t *out, ptrdiff_t outStride)
{
    // Four-byte groups are used only when both buffers and both strides are multiples of four.
    // Otherwise groups is 0 and every column takes the one-at-a-time loop.
    bool aligned = ((reinterpret_cast<uintptr_t>(in) | reinterpret_cast<uintptr_t>(out) |
                     uintptr_t(inStride) | uintptr_t(outStride)) &
                    3) == 0;
    int32_t groups = aligned ? width / 4 : 0;
    for (int32_t y = 0; y < ty->outputs; y++) {
        const uint8_t *w = tapWeights(ty, enlarge, y);
        int32_t n = tapCount(ty, enlarge, y);
        uint8_t *d = out + y * outStride;
        for (int32_t g = 0; g < groups; g++) {
            uint32_t even = 0, odd = 0;
            for (int32_t k = 0; k < n; k++) {
                uint32_t word;
                std::memcpy(&word, in + tapSource(ty, y, k) * inStride + 4 * g, 4);
                // The masks put bytes 0 and 2 of the word into even and bytes 1 and 3 into odd,
                // each in its own 16-bit lane, with the same 8160 ceiling as horizontal8.
                even += w[k] * (word & 0x00FF00FFu);
                odd += w[k] * ((word >> 8) & 0x00FF00FFu);
            }
            // Each lane is divided by 32, and the odd bytes move back up one byte, giving four
            // output pixels in one word.
            uint32_t v = ((even >> 5) & 0x00FF00FFu) | (((odd >> 5) & 0x00FF00FFu) << 8);
            std::memcpy(d + 4 * g, &v, 4);
        }
        for (int32_t x = groups * 4; x < width; x++) {
            uint32_t sum = 0;
            for (int32_t k = 0; k < n; k++)
                sum += uint32_t(w[k]) * in[tapSource(ty, y, k) * inStride + x];
            d[x] = uint8_t(sum >> 5);
        }
    }
}

// ----- 5-6-5 passes

inline uint16_t fold565(uint32_t v)
{
    // Keeps bits 0–4 and 11–15 of the low half and bits 21–26 of the high half. ORing in the high
    // half moves bits 21–26 down to 5–10, making one 5-6-5 pixel.
    v &= 0x07E0F81Fu;
    return uint16_t(v | (v >> 16));
}

inline uint16_t load16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void store16(uint8_t *p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// The first 5-6-5 pass: rounded (enlarge) or truncated (reduce), along
// rows (horizontal) or columns (vertical).
void first565(const uint8_t *in, ptrdiff_t inStride, int32_t lines, const Taps *t, bool enlarge,
              bool horizontalPass, uint8_t *out, ptrdiff_t outStride)
{
    // 0x2008010 is 16 | 16 << 11 | 16 << 21. After the shift by 5, each 16 is half a unit of the
    // field that fold565 keeps at bits 0, 11 and 21, so enlarge sums round to nearest while reduce
    // sums truncate.
    uint32_t round = enlarge ? 0x2008010u : 0;
    if (horizontalPass) {
        for (int32_t r = 0; r < lines; r++) {
            const uint8_t *s = in + r * inStride;
            uint8_t *d = out + r * outStride;
            for (int32_t x = 0; x < t->outputs; x++) {
                const uint8_t *w = tapWeights(t, enlarge, x);
                int32_t n = tapCount(t, enlarge, x);
                uint32_t sum = round;
                for (int32_t k = 0; k < n; k++)
                    sum += w[k] * Resample_spread565(load16(s + 2 * tapSource(t, x, k)));
                store16(d + 2 * x, fold565(sum >> 5));
            }
        }
        return;
    }
    for (int32_t y = 0; y < t->outputs; y++) {
        const uint8_t *w = tapWeights(t, enlarge, y);
        int32_t n = tapCount(t, enlarge, y);
        uint8_t *d = out + y * outStride;
        for (int32_t x = 0; x < lines; x++) {
            uint32_t sum = round;
            for (int32_t k = 0; k < n; k++)
                sum +=
                    w[k] * Resample_spread565(load16(in + tapSource(t, y, k) * inStride + 2 * x));
            store16(d + 2 * x, fold565(sum >> 5));
        }
    }
}

// The second 5-6-5 pass: the weighted sum W dithered by the pixel's place
// (tileX + x, tileY + y) in the whole scaled picture.
void second565(const uint8_t *in, ptrdiff_t inStride, int32_t lines, const Taps *t, bool enlarge,
               bool horizontalPass, uint8_t *out, ptrdiff_t outStride, int32_t tileX, int32_t tileY)
{
    // Read as 32 rows of 32 entries.
    const uint32_t *table = Gradient_ditherTable();
    if (horizontalPass) {
        for (int32_t r = 0; r < lines; r++) {
            const uint8_t *s = in + r * inStride;
            uint8_t *d = out + r * outStride;
            // The table row and column come from the pixel's place in the whole picture, modulo
            // 32, so neighbouring tiles continue one pattern across their seams.
            const uint32_t *row = table + ((tileY + r) & 31) * 32;
            for (int32_t x = 0; x < t->outputs; x++) {
                const uint8_t *w = tapWeights(t, enlarge, x);
                int32_t n = tapCount(t, enlarge, x);
                uint32_t sum = 0;
                for (int32_t k = 0; k < n; k++)
                    sum += w[k] * Resample_spread565(load16(s + 2 * tapSource(t, x, k)));
                store16(d + 2 * x, Resample_dither565(sum, row[(tileX + x) & 31]));
            }
        }
        return;
    }
    for (int32_t y = 0; y < t->outputs; y++) {
        const uint8_t *w = tapWeights(t, enlarge, y);
        int32_t n = tapCount(t, enlarge, y);
        uint8_t *d = out + y * outStride;
        const uint32_t *row = table + ((tileY + y) & 31) * 32;
        for (int32_t x = 0; x < lines; x++) {
            uint32_t sum = 0;
            for (int32_t k = 0; k < n; k++)
                sum +=
                    w[k] * Resample_spread565(load16(in + tapSource(t, y, k) * inStride + 2 * x));
            store16(d + 2 * x, Resample_dither565(sum, row[(tileX + x) & 31]));
        }
    }
}

// Builds and decodes one axis's stream.
int axisTaps(bool enlarge, int32_t n, int32_t m, int32_t first, int32_t count, int32_t *firstSource,
             Taps *t)
{
    // used receives the stream's source pixel count, which becomes Taps.sourceCount.
    int32_t used = 0;
    if (enlarge) {
        uint8_t *stream = static_cast<uint8_t *>(Mem_malloc(size_t(count)));
        if (!stream)
            return Res_noMemory;
        *firstSource = Resample_enlargeTaps(stream, n, m, first, count, &used);
        int r = decodeEnlarge(stream, count, used, t);
        Mem_free(stream);
        return r;
    }
    // Reduce groups vary in length, so the buffer is sized by the per-output bound, and the
    // decoder is given the length actually written.
    size_t bound = Resample_reduceStreamBound(n, m, count);
    uint8_t *stream = static_cast<uint8_t *>(Mem_malloc(bound));
    if (!stream)
        return Res_noMemory;
    int32_t length = 0;
    *firstSource = Resample_reduceTaps(stream, n, m, first, count, &length, &used);
    // A negative first source means Resample_reduceTaps could not allocate a long group's weights.
    int r = *firstSource < 0 ? int(Res_noMemory) : decodeReduce(stream, length, count, used, t);
    Mem_free(stream);
    return r;
}

} // namespace

// --------------------------------------------------------------- streams

int32_t Resample_enlargeTaps(uint8_t *stream, int32_t sourceSize, int32_t destinationSize,
                             int32_t first, int32_t count, int32_t *sourceCount)
{
    int64_t n = sourceSize, m = destinationSize;
    int32_t firstCur = 0, cur = 0, lastCur = 0;
    uint32_t w = 0;
    // An empty run writes nothing and reads no source pixel.
    if (count <= 0) {
        if (sourceCount)
            *sourceCount = 0;
        return 0;
    }
    // Taps are computed for the absolute outputs from first onwards, so a tile gets the same
    // weights as the same pixels in any other tile. The loop looks one output ahead to learn
    // whether the source pixel advances.
    enlargeTap(n, m, first, &firstCur, &w);
    cur = firstCur;
    for (int32_t i = 0; i < count; i++) {
        int32_t nextCur;
        uint32_t nextW;
        enlargeTap(n, m, int64_t(first) + i + 1, &nextCur, &nextW);
        // The last byte never carries 0x80, so cur ends on the last output's pixel. For n = 2, m =
        // 4, outputs 0–3 give 32, 27, 5 | 0x80 and 0, with current pixels 0, 0, 0 and 1.
        stream[i] = uint8_t(w | (nextCur > cur && i + 1 < count ? 0x80 : 0));
        lastCur = cur;
        cur = nextCur;
        w = nextW;
    }
    // One more pixel is counted when the last output's second tap, lastCur + 1, lies inside the
    // source; the example gives 1 − 0 + 1 = 2.
    if (sourceCount)
        *sourceCount = lastCur - firstCur + 1 + (lastCur < sourceSize - 1 ? 1 : 0);
    return firstCur;
}

size_t Resample_reduceStreamBound(int32_t sourceSize, int32_t destinationSize, int32_t count)
{
    // A group covers the j inside an open interval 2n/m long, so it has at most ceil(2n/m) ≤
    // 2·ceil(n/m) taps, plus 3 here. A count below 1 still gets room for one output.
    int64_t perOutput = 2 * ((int64_t(sourceSize) + destinationSize - 1) / destinationSize) + 3;
    return size_t(std::max<int64_t>(count, 1) * perOutput);
}

int32_t Resample_reduceTaps(uint8_t *stream, int32_t sourceSize, int32_t destinationSize,
                            int32_t first, int32_t count, int32_t *tapsOut, int32_t *sourceCount)
{
    int64_t n = sourceSize, m = destinationSize;
    // m/n in 16.16. Scaling each kernel value by it keeps a group of about 2n/m taps near 32; 4 →
    // 2 gives 0x8000.
    int64_t scale = (m << 16) / n;
    int32_t at = 0;
    int64_t firstSource = 0, lastSource = 0;
    // Groups of up to 128 taps use this stack array.
    uint32_t weights[128];
    for (int32_t i = 0; i < count; i++) {
        int64_t g = int64_t(first) + i;
        int64_t lo, hi;
        reduceRange(n, m, g, &lo, &hi);
        int64_t p = (2 * g + 1) * n - m;
        int64_t a = clampIndex(lo, n), b = clampIndex(hi, n);
        int32_t len = int32_t(b - a + 1);
        // Long groups (strong reductions) are kept in a heap array.
        uint32_t *wt = weights;
        uint32_t *heap = nullptr;
        if (len > 128) {
            heap = static_cast<uint32_t *>(Mem_malloc(sizeof(uint32_t) * size_t(len)));
            if (!heap) {
                // No stream can be made without the group's weights.
                if (tapsOut)
                    *tapsOut = 0;
                if (sourceCount)
                    *sourceCount = 0;
                return -1;
            }
            wt = heap;
        }
        {
            std::memset(wt, 0, sizeof(uint32_t) * size_t(len));
            // carry passes each tap's rounding error, in 24-bit units, on to the next tap, so
            // rounding does not drift the group's sum.
            int64_t carry = 0;
            for (int64_t j = lo; j <= hi; j++) {
                int64_t dist = 2 * m * j - p;
                if (dist < 0)
                    dist = -dist;
                uint32_t x = uint32_t((uint64_t(dist) << 32) / uint64_t(2 * n));
                // For n = 4, m = 2, g = 0: j = −1..2 have dist 6, 2, 2, 6 and scaled values 2.5,
                // 13.5, 13.5, 2.5. With the carry these round to 3, 13, 14, 2, and j = −1 folds
                // onto pixel 0, giving 16, 14, 2 (sum 32).
                int64_t value = ((kernelFixed(x) * scale) >> 16) + carry + 0x800000;
                int64_t w = value >> 24;
                carry = (value & 0xFFFFFF) - 0x800000;
                // Taps outside the picture add onto its edge slot; a slot stops at 63, the most
                // six bits hold.
                uint32_t &slot = wt[clampIndex(j, n) - a];
                slot = uint32_t(std::min<int64_t>(int64_t(slot) + w, 63));
            }
            int32_t sum = 0;
            for (int32_t k = 0; k < len; k++)
                sum += int32_t(wt[k]);
            // Forces the sum to exactly 32, one unit at a time, on the largest weight (the last of
            // equal ones). The passes divide by 32, so a flat area keeps its value. When the sum
            // is above 32 the largest weight is positive and cannot wrap.
            while (sum != 32) {
                int32_t best = 0;
                for (int32_t k = 1; k < len; k++)
                    if (wt[k] >= wt[best])
                        best = k;
                if (sum < 32) {
                    wt[best]++;
                    sum++;
                } else {
                    wt[best]--;
                    sum--;
                }
            }
            for (int32_t k = 0; k < len; k++)
                stream[at + k] = uint8_t(wt[k]);
            Mem_free(heap);
        }
        // 0x80 ends the group on its last byte.
        stream[at + len - 1] |= 0x80;
        if (i + 1 < count) {
            int64_t nlo, nhi;
            reduceRange(n, m, g + 1, &nlo, &nhi);
            int64_t next = clampIndex(nlo, n);
            // The next output's first pixel is marked on the byte before it, tap next − 1 − a,
            // when that tap lies in this group. When next equals a nothing is marked and the
            // decoder keeps the same start. In the example, g = 1 has lo 1, so the first byte
            // becomes 16 | 0x40.
            if (next > a && next - 1 <= b)
                stream[at + (next - 1 - a)] |= 0x40;
        }
        // The absolute first pixel, which the caller uses to offset the source origin.
        if (i == 0)
            firstSource = a;
        lastSource = std::max(lastSource, b);
        at += len;
    }
    if (tapsOut)
        *tapsOut = at;
    // From the first group's first pixel to the furthest pixel any group reads.
    if (sourceCount)
        *sourceCount = count > 0 ? int32_t(lastSource - firstSource + 1) : 0;
    return int32_t(firstSource);
}

// ------------------------------------------------------------- resample

int Image_resample(const uint8_t *source, int32_t sourceWidth, int32_t sourceHeight,
                   ptrdiff_t sourceStride, uint8_t *destination, int32_t destinationWidth,
                   int32_t destinationHeight, ptrdiff_t destinationStride, int32_t tileWidth,
                   int32_t tileHeight, int32_t tileX, int32_t tileY, uint32_t sourceFormat,
                   uint32_t destinationFormat)
{
    // The formats must match and be grey 8-bit or 5-6-5.
    if (sourceFormat != destinationFormat ||
        (sourceFormat != Pixel_formatGrey8 && sourceFormat != Pixel_format565))
        return Resample_badFormat;
    // A source one pixel wide or high is refused, as is an empty destination.
    if (sourceWidth <= 1 || sourceHeight <= 1 || destinationWidth < 1 || destinationHeight < 1)
        return Resample_badSize;
    bool growX = destinationWidth > sourceWidth, growY = destinationHeight > sourceHeight;
    bool shrinkX = destinationWidth < sourceWidth, shrinkY = destinationHeight < sourceHeight;
    // Both axes share one enlarge flag, so one axis may not grow while the other shrinks.
    if ((growX && shrinkY) || (growY && shrinkX))
        return Resample_badSize;
    // The tile must lie inside the destination picture; the sums are taken in 64 bits so they
    // cannot overflow.
    if (tileWidth < 1 || tileHeight < 1 || tileX < 0 || tileY < 0 ||
        int64_t(tileX) + tileWidth > destinationWidth ||
        int64_t(tileY) + tileHeight > destinationHeight || !source || !destination)
        return Resample_badSize;
    // An axis of equal size follows the other: enlarge taps when neither axis shrinks, reduce taps
    // (scale 1 on that axis) when one does.
    bool enlarge = !(shrinkX || shrinkY);
    bool wide = sourceFormat == Pixel_format565;
    uint32_t bpp = wide ? 2 : 1;

    Taps tx{}, ty{};
    int32_t sx = 0, sy = 0;
    int r = axisTaps(enlarge, sourceWidth, destinationWidth, tileX, tileWidth, &sx, &tx);
    if (r == Res_ok)
        r = axisTaps(enlarge, sourceHeight, destinationHeight, tileY, tileHeight, &sy, &ty);
    uint8_t *temp = nullptr;
    if (r == Res_ok) {
        // sx and sy are the streams' first source pixels, so relative tap indices address the
        // source from here. destination is written from its first byte and holds the tile alone;
        // tileX and tileY only choose taps and dither cells.
        const uint8_t *origin = source + sy * sourceStride + ptrdiff_t(sx) * bpp;
        if (wide && enlarge) {
            // Columns first, rounded; then rows, dithered.
            ptrdiff_t tempStride = ptrdiff_t(tx.sourceCount) * 2;
            // tileHeight rows of the tx.sourceCount source columns that the row pass reads.
            temp = static_cast<uint8_t *>(Mem_malloc(size_t(tempStride) * size_t(tileHeight)));
            if (!temp) {
                r = Res_noMemory;
            } else {
                // The vertical pass comes first here, so the dithered second565 is always the last
                // pass over 5-6-5 pixels.
                first565(origin, sourceStride, tx.sourceCount, &ty, true, false, temp, tempStride);
                second565(temp, tempStride, tileHeight, &tx, true, true, destination,
                          destinationStride, tileX, tileY);
            }
        } else {
            // Rows first into a temporary of the rows used; then columns.
            ptrdiff_t tempStride = ptrdiff_t(tileWidth) * bpp;
            // ty.sourceCount rows of tileWidth pixels each.
            temp =
                static_cast<uint8_t *>(Mem_malloc(size_t(tempStride) * size_t(ty.sourceCount) + 4));
            if (!temp) {
                r = Res_noMemory;
            } else if (wide) {
                first565(origin, sourceStride, ty.sourceCount, &tx, false, true, temp, tempStride);
                second565(temp, tempStride, tileWidth, &ty, false, false, destination,
                          destinationStride, tileX, tileY);
            } else {
                // For 8-bit pixels both passes truncate and neither dithers.
                horizontal8(origin, sourceStride, ty.sourceCount, &tx, enlarge, temp, tempStride);
                vertical8(temp, tempStride, tileWidth, &ty, enlarge, destination,
                          destinationStride);
            }
        }
    }
    Mem_free(temp);
    freeTaps(&tx);
    freeTaps(&ty);
    return r;
}

// -------------------------------------------------------- pattern kernels

namespace {

// Wraps c into [0, period) after a step that was reduced by one period.
inline int64_t wrapStep(int64_t c, int64_t period)
{
    // Adding a step reduced into (−period, 0] to a value in [0, period) lands in (−period,
    // period), so one addition of period is enough.
    return c < 0 ? c + period : c;
}

// A step reduced into (-period, 0].
inline int64_t reduceStep(int64_t step, int64_t period)
{
    // C++ % keeps step's sign and gives (−period, period); a positive result moves down one
    // period. With period 4 << 16, a step of 5 << 16 becomes 1 << 16, then −3 << 16.
    step %= period;
    return step > 0 ? step - period : step;
}

template <typename T, bool Mirror>
void pattern(const uint8_t *source, uint8_t *destination, int32_t rows, int32_t columns, int32_t u,
             int32_t v, int32_t sourceWidth, int32_t sourceHeight, int32_t du, int32_t dv,
             ptrdiff_t sourceStride, int32_t duRow, int32_t dvRow)
{
    if (rows <= 0 || columns <= 0 || sourceWidth <= 0 || sourceHeight <= 0)
        return;
    // Coordinates are 16.16; mirroring doubles the period to hold the picture and its reflection.
    const int64_t periodU = int64_t(sourceWidth) << (Mirror ? 17 : 16);
    const int64_t periodV = int64_t(sourceHeight) << (Mirror ? 17 : 16);
    // Negative starts wrap too: u = −1 with period 0x40000 gives 0x3FFFF.
    int64_t su = ((int64_t(u) % periodU) + periodU) % periodU;
    int64_t sv = ((int64_t(v) % periodV) + periodV) % periodV;
    const int64_t stepU = reduceStep(du, periodU), stepV = reduceStep(dv, periodV);
    const int64_t rowU = reduceStep(duRow, periodU), rowV = reduceStep(dvRow, periodV);
    // In mirror mode, i in [size, 2·size) reads the picture backwards; with size 4, i = 4 gives 3
    // and i = 7 gives 0.
    auto index = [](int64_t c, int32_t size) {
        int32_t i = int32_t(c >> 16);
        return Mirror && i >= size ? 2 * size - 1 - i : i;
    };
    T *out = reinterpret_cast<T *>(destination);
    // Output rows are filled from last to first, so the row starting at (u, v) lands at the
    // bottom. Each row is columns pixels with no padding.
    for (int32_t r = rows - 1; r >= 0; r--) {
        int64_t cu = su, cv = sv;
        T *d = out + ptrdiff_t(r) * columns;
        // With dv zero the source row stays fixed along an output row, so its pointer is found
        // once.
        if (dv == 0) {
            const T *row =
                reinterpret_cast<const T *>(source + index(cv, sourceHeight) * sourceStride);
            for (int32_t x = 0; x < columns; x++) {
                d[x] = row[index(cu, sourceWidth)];
                cu = wrapStep(cu + stepU, periodU);
            }
        } else {
            for (int32_t x = 0; x < columns; x++) {
                const T *row =
                    reinterpret_cast<const T *>(source + index(cv, sourceHeight) * sourceStride);
                d[x] = row[index(cu, sourceWidth)];
                if (du != 0)
                    cu = wrapStep(cu + stepU, periodU);
                cv = wrapStep(cv + stepV, periodV);
            }
        }
        // Each output row starts one row step on from the previous row's start.
        su = wrapStep(su + rowU, periodU);
        sv = wrapStep(sv + rowV, periodV);
    }
}

} // namespace

// Repeat tiles the source unchanged with 8-, 16- or 32-bit pixels; the mirror versions below
// reflect every other copy.
void Pattern_repeat8(const uint8_t *s, uint8_t *d, int32_t rows, int32_t columns, int32_t u,
                     int32_t v, int32_t w, int32_t h, int32_t du, int32_t dv, ptrdiff_t stride,
                     int32_t duRow, int32_t dvRow)
{
    pattern<uint8_t, false>(s, d, rows, columns, u, v, w, h, du, dv, stride, duRow, dvRow);
}

void Pattern_repeat16(const uint8_t *s, uint8_t *d, int32_t rows, int32_t columns, int32_t u,
                      int32_t v, int32_t w, int32_t h, int32_t du, int32_t dv, ptrdiff_t stride,
                      int32_t duRow, int32_t dvRow)
{
    pattern<uint16_t, false>(s, d, rows, columns, u, v, w, h, du, dv, stride, duRow, dvRow);
}

void Pattern_repeat32(const uint8_t *s, uint8_t *d, int32_t rows, int32_t columns, int32_t u,
                      int32_t v, int32_t w, int32_t h, int32_t du, int32_t dv, ptrdiff_t stride,
                      int32_t duRow, int32_t dvRow)
{
    pattern<uint32_t, false>(s, d, rows, columns, u, v, w, h, du, dv, stride, duRow, dvRow);
}

void Pattern_mirror8(const uint8_t *s, uint8_t *d, int32_t rows, int32_t columns, int32_t u,
                     int32_t v, int32_t w, int32_t h, int32_t du, int32_t dv, ptrdiff_t stride,
                     int32_t duRow, int32_t dvRow)
{
    pattern<uint8_t, true>(s, d, rows, columns, u, v, w, h, du, dv, stride, duRow, dvRow);
}

void Pattern_mirror16(const uint8_t *s, uint8_t *d, int32_t rows, int32_t columns, int32_t u,
                      int32_t v, int32_t w, int32_t h, int32_t du, int32_t dv, ptrdiff_t stride,
                      int32_t duRow, int32_t dvRow)
{
    pattern<uint16_t, true>(s, d, rows, columns, u, v, w, h, du, dv, stride, duRow, dvRow);
}

void Pattern_mirror32(const uint8_t *s, uint8_t *d, int32_t rows, int32_t columns, int32_t u,
                      int32_t v, int32_t w, int32_t h, int32_t du, int32_t dv, ptrdiff_t stride,
                      int32_t duRow, int32_t dvRow)
{
    pattern<uint32_t, true>(s, d, rows, columns, u, v, w, h, du, dv, stride, duRow, dvRow);
}
