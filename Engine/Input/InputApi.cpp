/*
 * Queues raw window messages and turns them into engine input records when the reader asks for
 * them. Both halves meet in s_fifo: the push functions copy records in, and InputMsgGet takes them
 * out and runs InputMsgTranslate. Mouse capture, leave tracking, re-centring and the destruction
 * of a closing window therefore happen when a record is read, not when its message arrives. The
 * mouse statics carry state from one translation to the next, so records have to be translated
 * once each and in order. Key messages are looked up in two sorted tables built at compile time.
 */
#include "Engine/Input/InputApi.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/MathInline.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Core/Standalone/Startup.h"
#include "Engine/Input/IME/ImeInput.h"
#include "Engine/Input/Tablet.h"
#include "Platform/Ime/Imm.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace Platform;

namespace {

struct KeyPair {
    u32 vk;
    u32 key;
};

constexpr u32 EXT = VK_EXTENDED;

// The entries written must number exactly INPUT_KEY_PAIRS: 26 + 10 + 10 + 12 from the loops and 52
// from REST make 110. One too many fails the constant evaluation; one too few leaves a {0, 0}
// pair, which would answer for virtual key 0 and compete with Alt for engine key 0.
constexpr std::array<KeyPair, INPUT_KEY_PAIRS> MakePairs() {
    std::array<KeyPair, INPUT_KEY_PAIRS> p{};
    unsigned n = 0;
    for (u32 c = 'A'; c <= 'Z'; ++c)
        p[n++] = {c, c};
    for (u32 c = '0'; c <= '9'; ++c)
        p[n++] = {c, c};
    // The numpad digits share engine keys 95 to 104 with the non-extended navigation keys in REST,
    // because one physical key yields either, depending on Num Lock.
    for (u32 i = 0; i < 10; ++i)
        p[n++] = {VK_NUMPAD0 + i, 95 + i};
    for (u32 i = 0; i < 12; ++i)
        p[n++] = {VK_F1 + i, 32 + i};
    constexpr KeyPair REST[] = {
        {VK_MENU, 0},          {VK_CONTROL, 1},       {VK_SHIFT, 2},        {VK_OEM_7, 3},
        {VK_OEM_5, 4},         {VK_CAPITAL, 5},       {VK_OEM_COMMA, 6},    {VK_OEM_MINUS, 7},
        {VK_OEM_PLUS, 8},      {VK_ESCAPE, 9},        {VK_OEM_4, 10},       {VK_NUMLOCK | EXT, 11},
        {VK_OEM_PERIOD, 12},   {VK_OEM_6, 13},        {VK_OEM_1, 14},       {VK_OEM_2, 15},
        {VK_OEM_3, 17},        {VK_BACK, 18},         {VK_DELETE | EXT, 19}, {VK_RETURN, 20},
        {VK_SPACE, 21},        {VK_TAB, 22},          {VK_END | EXT, 23},   {VK_HOME | EXT, 24},
        {VK_INSERT | EXT, 25}, {VK_NEXT | EXT, 26},   {VK_PRIOR | EXT, 27}, {VK_DOWN | EXT, 28},
        {VK_LEFT | EXT, 29},   {VK_RIGHT | EXT, 30},  {VK_UP | EXT, 31},    {VK_ADD, 91},
        {VK_DECIMAL, 92},      {VK_DELETE, 92},       {VK_DIVIDE, 93},      {VK_MULTIPLY, 94},
        {VK_INSERT, 95},       {VK_END, 96},          {VK_DOWN, 97},        {VK_NEXT, 98},
        {VK_LEFT, 99},         {VK_CLEAR, 100},       {VK_RIGHT, 101},      {VK_HOME, 102},
        {VK_UP, 103},          {VK_PRIOR, 104},       {VK_RETURN | EXT, 105}, {VK_SUBTRACT, 106},
        {VK_KANA, 112},        {VK_KANJI, 113},       {VK_MENU | EXT, 114}, {VK_CONTROL | EXT, 115},
    };
    for (const KeyPair& k : REST)
        p[n++] = k;
    return p;
}

struct InputKeyTable {
    std::array<KeyPair, INPUT_KEY_PAIRS> byVk;   // ascending by virtual key (unsigned)
    std::array<KeyPair, INPUT_KEY_PAIRS> byKey;  // ascending by engine key
};

// The two sorted copies of the pairs, made by the compiler so that no lookup can run
// before them.
constexpr InputKeyTable InputKeyTableInit() {
    InputKeyTable table{MakePairs(), MakePairs()};
    // Extended entries have bit 31 set, so the unsigned comparison puts them behind the plain
    // ones. FindVk's binary search depends on this same order.
    std::sort(table.byVk.begin(), table.byVk.end(), [](const KeyPair& a, const KeyPair& b) { return a.vk < b.vk; });
    std::sort(table.byKey.begin(), table.byKey.end(), [](const KeyPair& a, const KeyPair& b) { return a.key < b.key; });
    return table;
}

constexpr InputKeyTable INPUT_KEY_TABLE = InputKeyTableInit();
constexpr const auto& INPUT_BY_VK = INPUT_KEY_TABLE.byVk;
constexpr const auto& INPUT_BY_KEY = INPUT_KEY_TABLE.byKey;

const KeyPair* FindVk(u32 vk) {
    auto it = std::lower_bound(INPUT_BY_VK.begin(), INPUT_BY_VK.end(), vk, [](const KeyPair& p, u32 v) { return p.vk < v; });
    return it != INPUT_BY_VK.end() && it->vk == vk ? &*it : nullptr;
}

// Engine keys 92 and 95 to 104 have two pairs each, and std::sort promises no order between equal
// keys, so rely only on getting one of the two.
const KeyPair* FindKey(u32 key) {
    auto it =
        std::lower_bound(INPUT_BY_KEY.begin(), INPUT_BY_KEY.end(), key, [](const KeyPair& p, u32 k) { return p.key < k; });
    return it != INPUT_BY_KEY.end() && it->key == key ? &*it : nullptr;
}

// Loaded on the first key lookup and kept. Mapping scan codes through one fixed layout makes an
// engine key name a position on the keyboard, whatever layout the user has chosen.
HKL UsLayout() {
    static const HKL layout = LoadKeyboardLayoutA("00000409", 0);
    return layout;
}

CInputFifo s_fifo;

// Mouse state.
u32 s_captureMask = 0;
// True while a leave request is pending, so that a new one is not made on every mouse move.
bool s_trackingLeave = false;
bool s_relative = false;
POINT s_savedCursor = {};
// Screen position of the last re-centring, from which relative motion is measured.
POINT s_basis = {};

// Client coordinates are signed 16-bit halves. A captured mouse just left of the window sends
// 0xFFFF, which must become -1 and not 65535.
i32 LowSigned(u32 v) { return static_cast<i16>(v & 0xFFFF); }
i32 HighSigned(u32 v) { return static_cast<i16>(v >> 16); }

void TranslateKey(const InputRawMsg* raw, InputOsMsg* osMsg, int* result) {
    if (raw->wParam == VK_PROCESSKEY)
        return;
    u32 key = InputKeyFromMsg(raw->wParam, raw->lParam);
    // Alt+Return is the render window's full-screen toggle and Alt+F4 closes it.
    if (raw->message == WM_SYSKEYDOWN && (key == KEY_RETURN || key == KEY_F4))
        return;
    // Only presses are filtered above. The release of Return or F4 after such a press still goes
    // out as a key up that had no key down.
    bool down = raw->message == WM_KEYDOWN || raw->message == WM_SYSKEYDOWN;
    osMsg->type = down ? INPUT_OS_KEY_DOWN : INPUT_OS_KEY_UP;
    osMsg->code = key;
    osMsg->param = raw->lParam;
    *result = 1;
}

void TranslateButton(const InputRawMsg* raw, InputOsMsg* osMsg) {
    u32 m = raw->message;
    u32 button;
    if (m <= WM_LBUTTONDBLCLK)
        button = 0;
    else if (m <= WM_RBUTTONDBLCLK)
        button = 2;
    else if (m <= WM_MBUTTONDBLCLK)
        button = 1;
    else
        button = (raw->wParam >> 16) == XBUTTON1 ? 3 : 4;
    // Left, right and middle messages run in threes from WM_LBUTTONDOWN (0x201): WM_RBUTTONUP is
    // 0x205, and 4 % 3 = 1 means up. The wheel message breaks the run before the X buttons, so
    // those count from their own first message.
    u32 kind = (m >= WM_XBUTTONDOWN ? m - WM_XBUTTONDOWN : (m - WM_LBUTTONDOWN) % 3);  // 0 down, 1 up, 2 double
    bool down = kind != 1;
    osMsg->type = down ? INPUT_OS_BUTTON_DOWN : INPUT_OS_BUTTON_UP;
    osMsg->x = LowSigned(raw->lParam);
    osMsg->y = HighSigned(raw->lParam);
    osMsg->code = button;
    osMsg->param = kind == 2 ? 1 : 0;
    if (down) {
        // The first button held takes the capture and the last one released gives it back. With
        // left then right pressed the mask goes 1, 5; releasing left leaves 4, and the capture
        // stays until right is released too.
        if (!s_captureMask)
            SetCapture(raw->window);
        s_captureMask |= 1u << button;
    } else {
        s_captureMask &= ~(1u << button);
        if (!s_captureMask)
            ReleaseCapture();
    }
}

}  // namespace

