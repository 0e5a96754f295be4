/*
 * Keeps the rendering devices and carries the script-facing calls on them: settings, sub-frames,
 * clears, presentation and window commands. A public call finds its device (0 names the active
 * one), checks the arguments, then stores state or queues a command for the back end. Changed
 * settings collect as bits in a mask and go out together in ApplySettings, while the values stay
 * here for the back end to fetch through the callback table. Clear, Flush and Present open a
 * sub-frame when none is open; Flush and Present close it, and Present also ends the frame. The
 * active device, the device count, the hooks and the frame-time smoothing are shared by all
 * devices without a lock.
 */
#include "Engine/Gr/GrDevice.h"

#include <algorithm>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Gr/GrCheck.h"
#include "Engine/Gr/GrDebug.h"
#include "Engine/Gr/GrDeviceTarget.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrPerfGraph.h"
#include "Engine/Gr/GrTransform.h"

namespace {

constexpr u32 GR_CONSTANT_GROW_STEP = 12;
constexpr u64 GR_TIME_UNITS_PER_MS = 10000;  // engine clock: 100-ns units
constexpr float GR_SMOOTH_LIMIT = 0.25f;     // seconds; longer frames are not averaged
constexpr float GR_SMOOTH_WEIGHT = 0.125f;

// Holds no reference. The destructor clears it when the active device goes away, so it cannot
// point at a deleted one.
CIGrDevice* s_activeDevice;
u32 s_liveDevices;
// Slots are indexed by the GR_DEVICE_HOOK values and an empty one is skipped. IGrDeviceSetHook
// replaces an entry, including the one filled here.
void (*s_hooks[GR_DEVICE_HOOKS])() = {nullptr, nullptr, IGrPerfEndFrame};
constexpr float GR_SMOOTH_START = 0.03f;  // seconds
// One state for the whole process: frames presented on different devices feed the same average.
float s_smoothAverage = GR_SMOOTH_START;
float s_smoothError = 0.0f;

// The device's three graphs.
constexpr const wchar* FRAME_TIME_SERIES[] = {u"Time", u"Smooth time"};
constexpr u32 FRAME_TIME_COLORS[] = {0xFF4040FF, 0xFFFFFF00};
constexpr const wchar* FRAME_TIME_TOGGLES[] = {
    u"0. None",  u"1. Characters", u"2. Ground cover", u"3. Effects",   u"4. Props",
    u"5. Sky",   u"6. Terrain",    u"7. Ui",           u"8. Water",     u"9. Zones",
    u"A. Point Lights", u"B. Fog", u"C. Instancing",   u"D. Occlusion", u"E. Vertex Animation",
};
constexpr const wchar* TRIANGLE_SERIES[] = {u"None", u"Characters", u"Ground cover", u"Effects", u"Props",
                                            u"Sky",  u"Terrain",    u"Ui",           u"Water",   u"Zones"};
constexpr u32 TRIANGLE_COLORS[] = {0xFF0000FF, 0xFF00FF00, 0xFF4040C0, 0xFFFF0000, 0xFF00FFFF,
                                   0xFFFF00FF, 0xFFFFFF00, 0xFF0060FF, 0xFF60FF00, 0xFFFF8040};
constexpr const wchar* VERTEX_SERIES[] = {u"Hardware", u"Software"};
constexpr u32 VERTEX_COLORS[] = {0xFF00FF00, 0xFFFF0000};
// Present fills one triangle sample per counter category, so a new category needs both a name and
// a colour here.
static_assert(arrsize(TRIANGLE_SERIES) == GR_COUNTER_CATEGORIES && arrsize(TRIANGLE_COLORS) == GR_COUNTER_CATEGORIES);

// The order is fixed: Present hands samples[i] to graph i, and GetRenderSwitches picks the
// frame-time graph by its index. Each entry's series count must match the length of the sample
// array Present builds for it.
const GrPerfGraphDesc DEVICE_GRAPHS[] = {
    {u"Frame Time (ms)", arrsize(FRAME_TIME_SERIES), FRAME_TIME_SERIES, FRAME_TIME_COLORS, 0.0f, 100.0f,
     arrsize(FRAME_TIME_TOGGLES), FRAME_TIME_TOGGLES},
    {u"Triangle Counts", arrsize(TRIANGLE_SERIES), TRIANGLE_SERIES, TRIANGLE_COLORS, 0.0f, 100000.0f, 0, nullptr},
    {u"Vertices", arrsize(VERTEX_SERIES), VERTEX_SERIES, VERTEX_COLORS, 0.0f, 200000.0f, 0, nullptr},
};
static_assert(arrsize(DEVICE_GRAPHS) == GR_DEVICE_GRAPHS);

// The index is not checked, so callers must pass one below GR_DEVICE_HOOKS.
void RunHook(u32 hook) {
    if (s_hooks[hook])
        s_hooks[hook]();
}

// The device a caller named (0: the active one); null with the Error line "ptr".
CIGrDevice* DeviceOf(HGrDevice device, const char* function) {
    CIGrDevice* ptr = s_activeDevice;
    // A handle that does not lead to a device gives null; there is no fall-back to the active
    // device, so a stale handle cannot change the wrong one.
    if (device)
        ptr = dynamic_cast<CIGrDevice*>(IGrIdObjectFromScriptHandle(DDI_ID_DEVICE, device));
    GrCheck(ptr != nullptr, function, "ptr");
    return ptr;
}

// As DeviceOf, for the calls that may not run inside a sub-frame.
CIGrDevice* DeviceOutsideSubFrame(HGrDevice device, const char* function) {
    CIGrDevice* ptr = DeviceOf(device, function);
    // A null device was already reported by DeviceOf, so it returns here without a second Error
    // line.
    if (!ptr || !GrCheck(!ptr->InSubFrame(), function, "the device is still drawing (flush it first)"))
        return nullptr;
    return ptr;
}

// StoreMetric and the set bits index their arrays with mode and metric unchecked, so values from
// outside pass these two checks first.
bool CheckMode(u32 mode, const char* function) { return GrCheck(mode < GR_MODES, function, "no such mode"); }
bool CheckMetric(u32 metric, const char* function) {
    return GrCheck(metric < GR_METRICS, function, "no such metric");
}

// Flushes, then hands a command to the device's back end directly, past the queues.
template <class T>
i32 FlushAndCall(CIGrDevice* device, T record) {
    // Commands queued earlier must reach the back end before this one, which does not go through
    // the queues.
    device->Flush();
    record.header = GrDdiCommand{sizeof(T), T::TYPE};
    return IGrDdiCall(device->m_interfaceId, u32(device->GetId()), sizeof(T), &record);
}

// The new device's settings and title from its parent.
void CopySettings(CIGrDevice* device, const CIGrDevice& parent) {
    MemCopy(device->m_metrics, parent.m_metrics, sizeof(device->m_metrics));
    // The set bits travel with the values: a metric whose bit is clear counts as unset, whatever
    // its slot holds.
    MemCopy(device->m_setBits, parent.m_setBits, sizeof(device->m_setBits));
    device->m_mode = parent.m_mode;
    // Each device frees its own title in the destructor, so the parent's text is duplicated, not
    // shared.
    if (parent.m_title && ASSERT(!device->m_title))
        device->m_title = StrDup(parent.m_title);
}

// Tests for an active device first, because GrDeviceFlush would write an Error line when there is
// none.
void FlushActive() {
    if (s_activeDevice)
        GrDeviceFlush(nullptr);
}

float ActiveAspect() { return s_activeDevice ? IGrDeviceGetAspect(u32(s_activeDevice->GetId())) : 1.0f; }

}  // namespace

