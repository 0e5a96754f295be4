// The performance overlay against a stand-in graphics core (graphs in a table, toggles
// and created ids recorded) on a headless device: layout, samples, keys of the device
// window, the commands, and the drawn frame against an image worked out independently.
#include <cmath>

#include "Engine/Gr/Dx9/tests/Dx9PerfHudFixture.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/User/UserInject.h"

namespace {

// ---- Layout ----

TEST_F(Dx9PerfHudTest, A1024x768BackBufferGivesTheChartRectangleAndPointCount) {
    Attach(1024, 768);
    s_graphs[1] = TwoSeries();
    EXPECT_EQ(Update(1, {50, 50}), DDI_OK);
    ASSERT_NE(Graph(1), nullptr);
    EXPECT_EQ(s_marked, (std::vector<std::vector<i32>>{{1, DDI_ID_PERF_GRAPH, 1}}));
    Frame();
    DxPerfGraph* g = Graph(1);
    EXPECT_EQ(std::vector<i32>(g->rect, g->rect + 4), (std::vector<i32>{4, 614, 836, 154}));
    ASSERT_EQ(g->pointCount, 416u);
    ASSERT_EQ(g->points.Count(), 2 * 416u);
    for (u32 i : {0u, 1u, 415u}) {
        EXPECT_EQ(g->points[i].x, 4.0f + 2.0f * float(i));
        EXPECT_EQ(g->points[416 + i].color, GREEN);
    }
    // The sample before the first draw had no points to land on.
    EXPECT_EQ(PointY(1, 0, 0), 614.0f);
    // Value labels: the maximum's row (9) beside the top line, the lowest row beside the
    // lowest grid line, 16 / 256 of the texture per row.
    const auto& values = g->values.quads;
    ASSERT_EQ(values.Count(), 10 * 6u);
    EXPECT_EQ(values[0].x, 837.0f);
    EXPECT_EQ(values[0].y, 146.0f);
    EXPECT_EQ(values[0].v, 9.0f / 16.0f);
    EXPECT_EQ(values[54].y, 154.0f + 9 * 46.0f - 8.0f);
    EXPECT_EQ(values[54].v, 0.0f);
}

TEST_F(Dx9PerfHudTest, SamplesClampToTheChartAndTheSweepWrapsAfterTheLastPoint) {
    Attach(1024, 768);
    s_graphs[1] = TwoSeries();
    s_graphs[1].range[0] = 10;
    s_graphs[1].range[1] = 20;
    FakeGraph flat = TwoSeries();
    flat.range[0] = flat.range[1] = 5;  // an empty range draws at the bottom, not a division by zero
    s_graphs[2] = flat;
    Update(1, {0, 0});
    Update(2, {0, 0});
    Frame();
    Hud()->current = 2;  // its geometry (and points) follow on its first draw
    Frame();
    struct Case {
        float sample;
        float y;  // top 154, bottom 614
    };
    const Case cases[] = {{15, 384}, {20, 154}, {1e9f, 154}, {10, 614}, {-3, 614}, {NAN, 614}, {12.5f, 499}};
    for (const Case& c : cases)
        Update(1, {c.sample, 20});
    for (u32 i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(PointY(1, 0, i), cases[i].y) << "sample " << cases[i].sample;
        EXPECT_EQ(PointY(1, 1, i), 154.0f);
    }
    Update(2, {7, 1});
    EXPECT_EQ(PointY(2, 0, 0), 614.0f);
    EXPECT_EQ(PointY(2, 1, 0), 614.0f);
    // 416 points: sample 417 overwrites the first point again.
    while (Graph(1)->writePos != 0)
        Update(1, {20, 20});
    Update(1, {10, 10});
    EXPECT_EQ(PointY(1, 0, 0), 614.0f);
    EXPECT_EQ(PointY(1, 0, 415), 154.0f);
    EXPECT_EQ(Graph(1)->writePos, 1u);
}

// ---- Keys ----

TEST_F(Dx9PerfHudTest, AltCharactersFlipTogglesAndTheNextDrawShowsTheCheckMark) {
    Attach(256, 128);
    s_graphs[1] = TwoSeries();
    Update(1, {38, 20});
    Image before = Frame();
    // Toggle 1's box is at (134, 100): its mark's middle pixel at (141, 111).
    EXPECT_EQ(Argb(before, 141, 111), 0xFF000000u);
    EXPECT_EQ(Argb(before, 141, 91), 0xFFFFFFFFu);
    Key(WM_SYSCHAR, '1');
    EXPECT_EQ(s_setToggles, (std::vector<std::pair<i32, u32>>{{1, 0x3}}));
    Image after = Frame();
    EXPECT_EQ(Argb(after, 141, 111), 0xFFFFFFFFu);
    EXPECT_EQ(Argb(after, 141, 91), 0xFFFFFFFFu);
    Key(WM_SYSCHAR, '1');
    EXPECT_EQ(Argb(Frame(), 141, 111), 0xFF000000u);

    struct Case {
        u32 character;
        u32 bit;  // 32: nothing flips
    };
    const Case cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'v', 31}, {'w', 0}, {'z', 3}, {'A', 32}, {' ', 32}, {'-', 32}};
    for (const Case& c : cases) {
        s_setToggles.clear();
        u32 toggles = Graph(1)->toggles;
        Key(WM_SYSCHAR, c.character);
        if (c.bit == 32) {
            EXPECT_TRUE(s_setToggles.empty()) << c.character;
            continue;
        }
        ASSERT_EQ(s_setToggles.size(), 1u) << c.character;
        EXPECT_EQ(s_setToggles[0].second, toggles ^ (1u << c.bit)) << c.character;
    }
}

