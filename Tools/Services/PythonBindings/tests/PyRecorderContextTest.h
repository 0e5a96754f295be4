// Module tests that need an event context around the recording back end: the first
// context runs on the test thread (manual run) under a test clock, and its creation
// event runs a script in the recorder's namespace, as the program runs its script inside
// the first context.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/Common/Prop.h"
#include "Engine/Event/EvtApi.h"
#include "Platform/Kernel/Clock.h"
#include "Tools/Services/PythonBindings/tests/PyGrRecorderTest.h"

class CPyRecorderContext {
public:
    // Starts the context and runs script in recorder's namespace in its creation event;
    // "" or what the script raised.
    std::string Start(CPyGrRecorder* recorder, const std::string& script) {
        PropStart();
        Platform::ClockSetTestSource(&CLOCK);
        EventSetManualRun(true);
        s_tick = 1000;
        s_recorder = recorder;
        s_script = script;
        EventStart(OnCreate, 0, nullptr, nullptr);
        EventRunContexts(1);
        return s_result;
    }
    // One step of the context, 16 ms after the previous one.
    static void Step() {
        s_tick += 16;
        EventRunContexts(1);
    }
    // The shutdown: DESTROY reaches the context, which ends.
    static void Quit() {
        EventQuit();
        Step();
    }
    static Event::EventContext* Context() { return s_context; }
    // The handlers the context has for an event id.
    static u32 HandlerCount(u32 id) {
        u32 count = 0;
        const TList<Event::HandlerNode>& list = s_context->m_handler.m_handler[id];
        for (const Event::HandlerNode* node = list.Head(); node; node = list.Next(node))
            count += !node->cursor;
        return count;
    }
    ~CPyRecorderContext() {
        EventReset();
        Platform::ClockSetTestSource(nullptr);
    }

private:
    static u32 Tick() { return s_tick; }
    static void OnCreate(const EventMsg*, const void*) {
        s_context = EventContextGet();
        s_result = s_recorder->Run(s_script);
    }

    static constexpr Platform::ClockSource CLOCK = {Tick, nullptr, nullptr};
    static inline u32 s_tick;
    static inline CPyGrRecorder* s_recorder;
    static inline std::string s_script, s_result;
    static inline Event::EventContext* s_context;
};
