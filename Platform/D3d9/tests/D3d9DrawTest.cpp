// Textures, buffers, declarations and draws on the headless device. Every texture is drawn
// point-sampled into an A8R8G8B8 target and compared texel by texel with a decode done
// here on the CPU; compressed blocks are chosen so that every interpolated value is a
// whole number, so any correct decoder gives the same bytes.
#include "Platform/D3d9/tests/D3d9TestFixture.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

#include <cmath>
#include <functional>

namespace {

// The block cases rest on these sizes: 8 x 4 texels make one row of two blocks, so FillBlocks
// writes two blocks side by side and never steps by the pitch. A larger TH would leave block rows
// unwritten, and another TW would break the pitches of 16 and 32 that the format test expects.
constexpr UINT TW = 8, TH = 4;  // texture size of the format table: two 4 x 4 blocks

// Laid out as D3DFVF_XYZ | D3DFVF_TEX1 reads it: three floats of position, then two of texture
// coordinates, 20 bytes with no padding. The size is passed as the stride, so a field added here
// needs a matching vertex format.
struct TexVertex {
    float x, y, z, u, v;
};
// The whole target, texture coordinates 0-1 across it (top left is u, v = 0, 0).
const TexVertex s_quad[4] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};

// Laid out as D3DFVF_XYZ | D3DFVF_DIFFUSE reads it: 12 bytes of position and 4 of colour. The 16
// byte size is used as stride and to size buffers, so four vertices of a quad take 64 bytes.
struct ColorVertex {
    float x, y, z;
    D3DCOLOR color;
};

// A repeatable hash rather than a random source, so a failing texel fails again in the next run.
// The product wraps at 32 bits and its top byte is kept, the best mixed one: x, y, k = 0 gives 29
// * 2654435761, which wraps to 3964193037, and shifted right by 24 that is 236.
uint8_t Noise(UINT x, UINT y, UINT k) { return uint8_t(((x * 71 + y * 113 + k * 37 + 29) * 2654435761u) >> 24); }

// The channels are not masked: each must already lie in 0-255, or its upper bits would run into
// the channel above it. The callers guarantee that by bit expansion, by whole bytes or by Scale.
uint32_t Argb(int a, int r, int g, int b) {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}
// Clamps first, then rounds to the nearest of 255 steps. For a 10 bit channel of 512, 512 / 1023 *
// 255 is 127.62 and gives 128; a negative value gives 0.
int Scale(double value, double max) { return int(std::lround(std::clamp(value / max, 0.0, 1.0) * 255.0)); }
// Reads the low byte first whatever the host's order, and byte by byte, so the pointer needs no
// alignment. That matters for 16 bit fields at odd places of a byte vector.
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The bytes are widened to unsigned before the shift; as a plain int, a top byte of 128 or more
// shifted by 24 would reach the sign bit.
uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Builds the half float by hand: sign 0, five exponent bits biased by 15, ten mantissa bits. For
// 0.5, frexp gives mantissa 0.5 and exponent 0, so the fields are 14 and 0 and the result is
// 0x3800; 1.0 gives 0x3C00. The smallest non-zero input used here is 1/255, whose exponent field
// is 7, so denormals need no handling.
uint16_t ToHalf(float value) {  // values in 0-1 only
    // Zero has no leading one bit, so the exponent formula below does not fit it; its half is all
    // zero bits.
    if (value == 0.0f)
        return 0;
    int exponent;
    float mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, mantissa in [0.5, 1)
    int bits = int(std::lround((mantissa * 2.0f - 1.0f) * 1024.0f));
    // A mantissa just below 1 can round up to 1024, which no longer fits ten bits. The value is
    // then the next power of two, so the mantissa becomes 0 and the exponent rises by one. Left
    // alone, the extra bit would be ORed into the exponent field and lost wherever its lowest bit
    // is already set.
    if (bits == 1024)
        bits = 0, ++exponent;
    return uint16_t((exponent - 1 + 15) << 10 | bits);
}
// The inverse of ToHalf for its outputs. The sign bit is ignored and an exponent of 31 is treated
// like any other, which is enough for values in 0-1. An exponent field of 0 has no implied leading
// one: the mantissa counts units of 2^-24, which also makes 0 come out as 0.
float FromHalf(uint16_t half) {
    int exponent = half >> 10 & 0x1F, mantissa = half & 0x3FF;
    return exponent ? std::ldexp(1.0f + float(mantissa) / 1024.0f, exponent - 15) : std::ldexp(float(mantissa), -24);
}

// ---- Block reference decoder ----

int Expand5(int v) { return v << 3 | v >> 2; }
// Repeats the top bits in the free low bits, so that 0 stays 0 and the largest value reaches 255:
// 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130. A plain shift would stop at 252.
int Expand6(int v) { return v << 2 | v >> 4; }

// The four (or three and black) colours of a DXT colour block, 0xAARRGGBB.
void BlockColors(const uint8_t* block, bool alwaysFour, uint32_t colors[4]) {
    // The endpoints are kept as raw 16 bit values because their order as integers, not their
    // brightness, picks the mode below.
    uint16_t c0 = Read16(block), c1 = Read16(block + 2);
    int r[4] = {Expand5(c0 >> 11), Expand5(c1 >> 11)}, g[4] = {Expand6(c0 >> 5 & 63), Expand6(c1 >> 5 & 63)},
        b[4] = {Expand5(c0 & 31), Expand5(c1 & 31)};
    // In DXT1 the endpoint order is the mode switch: c0 greater than c1 means four opaque colours,
    // otherwise three colours and a transparent black. Equal endpoints fall in the second case.
    // The other block formats pass alwaysFour, since they carry alpha in a block of its own.
    bool four = alwaysFour || c0 > c1;
    // The list holds pointers to the three arrays, so the writes through c fill r, g and b
    // themselves.
    for (int* c : {r, g, b}) {
        // With endpoints 255 and 0 the four colour mode gives 170 and 85. With 0 and 16 the three
        // colour mode gives 8 halfway, and the fourth colour is black.
        c[2] = four ? (2 * c[0] + c[1]) / 3 : (c[0] + c[1]) / 2;
        c[3] = four ? (c[0] + 2 * c[1]) / 3 : 0;
    }
    // The fourth colour of the three colour mode gets alpha 0. DecodeBlock relies on that: it
    // tells this constant entry from an interpolated one by its alpha.
    for (int i = 0; i < 4; ++i)
        colors[i] = Argb(!four && i == 3 ? 0 : 255, r[i], g[i], b[i]);
}

// The eight values of an interpolated alpha (or RGTC channel) block; *interpolated is set
// when the texel takes a value between the endpoints.
int BlockValue(const uint8_t* block, int texel, bool* interpolated) {
    // Two modes, picked by the endpoint order. Endpoints 245 and 0 give six steps between them:
    // 210, 175, 140, 105, 70, 35. Endpoints 0 and 245 give four: 49, 98, 147, 196, and the last
    // two codes are constants.
    int a0 = block[0], a1 = block[1], values[8] = {a0, a1};
    // Codes 0 and 1 are the endpoints themselves, so step i lands at code i + 1. The six value
    // mode stops after i = 4 and leaves codes 6 and 7 to be set after the loop.
    for (int i = 1; i < 7; ++i) {
        if (a0 > a1)
            values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        else if (i < 5)
            values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    }
    // The test is the exact opposite of a0 > a1, so equal endpoints also get the constants 0 and
    // 255 at codes 6 and 7.
    if (a0 <= a1)
        values[6] = 0, values[7] = 255;
    // The 16 codes of 3 bits are gathered into one 48 bit number, lowest byte first, because codes
    // cross byte borders: texel 5 uses bits 15-17, the last bit of the second index byte and the
    // first two of the third.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= uint64_t(block[2 + i]) << (8 * i);
    // The shift is done before the mask, so this takes three bits from bit 3 * texel on. The flag
    // below is only ever ORed, so for two channels decoded in turn the second call cannot wipe out
    // what the first reported.
    int code = int(bits >> (3 * texel) & 7);
    *interpolated |= code >= 2 && (a0 > a1 || code < 6);
    return values[code];
}

// Finds the block a texel lies in and decodes that texel alone. The pitch counts bytes per row of
// blocks, not per row of texels. Texel (5, 2) lies in block 1 of row 0, as number 2 * 4 + 1 = 9
// within it. *interpolated is never cleared here, so the caller must start it at false.
uint32_t DecodeBlock(D3DFORMAT format, const uint8_t* bits, int pitch, UINT x, UINT y, bool* interpolated) {
    size_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    const uint8_t* block = bits + size_t(y / 4) * size_t(pitch) + (x / 4) * blockBytes;
    int texel = int((y % 4) * 4 + x % 4);
    // Each channel is a value block of its own, 8 bytes long. Blue and alpha are not stored, and
    // the texture is expected to sample them as full, hence the constants of 255.
    if (format == D3DFMT_ATI2)  // green block first, then red
        return Argb(255, BlockValue(block + 8, texel, interpolated), BlockValue(block, texel, interpolated), 255);
    // DXT1 is the bare 8 byte colour block; in DXT2-5 the first 8 bytes hold alpha and the colour
    // block follows.
    const uint8_t* colorBlock = format == D3DFMT_DXT1 ? block : block + 8;
    uint32_t colors[4];
    BlockColors(colorBlock, format != D3DFMT_DXT1, colors);
    // Two bits per texel, the first texel in the lowest bits: texel 9 uses bits 18 and 19. Code 3
    // counts as interpolated only if its alpha is set, as the transparent black of the three
    // colour mode is a constant and must match exactly.
    int code = int(Read32(colorBlock + 4) >> (2 * texel) & 3);
    uint32_t color = colors[code];
    *interpolated |= code == 2 || (code == 3 && colors[3] >> 24);
    // DXT1 takes its alpha from the colour table, so a texel of the transparent black entry
    // returns 0 here, alpha included.
    if (format == D3DFMT_DXT1)
        return color;
    // DXT4 decodes as DXT5 and DXT2 as DXT3: the members of a pair differ in whether the colour is
    // meant as premultiplied by alpha, and sampling returns the stored colour either way.
    bool interpolatedAlpha = format == D3DFMT_DXT5 || format == D3DFMT_DXT4;
    // The explicit form has one 16 bit word per texel row and four bits per texel. Texel 9 reads
    // the word at byte 4 and shifts it right by 4; multiplying by 17 spreads 0-15 over 0-255
    // exactly.
    int alpha = interpolatedAlpha ? BlockValue(block, texel, interpolated)
                                  : (Read16(block + 2 * (texel / 4)) >> (4 * (texel % 4)) & 15) * 17;
    // Drops the 255 that BlockColors put in the top byte, then sets the alpha of the separate
    // block.
    return (color & 0xFFFFFF) | uint32_t(alpha) << 24;
}

// Block endpoints whose interpolations all divide exactly: colours 0 and 255 (differences
// of 255, a multiple of 3) or an even sum for the halfway colour; alphas of 0 and 245 (a
// multiple of 5 and 7). Decoders still round interpolated values their own way (Mesa's
// weights are fixed-point), so those compare within 1; endpoints and explicit values are
// exact.
void PutColorBlock(uint8_t* block, uint16_t c0, uint16_t c1, UINT seed) {
    // Stores both endpoints low byte first, the order in which Read16 takes them back in
    // BlockColors. The argument order is kept as given, because it decides the mode of a DXT1
    // block.
    block[0] = uint8_t(c0), block[1] = uint8_t(c0 >> 8), block[2] = uint8_t(c1), block[3] = uint8_t(c1 >> 8);
    for (int i = 0; i < 4; ++i)
        block[4 + i] = Noise(seed, i, 1);
}
// Takes the endpoints in the order that selects the mode: the larger one first for eight values,
// the smaller first for six values and the constants 0 and 255. The index bytes are noise from
// another sequence than the colour indices, so the two do not move together for equal seeds.
void PutValueBlock(uint8_t* block, uint8_t a0, uint8_t a1, UINT seed) {
    block[0] = a0, block[1] = a1;
    for (int i = 0; i < 6; ++i)
        block[2 + i] = Noise(seed, i, 2);
}

