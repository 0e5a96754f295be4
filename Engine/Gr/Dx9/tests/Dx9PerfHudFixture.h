// The performance overlay's test fixture: a stand-in graphics core (graphs in a table,
// toggles and created ids recorded) and a context whose headless device has a back
// buffer of the test's size, the overlay shown.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Engine/Gr/Dx9/Dx9PerfHud.h"
#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Platform/D3d9/tests/D3d9TestFixture.h"

namespace {

using IDx9::DxPerfGraph;
using IDx9::DxPerfHud;

// ---- The core's side ----

struct FakeGraph {
    std::u16string title = u"Frame Time (ms)";
    std::vector<std::u16string> seriesNames;
    std::vector<u32> colors;
    float range[2] = {0, 76};
    std::vector<std::u16string> toggleNames;
    u32 toggles = 0xFFFFFFFF;
    // Pointers into the strings above, as the core hands them out.
    std::vector<const wchar*> seriesPtrs, togglePtrs;
};
std::map<i32, FakeGraph> s_graphs;
std::vector<std::pair<i32, u32>> s_setToggles;
std::vector<std::vector<i32>> s_marked;  // {device, type, id}

void GetInfo(i32 id, const wchar** title, u32* seriesCount, const wchar* const** seriesNames, const u32** colors,
             const float** range, u32* toggleCount, const wchar* const** toggleNames, u32* toggles) {
    auto found = s_graphs.find(id);
    *seriesCount = 0;
    *toggleCount = 0;
    if (found == s_graphs.end())
        return;
    FakeGraph& g = found->second;
    g.seriesPtrs.clear();
    g.togglePtrs.clear();
    for (const auto& name : g.seriesNames)
        g.seriesPtrs.push_back(name.c_str());
    for (const auto& name : g.toggleNames)
        g.togglePtrs.push_back(name.c_str());
    *title = g.title.c_str();
    *seriesCount = u32(g.seriesNames.size());
    *seriesNames = g.seriesPtrs.data();
    *colors = g.colors.data();
    *range = g.range;
    *toggleCount = u32(g.toggleNames.size());
    *toggleNames = g.togglePtrs.data();
    *toggles = g.toggles;
}
void SetToggles(i32 id, u32 toggles) { s_setToggles.push_back({id, toggles}); }
void MarkCreated(u32 device, u32 type, i32 id) { s_marked.push_back({i32(device), i32(type), id}); }

GrDdiCallbacks MakePerfCallbacks() {
    GrDdiCallbacks callbacks{};
    callbacks.DdiPerfGraphGetInfo = GetInfo;
    callbacks.DdiPerfGraphSetToggles = SetToggles;
    callbacks.GrIdMarkCreated = MarkCreated;
    return callbacks;
}
const GrDdiCallbacks s_perfCallbacks = MakePerfCallbacks();

constexpr u32 RED = 0xFFFF4040, GREEN = 0xFF40FF40;

// Two series over 0 ... 76 with the given toggles (the first of them set).
FakeGraph TwoSeries(std::vector<std::u16string> toggleNames = {u"Draw", u"Shade"}) {
    FakeGraph g;
    g.seriesNames = {u"Present", u"Smoothed"};
    g.colors = {RED, GREEN};
    g.toggleNames = std::move(toggleNames);
    g.toggles = 0x1;
    return g;
}

u32 Argb(const Image& image, u32 x, u32 y) { return image.At(x, y); }

class Dx9PerfHudTest : public Dx9Test {
protected:
    void SetUp() override {
        Dx9Test::SetUp();
        s_graphs.clear();
        s_setToggles.clear();
        s_marked.clear();
        GrDdiCreateContext create{};
        create.callbacks.Set(&s_perfCallbacks);
        ASSERT_EQ(Buffer().Add(create).Run(1), DDI_OK);
        context = Dx9ContextGet(1);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        if (context->inScene)
            context->device->EndScene();
        Dx9Test::TearDown();
    }

    // A headless A8R8G8B8 back buffer of the given size, then the overlay shown.
    void Attach(u32 width, u32 height) {
        context->device = Platform::D3d9TestDevice(Dx9D3dGet(), width, height);
        ASSERT_NE(context->device, nullptr);
        ASSERT_EQ(Show(1), DDI_OK);
        ASSERT_NE(Hud(), nullptr);
    }

    i32 Show(u32 on) {
        GrDdiShowPerfHud show{};
        show.show = on;
        return Buffer().Add(show).Run(1);
    }
    i32 Update(i32 id, const std::vector<float>& samples) {
        GrDdiUpdatePerfGraph update{};
        update.graphId = id;
        update.samples.Set(samples.data());
        return Buffer().Add(update).Run(1);
    }
    // Clears to black, presents (drawing the overlay) and reads what was presented.
    Image Frame() {
        GrDdiClear clear{};
        clear.flags = CLEAR_COLOR;
        clear.color = 0xFF000000;
        GrDdiPresent present{};
        EXPECT_EQ(Buffer().Add(clear).Add(present).Run(1), DDI_OK);
        Image image;
        EXPECT_TRUE(Platform::D3d9ReadPresented(context->device, &image.pixels, &image.width, &image.height));
        return image;
    }
    DxPerfHud* Hud() { return Dx9PerfHudOf(context); }
    DxPerfGraph* Graph(i32 id) { return u32(id) < Hud()->graphs.Count() ? Hud()->graphs[u32(id)] : nullptr; }
    float PointY(i32 id, u32 series, u32 point) {
        DxPerfGraph* g = Graph(id);
        return g->points[series * g->pointCount + point].y;
    }
    void Key(unsigned message, u32 character) { SendMessage(context->devWindow, message, character, 0); }

    IDx9::DxContext* context = nullptr;
};

}  // namespace
