// The tracker of engine resources owned by script objects. A script object that wraps
// an engine handle or interface object records it here when it takes it and forgets it
// in its deallocation, right before releasing it. Objects the interpreter never
// deallocates (reference cycles, module globals alive at finalisation) leave their
// records behind, and PyShutdown releases those after the interpreter is finalised.
//
// Two lists, each in order of addition: handles (closed with HandleClose) and interface
// objects (released through IRefCount). A resource added twice has two records.
// Removal searches from the oldest record, without an index. Scripting thread only; not
// locked.
#pragma once

#include "Services/Handle/Handle.h"
#include "Services/Handle/RefObject.h"

void PyTrackHandleAdd(Handle handle);
// Forgets the oldest record of the handle; no record is an assertion failure.
void PyTrackHandleRemove(Handle handle);
void PyTrackInterfaceAdd(IRefCount* object);
// Forgets the oldest record of the object; no record is an assertion failure.
void PyTrackInterfaceRemove(IRefCount* object);

// The shutdown step, run by PyShutdown after the interpreter is finalised: closes every
// recorded handle, oldest first, then releases every recorded object, oldest first, and
// frees every record.
void PyTrackShutdown();
