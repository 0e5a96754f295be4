// The door through which the render window's messages enter the engine. The window's
// procedure hands every message to InputMsgPush, which appends it unchanged as a raw
// record to a FIFO; the event system's OS layer drains the FIFO with InputMsgGet, which
// translates raw records into InputOsMsg records (keys, characters, buttons, moves,
// wheel, focus, activation, move, size, device notices).
//
// Also here: the key table (physical keys, named by their place on a US keyboard, to the
// engine's 117 key codes and back to characters), mouse capture while buttons are held,
// mouse-leave tracking, the relative mouse mode (cursor hidden, clipped and re-centred,
// motion reported as deltas), one step of the thread's message pump and a few key-state
// queries. All of it runs on the thread that owns the render window; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Platform/User/User.h"

// ---- Engine key codes --------------------------------------------------------------------------
constexpr u32 KEYS = 117;
enum InputKey : u32 {
    KEY_ALT = 0,
    KEY_CONTROL = 1,
    KEY_SHIFT = 2,
    KEY_CAPS_LOCK = 5,
    KEY_PRINT_SCREEN = 16,
    KEY_BACKSPACE = 18,
    KEY_DELETE = 19,
    KEY_RETURN = 20,
    KEY_SPACE = 21,
    KEY_TAB = 22,
    KEY_END = 23,
    KEY_HOME = 24,
    KEY_INSERT = 25,
    KEY_PAGEDOWN = 26,
    KEY_PAGEUP = 27,
    KEY_DOWN = 28,
    KEY_LEFT = 29,
    KEY_RIGHT = 30,
    KEY_UP = 31,
    KEY_F1 = 32,
    KEY_F4 = 35,
    INPUT_KEY_UNKNOWN = 116,  // any key outside the table
};
// Bit 31 of a table entry's virtual key: the same key with the extended-key flag.
constexpr u32 VK_EXTENDED = 0x80000000u;
constexpr unsigned INPUT_KEY_PAIRS = 110;

// ---- Records -----------------------------------------------------------------------------------
// One window message as the window procedure received it.
struct InputRawMsg {
    Platform::HWND window;
    u32 message;
    u32 wParam;
    u32 lParam;
    // A heap block the input method attaches (candidate list, reading string); passes to
    // the translated record's data.
    void* extra;
};

// Private message numbers: the render device's notices and the input method's records.
enum : u32 {
    INPUT_MSG_DEVICE_8000 = 0x8000,
    INPUT_MSG_DEVICE_8001 = 0x8001,
    INPUT_MSG_IME_FIRST = 0x8002,
    INPUT_MSG_IME_CHAR = 0x8003,
    INPUT_MSG_IME_LAST = 0x800A,
};

enum InputOsMsgType : u32 {
    INPUT_OS_CHAR = 0,
    INPUT_OS_DEVICE_CHANGE = 1,
    INPUT_OS_DEVICE_8000 = 2,
    INPUT_OS_DEVICE_8001 = 3,
    INPUT_OS_IME_CANDIDATE_CHANGE = 4,
    INPUT_OS_IME_CANDIDATE_OPEN = 5,
    INPUT_OS_IME_CANDIDATE_CLOSE = 6,
    INPUT_OS_IME_CHAR = 7,
    INPUT_OS_IME_STATE = 8,
    INPUT_OS_IME_READING = 9,
    INPUT_OS_IME_READING_CLOSE = 10,
    INPUT_OS_IME_SELECTION = 11,
    INPUT_OS_IME_EDIT = 12,
    INPUT_OS_KEY_DOWN = 13,
    INPUT_OS_KEY_UP = 14,
    INPUT_OS_FOCUS_LOST = 15,
    INPUT_OS_BUTTON_DOWN = 16,
    INPUT_OS_MOUSE_LEAVE = 17,
    INPUT_OS_MOUSE_MOVE = 18,
    INPUT_OS_BUTTON_UP = 19,
    INPUT_OS_CAPTURE_LOST = 20,
    INPUT_OS_WHEEL = 21,
    INPUT_OS_MOVED = 22,
    INPUT_OS_APP_ACTIVE = 23,
    INPUT_OS_ACTIVATE = 24,
    INPUT_OS_FOCUS_GAINED = 25,
    INPUT_OS_RESIZED = 26,
    INPUT_OS_TIMER = 27,
    INPUT_OS_PEN = 28,
};

// One translated record; words a type does not use are zero.
struct InputOsMsg {
    u32 type;
    i32 x;
    i32 y;
    u32 code;
    u32 param;
    void* data;  // a block from the input method; the OS layer frees it after posting
};

// The FIFO of raw records. Records not read survive the frame they arrived in and the
// next one (Swap drops them after that).
class CInputFifo {
public:
    CInputFifo() { m_data.SetGrowStep(4096); }
    void Put(u32 size, const void* record, bool close);
    int Get(u32 size, void* out);
    // Once per frame; *closed is set when a close record was dropped unread.
    void Swap(bool* closed);
    u32 Count() const { return m_data.Count(); }
    // Empties the FIFO and gives its storage back.
    void Free();

private:
    TFArray<u8> m_data;
    u32 m_size = 0;
    u32 m_read = 0;
    i32 m_close = -1;
    u32 m_frameMark[2] = {0, 0};
    u32 m_half = 0;
};

// ---- Messages ----------------------------------------------------------------------------------
// From the render window's procedure, for every message. Returns nonzero when the default
// window procedure must not see the message.
int InputMsgPush(Platform::HWND window, u32 message, u32 wParam, u32 lParam);
int InputMsgPushRaw(const InputRawMsg* record);
// The next translated record: 1, or 0 when the FIFO is empty (osMsg untouched).
int InputMsgGet(InputOsMsg* osMsg);
int InputMsgGetRaw(InputRawMsg* record);
// 1 and a filled record, or 0 when the message produces nothing.
int InputMsgTranslate(const InputRawMsg* raw, InputOsMsg* osMsg);
// Once per presented frame: ages the FIFO; a close record dropped unread destroys the window.
void InputWindowCloseCheck(Platform::HWND window);
// One step of the thread's message pump: 0 when nothing was waiting, else 1 (*quit = 1
// when the message was WM_QUIT).
int InputPumpMessage(int* quit);
// Empties the FIFO and forgets the mouse state: for tests and after the window's end.
void InputReset();
// Start-up step: the FIFO's storage is given back on the exit stack, before the leak report.
void InputStartup();

// ---- Keys --------------------------------------------------------------------------------------
// The engine key of a key message: its place on a US keyboard (scan code and extended flag).
u32 InputKeyFromMsg(u32 wParam, u32 lParam);
// The character the key types in the current layout; 0 when none.
u32 InputKeyToChar(u32 key);
// The key-state queries are for the engine's own code, which asks only for the keys
// named; any other key is an assertion ("No valid case for switch variable 'key'").
// Caps Lock (key 5) is toggled.
int InputKeyIsToggled(u32 key);
// Shift (key 2) is down as of the last message taken.
int InputKeyIsPressed(u32 key);
// Down right now, for Alt, Control, Shift, Space and Right (keys 0, 1, 2, 21, 30).
int InputKeyIsDownAsync(u32 key);
inline bool InputIsControlChar(u32 c) { return c < 32 || c == 127; }

// ---- Mouse -------------------------------------------------------------------------------------
// Clips the cursor to the focus window's client area and centres it there (the centre
// goes to basis). 0 when the focus window has no client area.
int InputCursorClipAndCenter(Platform::POINT* basis);
int InputMouseRelativeBegin();
void InputMouseRelativeEnd();
bool InputMouseIsRelative();
