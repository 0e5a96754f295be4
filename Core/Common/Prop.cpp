/*
 * Keeps the registered slot functions and the default context, and creates and destroys further
 * contexts. Reads and writes go through GetContextSafe, so they reach the thread's context or else
 * the shared default. While a context is filled or emptied it is made current, which lets the slot
 * functions use PropGet on it. Ascending creation and descending destruction mean that a slot may
 * depend on lower slots for its whole life.
 */
#include "Core/Common/Prop.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

namespace {

// Filled by registrations that run before any thread uses them; read without a lock.
PropCreateFunc s_createFuncs[PROP_SLOTS];
PropDestroyFunc s_destroyFuncs[PROP_SLOTS];
// Static storage starts at zero: the slots are empty and nonPrimary is 0, so this context counts
// as primary.
PropContext s_defaultContext;

}  // namespace

PropContext* PropDefaultContext() { return &s_defaultContext; }

PropContext* GetContextSafe() {
    PropContext* context = PropContextGet();
    return context ? context : &s_defaultContext;
}

bool PropIsDefault() { return PropContextGet() == nullptr; }

bool PropIsPrimary() { return GetContextSafe()->nonPrimary == 0; }

// The index goes straight into the array, so the caller must keep it below PROP_SLOTS.
void PropSetCreateFunc(unsigned index, PropCreateFunc func) { s_createFuncs[index] = func; }

void PropSetDestroyFunc(unsigned index, PropDestroyFunc func) { s_destroyFuncs[index] = func; }

unsigned_ptr PropGet(unsigned index) { return GetContextSafe()->slots[index]; }

// Without a current context this writes the default record, which all threads without a context
// share.
void PropSet(unsigned index, unsigned_ptr value) { GetContextSafe()->slots[index] = value; }

PropContext* PropContextCreate(unsigned flags) {
    // Slots that no create function fills must read 0, since PropContextDestroy takes a nonzero
    // slot as something to destroy.
    auto* context = static_cast<PropContext*>(MemAlloc(sizeof(PropContext), true, "Core\\Common\\Prop", __LINE__));
    context->nonPrimary = (flags & PROP_CONTEXT_DEFAULT) ? 0 : 1;
    PropContext* previous = PropContextGet();
    // Must come before the loop, so that a create function can read the lower slots just stored.
    PropContextSet(context);
    if (!(flags & PROP_CONTEXT_NO_CREATE)) {
        for (unsigned slot = 0; slot < PROP_SLOTS; ++slot) {
            if (s_createFuncs[slot])
                context->slots[slot] = s_createFuncs[slot]();
        }
    }
    PropContextSet(previous);
    return context;
}

void PropContextDestroy(PropContext* context) {
    PropContext* previous = PropContextGet();
    PropContextSet(context);
    // The test runs before the decrement takes effect in the body, so the unsigned index goes from
    // 30 down to 0 and stops without wrapping.
    for (unsigned slot = PROP_SLOTS; slot-- > 0;) {
        if (s_destroyFuncs[slot] && context->slots[slot])
            s_destroyFuncs[slot](context->slots[slot]);
    }
    // Restoring a context that is about to be freed would leave the thread with a dangling
    // pointer.
    PropContextSet(previous == context ? nullptr : previous);
    // When the thread is left without a context, this catches the default context being passed in;
    // it is static and must not reach MemFree.
    ASSERT(context != GetContextSafe());
    MemFree(context);
}

void PropContextCheck(const wchar* text, PropContext* context) {
    if (PropContextGet() == context)
        return;
    char narrow[MAX_PATH_CHARS];
    StrWideToAscii(narrow, text, arrsize(narrow));
    ASSERT_TEXT(narrow);
}

void PropShutdownDefault() {
    PropContext* context = PropContextGet();
    // Another current context would make the destroy functions read its slots through PropGet
    // instead of the default ones.
    if (context)
        ASSERT(context == &s_defaultContext);
    for (unsigned slot = PROP_SLOTS; slot-- > 0;) {
        if (s_destroyFuncs[slot] && s_defaultContext.slots[slot]) {
            s_destroyFuncs[slot](s_defaultContext.slots[slot]);
            // The slot keeps its value, so clearing the function is what stops a second call from
            // destroying it again.
            s_destroyFuncs[slot] = nullptr;
        }
    }
}