// ---- The device object -------------------------------------------------------------

CIGrDevice::CIGrDevice(u32 interfaceId) : CIGrDeviceQueues(interfaceId), m_lastPresent(TimeGetTime()) {
    m_constants.SetGrowStep(GR_CONSTANT_GROW_STEP);
    // Every mode starts with these two metrics set. They are stored without marking, so a new
    // device has no change pending because of them.
    for (u32 mode = 0; mode < GR_MODES; ++mode) {
        StoreMetric(mode, GR_METRIC_OCCLUSION_MODE, 0, false);
        StoreMetric(mode, GR_METRIC_SHADER_LEVEL, 3, false);
    }
    ++s_liveDevices;
    RunHook(GR_DEVICE_HOOK_FRUSTUM_ADD_USER);
    for (u32 i = 0; i < arrsize(m_graphs); ++i)
        m_graphs[i] = IGrPerfGraphCreate(DEVICE_GRAPHS[i]);
}

// The order matters: held objects are released and the back end destroys its context first, then
// the id is freed, and only then go the graphs, textures and title that queued commands may still
// refer to.
CIGrDevice::~CIGrDevice() {
    RunHook(GR_DEVICE_HOOK_FONTS);
    m_renderHold.ReleaseAll();
    // Sent while the id is still valid: back-end calls name the device by its id, and callbacks
    // during the flush look it up by that id.
    IGrDeviceQueueCommand(this, GrDdiDestroyContext{});
    FlushQueues();
    GrIdDeviceFree(u32(m_id));
    // The back end has let go of everything: its copies need no release any more.
    for (u32 i = 0; i < m_heldGraphs.Count(); ++i)
        m_heldGraphs[i]->Release();
    IGrDeviceReleaseTextures(this);
    if (m_debug)
        m_debug->Release();
    // Newest first, so that the next device gets the same graph ids.
    for (u32 i = GR_DEVICE_GRAPHS; i-- > 0;)
        if (m_graphs[i])
            m_graphs[i]->Release();
    MemFree(m_title);
    if (s_activeDevice == this)
        s_activeDevice = nullptr;
    // Pairs with the count raised in the constructor; the hook runs only when the last live device
    // goes.
    if (!--s_liveDevices)
        RunHook(GR_DEVICE_HOOK_LAST_DEVICE);
    RunHook(GR_DEVICE_HOOK_FRUSTUM_REMOVE_USER);
}

// May be called repeatedly: with a sub-frame already open it only marks the frame as begun.
void CIGrDevice::BeginSubFrame() {
    m_inFrame = true;
    if (m_inSubFrame)
        return;
    // Settings go out before the sub-frame opens. One changed while it is open stays in the mask
    // until the next ApplySettings.
    ApplySettings();
    m_inSubFrame = true;
}

