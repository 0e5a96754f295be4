/*
 * Builds 3x4 colour matrices by concatenation and applies one to an image in place. Each builder
 * multiplies onto the matrix it is given, so a chain has to start from a set matrix such as the
 * identity. ImgAdj checks its arguments, finds the adjuster registered for the format, converts
 * the matrix to fixed point once and passes the same twelve integers to the adjuster for each
 * level. The DXT adjusters here change only the endpoint colours and rewrite the indices when the
 * endpoints must swap.
 */
#include "Engine/Gr/Img/ImgAdj.h"

#include <cmath>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPrec.h"

namespace {

// *matrix becomes n * *matrix: the result applies the old matrix first, then n.
ImgAdjMatrix* Concat(const float (&n)[12], ImgAdjMatrix* matrix) {
    // The product is built in a separate array because every output row reads all three old rows.
    const float* m = matrix->m;
    float out[12];
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned c = 0; c < 4; ++c)
            out[4 * r + c] = n[4 * r] * m[c] + n[4 * r + 1] * m[4 + c] + n[4 * r + 2] * m[8 + c];
        // The old matrix has an implied fourth row (0, 0, 0, 1), so n's own offset enters column 3
        // alone.
        out[4 * r + 3] += n[4 * r + 3];
    }
    std::memcpy(matrix->m, out, sizeof(out));
    return matrix;
}

// The grey axis and the colour plane: rows 0 and 1 span the plane, row 2 is grey.
constexpr float HUE_BASIS[12] = {0.707107f,  0.0f,      -0.707107f, 0.0f,  //
                                 -0.408248f, 0.816497f, -0.408248f, 0.0f,  //
                                 0.57735f,   0.57735f,  0.57735f,   0.0f};
// The transpose of HUE_BASIS. Its rows are orthonormal, so the transpose is also the inverse and
// leads back to blue, green and red.
constexpr float HUE_BASIS_BACK[12] = {0.707107f,  -0.408248f, 0.57735f, 0.0f,  //
                                      0.0f,       0.816497f,  0.57735f, 0.0f,  //
                                      -0.707107f, -0.408248f, 0.57735f, 0.0f};

// Widens the fields to 8 bits with the low five in byte 0, the blue, green, red order that
// ImgAdjApply expects, then narrows them again.
u16 AdjustColor565(u32 color, const i32* matrix) {
    u32 work = EQ_UP(8, 5, color & 31) | EQ_UP(8, 6, color >> 5 & 63) << 8 | EQ_UP(8, 5, color >> 11 & 31) << 16;
    work = ImgAdjApply(work, matrix);
    return static_cast<u16>(EQ_DN(5, 8, work & 0xFF) | EQ_DN(6, 8, work >> 8 & 0xFF) << 5 |
                            EQ_DN(5, 8, work >> 16 & 0xFF) << 11);
}

// One colour half (u32 endpoints, u32 indices) with new endpoints in the block's mode.
void AdjustColorHalf(u8* half, const i32* matrix, bool allowThree) {
    u32 words[2];
    std::memcpy(words, half, 8);
    u32 c0 = words[0] & 0xFFFF, c1 = words[0] >> 16;
    // DXT1 stores its mode in the endpoint order: color0 <= color1 means three colours plus
    // transparent. The mode is read from the old endpoints, before the adjustment can reverse
    // them.
    bool three = allowThree && c0 <= c1;
    u32 n0 = AdjustColor565(c0, matrix), n1 = AdjustColor565(c1, matrix);
    bool swap = three ? n0 >= n1 : n0 < n1;
    if (swap)
        std::swap(n0, n1);
    u32 indices = words[1];
    // Equal endpoints would read as three-colour mode in DXT1, where index 3 is transparent, hence
    // the zeroed indices. A four-colour swap flips each low bit, exchanging 0 with 1 and 2 with 3.
    // The three-colour mask flips it only where the high bit is clear: the index byte 0xE4 (3, 2,
    // 1, 0) becomes 0xE1 (3, 2, 0, 1).
    if (!three && n0 == n1)
        indices = 0;  // one colour: every pixel takes color0 and the block stays opaque
    else if (swap && !three)
        indices ^= 0x55555555u;
    else if (swap)  // three colours: 0 and 1 exchange, 2 and 3 stay
        indices ^= ~(indices >> 1) & 0x55555555u;
    words[0] = n0 | n1 << 16;
    words[1] = indices;
    std::memcpy(half, words, 8);
}

bool Failed(const char* what, int format) {
    LogWrite(LOG_TYPE_ERROR, "ImgAdj(): %s %S", what,
             static_cast<unsigned>(format) < GR_FORMATS ? ImgFmtGetName(format) : u"(unknown format)");
    return false;
}

}  // namespace

ImgAdjMatrix* ImgAdjMatrixIdentity(ImgAdjMatrix* matrix) {
    *matrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
    return matrix;
}