// ---- FIFO --------------------------------------------------------------------------------------

void CInputFifo::Put(u32 size, const void* record, bool close) {
    if (!ASSERT(size) || !ASSERT(!m_size || (size == m_size)))
        return;
    // The first record fixes the size for the queue's life, until Free. Get and Swap work on plain
    // byte offsets, so a record of another size would put later reads out of step.
    m_size = size;
    u32 offset = m_data.Count();
    memcpy(m_data.Extend(size), record, size);
    if (close)
        m_close = static_cast<i32>(offset);
}

int CInputFifo::Get(u32 size, void* out) {
    if (!ASSERT(!m_size || (size == m_size)))
        return 0;
    if (m_read + size > m_data.Count())
        return 0;
    memcpy(out, m_data.Ptr() + m_read, size);
    m_read += size;
    // Once everything is read, the offsets and marks all point into bytes that no longer exist, so
    // they are reset together with the count.
    if (m_read >= m_data.Count()) {
        m_data.SetCount(0);
        m_read = 0;
        m_frameMark[0] = m_frameMark[1] = 0;
        m_close = -1;
    }
    return 1;
}

void CInputFifo::Swap(bool* closed) {
    *closed = false;
    m_half ^= 1;
    // After the flip, m_half selects the mark set two calls ago. With 100 bytes queued before the
    // first Swap and 50 more before the second, the first two cut nothing and the third cuts 100,
    // leaving 50. Taking the larger of mark and m_read also discards bytes already read.
    u32 cut = std::max(m_frameMark[m_half], m_read);
    // Set before the early return, so that a call with nothing to cut still leaves its mark for
    // the call after next.
    m_frameMark[m_half] = m_data.Count();
    if (!cut)
        return;
    u32 count = m_data.Count();
    if (cut > count)
        cut = count;
    memmove(m_data.Ptr(), m_data.Ptr() + cut, count - cut);
    m_data.SetCount(count - cut);
    if (m_close >= 0) {
        // A close record that starts at the cut was kept, not dropped.
        if (static_cast<u32>(m_close) >= cut) {
            m_close -= static_cast<i32>(cut);
        } else {
            m_close = -1;
            *closed = true;
        }
    }
    // Offsets follow the bytes moved to the front. One below the cut becomes 0 instead of wrapping
    // around: if unread records were dropped, reading resumes at the first one kept.
    auto shift = [cut](u32& v) { v = v > cut ? v - cut : 0; };
    shift(m_read);
    shift(m_frameMark[0]);
    shift(m_frameMark[1]);
}