bool CIGrDevice::EndSubFrame() {
    if (!ASSERT(InSubFrame()))
        return false;
    // The flag stays set through the flush and the hook, and is cleared even when the flush fails,
    // so a failure does not leave the device stuck in a sub-frame.
    bool ok = Flush();
    RunHook(GR_DEVICE_HOOK_LIGHTS_SUB_FRAME);
    m_inSubFrame = false;
    return ok;
}

bool CIGrDevice::ApplySettings() {
    if (!m_changeMask)
        return true;
    // The command says only which settings changed. The back end reads the values through
    // callbacks such as DdiDeviceGetMetric and DdiDeviceGetTitle.
    IGrDeviceQueueCommand(this, GrDdiApplySettings{{}, m_changeMask});
    if (!Flush())
        return false;
    // Reached only after a successful flush: a refused change stays in the mask and is sent again
    // by the next call.
    m_changeMask = 0;
    return true;
}

bool CIGrDevice::Flush() {
    // Updates queued during this flush may wait in queue 0 for the next one: only the
    // graphs held before it are let go.
    u32 held = m_heldGraphs.Count();
    bool ok = FlushQueues();
    m_renderHold.AfterFlush();
    // With 5 graphs held before the flush and 2 added during it, the first 5 are released and the
    // 2 new ones stay held.
    IGrReleaseHeld(&m_heldGraphs, held);
    return ok;
}

bool CIGrDevice::Present() {
    // GrDevicePresent calls BeginSubFrame first, which sets the flag this needs.
    if (!ASSERT(InFrame()))
        return false;
    u64 now = TimeGetTime();
    // A clock that stands still or steps back gives 0; the unsigned subtraction would otherwise
    // wrap to a huge frame time.
    u64 elapsed = now > m_lastPresent ? now - m_lastPresent : 0;
    m_lastPresent = now;
    // For example, 166667 units are 16.67 ms. The smoothing works in seconds, hence the division
    // by 1000 here and the multiplication for the graph.
    float ms = float(elapsed) / float(GR_TIME_UNITS_PER_MS);
    float smoothed = IGrFrameTimeSmooth(ms / 1000.0f);
    // The graphs' updates travel with the active device; without one they are dropped.
    if (s_activeDevice) {
        const float frame[2] = {ms, smoothed * 1000.0f};
        float triangles[GR_COUNTER_CATEGORIES];
        for (u32 i = 0; i < GR_COUNTER_CATEGORIES; ++i)
            triangles[i] = float(GrPerfGetCounter(GR_COUNTER_CATEGORY_TRIANGLES + i, GR_PERIOD_LAST_FRAME));
        const float vertices[2] = {
            float(GrPerfGetCounter(GR_COUNTER_VERTICES_HARDWARE_TRANSFORM, GR_PERIOD_LAST_FRAME)),
            float(GrPerfGetCounter(GR_COUNTER_VERTICES_SOFTWARE_TRANSFORM, GR_PERIOD_LAST_FRAME))};
        // Same order as DEVICE_GRAPHS.
        const float* samples[] = {frame, triangles, vertices};
        for (u32 i = 0; i < arrsize(m_graphs); ++i)
            if (m_graphs[i])
                IGrPerfGraphUpdate(m_graphs[i], samples[i]);
    }
    // A frame may end with a texture as the render target: the back buffer and its depth
    // buffer are the target again before it is shown, so the next frame starts there.
    if (m_renderTexture)
        SetRenderTarget(nullptr, nullptr, true);
    // Queued before the sub-frame ends, so that the flush in EndSubFrame carries it. The reset
    // flag set by DdiDeviceNotifyReset is reported with one present and then cleared.
    IGrDeviceQueueCommand(this, GrDdiPresent{{}, m_reset ? 1u : 0u});
    m_reset = false;
    bool ok = true;
    if (m_inSubFrame)
        ok = EndSubFrame();
    m_inFrame = false;
    // The first GR_DEVICE_END_FRAME_HOOKS slots are the end-of-frame steps. They run after the
    // frame flag is cleared, so InFrame is already false for them.
    for (u32 hook = 0; hook < GR_DEVICE_END_FRAME_HOOKS; ++hook)
        RunHook(hook);
    return ok;
}

// Returns 0 for an unset metric as well as for a stored 0; callers that must tell them apart test
// the set bit, as DdiDeviceGetMetric does.
i32 CIGrDevice::ModeMetric(u32 mode, u32 metric) const {
    if (mode >= GR_MODES || metric >= GR_METRICS || !((m_setBits[mode] >> metric) & 1))
        return 0;
    return m_metrics[mode][metric];
}

// Until a positive limit is stored for the mode, GR_READ_BACK_MAX_SIDE stands in for it.
u32 CIGrDevice::LargestSide(u32 mode, u32 metric) const {
    const i32 side = ModeMetric(mode, metric);
    return side > 0 ? u32(side) : GR_READ_BACK_MAX_SIDE;
}