// Writes a single row of blocks, which is the whole texture while TH is 4. The pitch is accepted
// but not used; a texture with more block rows would need it to step from one to the next.
void FillBlocks(D3DFORMAT format, uint8_t* bits, int pitch) {
    for (UINT bx = 0; bx < TW / 4; ++bx) {
        uint8_t* block = bits + bx * (format == D3DFMT_DXT1 ? 8 : 16);
        (void)pitch;
        // The first block of each pair takes the larger endpoint first (four colours,
        // eight alphas), the second the smaller (three colours and black, six alphas).
        bool first = bx == 0;
        // As 5:6:5 values, yellow has red and green full and blue 0, and blue is the reverse.
        // Every channel therefore runs between 0 and 255 and the interpolated colours are exact:
        // 170 and 85.
        uint16_t big = 0xFFE0 /* yellow */, small = 0x001F /* blue */;
        // The second DXT1 block needs the smaller endpoint first to reach the three colour mode.
        // Yellow and blue would give 255 / 2 there, which is not whole, so it uses 0 and 0x1082,
        // whose channels expand to 16 and whose halfway colour is 8.
        if (format == D3DFMT_DXT1) {
            if (first)
                PutColorBlock(block, big, small, bx);
            else
                PutColorBlock(block, 0x0000, 0x1082 /* 16, 16, 16 */, bx);
        } else if (format == D3DFMT_ATI2) {
            // Green and red get opposite endpoint orders in the same block, so one channel uses
            // eight values while the other uses six.
            PutValueBlock(block, first ? 245 : 0, first ? 0 : 245, bx);
            // The shifted seed gives red other index bits than green; a decoder that swapped the
            // two channels would then produce different texels.
            PutValueBlock(block + 8, first ? 0 : 245, first ? 245 : 0, bx + 7);
        } else {
            // Explicit alpha has no endpoints and no mode, so any eight bytes are valid and noise
            // is enough.
            if (format == D3DFMT_DXT3 || format == D3DFMT_DXT2) {
                for (int i = 0; i < 8; ++i)
                    block[i] = Noise(bx, i, 3);
            } else {
                // The order alternates here too, so both alpha modes of DXT4 and DXT5 are drawn,
                // the eight value mode in the first block and the six value mode in the second.
                PutValueBlock(block, first ? 245 : 0, first ? 0 : 245, bx);
            }
            // DXT2-5 always take four colours, whichever endpoint is larger.
            PutColorBlock(block + 8, first ? big : small, first ? small : big, bx + 3);
        }
    }
}

// ---- The format table ----

struct FormatCase {
    // One row of the table. Either bytes is non-zero and decode is set, or bytes is 0 and both
    // functions are null, in which case FillBlocks and DecodeBlock take their place.
    D3DFORMAT format;
    // Also the switch between the two ways of filling and decoding, so a new block format must
    // leave it 0 even if its average size per texel is a whole byte.
    UINT bytes;  // per texel; 0 for blocks
    // The texel's bytes (uncompressed formats); null: Noise.
    std::function<void(UINT x, UINT y, uint8_t* texel)> fill;
    // Gives the A8R8G8B8 value the target must hold. It is called without a check whenever bytes
    // is non-zero, and an empty std::function would throw there.
    std::function<uint32_t(const uint8_t* texel)> decode;
};

// Each decode states both the byte layout and what absent channels sample as: 255 for a missing
// alpha and for the colours missing from one and two channel formats, but 0 for the colours of
// D3DFMT_A8. The functions returned hold copies of the local lambdas, so they stay valid after
// this returns.
std::vector<FormatCase> FormatCases() {
    // Red is in the top five bits, green in the middle six, blue in the lowest five. Green needs
    // the six bit expansion, or its full value would not become 255.
    auto r5g6b5 = [](const uint8_t* t) {
        uint16_t v = Read16(t);
        return Argb(255, Expand5(v >> 11), Expand6(v >> 5 & 63), Expand5(v & 31));
    };
    // Shared by the two 5:5:5 formats. The top bit is a one bit alpha, turned into 0 or 255, or is
    // ignored and read as 255 when the format has none.
    auto x555 = [](const uint8_t* t, bool alpha) {
        uint16_t v = Read16(t);
        return Argb(alpha ? (v >> 15) * 255 : 255, Expand5(v >> 10 & 31), Expand5(v >> 5 & 31), Expand5(v & 31));
    };
    // Noise bytes could form NaN, infinity or values far outside 0-1, so float texels get
    // multiples of 1/255 instead. Texel (1, 0) holds 37 / 255. Rounding to a half moves it by far
    // less than half a step of 1/255, so it still scales back to 37.
    auto halfFill = [](UINT x, UINT y, uint8_t* t) {
        uint16_t h = ToHalf(float((x * 37 + y * 91) % 256) / 255.0f);
        memcpy(t, &h, 2);
    };
    // The same 256 values as halfFill, stored with full float precision.
    auto floatFill = [](UINT x, UINT y, uint8_t* t) {
        float f = float((x * 37 + y * 91) % 256) / 255.0f;
        memcpy(t, &f, 4);
    };
    return {
        {D3DFMT_A8R8G8B8, 4, nullptr, [](const uint8_t* t) { return Read32(t); }},
        {D3DFMT_X8R8G8B8, 4, nullptr, [](const uint8_t* t) { return Read32(t) | 0xFF000000u; }},
        {D3DFMT_R8G8B8, 3, nullptr, [](const uint8_t* t) { return Argb(255, t[2], t[1], t[0]); }},
        {D3DFMT_R5G6B5, 2, nullptr, r5g6b5},
        {D3DFMT_X1R5G5B5, 2, nullptr, [=](const uint8_t* t) { return x555(t, false); }},
        {D3DFMT_A1R5G5B5, 2, nullptr, [=](const uint8_t* t) { return x555(t, true); }},
        {D3DFMT_A4R4G4B4, 2, nullptr,
         [](const uint8_t* t) { return Argb((t[1] >> 4) * 17, (t[1] & 15) * 17, (t[0] >> 4) * 17, (t[0] & 15) * 17); }},
        {D3DFMT_A2B10G10R10, 4, nullptr,
         [](const uint8_t* t) {
             // Red lies in the lowest ten bits and blue in the highest, the reverse of A8R8G8B8.
             // The two alpha bits have four levels, 0, 85, 170 and 255.
             uint32_t v = Read32(t);
             return Argb(int(v >> 30) * 85, Scale(v & 1023, 1023), Scale(v >> 10 & 1023, 1023),
                         Scale(v >> 20 & 1023, 1023));
         }},
        {D3DFMT_A16B16G16R16, 8, nullptr,
         [](const uint8_t* t) {
             // Memory order is red, green, blue, alpha, 16 bits each. The scaling rounds rather
             // than cutting off the low byte: 0x8000 is 127.502 and gives 128.
             return Argb(Scale(Read16(t + 6), 65535), Scale(Read16(t), 65535), Scale(Read16(t + 2), 65535),
                         Scale(Read16(t + 4), 65535));
         }},
        {D3DFMT_G16R16, 4, nullptr,
         [](const uint8_t* t) { return Argb(255, Scale(Read16(t), 65535), Scale(Read16(t + 2), 65535), 255); }},
        {D3DFMT_R16F, 2, halfFill, [](const uint8_t* t) { return Argb(255, Scale(FromHalf(Read16(t)), 1), 255, 255); }},
        {D3DFMT_R32F, 4, floatFill,
         [](const uint8_t* t) {
             // Copied out because the texel is a position in a byte array; reading a float through
             // a cast pointer would break the aliasing rules.
             float f;
             memcpy(&f, t, 4);
             return Argb(255, Scale(f, 1), 255, 255);
         }},
        {D3DFMT_A8L8, 2, nullptr, [](const uint8_t* t) { return Argb(t[1], t[0], t[0], t[0]); }},
        {D3DFMT_A4L4, 1, nullptr,
         [](const uint8_t* t) { return Argb((t[0] >> 4) * 17, (t[0] & 15) * 17, (t[0] & 15) * 17, (t[0] & 15) * 17); }},
        {D3DFMT_L8, 1, nullptr, [](const uint8_t* t) { return Argb(255, t[0], t[0], t[0]); }},
        {D3DFMT_A8, 1, nullptr, [](const uint8_t* t) { return Argb(t[0], 0, 0, 0); }},
        {D3DFMT_V8U8, 2, nullptr,
         [](const uint8_t* t) {
             // Signed: negative values clamp to 0 in the unsigned target.
             return Argb(255, Scale(std::max(int8_t(t[0]), int8_t(-127)), 127),
                         Scale(std::max(int8_t(t[1]), int8_t(-127)), 127), 255);
         }},
        {D3DFMT_DXT1, 0, nullptr, nullptr},
        {D3DFMT_DXT2, 0, nullptr, nullptr},
        {D3DFMT_DXT3, 0, nullptr, nullptr},
        {D3DFMT_DXT4, 0, nullptr, nullptr},
        {D3DFMT_DXT5, 0, nullptr, nullptr},
        {D3DFMT_ATI2, 0, nullptr, nullptr},
    };
}

// Adds drawing helpers to the device fixture. The void helpers use ASSERT, which leaves only the
// helper itself when it fails; a test that must not go on after such a failure wraps the call in
// ASSERT_NO_FATAL_FAILURE. The bindings they make stay set for the draws that follow.
class D3d9DrawTest : public D3d9Test {
protected:
    // Binds managed xyz-and-colour vertices and indices in a buffer of the usage and pool given.
    void BindIndexed(const ColorVertex* vertices, UINT vertexBytes, const void* indices, UINT indexBytes,
                     D3DFORMAT format, DWORD usage, D3DPOOL pool, Ref<IDirect3DVertexBuffer9>& buffer,
                     Ref<IDirect3DIndexBuffer9>& indexBuffer) {
        // Fills both buffers completely and unlocks them before binding them. The caller owns the
        // buffers through the two references and can lock them again later; stream 0, the vertex
        // format and the indices are then ready for DrawIndexedPrimitive.
        void* data = nullptr;
        ASSERT_EQ(device->CreateVertexBuffer(vertexBytes, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        memcpy(data, vertices, vertexBytes);
        ASSERT_EQ(buffer->Unlock(), D3D_OK);
        ASSERT_EQ(device->CreateIndexBuffer(indexBytes, usage, format, pool, &indexBuffer, nullptr), D3D_OK);
        // D3DLOCK_DISCARD belongs to dynamic buffers, so a static one is locked with no flags.
        // Both ways hand out the whole buffer, and memcpy fills it to its end.
        ASSERT_EQ(indexBuffer->Lock(0, 0, &data, usage & D3DUSAGE_DYNAMIC ? DWORD(D3DLOCK_DISCARD) : 0), D3D_OK);
        memcpy(data, indices, indexBytes);
        ASSERT_EQ(indexBuffer->Unlock(), D3D_OK);
        ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, buffer, 0, sizeof(ColorVertex)), D3D_OK);
        ASSERT_EQ(device->SetIndices(indexBuffer), D3D_OK);
    }
    // A target of the size given, set and cleared to grey, with the world transform
    // placing a -1..1 quad's texels on pixel centres.
    void Target(UINT width, UINT height) {
        // Named with its class because the overload here hides the one of the base, which takes
        // the clear colour as a third argument.
        D3d9Test::Target(width, height, 0xFF808080);
        // Direct3D samples pixel centres at whole coordinates: half a pixel up and left
        // puts each texel of a target-sized texture on one pixel.
        float dx = -1.0f / float(width), dy = 1.0f / float(height);
        // Half a pixel in clip space is 1 / width, since the whole width is 2: for 8 pixels dx is
        // -0.125. Up is positive in clip space, hence the sign of dy. The offsets sit in the
        // fourth row because Direct3D multiplies row vectors from the left.
        D3DMATRIX shift = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {dx, dy, 0, 1}}};
        // The transform stays set after this, so coloured quads drawn through D3DFVF_XYZ are
        // shifted too. Tests that place edges exactly call the base's Target and set an identity
        // instead.
        ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &shift), D3D_OK);
    }

    // The texture of stage 0 over the whole target.
    HRESULT DrawTextured(IDirect3DBaseTexture9* texture) {
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // The draw's own result goes back to the caller. The texture stays bound to stage 0
        // afterwards, which keeps a reference to it until another is set.
        EXPECT_EQ(device->SetTexture(0, texture), D3D_OK);
        EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
        return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s_quad, sizeof(TexVertex));
    }

    // A managed A8R8G8B8 texture filled with one colour.
    void SolidTexture(UINT size, D3DCOLOR color, IDirect3DTexture9** texture) {
        // One level only, so sampling cannot pick another. Rows are placed by the pitch the lock
        // returns, which need not equal size * 4.
        ASSERT_EQ(device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ((*texture)->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x)
                memcpy(static_cast<uint8_t*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, &color, 4);
        ASSERT_EQ((*texture)->UnlockRect(0), D3D_OK);
    }

};

