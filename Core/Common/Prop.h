// Property contexts: a record of 31 pointer-sized slots that follows a unit of work from
// thread to thread. Subsystems reserve a slot and register a create and a destroy
// function for it; every new context gets its slot filled by the create function
// (slots are created in ascending order and destroyed in descending order). A thread
// has at most one current context; a thread without one reads and writes the default
// context, a static record whose slots nobody fills.
//
// Slots in use: 3 the virtual clock, 5 the running event context.
#pragma once

#include "Core/Basics/Types.h"

constexpr unsigned PROP_SLOTS = 31;

enum PropSlot {
    PROP_SLOT_TIME = 3,
    PROP_SLOT_EVENT_CONTEXT = 5,
};

enum PropContextFlags {
    PROP_CONTEXT_DEFAULT = 1,     // the context counts as primary (PropIsPrimary)
    PROP_CONTEXT_NO_CREATE = 2,   // leave every slot empty
};

struct PropContext {
    unsigned_ptr slots[PROP_SLOTS];
    // 0 for the default context and contexts made with PROP_CONTEXT_DEFAULT, else 1.
    u32 nonPrimary;
};

using PropCreateFunc = unsigned_ptr (*)();
using PropDestroyFunc = void (*)(unsigned_ptr value);

// The calling thread's current context, or null; the thread slot must exist (PropInit).
PropContext* PropContextGet();
void PropContextSet(PropContext* context);
// The current context, or the default context when the thread has none.
PropContext* GetContextSafe();
// True when the calling thread has no current context.
bool PropIsDefault();
// True when the safe context is the default one or was made with PROP_CONTEXT_DEFAULT.
bool PropIsPrimary();

// Registration of a slot's functions (index 0-30), before any context is made.
void PropSetCreateFunc(unsigned index, PropCreateFunc func);
void PropSetDestroyFunc(unsigned index, PropDestroyFunc func);

unsigned_ptr PropGet(unsigned index);
void PropSet(unsigned index, unsigned_ptr value);

// Create functions run with the new context current; the caller's context is restored.
PropContext* PropContextCreate(unsigned flags);
// Destroying the current context leaves the thread without one.
void PropContextDestroy(PropContext* context);
// Asserts with the text when the current context is not the given one.
void PropContextCheck(const wchar* text, PropContext* context);

// The thread slot's life: PropInit returns a token that PropShutdown takes back, after
// destroying the default context's slots. PropStart runs PropInit once and arranges the
// matching PropShutdown at process exit.
void* PropInit();
void PropShutdown(void* token);
void PropStart();

// The default context, for the slot shutdown of the thread-slot owner.
PropContext* PropDefaultContext();
// Destroys the default context's filled slots, last first, and unregisters their destroy functions.
void PropShutdownDefault();
