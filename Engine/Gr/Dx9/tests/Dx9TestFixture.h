// The back end's test fixture: command buffers built record by record, the entry called
// on the test's thread, dispatch rows replaced to script results, and cleanup that
// leaves the back end without contexts or owner.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Core/Platform/Linux/Standalone/Error.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/D3d9/tests/D3d9TestDevice.h"

namespace {

// Back-to-back commands.
struct Buffer {
    std::vector<u8> bytes;

    template <class T>
    Buffer& Add(T record, u32 type = T::TYPE) {
        record.header = {u32(sizeof(T)), type};
        size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        memcpy(bytes.data() + at, &record, sizeof(T));
        return *this;
    }
    i32 Run(u32 context) const { return Dx9DdiEntry(context, u32(bytes.size()), bytes.data()); }
};

// A scripted handler: answers the cursor command's texture id as its result.
i32 ScriptedResult(u32, IDx9::DxContext*, const GrDdiCommandView& cmd) {
    return GrDdiRead<GrDdiSetCursor>(cmd).textureId;
}
[[maybe_unused]] GrDdiSetCursor Answering(i32 result) {
    GrDdiSetCursor cmd{};
    cmd.textureId = result;
    return cmd;
}

const GrDdiCallbacks s_noCallbacks{};

// Death tests' error handler: the report's text on stderr, where EXPECT_EXIT reads it.
[[maybe_unused]] int PrintText(const IErrorReportInfo& report) {
    fprintf(stderr, "report %s\n", report.GetText());
    return 0;
}

// The stand-in's call log, one line per call, while CollectCall is the log's sink.
std::vector<std::string> s_calls;
[[maybe_unused]] void CollectCall(const char* line, void*) { s_calls.push_back(line); }

// Logged calls whose line starts with prefix (a method name).
[[maybe_unused]] size_t CountCalls(const char* prefix) {
    size_t count = 0;
    for (const std::string& line : s_calls)
        count += line.rfind(prefix, 0) == 0;
    return count;
}

// A call-log sink that appends each line to the std::vector<std::string> passed as user.
[[maybe_unused]] void CollectLineInto(const char* line, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

[[maybe_unused]] GrDdiCreateContext CreateContext(u32 adapter = 0) {
    GrDdiCreateContext cmd{};
    cmd.adapter = adapter;
    cmd.callbacks.Set(&s_noCallbacks);
    return cmd;
}

// The graphics device's side of the callbacks: metrics per mode in a table, every write
// recorded.
struct MetricWrite {
    u32 mode, metric, value;
    bool mark;
};

// The graphics device's side of the callbacks.
struct FakeDevice {
    u32 values[GR_MODES][GR_METRICS];
    bool set[GR_MODES][GR_METRICS];
    u32 mode;
    u32 resets;
    std::vector<MetricWrite> writes;
    std::string title;
    std::map<u32, u64> counters;  // by performance counter
};
FakeDevice s_device;

i32 GetMetric(u32, u32 metric, u32* value) {
    if (!s_device.set[s_device.mode][metric])
        return 0;
    *value = s_device.values[s_device.mode][metric];
    return 1;
}
void SetMetric(u32, u32 mode, u32 metric, u32 value, i32 mark) {
    s_device.values[mode][metric] = value;
    s_device.set[mode][metric] = true;
    s_device.writes.push_back({mode, metric, value, mark != 0});
}
i32 GetMode(u32, u32* mode) {
    *mode = s_device.mode;
    return 1;
}
void SetMode(u32, u32 mode, i32) { s_device.mode = mode; }
void NotifyReset(u32) { ++s_device.resets; }
const char* GetTitle(u32) { return s_device.title.c_str(); }
void DeviceAddCounter(u32 counter, u32 amount) { s_device.counters[counter] += amount; }

// A 32 x 32 texture whose top half has alpha 127 and bottom half 128; colour 0x123456 + i.
void TextureBlt(i32, void* bits, u32 format, u32 pitch, u32) {
    for (u32 i = 0; i < 32 * 32; ++i) {
        u8* row = static_cast<u8*>(bits) + (i / 32) * pitch;
        if (format == GR_FORMAT_A_8)
            row[i % 32] = i < 512 ? 127 : 128;
        else
            reinterpret_cast<u32*>(row)[i % 32] = 0x123456u + i;
    }
}

GrDdiCallbacks MakeCallbacks() {
    GrDdiCallbacks callbacks{};
    callbacks.DdiDeviceGetMetric = GetMetric;
    callbacks.DdiDeviceSetMetric = SetMetric;
    callbacks.DdiDeviceGetMode = GetMode;
    callbacks.DdiDeviceSetMode = SetMode;
    callbacks.DdiDeviceNotifyReset = NotifyReset;
    callbacks.DdiDeviceGetTitle = GetTitle;
    callbacks.DdiTextureBlt = TextureBlt;
    callbacks.GrPerfAddCounter = DeviceAddCounter;
    return callbacks;
}
const GrDdiCallbacks s_fakeCallbacks = MakeCallbacks();

[[maybe_unused]] void FakeDeviceReset() {
    s_device = {};
    s_device.mode = DX9_MODE_WINDOWED;
    s_device.title = "Device";
}


class Dx9Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Platform::D3d9TestHeadless(); }

    void SetUp() override {
        m_saved = Dx9DispatchTable()[DDI_CMD_SET_CURSOR];
        Dx9DispatchTable()[DDI_CMD_SET_CURSOR] = {ScriptedResult, DX9_LOST_RUN, 0};
    }

    void TearDown() override {
        Dx9DispatchTable()[DDI_CMD_SET_CURSOR] = m_saved;
        Platform::D3d9ClearFaults();
        Platform::D3d9SetCallLog(nullptr, nullptr);
        for (u32 i = 0; i < Dx9ContextCount(); ++i) {
            if (Dx9ContextGet(i))
                Buffer().Add(GrDdiDestroyContext{}).Run(i);
        }
        // An adapter query drops the empty entries that are left, and with them the owner.
        Buffer().Add(GrDdiGetAdapter{}).Run(0);
        EXPECT_EQ(Dx9ContextCount(), 0u);
        EXPECT_EQ(Dx9ThreadId(), 0u);
    }

    Dx9Command m_saved{};
};

}  // namespace
