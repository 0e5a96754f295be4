// The Direct3D 9 device as the back end sees it, over OpenGL 3.3 core through EGL.
//
// Our own declarations of the Direct3D 9 names and values the engine uses, with the
// Windows meanings kept. One factory (Direct3DCreate9) offers one HAL adapter; a device
// renders on an X11 window from Platform/User (EGL window surface) or, headless, into a
// surfaceless EGL context on Mesa. Every surface is stored top row first, as Direct3D
// addresses it: viewports, rectangles and locks use Direct3D coordinates, and Present
// flips the image into the window.
//
// Objects are reference counted: AddRef/Release return the new count and the object
// goes at 0. A resource holds a reference on its device. Everything runs on the thread
// that created the device (the back end's thread); the device makes its GL context
// current on that thread.
//
// Every call returning an HRESULT writes one line to the call log (D3d9SetCallLog) with
// its arguments and result; D3d9InjectFault makes chosen calls fail, for tests.
#pragma once

#include "Platform/D3d9/Tokens/D3d9StateTypes.h"
#include "Platform/User/User.h"

#include <cstdint>

namespace Platform {

// ---- Enumerations ------------------------------------------------------------------------------
enum D3DFORMAT : uint32_t {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_A8 = 28,
    D3DFMT_X4R4G4B4 = 30,
    D3DFMT_A2B10G10R10 = 31,
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_G16R16 = 34,
    D3DFMT_A2R10G10B10 = 35,
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_A4L4 = 52,
    D3DFMT_V8U8 = 60,
    D3DFMT_Q8W8V8U8 = 63,
    D3DFMT_V16U16 = 64,
    D3DFMT_D16_LOCKABLE = 70,
    D3DFMT_D32 = 71,
    D3DFMT_D15S1 = 73,
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D24X4S4 = 79,
    D3DFMT_D16 = 80,
    D3DFMT_L16 = 81,
    D3DFMT_D32F_LOCKABLE = 82,
    D3DFMT_D24FS8 = 83,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_R16F = 111,
    D3DFMT_G16R16F = 112,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_R32F = 114,
    D3DFMT_G32R32F = 115,
    D3DFMT_A32B32G32R32F = 116,
    D3DFMT_DXT1 = D3D9FourCC('D', 'X', 'T', '1'),
    D3DFMT_DXT2 = D3D9FourCC('D', 'X', 'T', '2'),
    D3DFMT_DXT3 = D3D9FourCC('D', 'X', 'T', '3'),
    D3DFMT_DXT4 = D3D9FourCC('D', 'X', 'T', '4'),
    D3DFMT_DXT5 = D3D9FourCC('D', 'X', 'T', '5'),
    D3DFMT_VERTEXDATA = 100,
    // Two-channel block compression (red and green blocks, stored green block first).
    D3DFMT_ATI2 = D3D9FourCC('A', 'T', 'I', '2'),
    // Vendor formats probed through CheckDeviceFormat.
    D3DFMT_INTZ = D3D9FourCC('I', 'N', 'T', 'Z'),  // depth texture readable as a texture
    D3DFMT_DF24 = D3D9FourCC('D', 'F', '2', '4'),
    D3DFMT_DF16 = D3D9FourCC('D', 'F', '1', '6'),
    D3DFMT_RAWZ = D3D9FourCC('R', 'A', 'W', 'Z'),
    D3DFMT_INST = D3D9FourCC('I', 'N', 'S', 'T'),  // geometry instancing available
    D3DFMT_ATOC = D3D9FourCC('A', 'T', 'O', 'C'),  // alpha to coverage through a render state
};

enum D3DPOOL : uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };

enum : DWORD {
    D3DUSAGE_RENDERTARGET = 0x1,
    D3DUSAGE_DEPTHSTENCIL = 0x2,
    D3DUSAGE_WRITEONLY = 0x8,
    D3DUSAGE_SOFTWAREPROCESSING = 0x10,  // buffers: accepted, vertices are always processed by GL
    D3DUSAGE_DYNAMIC = 0x200,
    D3DUSAGE_AUTOGENMIPMAP = 0x400,
    D3DUSAGE_QUERY_FILTER = 0x20000,
    D3DUSAGE_QUERY_SRGBREAD = 0x10000,
    D3DUSAGE_QUERY_SRGBWRITE = 0x40000,
    D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x80000,
    D3DUSAGE_QUERY_VERTEXTEXTURE = 0x100000,
    D3DUSAGE_QUERY_WRAPANDMIP = 0x200000,
};