// Runs one cycle per format: fill through a lock, keep a copy of the bytes, draw, read the target
// back and compare with the decode of the copy. Target and texture have the same size, so pixel
// (x, y) shows texel (x, y).
TEST_F(D3d9DrawTest, EveryFormatSamplesAsItsCpuDecode) {
    Target(TW, TH);
    for (const FormatCase& c : FormatCases()) {
        SCOPED_TRACE(D3d9FormatName(c.format));
        Ref<IDirect3DTexture9> texture;
        ASSERT_EQ(device->CreateTexture(TW, TH, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        uint8_t* bits = static_cast<uint8_t*>(locked.pBits);
        if (c.bytes == 0) {
            EXPECT_EQ(locked.Pitch, c.format == D3DFMT_DXT1 ? 16 : 32);  // one row of two blocks
            FillBlocks(c.format, bits, locked.Pitch);
        } else {
            for (UINT y = 0; y < TH; ++y) {
                for (UINT x = 0; x < TW; ++x) {
                    uint8_t* texel = bits + y * UINT(locked.Pitch) + x * c.bytes;
                    if (c.fill)
                        c.fill(x, y, texel);
                    else
                        for (UINT k = 0; k < c.bytes; ++k)
                            texel[k] = Noise(x, y, k);
                }
            }
        }
        // Copied before the unlock, after which the locked pointer may no longer be used. A block
        // texture has TH / 4 rows of pitch bytes instead of TH, so copying TH rows would read past
        // its end.
        std::vector<uint8_t> copy(bits, bits + size_t(locked.Pitch) * (c.bytes ? TH : TH / 4));
        int pitch = locked.Pitch;
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
        ASSERT_EQ(DrawTextured(texture), D3D_OK);
        Image drawn = Read(target);
        ASSERT_EQ(drawn.pixels.size(), size_t(TW) * TH);
        for (UINT y = 0; y < TH; ++y) {
            for (UINT x = 0; x < TW; ++x) {
                bool interpolated = false;
                uint32_t expected = c.bytes ? c.decode(copy.data() + y * UINT(pitch) + x * c.bytes)
                                            : DecodeBlock(c.format, copy.data(), pitch, x, y, &interpolated);
                // The error is the largest difference of a single channel. Comparing the packed
                // values would make an error of 1 in red look like 65536. The bytes are turned
                // into int first so that the difference can be negative.
                int worst = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    worst = std::max(worst,
                                     std::abs(int(drawn.At(x, y) >> shift & 0xFF) - int(expected >> shift & 0xFF)));
                char text[64];
                snprintf(text, sizeof(text), "texel %u, %u: %08x, decoded %08x", x, y, drawn.At(x, y), expected);
                // The allowance of 1 applies texel by texel: in the same block, texels with
                // endpoint codes or explicit alpha still have to match exactly.
                EXPECT_LE(worst, interpolated ? 1 : 0) << text;
            }
        }
    }
}

// Follows the managed texture's two copies, memory and GL, through four draws. They are made to
// differ on purpose, so the pixels show which texels were uploaded.
TEST_F(D3d9DrawTest, DirtyRectangleUploadTouchesOnlyTheRectangle) {
    Target(8, 8);
    Ref<IDirect3DTexture9> texture;
    SolidTexture(8, 0xFFFF0000, &texture);
    ASSERT_EQ(DrawTextured(texture), D3D_OK);  // GL now holds red

    // Blue everywhere in memory, but only a rectangle declared dirty.
    D3DLOCKED_RECT locked;
    // The flag keeps this lock from marking the level dirty. Without it the whole level would be
    // uploaded at the next bind and the rectangle below would prove nothing.
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_NO_DIRTY_UPDATE), D3D_OK);
    // The four bytes are blue, green, red, alpha in memory, so FF 00 00 FF is opaque blue,
    // 0xFF0000FF. memcpy takes an explicit length, so the zero bytes in the literal do not end it.
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x)
            memcpy(static_cast<uint8_t*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, "\xFF\0\0\xFF", 4);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    // Right and bottom are exclusive: columns 2-4 and rows 1-3, nine texels.
    RECT dirty = {2, 1, 5, 4};
    ASSERT_EQ(texture->AddDirtyRect(&dirty), D3D_OK);
    ASSERT_EQ(DrawTextured(texture), D3D_OK);
    Image drawn = Read(target);
    for (UINT y = 0; y < 8; ++y) {
        for (UINT x = 0; x < 8; ++x) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 4;
            EXPECT_EQ(drawn.At(x, y), inside ? 0xFF0000FFu : 0xFFFF0000u) << x << ", " << y;
        }
    }

    // A lock of a rectangle marks just that rectangle, at every level.
    RECT corner = {6, 6, 8, 8};
    // The lock's pointer starts at the rectangle's own corner, so its first four bytes are texel
    // (6, 6), not (0, 0).
    ASSERT_EQ(texture->LockRect(0, &locked, &corner, 0), D3D_OK);
    memcpy(locked.pBits, "\0\xFF\0\xFF", 4);  // (6, 6) green
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    ASSERT_EQ(DrawTextured(texture), D3D_OK);
    drawn = Read(target);
    EXPECT_EQ(drawn.At(6, 6), 0xFF00FF00u);
    EXPECT_EQ(drawn.At(7, 7), 0xFF0000FFu);  // blue in memory, now inside a dirty rectangle
    // Still red in GL although memory has held blue since the first lock: neither dirty rectangle
    // touched it. After the eviction below the same pixel turns blue, because the upload then
    // starts from memory alone.
    EXPECT_EQ(drawn.At(0, 0), 0xFFFF0000u);

    // Evicted, the whole memory copy comes back at the next bind.
    ASSERT_EQ(device->EvictManagedResources(), D3D_OK);
    ASSERT_EQ(DrawTextured(texture), D3D_OK);
    drawn = Read(target);
    EXPECT_EQ(drawn.At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(drawn.At(6, 6), 0xFF00FF00u);
}

// Covers both levels of a texture whose first write is partial: what is outside the rectangle must
// be zero when read back and when drawn, not whatever the storage happened to contain.
TEST_F(D3d9DrawTest, LevelsNotWrittenWholeHoldZerosAroundWhatWasWritten) {
    Target(8, 8);
    Ref<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    // Level 0's first lock is a rectangle: the rest of the level reads and draws as zeros.
    D3DLOCKED_RECT locked;
    // Columns 2-4 and rows 1-2, six texels, counted from the level's corner. The write below
    // counts from the rectangle's corner, hence its loops of 3 and 2.
    RECT rect = {2, 1, 5, 3};
    ASSERT_EQ(texture->LockRect(0, &locked, &rect, 0), D3D_OK);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 3; ++x)
            memcpy(static_cast<uint8_t*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, "\xFF\0\0\xFF", 4);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    // Read-only, so this check should not itself count as a write of the level before it is drawn.
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < 8; ++y) {
        for (UINT x = 0; x < 8; ++x) {
            uint32_t texel = Read32(static_cast<const uint8_t*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4);
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            ASSERT_EQ(texel, inside ? 0xFF0000FFu : 0u) << x << ", " << y;
        }
    }
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    ASSERT_EQ(DrawTextured(texture), D3D_OK);
    Image drawn = Read(target);
    EXPECT_EQ(drawn.At(2, 1), 0xFF0000FFu);
    // Zero in alpha as well. The target was cleared to opaque grey, so a pixel of 0 proves that
    // the texel was drawn and that the clear colour is not showing.
    EXPECT_EQ(drawn.At(0, 0), 0u);  // the zero texel
    // Level 1 was never locked: a read sees zeros.
    ASSERT_EQ(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x)
            ASSERT_EQ(Read32(static_cast<const uint8_t*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4), 0u);
    ASSERT_EQ(texture->UnlockRect(1), D3D_OK);
    // A later whole-level lock sees what the level held.
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // The offset of one pitch plus 8 bytes is row 1, column 2, the first texel of the rectangle
    // written above.
    EXPECT_EQ(Read32(static_cast<const uint8_t*>(locked.pBits) + UINT(locked.Pitch) + 8), 0xFF0000FFu);
    EXPECT_EQ(Read32(static_cast<const uint8_t*>(locked.pBits)), 0u);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
}