// Does not check its arguments: mode must be below GR_MODES and metric below GR_METRICS, which
// also keeps the shift within the word of set bits.
void CIGrDevice::StoreMetric(u32 mode, u32 metric, i32 value, bool mark) {
    m_metrics[mode][metric] = value;
    m_setBits[mode] |= 1u << metric;
    // A metric of another mode marks nothing, as it has no effect yet. Switching to that mode with
    // GrDeviceSetMode marks everything and so sends it then.
    if (mark && mode == m_mode)
        m_changeMask |= GR_METRIC_CHANGE[metric];
}

void CIGrDevice::StoreMode(u32 mode, bool markAll) {
    m_mode = mode;
    if (markAll)
        m_changeMask = GR_CHANGE_ALL;
}

// Without a frame-time graph every switch counts as on, so nothing is left out of the rendering.
u32 CIGrDevice::GetRenderSwitches() const {
    const CIGrPerfGraph* graph = m_graphs[GR_DEVICE_GRAPH_FRAME_TIME];
    return graph ? graph->m_toggles : 0xFFFFFFFFu;
}

void CIGrDevice::QueueGraphUpdate(CIGrPerfGraph* graph) {
    GrDdiUpdatePerfGraph cmd{};
    cmd.graphId = graph->GetId();
    cmd.samples.Set(graph->m_samples.Ptr());
    IGrDeviceQueueCommand(this, cmd);
    // The command points at the graph's own samples, so the graph must outlive the flush that
    // delivers it. Flush, or the destructor, gives this reference back.
    graph->AddRef();
    m_heldGraphs.Add(graph);
}

// ---- Creation, activity and lifetime ---------------------------------------------------

HGrDevice GrDeviceCreate(u32 interfaceId, u32 adapter, HGrDevice parent) {
    const char* function = "GrDeviceCreate";
    CIGrDevice* parentPtr = parent ? DeviceOf(parent, function) : nullptr;
    // A parent that was named but not found fails the creation instead of quietly making a device
    // with default settings.
    if (parent && !parentPtr)
        return nullptr;
    bool known = !interfaceId || interfaceId == GR_INTERFACE_MODULE || interfaceId == GR_INTERFACE_BUILT_IN;
    if (!GrCheck(known, function, "interfaceId is 0, 1 or 2"))
        return nullptr;
    auto* device = new CIGrDevice(interfaceId ? interfaceId : IGrDdiChooseInterface());
    device->AddRef();
    // Done before the create command is flushed: callbacks made while the context is set up
    // already see the parent's metrics, mode and title.
    if (parentPtr)
        CopySettings(device, *parentPtr);
    GrDdiCreateContext cmd{};
    cmd.adapter = adapter;
    cmd.callbacks.Set(&IGrDeviceCallbacks());
    IGrDeviceQueueCommand(device, cmd);
    if (!device->Flush()) {
        LogWrite(LOG_TYPE_ERROR, "%s: the back end refused a context for adapter %u", function, adapter);
        // Drops the local reference; no handle has been made yet, and the device has not become
        // active.
        device->Release();
        return nullptr;
    }
    // Only fills an empty place: a later device becomes active through GrDeviceSetActive.
    if (!s_activeDevice)
        s_activeDevice = device;
    Handle handle = HandleCreate(device, "HGrDevice", GR_DEVICE_KEY);
    device->Release();  // the handle's reference keeps it
    return static_cast<HGrDevice>(handle);
}

bool GrDeviceSetActive(HGrDevice device) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceSetActive");
    if (ptr)
        s_activeDevice = ptr;
    return ptr != nullptr;
}

bool GrDeviceHasActive() { return s_activeDevice != nullptr; }

i32 GrDeviceGetActiveId() { return s_activeDevice ? s_activeDevice->GetId() : DDI_INVALID_ID; }

// ---- Settings --------------------------------------------------------------------------

bool GrDeviceSetMetric(HGrDevice device, u32 mode, u32 metric, i32 value) {
    const char* function = "GrDeviceSetMetric";
    CIGrDevice* ptr = DeviceOf(device, function);
    // The two texture limits are closed to this call but not to the back end, which can store them
    // through DdiDeviceSetMetric.
    if (!ptr || !CheckMode(mode, function) || !CheckMetric(metric, function) ||
        !GrCheck(metric != GR_METRIC_TEXTURE_MAX_CX, function, "the largest texture width is read only") ||
        !GrCheck(metric != GR_METRIC_TEXTURE_MAX_CY, function, "the largest texture height is read only"))
        return false;
    // A back-buffer side the device cannot make is refused here, where the caller hears of
    // it, rather than by a device creation that fails at the next frame.
    if (metric == GR_METRIC_SIZE_X || metric == GR_METRIC_SIZE_Y) {
        const bool width = metric == GR_METRIC_SIZE_X;
        const u32 largest = ptr->LargestSide(mode, width ? GR_METRIC_TEXTURE_MAX_CX : GR_METRIC_TEXTURE_MAX_CY);
        // Testing for less than 1 first keeps a negative value from turning into a large unsigned
        // one. With a limit of 4096, 4096 passes while 0 and 4097 are refused.
        if (value < 1 || u32(value) > largest) {
            char text[96];
            StrPrintf(text, sizeof(text), "a back-buffer %s of %d is not in 1 ... %u", width ? "width" : "height",
                      value, largest);
            GrRefuse(function, text);
            return false;
        }
    }
    ptr->StoreMetric(mode, metric, value, true);
    return true;
}

