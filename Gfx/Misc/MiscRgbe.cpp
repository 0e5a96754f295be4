#include "Gfx/Misc/MiscRgbe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cpuid.h>
#include <immintrin.h>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Services/File/File.h"
#include "Services/File/FileReplace.h"

namespace {

constexpr unsigned MISC_RGBE_TABLE_SIZE = 257;
float s_power[MISC_RGBE_TABLE_SIZE];

// ---- DDS layout (little-endian u32 fields after the magic) --------------------------------
constexpr u32 DDS_MAGIC = 0x20534444;  // "DDS "
constexpr size_t DDS_HEADER_BYTES = 4 + 124;
constexpr size_t DDS_DX10_BYTES = 20;
constexpr u32 DDSD_MIPMAPCOUNT = 0x20000;
constexpr u32 DDPF_ALPHAPIXELS = 0x1;
constexpr u32 DDPF_FOURCC = 0x4;
constexpr u32 DDPF_RGB = 0x40;
constexpr u32 DDSCAPS2_CUBEMAP = 0x200;
constexpr u32 DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00;
constexpr u32 DDSCAPS2_VOLUME = 0x200000;
constexpr u32 FOURCC_DX10 = 0x30315844;  // "DX10"
constexpr u32 DXGI_FORMAT_R16G16B16A16_FLOAT = 10;
constexpr u32 MISC_HDR_MAX_SIDE = 16384;
constexpr unsigned MISC_HDR_TEXEL_BYTES = 8;

u32 ReadU32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

// The Direct3D format number of an uncompressed pixel format, for the message; 0 when it
// is none we name.
u32 MaskedFormat(u32 flags, u32 bits, u32 red, u32 green, u32 blue, u32 alpha) {
    struct Known {
        u32 bits, red, green, blue, alpha, format;
    };
    static const Known KNOWN[] = {
        {24, 0xFF0000, 0xFF00, 0xFF, 0, 20},          {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 21},
        {32, 0xFF0000, 0xFF00, 0xFF, 0, 22},          {16, 0xF800, 0x7E0, 0x1F, 0, 23},
        {16, 0x7C00, 0x3E0, 0x1F, 0, 24},             {16, 0x7C00, 0x3E0, 0x1F, 0x8000, 25},
        {16, 0xF00, 0xF0, 0xF, 0xF000, 26},           {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 32},
        {32, 0xFF, 0xFF00, 0xFF0000, 0, 33},          {32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 31},
    };
    if (!(flags & DDPF_ALPHAPIXELS))
        alpha = 0;
    for (const Known& k : KNOWN)
        if (k.bits == bits && k.red == red && k.green == green && k.blue == blue && k.alpha == alpha)
            return k.format;
    return 0;
}

// Encodes each face of a half-float DDS into an ARGB 8888 block and writes it as DDS.
bool EncodeFile(const wchar* source, const wchar* destination, bool cube) {
    bool loaded = false;
    u32 format = 0;
    bool written = false;
    FileUseData(source, FILE_OPEN_READ, [&](const void* data, size_t bytes) {
        MiscHdrImage image;
        MiscHdrRead read = MiscHdrDdsRead(data, bytes, cube, &image, &format);
        loaded = read != MISC_HDR_READ_FAILED;
        if (read != MISC_HDR_READ_OK)
            return false;
        const size_t texels = size_t(image.dims.x) * image.dims.y;
        ImgFileData fileData;
        bool encoded;
        if (cube) {
            ImgBits* faces = GrImageCubeAlloc(GR_FORMAT_ARGB_8888, image.dims, 1);
            if (!faces)
                return false;
            for (unsigned f = 0; f < 6; ++f)
                MiscRgbeEncodeRow(image.texels[f], static_cast<u32*>(faces[f][0]),
                                  texels);
            encoded = GrImageEncodeCube(&fileData, u"dds", faces, GR_FORMAT_ARGB_8888, image.dims, 1);
            GrImageCubeFree(faces);
        } else {
            ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, image.dims, 1, nullptr);
            if (!bits)
                return false;
            MiscRgbeEncodeRow(image.texels[0], static_cast<u32*>(bits[0]), texels);
            encoded = GrImageEncode(&fileData, u"dds", bits, nullptr, GR_FORMAT_ARGB_8888, image.dims, 1);
            GrImageFree(bits);
        }
        if (!encoded)
            return false;
        written = FileReplace(destination, fileData.Ptr(), fileData.Count()) == FILE_REPLACE_OK;
        if (!written)
            LogWrite(LOG_TYPE_ERROR, u"Unable to write \"%s\"", destination);
        return written;
    });
    if (!loaded)
        LogWrite(LOG_TYPE_ERROR, cube ? u"Error loading cubemap \"%s\"" : u"Error loading texture \"%s\"", source);
    else if (format != MISC_HDR_FORMAT_A16B16G16R16F)
        LogWrite(LOG_TYPE_ERROR, cube ? u"Unsupported HDR cubemap format %u" : u"Unsupported HDR texture format %u",
                 format);
    return written;
}

}  // namespace

