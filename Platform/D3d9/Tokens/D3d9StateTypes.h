#pragma once
// The basic Direct3D 9 types and results, the render and sampler states with their
// Direct3D 9 defaults, vertex declarations and lock flags. Free of GL and windows: the GL
// device (Platform/D3d9), the state-only device of the effect compiler and the D3DX meshes
// (Platform/D3dx9) share these tables.

#include <cstdint>

namespace Platform {

using HRESULT = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using UINT = unsigned;
using ULONG = uint32_t;
using BOOL = int;
using D3DCOLOR = uint32_t;  // 0xAARRGGBB

constexpr uint32_t D3D9FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// ---- Results -----------------------------------------------------------------------------------
constexpr HRESULT D3D_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT D3DOK_NOAUTOGEN = 0x0876086F;
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_ABORT = HRESULT(0x80004004);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = HRESULT(0x8876017C);
constexpr HRESULT D3DERR_WASSTILLDRAWING = HRESULT(0x8876021C);
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = HRESULT(0x88760818);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = HRESULT(0x88760827);
constexpr HRESULT D3DERR_NOTFOUND = HRESULT(0x88760866);
constexpr HRESULT D3DERR_MOREDATA = HRESULT(0x88760867);
constexpr HRESULT D3DERR_DEVICELOST = HRESULT(0x88760868);
constexpr HRESULT D3DERR_DEVICENOTRESET = HRESULT(0x88760869);
constexpr HRESULT D3DERR_NOTAVAILABLE = HRESULT(0x8876086A);
constexpr HRESULT D3DERR_INVALIDDEVICE = HRESULT(0x8876086B);
constexpr HRESULT D3DERR_INVALIDCALL = HRESULT(0x8876086C);
constexpr HRESULT D3DERR_DRIVERINVALIDCALL = HRESULT(0x8876086D);
constexpr HRESULT D3DXERR_INVALIDMESH = HRESULT(0x88760B55);
constexpr HRESULT D3DXERR_INVALIDDATA = HRESULT(0x88760B59);
inline bool FAILED(HRESULT result) { return result < 0; }
// "D3DERR_INVALIDCALL" and so on; "0x%08x" text for a value without a name (thread-local buffer).
const char* D3d9ResultName(HRESULT result);
// What the result means, in a few words ("the data is not valid"); "unknown result" for others.
const char* D3dResultMeaning(HRESULT result);
inline bool SUCCEEDED(HRESULT result) { return result >= 0; }

enum D3DTEXTUREFILTERTYPE : uint32_t {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
};

// ---- States ------------------------------------------------------------------------------------
// Render states the GL device knows; it refuses any other number. Values are DWORDs; float
// states (POINTSIZE, DEPTHBIAS, SLOPESCALEDEPTHBIAS) carry the float's bits.
enum D3DRENDERSTATETYPE : uint32_t {
    D3DRS_ZENABLE = 7,             // D3DZB_*: default TRUE with an automatic depth buffer
    D3DRS_FILLMODE = 8,            // D3DFILL_*
    D3DRS_SHADEMODE = 9,           // D3DSHADE_*: FLAT or GOURAUD (no PHONG)
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_LASTPIXEL = 16,          // accepted, no effect: only lines have a last pixel
    D3DRS_SRCBLEND = 19,           // D3DBLEND_*
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,           // D3DCULL_*: default CCW (counter-clockwise faces go)
    D3DRS_ZFUNC = 23,              // D3DCMP_*
    D3DRS_ALPHAREF = 24,           // 0-255
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,       // accepted, no effect
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,          // accepted, no effect: fog is never computed by the device
    D3DRS_SPECULARENABLE = 29,     // accepted, no effect: vertices are never lit by the device
    D3DRS_FOGCOLOR = 34,           // D3DCOLOR; accepted, no effect (as FOGENABLE)
    D3DRS_FOGTABLEMODE = 35,       // D3DFOG_*; this and the next four accepted, no effect (as FOGENABLE)
    D3DRS_FOGSTART = 36,           // float bits
    D3DRS_FOGEND = 37,
    D3DRS_FOGDENSITY = 38,
    D3DRS_RANGEFOGENABLE = 48,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,        // D3DSTENCILOP_*
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    D3DRS_TEXTUREFACTOR = 60,      // D3DCOLOR of the TFACTOR stage argument
    D3DRS_LIGHTING = 137,          // accepted, no effect: vertices are never lit by the device
    D3DRS_CLIPPLANEENABLE = 152,   // bit per plane of SetClipPlane (8)
    D3DRS_POINTSIZE = 154,         // float bits, or the vendor values below
    D3DRS_MULTISAMPLEANTIALIAS = 161,
    D3DRS_COLORWRITEENABLE = 168,  // D3DCOLORWRITEENABLE_* bits
    D3DRS_BLENDOP = 171,           // D3DBLENDOP_*
    D3DRS_SCISSORTESTENABLE = 174,
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    D3DRS_TWOSIDEDSTENCILMODE = 185,
    D3DRS_CCW_STENCILFAIL = 186,
    D3DRS_CCW_STENCILZFAIL = 187,
    D3DRS_CCW_STENCILPASS = 188,
    D3DRS_CCW_STENCILFUNC = 189,
    D3DRS_BLENDFACTOR = 193,       // D3DCOLOR of D3DBLEND_BLENDFACTOR
    D3DRS_DEPTHBIAS = 195,
    D3DRS_SEPARATEALPHABLENDENABLE = 206,
    D3DRS_SRCBLENDALPHA = 207,
    D3DRS_DESTBLENDALPHA = 208,
    D3DRS_BLENDOPALPHA = 209,
};
constexpr unsigned D3D9_RENDER_STATE_COUNT = 210;  // one past the highest number

// Vendor values of D3DRS_POINTSIZE: instancing announced, alpha to coverage on and off.
enum : DWORD {
    D3D9_POINTSIZE_INST = D3D9FourCC('I', 'N', 'S', 'T'),
    D3D9_POINTSIZE_A2M1 = D3D9FourCC('A', '2', 'M', '1'),
    D3D9_POINTSIZE_A2M0 = D3D9FourCC('A', '2', 'M', '0'),
};

enum D3DZBUFFERTYPE : uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2 };
enum D3DFILLMODE : uint32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : uint32_t { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2, D3DSHADE_PHONG = 3 };
enum D3DCULL : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DCMPFUNC : uint32_t {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
enum D3DBLEND : uint32_t {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
    D3DBLEND_BOTHSRCALPHA = 12,     // source SRCALPHA and destination INVSRCALPHA
    D3DBLEND_BOTHINVSRCALPHA = 13,  // source INVSRCALPHA and destination SRCALPHA
    D3DBLEND_BLENDFACTOR = 14,
    D3DBLEND_INVBLENDFACTOR = 15,
};
enum D3DBLENDOP : uint32_t {
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT = 2,
    D3DBLENDOP_REVSUBTRACT = 3,
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
};
enum D3DSTENCILOP : uint32_t {
    D3DSTENCILOP_KEEP = 1,
    D3DSTENCILOP_ZERO = 2,
    D3DSTENCILOP_REPLACE = 3,
    D3DSTENCILOP_INCRSAT = 4,
    D3DSTENCILOP_DECRSAT = 5,
    D3DSTENCILOP_INVERT = 6,
    D3DSTENCILOP_INCR = 7,
    D3DSTENCILOP_DECR = 8,
};
enum : DWORD {
    D3DCOLORWRITEENABLE_RED = 0x1,
    D3DCOLORWRITEENABLE_GREEN = 0x2,
    D3DCOLORWRITEENABLE_BLUE = 0x4,
    D3DCOLORWRITEENABLE_ALPHA = 0x8,
};
constexpr unsigned D3D9_MAX_CLIP_PLANES = 8;

// Sampler states of samplers 0-15.
enum D3DSAMPLERSTATETYPE : uint32_t {
    D3DSAMP_ADDRESSU = 1,       // D3DTADDRESS_*: default WRAP
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,    // D3DCOLOR, default 0
    D3DSAMP_MAGFILTER = 5,      // D3DTEXF_*: default POINT
    D3DSAMP_MINFILTER = 6,      // default POINT
    D3DSAMP_MIPFILTER = 7,      // default NONE
    D3DSAMP_MIPMAPLODBIAS = 8,  // float bits
    D3DSAMP_MAXMIPLEVEL = 9,    // the most detailed level sampled
    D3DSAMP_MAXANISOTROPY = 10, // 1 up to the caps' MaxAnisotropy
    D3DSAMP_SRGBTEXTURE = 11,   // refused when not 0: sRGB reads are not advertised
};
constexpr unsigned D3D9_SAMPLER_STATE_COUNT = 12;
enum D3DTEXTUREADDRESS : uint32_t {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
    D3DTADDRESS_MIRRORONCE = 5,
};

// Sampler numbers: 0-15 are the pixel samplers, 257-260 (D3DVERTEXTEXTURESAMPLER0 + n) the
// vertex samplers. A slot counts them without the gap: pixel sampler n is slot n, vertex
// sampler n slot 16 + n.
constexpr unsigned D3D9_PIXEL_SAMPLERS = 16;
constexpr DWORD D3D9_VERTEX_SAMPLER0 = 257;
constexpr unsigned D3D9_VERTEX_SAMPLERS = 4;
constexpr unsigned D3D9_SAMPLER_SLOTS = D3D9_PIXEL_SAMPLERS + D3D9_VERTEX_SAMPLERS;
// The slot of a sampler number; -1 for a number that is no sampler.
constexpr int D3d9SamplerSlot(DWORD sampler) {
    if (sampler < D3D9_PIXEL_SAMPLERS)
        return int(sampler);
    if (sampler >= D3D9_VERTEX_SAMPLER0 && sampler < D3D9_VERTEX_SAMPLER0 + D3D9_VERTEX_SAMPLERS)
        return int(D3D9_PIXEL_SAMPLERS + sampler - D3D9_VERTEX_SAMPLER0);
    return -1;
}
constexpr DWORD D3d9SamplerNumber(unsigned slot) {
    return slot < D3D9_PIXEL_SAMPLERS ? slot : D3D9_VERTEX_SAMPLER0 + (slot - D3D9_PIXEL_SAMPLERS);
}

// ---- Vertex declarations and locks -------------------------------------------------------------
// Vertex element types and usages of a declaration.
enum D3DDECLTYPE : uint8_t {
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,  // 0xAARRGGBB, read as normalised (R, G, B, A)
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    D3DDECLTYPE_UNUSED = 17,
};
enum D3DDECLMETHOD : uint8_t { D3DDECLMETHOD_DEFAULT = 0 };
enum D3DDECLUSAGE : uint8_t {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_TESSFACTOR = 8,
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
    D3DDECLUSAGE_DEPTH = 12,
    D3DDECLUSAGE_SAMPLE = 13,
};
constexpr unsigned D3D9_MAX_USAGE_INDEX = 15;  // usage indices 0-15

struct D3DVERTEXELEMENT9 {
    WORD Stream;  // 0xFF ends the list
    WORD Offset;  // bytes from the start of a vertex
    uint8_t Type;    // D3DDECLTYPE
    uint8_t Method;  // D3DDECLMETHOD_DEFAULT only
    uint8_t Usage;   // D3DDECLUSAGE
    uint8_t UsageIndex;
};
constexpr D3DVERTEXELEMENT9 D3DDECL_END() { return {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}; }
constexpr unsigned MAXD3DDECLLENGTH = 64;  // elements, without the end marker

// Lock flags of buffers and surfaces.
enum : DWORD {
    D3DLOCK_READONLY = 0x10,
    D3DLOCK_NOSYSLOCK = 0x800,
    D3DLOCK_NOOVERWRITE = 0x1000,
    D3DLOCK_DISCARD = 0x2000,
    D3DLOCK_NO_DIRTY_UPDATE = 0x8000,
};

// ---- Values the GL device takes -----------------------------------------------------------------
// How the device checks a state's value.
enum D3d9StateCheck : uint8_t {
    D3D9_CHECK_ANY,        // every DWORD
    D3D9_CHECK_RANGE,      // low .. high
    D3D9_CHECK_FLOAT,      // a finite float's bits
    D3D9_CHECK_POINTSIZE,  // a finite size of 0 or more, or a vendor value of D3DRS_POINTSIZE
};
struct D3d9StateRule {
    uint32_t state;
    D3d9StateCheck check;
    DWORD low, high;  // of D3D9_CHECK_RANGE
};
// The rule of a render state the GL device knows; null for a number it refuses whatever
// the value. The effect compiler and the back end's material loader refuse what it would.
const D3d9StateRule* D3d9RenderStateRule(DWORD state);
bool D3d9StateValueFits(const D3d9StateRule& rule, DWORD value);

// The defaults of render states 0-209: every number not named by Direct3D 9's defaults
// is 0. ZENABLE is TRUE only with an automatic depth buffer.
void D3d9DefaultRenderStates(DWORD (&states)[D3D9_RENDER_STATE_COUNT], bool depthBuffer);
// The defaults of one sampler's states 0 to D3D9_SAMPLER_STATE_COUNT-1.
void D3d9DefaultSamplerStates(DWORD (&states)[D3D9_SAMPLER_STATE_COUNT]);

}  // namespace Platform