// What GL holds of a level of texture, as the level's bytes. The bindings are put back as
// they were: the device keeps track of them.
std::vector<uint8_t> GlLevel(const CD3d9Texture* texture, GLenum target, UINT level) {
    // The target argument names the image to read, which for a cube is one face, while binding
    // takes the texture's own target. The uncompressed branch reads four bytes per texel in blue,
    // green, red, alpha order, which equals the level's memory only for a layout like A8R8G8B8.
    const D3d9FormatInfo* info = texture->m_format;
    UINT width = texture->LevelWidth(level), height = texture->LevelHeight(level);
    std::vector<uint8_t> bytes(size_t(D3d9LevelPitch(info, width)) * D3d9LevelRows(info, height));
    const bool cube = texture->GlTarget() == GL_TEXTURE_CUBE_MAP;
    // The binding belongs to a texture unit, so unit 0 is made active before its binding is asked
    // for. Asking first would save the binding of whichever unit happened to be active.
    GLint unit = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(texture->GlTarget(), texture->m_texture);
    // Compressed levels are fetched as the stored blocks, so the comparison is of the bytes
    // uploaded and not of decoded colours.
    if (D3d9IsBlock(info))
        glGetCompressedTexImage(target, GLint(level), bytes.data());
    else
        glGetTexImage(target, GLint(level), GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    // Undone in reverse: the old texture is bound again while unit 0 is still active, then the old
    // unit is selected. The other order would put unit 0's texture on another unit.
    glBindTexture(texture->GlTarget(), GLuint(bound));
    glActiveTexture(GLenum(unit));
    return bytes;
}

// Copies a run of bytes from the start of the lock and ignores the pitch, so it fits only levels
// whose rows follow each other without gaps. The bytes must be read before the unlock.
std::vector<uint8_t> Locked(const D3DLOCKED_RECT& locked, size_t bytes) {
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    return std::vector<uint8_t>(bits, bits + bytes);
}

// Follows where a managed texture's bytes live. Levels written whole go to GL and no memory copy
// is kept; a partial lock or an eviction brings them back to memory. After each step the bytes are
// compared on the side that should hold them, over one plain and two block formats.
TEST_F(D3d9DrawTest, ManagedLevelsWrittenWholeGoToGlAndComeBackWhenALockNeedsThem) {
    Target(8, 8);
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT5}) {
        SCOPED_TRACE(D3d9FormatName(format));
        Ref<IDirect3DTexture9> texture;
        // A level count of 0 asks for the full chain: 8, 4, 2 and 1. Level 2 is left unwritten on
        // purpose for the check on zeros further down.
        ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        auto* own = dynamic_cast<CD3d9Texture*>(texture.p);
        ASSERT_NE(own, nullptr);
        const D3d9FormatInfo* info = own->m_format;
        // For 8 x 8 this gives 32 bytes a row and 256 in level 0 of A8R8G8B8, 16 and 32 for DXT1,
        // 32 and 64 for DXT5. Rows of a block format are rows of blocks, so level 0 has two.
        const UINT pitch = D3d9LevelPitch(info, 8);
        const size_t bytes0 = size_t(pitch) * D3d9LevelRows(info, 8);
        const size_t bytes1 = size_t(D3d9LevelPitch(info, 4)) * D3d9LevelRows(info, 4);
        std::vector<uint8_t> level0(bytes0), level1(bytes1);
        // An odd factor makes the byte values run through all 256 before repeating, so a shifted
        // or cut copy does not compare equal. Level 1 uses another sequence, so mixing up the
        // levels shows as well.
        for (size_t i = 0; i < bytes0; ++i)
            level0[i] = uint8_t(i * 37 + 11);
        for (size_t i = 0; i < bytes1; ++i)
            level1[i] = uint8_t(i * 53 + 7);

        // A whole level: a first lock reads zeros, and the unlock puts it in GL without a
        // memory copy; a read-only lock reads it back.
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        ASSERT_EQ(locked.Pitch, int32_t(pitch));
        EXPECT_EQ(Locked(locked, bytes0), std::vector<uint8_t>(bytes0, 0));
        memcpy(locked.pBits, level0.data(), bytes0);
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
        // The point of the whole-level path: after the unlock the bytes exist in GL alone. The
        // read-only lock below can therefore give the right answer only by reading them back.
        EXPECT_FALSE(own->HasMemory());
        EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 0), level0);
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(Locked(locked, bytes0), level0);
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

        // Level 1 locked whole while a lock of part of level 0 makes the memory copy: the
        // part shows what GL held, and both levels reach memory and GL.
        ASSERT_EQ(texture->LockRect(1, &locked, nullptr, 0), D3D_OK);
        // Written while level 1 is still locked and before the memory copy exists; the copy made
        // by the next lock must not lose these bytes when level 1 is unlocked.
        memcpy(locked.pBits, level1.data(), bytes1);
        D3DLOCKED_RECT part;
        RECT corner = {4, 4, 8, 8};
        ASSERT_EQ(texture->LockRect(0, &part, &corner, 0), D3D_OK);
        EXPECT_TRUE(own->HasMemory());
        // The byte offset of texel (4, 4) in level 0. For blocks that is the second block of the
        // second row: 16 + 8 = 24 for DXT1 and 32 + 16 = 48 for DXT5. For A8R8G8B8 it is row 4,
        // column 4: 4 * 32 + 16 = 144.
        const size_t offset = D3d9IsBlock(info) ? pitch + size_t(info->bits) * 2 : 4 * size_t(pitch) + 16;
        auto* partBits = static_cast<uint8_t*>(part.pBits);
        EXPECT_EQ(partBits[0], level0[offset]);
        // Changes a single byte of the corner and makes the same change in the reference, so the
        // later comparisons prove both that the new byte arrived and that its neighbours kept what
        // GL had held.
        partBits[0] ^= 0xFF;
        level0[offset] ^= 0xFF;
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
        ASSERT_EQ(texture->UnlockRect(1), D3D_OK);
        ASSERT_EQ(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(Locked(locked, bytes1), level1);
        ASSERT_EQ(texture->UnlockRect(1), D3D_OK);
        // A level no lock wrote holds zeros, in memory and in GL.
        const std::vector<uint8_t> zeros2(size_t(D3d9LevelPitch(info, 2)) * D3d9LevelRows(info, 2), 0);
        ASSERT_EQ(texture->LockRect(2, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(Locked(locked, zeros2.size()), zeros2);
        ASSERT_EQ(texture->UnlockRect(2), D3D_OK);
        // The partial lock only marked its rectangle; GL catches up when the texture is bound. The
        // three comparisons that follow are valid only after this draw.
        ASSERT_EQ(DrawTextured(texture), D3D_OK);  // the corner goes to GL at the bind
        EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 0), level0);
        EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 1), level1);
        EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 2), zeros2);

        // Evicted and drawn again, GL gets the same levels back from memory.
        ASSERT_EQ(device->EvictManagedResources(), D3D_OK);
        // The eviction took the GL copy away, so the draw has to rebuild the levels from memory,
        // the changed corner byte included.
        ASSERT_EQ(DrawTextured(texture), D3D_OK);
        EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 0), level0);
        EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 1), level1);
    }

    // A cube's faces come back face by face. An eviction while a whole face is locked makes
    // the memory copy first; the unlock then writes into that.
    Ref<IDirect3DCubeTexture9> cube;
    // A 4 x 4 face of DXT1 is one block of 8 bytes, so each face can be checked as a single short
    // vector.
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    auto* ownCube = dynamic_cast<CD3d9Texture*>(cube.p);
    ASSERT_NE(ownCube, nullptr);
    const std::vector<uint8_t> below = {1, 2, 3, 4, 5, 6, 7, 8}, right = {9, 10, 11, 12, 13, 14, 15, 16};
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &locked, nullptr, 0), D3D_OK);
    memcpy(locked.pBits, below.data(), 8);
    ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 0), D3D_OK);
    // This lock is left open across the eviction, which is the case under test. The face at
    // negative Y has already been written and lives in GL, so the eviction must save it first.
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0, &locked, nullptr, 0), D3D_OK);
    ASSERT_EQ(device->EvictManagedResources(), D3D_OK);
    EXPECT_TRUE(ownCube->HasMemory());
    // No GL texture is left at this point, yet the pointer from the lock is written through in the
    // next step, so an eviction has to leave it usable.
    EXPECT_EQ(ownCube->m_texture, 0u);
    memcpy(locked.pBits, right.data(), 8);
    ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0), D3D_OK);
    // Besides the two faces written, the other four must read as zeros, which also shows that
    // neither write landed on a wrong face.
    for (UINT face = 0; face < 6; ++face) {
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(Locked(locked, 8), face == D3DCUBEMAP_FACE_NEGATIVE_Y   ? below
                                     : face == D3DCUBEMAP_FACE_POSITIVE_X ? right
                                                                          : std::vector<uint8_t>(8, 0))
            << face;
        ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(face), 0), D3D_OK);
    }
    // Binding is enough to send the faces to GL again; no draw is needed before they are read from
    // there.
    ASSERT_EQ(device->SetTexture(0, cube), D3D_OK);
    EXPECT_EQ(GlLevel(ownCube, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0), below);
    EXPECT_EQ(GlLevel(ownCube, GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0), right);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

// Levels of a managed texture get their GL storage at their first write, in any order; a
// first lock never shows the bytes another texture's lock left in memory.
TEST_F(D3d9DrawTest, ManagedLevelsWrittenInAnyOrderDrawAndFirstLocksReadZeros) {
    // The target matches level 0, so the draws sample that level. The two textures have the same
    // size and format, which makes it possible for the second to be handed memory the first has
    // used.
    Target(4, 4);
    const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
    // Fills a square level of the size given through its lock, row by row with the pitch.
    auto fill = [](const D3DLOCKED_RECT& locked, UINT size, uint32_t color) {
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x)
                memcpy(static_cast<uint8_t*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, &color, 4);
    };
    Ref<IDirect3DTexture9> first, second;
    ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &first, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &second, nullptr), D3D_OK);
    auto* own = dynamic_cast<CD3d9Texture*>(first.p);
    ASSERT_NE(own, nullptr);

    // The smallest level first, then level 1 is locked and left locked across a draw, then
    // level 0: every level in GL has its size, and level 0 draws.
    D3DLOCKED_RECT locked, held;
    // Starts with the 1 x 1 level. GL has no storage for the larger levels at this point, so
    // defining it must not depend on level 0 coming first.
    ASSERT_EQ(first->LockRect(2, &locked, nullptr, 0), D3D_OK);
    fill(locked, 1, blue);
    ASSERT_EQ(first->UnlockRect(2), D3D_OK);
    // Kept locked until after the draw. Nothing is written through it yet, so GL must show 2 x 2
    // texels of zeros, 16 bytes, in the meantime.
    ASSERT_EQ(first->LockRect(1, &held, nullptr, 0), D3D_OK);
    ASSERT_EQ(first->LockRect(0, &locked, nullptr, 0), D3D_OK);
    fill(locked, 4, red);
    ASSERT_EQ(first->UnlockRect(0), D3D_OK);
    ASSERT_EQ(DrawTextured(first), D3D_OK);
    EXPECT_EQ(Read(target).At(3, 3), red);
    EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 1), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 2), std::vector<uint8_t>({0xFF, 0, 0, 0xFF}));
    // Written only after the draw, through the pointer taken before it: a draw must leave an open
    // lock valid, and the unlock must still bring the bytes to GL.
    fill(held, 2, blue);
    ASSERT_EQ(first->UnlockRect(1), D3D_OK);
    std::vector<uint8_t> blue1;
    for (int i = 0; i < 4; ++i)
        blue1.insert(blue1.end(), {0xFF, 0, 0, 0xFF});
    EXPECT_EQ(GlLevel(own, GL_TEXTURE_2D, 1), blue1);

    // The other texture's first locks, of a level as large and of a smaller one, read zeros.
    for (UINT level : {0u, 1u}) {
        UINT size = 4u >> level;
        ASSERT_EQ(second->LockRect(level, &locked, nullptr, 0), D3D_OK);
        EXPECT_EQ(Locked(locked, size_t(size) * size * 4), std::vector<uint8_t>(size_t(size) * size * 4, 0))
            << level;
        ASSERT_EQ(second->UnlockRect(level), D3D_OK);
    }
    // Level 0 was locked and unlocked without being written, which still counts as holding zeros:
    // the pixel must be 0 and not the red drawn earlier.
    ASSERT_EQ(DrawTextured(second), D3D_OK);
    EXPECT_EQ(Read(target).At(0, 0), 0u);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

// Checks the staging path: a system memory texture is filled by lock and copied to one that GL
// alone holds. The second part checks which level a managed texture is sampled from.
TEST_F(D3d9DrawTest, SystemMemoryTexturesReachDefaultPoolThroughUpdateTexture) {
    Target(4, 4);
    Ref<IDirect3DTexture9> staging, texture;
    ASSERT_EQ(device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 3u);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // GL only
    EXPECT_EQ(device->SetTexture(0, staging), D3DERR_INVALIDCALL);             // never drawn with
    ASSERT_EQ(staging->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) {
            // The value depends on the position, so swapped rows or columns in the copy would
            // show, unlike with a solid colour.
            uint32_t value = Pattern(x, y);
            memcpy(static_cast<uint8_t*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, &value, 4);
        }
    ASSERT_EQ(staging->UnlockRect(0), D3D_OK);
    // The copy goes from system memory to the default pool and needs the same format and level
    // chain on both sides; here both have 4, 2 and 1. Only level 0 has been written, and the draw
    // samples only that one.
    ASSERT_EQ(device->UpdateTexture(staging, texture), D3D_OK);
    ASSERT_EQ(DrawTextured(texture), D3D_OK);
    Image drawn = Read(target);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x)
            EXPECT_EQ(drawn.At(x, y), Pattern(x, y)) << x << ", " << y;

    // SetLOD on a managed texture picks the first level sampled.
    Ref<IDirect3DTexture9> managed;
    ASSERT_EQ(device->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    // Level 0 is red and level 1 green, so the colour drawn names the level sampled.
    for (UINT level = 0; level < 2; ++level) {
        ASSERT_EQ(managed->LockRect(level, &locked, nullptr, 0), D3D_OK);
        D3DCOLOR color = level ? 0xFF00FF00 : 0xFFFF0000;
        UINT side = 4 >> level;
        for (UINT i = 0; i < side * side; ++i)
            memcpy(static_cast<uint8_t*>(locked.pBits) + (i % side) * 4 + (i / side) * UINT(locked.Pitch), &color, 4);
        ASSERT_EQ(managed->UnlockRect(level), D3D_OK);
    }
    // SetLOD returns the value it replaces: 0 at the first call, 1 at the second. With level 1
    // first, its 2 x 2 texels are stretched over the target, so any pixel is green.
    EXPECT_EQ(managed->SetLOD(1), 0u);
    ASSERT_EQ(DrawTextured(managed), D3D_OK);
    EXPECT_EQ(Read(target).At(3, 3), 0xFF00FF00u);
    EXPECT_EQ(managed->SetLOD(0), 1u);
    ASSERT_EQ(DrawTextured(managed), D3D_OK);
    EXPECT_EQ(Read(target).At(3, 3), 0xFFFF0000u);
}

