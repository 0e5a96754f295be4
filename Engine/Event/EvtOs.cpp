/*
 * Turns window input into engine events and answers questions about input state. EventOsPump
 * drains the window messages, then passes each input record to EventOsTranslate, which updates
 * s_osState and posts the resulting events. When those events are later dispatched or replayed,
 * EventOsTrack copies their effect into s_asyncState, which the key, button, mouse and window size
 * queries read. Relative mouse mode touches both: its start is checked against each state, and
 * s_relativeButtons then changes how button, move and wheel records are translated.
 */
#include "Engine/Event/EvtOs.h"

#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Event/EvtIds.h"
#include "Engine/Input/InputApi.h"
#include "Platform/User/User.h"

#include <cstring>
#include <limits>

using namespace Event;

namespace {

// Input as of the last translated record. It decides which records become events: repeated presses
// of a held button, releases of keys or buttons not held and moves to the same place are dropped.
struct OsState {
    CBitArray keys;
    float lastX = 0.0f, lastY = 0.0f;
    u32 buttons = 0;
    u32 width = 0, height = 0;
};

// Input as of the last tracked event. Events wait in the queue between translation and dispatch,
// so this can lag behind s_osState; the two are never copied into each other.
struct AsyncState {
    CBitArray keys;
    float mouseX = 0.0f, mouseY = 0.0f;
    u32 buttonState = 0;
    u32 width = 0, height = 0;
};

OsState s_osState;
// One bit for each button that holds relative mode; non-zero means the mode is on.
u32 s_relativeButtons = 0;
AsyncState s_asyncState;
// The input method's last reported state (event 14): open flag and indicator variant, and
// its language.
u32 s_imeCode = 0, s_imeParam = 0;

// Reads the key state at translation time. A negative state means the key is down; the toggle bit
// alone does not make it negative.
u32 Modifiers() {
    u32 m = 0;
    if (Platform::GetKeyState(Platform::VK_MENU) < 0)
        m |= EVENT_MODIFIER_ALT;
    if (Platform::GetKeyState(Platform::VK_CONTROL) < 0)
        m |= EVENT_MODIFIER_CONTROL;
    if (Platform::GetKeyState(Platform::VK_SHIFT) < 0)
        m |= EVENT_MODIFIER_SHIFT;
    return m;
}

// Turns pixels into a fraction of the window, for positions and motions alike: 320 in a width of
// 1280 gives 0.25. The size is 0 until the first resize record, and the result is then 0 instead
// of a division by zero.
float Normalise(i32 v, u32 size) { return size ? static_cast<float>(v) / static_cast<float>(size) : 0.0f; }

// The modifiers are a parameter because releases made up on deactivation carry none, whatever keys
// are down at that moment.
void PostKey(EventQueue* queue, u32 id, u32 key, u32 keyData, u32 modifiers) {
    EventKeyPayload p = {key, (keyData & Platform::KF_REPEAT_BIT) ? EVENT_KEY_REPEAT : 0, keyData, modifiers};
    EventQueuePost(queue, id, sizeof(p), &p);
}

void PostMouse(EventQueue* queue, u32 id, i32 button, u32 click, float x, float y, u32 buttons) {
    EventMousePayload p = {button, click, x, y, buttons, Modifiers()};
    EventQueuePost(queue, id, sizeof(p), &p);
}

void PostU32(EventQueue* queue, u32 id, u32 value) { EventQueuePost(queue, id, sizeof(value), &value); }

void PostWords3(EventQueue* queue, u32 id, const InputOsMsg* m) {
    u32 words[3] = {static_cast<u32>(m->x), m->code, m->param};
    EventQueuePost(queue, id, sizeof(words), words);
}

// The range test comes first so that the bit array is never asked about a key it has no place for;
// such a key counts as not held.
bool KeyHeld(u32 key) { return key < KEYS && s_osState.keys.Get(key); }

// The input method's block events: a header of words, one or two of which count the
// bytes that follow it.
void PostBlock(EventQueue* queue, u32 id, const InputOsMsg* m) {
    const u8* block = static_cast<const u8*>(m->data);
    if (!block)
        return;
    u32 words[8];
    switch (m->type) {
    case INPUT_OS_IME_CANDIDATE_CHANGE:
    case INPUT_OS_IME_CANDIDATE_OPEN:
        memcpy(words, block, 32);
        EventQueuePost2(queue, id, 32, block, words[7], block + 32);
        break;
    case INPUT_OS_IME_READING:
        memcpy(words, block, 16);
        EventQueuePost2(queue, id, 16, block, words[3], block + 16);
        break;
    // Words 6 and 7 each count a part of the trailing bytes. The event gets a ninth word with
    // their sum: counts of 10 and 4 give 14, so the payload is 36 + 14 = 50 bytes.
    case INPUT_OS_IME_EDIT: {
        u32 head[9];
        memcpy(head, block, 32);
        head[8] = head[6] + head[7];
        EventQueuePost2(queue, id, sizeof(head), head, head[8], block + 32);
        break;
    }
    default:
        break;
    }
}

}  // namespace

