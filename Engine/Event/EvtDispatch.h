// Handler dispatch: one handler list per event id. Handlers run by descending
// priority, equal priorities in registration order; a handler ends the dispatch of its
// event by writing a non-zero stop word. Handlers may register and unregister handlers
// and dispatch further events while a dispatch runs: each dispatch walks its list with
// a cursor node that it moves past each handler before calling it.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Engine/Event/EvtIds.h"

enum EventMsgFlags : u32 {
    EVENT_MSG_REPLAYED = 1,  // the event is played back
    EVENT_MSG_SOURCE = 2,    // the event was produced live
};

struct EventMsg {
    u32 flags;
    u32 id;
    u32 bytes;
    i32* stop;    // write non-zero to end the dispatch of this event
    void* extra;  // EVENT_STEP: the u64 step checksum; otherwise null
};

// The payload is null for events without one.
using EventHandler = void (*)(const EventMsg* msg, const void* payload);

namespace Event {

struct HandlerNode {
    u32 cursor;  // 0 for a handler, 1 for a dispatch cursor
    EventHandler handler;
    i32 priority;
    TLink<HandlerNode> link;
};

struct EventDispatcher {
    EventDispatcher();
    // Frees every handler node, list by list.
    ~EventDispatcher();
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    TList<HandlerNode> m_handler[EVENTS];
};

void EventDispatcherAdd(EventDispatcher* dispatcher, u32 id, EventHandler handler, i32 priority);
// Removes the first registration of the handler; nothing when there is none.
void EventDispatcherRemove(EventDispatcher* dispatcher, u32 id, EventHandler handler);
// Whether the handler is registered for the id.
bool EventDispatcherHas(const EventDispatcher* dispatcher, u32 id, EventHandler handler);
void EventDispatch(EventDispatcher* dispatcher, u32 flags, u32 id, u32 bytes, const void* payload, void* extra);

}  // namespace Event