// Covers D3DUSAGE_AUTOGENMIPMAP for a format that can be generated and for one that cannot. The
// caller sees one level in both cases, so the generated levels can be examined only in GL.
TEST_F(D3d9DrawTest, GeneratedMipmapsFollowLevelZero) {
    Ref<IDirect3DTexture9> texture, blocks;
    ASSERT_EQ(device->CreateTexture(4, 4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                    nullptr),
              D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x)
            memcpy(static_cast<uint8_t*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, "\x10\x20\x30\xFF", 4);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);  // the bind uploads and generates
    // GL's level 2 (1 x 1) holds the average of level 0.
    auto* own = dynamic_cast<CD3d9Texture*>(texture.p);
    ASSERT_NE(own, nullptr);
    // A raw GL bind, which does not pass through the device. It is put back to 0 and the stage
    // then cleared through the device, so that no later draw relies on this binding.
    glBindTexture(GL_TEXTURE_2D, own->m_texture);
    uint32_t texel = 0;
    glGetTexImage(GL_TEXTURE_2D, 2, GL_BGRA, GL_UNSIGNED_BYTE, &texel);
    // The bytes 10 20 30 FF read as a little-endian value. Level 0 has one colour, so whatever
    // filter makes the smaller levels, their average is that colour exactly.
    EXPECT_EQ(texel, 0xFF302010u);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);

    // Block formats are not generated (the check says D3DOK_NOAUTOGEN) but the texture works.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE,
                                     D3DFMT_DXT1),
              D3DOK_NOAUTOGEN);
    ASSERT_EQ(device->CreateTexture(8, 8, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_DXT1, D3DPOOL_MANAGED, &blocks, nullptr),
              D3D_OK);
    // GenerateMipSubLevels returns nothing to check, so what counts is that it can be called for a
    // block format and that the texture can still be bound.
    EXPECT_EQ(blocks->GetLevelCount(), 1u);
    blocks->GenerateMipSubLevels();
    EXPECT_EQ(device->SetTexture(0, blocks), D3D_OK);
}

// Textures that were drawn into are sampled here, first a flat one and then a cube, with a managed
// cube beside it as the reference for which face lies in which direction.
TEST_F(D3d9DrawTest, RenderTargetAndCubeTexturesDrawAndSample) {
    Target(4, 4);
    // Render into a texture's level through its surface, then sample it.
    Ref<IDirect3DTexture9> rendered;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rendered,
                                    nullptr),
              D3D_OK);
    {
        Ref<IDirect3DSurface9> level;
        ASSERT_EQ(rendered->GetSurfaceLevel(0, &level), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
        // The left two of the four columns. With two colours in the texture, a copy mirrored from
        // left to right would fail.
        D3DRECT left = {0, 0, 2, 4};
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFFFF00, 1.0f, 0), D3D_OK);
    }
    // The texture must be taken off as target before it is sampled; reading and drawing the same
    // level at once has no defined result.
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    ASSERT_EQ(DrawTextured(rendered), D3D_OK);
    Image drawn = Read(target);
    EXPECT_EQ(drawn.At(0, 2), 0xFFFFFF00u);
    EXPECT_EQ(drawn.At(3, 2), 0xFF0000FFu);

    // Cubes with one colour per face, written by locks (managed) or cleared as render
    // targets face by face, then looked up along each axis.
    const D3DCOLOR faces[6] = {0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000, 0xFF500000, 0xFF600000};
    Ref<IDirect3DCubeTexture9> locked, drawnCube;
    ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &locked, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateCubeTexture(2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &drawnCube,
                                        nullptr),
              D3D_OK);
    for (UINT face = 0; face < 6; ++face) {
        D3DLOCKED_RECT bits;
        ASSERT_EQ(locked->LockRect(D3DCUBEMAP_FACES(face), 0, &bits, nullptr, 0), D3D_OK);
        for (UINT i = 0; i < 4; ++i)
            memcpy(static_cast<uint8_t*>(bits.pBits) + (i / 2) * UINT(bits.Pitch) + (i % 2) * 4, &faces[face], 4);
        ASSERT_EQ(locked->UnlockRect(D3DCUBEMAP_FACES(face), 0), D3D_OK);
        Ref<IDirect3DSurface9> surface;
        ASSERT_EQ(drawnCube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, faces[face], 1.0f, 0), D3D_OK);
    }
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    // A cube lookup needs three texture coordinates, more than the TexVertex layout has, so a
    // declaration replaces the vertex format: position at byte 0, direction at byte 12, 24 bytes
    // in all.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> declaration;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(declaration), D3D_OK);
    // In the order of D3DCUBEMAP_FACES, positive before negative for x, y and z, so index i must
    // find the colour written to face i.
    const float directions[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (IDirect3DCubeTexture9* cube : {locked.p, drawnCube.p}) {
        ASSERT_EQ(device->SetTexture(0, cube), D3D_OK);
        for (UINT face = 0; face < 6; ++face) {
            const float* d = directions[face];
            // The four corners carry the same direction, so it does not change across the quad and
            // each pixel looks up the middle of the face.
            float quad[4][6] = {{-1, 1, 0, d[0], d[1], d[2]},
                                {1, 1, 0, d[0], d[1], d[2]},
                                {-1, -1, 0, d[0], d[1], d[2]},
                                {1, -1, 0, d[0], d[1], d[2]}};
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
            EXPECT_EQ(Read(target).At(1, 1), faces[face]) << (cube == locked.p ? "locked" : "drawnCube") << " face "
                                                          << face;
        }
    }
}

// Clears a depth texture to a known depth and samples it like a colour texture. 0.2 * 255 is 51,
// and the depth is expected in the four channels alike, alpha included; the tolerance of 1 covers
// rounding of the stored depth.
TEST_F(D3d9DrawTest, DepthTexturesSampleTheDepthDrawnIntoThem) {
    Target(4, 4);
    for (D3DFORMAT format : {D3DFMT_INTZ, D3DFMT_DF24}) {
        SCOPED_TRACE(D3d9FormatName(format));
        Ref<IDirect3DTexture9> depth;
        ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, &depth, nullptr),
                  D3D_OK);
        {
            Ref<IDirect3DSurface9> level;
            ASSERT_EQ(depth->GetSurfaceLevel(0, &level), D3D_OK);
            ASSERT_EQ(device->SetDepthStencilSurface(level), D3D_OK);
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.2f, 0), D3D_OK);
            // The depth buffer is taken off the device before the texture is sampled, for the same
            // reason as with a colour target: one level cannot be attached and read at once.
            ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
        }
        ASSERT_EQ(DrawTextured(depth), D3D_OK);
        uint32_t pixel = Read(target).At(2, 2);
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR(int(pixel >> shift & 0xFF), 51, 1) << "channel at bit " << shift;
        ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    }
}

// The usual way to stream vertices: discard once, then append to the same buffer while earlier
// draws may still be queued.
TEST_F(D3d9DrawTest, DynamicBufferAppendsWithNoOverwriteKeepEarlierData) {
    Target(4, 4);
    // Four quads side by side, one column each; each appended after the last was drawn.
    Ref<IDirect3DVertexBuffer9> buffer;
    // Four vertices of 16 bytes, 64 a quad, 256 for the buffer.
    const UINT quadBytes = 4 * sizeof(ColorVertex);
    ASSERT_EQ(device->CreateVertexBuffer(4 * quadBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         &buffer, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, buffer, 0, sizeof(ColorVertex)), D3D_OK);
    const D3DCOLOR colors[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (UINT i = 0; i < 4; ++i) {
        void* data = nullptr;
        // D3DLOCK_NOOVERWRITE promises that no byte used by an earlier draw is touched. The
        // promise holds since quad i writes bytes 64 * i to 64 * i + 63 only. A discard in a later
        // round would throw the earlier quads away.
        ASSERT_EQ(buffer->Lock(i * quadBytes, quadBytes, &data, i == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE),
                  D3D_OK);
        // Each quad is half a unit wide, which is one column of a 4 pixel target: quad 1 spans
        // -0.5 to 0 and covers column 1.
        float left = -1.0f + 0.5f * float(i), right = left + 0.5f;
        ColorVertex quad[4] = {{left, 1, 0, colors[i]}, {right, 1, 0, colors[i]}, {left, -1, 0, colors[i]},
                               {right, -1, 0, colors[i]}};
        memcpy(data, quad, quadBytes);
        ASSERT_EQ(buffer->Unlock(), D3D_OK);
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, i * 4, 2), D3D_OK);
    }
    // All four again from the buffer: the earlier quads are still there.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    for (UINT i = 0; i < 4; ++i)
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, i * 4, 2), D3D_OK);
    Image drawn = Read(target);
    for (UINT x = 0; x < 4; ++x)
        EXPECT_EQ(drawn.At(x, 1), colors[x]) << "column " << x;
}

// Runs one sequence of locks over four kinds of buffer. What is written must read back the same
// whether the lock goes to GL storage or to a copy, and bytes outside a locked range must not
// change.
TEST_F(D3d9DrawTest, BufferLocksKeepTheBytesTheyDoNotWrite) {
    // Write-only dynamic vertex buffers lock GL storage itself; the others keep a copy.
    struct Kind {
        const char* name;
        bool index;
        DWORD usage;
        D3DPOOL pool;
    };
    const Kind kinds[] = {
        {"dynamic write-only vertices", false, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT},
        {"dynamic vertices", false, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT},
        {"managed vertices", false, 0, D3DPOOL_MANAGED},
        {"dynamic write-only indices", true, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT},
    };
    constexpr UINT BYTES = 256;
    for (const Kind& kind : kinds) {
        Ref<IDirect3DVertexBuffer9> vertices;
        Ref<IDirect3DIndexBuffer9> indices;
        if (kind.index)
            ASSERT_EQ(device->CreateIndexBuffer(BYTES, kind.usage, D3DFMT_INDEX16, kind.pool, &indices, nullptr),
                      D3D_OK);
        else
            ASSERT_EQ(device->CreateVertexBuffer(BYTES, kind.usage, 0, kind.pool, &vertices, nullptr), D3D_OK);
        // Vertex and index buffers share no interface with Lock, hence the two branches. A size of
        // 0 asks for the whole buffer. The flags are passed unchanged, so the managed buffer has
        // to accept discard and no-overwrite as well.
        auto lock = [&](UINT offset, UINT size, DWORD flags) {
            void* data = nullptr;
            HRESULT result =
                kind.index ? indices->Lock(offset, size, &data, flags) : vertices->Lock(offset, size, &data, flags);
            EXPECT_EQ(result, D3D_OK) << kind.name;
            return static_cast<uint8_t*>(data);
        };
        auto unlock = [&] { EXPECT_EQ(kind.index ? indices->Unlock() : vertices->Unlock(), D3D_OK) << kind.name; };
        // The discard leaves the old content undefined, so the full 256 bytes are written to give
        // the later checks a known background.
        memset(lock(0, 0, D3DLOCK_DISCARD), 0x11, BYTES);
        unlock();
        memset(lock(16, 16, D3DLOCK_NOOVERWRITE), 0x22, 16);
        unlock();
        // Two locks open at once, the second without a promise about queued draws.
        uint8_t* appended = lock(32, 16, D3DLOCK_NOOVERWRITE);
        // Opened while the lock of bytes 32-47 is still held. Both pointers must stay valid side
        // by side, and it takes two unlocks to end them.
        uint8_t* plain = lock(48, 16, 0);
        memset(appended, 0x33, 16);
        memset(plain, 0x44, 16);
        unlock();
        unlock();
        const uint8_t* read = lock(0, 0, D3DLOCK_READONLY);
        for (UINT i = 0; i < BYTES; ++i) {
            // Bytes 16-31 hold 0x22, 32-47 hold 0x33 and 48-63 hold 0x44, which is 0x11 * (i / 16
            // + 1); the rest keeps 0x11 from the first lock.
            uint8_t expected = i >= 16 && i < 64 ? uint8_t(0x11 * (i / 16 + 1)) : 0x11;
            ASSERT_EQ(read[i], expected) << kind.name << ", byte " << i;
        }
        unlock();
        D3DVERTEXBUFFER_DESC vertexDesc{};
        D3DINDEXBUFFER_DESC indexDesc{};
        EXPECT_EQ(kind.index ? indices->GetDesc(&indexDesc) : vertices->GetDesc(&vertexDesc), D3D_OK);
        EXPECT_EQ(kind.index ? indexDesc.Size : vertexDesc.Size, BYTES) << kind.name;
    }
}

