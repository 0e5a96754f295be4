/*
 * Converts coverage bands to packed pixels in two stages: an effect reduces a pixel's
 * neighbourhood to a ramp index, and a shared band loop stores the ramp entry found there. Each
 * combination of pixel type and effect offered is one global object that registers itself on
 * construction. FontConvert picks one by exact key, falls back to the plain converter when there
 * is none, and runs its choice over every requested mip level.
 */
#include "Engine/Gr/Fnt/FntConv.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Fnt/FntColor.h"

// ---- Registry ----------------------------------------------------------------------------
CFontConvInterface::Registry& CFontConvInterface::GetRegistry() {
    // As a local static the registry is complete before the first converter's constructor ends, so
    // registration works during static initialisation and the registry outlives the converters at
    // exit.
    static Registry s_convHash(static_cast<int>(offsetof(CFontConvInterface, m_hashLink)));
    return s_convHash;
}

CFontConvInterface::CFontConvInterface(u32 pixelBytes, u32 effects)
    : TImgConverter(CFontConvHashKey(pixelBytes, effects)) {
    Register(GetRegistry(), this);
}

const CFontConvInterface* CFontConvInterface::Find(u32 pixelBytes, u32 effects) {
    return GetRegistry().Find(CFontConvHashKey(pixelBytes, effects));
}

namespace {

// ---- Effects -----------------------------------------------------------------------------
// Each effect gives the ramp index (table x 256 + coverage) of pixel (x, y) of a band of
// dims with tight rows. Hot: inlined into the band loop below.

inline u32 At(const u8* c, Coord2u dims, u32 x, u32 y) { return c[y * dims.x + x]; }

// Sum of c over the (2 radius + 1)^2 block centred on (x, y), clipped to the band.
template <u32 Radius>
inline u32 BlockSum(const u8* c, Coord2u dims, u32 x, u32 y) {
    // Both ends are inclusive. Comparing before subtracting keeps the unsigned coordinate from
    // wrapping: radius 2 at x 1 in a band 3 wide gives columns 0 to 2. The band must be at least
    // one pixel each way.
    u32 x0 = x > Radius ? x - Radius : 0, x1 = x + Radius < dims.x ? x + Radius : dims.x - 1;
    u32 y0 = y > Radius ? y - Radius : 0, y1 = y + Radius < dims.y ? y + Radius : dims.y - 1;
    u32 sum = 0;
    for (u32 row = y0; row <= y1; ++row) {
        const u8* line = c + row * dims.x;
        for (u32 column = x0; column <= x1; ++column)
            sum += line[column];
    }
    return sum;
}

// Table of a drop shadow of strength s under the text.
inline u32 ShadowIndex(u32 s, u32 coverage) { return s ? (s / 16 + 1) * FONT_RAMP_SIZE + coverage : coverage; }

struct FontEffectBasic {
    static u32 Index(const u8* c, Coord2u dims, u32 x, u32 y) { return At(c, dims, x, y); }
};

// Ink grows one column to the right: coverage 200 followed by 50 gives 200 in both. Taking the
// maximum, not the sum, keeps the index within the normal table.
struct FontEffectBold {
    static u32 Index(const u8* c, Coord2u dims, u32 x, u32 y) {
        u32 here = At(c, dims, x, y);
        u32 left = x ? At(c, dims, x - 1, y) : 0;
        return left > here ? left : here;
    }
};

struct FontEffectInverse {
    static u32 Index(const u8* c, Coord2u dims, u32 x, u32 y) { return 255 - At(c, dims, x, y); }
};

// Each pixel looks up and left, so the shadow falls down and right. A strength of 40 selects table
// 40 / 16 + 1 = 3, and the strongest, 255, selects table 16, the last one.
struct FontEffectShadow {
    static u32 Index(const u8* c, Coord2u dims, u32 x, u32 y) {
        u32 s = x && y ? At(c, dims, x - 1, y - 1) : 0;
        return ShadowIndex(s, At(c, dims, x, y));
    }
};

struct FontEffectShadowInv {
    static u32 Index(const u8* c, Coord2u dims, u32 x, u32 y) {
        // The bounds are tested as x + 1 < dims.x because the neighbour lies ahead; the last
        // column and row therefore get no shadow.
        u32 s = x + 1 < dims.x && y + 1 < dims.y ? At(c, dims, x + 1, y + 1) : 0;
        return ShadowIndex(s, At(c, dims, x, y));
    }
};

struct FontEffectOutline {
    static u32 Index(const u8* c, Coord2u dims, u32 x, u32 y) {
        u32 sum = BlockSum<1>(c, dims, x, y);
        // The sum can reach 9 x 255 = 2295, and 512 / 32 + 1 would already be table 17, past the
        // end of the ramp, hence the cap.
        u32 table = sum >= 512 ? 16 : sum > 1 ? sum / 32 + 1 : 0;
        return table * FONT_RAMP_SIZE + At(c, dims, x, y);
    }
};

template <u32 Radius, u32 Divisor>
struct FontEffectShadowSoft {
    static u32 Index(const u8* c, Coord2u dims, u32 x, u32 y) {
        // A lone pixel of 255 gives q = 21 and table 2 to its surroundings. A full 5 x 5 block
        // gives 6375 / 12 = 531, which the cap below brings to table 16.
        u32 q = BlockSum<Radius>(c, dims, x, y) / Divisor;
        u32 table = q >= 256 ? 16 : q ? q / 16 + 1 : 0;
        return table * FONT_RAMP_SIZE + At(c, dims, x, y);
    }
};

template <class T>
inline void StorePixel(T* dest, u32 value) {
    // The struct pixel type has no conversion from u32, so its bytes are copied; T must not be
    // larger than the 4-byte value.
    if constexpr (std::is_integral_v<T>)
        *dest = static_cast<T>(value);
    else
        memcpy(dest, &value, sizeof(T));
}

template <class T, class Effect>
class TFontConv final : public CFontConvInterface {
public:
    TFontConv(u32 effects) : CFontConvInterface(sizeof(T), effects) {}

