/*
 * Keeps two lists of heap records, one for engine handles and one for reference-counted objects.
 * The public functions pass their own list to the shared templates Add and Remove. Adding only
 * records the resource: it neither duplicates a handle nor takes a reference, and removing closes
 * nothing.
 */
#include "Tools/Services/PythonBindings/PyTracker.h"

#include <cstddef>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

// One record: the resource and its link in the list of its kind.
template <class T>
struct TTracker {
    T resource;
    TLink<TTracker> link;
};
using HandleTracker = TTracker<Handle>;
using InterfaceTracker = TTracker<IRefCount*>;

// Built by the static initialisers, before anything can add a record.
TList<HandleTracker> s_handles = LIST_DECLARE(HandleTracker, link);
TList<InterfaceTracker> s_interfaces = LIST_DECLARE(InterfaceTracker, link);

template <class T>
void Add(TList<TTracker<T>>& list, T resource, const char* tag) {
    // Placement new on MemAlloc memory is why Free runs the destructor by hand and returns the
    // block with MemFree.
    auto* node = new (MemAlloc(sizeof(TTracker<T>), false, tag, __LINE__)) TTracker<T>;
    node->resource = resource;
    list.Link(node);
}

template <class T>
void Free(TTracker<T>* node) {
    node->~TTracker<T>();  // leaves the list
    MemFree(node);
}

template <class T>
void Remove(TList<TTracker<T>>& list, T resource) {
    for (TTracker<T>* node = list.Head(); node; node = list.Next(node)) {
        if (node->resource == resource) {
            Free(node);
            return;
        }
    }
    ASSERT(0);
}

}  // namespace

void PyTrackHandleAdd(Handle handle) { Add(s_handles, handle, "TList<HandleTracker>"); }
void PyTrackHandleRemove(Handle handle) { Remove(s_handles, handle); }
void PyTrackInterfaceAdd(IRefCount* object) { Add(s_interfaces, object, "TList<InterfaceTracker>"); }
void PyTrackInterfaceRemove(IRefCount* object) { Remove(s_interfaces, object); }

void PyTrackShutdown() {
    // Two passes: the records stay linked while the resources go. The freeing loops restart from
    // the head, because Free unlinks the node a walk would step from.
    for (HandleTracker* node = s_handles.Head(); node; node = s_handles.Next(node))
        HandleClose(node->resource);
    for (InterfaceTracker* node = s_interfaces.Head(); node; node = s_interfaces.Next(node))
        node->resource->Release();
    while (HandleTracker* node = s_handles.Head())
        Free(node);
    while (InterfaceTracker* node = s_interfaces.Head())
        Free(node);
}