u32 GrDeviceGetLargestSide(HGrDevice device) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceGetLargestSide");
    if (!ptr)
        return 0;
    // Between frames pending settings are applied first, so the answer reflects limits the back
    // end stores while applying them. Inside a frame the stored values are returned as they stand,
    // without a flush.
    if (!ptr->InFrame())
        ptr->ApplySettings();
    // The smaller limit holds for both directions: 8192 wide and 4096 high gives 4096.
    return std::min(ptr->LargestSide(ptr->m_mode, GR_METRIC_TEXTURE_MAX_CX),
                    ptr->LargestSide(ptr->m_mode, GR_METRIC_TEXTURE_MAX_CY));
}

i32 GrDeviceGetModeMetric(HGrDevice device, u32 mode, u32 metric) {
    const char* function = "GrDeviceGetModeMetric";
    CIGrDevice* ptr = DeviceOf(device, function);
    if (!ptr || !CheckMode(mode, function) || !CheckMetric(metric, function))
        return 0;
    if (!ptr->InFrame())
        ptr->ApplySettings();
    return ptr->ModeMetric(mode, metric);
}

i32 GrDeviceGetMetric(HGrDevice device, u32 metric) {
    const char* function = "GrDeviceGetMetric";
    CIGrDevice* ptr = DeviceOf(device, function);
    if (!ptr || !CheckMetric(metric, function))
        return 0;
    if (!ptr->InFrame())
        ptr->ApplySettings();
    // The mode is read only after ApplySettings, because the back end may change it through
    // DdiDeviceSetMode during that flush.
    return ptr->ModeMetric(ptr->m_mode, metric);
}

bool GrDeviceSetMode(HGrDevice device, u32 mode) {
    const char* function = "GrDeviceSetMode";
    CIGrDevice* ptr = DeviceOf(device, function);
    if (!ptr || !CheckMode(mode, function))
        return false;
    // Setting the current mode again marks nothing; a real change marks all settings, since each
    // mode has its own metrics.
    if (mode != ptr->m_mode)
        ptr->StoreMode(mode, true);
    return true;
}

u32 GrDeviceGetMode(HGrDevice device) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceGetMode");
    // GR_MODES is no valid mode, so it tells a missing device from mode 0.
    if (!ptr)
        return GR_MODES;
    if (!ptr->InFrame())
        ptr->ApplySettings();
    return ptr->m_mode;
}

bool GrDeviceSetParentWindow(HGrDevice device, Platform::HWND window) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceSetParentWindow");
    if (!ptr)
        return false;
    ptr->m_parentWindow = window;
    ptr->m_changeMask |= GR_CHANGE_PARENT_WINDOW;
    return true;
}

bool GrDeviceSetDebugMode(HGrDevice device, u32 mode) {
    const char* function = "GrDeviceSetDebugMode";
    CIGrDevice* ptr = DeviceOf(device, function);
    if (!ptr || !GrCheck(mode < GR_DEBUGS, function, "no such debug mode"))
        return false;
    if (ptr->m_debug)
        ptr->m_debug->Release();
    ptr->m_debug = IGrDebugCreate(mode);
    ptr->m_debugMode = mode;
    return true;
}

u32 GrDeviceGetDebugMode(HGrDevice device) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceGetDebugMode");
    return ptr ? ptr->m_debugMode : 0;
}

bool GrDeviceSetTitle(HGrDevice device, const wchar* title) {
    const char* function = "GrDeviceSetTitle";
    CIGrDevice* ptr = DeviceOf(device, function);
    if (!ptr || !GrCheck(title != nullptr, function, "title"))
        return false;
    // The extra byte is for the terminator; the length is that of the converted text, not of the
    // UTF-16 one.
    unsigned bytes = StrUtf16SystemBytes(title) + 1;
    auto* text = static_cast<char*>(MemAlloc(bytes, false, __FILE__, __LINE__));
    StrUtf16ToSystem(text, title, bytes);
    MemFree(ptr->m_title);
    ptr->m_title = text;
    ptr->m_changeMask |= GR_CHANGE_TITLE;
    return true;
}

// Sends pending settings at once, so the caller learns here whether the back end accepts them.
// True as well when nothing was pending.
bool GrDeviceValidate(HGrDevice device) {
    CIGrDevice* ptr = DeviceOutsideSubFrame(device, "GrDeviceValidate");
    return ptr && ptr->ApplySettings();
}

// ---- Frames and drawing state ----------------------------------------------------------

bool GrDeviceClear(HGrDevice device, u32 flags, u32 color) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceClear");
    if (!ptr)
        return false;
    ptr->BeginSubFrame();
    // Changes the local copies of flags and color, before they are put into the command.
    if (ptr->m_debug)
        IGrDebugAdjustClear(ptr->m_debug, &flags, &color);
    IGrDeviceQueueCommand(ptr, GrDdiClear{{}, flags, color});
    return true;
}