    // Effects read neighbouring coverage while pixels are being written, so dest must not overlap
    // source.
    void Convert(void* dest, u32 destPitch, const u8* source, Coord2u dims, const u32* ramp) const override {
        T* row = static_cast<T*>(dest);
        for (u32 y = 0; y < dims.y; ++y, row += destPitch)
            for (u32 x = 0; x < dims.x; ++x)
                StorePixel(row + x, ramp[Effect::Index(source, dims, x, y)]);
    }
};

template <class T>
using CFontConvBasic = TFontConv<T, FontEffectBasic>;
template <class T>
using CFontConvBold = TFontConv<T, FontEffectBold>;
template <class T>
using CFontConvInverse = TFontConv<T, FontEffectInverse>;
template <class T>
using CFontConvOutline = TFontConv<T, FontEffectOutline>;
template <class T>
using CFontConvShadow = TFontConv<T, FontEffectShadow>;
template <class T>
using CFontConvShadowInv = TFontConv<T, FontEffectShadowInv>;
template <class T, u32 Radius, u32 Divisor>
using CFontConvShadowSoft = TFontConv<T, FontEffectShadowSoft<Radius, Divisor>>;

// The registered converters, in registration order (definition order within this file).
CFontConvBasic<u8> s_convBasic1(0);
CFontConvBasic<u16> s_convBasic2(0);
CFontConvBasic<tbyte> s_convBasic4t(0);
CFontConvBasic<u32> s_convBasic4(0);
// Keys match exactly, so bold at another pixel size, or bold together with outline, finds nothing
// and is drawn plain by FontConvert.
CFontConvBold<u16> s_convBold2(FONT_EFFECT_BOLD);
CFontConvInverse<u8> s_convInverse1(FONT_EFFECT_INVERSE);
CFontConvInverse<u16> s_convInverse2(FONT_EFFECT_INVERSE);
CFontConvInverse<tbyte> s_convInverse4t(FONT_EFFECT_INVERSE);
CFontConvInverse<u32> s_convInverse4(FONT_EFFECT_INVERSE);
CFontConvOutline<u16> s_convOutline2(FONT_EFFECT_OUTLINE);
CFontConvShadow<u8> s_convShadow1(FONT_EFFECT_SHADOW);
CFontConvShadow<u16> s_convShadow2(FONT_EFFECT_SHADOW);
CFontConvShadow<tbyte> s_convShadow4t(FONT_EFFECT_SHADOW);
CFontConvShadow<u32> s_convShadow4(FONT_EFFECT_SHADOW);
CFontConvShadowInv<u16> s_convShadowInv2(FONT_EFFECT_SHADOW_INV);
CFontConvShadowSoft<u16, 2, 12> s_convShadowSoft2(FONT_EFFECT_SHADOW_SOFT);

// A side of 5 gives 5, 2, 1, 1 for levels 0 to 3. The level must stay below 32, the width of the
// shifted type.
u32 Level(u32 value, u32 level) {
    value >>= level;
    return value ? value : 1;
}

}  // namespace

// ---- Entry point -------------------------------------------------------------------------
void FontConvert(void* const* destLevels, Coord2u destOffset, u32 destWidth, const u8* const* sourceLevels,
                 Coord2u bandDims, u32 levelCount, u32 effects, const u32* ramp, u32 pixelBytes) {
    if (!ASSERT(destWidth >= bandDims.x))
        return;
    // Layout bits would spoil the exact key match: 0x3 becomes 0x1 here and finds bold.
    effects &= FONT_EFFECT_CONVERTER_MASK;
    const CFontConvInterface* conv = CFontConvInterface::Find(pixelBytes, effects);
    if (!conv) {
        LogWrite(LOG_TYPE_ERROR, u"FontConvert(): No converter available for effects 0x%x", effects);
        // Only the engine picks the pixel size (text images check it first), so a size
        // without even the basic converter is a fault of the caller.
        conv = CFontConvInterface::Find(pixelBytes, 0);
        if (!ASSERT(conv))
            return;
    }
    for (u32 level = 0; level < levelCount; ++level) {
        u32 width = Level(destWidth, level);
        u8* dest = static_cast<u8*>(destLevels[level]) +
                   size_t(pixelBytes) * ((destOffset.y >> level) * size_t(width) + (destOffset.x >> level));
        // The clamp keeps a small band visible in deep levels: 8 x 2 becomes 2 x 1 at level 2, not
        // 2 x 0.
        Coord2u dims = {Level(bandDims.x, level), Level(bandDims.y, level)};
        // Effect radii are in pixels of the level at hand, so a one-pixel shadow covers twice the
        // distance on each further level.
        conv->Convert(dest, width, sourceLevels[level], dims, ramp);
    }
}
