// The block functions of the DXT-to-DXT blitters.
#include "Engine/Gr/Img/ImgBltDxt.h"

namespace {

// The words land in memory order, w0 first, and memcpy lets dest have any alignment.
void Store2(u8* dest, u32 w0, u32 w1) {
    const u32 words[2] = {w0, w1};
    std::memcpy(dest, words, 8);
}

// Sixteen ARGB texels of a 16-byte block's colour half with the alphas given.
void DecodeColour(u32* texels, const u8* colorHalf, const u32* alphas) {
    u32 palette[4];
    ImgDxtColorPaletteFour(palette, ImgBltLoadBlockWord(colorHalf));
    u32 indices = ImgBltLoadBlockWord(colorHalf + 4);
    // Index i sits in bits 2i and 2i+1, texel 0 lowest. The OR relies on palette entries with a
    // zero alpha byte.
    for (unsigned i = 0; i < 16; ++i)
        texels[i] = palette[indices >> (2 * i) & 3] | alphas[i] << 24;
}

void EncodeDxt1(u8* dest, u32* texels, unsigned alphaEnc, unsigned colorMode) {
    u32 block[4];
    u32 resultCount;
    ImgDxtEncode(block, &resultCount, texels, alphaEnc, colorMode);
    ASSERT(resultCount == 2);
    std::memcpy(dest, block, 8);
}

// DXT1 picks its mode from the endpoint order, whereas a 16-byte format's colour half is
// four-colour in either order. A plain copy with color0 <= color1 would turn index 3 transparent.
void CopyOpaqueColour(u8* dest, const u8* colorHalf) {
    u32 block[2];
    ImgDxtColorToOpaque(block, colorHalf);
    std::memcpy(dest, block, 8);
}

// Bit i set where texel i of a DXT1 block is transparent (index 3 in three-colour mode).
u32 TransparentTexels(const u8* block) {
    if (!ImgBltDxt1ThreeColour(block))
        return 0;
    u32 indices = ImgBltLoadBlockWord(block + 4), mask = 0;
    // For example, indices 0x0000000C holds 3 only for texel 1 and gives mask 0x2.
    for (unsigned i = 0; i < 16; ++i)
        if ((indices >> (2 * i) & 3) == 3)
            mask |= 1u << i;
    return mask;
}

// A DXT1 colour half as the colour half of a 16-byte format, which is read in
// four-colour mode: four-colour halves are copied, three-colour ones re-encoded from
// their visible texels (the transparent ones take the first visible texel's colour).
void CopyColourFromDxt1(u8* dest, const u8* source) {
    if (!ImgBltDxt1ThreeColour(source)) {
        std::memcpy(dest, source, 8);
        return;
    }
    u32 texels[16];
    ImgDxtDecode(texels, source, 1, 0);
    u32 fill = 0;
    // Counting down leaves the lowest-numbered visible texel in fill. With none visible fill stays
    // 0, and the whole block becomes opaque black.
    for (unsigned i = 16; i--;)
        if (texels[i] >> 24)
            fill = texels[i];
    for (u32& texel : texels)
        texel = texel >> 24 ? texel : fill | 0xFF000000u;
    u32 endpoints[2], words[2];
    ImgDxtEncodeColor(0, endpoints, &words[1], texels);
    words[0] = (endpoints[0] & 0xFFFF) | endpoints[1] << 16;
    Store2(dest, words[0], words[1]);
}

}  // namespace