bool GrDeviceFlush(HGrDevice device) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceFlush");
    if (!ptr)
        return false;
    // Opens a sub-frame even if nothing was drawn: EndSubFrame requires one, and pending settings
    // go out with it. The frame itself stays open until Present.
    ptr->BeginSubFrame();
    return ptr->EndSubFrame();
}

bool GrDevicePresent(HGrDevice device) {
    CIGrDevice* ptr = DeviceOf(device, "GrDevicePresent");
    if (!ptr)
        return false;
    ptr->BeginSubFrame();
    return ptr->Present();
}

bool GrViewportIsValid(const Coord4f& viewport) {
    // Written so that NaN fails every comparison.
    return viewport.x >= 0.0f && viewport.y >= 0.0f && viewport.z >= viewport.x && viewport.w >= viewport.y &&
           viewport.z <= 1.0f && viewport.w <= 1.0f;
}

bool GrDeviceSetViewport(HGrDevice device, const Coord4f& viewport) {
    const char* function = "GrDeviceSetViewport";
    CIGrDevice* ptr = DeviceOf(device, function);
    if (!ptr)
        return false;
    if (!GrViewportIsValid(viewport)) {
        char text[160];
        StrPrintf(text, sizeof(text), "the viewport (%g, %g, %g, %g) is not x0 <= x1 and y0 <= y1 within 0 to 1",
                  double(viewport.x), double(viewport.y), double(viewport.z), double(viewport.w));
        GrRefuse(function, text);
        return false;
    }
    // The last field tells the back end whether a frame is running. Outside a frame the change bit
    // is marked too, so the viewport is part of the next ApplySettings.
    IGrDeviceQueueCommand(ptr, GrDdiSetViewport{{}, viewport.x, viewport.y, viewport.z, viewport.w, ptr->InFrame() ? 1u : 0u});
    if (!ptr->InFrame())
        ptr->m_changeMask |= GR_CHANGE_VIEWPORT;
    return true;
}

bool GrDeviceSetClipPlanes(HGrDevice device, u32 count, const Coord4f* planes) {
    const char* function = "GrDeviceSetClipPlanes";
    CIGrDevice* ptr = DeviceOf(device, function);
    if (!ptr || !GrCheck(count < GR_MAX_CLIP_PLANES, function, "more clip planes than the device takes") ||
        !GrCheck(!count || planes, function, "planes"))
        return false;
    ptr->m_clipPlaneCount = count;
    if (count)
        MemCopy(ptr->m_clipPlanes, planes, count * sizeof(Coord4f));
    // The command has a variable length: the fixed head, then count planes directly behind it,
    // with the header's size covering both. A count of 0 sends the head alone.
    u32 bytes = u32(sizeof(GrDdiSetClipPlanes) + count * sizeof(GrDdiPlane));
    auto* at = static_cast<u8*>(ptr->AllocCommand(2, bytes));
    GrDdiSetClipPlanes head{{bytes, DDI_CMD_SET_CLIP_PLANES}, ptr->InFrame() ? 1u : 0u, count};
    MemCopy(at, &head, sizeof(head));
    if (count)
        MemCopy(at + sizeof(head), planes, count * sizeof(GrDdiPlane));
    if (!ptr->InFrame())
        ptr->m_changeMask |= GR_CHANGE_CLIP_PLANES;
    return true;
}

bool GrDeviceSetFog(HGrDevice device, u32 mode, const Coord4f* colors, const float* ranges, float param) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceSetFog");
    if (!ptr)
        return false;
    // Starts zeroed, so null colors or ranges send zeros. When given, colors must hold 2 entries
    // and ranges 4.
    GrDdiSetFog cmd{};
    cmd.mode = mode;
    if (colors) {
        MemCopy(cmd.color0, &colors[0], sizeof(cmd.color0));
        MemCopy(cmd.color1, &colors[1], sizeof(cmd.color1));
    }
    if (ranges) {
        cmd.range0Start = ranges[0];
        cmd.range0End = ranges[1];
        cmd.range1Start = ranges[2];
        cmd.range1End = ranges[3];
    }
    cmd.param = param;
    IGrDeviceQueueCommand(ptr, cmd);
    return true;
}

bool GrDeviceSetMaterialConstant(HGrDevice device, u32 token, const Coord4f& value) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceSetMaterialConstant");
    if (!ptr)
        return false;
    TFArray<GrDdiConstant>& table = ptr->m_constants;
    u32 low = 0, high = table.Count();
    // The table is sorted by token without duplicates; this finds the first entry not below the
    // token. With tokens 10, 20, 30 and a search for 25, middle 1 moves low to 2, middle 2 moves
    // high to 2, and 25 is inserted before 30.
    while (low < high) {
        u32 middle = low + (high - low) / 2;
        if (table[middle].token < token)
            low = middle + 1;
        else
            high = middle;
    }
    // The count is tested first: when all tokens are smaller, low is one past the end and must not
    // be read.
    if (low == table.Count() || table[low].token != token)
        table.InsertAt(GrDdiConstant{token, {}}, low);
    // No command is queued; the back end fetches the table through DdiDeviceGetMaterialConstants.
    MemCopy(table[low].value, &value, sizeof(table[low].value));
    return true;
}