void CInputFifo::Free() {
    m_data.Free();
    m_size = m_read = 0;
    m_close = -1;
    m_frameMark[0] = m_frameMark[1] = 0;
    m_half = 0;
}

// ---- Messages ----------------------------------------------------------------------------------

void InputStartup() {
    ProcessExitPush([] { s_fifo.Free(); });
}

int InputMsgPush(HWND window, u32 message, u32 wParam, u32 lParam) {
    InputRawMsg raw = {window, message, wParam, lParam, nullptr};
    // The filter gets the record before it is queued, so what it writes into raw is what the
    // reader sees. A filtered message is queued all the same; the result only tells the window
    // procedure what to do.
    int filtered = ImeFilterMessage(&raw);
    s_fifo.Put(sizeof(raw), &raw, message == WM_CLOSE);
    return filtered;
}

int InputMsgPushRaw(const InputRawMsg* record) {
    s_fifo.Put(sizeof(*record), record, false);
    return 1;
}

int InputMsgGetRaw(InputRawMsg* record) { return s_fifo.Get(sizeof(*record), record); }

int InputMsgGet(InputOsMsg* osMsg) {
    if (!ASSERT(osMsg))
        return 0;
    InputRawMsg raw;
    while (s_fifo.Get(sizeof(raw), &raw)) {
        // Translation works on a fresh zeroed record, so fields set before a message is rejected
        // reach neither the caller nor the next message. Rejected messages are skipped here, and a
        // return of 0 means the queue ran dry.
        InputOsMsg out = {};
        if (InputMsgTranslate(&raw, &out)) {
            *osMsg = out;
            return 1;
        }
        // A block attached to a record that produced nothing is not handed on.
        if (raw.extra)
            MemFree(raw.extra);
    }
    return 0;
}