enum D3DRESOURCETYPE : uint32_t {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

enum D3DDEVTYPE : uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3, D3DDEVTYPE_NULLREF = 4 };

enum D3DMULTISAMPLE_TYPE : uint32_t {
    D3DMULTISAMPLE_NONE = 0,
    D3DMULTISAMPLE_NONMASKABLE = 1,
    D3DMULTISAMPLE_2_SAMPLES = 2,
    D3DMULTISAMPLE_3_SAMPLES = 3,
    D3DMULTISAMPLE_4_SAMPLES = 4,
    D3DMULTISAMPLE_16_SAMPLES = 16,
};

enum D3DSWAPEFFECT : uint32_t { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DBACKBUFFER_TYPE : uint32_t { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DCUBEMAP_FACES : uint32_t {
    D3DCUBEMAP_FACE_POSITIVE_X = 0,
    D3DCUBEMAP_FACE_NEGATIVE_X = 1,
    D3DCUBEMAP_FACE_POSITIVE_Y = 2,
    D3DCUBEMAP_FACE_NEGATIVE_Y = 3,
    D3DCUBEMAP_FACE_POSITIVE_Z = 4,
    D3DCUBEMAP_FACE_NEGATIVE_Z = 5,
};

enum D3DPRIMITIVETYPE : uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// Flexible vertex format bits (SetFVF).
enum : DWORD {
    D3DFVF_XYZ = 0x2,
    D3DFVF_XYZRHW = 0x4,
    D3DFVF_POSITION_MASK = 0x400E,
    D3DFVF_NORMAL = 0x10,
    D3DFVF_PSIZE = 0x20,
    D3DFVF_DIFFUSE = 0x40,
    D3DFVF_SPECULAR = 0x80,
    D3DFVF_TEXCOUNT_MASK = 0xF00,
    D3DFVF_TEXCOUNT_SHIFT = 8,
    D3DFVF_TEX1 = 0x100,
    D3DFVF_TEX2 = 0x200,
};
// Coordinates of texture set i: 2 floats by default (bits 16 + 2i: 0 two, 1 three, 2 four, 3 one).
constexpr DWORD D3DFVF_TEXCOORDSIZE1(unsigned set) { return DWORD(3) << (set * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE3(unsigned set) { return DWORD(1) << (set * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE4(unsigned set) { return DWORD(2) << (set * 2 + 16); }

// SetStreamSourceFreq: stream 0 of an instanced draw holds INDEXEDDATA | instances, the
// per-instance streams INSTANCEDATA | 1.
enum : UINT { D3DSTREAMSOURCE_INDEXEDDATA = 1u << 30, D3DSTREAMSOURCE_INSTANCEDATA = 2u << 30 };

enum D3DQUERYTYPE : uint32_t { D3DQUERYTYPE_EVENT = 8, D3DQUERYTYPE_OCCLUSION = 9 };

enum : DWORD { D3DCLEAR_TARGET = 0x1, D3DCLEAR_ZBUFFER = 0x2, D3DCLEAR_STENCIL = 0x4 };
enum : DWORD { D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1, D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL = 0x2 };
enum : DWORD {
    D3DPRESENT_INTERVAL_DEFAULT = 0,
    D3DPRESENT_INTERVAL_ONE = 0x1,
    D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000,
};
enum : DWORD {
    D3DCREATE_FPU_PRESERVE = 0x2,
    D3DCREATE_MULTITHREADED = 0x4,
    D3DCREATE_PUREDEVICE = 0x10,
    D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20,
    D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40,
    D3DCREATE_MIXED_VERTEXPROCESSING = 0x80,
};
enum : DWORD { D3DISSUE_END = 0x1, D3DISSUE_BEGIN = 0x2 };
enum : DWORD { D3DGETDATA_FLUSH = 0x1 };
enum : DWORD { D3DSGR_NO_CALIBRATION = 0, D3DSGR_CALIBRATE = 1 };
constexpr UINT D3DADAPTER_DEFAULT = 0;
constexpr UINT D3D_SDK_VERSION = 32;

// Capability bits this device reports (the subset the engine reads).
enum : DWORD {
    D3DCAPS2_FULLSCREENGAMMA = 0x20000,
    D3DCAPS2_CANAUTOGENMIPMAP = 0x40000000,
    D3DCAPS2_DYNAMICTEXTURES = 0x20000000,
    D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000,
    D3DDEVCAPS_HWRASTERIZATION = 0x80000,
    D3DDEVCAPS_PUREDEVICE = 0x100000,
    D3DPTEXTURECAPS_PERSPECTIVE = 0x1,
    D3DPTEXTURECAPS_POW2 = 0x2,
    D3DPTEXTURECAPS_ALPHA = 0x4,
    D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100,
    D3DPTEXTURECAPS_CUBEMAP = 0x800,
    D3DPTEXTURECAPS_VOLUMEMAP = 0x2000,
    D3DPTEXTURECAPS_MIPMAP = 0x4000,
    D3DPTEXTURECAPS_MIPCUBEMAP = 0x10000,
    D3DPTFILTERCAPS_MINFPOINT = 0x100,
    D3DPTFILTERCAPS_MINFLINEAR = 0x200,
    D3DPTFILTERCAPS_MINFANISOTROPIC = 0x400,
    D3DPTFILTERCAPS_MIPFPOINT = 0x10000,
    D3DPTFILTERCAPS_MIPFLINEAR = 0x20000,
    D3DPTFILTERCAPS_MAGFPOINT = 0x1000000,
    D3DPTFILTERCAPS_MAGFLINEAR = 0x2000000,
    D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x4000000,
    D3DPRASTERCAPS_ZTEST = 0x10,
    D3DPRASTERCAPS_MIPMAPLODBIAS = 0x2000,
    D3DPRASTERCAPS_ANISOTROPY = 0x20000,
    D3DPRASTERCAPS_SCISSORTEST = 0x1000000,
    D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS = 0x2000000,
    D3DPRASTERCAPS_DEPTHBIAS = 0x4000000,
    D3DPMISCCAPS_MASKZ = 0x2,
    D3DPMISCCAPS_CULLNONE = 0x10,
    D3DPMISCCAPS_CULLCW = 0x20,
    D3DPMISCCAPS_CULLCCW = 0x40,
    D3DPMISCCAPS_COLORWRITEENABLE = 0x80,
    D3DPMISCCAPS_CLIPPLANESCALEDPOINTS = 0x100,
    D3DPMISCCAPS_BLENDOP = 0x800,
    D3DPMISCCAPS_INDEPENDENTWRITEMASKS = 0x4000,
    D3DPMISCCAPS_SEPARATEALPHABLEND = 0x20000,
    D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS = 0x40000,
    D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING = 0x80000,
    D3DPTADDRESSCAPS_WRAP = 0x1,
    D3DPTADDRESSCAPS_MIRROR = 0x2,
    D3DPTADDRESSCAPS_CLAMP = 0x4,
    D3DPTADDRESSCAPS_BORDER = 0x8,
    D3DPTADDRESSCAPS_INDEPENDENTUV = 0x10,
    D3DPTADDRESSCAPS_MIRRORONCE = 0x20,
    D3DDEVCAPS2_STREAMOFFSET = 0x1,
    D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES = 0x10,
};

// Fixed-function pixel stages 0-7: what each stage computes when no pixel shader is set.
enum D3DTEXTURESTAGESTATETYPE : uint32_t {
    D3DTSS_COLOROP = 1,        // D3DTOP_*: stage 0 MODULATE, later stages DISABLE
    D3DTSS_COLORARG1 = 2,      // D3DTA_*: default TEXTURE
    D3DTSS_COLORARG2 = 3,      // default CURRENT
    D3DTSS_ALPHAOP = 4,        // stage 0 SELECTARG1, later stages DISABLE
    D3DTSS_ALPHAARG1 = 5,      // default TEXTURE
    D3DTSS_ALPHAARG2 = 6,      // default CURRENT
    D3DTSS_BUMPENVMAT00 = 7,   // float bits: the 2 x 2 matrix of BUMPENVMAP
    D3DTSS_BUMPENVMAT01 = 8,
    D3DTSS_BUMPENVMAT10 = 9,
    D3DTSS_BUMPENVMAT11 = 10,
    D3DTSS_TEXCOORDINDEX = 11, // the vertex's texture set the stage reads; default the stage number
    D3DTSS_BUMPENVLSCALE = 22, // float bits: luminance scale of ps 1.x texbeml
    D3DTSS_BUMPENVLOFFSET = 23,  // float bits: luminance offset of ps 1.x texbeml
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,  // D3DTTFF_*
    D3DTSS_COLORARG0 = 26,     // third argument of MULTIPLYADD and LERP; default CURRENT
    D3DTSS_ALPHAARG0 = 27,
    D3DTSS_RESULTARG = 28,     // D3DTA_CURRENT (default) or D3DTA_TEMP
};
constexpr unsigned D3D9_STAGE_STATE_COUNT = 29;
constexpr unsigned D3D9_MAX_TEXTURE_STAGES = 8;
// Sampler numbers of SetTexture and SetSamplerState beside the pixel samplers 0-15.
enum : DWORD {
    D3DDMAPSAMPLER = 256,              // displacement map: not offered
    D3DVERTEXTEXTURESAMPLER0 = 257,    // vertex samplers 0-3
    D3DVERTEXTEXTURESAMPLER1 = 258,
    D3DVERTEXTEXTURESAMPLER2 = 259,
    D3DVERTEXTEXTURESAMPLER3 = 260,
};
enum D3DTEXTUREOP : uint32_t {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_MODULATE4X = 6,
    D3DTOP_ADD = 7,
    D3DTOP_ADDSIGNED = 8,
    D3DTOP_ADDSIGNED2X = 9,
    D3DTOP_SUBTRACT = 10,
    D3DTOP_ADDSMOOTH = 11,
    D3DTOP_BLENDDIFFUSEALPHA = 12,
    D3DTOP_BLENDTEXTUREALPHA = 13,
    D3DTOP_BLENDFACTORALPHA = 14,
    D3DTOP_BLENDTEXTUREALPHAPM = 15,
    D3DTOP_BLENDCURRENTALPHA = 16,
    D3DTOP_PREMODULATE = 17,  // refused: not offered
    D3DTOP_MODULATEALPHA_ADDCOLOR = 18,
    D3DTOP_MODULATECOLOR_ADDALPHA = 19,
    D3DTOP_MODULATEINVALPHA_ADDCOLOR = 20,
    D3DTOP_MODULATEINVCOLOR_ADDALPHA = 21,
    D3DTOP_BUMPENVMAP = 22,  // this stage's texture (u, v) times the stage's matrix moves the next stage's coordinates
    D3DTOP_BUMPENVMAPLUMINANCE = 23,  // refused: not offered
    D3DTOP_DOTPRODUCT3 = 24,
    D3DTOP_MULTIPLYADD = 25,
    D3DTOP_LERP = 26,
};
// Stage arguments: a source in the low bits with modifier flags.
enum : DWORD {
    D3DTA_SELECTMASK = 0xF,
    D3DTA_DIFFUSE = 0,
    D3DTA_CURRENT = 1,
    D3DTA_TEXTURE = 2,  // the stage's texture; white when none is set
    D3DTA_TFACTOR = 3,
    D3DTA_SPECULAR = 4,
    D3DTA_TEMP = 5,
    D3DTA_COMPLEMENT = 0x10,      // 1 - x
    D3DTA_ALPHAREPLICATE = 0x20,  // x.aaaa, after the complement
};
enum : DWORD {
    D3DTTFF_DISABLE = 0,
    D3DTTFF_COUNT1 = 1,  // the stage's coordinates times its texture matrix, this many results
    D3DTTFF_COUNT2 = 2,
    D3DTTFF_COUNT3 = 3,
    D3DTTFF_COUNT4 = 4,
    D3DTTFF_PROJECTED = 256,  // divided by the last result
};

enum D3DTRANSFORMSTATETYPE : uint32_t {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,  // 16 + stage for stages 0-7
    D3DTS_WORLD = 256,
};

// Row vectors times the matrix: m[3][0..2] holds the translation.
struct D3DMATRIX {
    float m[4][4];
};

// ---- Records -----------------------------------------------------------------------------------
struct D3DRECT {
    int32_t x1, y1, x2, y2;
};

struct D3DDISPLAYMODE {
    UINT Width, Height;
    UINT RefreshRate;  // Hz; 0 when unknown
    D3DFORMAT Format;
};

struct D3DCOLORVALUE {
    float r, g, b, a;
};

// The fixed-function lighting material. Stored and read back only: the stand-in never
// lights vertices (see D3DRS_LIGHTING).
struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
};

struct D3DVIEWPORT9 {
    DWORD X, Y;           // top-left corner in the render target, pixels
    DWORD Width, Height;  // pixels
    float MinZ, MaxZ;     // depth range, 0..1
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width, Height;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;  // D3DFMT_VERTEXDATA
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;  // bytes
    DWORD FVF;
};

struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format;  // D3DFMT_INDEX16 or D3DFMT_INDEX32
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;  // bytes
};

struct D3DLOCKED_RECT {
    int32_t Pitch;  // bytes from one row to the next
    void* pBits;    // the locked rectangle's top-left pixel
};

struct D3DGAMMARAMP {
    WORD red[256], green[256], blue[256];  // 0..65535 output per 8-bit input
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth, BackBufferHeight;  // 0: the window's client size
    D3DFORMAT BackBufferFormat;              // D3DFMT_UNKNOWN: the display format (windowed)
    UINT BackBufferCount;                    // 0 and 1 both mean one
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;  // null: the focus window of CreateDevice; both null: headless
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;  // D3DPRESENTFLAG_*
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;  // D3DPRESENT_INTERVAL_*
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];
};

struct D3DADAPTER_IDENTIFIER9 {
    char Driver[512];
    char Description[512];  // the GL renderer string
    char DeviceName[32];
    int64_t DriverVersion;  // four 16-bit parts, most significant first
    DWORD VendorId, DeviceId, SubSysId, Revision;  // all 0: no PCI device behind GL
    GUID DeviceIdentifier;
    DWORD WHQLLevel;
};

struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD Caps, Caps2, Caps3;
    DWORD PresentationIntervals;
    DWORD CursorCaps;
    DWORD DevCaps;
    DWORD PrimitiveMiscCaps;
    DWORD RasterCaps;
    DWORD ZCmpCaps, SrcBlendCaps, DestBlendCaps, AlphaCmpCaps;
    DWORD ShadeCaps;
    DWORD TextureCaps;
    DWORD TextureFilterCaps, CubeTextureFilterCaps, VolumeTextureFilterCaps;
    DWORD TextureAddressCaps, VolumeTextureAddressCaps;
    DWORD LineCaps;
    DWORD MaxTextureWidth, MaxTextureHeight, MaxVolumeExtent;
    DWORD MaxTextureRepeat, MaxTextureAspectRatio;
    DWORD MaxAnisotropy;
    float MaxVertexW;
    float GuardBandLeft, GuardBandTop, GuardBandRight, GuardBandBottom;
    float ExtentsAdjust;
    DWORD StencilCaps;
    DWORD FVFCaps;
    DWORD TextureOpCaps;
    DWORD MaxTextureBlendStages, MaxSimultaneousTextures;
    DWORD VertexProcessingCaps;
    DWORD MaxActiveLights, MaxUserClipPlanes;
    DWORD MaxVertexBlendMatrices, MaxVertexBlendMatrixIndex;
    float MaxPointSize;
    DWORD MaxPrimitiveCount, MaxVertexIndex;
    DWORD MaxStreams, MaxStreamStride;
    DWORD VertexShaderVersion;  // 0xFFFEmmnn
    DWORD MaxVertexShaderConst;
    DWORD PixelShaderVersion;  // 0xFFFFmmnn
    float PixelShader1xMaxValue;
    DWORD DevCaps2;
    float MaxNpatchTessellationLevel;
    DWORD Reserved5;
    UINT MasterAdapterOrdinal, AdapterOrdinalInGroup, NumberOfAdaptersInGroup;
    DWORD DeclTypes;
    DWORD NumSimultaneousRTs;
    DWORD StretchRectFilterCaps;
    DWORD VS20Caps[4], PS20Caps[5];  // dynamic flow control, registers, depths, slots
    DWORD VertexTextureFilterCaps;
    DWORD MaxVShaderInstructionsExecuted, MaxPShaderInstructionsExecuted;
    DWORD MaxVertexShader30InstructionSlots, MaxPixelShader30InstructionSlots;
};

// ---- Objects -----------------------------------------------------------------------------------
// Destructors are protected: an object ends through its last Release.
class IDirect3DDevice9;

class IDirect3DResource9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;  // adds a reference
    virtual D3DRESOURCETYPE GetType() = 0;
    // Managed residency hints: kept and answered, with no effect on GL.
    virtual DWORD SetPriority(DWORD priority) = 0;  // the previous priority
    virtual DWORD GetPriority() = 0;
    virtual void PreLoad() = 0;

protected:
    ~IDirect3DResource9() = default;
};

class IDirect3DSurface9 : public IDirect3DResource9 {
public:
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // rect null: the whole surface. Fails on surfaces that are not lockable (depth formats,
    // render targets created without Lockable, multisampled) and on a second lock.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

// Textures keep a copy of every level in memory (managed and system-memory pools, dynamic
// textures): a lock writes the copy, and the dirty rectangle (in level-0 texels, every
// level following) reaches GL when the texture is next drawn with. Default-pool textures
// live in GL only and take their contents from UpdateTexture or rendering.
class IDirect3DBaseTexture9 : public IDirect3DResource9 {
public:
    // Managed textures: the first level sampled (GL's base level); the previous value.
    virtual DWORD SetLOD(DWORD lod) = 0;
    virtual DWORD GetLOD() = 0;
    virtual DWORD GetLevelCount() = 0;  // 1 for a texture with generated mipmaps
    virtual void GenerateMipSubLevels() = 0;

protected:
    ~IDirect3DBaseTexture9() = default;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // The level as a surface: its references are the texture's.
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    // rect null: the whole level. Block-compressed levels lock whole 4 x 4 blocks.
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
    virtual HRESULT AddDirtyRect(const RECT* rect) = 0;  // null: everything

protected:
    ~IDirect3DTexture9() = default;
};

class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                             DWORD flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;
    virtual HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* rect) = 0;

protected:
    ~IDirect3DCubeTexture9() = default;
};