TEST_F(Dx9PerfHudTest, TabStepsThroughLiveGraphsShiftTabBackAndAReleasedGraphMovesOn) {
    Attach(256, 128);
    for (i32 id : {1, 3, 5}) {
        s_graphs[id] = TwoSeries();
        Update(id, {1, 1});
    }
    Update(4, {1, 1});  // not live: no record
    EXPECT_EQ(Graph(4), nullptr);
    EXPECT_EQ(Hud()->current, 0);
    Frame();
    EXPECT_EQ(Hud()->current, 1);
    std::vector<i32> seen;
    for (int i = 0; i < 3; ++i) {
        Key(WM_CHAR, 9);
        seen.push_back(Hud()->current);
    }
    EXPECT_EQ(seen, (std::vector<i32>{3, 5, 1}));
    Key(WM_CHAR, 'x');
    EXPECT_EQ(Hud()->current, 1);

    UserInjectMessage(context->devWindow, WM_KEYDOWN, VK_SHIFT, 0);
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    Key(WM_CHAR, 9);
    EXPECT_EQ(Hud()->current, 5);
    UserInjectMessage(context->devWindow, WM_KEYUP, VK_SHIFT, 0);
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);

    GrDdiReleaseId release{};
    release.idType = DDI_ID_PERF_GRAPH;
    for (i32 id : {5, 1, 3}) {
        release.id = id;
        EXPECT_EQ(Buffer().Add(release).Run(1), DDI_OK);
        EXPECT_EQ(Graph(id), nullptr);
    }
    EXPECT_EQ(Hud()->current, 0);
    Image empty = Frame();
    EXPECT_EQ(Argb(empty, 4, 26), 0xFF000000u);
}

// ---- Drawing ----

TEST_F(Dx9PerfHudTest, TwoSeriesWithoutLabelsMatchTheWorkedOutFrame) {
    Attach(256, 128);
    s_graphs[1] = TwoSeries();
    Platform::D3d9InjectFault("CreateTexture", 0, Platform::E_OUTOFMEMORY);
    Update(1, {0, 0});
    Frame();
    for (u32 i = 0; i < 32; ++i)
        Update(1, {38, i % 2 ? 22.0f : 20.0f});
    ExpectMatchesGolden(Frame(), "perf_hud_two_series.png", 0);
    EXPECT_EQ(Graph(1)->captions.texture, nullptr);
}