int InputMsgTranslate(const InputRawMsg* raw, InputOsMsg* osMsg) {
    int result = 1;
    switch (raw->message) {
    case WM_MOVE:
        osMsg->type = INPUT_OS_MOVED;
        osMsg->x = LowSigned(raw->lParam);
        osMsg->y = HighSigned(raw->lParam);
        break;
    case WM_SIZE:
        osMsg->type = INPUT_OS_RESIZED;
        osMsg->x = LowSigned(raw->lParam);
        osMsg->y = HighSigned(raw->lParam);
        break;
    case WM_ACTIVATE:
        osMsg->type = INPUT_OS_ACTIVATE;
        // Only the low word holds the activation state; the high word tells whether the window is
        // minimized.
        osMsg->code = (raw->wParam & 0xFFFF) ? 1 : 0;
        break;
    case WM_SETFOCUS:
        ImeFocusGained(raw->window);
        osMsg->type = INPUT_OS_FOCUS_GAINED;
        break;
    case WM_KILLFOCUS:
        ImeFocusLost(raw->window);
        osMsg->type = INPUT_OS_FOCUS_LOST;
        break;
    case WM_INPUTLANGCHANGE:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case INPUT_MSG_IME_FIRST:
        result = ImeTranslate(raw, osMsg);
        break;
    case WM_TABLET_QUERYSYSTEMGESTURESTATUS:
    case WT_PACKET:
        result = InputTabletMsg(raw, osMsg);
        break;
    case WM_CLOSE:
        // Input queued ahead of the close has been handed out by now, because records are read in
        // order.
        DestroyWindow(raw->window);
        result = 0;
        break;
    case WM_ACTIVATEAPP:
        osMsg->type = INPUT_OS_APP_ACTIVE;
        osMsg->code = raw->wParam;
        break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        result = 0;
        TranslateKey(raw, osMsg, &result);
        break;
    case WM_CHAR:
    case INPUT_MSG_IME_CHAR:
        // Backspace, Tab, Return and Escape also produce characters, but they already reach the
        // engine as key records.
        if (InputIsControlChar(raw->wParam & 0xFFFF)) {
            result = 0;
            break;
        }
        osMsg->type = raw->message == WM_CHAR ? INPUT_OS_CHAR : INPUT_OS_IME_CHAR;
        osMsg->code = raw->wParam & 0xFFFF;
        osMsg->param = raw->lParam;
        break;
    case WM_TIMER:
        osMsg->type = INPUT_OS_TIMER;
        break;
    case WM_MOUSEMOVE: {
        // A leave request serves for one WM_MOUSELEAVE only. If it fails, the flag stays false and
        // the next move tries again.
        if (!s_trackingLeave) {
            TRACKMOUSEEVENT track = {TME_LEAVE, raw->window};
            s_trackingLeave = TrackMouseEvent(&track);
        }
        POINT p = {LowSigned(raw->lParam), HighSigned(raw->lParam)};
        if (s_relative) {
            // s_basis is in screen coordinates, so the point must be too before subtracting. With
            // the basis at (960, 540), a cursor at (965, 538) gives (5, -2), and a move that lands
            // on the centre gives (0, 0).
            if (!ClientToScreen(raw->window, &p)) {
                result = 0;
                break;
            }
            p.x -= s_basis.x;
            p.y -= s_basis.y;
            InputCursorClipAndCenter(&s_basis);
        }
        osMsg->type = INPUT_OS_MOUSE_MOVE;
        osMsg->x = p.x;
        osMsg->y = p.y;
        break;
    }
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN: case WM_XBUTTONUP: case WM_XBUTTONDBLCLK:
        TranslateButton(raw, osMsg);
        break;
    case WM_MOUSEWHEEL: {
        POINT p = {LowSigned(raw->lParam), HighSigned(raw->lParam)};
        // Unlike the other mouse messages, the wheel message carries screen coordinates.
        if (!ScreenToClient(raw->window, &p)) {
            result = 0;
            break;
        }
        osMsg->type = INPUT_OS_WHEEL;
        osMsg->x = p.x;
        osMsg->y = p.y;
        // The signed wheel distance is stored in an unsigned field: -120 becomes 0xFFFFFF88, so
        // readers must cast it back to i32.
        osMsg->code = static_cast<u32>(HighSigned(raw->wParam));
        break;
    }
    case WM_CAPTURECHANGED:
        // An empty mask means no button is held as far as the engine knows, as after
        // TranslateButton's own ReleaseCapture, so there is no loss to report.
        if (!s_captureMask) {
            result = 0;
            break;
        }
        s_captureMask = 0;
        osMsg->type = INPUT_OS_CAPTURE_LOST;
        break;
    case WM_DEVICECHANGE:
        if (raw->wParam != 0x8000 && raw->wParam != 0x8004) {
            result = 0;
            break;
        }
        osMsg->type = INPUT_OS_DEVICE_CHANGE;
        osMsg->code = raw->wParam == 0x8000 ? 1 : 0;
        break;
    case WM_MOUSELEAVE:
        *osMsg = {};
        osMsg->type = INPUT_OS_MOUSE_LEAVE;
        s_trackingLeave = false;
        break;
    case INPUT_MSG_DEVICE_8000:
        osMsg->type = INPUT_OS_DEVICE_8000;
        break;
    case INPUT_MSG_DEVICE_8001:
        osMsg->type = INPUT_OS_DEVICE_8001;
        break;
    default:
        // The range starts at 0x8004, since 0x8002 and 0x8003 have their own cases above.
        if (raw->message >= INPUT_MSG_IME_FIRST + 2 && raw->message <= INPUT_MSG_IME_LAST)
            result = ImeTranslatePrivate(raw, osMsg);
        else
            result = 0;
        break;
    }
    return result;
}

