/*
 * Runs periodic callbacks from a hash table keyed by system timer id. TimerCreate starts a
 * windowless timer and files a record, TimerProc looks that record up on each tick and calls it,
 * and TimerDestroy stops the timer and frees it.
 */
#include "Services/Panel/PnTimer.h"

#include <cstddef>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Platform/User/User.h"

namespace NPanel {

namespace {

struct PanelTimer : THashKeyVal {
    TimerCallback fn;
    void* context;
    THashLink<PanelTimer> link;
};

struct TimerTable : THash<PanelTimer, THashKeyVal> {
    TimerTable() { Initialize(int(offsetof(PanelTimer, link)), 16); }
};
TimerTable s_timers;

PanelTimer* Find(unsigned id) { return s_timers.Find(THashKeyVal(id)); }

void TimerProc(Platform::HWND, unsigned, Platform::UINT_PTR id, uint32_t) {
    PanelTimer* ptr = Find(unsigned(id));
    if (!ASSERT(ptr))
        return;
    // The record is not read after this call, so a callback may destroy its own timer.
    ptr->fn(ptr->context, unsigned(id));
}

}  // namespace

unsigned TimerCreate(TimerCallback fn, void* context, unsigned periodMs) {
    auto* timer = new (MEM_ALLOC(sizeof(PanelTimer))) PanelTimer();
    timer->fn = fn;
    timer->context = context;
    // With no window the system picks the id, so the key can be set only after this call.
    unsigned id = unsigned(Platform::SetTimer(nullptr, 0, periodMs, TimerProc));
    timer->SetValue(id);
    s_timers.Insert(timer, timer->GetHash());
    return id;
}

void TimerDestroy(unsigned id) {
    PanelTimer* ptr = Find(id);
    if (!ASSERT(ptr))
        return;
    Platform::KillTimer(nullptr, id);
    s_timers.Remove(ptr);
    ptr->~PanelTimer();
    MemFree(ptr);
}

}  // namespace NPanel