bool GrDeviceSetDirection(HGrDevice device, const Coord3f& direction, float scale) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceSetDirection");
    if (!ptr)
        return false;
    IGrDeviceQueueCommand(ptr, GrDdiSetDirection{{}, direction.x, direction.y, direction.z, scale});
    return true;
}

bool GrDeviceDisableCaps(HGrDevice device, u32 bits) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceDisableCaps");
    if (!ptr)
        return false;
    IGrDeviceQueueCommand(ptr, GrDdiDisableCaps{{}, bits});
    return ptr->Flush();
}

// ---- Window and device -----------------------------------------------------------------

Platform::HWND GrDeviceGetWindow(HGrDevice device) {
    CIGrDevice* ptr = DeviceOutsideSubFrame(device, "GrDeviceGetWindow");
    if (!ptr)
        return nullptr;
    ptr->ApplySettings();
    Platform::HWND window = nullptr;
    GrDdiGetWindow cmd{};
    cmd.window.Set(&window);
    IGrDeviceQueueCommand(ptr, cmd);
    // The command holds the address of the local variable, so it must be carried out before this
    // function returns.
    ptr->Flush();
    return window;
}

bool GrDeviceWindowCommand(HGrDevice device, u32 command, u32 arg1, u32 arg2) {
    CIGrDevice* ptr = DeviceOutsideSubFrame(device, "GrDeviceWindowCommand");
    if (!ptr)
        return false;
    IGrDeviceQueueCommand(ptr, GrDdiWindow{{}, command, arg1, arg2});
    return ptr->Flush();
}

bool GrDeviceMinimize(HGrDevice device) {
    CIGrDevice* ptr = DeviceOutsideSubFrame(device, "GrDeviceMinimize");
    if (!ptr)
        return false;
    ptr->ApplySettings();
    return FlushAndCall(ptr, GrDdiMinimize{}) == DDI_OK;
}

i32 GrDeviceReset(HGrDevice device) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceReset");
    if (!ptr)
        return DDI_ERR_UNKNOWN_COMMAND;
    i32 result = FlushAndCall(ptr, GrDdiReset{});
    // Counted whatever the result, so a failed attempt also shows in GrDeviceGetResetCount.
    ++ptr->m_resetCount;
    return result;
}

u32 GrDeviceGetResetCount(HGrDevice device) {
    CIGrDevice* ptr = DeviceOf(device, "GrDeviceGetResetCount");
    return ptr ? ptr->m_resetCount : 0;
}

// ---- Inside the graphics core ----------------------------------------------------------

void GrDeviceStartup() {
    // The performance counters and the transforms reach the active device only through these
    // hooks; both functions cope with having none.
    GrPerfSetFlushHook(FlushActive);
    IGrTransformSetAspectHook(ActiveAspect);
}

CIGrDevice* IGrDeviceFromScriptHandle(HGrDevice device, const char* function) { return DeviceOf(device, function); }

CIGrDevice* IGrDeviceOutsideSubFrame(HGrDevice device, const char* function) {
    return DeviceOutsideSubFrame(device, function);
}

CIGrDevice* IGrDeviceGetActive() { return s_activeDevice; }

u32 IGrDeviceGetCount() { return s_liveDevices; }

// An unknown id asserts and gives null, so callers still test the result.
CIGrDevice* IGrDeviceFromId(u32 deviceId) {
    auto* device = dynamic_cast<CIGrDevice*>(IGrIdDeref(DDI_ID_DEVICE, i32(deviceId)));
    ASSERT(device);
    return device;
}

u32 IGrDeviceGetShaderMetric(u32 deviceId) {
    const CIGrDevice* device = IGrDeviceFromId(deviceId);
    // Falls back to 3, the level the constructor stores in every mode.
    if (!device || device->m_mode >= GR_MODES ||
        !((device->m_setBits[device->m_mode] >> GR_METRIC_SHADER_LEVEL) & 1))
        return 3;
    return u32(device->m_metrics[device->m_mode][GR_METRIC_SHADER_LEVEL]);
}

float IGrDeviceGetAspect(u32 deviceId) {
    const CIGrDevice* device = IGrDeviceFromId(deviceId);
    if (!device)
        return 1.0f;
    i32 width = device->ModeMetric(device->m_mode, GR_METRIC_SIZE_X);
    i32 height = device->ModeMetric(device->m_mode, GR_METRIC_SIZE_Y);
    // With a texture as render target the aspect is the texture's; the back-buffer size is only
    // passed along.
    if (device->m_renderTexture)
        return IGrTextureGetAspect(device->m_renderTexture, Coord2u{u32(width), u32(height)});
    // 1920 x 1080 gives about 1.78; a side that is 0 or unset gives 1 instead of a division by
    // zero.
    return width && height ? float(width) / float(height) : 1.0f;
}