void InputWindowCloseCheck(HWND window) {
    bool closed;
    s_fifo.Swap(&closed);
    if (closed)
        DestroyWindow(window);
}

int InputPumpMessage(int* quit) {
    MSG msg;
    if (!ImePeekMessage(&msg))
        return 0;
    bool eaten = false;
    // *quit is only ever set to 1 here, so the caller has to clear it before the first call.
    if (!ImeGetMessage(&msg, &eaten))
        *quit = 1;
    if (eaten)
        return 1;
    // This call is made for its return value, which the next line puts straight back. Setting it
    // again after the dispatch undoes a precision change made by a window procedure.
    unsigned precision = MathFpuSetPrecision(MATH_FPU_PRECISION_MASK);
    MathFpuSetPrecision(precision);
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    MathFpuSetPrecision(precision);
    return 1;
}

void InputReset() {
    InputRawMsg raw;
    while (s_fifo.Get(sizeof(raw), &raw)) {
        if (raw.extra)
            MemFree(raw.extra);
    }
    s_captureMask = 0;
    s_trackingLeave = false;
    if (s_relative)
        InputMouseRelativeEnd();
}

// ---- Keys --------------------------------------------------------------------------------------

u32 InputKeyFromMsg(u32 wParam, u32 lParam) {
    // The table has no pair for Print Screen, so it is recognised by its virtual key before the
    // scan code is used.
    if (wParam == VK_SNAPSHOT)
        return KEY_PRINT_SCREEN;
    u32 vKey = MapVirtualKeyExA((lParam >> 16) & 0xFF, MAPVK_VSC_TO_VK, UsLayout());
    if (!ASSERT(!(vKey & VK_EXTENDED)))
        return INPUT_KEY_UNKNOWN;
    // The flag separates keys that share a scan code: 0x47 maps to VK_HOME, which is engine key 24
    // when extended and numpad 7, key 102, when not.
    if (lParam & KF_EXTENDED_BIT)
        vKey |= VK_EXTENDED;
    const KeyPair* pair = FindVk(vKey);
    return pair ? pair->key : INPUT_KEY_UNKNOWN;
}

