// The graphics device: the device-independent side of one rendering device. It keeps
// the settings of each display mode and the change mask that tells the back end what to
// re-read, the frame and sub-frame state, the three command queues (GrQueue.h), the
// material constants every shader sees, the user clip planes and the three performance
// graphs it feeds at every present.
//
// Device argument 0 means the active device: the first device created (until it dies or
// another is made active). Scripts reach every public function through `gr`, so a bad
// argument is refused: an Error line "<function>: <check>", false or 0, nothing changed.
// A handle that names no device, or 0 without an active device, is refused with the
// check "ptr".
//
// Settings reach the back end lazily: setters mark bits of the change mask, which is
// sent with DDI_CMD_APPLY_SETTINGS when the next sub-frame opens or when a caller needs
// current values; the mask is cleared only when the back end took it.
//
// Frames: outside a frame -> in a frame -> in a frame and a sub-frame. Drawing opens
// both (applying pending settings first); ending a sub-frame flushes; present closes
// both and runs the end-of-frame steps.
//
// Render thread only; the active device and the live-device count are plain globals.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrRenderHold.h"
#include "Services/Handle/Handle.h"

HANDLE_DECLARE(HGrDevice);
constexpr u32 GR_DEVICE_KEY = HandleKey("grdv");

class CIGrDebug;
class CIGrModel;
class CIGrPerfGraph;
class CIGrTexture;
struct GrRenderChain;

// Render switches: the toggles of the device's "Frame Time (ms)" graph. Bits 0-9 draw
// the model categories 0-9. Without the graph every switch is on.
enum : u32 {
    GR_SWITCH_CATEGORIES = 0x3FF,
    GR_SWITCH_POINT_LIGHTS = 0x400,
    GR_SWITCH_FOG = 0x800,
    GR_SWITCH_DRAW = 0x1000,
    GR_SWITCH_OCCLUSION = 0x2000,
    GR_SWITCH_SHADER = 0x4000,
};

constexpr u32 GR_MAX_CLIP_PLANES = 4;  // a device takes at most GR_MAX_CLIP_PLANES - 1
constexpr u32 GR_BIND_SLOTS = 3;       // texture slots: BIND_ENVIRONMENT_MAP, BIND_SCREEN, BIND_SHADOW_MAP

// The device's own performance graphs.
enum : u32 {
    GR_DEVICE_GRAPH_FRAME_TIME = 0,  // "Frame Time (ms)"; its toggles are the render switches
    GR_DEVICE_GRAPH_TRIANGLES = 1,   // "Triangle Counts", per model category
    GR_DEVICE_GRAPH_VERTICES = 2,    // "Vertices", hardware and software transformed
    GR_DEVICE_GRAPHS = 3,
};

// ---- Creation, activity and lifetime ---------------------------------------------
// A device on the interface (GR_INTERFACE_*, 0 = choose) and adapter, with the
// metrics, mode and title of parent when one is given. Null when the back end refused
// the context (the device is destroyed again) or the arguments are bad. The first
// device becomes the active one. Closing the last handle destroys the device.
HGrDevice GrDeviceCreate(u32 interfaceId, u32 adapter, HGrDevice parent);
bool GrDeviceSetActive(HGrDevice device);
bool GrDeviceHasActive();
// The active device's id, or -1.
i32 GrDeviceGetActiveId();