// The vertex buffer is filled once and stays as it is, while the index buffer is discarded and
// rewritten before each draw. The colour of the result shows which indices were used.
TEST_F(D3d9DrawTest, DrawsRefuseAWriteOnlyBufferStillLockedAndDiscardedIndicesAreDrawn) {
    Target(4, 4);
    Ref<IDirect3DVertexBuffer9> buffer;
    Ref<IDirect3DIndexBuffer9> indices;
    ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(ColorVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                         D3DPOOL_DEFAULT, &buffer, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(6 * sizeof(uint16_t), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                        D3DPOOL_DEFAULT, &indices, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, buffer, 0, sizeof(ColorVertex)), D3D_OK);
    ASSERT_EQ(device->SetIndices(indices), D3D_OK);
    // Vertices 0-3 a red quad over the whole target, 4-7 a green one.
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    auto* quads = static_cast<ColorVertex*>(data);
    for (UINT q = 0; q < 2; ++q) {
        D3DCOLOR color = q ? 0xFF00FF00 : 0xFFFF0000;
        quads[4 * q + 0] = {-1, 1, 0, color};
        quads[4 * q + 1] = {1, 1, 0, color};
        quads[4 * q + 2] = {-1, -1, 0, color};
        quads[4 * q + 3] = {1, -1, 0, color};
    }
    // The data is already complete here; the draw is refused because the lock is still open, and
    // it would be valid after the unlock.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    // Going 0, 4, 0 makes each draw differ from the one before it, so indices left over from the
    // previous round would give the wrong colour.
    for (uint16_t first : {uint16_t(0), uint16_t(4), uint16_t(0)}) {
        ASSERT_EQ(indices->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
        // Two triangles over vertices first to first + 3. The draw states that range as its
        // minimum index and a count of 4, so the values stay inside it.
        const uint16_t quad[6] = {first, uint16_t(first + 1), uint16_t(first + 2),
                                  uint16_t(first + 1), uint16_t(first + 3), uint16_t(first + 2)};
        memcpy(data, quad, sizeof(quad));
        ASSERT_EQ(indices->Unlock(), D3D_OK);
        ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, first, 4, 0, 2), D3D_OK);
        EXPECT_EQ(Read(target).At(1, 1), first ? 0xFF00FF00u : 0xFFFF0000u) << "quad from vertex " << first;
    }
}

// Draws one point per instance, with the geometry in stream 0 and a record per instance in stream
// 1. Then it checks how the count given by SetStreamSourceFreq is limited, overridden and reset.
TEST_F(D3d9DrawTest, InstancedDrawTakesColourAndPlacePerInstance) {
    Target(6, 2);
    // Stream 0: one point per instance (its coordinates unused); stream 1: per instance a
    // target pixel and a colour.
    struct Corner {
        float x, y, z;
    };
    // Their coordinates end up in a texture coordinate that nothing here looks at. The draw uses
    // index 0 alone, so what matters is that the stream is present and long enough.
    const Corner corners[4] = {{-1, 1, 0}, {-1.0f / 3, 1, 0}, {-1, -1, 0}, {-1.0f / 3, -1, 0}};
    struct Instance {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    // Already transformed positions, so the world transform set by Target does not move them: the
    // pixels are (0, 0), (2, 0) and (4, 1). A record is four floats and a colour, 20 bytes, with
    // the colour at byte 16.
    const Instance instances[3] = {{0, 0, 0, 1, 0xFFFF0000}, {2, 0, 0, 1, 0xFF00FF00}, {4, 1, 0, 1, 0xFF0000FF}};
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    Ref<IDirect3DVertexBuffer9> geometry, perInstance;
    Ref<IDirect3DIndexBuffer9> indexBuffer;
    void* data = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(corners), D3DUSAGE_SOFTWAREPROCESSING, 0, D3DPOOL_MANAGED, &geometry,
                                         nullptr),
              D3D_OK);
    ASSERT_EQ(geometry->Lock(0, 0, &data, 0), D3D_OK);
    memcpy(data, corners, sizeof(corners));
    ASSERT_EQ(geometry->Unlock(), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(instances), 0, 0, D3DPOOL_MANAGED, &perInstance, nullptr), D3D_OK);
    ASSERT_EQ(perInstance->Lock(0, 0, &data, 0), D3D_OK);
    memcpy(data, instances, sizeof(instances));
    ASSERT_EQ(perInstance->Unlock(), D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(sizeof(indices), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                        &indexBuffer, nullptr),
              D3D_OK);
    ASSERT_EQ(indexBuffer->Lock(0, 0, &data, 0), D3D_OK);
    memcpy(data, indices, sizeof(indices));
    ASSERT_EQ(indexBuffer->Unlock(), D3D_OK);
    D3DINDEXBUFFER_DESC indexDesc = {};
    ASSERT_EQ(indexBuffer->GetDesc(&indexDesc), D3D_OK);
    EXPECT_EQ(indexDesc.Format, D3DFMT_INDEX16);
    EXPECT_EQ(indexDesc.Size, sizeof(indices));
    EXPECT_EQ(indexDesc.Usage, DWORD(D3DUSAGE_WRITEONLY));

    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                          {1, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> declaration;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    D3DVERTEXELEMENT9 back[4] = {};
    UINT count = 0;
    // Asked with null first, which only returns the number of elements, 4 with the end marker. The
    // second call then fills an array known to be large enough.
    ASSERT_EQ(declaration->GetDeclaration(nullptr, &count), D3D_OK);
    ASSERT_EQ(count, 4u);
    ASSERT_EQ(declaration->GetDeclaration(back, &count), D3D_OK);
    EXPECT_EQ(memcmp(back, elements, sizeof(elements)), 0);
    ASSERT_EQ(device->SetVertexDeclaration(declaration), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, geometry, 0, sizeof(Corner)), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(1, perInstance, 0, sizeof(Instance)), D3D_OK);
    ASSERT_EQ(device->SetIndices(indexBuffer), D3D_OK);
    // The frequency of stream 0 carries the instance count, 3. That of stream 1 says its data
    // advances by one record per instance.
    ASSERT_EQ(device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 3), D3D_OK);
    ASSERT_EQ(device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3D_OK);
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 1, 0, 1), D3D_OK);
    Image drawn = Read(target);
    for (UINT y = 0; y < 2; ++y) {
        for (UINT x = 0; x < 6; ++x) {
            // Grey unless one of the three instances names this pixel, so the test also fails on a
            // point that is too large or drawn twice in different places.
            D3DCOLOR expected = 0xFF808080;
            for (const Instance& instance : instances)
                expected = UINT(instance.x) == x && UINT(instance.y) == y ? instance.color : expected;
            EXPECT_EQ(drawn.At(x, y), expected) << x << ", " << y;
        }
    }

    // Four instances need a fourth record in the instance stream: refused, nothing drawn.
    ASSERT_EQ(device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 4), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 1, 0, 1), D3DERR_INVALIDCALL);
    // The count set on a higher stream holds; set back to 1, one instance is drawn.
    ASSERT_EQ(device->SetStreamSourceFreq(2, D3DSTREAMSOURCE_INDEXEDDATA | 2), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 1, 0, 1), D3D_OK);
    ASSERT_EQ(device->SetStreamSourceFreq(2, 1), D3D_OK);
    ASSERT_EQ(device->SetStreamSourceFreq(0, 1), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1, 0), D3D_OK);
    // Stream 1 is still marked as instance data, so the single instance reads record 0: one red
    // pixel at (0, 0) on the freshly cleared target.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 1, 0, 1), D3D_OK);
    drawn = Read(target);
    for (UINT y = 0; y < 2; ++y) {
        for (UINT x = 0; x < 6; ++x)
            EXPECT_EQ(drawn.At(x, y), x == 0 && y == 0 ? instances[0].color : 0xFF808080) << x << ", " << y;
    }
}

// Each draw must be checked against the indices it reads itself. Bad indices elsewhere in the
// buffer must not refuse it, and bad ones within its range must.
TEST_F(D3d9DrawTest, IndicesKeptOnlyInGlAreCheckedWhereTheDrawReads) {
    // A dynamic write-only index buffer has no copy in memory: the draw reads its range back.
    Target(2, 2);
    ColorVertex vertices[4] = {{-1, 1, 0, 0xFF0000FF}, {1, 1, 0, 0xFF0000FF}, {-1, -1, 0, 0xFF0000FF},
                               {1, -1, 0, 0xFF0000FF}};
    // A wild index, then a good quad, then a quad with an index past the four vertices.
    const uint16_t indices[13] = {60000, 0, 1, 2, 2, 1, 3, 0, 1, 2, 2, 1, 4};
    Ref<IDirect3DVertexBuffer9> buffer;
    Ref<IDirect3DIndexBuffer9> indexBuffer;
    void* data = nullptr;
    ASSERT_NO_FATAL_FAILURE(BindIndexed(vertices, sizeof(vertices), indices, sizeof(indices), D3DFMT_INDEX16,
                                        D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, buffer,
                                        indexBuffer));
    // Starts at index 1 and reads six, positions 1-6, so neither the 60000 before them nor the 4
    // at the end counts.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 1, 2), D3D_OK);
    EXPECT_EQ(Read(target).At(1, 1), 0xFF0000FFu);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 7, 2), D3DERR_INVALIDCALL);
    // Starting at 0 takes in the 60000. The draw two lines up differs from it only in the start,
    // so the range really decides.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    // Appending the last index again within range makes the second quad drawable; while the
    // buffer is locked no draw reads it.
    ASSERT_EQ(indexBuffer->Lock(24, 2, &data, D3DLOCK_NOOVERWRITE), D3D_OK);
    const uint16_t good = 3;
    memcpy(data, &good, 2);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 7, 2), D3DERR_INVALIDCALL);
    ASSERT_EQ(indexBuffer->Unlock(), D3D_OK);
    // The same call was refused twice, first for the index and then for the open lock. It passes
    // now, so the check must look at the buffer's present content and not at an earlier result.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 7, 2), D3D_OK);
}