// s_smoothError is the sum of real times minus the sum of returned ones since the last reset.
// Feeding part of it back keeps smoothed time from drifting away from real time.
float IGrFrameTimeSmooth(float seconds) {
    if (seconds < GR_SMOOTH_LIMIT) {
        // From the start values, a frame of 0.046 s moves the average from 0.03 to 0.032, returns
        // 0.032 and leaves an error of 0.014. A second such frame gives an average of 0.03375,
        // returns 0.0355 and raises the error to 0.0245.
        s_smoothAverage += (seconds - s_smoothAverage) * GR_SMOOTH_WEIGHT;
        float result = s_smoothAverage + s_smoothError * GR_SMOOTH_WEIGHT;
        s_smoothError += seconds - result;
        return result;
    }
    // A long frame pays off the whole error at once and leaves the average alone, so one hitch
    // does not slow the frames after it. With an error of 0.0245, 0.5 s returns 0.5245.
    float result = seconds + s_smoothError;
    s_smoothError = 0.0f;
    return result;
}

void IGrFrameTimeSmoothReset() {
    s_smoothAverage = GR_SMOOTH_START;
    s_smoothError = 0.0f;
}

// A null step empties the slot.
void IGrDeviceSetHook(u32 hook, void (*step)()) {
    if (ASSERT(hook < GR_DEVICE_HOOKS))
        s_hooks[hook] = step;
}

GrDdiCallbacks& IGrDeviceCallbacks() {
    // Static because GrDeviceCreate hands its address to the back end, which may use it as long as
    // a context lives.
    static GrDdiCallbacks s_table = {
        .DdiDeviceFramePresented = DdiDeviceFramePresented,
        .DdiDeviceGetMaterialConstants = DdiDeviceGetMaterialConstants,
        .DdiDeviceGetMetric = DdiDeviceGetMetric,
        .DdiDeviceGetMode = DdiDeviceGetMode,
        .DdiDeviceGetParentWindow = DdiDeviceGetParentWindow,
        .DdiDeviceGetTitle = DdiDeviceGetTitle,
        .DdiDeviceSetMetric = DdiDeviceSetMetric,
        .DdiDeviceSetMode = DdiDeviceSetMode,
        .DdiDeviceNotifyReset = DdiDeviceNotifyReset,
        .GrIdMarkCreated = GrIdMarkCreated,
        .GrPerfAddCounter = GrPerfAddCounter,
        .DdiPerfGraphGetInfo = DdiPerfGraphGetInfo,
        .DdiPerfGraphSetToggles = DdiPerfGraphSetToggles,
        .DdiShaderGetPass = DdiShaderGetPass,
        .DdiShaderIsBinary = DdiShaderIsBinary,
    };
    return s_table;
}

// ---- Back-end callbacks ----------------------------------------------------------------

void DdiDeviceFramePresented(u32) {}

void DdiDeviceGetMaterialConstants(u32 deviceId, u32* count, const GrDdiConstant** entries) {
    // The back end gets the device's own array, not a copy. Setting a new token can move that
    // array, so the pointer must not be kept.
    const CIGrDevice* device = IGrDeviceFromId(deviceId);
    *count = device ? device->m_constants.Count() : 0;
    *entries = device ? device->m_constants.Ptr() : nullptr;
}

i32 DdiDeviceGetMetric(u32 deviceId, u32 metric, u32* value) {
    const CIGrDevice* device = IGrDeviceFromId(deviceId);
    // An unset metric returns 0 and leaves value untouched, so the caller can tell it from one
    // stored as 0.
    if (!device || device->m_mode >= GR_MODES || !CheckMetric(metric, "DdiDeviceGetMetric") ||
        !((device->m_setBits[device->m_mode] >> metric) & 1))
        return 0;
    *value = u32(device->m_metrics[device->m_mode][metric]);
    return 1;
}

i32 DdiDeviceGetMode(u32 deviceId, u32* mode) {
    const CIGrDevice* device = IGrDeviceFromId(deviceId);
    if (!device || device->m_mode >= GR_MODES)
        return 0;
    *mode = device->m_mode;
    return 1;
}

Platform::HWND DdiDeviceGetParentWindow(u32 deviceId) {
    const CIGrDevice* device = IGrDeviceFromId(deviceId);
    return device ? device->m_parentWindow : nullptr;
}

const char* DdiDeviceGetTitle(u32 deviceId) {
    const CIGrDevice* device = IGrDeviceFromId(deviceId);
    // The text belongs to the device and is freed when GrDeviceSetTitle replaces it.
    return device && device->m_title ? device->m_title : "Untitled";
}

void DdiDeviceSetMetric(u32 deviceId, u32 mode, u32 metric, u32 value, i32 mark) {
    const char* function = "DdiDeviceSetMetric";
    CIGrDevice* device = IGrDeviceFromId(deviceId);
    // A nonzero mark makes the value a pending change; with 0 the back end can record a value
    // without being asked to apply it again.
    if (device && CheckMode(mode, function) && CheckMetric(metric, function))
        device->StoreMetric(mode, metric, i32(value), mark != 0);
}

void DdiDeviceSetMode(u32 deviceId, u32 mode, i32 markAll) {
    CIGrDevice* device = IGrDeviceFromId(deviceId);
    if (device && CheckMode(mode, "DdiDeviceSetMode"))
        device->StoreMode(mode, markAll != 0);
}

void DdiDeviceNotifyReset(u32 deviceId) {
    CIGrDevice* device = IGrDeviceFromId(deviceId);
    if (!device)
        return;
    ++device->m_resetCount;
    // Stays set until the next Present, which passes it on in its command.
    device->m_reset = true;
}
