// What only the back end's own files (and its tests) see: the context record, the adapter
// records, the binding to Direct3D and the dispatch table.
#pragma once

#include <span>

#include "Core/Collections/Array.h"
#include "Engine/Gr/Dx9/Dx9.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Input/InputWindow.h"
#include "Platform/D3d9/D3d9.h"

namespace IDx9 {

class CDx9Ddi;

// One usable adapter (its hardware device). Copied whole into each context.
struct DxAdapter {
    u32 ordinal;              // Direct3D adapter ordinal
    u32 compatFlags;          // DX9_COMPAT_* work-arounds
    u32 deviceType;           // D3DDEVTYPE
    u32 devCaps;              // DX9_CAPS_*
    u32 pciDeviceId;
    u32 pciVendorId;
    u32 maxUserClipPlanes;
    u32 maxVertexShaderConst;  // 96..256 with vertex shaders, else 0
    u32 vertexConstReserve;    // 128 with vertex shaders, else 0
    u32 nonMaskableMultisample;
    u32 multisampleQualities[4];  // quality level by multisample setting
    u32 tierValues[2];            // reported as metrics 19 and 20
    u32 pixelShaderVersion;
    u32 maxTextureStages;
    u32 vertexShaderVersion;
    u32 videoMemory;  // bytes
    u32 maxTextureSize[2];  // the largest texture's width and height (metrics 21 and 22)
};
static_assert(sizeof(DxAdapter) == 22 * 4);

struct DxLight {
    float values[14];
};

struct DxBufferAlloc;  // Dx9Buffer.h

// The back end's copy of a geoset's indices and of a vertex buffer's vertices.
struct DxGeosetIb {
    DxBufferAlloc* index;
    u32 vertexCount;  // vertices of the geoset (what the indices address)
};
struct DxGeosetVb {
    DxBufferAlloc* vertex;
    u32 fvf;              // vertex-flag word
    u32 softwareSkinned;  // the vertices are already in world space
};

// One per device, zero-filled at creation. Regions that later work of the back end fills
// in (textures, buffers, shaders, window, draw state) are kept in their place.
struct DxContext {
    u32 clipPlanes;  // user clip planes enabled by their last application
    u32 contextIndex;
    CDx9Ddi* ddi;
    u32 depthDisabled;  // the current target has no depth buffer
    DxAdapter adapter;
    Platform::IDirect3DDevice9* device;  // null until created
    u32 devLost;
    u32 drawInBatch;
    u32 errorPending;  // a resource failed this frame: drawing answers 3 until present
    float fogColors[8];
    float fogValue;
    u32 hazeMode;
    float fogScales[4];
    u32 frameCount;  // 1 at creation, skips 0
    u32 vidMemResources;
    u32 inScene;
    void* dynamicVertexRing;
    u32 drawSwitch;
    DxLight lights[32];
    u32 maxBones;
    u32 multisampleQuality, multisampleType;
    void* perfHud;
    float psConstants[32][4];
    u32 shaderMetric;
    u32 softwareVertexProcessing;
    u32 hasStencil;
    u32 trilinear;
    u32 shaderSwitch;
    float vsConstants[65][4];  // constants 0-3 hold the immediate-drawing matrix
    float direction[8];
    void* bufferAllocator;
    TFArray<DxGeosetIb> geosetSlots;        // by geoset id, growth step 32
    TFArray<DxGeosetVb> vertexBufferSlots;  // by vertex-buffer id, growth step 21
    Platform::IDirect3DSurface9* backBufferSurface;
    Platform::D3DSURFACE_DESC backBufferDesc;
    Platform::IDirect3DSurface9* scratchSurfaces[2];
    TFArray<GrDdiPlane> clipPlaneArray;  // growth step 16
    i32 clipFrustumId;                   // -1 at creation
    void* cursor;
    u32 cursorHotspot[2];
    i32 cursorTextureId;  // -1 at creation
    Platform::IDirect3DSurface9* depthSurface;
    Platform::IDirect3DSurface9* largeDepthSurface;
    u32 largeDepthSize[2];
    u32 depthFormat;
    u32 adapterMode[4], workArea[4], displayMode[4];
    Dx9WindowContext window;  // window.devMode: DX9_MODE_*; hidden while being created
    u32 stickyKeys[2], clientRect[4], frameBorders[4];
    Platform::IDirect3DSurface9* readbackSurface;
    u32 readbackSize[3];  // width, height, format
    i32 renderTargetId;   // -1: the back buffer
    float viewport[4];    // x0, y0, x1, y1
    Platform::HWND devWindow;
    // The draw path's cached device state. The initialisers are the template a created or
    // reset device starts from (Dx9DrawResetState).
    struct DrawState {
        u32 alphaToCoverageOn = 0;
        float eyePosition[4] = {0, 0, 0, 1};  // of the current frustum; w = 1 / its length
        u32 currStateSerial = 0;              // set-state command whose textures are bound; 0: none
        u32 colorWriteEnable = ~0u, textureFactor = ~0u;
        u32 depthBias = 0;  // float bits
        u32 zFunc = 4, zWriteEnable = 1, zEnable = 1;
        i32 frustumId = -1;  // frustum whose matrices are current
        u32 currDeclFvf = 0;
        Platform::IDirect3DIndexBuffer9* indexBuffer = nullptr;  // indices last set
        u32 instanced = 0;  // stream frequencies set for instancing
        float ambient[4] = {};
        u32 directionalCount = 0;
        i32 directionalLights[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        u32 omniCount = 0;
        i32 omniLights[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        u32 lastItemFlags = 0;
        float projection[16] = {}, view[16] = {}, viewProjection[16] = {};  // row-vector 4x4
        u32 texturePass = 0;
        Platform::IDirect3DPixelShader9* currPixelShader = nullptr;
        u32 selectedShaderSerial = 0;  // set-shader command whose passes are drawn; 0: none
        u32 samplerCount = 0;
        u32 texCoordCount = 0;
        Platform::IDirect3DVertexBuffer9* vertexBuffer = nullptr;  // stream 0 last set
        Platform::IDirect3DVertexShader9* currVertexShader = nullptr;
        u32 vertexStride = 0;  // its stride
        u32 registerTable[DX_CONST_COUNT] = {};  // register word of each built-in id, per item
    } drawState;
    void* declarationHash;
    TFArray<void*> shaderArray;  // growth step 64
    void* shaderCache;
    Platform::IDirect3DPixelShader9* presetPixelShader;
    Platform::IDirect3DVertexShader9* presetVertexShader;
    void* shaderList;
    u32 renderStateMask[2], renderStateValues[64];
    // Sampler states: entries 0-15 the pixel samplers, 16-19 the vertex samplers
    // (D3DVERTEXTEXTURESAMPLER0 + n).
    u32 samplerStateMask[16 + 4], samplerStateValues[16 + 4][32];
    u32 stageStateMask[8], stageStateValues[8][32];
    TFArray<void*> texArray;  // growth step 64
    void* textureList;
    u32 textureLod;
    u32 samplerTextureCount;
    i32 samplerTextures[16];
    // The textures bound to the vertex samplers (D3DVERTEXTEXTURESAMPLER0 + n): bit n of
    // the mask marks entry n as bound.
    u32 vertexSamplerMask;
    i32 vertexSamplerTextures[4];
    u32 texSupported, texSupportedDepth, texSupportedRenderTargets;
};

}  // namespace IDx9

// ---- Capability and work-around bits ----------------------------------------------------

constexpr u32 DX9_CAPS_ALPHA_TO_COVERAGE = 0x2;
constexpr u32 DX9_CAPS_CUBE_MIPMAPS = 0x4;
constexpr u32 DX9_CAPS_ANISOTROPY = 0x20;
constexpr u32 DX9_CAPS_TRILINEAR = 0x40;
constexpr u32 DX9_CAPS_FULLSCREEN_GAMMA = 0x80;
constexpr u32 DX9_CAPS_HAL = 0x100;
constexpr u32 DX9_CAPS_INSTANCING = 0x200;
constexpr u32 DX9_CAPS_MULTISAMPLE_1 = 0x400;
constexpr u32 DX9_CAPS_MULTISAMPLE_2 = 0x800;
constexpr u32 DX9_CAPS_MULTISAMPLE_3 = 0x1000;
constexpr u32 DX9_CAPS_NONPOW2 = 0x2000;
constexpr u32 DX9_CAPS_PS_11 = 0x8000;
constexpr u32 DX9_CAPS_PS_14 = 0x10000;
constexpr u32 DX9_CAPS_PS_20 = 0x20000;
constexpr u32 DX9_CAPS_PS_30 = 0x40000;
constexpr u32 DX9_CAPS_REFERENCE = 0x80000;
constexpr u32 DX9_CAPS_VS_11 = 0x800000;
constexpr u32 DX9_CAPS_VS_20 = 0x1000000;
constexpr u32 DX9_CAPS_VS_30 = 0x2000000;
constexpr u32 DX9_CAPS_ALWAYS = 0x4000000;

constexpr u32 DX9_COMPAT_NO_CLIP_PLANES = 0x1;
constexpr u32 DX9_COMPAT_NO_SET_CURSOR = 0x2;  // WM_SETCURSOR is kept from the default procedure
constexpr u32 DX9_COMPAT_D16_WINDOWED = 0x4000;     // windowed devices get D16 only
constexpr u32 DX9_COMPAT_FORCE_FULL_SCREEN = 0x40000;  // windowed mode runs full screen
constexpr u32 DX9_COMPAT_NO_ANISOTROPY = 0x10;
constexpr u32 COMPAT_DISABLE_HARDWARE_VERTEX_PROCESSING = 0x40;
constexpr u32 DX9_COMPAT_NO_MULTISAMPLE = 0x200;
constexpr u32 DX9_COMPAT_NO_PS_11 = 0x800;
constexpr u32 DX9_COMPAT_NO_RESET = 0x2000;
constexpr u32 DX9_COMPAT_NO_VS_11_20 = 0x10000;
constexpr u32 DX9_COMPAT_REPORT_VS_11 = 0x2000000;
constexpr u32 DX9_COMPAT_VIDEO_MEMORY_16M = 0x4000000;
constexpr u32 DX9_COMPAT_VIDEO_MEMORY_64M = 0x8000000;

// ---- Work-around database ---------------------------------------------------------------

struct Dx9DeviceClassRow {
    u32 vendorId, lowestDeviceId, highestDeviceId, vendorClass, deviceClass;
};
struct Dx9OsClassRow {
    u32 versionWord, osClass;  // the low word of the Windows version
};
// 0 in a class column matches anything; driver versions: lowest inclusive, highest exclusive.
struct Dx9CompatRow {
    u32 vendorClass, deviceClass, osClass;
    u64 lowestDriver, highestDriver;
    u32 bits;
};
struct Dx9TierRow {
    u32 deviceClass, metric19, metric20;
};
struct Dx9CompatDatabase {
    std::span<const Dx9DeviceClassRow> deviceClasses;
    std::span<const Dx9OsClassRow> osClasses;
    std::span<const Dx9CompatRow> compat;
    std::span<const Dx9TierRow> tiers;
};
extern const Dx9CompatDatabase DX9_COMPAT_DATABASE;

// What identifies an adapter to the database.
struct Dx9AdapterIdentity {
    u32 vendorId, deviceId;
    u32 osVersionWord;  // 0 where there is no Windows version
    u64 driverVersion;  // four 16-bit parts, most significant first
};
// The work-around bits and tier values the database gives an identity.
u32 Dx9CompatFlagsLookup(const Dx9CompatDatabase& db, const Dx9AdapterIdentity& id, u32 tierValues[2]);

// ---- Binding and adapters -----------------------------------------------------------------

Platform::IDirect3D9* Dx9D3dGet();
bool Dx9D3dAcquire();
void Dx9D3dRelease();
bool Dx9AdapterGet(u32 index, IDx9::DxAdapter* adapter);
void Dx9AdapterAdd(Platform::IDirect3D9* d3d, u32 ordinal, Platform::D3DDEVTYPE type);
// Raises "!FAILED(result), result = 0x..." as an assertion failure when result failed.
void Dx9CheckResult(Platform::HRESULT result, const char* file, unsigned line);
#define DX9_CHECK(result) Dx9CheckResult((result), __FILE__, __LINE__)

i32 Dx9CmdGetAdapter(const GrDdiGetAdapter& cmd);
i32 Dx9CmdEnumMode(const GrDdiEnumMode& cmd);

// ---- Contexts and dispatch -----------------------------------------------------------------

// The callback table of the last DDI_CMD_CREATE_CONTEXT (zero before the first).
const GrDdiCallbacks& Dx9Callbacks();
// Installs a callback table without a context, for fuzz targets and benchmarks that drive
// parts of the back end directly.
void Dx9CallbacksSet(const GrDdiCallbacks& callbacks);
// The context of an index inside the array, or null.
IDx9::DxContext* Dx9ContextGet(u32 contextIndex);
// Entries of the context array, the owning thread (0: none).
u32 Dx9ContextCount();
u32 Dx9ThreadId();

// How a command is treated while the context's device is lost.
enum : u8 {
    DX9_LOST_RUN = 0,       // the handler runs as usual (or deals with the loss itself)
    DX9_LOST_ANSWER_0 = 1,  // skipped, answered 0
    DX9_LOST_ANSWER_2 = 2,  // skipped, answered 2
};

// A command handler: context (the entry of contextIndex) is null only for commands that
// need none.
using Dx9Handler = i32 (*)(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
struct Dx9Command {
    Dx9Handler handler;
    u8 whileLost;      // DX9_LOST_*
    u8 needsContext;
};
// The dispatch table by command type; tests replace entries to script results.
Dx9Command* Dx9DispatchTable();
// Executes one command for a context index inside the array; the handler's result.
i32 Dx9DispatchCommand(u32 contextIndex, const GrDdiCommandView& cmd);

// ---- Device window (Dx9Window.cpp) -------------------------------------------------------

// Set while a settings change, a device creation or a destruction runs: the moves and
// sizes that work causes write no metrics, and a display change starts no second change.
extern bool g_updating;
// Device windows whose mode is not hidden; the last one to go posts the quit message.
extern u32 g_windowCount;

// Creates the context's window (not shown) and binds it; null on failure. The window
// class's cursor is a blank one, so the pointer shows over a device window only as the
// cursor a script gives the device; Dx9DeviceWindowRelease, once per created window
// (at the context's destruction), lets go of it after the last.
Platform::HWND Dx9DeviceWindowCreate(IDx9::DxContext* context);
void Dx9DeviceWindowRelease();
// The back end's handling of the window's messages (the procedure's handler).
bool Dx9WindowHandle(Dx9WindowContext* window, Platform::HWND hwnd, unsigned message, Platform::WPARAM wParam,
                     Platform::LPARAM lParam, Platform::LRESULT* result);
// Steps of a settings change, in this order: style, placement, (device), move.
void Dx9WindowApplyStyle(IDx9::DxContext* context);
void Dx9WindowComputePlacement(IDx9::DxContext* context);
void Dx9WindowMove(IDx9::DxContext* context);
// The device title (UTF-16 end to end) onto the window.
void Dx9WindowSetTitle(IDx9::DxContext* context);
// The adapter's desktop mode into adapterMode, the work area into workArea.
void Dx9ReadAdapterMode(IDx9::DxContext* context);
// Rebuilds the cursor from cursorTextureId and cursorHotspot.
void Dx9CursorBuild(IDx9::DxContext* context);
void Dx9CursorDestroy(IDx9::DxContext* context);

i32 Dx9CmdGetWindow(IDx9::DxContext* context, const GrDdiGetWindow& cmd);
i32 Dx9CmdMinimize(IDx9::DxContext* context);
i32 Dx9CmdDestroyWindow(IDx9::DxContext* context);
i32 Dx9ImeCommand(IDx9::DxContext* context, const GrDdiWindow& cmd);
i32 Dx9CmdSetCursor(IDx9::DxContext* context, const GrDdiSetCursor& cmd);

// ---- Device (Dx9Device.cpp) ----------------------------------------------------------------

// Mask bits of a settings change (the graphics device's change bits).
constexpr u32 DX9_SETTINGS_DEVICE = 0x15CD;  // any of these recreates or resets the device
constexpr u32 DX9_SETTINGS_MODE = 0x40;
constexpr u32 DX9_SETTINGS_PLACEMENT = 0x200;
constexpr u32 DX9_SETTINGS_SHADERS = 0x800;
constexpr u32 DX9_SETTINGS_DISPLAY_CHANGE = 0x1005;
constexpr u32 DX9_SETTINGS_CURSOR = 0x1040;
constexpr u32 DX9_SETTINGS_GAMMA = 0x1060;
constexpr u32 DX9_SETTINGS_TITLE = 0x8000;
constexpr u32 DX9_SETTINGS_CLIP_PLANES = 0x1042;  // a new or reset device gets the planes again
constexpr u32 DX9_SETTINGS_VIEWPORT = 0x21040;    // ... and the viewport
// Private messages to the input layer: a resource failed this frame; the device was reset.
constexpr unsigned DX9_MSG_RESOURCE_ERROR = 0x8000;
constexpr unsigned DX9_MSG_DEVICE_RESET = 0x8001;

// The back-end half of context creation: the binding, the adapter, the window.
i32 Dx9ContextInitDevice(IDx9::DxContext* context, u32 adapterIndex);
// Applies the graphics device's settings named by mask; false when the device could not
// be made (devLost is then set) or there is no window.
bool Dx9ApplySettings(IDx9::DxContext* context, u32 mask);
// Creates the device, or resets the one there is; true when a device exists afterwards.
bool Dx9DeviceCreateOrReset(IDx9::DxContext* context);
// The back buffer's multisample type and quality from METRIC_MULTISAMPLE into params.
void Dx9GetMultisample(IDx9::DxContext* context, Platform::D3DPRESENT_PARAMETERS* params);
// 0, or DDI_ERR_DEVICE_LOST when the device is lost and cannot be brought back.
i32 Dx9BeginScene(IDx9::DxContext* context);
i32 Dx9ContextDestroyDevice(IDx9::DxContext* context);
// Metrics of the context's graphics device (0 / false without the callbacks).
bool Dx9MetricGet(IDx9::DxContext* context, u32 metric, u32* value);
void Dx9MetricSet(IDx9::DxContext* context, u32 mode, u32 metric, u32 value, bool mark);
u32 Dx9DeviceMode(IDx9::DxContext* context);  // DX9_MODE_*; the context's own when none is set
void Dx9DeviceModeSet(IDx9::DxContext* context, u32 mode);

i32 Dx9FramePresent(IDx9::DxContext* context, const GrDdiPresent& cmd);
i32 Dx9CmdReset(IDx9::DxContext* context);
i32 Dx9CmdDisableCaps(IDx9::DxContext* context, const GrDdiDisableCaps& cmd);
i32 Dx9CmdApplySettings(IDx9::DxContext* context, const GrDdiApplySettings& cmd);

// ---- Immediate drawing ---------------------------------------------------------------------

namespace IDx9 {

class CDx9Ddi final : public IGrDdi {
public:
    // Reference count 1; the context's device must outlive the object.
    explicit CDx9Ddi(DxContext* context);

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    void Release() override;
    void AddRef() override { ++m_refCount; }
    i32 GetRefCount() const override { return i32(m_refCount); }
    i32 DrawLines(u32 lineCount, const void* vertices) override;
    void BeginQuery(u32 index) override;
    bool CreateQuery(u32 index) override;
    void ReleaseQuery(u32 index) override;
    i32 DrawIndexedTriangles(u32 vertexCount, const void* vertices, u32 triangleCount,
                             const u32* indices) override;
    void EndQuery(u32 index) override;
    bool GetQueryResult(u32 index, bool wait, u32* pixels) override;
    void SetMatrix(const Matrix4x4f& a, const Matrix4x4f& b) override;
    // Drops every query before a device reset; BeginQuery makes them again.
    void ReleaseQueries();

private:
    ~CDx9Ddi() override;  // releases every query, last index first
    // The state preset and vertex format of the immediate draws, the matrix into constants
    // 0-3 when it changed, and the scene begun; false without a device (asserted).
    bool PrepareDraw(u32 fvf, void (*preset)(DxContext*));

    u32 m_refCount = 1;
    DxContext* m_context;
    TFArray<Platform::IDirect3DQuery9*> m_queries;  // by query index; null where none
    Matrix4x4f m_matrix;
};

}  // namespace IDx9

// Releases the context's preset shaders (device side of context destruction).
void Dx9DdiReleasePresets(IDx9::DxContext* context);

// ---- Lights, fog, direction and clip planes ------------------------------------------------

i32 Dx9CmdSetLight(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
i32 Dx9CmdSetFog(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
i32 Dx9CmdSetDirection(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
// Stores the planes; applies them untransformed when the command asks and the device is not lost.
i32 Dx9CmdSetClipPlanes(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
// Sets the stored planes on the device, each as the row vector plane x matrix when a matrix
// (row-major) is given, and enables exactly those; clipPlanes counts them even where the
// adapter has no user clip planes (nothing is set then). 0, or 7 when a call failed.
i32 Dx9ApplyClipPlanes(IDx9::DxContext* context, const Matrix4x4f* matrix);
// The draw path's call when an item's frustum is not clipFrustumId: a frustum id other than
// DDI_INVALID_ID needs its matrix.
void Dx9SetClipFrustum(IDx9::DxContext* context, const Matrix4x4f* matrix, i32 frustumId);

// ---- Render targets, viewport, clear, copies and read-back ---------------------------------

// How the target commands reach the texture records. getSurface: creates a missing record,
// outputs the engine format and size, and the level-0 surface with a reference (null with a
// nonzero result); renderTarget: 7 and null for a texture that is no render target;
// readable: a system-memory copy of a render target. getDims: the size of an existing
// record, false when the id has none. Until the texture records are built every id answers
// 7 and has no record; tests install their own.
struct Dx9TextureAccess {
    i32 (*getSurface)(IDx9::DxContext* context, i32 textureId, bool readable, bool renderTarget, u32* format,
                      Coord2u* size, Platform::IDirect3DSurface9** surface);
    bool (*getDims)(IDx9::DxContext* context, i32 textureId, Coord2u* size);
};
Dx9TextureAccess& Dx9TextureAccessGet();

// The texture id of the current render target, DDI_INVALID_ID for the back buffer.
i32 IDxDeviceGetRenderTarget(const IDx9::DxContext* context);
// Makes the back buffer (with its depth buffer) the render target in place of the current
// one; on a lost device only the record changes.
void IDxDeviceUnbindRenderTarget(IDx9::DxContext* context);
// The viewport fractions in pixels of the current target (y counted from its bottom, rounded
// to nearest); fractions outside the target are clamped and logged. 0, or 7 when the device
// refuses the viewport.
i32 Dx9ApplyViewport(IDx9::DxContext* context);
i32 Dx9CmdSetViewport(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
// Back buffer or texture with the depth buffer that goes with it: the depth texture, the
// automatic one, none, or the large depth surface grown to the largest target seen.
i32 Dx9CmdSetRenderTarget(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
// Clears the viewport of the current target (depth 1, stencil 0), beginning the scene first.
i32 Dx9CmdClear(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
// Back buffer or render target into a texture of the same size; 7 for different sizes.
i32 Dx9CmdCopyTexture(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
// The colour buffer through the command's copy function, which receives null pixels and
// pitch 0 when the copy failed; a zero-sized target answers 0 without calling it.
i32 Dx9CmdReadColorBuffer(u32 contextIndex, IDx9::DxContext* context, const GrDdiCommandView& cmd);