// The first half shows that the base vertex is added to each index; the second goes through calls
// the device must refuse. The target is read at the end to show that none of them drew.
TEST_F(D3d9DrawTest, BaseVertexShiftsIndicesAndRangesAreChecked) {
    Target(2, 2);
    // Eight vertices: a red quad then a green one; the indices address a quad from 0.
    ColorVertex vertices[8];
    for (UINT q = 0; q < 2; ++q) {
        D3DCOLOR color = q ? 0xFF00FF00 : 0xFFFF0000;
        vertices[q * 4 + 0] = {-1, 1, 0, color};
        vertices[q * 4 + 1] = {1, 1, 0, color};
        vertices[q * 4 + 2] = {-1, -1, 0, color};
        vertices[q * 4 + 3] = {1, -1, 0, color};
    }
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    Ref<IDirect3DVertexBuffer9> buffer;
    Ref<IDirect3DIndexBuffer9> indexBuffer;
    void* data = nullptr;
    ASSERT_NO_FATAL_FAILURE(BindIndexed(vertices, sizeof(vertices), indices, sizeof(indices), D3DFMT_INDEX32, 0,
                                        D3DPOOL_MANAGED, buffer, indexBuffer));
    // Base vertex 4 turns indices 0-3 into vertices 4-7, the green quad. The minimum index and
    // count describe the range before the base is added.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(Read(target).At(1, 1), 0xFF00FF00u);
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(Read(target).At(1, 1), 0xFFFF0000u);

    // Refused before GL sees them, each with one log line; the target keeps its red.
    indexBuffer->Lock(8, 4, &data, 0);
    const uint32_t far = 9;
    memcpy(data, &far, 4);  // index 2 becomes 9
    indexBuffer->Unlock();
    struct Bad {
        const char* what;
        std::function<HRESULT()> call;
    };
    // The limits come one at a time. A declared count of 10 admits index 9, but the buffer ends at
    // 8 vertices. Base 5 is drawn from index 3 on, past the 9, where 2, 1, 3 become 7, 6, 8. Start
    // 3 with two triangles needs indices 3-8 of six. A strip of two from vertex 6 needs vertices
    // 6-9.
    const Bad bad[] = {
        {"an index past the declared range",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2); }},
        {"an index inside the range but past the buffer",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 10, 0, 2); }},
        {"a base vertex past the buffer",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 5, 0, 4, 3, 1); }},
        {"indices past the index buffer",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2); }},
        {"vertices past the buffer", [&] { return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 6, 2); }},
        {"no primitives", [&] { return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 0); }},
        {"an unknown primitive type", [&] { return device->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 1); }},
        {"user indices past the range",
         [&] {
             // Here the buffer is the caller's memory and its size is unknown to the device, so
             // the stated count of 8 vertices is the only limit; index 8 is the first beyond it.
             const uint16_t wild[3] = {0, 1, 8};
             return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 8, 1, wild, D3DFMT_INDEX16, vertices,
                                                   sizeof(ColorVertex));
         }},
    };
    for (const Bad& b : bad) {
        // Cleared before each call, so the count of one line belongs to that call alone and a
        // refusal that logs twice or not at all is noticed.
        s_log.clear();
        EXPECT_EQ(b.call(), D3DERR_INVALIDCALL) << b.what;
        EXPECT_EQ(s_log.size(), 1u) << b.what;
    }
    // Red is from the last draw that was accepted; the target has not been cleared since, so a
    // refused call that still drew over this pixel in another colour would show.
    EXPECT_EQ(Read(target).At(1, 1), 0xFFFF0000u);

    // Without a declaration nothing draws; a stream the declaration reads must be set.
    ASSERT_EQ(device->SetFVF(0), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    // The reverse case: the format is back, but the stream it reads from is empty.
    ASSERT_EQ(device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
}

// Builds the same quad in several vertex layouts and expects one solid colour. A type read with
// the wrong size or scale would move the corners or change the colour, so checking the pixels
// covers both attributes.
TEST_F(D3d9DrawTest, EveryElementTypeReachesTheProgram) {
    Target(2, 2);
    // A quad over the whole target: the position in each type, a colour as D3DCOLOR or
    // as UBYTE4 (unnormalised: bytes 1, 0, 1, 1 read as red and blue at full), and a
    // FLOAT1 offset of 0.
    struct Case {
        uint8_t positionType;
        UINT positionBytes;
        uint8_t colorType;
        D3DCOLOR expected;
    };
    const Case cases[] = {
        {D3DDECLTYPE_FLOAT2, 8, D3DDECLTYPE_D3DCOLOR, 0xFF20C040},
        {D3DDECLTYPE_FLOAT3, 12, D3DDECLTYPE_UBYTE4, 0xFFFF00FF},
        {D3DDECLTYPE_FLOAT4, 16, D3DDECLTYPE_D3DCOLOR, 0xFF20C040},
        {D3DDECLTYPE_SHORT2, 4, D3DDECLTYPE_UBYTE4, 0xFFFF00FF},
        {D3DDECLTYPE_SHORT4, 8, D3DDECLTYPE_D3DCOLOR, 0xFF20C040},
    };
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.positionType));
        // The position, then 4 bytes of colour and 4 bytes of FLOAT1. As the position sizes
        // differ, the offsets of the other two move from case to case.
        UINT stride = c.positionBytes + 8;
        std::vector<uint8_t> vertices(4 * size_t(stride));
        for (UINT v = 0; v < 4; ++v) {
            uint8_t* vertex = vertices.data() + v * stride;
            bool shorts = c.positionType == D3DDECLTYPE_SHORT2 || c.positionType == D3DDECLTYPE_SHORT4;
            const float position[4] = {corners[v][0], corners[v][1], 0, 1};
            // Writes as many components as the type has: SHORT4 is 8 bytes and gets four, SHORT2
            // gets two. Types without z and w rely on the defaults of 0 and 1, the same values the
            // longer ones store.
            for (UINT i = 0; i < c.positionBytes / (shorts ? 2 : 4); ++i) {
                if (shorts) {
                    int16_t value = int16_t(position[i]);
                    memcpy(vertex + i * 2, &value, 2);
                } else {
                    memcpy(vertex + i * 4, &position[i], 4);
                }
            }
            // D3DCOLOR is stored blue first, so 40 C0 20 FF is 0xFF20C040. UBYTE4 keeps the byte
            // order and is not divided by 255, so 1, 0, 1, 1 means full red, no green, full blue
            // and full alpha, 0xFFFF00FF.
            const uint8_t color[4] = {0x40, 0xC0, 0x20, 0xFF}, ubyte4[4] = {1, 0, 1, 1};
            memcpy(vertex + c.positionBytes, c.colorType == D3DDECLTYPE_UBYTE4 ? ubyte4 : color, 4);
            memset(vertex + c.positionBytes + 4, 0, 4);
        }
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, c.positionType, 0, D3DDECLUSAGE_POSITION, 0},
            {0, WORD(c.positionBytes), c.colorType, 0, D3DDECLUSAGE_COLOR, 0},
            {0, WORD(c.positionBytes + 4), D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 1},
            D3DDECL_END()};
        Ref<IDirect3DVertexDeclaration9> declaration;
        ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        ASSERT_EQ(device->SetVertexDeclaration(declaration), D3D_OK);
        // Cleared to 0, which no case expects, so a pixel the quad misses cannot pass by chance or
        // with the colour of the case before.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices.data(), stride), D3D_OK);
        for (uint32_t pixel : Read(target).pixels)
            EXPECT_EQ(pixel, c.expected);
    }
}

// Checks draws whose vertices come from caller memory, with positions already in target pixels,
// and the log line such a call leaves.
TEST_F(D3d9DrawTest, UserPointerDrawsAndPretransformedVertices) {
    Target(4, 4);
    // The overlay's form: screen pixels with rhw; the quad covers pixel columns 1-2, rows 0-3.
    struct Screen {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    // Pixel centres lie on whole numbers, so x from 0.5 to 2.5 takes in centres 1 and 2, and y
    // from -0.5 to 3.5 takes in rows 0-3.
    const Screen quad[4] = {{0.5f, -0.5f, 0, 1, 0xFF00FF00},
                            {2.5f, -0.5f, 0, 1, 0xFF00FF00},
                            {0.5f, 3.5f, 0, 1, 0xFF00FF00},
                            {2.5f, 3.5f, 0, 1, 0xFF00FF00}};
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    s_log.clear();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Screen)), D3D_OK);
    ASSERT_EQ(s_log.size(), 1u);
    // 5 is the value of D3DPT_TRIANGLESTRIP and 2 the primitive count. The pointer between the two
    // checked parts differs from run to run, so it is left out; the 20 at the end is the size of
    // Screen.
    EXPECT_EQ(s_log[0].rfind("DrawPrimitiveUP(5, 2, ", 0), 0u) << s_log[0];
    EXPECT_NE(s_log[0].find(", 20) = D3D_OK"), std::string::npos) << s_log[0];
    Image drawn = Read(target);
    for (UINT x = 0; x < 4; ++x)
        EXPECT_EQ(drawn.At(x, 2), x == 1 || x == 2 ? 0xFF00FF00u : 0xFF808080u) << "column " << x;

    // Indexed from caller memory; stream 0 and the indices are unset afterwards.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    Screen whole[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFF00FF},
                       {3.5f, -0.5f, 0, 1, 0xFFFF00FF},
                       {-0.5f, 3.5f, 0, 1, 0xFFFF00FF},
                       {3.5f, 3.5f, 0, 1, 0xFFFF00FF}};
    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, whole,
                                             sizeof(Screen)),
              D3D_OK);
    drawn = Read(target);
    for (uint32_t pixel : drawn.pixels)
        EXPECT_EQ(pixel, 0xFFFF00FFu);
    // Fails because the draw from caller memory has cleared stream 0. A caller that mixes both
    // kinds of draw must set its stream again.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
}

// Laid out as D3DFVF_XYZRHW | D3DFVF_DIFFUSE reads it, 20 bytes. The position is in target pixels
// and rhw is 1, so nothing transforms it further.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

// An n x n picture as text, a line per row, each pixel the character at(x, y) gives.
std::string Picture(UINT n, const std::function<char(UINT, UINT)>& at) {
    // Text instead of a list of pixels, so that a failed comparison prints both shapes and the
    // wrong edge can be seen at once.
    std::string text;
    for (UINT y = 0; y < n; ++y) {
        for (UINT x = 0; x < n; ++x)
            text += at(x, y);
        text += '\n';
    }
    return text;
}

// White drawn over grey: '#' white, '.' grey, '?' anything else.
std::string Drawn(const Image& image) {
    // Passes the width as the size of both sides, so it fits square targets only. Exact colours
    // are required: a blended edge pixel becomes '?' and matches neither side of an expected
    // picture.
    return Picture(image.width, [&](UINT x, UINT y) {
        return image.At(x, y) == 0xFFFFFFFFu ? '#' : image.At(x, y) == 0xFF808080u ? '.' : '?';
    });
}

// A vs_2_0 program passing position and colour 0 through; for the fixed-function path
// beside it, lighting off and an identity world transform.
void PassThroughSetUp(IDirect3DDevice9* device, IDirect3DVertexShader9** shader) {
    // Creates the shader without setting it; the tests switch between it and none themselves. It
    // uses ASSERT in a void function, so callers wrap it in ASSERT_NO_FATAL_FAILURE, or they would
    // go on with a null shader.
    std::vector<uint32_t> words;
    std::string error;
    ASSERT_TRUE(ShaderTokenAssemble("vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n", &words,
                                    &error))
        << error;
    ASSERT_EQ(device->CreateVertexShader(words.data(), shader), D3D_OK);
    // Lighting has to be off for the fixed-function path to take the vertex colour as it is. With
    // it on, the white that Drawn looks for would not come out.
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, 0), D3D_OK);
    D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &identity), D3D_OK);
}

// Direct3D's top-left rule: a pixel whose centre lies on a top or left edge is drawn, one
// on a bottom or right edge is not, so a rectangle between whole coordinates covers its
// columns x0..x1-1 and rows y0..y1-1 exactly. The same for corners given as target pixels,
// through the fixed-function transforms and through a vertex shader.
TEST_F(D3d9DrawTest, EdgesThroughPixelCentresFollowTheTopLeftRule) {
    // The base's Target is used here, without the half pixel shift, as the corners are chosen
    // exactly and a shift would move the edges off the centres under test.
    constexpr UINT N = 8;
    D3d9Test::Target(N, N, 0xFF808080);
    struct Case {
        const char* name;
        float x0, y0, x1, y1;           // target pixels, Direct3D's pixel centres on whole numbers
        UINT left, top, right, bottom;  // the columns left..right-1 and rows top..bottom-1 covered
    };
    // Follows from which centres lie within the edges. From 1.5 to 3.5 are centres 2 and 3, so
    // left 2 and right 4. From 1.01 to 3.99 are also 2 and 3, as 1 lies just outside, while 0.99
    // to 5.01 takes in rows 1-5, so top 1 and bottom 6.
    const Case cases[] = {
        {"whole target, edges between centres", -0.5f, -0.5f, N - 0.5f, N - 0.5f, 0, 0, N, N},
        {"whole target, edges on centres", 0, 0, N, N, 0, 0, N, N},
        {"rectangle, edges on centres", 2, 1, 5, 6, 2, 1, 5, 6},
        {"one pixel", 3, 4, 4, 5, 3, 4, 4, 5},
        {"edges between centres", 1.5f, 2.5f, 3.5f, 6.5f, 2, 3, 4, 7},
        {"edges a hundredth past centres", 1.01f, 0.99f, 3.99f, 5.01f, 2, 1, 4, 6},
    };
    Ref<IDirect3DVertexShader9> shader;
    ASSERT_NO_FATAL_FAILURE(PassThroughSetUp(device, &shader));
    enum Path { PIXELS, TRANSFORMED, SHADER };
    const char* const pathNames[] = {"target pixels", "transformed", "vertex shader"};
    for (Path path : {PIXELS, TRANSFORMED, SHADER}) {
        for (const Case& c : cases) {
            // Clockwise strip; without target pixels the corners go to clip space, where the
            // viewport maps -1..1 to 0..N.
            const float corners[4][2] = {{c.x0, c.y0}, {c.x1, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}};
            ScreenVertex pixels[4];
            ColorVertex clip[4];
            for (int i = 0; i < 4; ++i) {
                pixels[i] = {corners[i][0], corners[i][1], 0.5f, 1, 0xFFFFFFFF};
                // Maps a pixel coordinate to clip space with y turned over: for N = 8, x = 2
                // becomes -0.5 and y = 1 becomes 0.75. Direct3D's viewport takes these back to the
                // same pixel, so the same expected picture holds on the three paths.
                clip[i] = {corners[i][0] * 2 / N - 1, 1 - corners[i][1] * 2 / N, 0.5f, 0xFFFFFFFF};
            }
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0), D3D_OK);
            // The shader is set for one path only and null for the others; one left over from
            // before would replace the fixed-function transform being tested.
            ASSERT_EQ(device->SetVertexShader(path == SHADER ? shader.p : nullptr), D3D_OK);
            ASSERT_EQ(device->SetFVF((path == PIXELS ? D3DFVF_XYZRHW : D3DFVF_XYZ) | D3DFVF_DIFFUSE), D3D_OK);
            if (path == PIXELS)
                ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, pixels, sizeof(ScreenVertex)), D3D_OK);
            else
                ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, clip, sizeof(ColorVertex)), D3D_OK);
            std::string expected = Picture(N, [&](UINT x, UINT y) {
                return x >= c.left && x < c.right && y >= c.top && y < c.bottom ? '#' : '.';
            });
            EXPECT_EQ(Drawn(Read(target)), expected) << c.name << ", " << pathNames[path];
        }
    }
    // Leaves the device without a shader, so the binding does not keep a reference after the test.
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
}