ImgAdjMatrix* ImgAdjMatrixBrightnessContrastRgb(float brightness0, float brightness1, float brightness2,
                                                float contrast, ImgAdjMatrix* matrix) {
    // Contrast pivots on 128. With brightness 0 and contrast 2 the offset is -128, so 128 stays
    // 128 and 64 becomes 0; brightness 0.5 at contrast 1 adds 128.
    const float n[12] = {contrast, 0, 0, (2 * brightness0 + 1 - contrast) * 128,
                         0, contrast, 0, (2 * brightness1 + 1 - contrast) * 128,
                         0, 0, contrast, (2 * brightness2 + 1 - contrast) * 128};
    return Concat(n, matrix);
}

ImgAdjMatrix* ImgAdjMatrixBrightnessContrast(float brightness, float contrast, ImgAdjMatrix* matrix) {
    return ImgAdjMatrixBrightnessContrastRgb(brightness, brightness, brightness, contrast, matrix);
}

ImgAdjMatrix* ImgAdjMatrixScaleRgb(float scale0, float scale1, float scale2, ImgAdjMatrix* matrix) {
    const float n[12] = {scale0, 0, 0, 0, 0, scale1, 0, 0, 0, 0, scale2, 0};
    return Concat(n, matrix);
}

ImgAdjMatrix* ImgAdjMatrixHueSaturation(float angle, float saturation, float value, ImgAdjMatrix* matrix) {
    float c = std::cos(angle), s = std::sin(angle);
    // Acts in the hue basis: the upper 2x2 block turns and scales the colour plane, while value
    // scales the grey axis. Saturation 0 flattens the plane, leaving each channel at about value
    // times the mean of the three.
    const float rotate[12] = {c * saturation, s * saturation, 0, 0, -s * saturation, c * saturation, 0, 0,
                              0, 0, value, 0};
    Concat(HUE_BASIS, matrix);
    Concat(rotate, matrix);
    return Concat(HUE_BASIS_BACK, matrix);
}

void ImgAdjToFixed(i32* fixed, const ImgAdjMatrix& matrix) {
    for (unsigned i = 0; i < 12; ++i) {
        // Double holds both i32 limits exactly, so the clamp below is exact. NaN is replaced first
        // because its comparisons are all false and it would pass through the clamp into an
        // undefined cast. An entry of 1.5 becomes 98304.
        double v = static_cast<double>(matrix.m[i]) * 65536.0;
        if (!(v == v))
            v = 0;
        v = v < -2147483648.0 ? -2147483648.0 : v > 2147483647.0 ? 2147483647.0 : v;
        fixed[i] = static_cast<i32>(v);
    }
}

void CAdjDxt1::Adjust(void* level, const Coord2u* dims, const i32* matrix) const {
    u8* block = static_cast<u8*>(level);
    // Partial blocks count as whole ones: a 5 x 5 level has 2 x 2 blocks, and a 1 x 1 level still
    // has one.
    size_t count = size_t((dims->x + 3) / 4) * ((dims->y + 3) / 4);
    for (size_t i = 0; i < count; ++i, block += 8)
        AdjustColorHalf(block, matrix, true);
}

void CAdjDxtOther::Adjust(void* level, const Coord2u* dims, const i32* matrix) const {
    u8* block = static_cast<u8*>(level);
    size_t count = size_t((dims->x + 3) / 4) * ((dims->y + 3) / 4);
    for (size_t i = 0; i < count; ++i, block += 16)
        AdjustColorHalf(block + 8, matrix, false);
}

bool ImgAdj(void* const* levels, int format, const Coord2u& dims, u32 levelCount, const ImgAdjMatrix* matrix) {
    if (!matrix || !levelCount || levelCount > MAX_LEVEL_COUNT || !dims.x || !dims.y) {
        LogWrite(LOG_TYPE_ERROR, "ImgAdj(): %u levels of %u x %u cannot be adjusted%s", levelCount, dims.x, dims.y,
                 matrix ? "" : " without a matrix");
        return false;
    }
    // The range check comes before ImgFmtClassify, which is thus called only with a format below
    // GR_FORMATS.
    if (static_cast<unsigned>(format) >= GR_FORMATS)
        return Failed("unknown format", format);
    u32 classes = ImgFmtClassify(format);
    if (!(classes & (IMG_FMT_COLOR | IMG_FMT_LUMINANCE)) || (classes & IMG_FMT_PALETTED))
        return Failed("no colour to adjust in", format);
    const CAdjInterface* adj = CAdjInterface::GetRegistry().Find(CAdjHashKey(static_cast<u32>(format)));
    if (!adj)
        return Failed("no colour adjustment for", format);
    // All level pointers are checked before the first write, so a null one cannot leave the image
    // half adjusted.
    for (u32 level = 0; level < levelCount; ++level)
        if (!ASSERT(levels[level]))
            return false;
    i32 fixed[12];
    ImgAdjToFixed(fixed, *matrix);
    Coord2u d = dims;
    for (u32 level = 0; level < levelCount; ++level, d = ImgConvHalfDims(d))
        adj->Adjust(levels[level], &d, fixed);
    return true;
}