u32 InputKeyToChar(u32 key) {
    const KeyPair* pair = FindKey(key);
    if (!pair)
        return 0;
    // Goes from the US virtual key to its scan code, then through the current layout to a
    // character. On a German keyboard, key 'Y' has scan code 0x15, which that layout maps to 'Z'.
    u32 scan = MapVirtualKeyExA(pair->vk & ~VK_EXTENDED, MAPVK_VK_TO_VSC, UsLayout());
    u32 vk = MapVirtualKeyA(scan, MAPVK_VSC_TO_VK);
    return MapVirtualKeyA(vk, MAPVK_VK_TO_CHAR);
}

int InputKeyIsToggled(u32 key) {
    if (key != KEY_CAPS_LOCK) {
        ASSERT_SWITCH(key);
        return 0;
    }
    return GetKeyState(VK_CAPITAL) & 1;
}

int InputKeyIsPressed(u32 key) {
    if (key != KEY_SHIFT) {
        ASSERT_SWITCH(key);
        return 0;
    }
    return GetKeyState(VK_SHIFT) < 0 ? 1 : 0;
}

int InputKeyIsDownAsync(u32 key) {
    int vk;
    switch (key) {
    case KEY_ALT: vk = VK_MENU; break;
    case KEY_CONTROL: vk = VK_CONTROL; break;
    case KEY_SHIFT: vk = VK_SHIFT; break;
    case KEY_SPACE: vk = VK_SPACE; break;
    case KEY_RIGHT: vk = VK_RIGHT; break;
    default: ASSERT_SWITCH(key); return 0;
    }
    // Bit 15 is the current state. The low bit concerns presses since an earlier call and must not
    // count as down.
    return (GetAsyncKeyState(vk) & 0x8000) ? 1 : 0;
}

// ---- Mouse -------------------------------------------------------------------------------------

int InputCursorClipAndCenter(POINT* basis) {
    HWND focus = GetFocus();
    RECT rect;
    if (!GetClientRect(focus, &rect))
        return 0;
    POINT origin = {0, 0};
    MapWindowPoints(focus, nullptr, &origin, 1);
    rect.left += origin.x;
    rect.right += origin.x;
    rect.top += origin.y;
    rect.bottom += origin.y;
    // The clip is applied before basis is checked, so it stays in force even when a null basis
    // makes the call return 0. An 800 x 600 client area at (100, 50) is centred on (500, 350).
    ClipCursor(&rect);
    if (!ASSERT(basis))
        return 0;
    basis->x = (rect.left + rect.right) / 2;
    basis->y = (rect.top + rect.bottom) / 2;
    SetCursorPos(basis->x, basis->y);
    return 1;
}

int InputMouseRelativeBegin() {
    if (s_relative)
        return 1;
    // The position is saved first because centring moves the cursor.
    if (!GetCursorPos(&s_savedCursor) || !InputCursorClipAndCenter(&s_basis))
        return 0;
    // ShowCursor keeps a counter, so each hide needs exactly one show. The s_relative checks here
    // and in InputMouseRelativeEnd keep them paired.
    ShowCursor(false);
    s_relative = true;
    return 1;
}

void InputMouseRelativeEnd() {
    if (!s_relative)
        return;
    // The clip goes first: a cursor kept inside it could not return to a saved position
    // outside the window.
    ClipCursor(nullptr);
    SetCursorPos(s_savedCursor.x, s_savedCursor.y);
    s_relative = false;
    ShowCursor(true);
}

bool InputMouseIsRelative() { return s_relative; }