// ---- Settings ------------------------------------------------------------------------
// Stores a metric of a mode (not TEXTURE_MAX_CX/CY); marks its change bit when the mode
// is the current one. A back-buffer size (SIZE_X/SIZE_Y) is refused below 1 and above the
// mode's largest texture side, the largest back buffer the device makes.
bool GrDeviceSetMetric(HGrDevice device, u32 mode, u32 metric, i32 value);
// The smaller of the current mode's largest texture width and height: the largest side of
// a render target. GR_READ_BACK_MAX_SIDE when the back end reports none, 0 for a refused
// call. Outside a frame, pending settings are applied first.
u32 GrDeviceGetLargestSide(HGrDevice device);
// The metric of the current mode (or of mode), 0 when never set or no mode is set.
// Outside a frame, pending settings are applied first.
i32 GrDeviceGetMetric(HGrDevice device, u32 metric);
i32 GrDeviceGetModeMetric(HGrDevice device, u32 mode, u32 metric);
// A different mode marks every setting changed.
bool GrDeviceSetMode(HGrDevice device, u32 mode);
// The current mode; GR_MODES while none is set, and for a refused call. Outside a
// frame, pending settings are applied first.
u32 GrDeviceGetMode(HGrDevice device);
bool GrDeviceSetParentWindow(HGrDevice device, Platform::HWND window);
// The title is kept as UTF-8 (the window system takes UTF-8 titles).
bool GrDeviceSetTitle(HGrDevice device, const wchar* title);
// Switches the debug render mode (GrDebugMode, below GR_DEBUGS; refused with an Error
// line otherwise): the previous mode object goes, the new one substitutes materials and
// the back end's performance overlay shows for DEBUG_PERFORMANCE only.
bool GrDeviceSetDebugMode(HGrDevice device, u32 mode);
// The debug render mode; 0 for a refused call.
u32 GrDeviceGetDebugMode(HGrDevice device);
// Applies pending settings (not inside a sub-frame): true when nothing was pending or
// the back end took them.
bool GrDeviceValidate(HGrDevice device);

// ---- Frames and drawing state ----------------------------------------------------
// Opens the frame and sub-frame and queues DDI_CMD_CLEAR (flags CLEAR_*, packed ARGB).
bool GrDeviceClear(HGrDevice device, u32 flags, u32 color);
// Opens the frame and sub-frame, then ends the sub-frame: the flush's result.
bool GrDeviceFlush(HGrDevice device);
// Opens the frame and sub-frame, feeds the graphs, queues DDI_CMD_PRESENT, ends the
// frame and runs the end-of-frame steps: the result of the frame's last flush.
bool GrDevicePresent(HGrDevice device);
// viewport {x0, y0, x1, y1}: fractions of the target, 0 <= x0 <= x1 <= 1, likewise y.
// Inside a frame it applies at once; outside it waits for the next settings.
bool GrDeviceSetViewport(HGrDevice device, const Coord4f& viewport);
// Whether GrDeviceSetViewport takes the rectangle (false for NaN).
bool GrViewportIsValid(const Coord4f& viewport);
// count < GR_MAX_CLIP_PLANES planes (a, b, c, d); 0 turns clipping off.
bool GrDeviceSetClipPlanes(HGrDevice device, u32 count, const Coord4f* planes);
// colors: two colours or null; ranges: {start0, end0, start1, end1} or null (nulls go
// out as zeros).
bool GrDeviceSetFog(HGrDevice device, u32 mode, const Coord4f* colors, const float* ranges, float param);
// Sets or adds the constant of the token in the table every shader sees.
bool GrDeviceSetMaterialConstant(HGrDevice device, u32 token, const Coord4f& value);
bool GrDeviceSetDirection(HGrDevice device, const Coord3f& direction, float scale);
// Takes capability bits away from the back end's adapter caps; the flush's result.
bool GrDeviceDisableCaps(HGrDevice device, u32 bits);

// ---- Window and device -----------------------------------------------------------
// None of these may run inside a sub-frame.
// The device window, or null when the back end has none.
Platform::HWND GrDeviceGetWindow(HGrDevice device);
// DDI_CMD_WINDOW (DDI_WINDOW_*): the flush's result.
bool GrDeviceWindowCommand(HGrDevice device, u32 command, u32 arg1, u32 arg2);
bool GrDeviceMinimize(HGrDevice device);
// Flushes, then recreates the back end's device: its answer (DDI_ERR_UNKNOWN_COMMAND
// when refused here). The reset count grows whatever the back end answers; the back
// end's reset notice adds one more.
i32 GrDeviceReset(HGrDevice device);
// Resets so far; owners of render targets poll it to recreate them.
u32 GrDeviceGetResetCount(HGrDevice device);

// ---- Inside the graphics core ----------------------------------------------------

class CIGrDevice : public CIGrDeviceQueues {
public:
    explicit CIGrDevice(u32 interfaceId);
    ~CIGrDevice() override;

