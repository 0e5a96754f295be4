// The device tests' fixture: the recording back end as the built-in entry, a driven
// engine clock, the counters started and Error lines captured. Devices made through
// Create are closed at the end, newest first, so every test sees the same ids.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Time.h"
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrTransform.h"
#include "Platform/Kernel/DebugOutput.h"

namespace grtest {

inline std::vector<std::u16string> s_errors;
inline u64 s_now;  // engine clock, 100-ns units
inline std::function<void(u32 context)> s_onCall;

inline void Capture(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}
inline void Discard(const char*) {}
inline u32 DrivenMs() { return u32(s_now / 10000); }
inline u64 DrivenTime() { return s_now; }

// The recorder, then what a back end's callbacks would do inside the flush.
inline i32 RecordingEntry(u32 context, u32 bytes, const void* buffer) {
    i32 result = DdiRecorderEntry(context, bytes, buffer);
    if (s_onCall)
        s_onCall(context);
    return result;
}

// The lines of a dump that name a command, without the context and queue columns.
inline std::vector<std::string> LinesOf(const std::string& dump, const std::string& command) {
    std::vector<std::string> lines;
    std::regex line("c\\d+ q\\S+ (" + command + "\\b[^\\n]*)");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1]);
    return lines;
}

// The values of a field on the lines of a command, in order.
inline std::vector<std::string> Field(const std::string& dump, const std::string& command, const std::string& field) {
    std::vector<std::string> values;
    std::regex line(" " + command + " [^\\n]*\\b" + field + "=([^ \\n]+)");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it)
        values.push_back((*it)[1]);
    return values;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class GrDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        s_errors.clear();
        s_now = 1000000000;
        Platform::DebugOutputSetSink(Discard);
        LogAddCallback(Capture);
        TimeSetCallbacks(DrivenMs, DrivenTime);
        GrPerfStartup();
        DdiRecorderReset();
        DdiRecorderSetQueueQuery(IGrDeviceGetFlushingQueue);
        GrDdiSetBuiltInEntry(RecordingEntry);
        GrDeviceStartup();
        IGrFrameTimeSmoothReset();
    }
    void TearDown() override {
        s_onCall = nullptr;
        // Newest first, so that the next test gets the same ids.
        while (!m_devices.empty())
            Close(m_devices.back());
        EXPECT_FALSE(GrDeviceHasActive());
        for (u32 hook = 0; hook < GR_DEVICE_HOOKS; ++hook)
            if (hook != GR_DEVICE_HOOK_COUNTERS)
                IGrDeviceSetHook(hook, nullptr);
        GrPerfSetFlushHook(nullptr);
        IGrTransformSetAspectHook(nullptr);
        GrDdiSetBuiltInEntry(nullptr);
        GrPerfShutdown();
        TimeClearCallbacks(DrivenMs, DrivenTime);
        LogRemoveCallback(Capture);
        Platform::DebugOutputSetSink(nullptr);
    }

    HGrDevice Create(u32 adapter = 0, HGrDevice parent = nullptr) {
        HGrDevice device = GrDeviceCreate(GR_INTERFACE_BUILT_IN, adapter, parent);
        if (device)
            m_devices.push_back(device);
        return device;
    }
    void Close(HGrDevice device) {
        std::erase(m_devices, device);
        HandleClose(device);
    }
    static CIGrDevice* Ptr(HGrDevice device) {
        return static_cast<CIGrDevice*>(IGrIdObjectFromHandle(DDI_ID_DEVICE, device));
    }
    // The recorder's lines since the last call.
    static std::string Lines() {
        std::string dump = DdiRecorderDump();
        DdiRecorderStartDump();
        return dump;
    }
    static bool ErrorSaid(const char16_t* text) {
        return !s_errors.empty() && s_errors.back() == text;
    }

    std::vector<HGrDevice> m_devices;
};

}  // namespace grtest
