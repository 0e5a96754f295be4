/*
 * Keeps one handler list per event id, sorted from high to low priority, and calls the handlers in
 * that order. A running dispatch marks its place with a cursor node linked into the same list, so
 * handlers may add or remove handlers, themselves included, while it runs. Add, remove and lookup
 * therefore have to tell cursors from real handlers. There is no locking here, so callers must
 * keep access to a dispatcher sequential.
 */
#include "Engine/Event/EvtDispatch.h"

#include <cstddef>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace Event {

namespace {

void NodeFree(HandlerNode* node) {
    node->~HandlerNode();
    MemFree(node);
}

}  // namespace

EventDispatcher::EventDispatcher() {
    for (TList<HandlerNode>& list : m_handler)
        list.SetLinkOffset(static_cast<int>(offsetof(HandlerNode, link)));
}

EventDispatcher::~EventDispatcher() {
    for (TList<HandlerNode>& list : m_handler) {
        // Ends because destroying a node also unlinks it, which brings up a new head. No dispatch
        // may be running, as its cursor lives on the stack and must not reach MemFree.
        while (HandlerNode* node = list.Head())
            NodeFree(node);
    }
}

void EventDispatcherAdd(EventDispatcher* dispatcher, u32 id, EventHandler handler, i32 priority) {
    if (!ASSERT(id < arrsize(dispatcher->m_handler)))
        return;
    void* block = MemAlloc(sizeof(HandlerNode), false, "Engine\\Event\\EvtDispatch", __LINE__);
    auto* node = new (block) HandlerNode;
    node->cursor = 0;
    node->handler = handler;
    node->priority = priority;
    // Before the first handler of lower priority, so equal priorities keep their order;
    // the cursors of running dispatches are skipped.
    TList<HandlerNode>& list = dispatcher->m_handler[id];
    HandlerNode* before = list.Head();
    // With A(5), cursor, B(3), a new priority 5 lands before B and still runs in this dispatch; a
    // priority 9 lands before A and waits for the next.
    while (before && (before->cursor || before->priority >= priority))
        before = list.Next(before);
    list.Link(node, LIST_LINK_BEFORE, before);
}

void EventDispatcherRemove(EventDispatcher* dispatcher, u32 id, EventHandler handler) {
    if (!ASSERT(id < arrsize(dispatcher->m_handler)))
        return;
    TList<HandlerNode>& list = dispatcher->m_handler[id];
    for (HandlerNode* node = list.Head(); node; node = list.Next(node)) {
        if (!node->cursor && node->handler == handler) {
            // Removes one registration per call, so a handler added twice needs two removals.
            NodeFree(node);
            return;
        }
    }
}

bool EventDispatcherHas(const EventDispatcher* dispatcher, u32 id, EventHandler handler) {
    if (!ASSERT(id < arrsize(dispatcher->m_handler)))
        return false;
    const TList<HandlerNode>& list = dispatcher->m_handler[id];
    for (const HandlerNode* node = list.Head(); node; node = list.Next(node)) {
        if (!node->cursor && node->handler == handler)
            return true;
    }
    return false;
}

void EventDispatch(EventDispatcher* dispatcher, u32 flags, u32 id, u32 bytes, const void* payload, void* extra) {
    if (!ASSERT(id < arrsize(dispatcher->m_handler)))
        return;
    i32 stop = 0;
    EventMsg msg{flags, id, bytes, &stop, extra};
    TList<HandlerNode>& list = dispatcher->m_handler[id];
    HandlerNode cursor;
    cursor.cursor = 1;
    cursor.handler = nullptr;
    cursor.priority = 0;
    list.Link(&cursor, LIST_LINK_AFTER, nullptr);
    for (;;) {
        HandlerNode* node = list.Next(&cursor);
        if (!node)
            break;
        ASSERT(node != &cursor);
        // Step past the node before calling it: the handler may free its own node, so node is not
        // touched after the call.
        list.Link(&cursor, LIST_LINK_AFTER, node);
        if (!node->cursor) {
            node->handler(&msg, payload);
            if (stop)
                break;
        }
    }
    list.Unlink(&cursor);
}

}  // namespace Event