void MiscRgbeTableInit() {
    for (unsigned i = 0; i < MISC_RGBE_TABLE_SIZE; ++i)
        s_power[i] = std::ldexp(1.0f, int(i) - 128);
}

float MiscRgbeTable(unsigned i) { return s_power[i]; }

int MiscRgbeExponent(float x) {
    unsigned lo = 0, hi = MISC_RGBE_TABLE_SIZE - 1;
    while (hi - lo > 1) {
        unsigned mid = (lo + hi) / 2;
        if (s_power[mid] >= x)
            hi = mid;
        else
            lo = mid;
    }
    return int(hi) - 128;
}

namespace {

// The exponent of the power table's search, from the bits of x: the same answer without
// the search for every float (the search's answers are the bounds for the rest).
int FastExponent(float x) {
    if (!(x > s_power[0]))
        return x != x ? 128 : -127;  // NaN compares false both ways
    u32 bits;
    memcpy(&bits, &x, 4);
    int biased = int(bits >> 23);
    if (biased >= 0xFF)
        return 128;
    if (!biased)
        return MiscRgbeExponent(x);  // a denormal above 2^-128: rare, searched
    int e = biased - 127 + ((bits & 0x7FFFFF) != 0);
    return e > 128 ? 128 : e;
}

float Larger(float a, float b) {
    if (a != a)
        return b;
    return b != b || a > b ? a : b;
}

u8 Mantissa(float channel, float scale) {
    float v = channel * scale;
    v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN stores 0
    return u8(v * 255.0f);
}

}  // namespace

u32 MiscRgbeEncode(const u16 source[4]) {
    const float r = ImgFmtHalfToFloat(source[0]), g = ImgFmtHalfToFloat(source[1]), b = ImgFmtHalfToFloat(source[2]);
    // A NaN channel (quiet or signalling) gives way to the others; three NaNs take the
    // largest exponent.
    const int e = FastExponent(Larger(Larger(r, g), b));
    const float scale = 1.0f / s_power[e + 128];  // exact: a power of two, 0 for infinity
    return u32(Mantissa(b, scale)) | u32(Mantissa(g, scale)) << 8 | u32(Mantissa(r, scale)) << 16 |
           u32((e + 128) & 0xFF) << 24;
}

namespace {

void EncodeRowScalar(const u8* source, u32* dest, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        u16 texel[4];
        memcpy(texel, source + i * MISC_HDR_TEXEL_BYTES, sizeof(texel));
        dest[i] = MiscRgbeEncode(texel);
    }
}

// The same texels with the processor's half-float conversion (F16C), one texel's four
// channels in one register. Every value comes out as the scalar steps make it: the
// conversion is exact, a NaN channel gives way to the others in the largest channel and
// stores 0, and the scale is the exact power of two the table holds.
__attribute__((target("f16c,sse4.1"))) void EncodeRowF16c(const u8* source, u32* dest, size_t count) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), full = _mm_set1_ps(255.0f);
    const __m128 lowest = _mm_set1_ps(-INFINITY);
    // Bytes blue, green, red of the three 32-bit mantissas; the fourth byte is the exponent's.
    const __m128i order = _mm_setr_epi8(8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (size_t i = 0; i < count; ++i) {
        __m128i halves;
        memcpy(&halves, source + i * MISC_HDR_TEXEL_BYTES, MISC_HDR_TEXEL_BYTES);
        const __m128 c = _mm_cvtph_ps(halves);  // red, green, blue, alpha
        const __m128 nan = _mm_cmpunord_ps(c, c);
        const __m128 known = _mm_blendv_ps(c, lowest, nan);
        __m128 m = _mm_max_ps(known, _mm_shuffle_ps(known, known, _MM_SHUFFLE(1, 1, 1, 1)));
        m = _mm_max_ps(m, _mm_shuffle_ps(known, known, _MM_SHUFFLE(2, 2, 2, 2)));
        const i32 bits = _mm_cvtsi128_si32(_mm_castps_si128(m));
        int e = -127;
        if ((_mm_movemask_ps(nan) & 7) == 7)
            e = 128;
        else if (bits > 0)
            e = std::min(int(u32(bits) >> 23) - 127 + ((bits & 0x7FFFFF) != 0), 128);
        const i32 scaleBits = e == 128 ? 0 : (127 - e) << 23;
        __m128 v = _mm_mul_ps(c, _mm_castsi128_ps(_mm_set1_epi32(scaleBits)));
        v = _mm_min_ps(_mm_max_ps(v, zero), one);  // max answers its second operand for a NaN
        const __m128i mantissas = _mm_cvttps_epi32(_mm_mul_ps(v, full));
        dest[i] = (u32(_mm_cvtsi128_si32(_mm_shuffle_epi8(mantissas, order))) & 0xFFFFFF) | u32((e + 128) & 0xFF) << 24;
    }
}

