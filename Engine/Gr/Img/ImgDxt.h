// The DXT block codec: one 4x4 block of ARGB 8888 pixels (16 u32, row-major, alpha in the
// top byte) to the bytes of one compressed block and back. No state, no allocation;
// every call is reentrant.
//
// Block halves (8 bytes each, little-endian):
//   colour         u16 color0, u16 color1 (5:6:5, red in bits 11..15), u32 indices
//                  (2 bits per pixel, pixel i at bit 2i). color0 > color1: four colours;
//                  otherwise three, entry 3 being the midpoint again (alpha 0 in DXT1).
//                  The 16-byte formats read their colour half in four-colour mode
//                  whatever the order, as graphics hardware draws them.
//   explicit alpha 4 bits per pixel, pixel i at bit 4i of the 64-bit value
//   interp. alpha  u8 alpha0, u8 alpha1, 48 bits of 3-bit codes (pixel i at bit 3i)
//
// A block is selected by (alphaEnc, colour mode):
//   alphaEnc     0 no alpha half, colour encoded opaque (four-colour); 1 no alpha half,
//                alpha 0 by the three-colour mode (DXT1); 2 explicit; 3 interpolated
//   colour mode  0 plain; 1 premultiplied by alpha; 2 scaled by the largest channel, the
//                scale kept in alpha; 3 no colour half
//   DXT1 (1,0) DXT2 (2,1) DXT3 (2,0) DXT4 (3,1) DXT5 (3,0) DXTA (3,3) DXTL (3,2).
// The alpha half (if any) comes first. Any bit pattern decodes.
#pragma once

#include "Core/Basics/Types.h"

// ---- Whole blocks --------------------------------------------------------------------------
// Writes 2 (DXT1, DXTA) or 4 u32 to block and their count to *dwords. pixels is scratch:
// colour modes 1 and 2 leave the premultiplied or scaled colours and the decoded alpha
// in it. Pass a copy when the pixels are still needed.
void ImgDxtEncode(u32* block, u32* dwords, u32* pixels, unsigned alphaEnc, unsigned colorMode);
// alphaEnc 1..3; with 1 the colour half starts the block, otherwise it follows the alpha
// half. Colour mode 3 decodes black colour.
void ImgDxtDecode(u32* pixels, const void* block, unsigned alphaEnc, unsigned colorMode);

// ---- Alpha halves ----------------------------------------------------------------------------
// From / into the alpha bytes of the pixels; decoding leaves their colour bytes.
void ImgDxtEncodeAlpha(u32* block, const u32* pixels);
void ImgDxtDecodeAlpha(u32* pixels, const void* block);
void ImgDxtEncodeAlphaExplicit(u32* block, const u32* pixels);
void ImgDxtDecodeAlphaExplicit(u32* pixels, const void* block);
// An interpolated half of one alpha (0..255): bytes alpha, alpha, 0 x 6.
void ImgDxtEncodeSolidAlpha(u32* block, u32 alpha);

// ---- Colour halves ---------------------------------------------------------------------------
// The full encoder: pixels with alpha < threshold are left out (index 3, three-colour
// mode); threshold 0 gives four-colour blocks. endpoints[0] and [1] receive color0 and
// color1 in their low 16 bits, *indices the index word.
void ImgDxtEncodeColor(u32 threshold, u32* endpoints, u32* indices, const u32* pixels);
// A four-colour block by principal axis, without alpha test or refinement.
void ImgDxtEncodeColorFast(u32* block, const u32* pixels);
// The block nearest to one colour; allowThree permits the midpoint (three-colour) mode.
void ImgDxtEncodeSolidColor(u32* block, u32 argb, int allowThree);
// An opaque colour half of a 16-byte format as a DXT1 colour half that decodes opaque to
// the same texels: four-colour blocks are copied, equal endpoints get index word 0, and
// color0 < color1 blocks (which DXT1 would read in three-colour mode) are re-encoded
// from their four-colour texels.
void ImgDxtColorToOpaque(u32* block, const void* colorHalf);

// ---- Palettes ----------------------------------------------------------------------------------
// The four entries of a colour half's word pair (color0 | color1 << 16), alpha 0; in
// three-colour blocks entries 2 and 3 are the midpoint. Returns whether it is four-colour.
bool ImgDxtColorPalette(u32* palette, u32 endpoints);
// The colour half of the 16-byte formats (DXT2 to DXT5 and their kin): graphics hardware
// reads it in four-colour mode whatever the endpoints' order, and so does this.
void ImgDxtColorPaletteFour(u32* palette, u32 endpoints);
// The eight alphas of an interpolated half's first two bytes.
void ImgDxtAlphaPalette(u32* palette, u32 alpha0, u32 alpha1);
// The 48-bit code field of an interpolated half.
u64 ImgDxtAlphaCodes(const u8* block);