void EventOsPump(EventQueue* queue) {
    int quit = 0;
    while (!quit && InputPumpMessage(&quit)) {
    }
    for (;;) {
        InputOsMsg msg = {};
        if (!InputMsgGet(&msg))
            break;
        EventOsTranslate(&msg, queue);
    }
    // Posted last, because the queue refuses every message after DESTROY: input that came before
    // the quit still gets through.
    if (quit)
        EventQueuePost(queue, DESTROY, 0, nullptr);
}

void EventOsTranslate(const InputOsMsg* m, EventQueue* queue) {
    switch (m->type) {
    case INPUT_OS_CHAR:
    case INPUT_OS_IME_CHAR: {
        EventKeyPayload p = {m->code & 0xFFFF, (m->param & Platform::KF_REPEAT_BIT) ? EVENT_KEY_REPEAT : 0, m->param,
                             Modifiers()};
        EventQueuePost(queue, m->type == INPUT_OS_CHAR ? u32(CHAR) : 13u, sizeof(p), &p);
        break;
    }
    case INPUT_OS_DEVICE_CHANGE:
    case INPUT_OS_TIMER:
        break;
    case INPUT_OS_DEVICE_8000:
        EventQueuePost(queue, EVENT_DEVICE_8000, 0, nullptr);
        break;
    case INPUT_OS_DEVICE_8001:
        EventQueuePost(queue, EVENT_DEVICE_8001, 0, nullptr);
        break;
    case INPUT_OS_IME_CANDIDATE_CHANGE:
        PostBlock(queue, 10, m);
        break;
    case INPUT_OS_IME_CANDIDATE_OPEN:
        PostBlock(queue, 12, m);
        break;
    case INPUT_OS_IME_CANDIDATE_CLOSE:
        EventQueuePost(queue, 11, 0, nullptr);
        break;
    case INPUT_OS_IME_STATE:
        // Stored at translation, so EventGetImeCode and EventGetImeParam already give the new
        // state before the event is dispatched.
        EventSetImeState(m->code, m->param);
        PostWords3(queue, 14, m);
        break;
    case INPUT_OS_IME_READING:
        PostBlock(queue, 15, m);
        break;
    case INPUT_OS_IME_READING_CLOSE:
        EventQueuePost(queue, 16, 0, nullptr);
        break;
    case INPUT_OS_IME_SELECTION:
        PostWords3(queue, 17, m);
        break;
    case INPUT_OS_IME_EDIT:
        PostBlock(queue, 18, m);
        break;
    case INPUT_OS_KEY_DOWN:
        if (m->code < KEYS)
            s_osState.keys.Set(m->code, true);
        PostKey(queue, KEYDOWN, m->code, m->param, Modifiers());
        break;
    case INPUT_OS_KEY_UP:
        if (!KeyHeld(m->code)) {
            // Windows delivers only the release of Print Screen; any other release of a
            // key never seen going down (held before the program started) is dropped.
            if (m->code != KEY_PRINT_SCREEN)
                break;
            s_osState.keys.Set(m->code, true);
            // The made-up press has key data 0, so it is not marked as a repeat, and the real
            // release follows it directly.
            PostKey(queue, KEYDOWN, m->code, 0, Modifiers());
        }
        s_osState.keys.Set(m->code, false);
        PostKey(queue, EVENT_KEY_RELEASE, m->code, m->param, Modifiers());
        break;
    case INPUT_OS_FOCUS_LOST:
        EventQueuePost(queue, EVENT_FOCUS_LOST, 0, nullptr);
        break;
    case INPUT_OS_BUTTON_DOWN: {
        // The limit of 32 keeps the shift within the mask. A second press of a button already down
        // posts nothing.
        if (m->code >= 32 || (s_osState.buttons & (1u << m->code)))
            break;
        float x, y;
        if (s_relativeButtons) {
            // There is no position to report in relative mode. Infinity is also stored as the last
            // position, so the next absolute move differs from it and is posted.
            x = y = std::numeric_limits<float>::infinity();
        } else {
            x = Normalise(m->x, s_osState.width);
            // Window y grows downwards and event y upwards: 180 in a height of 720 gives 1 - 0.25
            // = 0.75. An unknown height gives 0, not 1.
            y = s_osState.height ? 1.0f - Normalise(m->y, s_osState.height) : 0.0f;
        }
        s_osState.lastX = x;
        s_osState.lastY = y;
        s_osState.buttons |= 1u << m->code;
        PostMouse(queue, MOUSEDOWN, static_cast<i32>(m->code), m->param, x, y, s_osState.buttons);
        break;
    }
    case INPUT_OS_MOUSE_LEAVE:
        EventQueuePost(queue, MOUSELEAVE, 0, nullptr);
        break;
    case INPUT_OS_MOUSE_MOVE: {
        if (s_relativeButtons) {
            // In this mode x and y hold motion, not a position. Moving up 72 pixels in a height of
            // 720 gives +0.1. The last position stays untouched, so the release of the button that
            // began the mode can still report it.
            float dx = Normalise(m->x, s_osState.width);
            float dy = -Normalise(m->y, s_osState.height);
            PostMouse(queue, MOUSEDELTA, BUTTON_NONE, 0, dx, dy, s_osState.buttons);
            break;
        }
        float x = Normalise(m->x, s_osState.width);
        float y = s_osState.height ? 1.0f - Normalise(m->y, s_osState.height) : 0.0f;
        // An exact comparison is enough: the same pixel in the same window size always gives the
        // same fraction.
        if (x == s_osState.lastX && y == s_osState.lastY)
            break;
        s_osState.lastX = x;
        s_osState.lastY = y;
        PostMouse(queue, MOUSEMOVE, BUTTON_NONE, 0, x, y, s_osState.buttons);
        break;
    }
    case INPUT_OS_BUTTON_UP: {
        // Drops releases without a recorded press, including those that arrive after a lost
        // capture has already released the button.
        if (m->code >= 32 || !(s_osState.buttons & (1u << m->code)))
            break;
        u32 bit = 1u << m->code;
        if (s_relativeButtons & bit) {
            s_relativeButtons &= ~bit;
            // When the last such button goes up, the end of the mode is posted ahead of the
            // MOUSEUP.
            if (!s_relativeButtons)
                EventOsMouseRelativeEnd(queue);
            else
                PostU32(queue, EVENT_MOUSE_RELATIVE, 1);
        } else {
            s_osState.lastX = Normalise(m->x, s_osState.width);
            s_osState.lastY = s_osState.height ? 1.0f - Normalise(m->y, s_osState.height) : 0.0f;
        }
        // Cleared before posting, since the payload's mask describes the buttons after the event.
        s_osState.buttons &= ~bit;
        PostMouse(queue, MOUSEUP, static_cast<i32>(m->code), 0, s_osState.lastX, s_osState.lastY, s_osState.buttons);
        break;
    }
    case INPUT_OS_CAPTURE_LOST:
        if (s_relativeButtons) {
            InputMouseRelativeEnd();
            s_relativeButtons = 0;
            PostU32(queue, EVENT_MOUSE_RELATIVE, 1);
        }
        // Releases every held button at the last known position, since their own release records
        // may not come. Each event already carries an empty mask.
        for (u32 b = 0; b < BUTTONS; ++b)
            if (s_osState.buttons & (1u << b))
                PostMouse(queue, MOUSEUP, static_cast<i32>(b), 0, s_osState.lastX, s_osState.lastY, 0);
        s_osState.buttons = 0;
        break;
    case INPUT_OS_WHEEL: {
        if (s_relativeButtons)
            break;
        float x = Normalise(m->x, s_osState.width);
        float y = s_osState.height ? 1.0f - Normalise(m->y, s_osState.height) : 0.0f;
        // Stored so that a move record for the same spot after the wheel turn is not posted again.
        s_osState.lastX = x;
        s_osState.lastY = y;
        PostMouse(queue, MOUSEWHEEL, static_cast<i32>(m->code), 0, x, y, s_osState.buttons);
        break;
    }
    case INPUT_OS_MOVED: {
        i32 xy[2] = {m->x, m->y};
        EventQueuePost(queue, EVENT_MOVED, sizeof(xy), xy);
        break;
    }
    case INPUT_OS_APP_ACTIVE:
        PostU32(queue, EVENT_APP_ACTIVE, m->code ? 1 : 0);
        break;
    case INPUT_OS_ACTIVATE:
        // Only deactivation matters here. Each held key gets a release with no key data or
        // modifiers, so it does not stay down in s_asyncState once the event is dispatched.
        if (m->code)
            break;
        for (u32 key = 0; key < KEYS; ++key)
            if (s_osState.keys.Get(key))
                PostKey(queue, EVENT_KEY_RELEASE, key, 0, 0);
        s_osState.keys.Clear();
        break;
    case INPUT_OS_FOCUS_GAINED:
        EventQueuePost(queue, EVENT_FOCUS_GAINED, 0, nullptr);
        break;
    case INPUT_OS_RESIZED: {
        // The new size must be stored before later mouse records, which are divided by it.
        s_osState.width = static_cast<u32>(m->x);
        s_osState.height = static_cast<u32>(m->y);
        u32 size[2] = {s_osState.width, s_osState.height};
        EventQueuePost(queue, EVENT_RESIZED, sizeof(size), size);
        break;
    }
    case INPUT_OS_PEN: {
        // The low byte of the code is the cursor and bit 8 the eraser flag: 0x102 gives cursor 2,
        // eraser 1. A param of 65535 is full pressure, 1.0.
        EventPenPayload p = {m->code & 0xFF, (m->code >> 8) & 1, static_cast<float>(m->param) / 65535.0f};
        EventQueuePost(queue, EVENT_PEN, sizeof(p), &p);
        break;
    }
    default:
        break;
    }
    // Translation owns the record's data block. The queue has copied what it needs by now, and the
    // cases leave by break, never by return, so that this line is reached.
    if (m->data)
        MemFree(m->data);
}

