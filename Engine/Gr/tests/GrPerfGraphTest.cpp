/*
 * Checks performance graphs from both sides: the engine creates and updates them by handle, and
 * the back end reads their description and sets their toggles by id. GetInfo gathers what the back
 * end would see, starting from sentinels that reveal which outputs were left alone. The tests
 * follow a graph from refused descriptions, through the copies it holds and the sample updates
 * queued on a device, to its release after a flush. The last one checks the graphs a device makes
 * for itself and the render switches it reads from one of them.
 */
#include <string>
#include <vector>

#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrPerfGraph.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"

namespace {

using namespace grtest;

class GrPerfGraphTest : public GrDeviceTest {};

// These arrays serve twice: as input for creation, and as sentinel pointers in Info. A graph must
// therefore report arrays at other addresses, or a written result could not be told from an
// untouched one.
const wchar* const SERIES[] = {u"A", u"B"};
const u32 COLORS[] = {0xFF00FF00, 0xFFFF0000};
const wchar* const TOGGLES[] = {u"One", u"Two", u"Three"};

GrPerfGraphDesc TwoSeries() { return {u"Graph", 2, SERIES, COLORS, -1.0f, 5.0f, 3, TOGGLES}; }

// Everything DdiPerfGraphGetInfo writes, with sentinels where it must not write.
struct Info {
    const wchar* title = u"untouched";
    u32 seriesCount = 99;
    const wchar* const* seriesNames = SERIES;
    const u32* seriesColors = COLORS;
    const float* range = nullptr;
    u32 toggleCount = 99;
    const wchar* const* toggleNames = TOGGLES;
    u32 toggles = 99;
};
// A fresh Info is used for each call, so nothing from an earlier graph can pass for a value
// written now.
Info GetInfo(i32 graphId) {
    Info info;
    DdiPerfGraphGetInfo(graphId, &info.title, &info.seriesCount, &info.seriesNames, &info.seriesColors, &info.range,
                        &info.toggleCount, &info.toggleNames, &info.toggles);
    return info;
}

std::vector<std::u16string> Texts(const wchar* const* texts, u32 count) { return {texts, texts + count}; }

TEST_F(GrPerfGraphTest, BadDescriptionsGiveNoGraph) {
    // One more toggle than the 32 bits of the toggle mask can hold.
    const wchar* const toggles33[33] = {};
    const wchar* const withNull[] = {u"A", nullptr};
    struct Case {
        GrPerfGraphDesc desc;
        const char16_t* error;
    };
    // Each case spoils one field. A null inside the name array counts as a missing name just as a
    // null array does.
    const Case cases[] = {
        {{nullptr, 2, SERIES, COLORS, 0, 1, 0, nullptr}, u"GrPerfGraphCreate: title"},
        {{u"G", 0, SERIES, COLORS, 0, 1, 0, nullptr}, u"GrPerfGraphCreate: seriesCount"},
        {{u"G", 2, nullptr, COLORS, 0, 1, 0, nullptr}, u"GrPerfGraphCreate: seriesName"},
        {{u"G", 2, withNull, COLORS, 0, 1, 0, nullptr}, u"GrPerfGraphCreate: seriesName"},
        {{u"G", 2, SERIES, nullptr, 0, 1, 0, nullptr}, u"GrPerfGraphCreate: seriesColor"},
        {{u"G", 2, SERIES, COLORS, 0, 1, 33, toggles33}, u"GrPerfGraphCreate: toggleCount <= 32"},
        {{u"G", 2, SERIES, COLORS, 0, 1, 2, nullptr}, u"GrPerfGraphCreate: toggleName"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrPerfGraphCreate(c.desc), nullptr);
        EXPECT_TRUE(ErrorSaid(c.error));
    }
    // The internal creation call refuses the 33 toggles as well, not just the public one.
    EXPECT_EQ(IGrPerfGraphCreate(cases[5].desc), nullptr);
}

TEST_F(GrPerfGraphTest, TheBackEndReadsCopiesUntilTheGraphDies) {
    std::u16string title = u"Graph";
    GrPerfGraphDesc desc = TwoSeries();
    desc.title = title.c_str();
    HGrPerfGraph graph = GrPerfGraphCreate(desc);
    ASSERT_TRUE(graph);
    // The new text has the same length, so it lands in the buffer desc.title pointed to. A graph
    // that had kept the pointer would now report the new title.
    title = u"Other";
    // The back end knows the graph by this number. It is fetched while the handle is open, because
    // it is needed again after the close.
    const i32 id = IGrIdObjectFromHandle(DDI_ID_PERF_GRAPH, graph)->GetId();

    Info info = GetInfo(id);
    EXPECT_EQ(std::u16string(info.title), u"Graph");
    EXPECT_EQ(Texts(info.seriesNames, info.seriesCount), (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_NE(info.seriesNames, SERIES);
    EXPECT_EQ(info.seriesColors[0], COLORS[0]);
    EXPECT_EQ(info.seriesColors[1], COLORS[1]);
    EXPECT_EQ(info.range[0], -1.0f);
    EXPECT_EQ(info.range[1], 5.0f);
    EXPECT_EQ(Texts(info.toggleNames, info.toggleCount), (std::vector<std::u16string>{u"One", u"Two", u"Three"}));
    // All 32 bits are set, although this graph names just three toggles.
    EXPECT_EQ(info.toggles, 0xFFFFFFFFu) << "all on at creation";

    // Bits 0 and 2 leave "One" and "Three" on. The value set through the id is read back through
    // the handle.
    DdiPerfGraphSetToggles(id, 0x5);
    EXPECT_EQ(GrPerfGraphGetToggles(graph), 0x5u);

    HandleClose(graph);
    Info gone = GetInfo(id);
    // For a dead graph the two counts are written as zero and the other outputs are left as they
    // were, so a loop over series or toggles does nothing.
    EXPECT_EQ(gone.seriesCount, 0u);
    EXPECT_EQ(gone.toggleCount, 0u);
    EXPECT_EQ(std::u16string(gone.title), u"untouched");
    EXPECT_EQ(gone.seriesNames, SERIES);
    EXPECT_EQ(gone.seriesColors, COLORS);
    EXPECT_EQ(gone.range, nullptr);
    EXPECT_EQ(gone.toggleNames, TOGGLES);
    EXPECT_EQ(gone.toggles, 99u);
    DdiPerfGraphSetToggles(id, 0x1);  // ignored
}

TEST_F(GrPerfGraphTest, UpdatesGoToTheActiveDeviceAndOutliveTheirGraph) {
    HGrPerfGraph graph = GrPerfGraphCreate(TwoSeries());
    const float first[2] = {1, 2}, second[2] = {3, 4};
    // An update is queued on the active device, and there is none yet.
    EXPECT_FALSE(GrPerfGraphUpdate(graph, first));
    EXPECT_TRUE(ErrorSaid(u"GrPerfGraphUpdate: s_activeDevice"));

    HGrDevice device = Create();
    ASSERT_TRUE(GrDeviceValidate(device));
    const i32 id = IGrIdObjectFromHandle(DDI_ID_PERF_GRAPH, graph)->GetId();
    // Both recorded commands are expected to show the second sample, since the values are read
    // from the graph at flush time and not stored with the command.
    const std::string line = "c1 q2 UPDATE_PERF_GRAPH graph=" + std::to_string(id) + " samples=ptr values=(3,4)\n";
    DdiRecorderStartDump();
    EXPECT_TRUE(GrPerfGraphUpdate(graph, first));
    EXPECT_TRUE(GrPerfGraphUpdate(graph, second));
    // Missing samples are refused and queue nothing, so just two lines are expected below.
    EXPECT_FALSE(GrPerfGraphUpdate(graph, nullptr));
    // The back end reads the samples during the flush, after the last handle closed.
    HandleClose(graph);
    // The queued updates still hold the graph, so its id outlives the last handle until the flush
    // has read the samples.
    EXPECT_TRUE(IGrIdExists(DDI_ID_PERF_GRAPH, id));
    EXPECT_TRUE(GrDeviceFlush(device));
    EXPECT_EQ(Lines(), line + line) << "both updates read the second sample";
    EXPECT_FALSE(IGrIdExists(DDI_ID_PERF_GRAPH, id)) << "let go after the flush";
    // The release reaches the back end one flush later, behind the updates that name the id. The
    // earlier Lines() call took the update lines away, so the release stands alone.
    EXPECT_TRUE(GrDeviceFlush(device));
    EXPECT_EQ(Lines(), "c1 q0 RELEASE_ID type=7 id=" + std::to_string(id) + "\n");
}

TEST_F(GrPerfGraphTest, EveryDeviceOwnsThreeGraphsWhoseTogglesAreItsRenderSwitches) {
    HGrDevice device = Create();
    CIGrDevice* ptr = static_cast<CIGrDevice*>(IGrIdObjectFromHandle(DDI_ID_DEVICE, device));
    // What is expected of one graph; toggles is a count of names here, not a mask. The lower end
    // of the range is 0 for all three and is checked in the loop.
    struct Expected {
        const char16_t* title;
        std::vector<std::u16string> series;
        std::vector<u32> colors;
        float max;
        u32 toggles;
    };
    const Expected expected[GR_DEVICE_GRAPHS] = {
        {u"Frame Time (ms)", {u"Time", u"Smooth time"}, {0xFF4040FF, 0xFFFFFF00}, 100, 15},
        {u"Triangle Counts",
         {u"None", u"Characters", u"Ground cover", u"Effects", u"Props", u"Sky", u"Terrain", u"Ui", u"Water",
          u"Zones"},
         {0xFF0000FF, 0xFF00FF00, 0xFF4040C0, 0xFFFF0000, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00, 0xFF0060FF, 0xFF60FF00,
          0xFFFF8040},
         100000,
         0},
        {u"Vertices", {u"Hardware", u"Software"}, {0xFF00FF00, 0xFFFF0000}, 200000, 0},
    };
    for (u32 g = 0; g < GR_DEVICE_GRAPHS; ++g) {
        ASSERT_TRUE(ptr->m_graphs[g]);
        Info info = GetInfo(ptr->m_graphs[g]->GetId());
        EXPECT_EQ(std::u16string(info.title), expected[g].title);
        EXPECT_EQ(Texts(info.seriesNames, info.seriesCount), expected[g].series);
        EXPECT_EQ(std::vector<u32>(info.seriesColors, info.seriesColors + info.seriesCount), expected[g].colors);
        EXPECT_EQ(info.range[0], 0.0f);
        EXPECT_EQ(info.range[1], expected[g].max);
        EXPECT_EQ(info.toggleCount, expected[g].toggles);
    }
    // Toggle names start with their index as a hexadecimal digit, so index 10 reads "A." and index
    // 14 reads "E.".
    Info frame = GetInfo(ptr->m_graphs[GR_DEVICE_GRAPH_FRAME_TIME]->GetId());
    EXPECT_EQ(std::u16string(frame.toggleNames[0]), u"0. None");
    EXPECT_EQ(std::u16string(frame.toggleNames[10]), u"A. Point Lights");
    EXPECT_EQ(std::u16string(frame.toggleNames[14]), u"E. Vertex Animation");

    EXPECT_EQ(ptr->GetRenderSwitches(), 0xFFFFFFFFu);
    // Clears the fog bit and keeps the others. The device must show the change at once, with no
    // flush or other call in between.
    DdiPerfGraphSetToggles(ptr->m_graphs[GR_DEVICE_GRAPH_FRAME_TIME]->GetId(), ~u32(GR_SWITCH_FOG));
    EXPECT_EQ(ptr->GetRenderSwitches() & GR_SWITCH_FOG, 0u);
}

}  // namespace