using EncodeRowFn = void (*)(const u8*, u32*, size_t);

// F16C and SSE4.1 from the processor's feature bits (CPUID leaf 1, ECX bits 29 and 19):
// every compiler we build with reads them this way.
EncodeRowFn ChooseEncodeRow() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return EncodeRowScalar;
    const bool f16c = c & (1u << 29), sse41 = c & (1u << 19);
    return f16c && sse41 ? EncodeRowF16c : EncodeRowScalar;
}

}  // namespace

void MiscRgbeEncodeRow(const u8* source, u32* dest, size_t count) {
    static const EncodeRowFn encode = ChooseEncodeRow();
    encode(source, dest, count);
}

MiscHdrRead MiscHdrDdsRead(const void* data, size_t bytes, bool wantCube, MiscHdrImage* image, u32* format) {
    *image = {};
    *format = 0;
    const u8* p = static_cast<const u8*>(data);
    if (!p || bytes < DDS_HEADER_BYTES || ReadU32(p) != DDS_MAGIC || ReadU32(p + 4) != 124)
        return MISC_HDR_READ_FAILED;
    const u32 flags = ReadU32(p + 8), height = ReadU32(p + 12), width = ReadU32(p + 16);
    const u32 mipCount = flags & DDSD_MIPMAPCOUNT ? ReadU32(p + 28) : 1;
    const u8* pf = p + 76;
    const u32 pfFlags = ReadU32(pf + 4), fourCc = ReadU32(pf + 8);
    const u32 caps2 = ReadU32(p + 112);
    const bool cube = caps2 & DDSCAPS2_CUBEMAP;
    if (!width || !height || width > MISC_HDR_MAX_SIDE || height > MISC_HDR_MAX_SIDE || (caps2 & DDSCAPS2_VOLUME))
        return MISC_HDR_READ_FAILED;
    if (cube && ((caps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES || width != height))
        return MISC_HDR_READ_FAILED;
    if (wantCube && !cube)
        return MISC_HDR_READ_FAILED;
    size_t offset = DDS_HEADER_BYTES;
    if (pfFlags & DDPF_FOURCC) {
        if (fourCc == FOURCC_DX10) {
            if (bytes < DDS_HEADER_BYTES + DDS_DX10_BYTES)
                return MISC_HDR_READ_FAILED;
            const u32 dxgi = ReadU32(p + DDS_HEADER_BYTES);
            *format = dxgi == DXGI_FORMAT_R16G16B16A16_FLOAT ? MISC_HDR_FORMAT_A16B16G16R16F : 0;
            offset += DDS_DX10_BYTES;
        } else {
            *format = fourCc;
        }
    } else if (pfFlags & DDPF_RGB) {
        *format = MaskedFormat(pfFlags, ReadU32(pf + 12), ReadU32(pf + 16), ReadU32(pf + 20), ReadU32(pf + 24),
                               ReadU32(pf + 28));
    }
    if (*format != MISC_HDR_FORMAT_A16B16G16R16F)
        return MISC_HDR_READ_FORMAT;
    // Each face holds its whole mip chain; only level 0 of each is read.
    const unsigned levels = mipCount ? mipCount : 1;
    u64 faceBytes = 0;
    for (unsigned level = 0; level < levels && level < 32; ++level)
        faceBytes += u64(std::max(1u, width >> level)) * std::max(1u, height >> level) * MISC_HDR_TEXEL_BYTES;
    const unsigned faces = cube ? 6 : 1;
    const u64 levelBytes = u64(width) * height * MISC_HDR_TEXEL_BYTES;
    if (offset + faceBytes * (faces - 1) + levelBytes > bytes)
        return MISC_HDR_READ_FAILED;
    image->dims = {width, height};
    image->faces = wantCube ? 6 : 1;
    for (unsigned f = 0; f < image->faces; ++f)
        image->texels[f] = p + offset + faceBytes * f;
    return MISC_HDR_READ_OK;
}

bool MiscRgbeEncodeCubemap(const wchar* source, const wchar* destination) {
    return EncodeFile(source, destination, true);
}

bool MiscRgbeEncodeTexture(const wchar* source, const wchar* destination) {
    return EncodeFile(source, destination, false);
}