// The data must hold the full payload of the id. MOUSEDELTA is not followed, so the tracked
// position stands still while relative motion arrives.
void EventOsTrack(u32 id, const void* data) {
    switch (id) {
    case KEYDOWN:
    case EVENT_KEY_RELEASE: {
        EventKeyPayload p;
        memcpy(&p, data, sizeof(p));
        // Replayed recordings are outside data: a key number out of range is ignored.
        if (p.key < KEYS)
            s_asyncState.keys.Set(p.key, id == KEYDOWN);
        break;
    }
    case MOUSEDOWN:
    case MOUSEMOVE:
    case MOUSEUP:
    case MOUSEWHEEL: {
        EventMousePayload p;
        memcpy(&p, data, sizeof(p));
        s_asyncState.mouseX = p.x;
        s_asyncState.mouseY = p.y;
        s_asyncState.buttonState = p.buttons;
        break;
    }
    case EVENT_RESIZED: {
        u32 size[2];
        memcpy(size, data, sizeof(size));
        s_asyncState.width = size[0];
        s_asyncState.height = size[1];
        break;
    }
    default:
        break;
    }
}

// Several buttons can hold the mode: each accepted request adds a bit, and releasing one button
// leaves the mode on for the others.
void EventOsMouseRelativeBegin(u32 button, EventQueue* queue) {
    // Scripts call this: without a button held as far as dispatched events go, or for a
    // button not held now, the request is refused.
    if (!s_asyncState.buttonState || button >= BUTTONS || !(s_osState.buttons & (1u << button)))
        return;
    if (!InputMouseRelativeBegin())
        return;
    s_relativeButtons |= 1u << button;
    PostU32(queue, EVENT_MOUSE_RELATIVE, 0);
}