    bool InFrame() const { return m_inFrame; }
    bool InSubFrame() const { return m_inSubFrame; }
    // Opens the frame and, when none is open, the sub-frame (pending settings first).
    void BeginSubFrame();
    // Flushes and runs the lights' end-of-sub-frame step: the flush's result.
    bool EndSubFrame();
    // Queues DDI_CMD_APPLY_SETTINGS with the change mask, when not 0, and flushes; the
    // bits sent are cleared when the back end took them. True when nothing was pending.
    bool ApplySettings();
    // FlushQueues, then lets go of the graphs whose updates went out.
    bool Flush();
    bool Present();

    // The value of a metric of a mode, 0 when not set; mode GR_MODES gives 0.
    i32 ModeMetric(u32 mode, u32 metric) const;
    // The largest texture side of a mode along metric (TEXTURE_MAX_CX or _CY), without
    // applying pending settings; GR_READ_BACK_MAX_SIDE when the back end reported none.
    u32 LargestSide(u32 mode, u32 metric) const;
    void StoreMetric(u32 mode, u32 metric, i32 value, bool mark);
    void StoreMode(u32 mode, bool markAll);
    // The toggles of the frame-time graph (GR_SWITCH_*).
    u32 GetRenderSwitches() const;
    // Queues DDI_CMD_UPDATE_PERF_GRAPH for the graph's samples, holding the graph until
    // the flush that carries the update has ended.
    void QueueGraphUpdate(CIGrPerfGraph* graph);

    // ---- Rendering (GrRender.h) ----------------------------------------------------
    // Opens the frame and sub-frame, empties the render queue, lets every model emit its
    // items with the device's clip planes, submits them and ends the sub-frame. screenId:
    // the data id of the screen texture, DDI_INVALID_ID for none; sourceId: the data id
    // copied from, DDI_INVALID_ID for the back buffer. False when the submission was
    // refused or the flush failed.
    bool RenderModelList(u32 count, CIGrModel* const* models, u32 renderFlags, u32 passMask, u32 groupCount,
                         i32 sourceId, i32 screenId);
    // Sorts the render queue and writes its sets as draw batches (copying the screen
    // between them when screenId is given). A screen texture in a depth pre-pass is an
    // assertion: only engine code chooses both.
    bool SubmitRenderQueue(u32 renderFlags, u32 groupCount, i32 sourceId, i32 screenId);
    // Writes the items of a chain of groups as draw batches into queue 2.
    void WriteBatches(u32 renderFlags, const GrRenderChain& chain);

    // ---- Render targets (GrDeviceTarget.h) -----------------------------------------
    // Applies pending settings, flushes, makes texture (null: the back buffer) the
    // render texture, holding a reference to it (not to depth), and queues
    // DDI_CMD_SET_RENDER_TARGET, which goes with the next flush.
    void SetRenderTarget(CIGrTexture* texture, CIGrTexture* depth, bool useDepth);

    u32 m_clipPlaneCount = 0;
    Coord4f m_clipPlanes[GR_MAX_CLIP_PLANES] = {};  // the first m_clipPlaneCount are valid
    bool m_reset = false;  // the back end recreated the device since the last present
    bool m_inFrame = false;
    bool m_inSubFrame = false;
    TFArray<GrDdiConstant> m_constants;  // sorted by token
    i32 m_metrics[GR_MODES][GR_METRICS] = {};
    u32 m_setBits[GR_MODES] = {};  // bit m of word k: metric m of mode k holds a value
    u32 m_mode = GR_MODES;
    Platform::HWND m_parentWindow = nullptr;
    u32 m_resetCount = 0;
    char* m_title = nullptr;  // UTF-8, owned; null until set
    u32 m_changeMask = GR_CHANGE_ALL;
    u64 m_lastPresent;  // engine clock, 100-ns units
    CIGrPerfGraph* m_graphs[GR_DEVICE_GRAPHS] = {};  // GR_DEVICE_GRAPH_*; null if refused
    TFArray<CIGrPerfGraph*> m_heldGraphs;  // one reference each, for queued updates
    CIGrRenderHold m_renderHold;           // constants and models of queued draw items
    // One reference each, or null; let go when the device dies.
    CIGrTexture* m_boundTextures[GR_BIND_SLOTS] = {};  // BIND_* slots
    CIGrTexture* m_cursorTexture = nullptr;
    CIGrTexture* m_renderTexture = nullptr;  // the render target; null for the back buffer
    CIGrTexture* m_renderDepth = nullptr;    // its depth texture; null for the device's own
    CIGrDebug* m_debug = nullptr;  // one reference; null without a mode object
    u32 m_debugMode = 0;           // GrDebugMode
};