void ImgBltDxt1To3Block(u8* dest, const u8* source) {
    u32 transparent = TransparentTexels(source);
    // Starts with every alpha nibble at 15 and clears the transparent ones: texel 9 turns words[1]
    // into 0xFFFFFF0F.
    u32 words[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (unsigned i = 0; i < 16; ++i)
        if (transparent >> i & 1)
            words[i / 8] &= ~(0xFu << (4 * (i % 8)));
    Store2(dest, words[0], words[1]);
    CopyColourFromDxt1(dest + 8, source);
}

void ImgBltDxt1To5Block(u8* dest, const u8* source) {
    u32 transparent = TransparentTexels(source);
    if (!ImgBltDxt1ThreeColour(source)) {
        // Both alpha endpoints are 255 and all codes 7, which reads as 255 because the first
        // endpoint is not above the second.
        Store2(dest, 0xFFFFFFFFu, 0xFFFFFFFFu);
    } else {
        u32 pixels[16];
        for (unsigned i = 0; i < 16; ++i)
            pixels[i] = transparent >> i & 1 ? 0 : 0xFF000000u;
        u32 half[2];
        ImgDxtEncodeAlpha(half, pixels);
        std::memcpy(dest, half, 8);
    }
    CopyColourFromDxt1(dest + 8, source);
}

void ImgBltDxt3To1Block(u8* dest, const u8* source) {
    u32 alpha0 = ImgBltLoadBlockWord(source), alpha1 = ImgBltLoadBlockWord(source + 4);
    if (alpha0 == 0xFFFFFFFFu && alpha1 == 0xFFFFFFFFu) {
        CopyOpaqueColour(dest, source + 8);
        return;
    }
    // Equal endpoints select three-colour mode, so index 3 everywhere is transparent while color0
    // survives: 0xF800 is stored as 0xF800F800.
    if (!alpha0 && !alpha1) {
        u32 color0 = ImgBltLoadBlockWord(source + 8) & 0xFFFF;
        Store2(dest, color0 | color0 << 16, 0xFFFFFFFFu);
        return;
    }
    u32 alphas[16];
    for (unsigned i = 0; i < 16; ++i)
        alphas[i] = g_alphaExpandTable[(i < 8 ? alpha0 : alpha1) >> (4 * (i % 8)) & 0xF] >> 24;
    u32 texels[16];
    DecodeColour(texels, source + 8, alphas);
    EncodeDxt1(dest, texels, 1, 0);
}

// Only the alpha half is requantised. The colour half can be copied as is, since both formats read
// it in four-colour mode.
void ImgBltDxt5To3Block(u8* dest, const u8* source) {
    ImgBltDxtaTo3Block(dest, source);
    std::memcpy(dest + 8, source + 8, 8);
}

void ImgBltDxtLTo1Block(u8* dest, const u8* source) {
    if (ImgBltAlphaHalfOpaque(source)) {
        CopyOpaqueColour(dest, source + 8);
        return;
    }
    if (ImgBltAlphaHalfTransparent(source)) {
        // Color0 1 above color1 0 selects four-colour mode, and index 1 everywhere picks color1,
        // so the result is opaque black, as colour multiplied by zero alpha is.
        Store2(dest, 0x00000001u, 0x55555555u);
        return;
    }
    ImgBltAlphaHalf alpha(source);
    u32 alphas[16];
    for (unsigned i = 0; i < 16; ++i)
        alphas[i] = alpha[i];
    u32 texels[16];
    DecodeColour(texels, source + 8, alphas);
    EncodeDxt1(dest, texels, 0, 1);
}

void ImgBltDxt1PreserveDestRgbBlock(u8* dest, const u8* source) {
    auto allTransparent = [](const u8* block) {
        u32 endpoints = ImgBltLoadBlockWord(block);
        return (endpoints & 0xFFFF) < endpoints >> 16 && ImgBltLoadBlockWord(block + 4) == 0xFFFFFFFFu;
    };
    bool sourceFour = !ImgBltDxt1ThreeColour(source), destFour = !ImgBltDxt1ThreeColour(dest);
    // With both blocks wholly transparent or both without transparency, dest already has the right
    // alpha and stays untouched.
    if ((allTransparent(source) && allTransparent(dest)) || (sourceFour && destFour))
        return;
    u32 endpoints = ImgBltLoadBlockWord(dest);
    u32 a = endpoints & 0xFFFF, b = endpoints >> 16;
    u32 transparent = TransparentTexels(source), indices = 0;
    for (unsigned i = 0; i < 16; ++i)
        if (transparent >> i & 1)
            indices |= 3u << (2 * i);
    // Ascending endpoints force three-colour mode, so index 3 is transparent: 0xF800 and 0x001F
    // are stored as 0xF800001F. The other texels take index 0, the smaller endpoint.
    Store2(dest, (a < b ? a : b) | (a < b ? b : a) << 16, indices);
}

void ImgBltAlphaHalfCopyBlock(u8* dest, const u8* source) { std::memcpy(dest, source, 8); }

// Writes the first 8 bytes only; callers rely on the colour half at dest + 8 being left alone.
void ImgBltDxtaTo3Block(u8* dest, const u8* source) {
    u32 pixels[16] = {};
    ImgDxtDecodeAlpha(pixels, source);
    u32 half[2];
    ImgDxtEncodeAlphaExplicit(half, pixels);
    std::memcpy(dest, half, 8);
}

void ImgBltDxtaTo5WhiteBlock(u8* dest, const u8* source) {
    // A DXTA block has the same layout as a DXT5 alpha half, so it needs no requantising.
    std::memcpy(dest, source, 8);
    Store2(dest + 8, 0xFFFEFFFFu, 0);  // color0 0xFFFF > color1 0xFFFE, all indices 0
}