TEST_F(Dx9PerfHudTest, AGraphWithoutToggleNamesDrawsNoToggleBoxOrCaption) {
    Attach(256, 128);
    s_graphs[1] = TwoSeries({});
    Update(1, {38, 20});
    Image image = Frame();
    DxPerfGraph* g = Graph(1);
    EXPECT_EQ(g->toggleNames.texture, nullptr);
    EXPECT_EQ(g->captions.quads.Count(), 2 * 6u);  // title and "Legend"
    // Outline, nine grid lines and the legend: 4 + 9 + 4 lines.
    EXPECT_EQ(g->lines.Count(), 2 * 17u);
    // Where the toggle box would start (x 132, y 78) nothing is drawn.
    for (u32 x = 132; x <= 252; ++x)
        ASSERT_EQ(Argb(image, x, 78), 0xFF000000u) << x;
}

TEST_F(Dx9PerfHudTest, LabelTexturesHoldGdiTextAsAlphaAndDrawBesideTheChart) {
    Attach(256, 128);
    s_graphs[1] = TwoSeries();
    Update(1, {38, 20});
    Image image = Frame();
    DxPerfGraph* g = Graph(1);
    ASSERT_NE(g->captions.texture, nullptr);
    ASSERT_NE(g->values.texture, nullptr);
    // Row 1 of the caption texture ("Legend") against the same text drawn by GDI.
    using namespace Platform;
    GdiDcScope gdi;
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 128, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    gdi.bitmap = CreateDIBSection(gdi.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    gdi.font = CreateFontW(16, 0, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, u"Verdana");
    ASSERT_NE(gdi.font, nullptr);
    gdi.oldBitmap = SelectObject(gdi.dc, gdi.bitmap);
    gdi.oldFont = SelectObject(gdi.dc, gdi.font);
    SetTextColor(gdi.dc, RGB(255, 255, 255));
    SetBkColor(gdi.dc, RGB(0, 0, 0));
    TextOutW(gdi.dc, 0, 0, u"Legend", 6);
    D3DSURFACE_DESC desc{};
    g->captions.texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Height, 64u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(g->captions.texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    u32 inked = 0;
    for (u32 y = 0; y < 16; ++y) {
        for (u32 x = 0; x < 128; ++x) {
            u32 texel = reinterpret_cast<const u32*>(static_cast<const u8*>(locked.pBits) + (16 + y) * u32(locked.Pitch))[x];
            u32 red = static_cast<const u32*>(bits)[y * 128 + x] >> 16 & 0xFF;
            ASSERT_EQ(texel, red << 24 | 0xFFFFFF) << x << ", " << y;
            inked += red != 0;
        }
    }
    // Rows past the three texts stay transparent.
    EXPECT_EQ(reinterpret_cast<const u32*>(static_cast<const u8*>(locked.pBits) + 60 * u32(locked.Pitch))[0],
              0x00FFFFFFu);
    g->captions.texture->UnlockRect(0);
    EXPECT_GT(inked, 20u);
    // The value labels right of the chart (from x 69, y 18 ... 110) put ink there.
    u32 lit = 0;
    for (u32 y = 18; y < 110; ++y) {
        for (u32 x = 69; x < 132; ++x)
            lit += Argb(image, x, y) != 0xFF000000u;
    }
    EXPECT_GT(lit, 50u);
}

// ---- Commands ----

TEST_F(Dx9PerfHudTest, HidingKeepsTheRecordsAndReadBackShowsTheOverlay) {
    Attach(256, 128);
    s_graphs[1] = TwoSeries();
    Update(1, {38, 20});
    EXPECT_EQ(Argb(Frame(), 4, 26), 0xFFFFFFFFu);
    Show(0);
    EXPECT_EQ(Argb(Frame(), 4, 26), 0xFF000000u);
    EXPECT_NE(Graph(1), nullptr);
    Show(1);
    EXPECT_EQ(Argb(Frame(), 4, 26), 0xFFFFFFFFu);

    static u32 s_pixel;
    s_pixel = 0;
    GrDdiReadColorBuffer read{};
    read.copy.Set(reinterpret_cast<const void*>(+[](void*, u32, const Coord2u*, const void* bits, u32,
                                                     const Coord2u*, u32 pitch) {
        if (bits)
            s_pixel = reinterpret_cast<const u32*>(static_cast<const u8*>(bits) + 26 * pitch)[4];
    }));
    GrDdiClear clear{};
    clear.flags = CLEAR_COLOR;
    clear.color = 0xFF000000;
    EXPECT_EQ(Buffer().Add(clear).Add(read).Run(1), DDI_OK);
    EXPECT_EQ(s_pixel & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