// Installs the device's hooks into the counters (the flush of GrPerfTaskEnd) and the
// transforms (the aspect ratio of perspective projections). Start-up step; repeatable.
void GrDeviceStartup();

CIGrDevice* IGrDeviceGetActive();
// The device a caller (a script) named, 0 meaning the active one; null, with the Error
// line "<function>: ptr", when there is none.
CIGrDevice* IGrDeviceFromScriptHandle(HGrDevice device, const char* function);
// As IGrDeviceFromScriptHandle, for the calls that may not run inside a sub-frame: null,
// with the Error line "<function>: !ptr->InSubFrame()", inside one.
CIGrDevice* IGrDeviceOutsideSubFrame(HGrDevice device, const char* function);
// The number of live devices.
u32 IGrDeviceGetCount();
// The device of a live device id (asserted).
CIGrDevice* IGrDeviceFromId(u32 deviceId);

// Metric 9 of the current mode when set, else 3.
u32 IGrDeviceGetShaderMetric(u32 deviceId);
// Width / height of the render texture when one is set, else from metrics 10 and 11 of
// the current mode; 1 when either is 0.
float IGrDeviceGetAspect(u32 deviceId);
// The frame time smoothed over recent frames (seconds): a running single-float average
// with an error term; frames of 0.25 s or more pass through with the error so far.
float IGrFrameTimeSmooth(float seconds);
// Tests only: the average back to its start (0.03 s) and no error carried.
void IGrFrameTimeSmoothReset();

// The steps other parts of the graphics layer plug into the device. Empty slots are
// skipped. The end-of-frame steps run at the end of every present, in this order.
enum GrDeviceHook : u32 {
    GR_DEVICE_HOOK_FONTS = 0,          // font maintenance; also once more when a device dies
    GR_DEVICE_HOOK_LIGHTS = 1,         // the frame's light count into its counter
    GR_DEVICE_HOOK_COUNTERS = 2,       // the frame record (IGrPerfEndFrame; filled from the start)
    GR_DEVICE_HOOK_TEXTURE_BLITS = 3,  // clears the per-frame texture blit count
    GR_DEVICE_HOOK_MATERIALS = 4,      // polls pending material files
    GR_DEVICE_HOOK_TEXTURES_2D = 5,    // pending 2D texture work
    GR_DEVICE_HOOK_TEXTURES_CUBE = 6,  // pending cube texture work
    GR_DEVICE_HOOK_COLOR_RAMPS = 7,    // font colour-ramp ageing
    GR_DEVICE_END_FRAME_HOOKS = 8,
    // Outside present:
    GR_DEVICE_HOOK_LIGHTS_SUB_FRAME = 8,  // the lights' end of every sub-frame
    GR_DEVICE_HOOK_LAST_DEVICE = 9,       // the last device died: frees every font colour ramp
    GR_DEVICE_HOOK_FRUSTUM_ADD_USER = 10,     // a device was made: one more frustum-cache user
    GR_DEVICE_HOOK_FRUSTUM_REMOVE_USER = 11,  // a device died: one user fewer
    GR_DEVICE_HOOKS = 12,
};
// Sets a hook (null empties it). Start-up only.
void IGrDeviceSetHook(u32 hook, void (*step)());

// The callback table every device hands its back end at creation. The device, id,
// counter and graph entries are filled; the other parts of the graphics layer fill
// theirs at start-up, before the first device is made.
GrDdiCallbacks& IGrDeviceCallbacks();