// Buffers keep a copy in memory; Unlock sends the locked range to GL. DISCARD orphans the
// GL storage, NOOVERWRITE writes without waiting for draws in flight.
class IDirect3DVertexBuffer9 : public IDirect3DResource9 {
public:
    // offset and size 0: the whole buffer.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

protected:
    ~IDirect3DVertexBuffer9() = default;
};

class IDirect3DIndexBuffer9 : public IDirect3DResource9 {
public:
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

protected:
    ~IDirect3DIndexBuffer9() = default;
};

class IDirect3DVertexDeclaration9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    // elements null: the count with the end marker into *count.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;

protected:
    ~IDirect3DVertexDeclaration9() = default;
};

class IDirect3DQuery9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual D3DQUERYTYPE GetType() = 0;
    virtual DWORD GetDataSize() = 0;
    virtual HRESULT Issue(DWORD flags) = 0;  // D3DISSUE_BEGIN or D3DISSUE_END
    // S_OK with the result, S_FALSE while it is not ready (D3DGETDATA_FLUSH submits the work).
    virtual HRESULT GetData(void* data, DWORD size, DWORD flags) = 0;

protected:
    ~IDirect3DQuery9() = default;
};

// A shader made from a token stream; GetFunction copies the stream back (data null: its size).
class IDirect3DVertexShader9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT GetFunction(void* data, UINT* size) = 0;

