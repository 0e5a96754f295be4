// The event system's side of the render window: each step of the main context pumps the
// thread's window messages, translates the queued input into engine events posted to
// the main context's queue, and keeps the input state needed for that (keys and buttons
// down, the last mouse position, the window size). A second copy of the input state
// follows the events as they are dispatched or replayed; it answers the scripts'
// isKeyDown and isButtonDown. Everything runs on the render window's thread, unlocked.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Event/EvtQueue.h"

struct InputOsMsg;

constexpr u32 BUTTONS = 5;  // 0 left, 1 middle, 2 right, 3 first extra, 4 second extra
constexpr u32 BUTTON_NONE = 5;

// EVENT_MODIFIERS bits.
enum EventModifiers : u32 {
    EVENT_MODIFIER_ALT = 1,
    EVENT_MODIFIER_CONTROL = 2,
    EVENT_MODIFIER_SHIFT = 4,
};

// CHAR, KEYDOWN, EVENT_KEY_RELEASE and the input method's character (13).
struct EventKeyPayload {
    u32 key;        // engine key; a UTF-16 code unit for characters
    u32 repeat;     // 0x4000 when the key was already down
    u32 keyData;    // the window message's lParam
    u32 modifiers;  // EventModifiers
};
static_assert(sizeof(EventKeyPayload) == 16);
constexpr u32 EVENT_KEY_REPEAT = 0x4000;

// MOUSEDELTA, MOUSEDOWN, MOUSEMOVE, MOUSEUP, MOUSEWHEEL.
struct EventMousePayload {
    i32 button;     // 0-4; BUTTON_NONE for moves and deltas; the signed wheel delta for MOUSEWHEEL
    u32 click;      // 1 for a double-click press
    float x;        // 0 left edge .. 1 right edge; for MOUSEDELTA the motion / width
    float y;        // 1 top edge .. 0 bottom edge; for MOUSEDELTA the motion / height, up positive
    u32 buttons;    // button mask after the event
    u32 modifiers;  // EventModifiers
};
static_assert(sizeof(EventMousePayload) == 24);

struct EventPenPayload {
    u32 cursor;
    u32 eraser;
    float pressure;  // 0..1
};
static_assert(sizeof(EventPenPayload) == 12);

// One step of the main context: pumps the window messages and posts their events.
void EventOsPump(Event::EventQueue* queue);
// Posts the events of one translated record.
void EventOsTranslate(const InputOsMsg* osMsg, Event::EventQueue* queue);
// For every event a context dispatches, replays or makes itself.
void EventOsTrack(u32 id, const void* data);
// Starts relative mouse mode for a held button (ignored when no button is held).
void EventOsMouseRelativeBegin(u32 button, Event::EventQueue* queue);
void EventOsMouseRelativeEnd(Event::EventQueue* queue);

// As of the dispatched events; false for keys and buttons out of range, which scripts
// may pass (event.isKeyDown, event.isButtonDown), so no assertion.
bool EventIsKeyDown(u32 key);
bool EventIsButtonDown(u32 button);
// Caps Lock only (InputKeyIsToggled); only the engine's code asks, so a key of KEYS or
// above is an assertion ("key < KEYS").
bool EventIsKeyToggled(u32 key);
void EventGetMousePos(float* x, float* y);
void EventGetWindowSize(u32* width, u32* height);

// The input method's state as last translated (event 14, its second and third words): the
// code is 0 while the input method is closed, else 1 with the indicator variant in bits
// 16-31; the param is its language (IME_LANG_*). Both 0 until one is reported.
u32 EventGetImeCode();
u32 EventGetImeParam();
void EventSetImeState(u32 code, u32 param);

// Forgets both input states, the input method's state and the relative mode: for tests.
void EventOsReset();
