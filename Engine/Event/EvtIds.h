// Event ids and their payloads. Ids below EVENTS can be dispatched to handlers; the
// record ids (EVENT_SIGNAL, EVENT_CHECKSUM) travel through queues and recordings only.
// Payload sizes are fixed per id except for EVENT_CREATE, EVENT_POST and some of the
// input-method ids, whose size travels with the event.
#pragma once

#include "Core/Basics/Types.h"

enum EventId : u32 {
    EVENT_APP_ACTIVE = 0,          // u32 1 became active, 0 became inactive
    ADVANCE = 1,                   // u32 real milliseconds since the previous step, 0-600000
    EVENT_STEP = 2,                // u32 as the step's ADVANCE; extra word: the u64 step checksum
    CHAR = 3,                      // EventKeyPayload (16 bytes)
    EVENT_CREATE = 4,              // EventCreateHeader followed by the creation data
    EVENT_MOUSE_RELATIVE = 5,      // u32 0 relative mode began, 1 it ended
    DESTROY = 6,                   // no payload
    EVENT_CHECKSUM_MISMATCH = 7,   // EventChecksumMismatchPayload
    EVENT_DEVICE_8000 = 8,         // no payload
    EVENT_DEVICE_8001 = 9,         // no payload
    EVENT_IME_FIRST = 10,          // 10-18: input-method events
    EVENT_IME_LAST = 18,
    EVENT_INIT = 19,               // u32 init parameter of the creator
    KEYDOWN = 20,                  // EventKeyPayload
    EVENT_KEY_RELEASE = 21,        // EventKeyPayload
    EVENT_FOCUS_LOST = 22,         // no payload
    MOUSEDELTA = 23,               // EventMousePayload (24 bytes)
    MOUSEDOWN = 24,
    MOUSELEAVE = 25,               // no payload
    MOUSEMOVE = 26,
    MOUSEUP = 27,
    MOUSEWHEEL = 28,
    EVENT_MOVED = 29,              // i32 x, i32 y of the client area
    EVENT_POST = 30,               // EventPostHeader followed by the posted bytes
    EVENT_FOCUS_GAINED = 31,       // no payload
    EVENT_RESIZED = 32,            // u32 width, u32 height of the client area
    EVENT_PLAYBACK_END = 33,       // no payload
    EVENT_TIMER = 34,              // EventTimerPayload; handlers cannot be registered for it
    EVENT_PEN = 35,                // EventPenPayload (12 bytes)
    EVENT_SIGNAL = 36,             // u32 signal index (record only)
    EVENT_CHECKSUM = 37,           // u64 step checksum (record only)
};

// Ids 0-35 can be dispatched.
constexpr int EVENTS = 36;

// The size a payload of the id always has; EVENT_SIZE_VAR when it travels with the event.
constexpr u32 EVENT_SIZE_VAR = 0xFFFFFFFF;
constexpr u32 EVENT_PAYLOAD_SIZE[] = {
    4, 4, 4, 16, EVENT_SIZE_VAR, 4, 0, 16, 0, 0,                                   // 0-9
    EVENT_SIZE_VAR, 0, EVENT_SIZE_VAR, 16, 12, EVENT_SIZE_VAR, 0, 12, EVENT_SIZE_VAR,  // 10-18
    4, 16, 16, 0, 24, 24, 0, 24, 24, 24, 8, EVENT_SIZE_VAR, 0, 8, 0, 8, 12,          // 19-35
    4, 8,                                                                          // 36-37
};
static_assert(sizeof(EVENT_PAYLOAD_SIZE) / sizeof(EVENT_PAYLOAD_SIZE[0]) == 38);

// EVENT_CREATE: this header, then `bytes` bytes of creation data.
struct EventCreateHeader {
    u64 systemTime;    // 100-ns units since 1601-01-01 UTC
    u32 milliseconds;  // real milliseconds at creation
    u32 bytes;
};
static_assert(sizeof(EventCreateHeader) == 16);

// EVENT_POST: this header, then `bytes` bytes.
struct EventPostHeader {
    u32 code;
    u32 channel;
    u32 bytes;
};
static_assert(sizeof(EventPostHeader) == 12);

struct EventTimerPayload {
    u32 param;
    float seconds;  // since the timer was set, in virtual time
};
static_assert(sizeof(EventTimerPayload) == 8);

struct EventChecksumMismatchPayload {
    u64 recorded;
    u64 computed;
};
static_assert(sizeof(EventChecksumMismatchPayload) == 16);