protected:
    ~IDirect3DVertexShader9() = default;
};

class IDirect3DPixelShader9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT GetFunction(void* data, UINT* size) = 0;

protected:
    ~IDirect3DPixelShader9() = default;
};

class IDirect3DDevice9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // -- Device state --
    // D3D_OK, or D3DERR_DEVICENOTRESET after a loss (Reset brings it back).
    virtual HRESULT TestCooperativeLevel() = 0;
    // Fails with D3DERR_INVALIDCALL while the caller still holds default-pool resources
    // (or the back buffer) and changes nothing then. Afterwards: new back buffer and depth
    // buffer, render target 0 the back buffer, the viewport the whole back buffer; no
    // textures, streams, indices or declaration set.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // Rectangles null: the whole back buffer onto the whole window. Not within a scene.
    virtual HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirtyRegion) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
    virtual HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT EvictManagedResources() = 0;
    // Dialogs over a full-screen device: accepted (nothing to do without a mode switch)
    // when the back buffer is lockable and not multisampled, as Direct3D 9 requires.
    virtual HRESULT SetDialogBoxMode(BOOL enable) = 0;
    virtual void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) = 0;
    virtual void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) = 0;

    // -- Surfaces --
    virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* shared) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                              IDirect3DSurface9** surface, void* shared) = 0;
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, void* shared) = 0;
    // Render target (not multisampled) into a system-memory surface of its size and format.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) = 0;
    // Default-pool colour surfaces of formats the table converts between; depth surfaces only
    // whole to whole of one size and format. Rectangles null: whole surfaces.
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                const RECT* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
    // Setting index 0 also resets the viewport to the whole target. Index 0 may not be null.
    virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
    virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;  // null: none
    // D3DERR_NOTFOUND when none is set.
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;

    // -- Drawing --
    // rects null (count 0): the whole viewport; else each rectangle cut to the viewport.
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
    // query null: D3D_OK when the type is supported.
    virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;

    // -- Textures --
    // levels 0: the whole chain (1 with D3DUSAGE_AUTOGENMIPMAP). Render-target and depth
    // textures ('INTZ', 'DF24') are default-pool.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, void* shared) = 0;
    virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture9** texture, void* shared) = 0;
    // A system-memory texture's dirty region into a default-pool texture of its size,
    // format and type.
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) = 0;
    // stage 0-15 (pixel samplers) or D3DVERTEXTEXTURESAMPLER0-3; null unbinds.
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;

    // -- Geometry --
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, void* shared) = 0;
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, void* shared) = 0;
    // elements end with D3DDECL_END(); overlapping elements, unknown types or usages, and a
    // usage and index given twice are refused.
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) = 0;
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    // Sets the declaration of a flexible vertex format (position, normal, colours, texture sets).
    virtual HRESULT SetFVF(DWORD fvf) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
    virtual HRESULT SetStreamSourceFreq(UINT stream, UINT setting) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;

    // -- States --
    // A value the device does not take (or a number it does not know) is refused with
    // D3DERR_INVALIDCALL and changes nothing. Setting the value already set costs no GL call.
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    // sampler as SetTexture's stage.
    virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
    // World, view, projection and the texture matrices of stages 0-7; all identity at first.
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    // Plane (a, b, c, d) keeps the points with a x + b y + c z + d >= 0, in world space
    // (clip space under a vertex shader). index 0-7.
    virtual HRESULT SetClipPlane(DWORD index, const float* plane) = 0;
    virtual HRESULT GetClipPlane(DWORD index, float* plane) = 0;
    // All zero on a new or reset device.
    virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL9* material) = 0;
    // The rectangle of D3DRS_SCISSORTESTENABLE, in target pixels; the whole target after
    // SetRenderTarget(0, ...).
    virtual HRESULT SetScissorRect(const RECT* rect) = 0;
    virtual HRESULT GetScissorRect(RECT* rect) = 0;

    // -- Draws --
    // Every vertex and index a draw reads is checked against the buffers first; a draw
    // that would read outside one is refused.
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    // Index i reads vertex baseVertex + i; every index must lie in minIndex .. minIndex + vertexCount - 1.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, UINT minIndex, UINT vertexCount,
                                         UINT startIndex, UINT primitiveCount) = 0;
    // From caller memory through stream 0; stream 0 (and the indices) are unset afterwards.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                                    UINT stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                           UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                           const void* vertices, UINT stride) = 0;
    // -- Shaders --
    // The stream runs from the version token to the end token (as in Direct3D 9 there is no
    // size; it is read by its structure, at most 65536 words). D3DERR_INVALIDCALL for a
    // stream the validator refuses, or a model above the caps.
    virtual HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;  // null: fixed function
    virtual HRESULT GetVertexShader(IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;
    // Registers start .. start + count - 1 (vec4 for F and I, one BOOL for B); vertex: 256
    // float, 16 int and 16 bool registers, pixel: 224, 16 and 16.
    virtual HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) = 0;
    virtual HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) = 0;
    virtual HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;