// A viewport inside the target ends drawing at its own edges: geometry past them, or with
// corners on them, covers exactly the viewport's pixels, through shaders as through the
// fixed-function transform.
TEST_F(D3d9DrawTest, GeometryPastTheViewportCoversExactlyItsPixels) {
    constexpr UINT N = 8;
    D3d9Test::Target(N, N, 0xFF808080);
    // Columns 2-5 and rows 1-5 of the 8 x 8 target. It does not touch any side of the target, so
    // drawing beyond it on any side would land on visible pixels.
    const D3DVIEWPORT9 viewport = {2, 1, 4, 5, 0, 1};
    Ref<IDirect3DVertexShader9> shader;
    ASSERT_NO_FATAL_FAILURE(PassThroughSetUp(device, &shader));
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    std::string expected = Picture(N, [&](UINT x, UINT y) {
        return x >= viewport.X && x < viewport.X + viewport.Width && y >= viewport.Y &&
                       y < viewport.Y + viewport.Height
                   ? '#'
                   : '.';
    });
    for (bool useShader : {false, true}) {
        // With extent 1 the corners lie exactly on the viewport's edges, with 3 well outside,
        // where clipping has to cut the quad.
        for (float extent : {1.0f, 3.0f}) {
            const ColorVertex quad[4] = {{-extent, extent, 0.5f, 0xFFFFFFFF},
                                         {extent, extent, 0.5f, 0xFFFFFFFF},
                                         {-extent, -extent, 0.5f, 0xFFFFFFFF},
                                         {extent, -extent, 0.5f, 0xFFFFFFFF}};
            ASSERT_EQ(device->SetViewport(&viewport), D3D_OK);
            // Clear reaches only as far as the viewport, so the pixels around it keep the grey
            // from Target. A stray pixel drawn there in one round would still show in the rounds
            // after it.
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0), D3D_OK);
            ASSERT_EQ(device->SetVertexShader(useShader ? shader.p : nullptr), D3D_OK);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColorVertex)), D3D_OK);
            EXPECT_EQ(Drawn(Read(target)), expected) << (useShader ? "vertex shader" : "transformed") << ", corners at "
                                                     << extent;
        }
    }
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
}

// Lines between pixel centres follow the diamond-exit rule: every pixel the segment passes
// is lit except the one it ends in, whichever way it runs.
TEST_F(D3d9DrawTest, LinesBetweenPixelCentresLightAllButTheirEnd) {
    // Uses positions in target pixels, so the end points sit exactly on centres and neither the
    // transform nor the viewport has a part in the result.
    constexpr UINT N = 8;
    D3d9Test::Target(N, N, 0xFF808080);
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
    };
    // Eight directions, each with both ends inside the target. The line from (1, 2) to (5, 2)
    // lights columns 1-4, and the one from (6, 6) to (3, 3) lights (6, 6), (5, 5) and (4, 4).
    const Case cases[] = {
        {"right", 1, 2, 5, 2}, {"left", 6, 3, 2, 3}, {"down", 2, 1, 2, 5}, {"up", 5, 6, 5, 2},
        {"down right", 1, 1, 4, 4}, {"up left", 6, 6, 3, 3}, {"up right", 1, 6, 4, 3}, {"down left", 6, 1, 3, 4},
    };
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    for (const Case& c : cases) {
        const ScreenVertex line[2] = {{float(c.x0), float(c.y0), 0.5f, 1, 0xFFFFFFFF},
                                      {float(c.x1), float(c.y1), 0.5f, 1, 0xFFFFFFFF}};
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(ScreenVertex)), D3D_OK);
        // Horizontal, vertical or diagonal: the k-th pixel lies k steps along.
        int dx = c.x1 - c.x0, dy = c.y1 - c.y0, steps = std::max(std::abs(dx), std::abs(dy));
        std::string expected = Picture(N, [&](UINT x, UINT y) {
            for (int k = 0; k < steps; ++k)
                if (int(x) == c.x0 + k * dx / steps && int(y) == c.y0 + k * dy / steps)
                    return '#';
            return '.';
        });
        EXPECT_EQ(Drawn(Read(target)), expected) << c.name;
    }
}

// Goes through calls that break one rule each and must return D3DERR_INVALIDCALL with a single log
// line. The valid case at the end marks where the rule about partial blocks stops.
TEST_F(D3d9DrawTest, BadResourcesAndDeclarationsAreRefused) {
    Ref<IDirect3DTexture9> texture, dxt;
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    // Right and bottom are exclusive. The first ends at column 9 of an 8 wide level, the second at
    // row 3 of level 2, which is 2 x 2. The third stops at column 2, in the middle of a 4 wide
    // block. The last is the same width on a level that is only 2 wide.
    RECT outside = {4, 4, 9, 8}, level2 = {0, 0, 2, 3}, halfBlock = {0, 0, 2, 4}, edge = {0, 0, 2, 2};
    // FLOAT3 occupies bytes 0-11, so an element starting at byte 8 of the same stream overlaps it
    // by four bytes.
    const D3DVERTEXELEMENT9 overlapping[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                             {0, 8, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                             D3DDECL_END()};
    const D3DVERTEXELEMENT9 unknownType[] = {{0, 0, 9, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       D3DDECL_END()};
    Ref<IDirect3DTexture9> out;
    Ref<IDirect3DVertexDeclaration9> declaration;
    Ref<IDirect3DIndexBuffer9> indices;
    struct Bad {
        const char* what;
        std::function<HRESULT()> call;
    };
    // An 8 x 8 chain has levels 0-3, so level 4 is the first that does not exist, and a 4 x 4
    // texture has 3 levels at most. The lambdas capture the locals by reference and are run while
    // these still exist.
    const Bad bad[] = {
        {"a lock past the level", [&] { return texture->LockRect(0, &locked, &outside, 0); }},
        {"a lock past a small level", [&] { return texture->LockRect(2, &locked, &level2, 0); }},
        {"a level that does not exist", [&] { return texture->LockRect(4, &locked, nullptr, 0); }},
        {"a lock inside a block", [&] { return dxt->LockRect(0, &locked, &halfBlock, 0); }},
        {"blocks of a size that does not fit the level",
         [&] { return device->CreateTexture(6, 6, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &out, nullptr); }},
        {"a managed render target",
         [&] {
             return device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &out,
                                          nullptr);
         }},
        {"more levels than the chain",
         [&] { return device->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &out, nullptr); }},
        {"a depth format without depth usage",
         [&] { return device->CreateTexture(4, 4, 1, 0, D3DFMT_INTZ, D3DPOOL_DEFAULT, &out, nullptr); }},
        {"overlapping elements", [&] { return device->CreateVertexDeclaration(overlapping, &declaration); }},
        {"an unknown type", [&] { return device->CreateVertexDeclaration(unknownType, &declaration); }},
        {"a usage twice", [&] { return device->CreateVertexDeclaration(twice, &declaration); }},
        {"an unknown vertex format", [&] { return device->SetFVF(D3DFVF_DIFFUSE); }},
        {"an index format", [&] {
             return device->CreateIndexBuffer(16, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &indices, nullptr);
         }},
        {"instance data on stream 0", [&] { return device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INSTANCEDATA | 1); }},
        {"a frequency divider", [&] { return device->SetStreamSourceFreq(1, 2); }},
    };
    for (const Bad& b : bad) {
        s_log.clear();
        EXPECT_EQ(b.call(), D3DERR_INVALIDCALL) << b.what;
        EXPECT_EQ(s_log.size(), 1u) << b.what;
    }
    // A lock of the last partial block of a small level reaches its edge: allowed.
    Ref<IDirect3DTexture9> small;
    // Level 1 is 2 x 2 texels but still takes one whole DXT1 block, hence the pitch of 8. The
    // rectangle ends in the middle of the block and yet at the level's edge, which is what makes
    // it valid.
    ASSERT_EQ(device->CreateTexture(4, 4, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &small, nullptr), D3D_OK);
    EXPECT_EQ(small->LockRect(1, &locked, &edge, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 8);
    EXPECT_EQ(small->UnlockRect(1), D3D_OK);
}

TEST_F(D3d9DrawTest, InjectedFaultsFailCreatesAndLocks) {
    Ref<IDirect3DTexture9> texture;
    Ref<IDirect3DVertexBuffer9> buffer;
    // Created before any fault is set, or the "Create*" pattern could hit this call instead of the
    // one under test.
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    const std::pair<const char*, HRESULT> faults[] = {{"CreateTexture", E_OUTOFMEMORY},
                                                      {"Create*", D3DERR_OUTOFVIDEOMEMORY},
                                                      {"Lock", D3DERR_DRIVERINTERNALERROR}};
    // Each round arms a fault, makes one call that uses it up, and checks the result, the
    // untouched output and the log. The calls themselves are valid, so an error can only come from
    // the injection.
    for (const auto& [method, result] : faults) {
        // The count of 1 limits the fault to the next matching call. "Create*" has to match
        // CreateTexture by its prefix, while the first case names the method in full.
        D3d9InjectFault(method, 1, result);
        s_log.clear();
        void* data = nullptr;
        HRESULT answer = strcmp(method, "Lock") == 0
                             ? buffer->Lock(0, 0, &data, 0)
                             : device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        EXPECT_EQ(answer, result) << method;
        // A failed create must not hand out a texture; the reference has been null since the start
        // and must remain so.
        EXPECT_EQ(texture.p, nullptr);
        ASSERT_EQ(s_log.size(), 1u);
        EXPECT_NE(s_log[0].find("(injected)"), std::string::npos) << s_log[0];
    }
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);  // the fault took one call only
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
}

// First a texture that only the device still refers to, then the references of a render target
// texture and its surface, and last the rule that Reset fails while the caller holds resources of
// the default pool.
TEST_F(D3d9DrawTest, BoundResourcesLiveUntilUnboundAndResetUnbindsThem) {
    Target(4, 4);
    Ref<IDirect3DTexture9> texture;
    SolidTexture(4, 0xFF00FF00, &texture);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    texture.reset();  // the device's binding keeps it
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s_quad, sizeof(TexVertex)), D3D_OK);
    EXPECT_EQ(Read(target).At(0, 0), 0xFF00FF00u);

    // A texture level held as target keeps the texture; Reset waits for the caller's references.
    Ref<IDirect3DTexture9> rendered;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rendered,
                                    nullptr),
              D3D_OK);
    {
        Ref<IDirect3DSurface9> level;
        ASSERT_EQ(rendered->GetSurfaceLevel(0, &level), D3D_OK);
        IDirect3DDevice9* owner = nullptr;
        // GetDevice adds a reference for the caller, so it is released again after the comparison;
        // a leaked one would keep the device alive.
        ASSERT_EQ(level->GetDevice(&owner), D3D_OK);
        EXPECT_EQ(owner, device);
        owner->Release();
        // One reference from rendered, one from the surface held in level, and the one just added
        // make 3. The release on the next line takes the added one back.
        EXPECT_EQ(rendered->AddRef(), 3u);  // the surface's reference is the texture's
        rendered->Release();
    }
    target.reset();
    // The test's own target is released by now, but rendered, in the default pool, is still held.
    // The managed texture bound to stage 0 is no obstacle: the second Reset succeeds with it still
    // bound.
    EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
    rendered.reset();
    EXPECT_EQ(device->Reset(&params), D3D_OK);
}

}  // namespace