// Drops all holding buttons at once and posts the end event whether or not the mode was on.
void EventOsMouseRelativeEnd(EventQueue* queue) {
    InputMouseRelativeEnd();
    s_relativeButtons = 0;
    PostU32(queue, EVENT_MOUSE_RELATIVE, 1);
}

bool EventIsKeyDown(u32 key) { return key < KEYS && s_asyncState.keys.Get(key); }

bool EventIsButtonDown(u32 button) { return button < BUTTONS && (s_asyncState.buttonState & (1u << button)); }

// Asks the input layer directly, so unlike EventIsKeyDown the answer does not follow the
// dispatched events.
bool EventIsKeyToggled(u32 key) { return ASSERT(key < KEYS) && InputKeyIsToggled(key); }

void EventGetMousePos(float* x, float* y) {
    *x = s_asyncState.mouseX;
    *y = s_asyncState.mouseY;
}

void EventGetWindowSize(u32* width, u32* height) {
    *width = s_asyncState.width;
    *height = s_asyncState.height;
}

u32 EventGetImeCode() { return s_imeCode; }

u32 EventGetImeParam() { return s_imeParam; }

void EventSetImeState(u32 code, u32 param) {
    s_imeCode = code;
    s_imeParam = param;
}

void EventOsReset() {
    // Must come before the mask is cleared, as the mask alone tells that the mode is on. No event
    // is posted.
    if (s_relativeButtons)
        InputMouseRelativeEnd();
    s_osState.keys.Clear();
    s_osState = {};
    s_asyncState.keys.Clear();
    s_asyncState = {};
    s_relativeButtons = 0;
    EventSetImeState(0, 0);
}