protected:
    ~IDirect3DDevice9() = default;
};

class IDirect3D9 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
    // Modes of the display: XRandR's when an X display opens ($DISPLAY), else one
    // 1280 x 720 mode. Only D3DFMT_X8R8G8B8 has modes.
    virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                    D3DFORMAT backBufferFormat, BOOL windowed) = 0;
    // D3D_OK or D3DERR_NOTAVAILABLE from the format table.
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT format) = 0;
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                               D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    // focusWindow / params->hDeviceWindow from Platform/User; none (or a headless window):
    // a device without a window, whose Present goes to an offscreen image.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;

protected:
    ~IDirect3D9() = default;
};

// ---- Scratch textures --------------------------------------------------------------------------
// A 2D texture of the scratch pool: every level in memory only, zero-filled, never drawn
// with, made and locked without any device (so decoders run before the first device).
// GetDevice answers D3DERR_INVALIDCALL; the locks work as for a system-memory texture.
// levels 0: the full chain. Depth, probe-only and unknown formats, a side of 0 or above
// D3D9_SCRATCH_MAX_SIDE, compressed sides that are not multiples of 4 and levels beyond
// the chain are D3DERR_INVALIDCALL; E_OUTOFMEMORY when the levels cannot be held.
constexpr UINT D3D9_SCRATCH_MAX_SIDE = 16384;
HRESULT D3d9CreateScratchTexture(UINT width, UINT height, UINT levels, D3DFORMAT format, IDirect3DTexture9** texture);
// A cube texture of the scratch pool, by the same rules: six faces of edge x edge.
HRESULT D3d9CreateScratchCubeTexture(UINT edge, UINT levels, D3DFORMAT format, IDirect3DCubeTexture9** texture);

// Null when no EGL display initialises or no OpenGL 3.3 core context with clip control
// can be made; an Error line names what is missing.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

// ---- Call log and fault injection (process-wide) -----------------------------------------------
// Receives one line per call, "Method(arguments) = RESULT", without a newline. Null (the
// default) turns the log off; failed calls are then still written to the debug output as
// "Error: D3D9 ..." lines, except the loss reports D3DERR_DEVICELOST / DEVICENOTRESET.
using D3d9LogSink = void (*)(const char* line, void* user);
void D3d9SetCallLog(D3d9LogSink sink, void* user);

// The nth call (1 = the next) of method answers result and does nothing else; nth 0:
// every call until D3d9ClearFaults. A method name ending in '*' matches by prefix
// ("Create*" fails every create). Injecting D3DERR_DEVICELOST into a device call also
// loses the device until Reset (Present then answers D3DERR_DEVICELOST,
// TestCooperativeLevel D3DERR_DEVICENOTRESET).
void D3d9InjectFault(const char* method, unsigned nth, HRESULT result);
void D3d9ClearFaults();
// Loses the device at once, as a driver does when the display is taken away.
void D3d9InjectDeviceLost(IDirect3DDevice9* device);

}  // namespace Platform
