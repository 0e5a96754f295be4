/*
 * Tests the way from models to recorded draw commands at three levels. Item and Submit put bare
 * records straight into the render queue and check sorting, batching, lights and screen copies;
 * Model and Emit run the model stage and stop at the queue, to check what is dropped, where it
 * lands and what is counted; the later tests use the public render calls from end to end. The
 * render queue and the performance counters are global, so the queue is emptied before use and
 * counters are compared with their earlier values. Lines is called before a measured step to drop
 * what was recorded until then.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/tests/GrSceneFixture.h"
#include "Services/Random/Random.h"

namespace grtest {
namespace {

// shader, shader flags, collage, material flags, sort order
constexpr GrMaterialDrawInfo OPAQUE = {21, 0, 31, 0, 2};

// The model ids of the draw items in a recorder dump, in order.
std::vector<i32> DrawnModels(const std::string& dump) {
    std::vector<i32> ids;
    // Takes every kind of draw item, not just BATCH_DRAW_GEOSET, and allows a negative id.
    static const std::regex item("BATCH_DRAW_\\w+ model=(-?\\d+)");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), item); it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoi((*it)[1]));
    return ids;
}

// The command names of a dump, in order.
std::vector<std::string> Commands(const std::string& dump) {
    std::vector<std::string> names;
    // The items inside a batch have lines of their own, so the result lists DRAW_BATCH followed by
    // its BATCH_ entries.
    static const std::regex line("c\\d+ q\\S+ (\\w+)");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// The device with a right-angled perspective view down +z from the origin (depth 100), a triangle
// geoset in the x-z plane reaching z +-1 and helpers that make models and queue bare records.
class GrRenderTest : public GrSceneTest {
protected:
    void SetUp() override {
        GrSceneTest::SetUp();
        m_opaque = GrBuildColorTextureNoFlags(0xFFFFFFFF);
        // A right angle across, depth 100.
        ASSERT_TRUE(GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-100, -100, 100, 100}, 100.0f));
        // Taken after the projection is set, because it describes the transforms current at this
        // moment. A test that moves the view has to fetch it again before it calls Model.
        m_frustum = IGrFrustumGetCurrent();
        ASSERT_TRUE(m_frustum);
        const float v[3][3] = {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}};
        const u16 indices[3] = {0, 1, 2};
        m_triangle = GrGeosetCreate(3, GR_FVF_POSITION, v, 3, indices, 0);
        ASSERT_TRUE(m_triangle);
        // Records left by another test would be drawn along with this test's items.
        IGrRenderQueue().Clear();
        DdiRecorderStartDump();
    }
    void TearDown() override {
        // The queue holds plain pointers to submodels, so it is emptied before the models are
        // closed.
        IGrRenderQueue().Clear();
        // Closes in reverse order of creation: a model goes before the material that Model made
        // for it.
        for (auto it = m_handles.rbegin(); it != m_handles.rend(); ++it)
            HandleClose(*it);
        HandleClose(m_triangle);
        HandleClose(m_opaque);
        GrSceneTest::TearDown();
    }

    CIGrDevice* Dev() { return Ptr(m_devices.back()); }
    u32 DevId() { return u32(Dev()->GetId()); }

    // A one-layer material of the texture, loaded.
    HGrMaterial Material(HGrTexture texture, u32 flags = 0) {
        const u32 op = GR_TEXOP_LOAD;
        return static_cast<HGrMaterial>(Keep(GrMaterialCreate(1, &texture, &op, nullptr, nullptr, flags, 0)));
    }
    // A one-submodel model at position with the fixture's frustum.
    // The submodel's draw fields are then set to info, as if copied from a material with
    // those ids (the queue's order and the recorded batches name them).
    HGrModel Model(const GrMaterialDrawInfo& info, const Coord3f& position, Handle geometry = nullptr) {
        // The material is real, so the model can be created, but its draw fields are replaced
        // below with the ids the test asked for.
        HGrMaterial material = Material(m_opaque);
        Handle geometries[] = {geometry ? geometry : m_triangle};
        HGrModel model = GrModelCreate(1, geometries, &material, nullptr, nullptr);
        EXPECT_TRUE(model);
        Keep(model);
        GrSubmodel& s = Sub(model);
        s.shaderId = info.shaderId;
        s.shaderFlags = info.shaderFlags;
        s.collageId = info.collageId;
        s.materialFlags = info.materialFlags;
        s.sortOrder = info.sortOrder;
        // The translation sits in the last row and the rest is identity, so the bound is just
        // shifted: at z = 10 the default triangle spans z 9 to 11.
        Matrix4x4f m = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, position.x, position.y, position.z, 1}};
        EXPECT_TRUE(GrModelSetTransforms(model, 1, &m));
        CIGrModel* ptr = IGrModelFromHandle(model);
        IGrModelSetFrustum(1, &ptr, m_frustum);
        return model;
    }
    static GrSubmodel& Sub(HGrModel model) { return IGrModelFromHandle(model)->m_submodel[0]; }
    // Hands the handle over to TearDown and returns it, so that a creation call can be wrapped. A
    // test that closes a kept handle itself must first take it out of m_handles.
    Handle Keep(Handle h) {
        m_handles.push_back(h);
        return h;
    }

    // Emits the model's items into the queue (emptied first) as a render pass does.
    void Emit(HGrModel model, u32 renderFlags, u32 passMask = 0xFFFFFFFFu, u32 categoryMask = 0xFFFFFFFFu,
              u32 clipCount = 0, const Coord4f* clipPlanes = nullptr) {
        // Without this, QueuedAt could find the submodel from an earlier emission and hide a drop.
        IGrRenderQueue().Clear();
        IGrModelRender(DevId(), IGrModelFromHandle(model), clipCount, clipPlanes, categoryMask, renderFlags, passMask,
                       &IGrRenderQueue());
    }
    // Where the queue holds the submodel: set * GR_SORTS + group, or -1.
    static int QueuedAt(const GrSubmodel* s) {
        // Set and group are folded into one number: with 17 groups to a set, group 3 of set 1
        // gives 1 * 17 + 3 = 20, and set 0 gives the group itself.
        for (u32 set = 0; set < GR_RENDER_SETS; ++set)
            for (u32 group = 0; group < GR_SORTS; ++group) {
                const auto& items = IGrRenderQueue().m_group[set][group];
                for (u32 i = 0; i < items.Count(); ++i)
                    if (items[i] == s)
                        return int(set * GR_SORTS + group);
            }
        return -1;
    }

    // A bare render item, tagged by its model id, queued in (set, group).
    GrSubmodel* Item(u32 set, u32 group, u32 tag) {
        // The queue keeps the record's address, so each record has its own allocation; stored by
        // value, the records would move when the vector grows.
        m_items.push_back(std::make_unique<GrSubmodel>());
        GrSubmodel* s = m_items.back().get();
        s->modelId = tag;
        // Minus one as an id: the item has no dynaset and is written as BATCH_DRAW_GEOSET with the
        // geoset below.
        s->dynasetId = 0xFFFFFFFFu;
        s->geosetId = 40;
        s->vertexBufferId = 41;
        s->sortOrder = i32(group);
        // Shader and collage are the same for every item, so items share a batch and its state
        // until a test changes one of them.
        s->shaderId = 21;
        s->collageId = 31;
        s->frustumId = 3;
        s->color = 0xFFFFFFFFu;
        // A leftover value on purpose of no use: a zero light mask in the dump must have been
        // written by the submission.
        s->lightMask = 0xDEADu;
        IGrRenderQueue().m_group[set][group].Add(s);
        return s;
    }
    // Submits the queue and flushes: the recorder's lines of the submission.
    std::string Submit(u32 renderFlags, i32 screenId = DDI_INVALID_ID, bool* ok = nullptr) {
        // The submission needs an open sub-frame, and its commands reach the recorder by the time
        // the sub-frame has ended. Lines in between drops whatever opening it recorded.
        Dev()->BeginSubFrame();
        Lines();
        bool submitted = Dev()->SubmitRenderQueue(renderFlags, GR_SORTS, DDI_INVALID_ID, screenId);
        if (ok)
            *ok = submitted;
        Dev()->EndSubFrame();
        return Lines();
    }

    CIGrFrustum* m_frustum = nullptr;
    HGrGeoset m_triangle = nullptr;
    std::vector<Handle> m_handles;
    HGrTexture m_opaque = nullptr;
    std::vector<std::unique_ptr<GrSubmodel>> m_items;
};

// ---- The queue: order, batches and copies -----------------------------------------------

TEST_F(GrRenderTest, SetsAndGroupsAreWrittenInOrder) {
    // The side flag swaps which set leads, while groups rise within a set. With it, set 0 gives
    // tag 2 from group 2 and tag 1 from group 11, and then set 1 gives tag 3.
    const struct {
        u32 flags;
        std::vector<i32> order;
    } cases[] = {
        // set 1 first (tag 3), then set 0's group 2 before its group 11
        {0, {3, 2, 1}},
        {RENDER_SPLIT_Z_SIDE, {2, 1, 3}},
    };
    for (const auto& c : cases) {
        IGrRenderQueue().Clear();
        Item(0, 11, 1);
        Item(0, 2, 2);
        Item(1, 3, 3);
        std::string dump = Submit(c.flags);
        EXPECT_EQ(DrawnModels(dump), c.order) << c.flags;
        // No screen texture was passed, so nothing is copied between the sets.
        EXPECT_EQ(Field(dump, "COPY_TEXTURE", "dest").size(), 0u);
    }
}

TEST_F(GrRenderTest, GroupsSortByTheirRules) {
    // Depth order: 9 before 5. State order: shader 3 before 7.
    Item(0, 11, 1)->depth = 5.0f;
    // The items are queued in exactly the reverse of the expected order, so an unsorted group or a
    // wrong direction would show.
    Item(0, 11, 2)->depth = 9.0f;
    Item(0, 2, 3)->shaderId = 7;
    Item(0, 2, 4)->shaderId = 3;
    EXPECT_EQ(DrawnModels(Submit(0)), (std::vector<i32>{4, 3, 2, 1}));
}

// In the rows that set two keys, the first record wins on the earlier key and loses on the next
// one, which proves their order. The depths are equal at 0, so both rules must agree.
TEST_F(GrRenderTest, ComparisonsTakeTheKeysInTurn) {
    auto with = [](auto change) {
        GrSubmodel s{};
        change(s);
        return s;
    };
    GrSubmodel base{};
    // A comparison by subtraction would fail the first row: INT_MIN - INT_MAX wraps to 1 and
    // claims the wrong order. In the last row 0xFFFFFFFF counts as -1 and so comes before 1.
    const struct {
        GrSubmodel first, second;  // first sorts before second, in both rules
        const char* what;
    } cases[] = {
        {with([](GrSubmodel& s) { s.sortLayer = INT_MIN; }), with([](GrSubmodel& s) { s.sortLayer = INT_MAX; }),
         "distant layers (their difference overflows)"},
        {with([](GrSubmodel& s) { s.sortLayer = -1; s.shaderId = 9; }), with([](GrSubmodel& s) { s.shaderId = 1; }),
         "layer before shader"},
        {with([](GrSubmodel& s) { s.shaderId = 1; s.effect = 5; }), with([](GrSubmodel& s) { s.shaderId = 2; }),
         "shader before effect"},
        {with([](GrSubmodel& s) { s.effect = 1; s.collageId = 9; }), with([](GrSubmodel& s) { s.effect = 2; }),
         "effect before collage"},
        {with([](GrSubmodel& s) { s.collageId = 1; s.frustumId = 9; }), with([](GrSubmodel& s) { s.collageId = 2; }),
         "collage before frustum"},
        {with([](GrSubmodel& s) { s.frustumId = 1; s.geosetId = 9; }), with([](GrSubmodel& s) { s.frustumId = 2; }),
         "frustum before geoset"},
        {with([](GrSubmodel& s) { s.geosetId = 0xFFFFFFFFu; }), with([](GrSubmodel& s) { s.geosetId = 1; }),
         "ids compare signed"},
    };
    for (const auto& c : cases) {
        // Both directions are checked, because a comparison that is not antisymmetric would let
        // the sort run wrong.
        EXPECT_LT(IGrRenderCompareState(&c.first, &c.second), 0) << c.what;
        EXPECT_GT(IGrRenderCompareState(&c.second, &c.first), 0) << c.what;
        EXPECT_LT(IGrRenderCompareDepth(&c.first, &c.second), 0) << c.what;
    }
    EXPECT_EQ(IGrRenderCompareState(&base, &base), 0);
    // Depth order: the layer first, then far before near, then the state keys.
    GrSubmodel nearLow = with([](GrSubmodel& s) { s.depth = 0.2f; s.sortLayer = -1; });
    // Made to tell the rules apart: its depth 0.9 puts it before 0.5 in depth order, while shader
    // 9 against 0 puts it behind in state order.
    GrSubmodel far = with([](GrSubmodel& s) { s.depth = 0.9f; s.shaderId = 9; });
    GrSubmodel nearer = with([](GrSubmodel& s) { s.depth = 0.5f; });
    // The layer outranks depth: at 0.2 this record is the nearest, yet layer -1 puts it first.
    EXPECT_LT(IGrRenderCompareDepth(&nearLow, &far), 0);
    EXPECT_LT(IGrRenderCompareDepth(&far, &nearer), 0);
    EXPECT_GT(IGrRenderCompareState(&far, &nearer), 0);  // state order ignores depth
    // Group 0 keeps the order in which its items were added.
    EXPECT_EQ(IGrRenderSortType(0), u32(GR_SORT_NONE));
    for (u32 group : {1u, 2u, 3u, 12u, 13u, 14u})
        EXPECT_EQ(IGrRenderSortType(group), u32(GR_SORT_STATE)) << group;
    for (u32 group : {4u, 8u, 11u, 15u, 16u})
        EXPECT_EQ(IGrRenderSortType(group), u32(GR_SORT_DEPTH)) << group;
}

// The quicksort orders lists with many equal keys and sorted or reversed runs the way the
// comparison does.
TEST_F(GrRenderTest, QuicksortAgreesWithTheComparison) {
    // A fixed seed, so a failure can be repeated.
    std::mt19937 random(7);
    for (u32 count : {2u, 3u, 17u, 1000u, 5000u}) {
        for (int shape = 0; shape < 3; ++shape) {
            std::vector<GrSubmodel> records(count);
            for (u32 i = 0; i < count; ++i) {
                records[i] = {};
                // Four shaders and three collages give at most 12 different pairs, so a list of
                // 5000 is full of equal state keys. In shapes 1 and 2 the layer differs for every
                // record and decides alone.
                records[i].shaderId = random() % 4;
                records[i].collageId = random() % 3;
                records[i].depth = float(random() % 5);
                records[i].sortLayer = shape == 1 ? i32(i) : shape == 2 ? -i32(i) : 0;
            }
            std::vector<GrSubmodel*> items(count);
            for (u32 i = 0; i < count; ++i)
                items[i] = &records[i];
            for (u32 rule : {u32(GR_SORT_STATE), u32(GR_SORT_DEPTH)}) {
                auto compare = rule == GR_SORT_STATE ? IGrRenderCompareState : IGrRenderCompareDepth;
                // Shuffled again for the second rule, which would otherwise start from the order
                // the first one left.
                std::shuffle(items.begin(), items.end(), random);
                IGrRenderSortItems(items.data(), count, rule);
                for (u32 i = 1; i < count; ++i)
                    ASSERT_LE(compare(items[i - 1], items[i]), 0) << count << " " << shape << " " << i;
                // Sorting by address brings the pointers into the order of the records array, so
                // slot i must hold record i. A pointer lost or doubled by the quicksort would
                // shift the rest.
                std::vector<GrSubmodel*> sorted = items;
                std::sort(sorted.begin(), sorted.end());
                for (u32 i = 0; i < count; ++i)
                    ASSERT_EQ(sorted[i], &records[i]);  // a permutation
            }
        }
    }
}

TEST_F(GrRenderTest, ItemsSharingShaderAndCollageMakeOneBatch) {
    for (u32 group : {2u, 11u}) {
        IGrRenderQueue().Clear();
        // The depths 3, 2 and 1 fall with the tag, so depth order writes the items as they were
        // queued, and no two depths are equal.
        for (u32 i = 0; i < 3; ++i)
            Item(0, group, i + 1)->depth = float(3 - i);
        std::string dump = Submit(0);
        // 12 + 16 + 12 + 3 x 60 (the 32-bit form's items were 56 bytes: 208)
        EXPECT_EQ(Field(dump, "DRAW_BATCH", "bytes"), std::vector<std::string>{"220"});
        // Three items, but shader and state are written once, ahead of the first of them.
        EXPECT_EQ(Field(dump, "BATCH_SET_SHADER", "shader").size(), 1u);
        EXPECT_EQ(Field(dump, "BATCH_SET_STATE", "collage").size(), 1u);
        // State order runs equal neighbours together; depth order gives each item a run.
        std::vector<std::string> runs = Field(dump, "BATCH_DRAW_GEOSET", "run");
        EXPECT_EQ(runs, group == 2 ? std::vector<std::string>({"1", "1", "1"})
                                   : std::vector<std::string>({"1", "2", "3"}));
        EXPECT_EQ(Commands(dump)[0], "SET_DRAW_SWITCH");
        EXPECT_EQ(Commands(dump)[1], "SET_SHADER_SWITCH");
    }
}

// Item 1 sets shader 21 and collage 31, item 2 just collage 32. Item 3 needs nothing, since state
// carries over into the next group. Item 4 sets shader 22 and keeps the collage.
TEST_F(GrRenderTest, StateCommandsOnlyWhereTheyChange) {
    Item(0, 2, 1);
    Item(0, 2, 2)->collageId = 32;
    Item(0, 3, 3)->collageId = 32;
    GrSubmodel* last = Item(0, 3, 4);
    last->shaderId = 22;
    last->collageId = 32;
    std::string dump = Submit(0);
    EXPECT_EQ(Commands(dump),
              (std::vector<std::string>{"SET_DRAW_SWITCH", "SET_SHADER_SWITCH", "DRAW_BATCH", "BATCH_SET_SHADER",
                                        "BATCH_SET_STATE", "BATCH_DRAW_GEOSET", "BATCH_SET_STATE",
                                        "BATCH_DRAW_GEOSET", "BATCH_DRAW_GEOSET", "BATCH_SET_SHADER",
                                        "BATCH_DRAW_GEOSET"}));
    // A new group starts a new run.
    EXPECT_EQ(Field(dump, "BATCH_DRAW_GEOSET", "run"), (std::vector<std::string>{"1", "1", "2", "2"}));
    // One batch header of 12, two shaders of 16, two states of 12 and four draws of 60 make 308
    // bytes.
    EXPECT_EQ(Field(dump, "DRAW_BATCH", "bytes"), std::vector<std::string>{std::to_string(12 + 2 * 16 + 2 * 12 + 4 * 60)});
}

// The pass flags replace the item's own effect 1. Where depth output and prepass are both set,
// output wins and gives 5.
TEST_F(GrRenderTest, DepthPassesForceTheirEffectAndNoLights) {
    const struct {
        u32 flags;
        const char* effect;
    } cases[] = {
        {RENDER_DEPTH_OUTPUT, "5"},
        {RENDER_DEPTH_OUTPUT | RENDER_DEPTH_PREPASS, "5"},
        {RENDER_DEPTH_PREPASS, "6"},
        {RENDER_DEPTH_SHADOW, "7"},
    };
    HGrLightZone zone = static_cast<HGrLightZone>(Keep(GrLightZoneCreate(0)));
    const u8 white[3] = {255, 255, 255};
    Keep(GrLightCreateInZone(zone, GR_LIGHT_DIRECTIONAL, white, 1.0f));
    for (const auto& c : cases) {
        IGrRenderQueue().Clear();
        for (u32 i = 0; i < 2; ++i) {
            GrSubmodel* s = Item(0, 2, i + 1);
            s->effect = 1;
            // This flag and the zone are what earn an item its light in the last part of the test,
            // so the zero masks here come from the forced effect and not from unlit items.
            s->shaderFlags = 0x10000;
            s->lightZone = static_cast<CIGrLightZone*>(HandleGetObject(zone, GR_LIGHT_ZONE_KEY));
        }
        std::string dump = Submit(c.flags);
        EXPECT_EQ(Field(dump, "BATCH_DRAW_GEOSET", "effect"), std::vector<std::string>(2, c.effect)) << c.flags;
        EXPECT_EQ(Field(dump, "BATCH_DRAW_GEOSET", "lights"), std::vector<std::string>(2, "0x00000000")) << c.flags;
        // The lights are not even sent, besides being absent from the masks.
        EXPECT_EQ(Field(dump, "SET_LIGHT", "slot").size(), 0u);
    }
    // Without a forced effect the lit items get the zone's light.
    IGrRenderQueue().Clear();
    // The counterpart: the same kind of item in a plain pass has one light sent and a mask that is
    // not zero.
    GrSubmodel* s = Item(0, 2, 1);
    s->shaderFlags = 0x10000;
    s->lightZone = static_cast<CIGrLightZone*>(HandleGetObject(zone, GR_LIGHT_ZONE_KEY));
    std::string dump = Submit(0);
    EXPECT_EQ(Field(dump, "SET_LIGHT", "slot").size(), 1u);
    EXPECT_NE(Field(dump, "BATCH_DRAW_GEOSET", "lights"), std::vector<std::string>{"0x00000000"});
}

TEST_F(GrRenderTest, ABatchEndsWhereTheLightsNoLongerFit) {
    const u8 white[3] = {255, 255, 255};
    CIGrLightZone* zones[2];
    for (CIGrLightZone*& zone : zones) {
        // With this flag the zone yields exactly the 20 lights made below, which the counts at the
        // end rely on.
        HGrLightZone h = static_cast<HGrLightZone>(Keep(GrLightZoneCreate(GR_LIGHT_ZONE_NO_DEFAULT)));
        for (u32 i = 0; i < 20; ++i)
            Keep(GrLightCreateInZone(h, GR_LIGHT_DIRECTIONAL, white, 1.0f));
        zone = static_cast<CIGrLightZone*>(HandleGetObject(h, GR_LIGHT_ZONE_KEY));
    }
    for (u32 i = 0; i < 3; ++i) {
        GrSubmodel* s = Item(0, 2, i + 1);
        s->geosetId = 40 + i;  // the order to write them in
        s->shaderFlags = 0x20000;
        // The comparison serves as an index: the middle item gets the second zone, the outer two
        // the first, so neighbours do not share lights.
        s->lightZone = zones[i == 1];
    }
    std::string dump = Submit(0);
    // 20 + 20 lights do not fit into 32 slots: the second item starts a batch, and the
    // third (the first zone again, 20 more) a third one.
    EXPECT_EQ(Field(dump, "DRAW_BATCH", "bytes").size(), 3u);
    EXPECT_EQ(DrawnModels(dump), (std::vector<i32>{1, 2, 3}));
    std::vector<std::string> commands = Commands(dump);
    // Each batch's lights are sent ahead of it.
    EXPECT_EQ(commands[0], "SET_LIGHT");
    // Three batches of 20 lights: the first zone's lights are sent again for the third batch, not
    // remembered from the first.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "SET_LIGHT"), 60);
    for (const std::string& mask : Field(dump, "BATCH_DRAW_GEOSET", "lights"))
        EXPECT_EQ(std::bitset<32>(std::stoul(mask, nullptr, 16)).count(), 20u) << mask;
}

// An item that more than 8 omni lights reach goes without lights when the C runtime's
// next number is odd.
TEST_F(GrRenderTest, TooManyOmniLightsDropTheItemsLightsOnOddRandomNumbers) {
    const u8 white[3] = {255, 255, 255};
    HGrLightZone h = static_cast<HGrLightZone>(Keep(GrLightZoneCreate(GR_LIGHT_ZONE_NO_DEFAULT)));
    // Nine is the smallest number of omni lights past the limit of 8.
    for (u32 i = 0; i < 9; ++i)
        Keep(GrLightCreateInZone(h, GR_LIGHT_OMNI, white, 1.0f));
    auto* zone = static_cast<CIGrLightZone*>(HandleGetObject(h, GR_LIGHT_ZONE_KEY));
    // The classic generator's sequence from the seed, independently.
    u32 state = 12345;
    std::vector<bool> odd;
    for (u32 i = 0; i < 8; ++i) {
        state = state * 214013u + 2531011u;
        odd.push_back((state >> 16) & 1);
    }
    // Both parities must occur among the eight numbers, or one of the two outcomes would go
    // untested.
    ASSERT_NE(std::count(odd.begin(), odd.end(), true), 0);
    ASSERT_NE(std::count(odd.begin(), odd.end(), false), 0);
    // Seeded once for all eight submissions: each must draw exactly one number, or the later ones
    // would no longer line up with odd.
    RandomCrtSeed(12345);
    for (u32 i = 0; i < odd.size(); ++i) {
        IGrRenderQueue().Clear();
        GrSubmodel* s = Item(0, 2, 1);
        s->shaderFlags = 0x10000;
        s->lightZone = zone;
        std::string dump = Submit(0);
        EXPECT_EQ(Field(dump, "BATCH_DRAW_GEOSET", "lights")[0] == "0x00000000", bool(odd[i])) << i;
    }
}

// Group 16 needs a screen texture. Without one its item is left out, although it was queued, and
// no copy is made.
TEST_F(GrRenderTest, GroupSixteenIsDrawnOnlyAfterASecondScreenCopy) {
    Item(0, 2, 1);
    Item(0, 16, 2);
    std::string dump = Submit(0);
    EXPECT_EQ(DrawnModels(dump), std::vector<i32>{1});
    EXPECT_EQ(Field(dump, "COPY_TEXTURE", "dest").size(), 0u);

    IGrRenderQueue().Clear();
    Item(0, 2, 1);
    Item(0, 16, 2);
    Item(1, 16, 3);  // group 16 of the first set is never drawn
    // The id 7 is simply passed through to the dump as the copies' destination.
    dump = Submit(0, 7);
    std::vector<std::string> commands = Commands(dump);
    std::vector<std::string> drawn;
    for (const std::string& c : commands)
        if (c == "COPY_TEXTURE" || c == "BATCH_DRAW_GEOSET")
            drawn.push_back(c);
    // The first copy falls between the two sets, the second after the other groups of set 0 and
    // just before its group 16. Nothing precedes the first copy, because set 1 holds just an
    // undrawn item.
    EXPECT_EQ(drawn, (std::vector<std::string>{"COPY_TEXTURE", "BATCH_DRAW_GEOSET", "COPY_TEXTURE",
                                               "BATCH_DRAW_GEOSET"}));
    EXPECT_EQ(DrawnModels(dump), (std::vector<i32>{1, 2}));
    // The source is the invalid id that Submit passes.
    EXPECT_EQ(Field(dump, "COPY_TEXTURE", "source"), (std::vector<std::string>{"-1", "-1"}));
    EXPECT_EQ(Field(dump, "COPY_TEXTURE", "dest"), (std::vector<std::string>{"7", "7"}));
}

TEST_F(GrRenderTest, ADepthPrepassWithAScreenTextureAsserts) {
    Item(0, 2, 1);
    // The expected text is a regular expression, so the operators and brackets of the asserted
    // condition are escaped.
    EXPECT_ASSERT(Submit(RENDER_DEPTH_PREPASS, 7),
                  "report 0: !texturePtr \\|\\| !\\(flags & GR_RENDER_DEPTH_PREPASS\\)");
}

// ---- Model rendering: drops, depth, sets and counters -------------------------------------

TEST_F(GrRenderTest, ACategoryOutsideTheMaskIsDroppedBeforeItIsCounted) {
    HGrModel model = Model(OPAQUE, {0, 0, 10});
    // Category 3 is bit 3 of the mask: 0xFFFFFFF7 has every other bit and drops the model, while
    // 0x8 has that bit alone and lets it through.
    ASSERT_TRUE(GrModelSetCategory(model, 3));
    u32 submodels = g_grPerfCounters[GR_COUNTER_SUBMODELS];
    u32 triangles = g_grPerfCounters[GR_COUNTER_CATEGORY_TRIANGLES + 3];
    Emit(model, 0, 0xFFFFFFFFu, 0xFFFFFFF7u);
    EXPECT_EQ(QueuedAt(&Sub(model)), -1);
    // A dropped submodel leaves the counter untouched, which shows that the mask is tested before
    // the counting.
    EXPECT_EQ(g_grPerfCounters[GR_COUNTER_SUBMODELS], submodels);
    Emit(model, 0, 0xFFFFFFFFu, 0x8u);
    EXPECT_EQ(QueuedAt(&Sub(model)), 2);
    EXPECT_EQ(g_grPerfCounters[GR_COUNTER_SUBMODELS], submodels + 1);
    EXPECT_EQ(g_grPerfCounters[GR_COUNTER_CATEGORY_TRIANGLES + 3], triangles + 1);
}

TEST_F(GrRenderTest, EachDropRuleLeavesTheSubmodelOut) {
    // The first row is the reference and the others vary what it sets. Rows that differ in one
    // value come in pairs, such as 0x8000 with and without the shadow flag, so a drop can be laid
    // to that value.
    const struct {
        const char* what;
        GrMaterialDrawInfo info;
        Coord3f position;
        u32 flags;
        u32 passMask;
        int queuedAt;  // set * 17 + group, -1 for dropped
    } cases[] = {
        {"plain", OPAQUE, {0, 0, 10}, 0, 0xFFFFFFFFu, 2},
        {"pass flags 0 with a camera's pass mask", OPAQUE, {0, 0, 10}, 0, 0x1, -1},
        {"prepass keeps order 2", OPAQUE, {0, 0, 10}, RENDER_DEPTH_PREPASS, 0xFFFFFFFFu, 2},
        {"prepass drops order 3", {21, 0, 31, 0, 3}, {0, 0, 10}, RENDER_DEPTH_PREPASS, 0xFFFFFFFFu, -1},
        {"shadow drops 0x8000", {21, 0, 31, 0x8000, 2}, {0, 0, 10}, RENDER_DEPTH_SHADOW, 0xFFFFFFFFu, -1},
        {"0x8000 without shadow", {21, 0, 31, 0x8000, 2}, {0, 0, 10}, 0, 0xFFFFFFFFu, 2},
        {"behind the eye", OPAQUE, {0, 0, -10}, 0, 0xFFFFFFFFu, -1},
        {"never culled", {21, 0, 31, 0x8000000, 2}, {0, 0, -10}, 0, 0xFFFFFFFFu, 2},
        {"no cull", OPAQUE, {0, 0, -10}, RENDER_NO_CULL, 0xFFFFFFFFu, 2},
        {"sort order 9", {21, 0, 31, 0, 9}, {0, 0, 10}, 0, 0xFFFFFFFFu, 9},
    };
    for (const auto& c : cases) {
        HGrModel model = Model(c.info, c.position);
        // Emit empties the queue first, so models from earlier rows cannot disturb the result.
        Emit(model, c.flags, c.passMask);
        EXPECT_EQ(QueuedAt(&Sub(model)), c.queuedAt) << c.what;
    }
    // Invisible, and a material that is not ready yet.
    HGrModel model = Model(OPAQUE, {0, 0, 10});
    ASSERT_TRUE(GrModelSetVisible(model, false));
    Emit(model, 0);
    EXPECT_EQ(QueuedAt(&Sub(model)), -1);
    // Made visible again, so that the next drop can come from the material alone.
    ASSERT_TRUE(GrModelSetVisible(model, true));
    // A material waiting for a texture that is not ready, then a ready one.
    HGrTexture pending = static_cast<HGrTexture>(
        Keep(IGrTextureCreateHandle(IGrTextureAlloc(new CIGrTexture2dData(0), false))));
    ASSERT_TRUE(GrModelSetMaterial(model, Material(pending, GR_MATERIAL_WAIT_FOR_TEXTURES)));
    Emit(model, 0);
    EXPECT_EQ(QueuedAt(&Sub(model)), -1);
    ASSERT_TRUE(GrModelSetMaterial(model, Material(m_opaque, GR_MATERIAL_WAIT_FOR_TEXTURES)));
    // Clears the bits of earlier emissions: the usage found below must come from the next Emit.
    GrIdClearUsage(DevId());
    Emit(model, 0);
    EXPECT_EQ(QueuedAt(&Sub(model)), 2);
    // The queued material marked its texture as used by the device.
    TFArray<u8>& q1 = Dev()->m_queue[1];
    // Emptied so that the usage command starts at byte 0 of the queue, where the offsets below
    // expect it.
    q1.SetCount(0);
    GrIdSendTextureUsage(DevId());
    const u32 textureId = u32(IGrTextureGetId(static_cast<CIGrTexture*>(HandleGetObject(m_opaque, GR_TEXTURE_KEY))));
    // The words cover ids from 0 up to the texture. Id 37, for instance, needs 37 / 32 + 1 = 2
    // words and sits in word 1, bit 5.
    ASSERT_GE(q1.Count(), sizeof(GrDdiTextureUsage) + (textureId / 32 + 1) * 4);
    u32 word;
    // Copied out, because a byte array gives no promise of alignment for a u32.
    memcpy(&word, &q1[sizeof(GrDdiTextureUsage) + textureId / 32 * 4], 4);
    EXPECT_TRUE(word >> (textureId % 32) & 1);
    // The same submodel named by its item, with a frustum given.
    IGrRenderQueue().Clear();
    // This entry takes the frustum as an argument and adds to the queue as it stands, which is why
    // the queue was cleared by hand.
    IGrSubmodelRender(DevId(), &Sub(model), m_frustum, 0, nullptr, 0xFFFFFFFFu, 0, &IGrRenderQueue());
    EXPECT_EQ(QueuedAt(&Sub(model)), 2);
}

// The effect overrides the material's sort order: the model asks for group 2 and lands in group 11
// of set 0.
TEST_F(GrRenderTest, ATransparentEffectGoesToGroupEleven) {
    HGrModel model = Model(OPAQUE, {0, 0, 10});
    ASSERT_TRUE(GrModelSetEffect(model, SHADER_EFFECT_TRANSPARENT));
    Emit(model, 0);
    EXPECT_EQ(QueuedAt(&Sub(model)), int(GR_SORT_TRANSLUCENT));
}

// The side flag is 0 or 1. Low orders go by position: above z = 0 is set 1, below is set 0, and a
// straddling bound takes the set opposite the flag. Higher orders take the flag's own set, as the
// row with order 5 shows even for a bound wholly above.
TEST_F(GrRenderTest, SplitByZChoosesTheSet) {
    const struct {
        i32 order;
        float z;  // the triangle reaches z +-1 around it: z = 0 straddles
        u32 materialFlags;
        u32 flags;
        u32 set;
    } cases[] = {
        {2, 0, 0, RENDER_SPLIT_Z, 1},  // straddling, below order 4: opposite the side flag
        {6, 0, 0, RENDER_SPLIT_Z, 0},  // straddling: the side flag
        {2, 0, 0, RENDER_SPLIT_Z | RENDER_SPLIT_Z_SIDE, 0},
        {6, 0, 0, RENDER_SPLIT_Z | RENDER_SPLIT_Z_SIDE, 1},
        {2, 5, 0, RENDER_SPLIT_Z, 1},      // wholly above
        {2, -5, 0, RENDER_SPLIT_Z | RENDER_NO_CULL, 0},  // wholly below
        {5, 5, 0, RENDER_SPLIT_Z, 0},      // order 5 follows the side flag
        {2, 5, 0x8000000, RENDER_SPLIT_Z | RENDER_SPLIT_Z_SIDE, 1},
        {6, 5, 0, 0, 0},  // not split
    };
    // Look along +y so that z = 0 cuts the view.
    LookAt({0, -20, 0}, {0, 0, 0}, {0, 0, 1});
    // Model hands this frustum to the models, and the one from SetUp still looks along +z.
    m_frustum = IGrFrustumGetCurrent();
    for (const auto& c : cases) {
        HGrModel model = Model({21, 0, 31, c.materialFlags, c.order}, {0, 0, c.z});
        u32 set0 = g_grPerfCounters[GR_COUNTER_SPLIT_SET0];
        u32 set1 = g_grPerfCounters[GR_COUNTER_SPLIT_SET1];
        Emit(model, c.flags);
        // For the first row this is set 1, order 2: 1 * 17 + 2 = 19.
        EXPECT_EQ(QueuedAt(&Sub(model)), int(c.set * GR_SORTS + u32(c.order))) << c.order << " " << c.z;
        // The set counters move just in passes that split, so the last row must leave both
        // unchanged.
        bool split = c.flags & RENDER_SPLIT_Z;
        EXPECT_EQ(g_grPerfCounters[GR_COUNTER_SPLIT_SET0], set0 + (split && c.set == 0));
        EXPECT_EQ(g_grPerfCounters[GR_COUNTER_SPLIT_SET1], set1 + (split && c.set == 1));
    }
}

TEST_F(GrRenderTest, AClipPlaneDropsOnlyABoundWhollyBehindIt) {
    HGrModel model = Model(OPAQUE, {0, 0, 10});
    const GrBound& bound = Sub(model).bound;
    ASSERT_GT(bound.m_sphereRadius, 0.0f);
    // n = +x: the centre's distance is x + d.
    const struct {
        // The limit is the negative radius: at exactly -radius the sphere still touches the plane
        // and is kept, and 0.01 further it is wholly behind.
        float d;
        bool kept;
    } cases[] = {{-bound.m_sphereRadius, true}, {-bound.m_sphereRadius - 0.01f, false}, {0.0f, true}};
    for (const auto& c : cases) {
        // The first plane lies 100 away and cuts nothing, so a drop shows that the planes after
        // the first are tested too.
        Coord4f planes[2] = {{0, 1, 0, 100}, {1, 0, 0, c.d}};
        Emit(model, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 2, planes);
        EXPECT_EQ(QueuedAt(&Sub(model)) >= 0, c.kept) << c.d;
    }
}

TEST_F(GrRenderTest, DepthComesFromTheBoundTestOrTheViewPlane) {
    HGrModel model = Model(OPAQUE, {0, 0, 50});
    Emit(model, 0);
    float tested = Sub(model).depth;
    // The model stands at 50 in a view 100 deep, so its depth must lie around the middle of the
    // range.
    EXPECT_GT(tested, 0.25f);
    EXPECT_LT(tested, 0.75f);
    // The view plane's depth is the bound test's for a visible bound.
    Emit(model, RENDER_NO_CULL);
    // With culling off the bound test is skipped and depth takes the other path. The two must
    // agree, or items would sort differently depending on the flag.
    EXPECT_NEAR(Sub(model).depth, tested, 1e-5f);
    // Behind the eye, uncut: a negative depth becomes 0.
    HGrModel behind = Model(OPAQUE, {0, 0, -30});
    Emit(behind, RENDER_NO_CULL);
    // Uncut items stay in the queue even behind the eye, so the clamped depth is really used for
    // sorting.
    EXPECT_EQ(QueuedAt(&Sub(behind)), 2);
    EXPECT_EQ(Sub(behind).depth, 0.0f);
    // The record learns the frustum and the zones.
    EXPECT_EQ(Sub(model).frustumId, u32(m_frustum->GetId()));
}

TEST_F(GrRenderTest, CountersAddTrianglesVerticesAndBones) {
    HGrDynaset dynaset = static_cast<HGrDynaset>(Keep(GrDynasetCreate(GR_FVF_POSITION, 0)));
    std::vector<Coord3f> v(7, Coord3f{0, 0, 0});
    // The box is given by the caller and not derived from the vertices, which all lie at the
    // origin here.
    ASSERT_TRUE(GrDynasetSetVertices(dynaset, 7, v.data(), {-1, -1, -1}, {1, 1, 1}));
    HGrModel model = Model(OPAQUE, {0, 0, 10}, dynaset);
    HGrModel geoset = Model(OPAQUE, {0, 0, 10});
    // Same order as the columns of added below. The last entry is the counter of category 0, where
    // a model without a category set is counted.
    const u32 watched[] = {GR_COUNTER_TRIANGLES, GR_COUNTER_VERTICES, GR_COUNTER_SUBMODELS_VISIBLE,
                           GR_COUNTER_BONES, GR_COUNTER_CATEGORY_TRIANGLES};
    const struct {
        HGrModel model;
        u32 added[5];
    } cases[] = {
        {model, {2, 7, 1, 1, 2}},  // 7 vertices without indices: 2 triangles
        {geoset, {1, 3, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        u32 before[5];
        for (u32 i = 0; i < 5; ++i)
            before[i] = g_grPerfCounters[watched[i]];
        Emit(c.model, 0);
        EXPECT_EQ(QueuedAt(&Sub(c.model)), 2);
        for (u32 i = 0; i < 5; ++i)
            EXPECT_EQ(g_grPerfCounters[watched[i]] - before[i], c.added[i]) << i;
    }
    // Fewer than three vertices make no triangle: dropped.
    ASSERT_TRUE(GrDynasetSetVertices(dynaset, 2, v.data(), {-1, -1, -1}, {1, 1, 1}));
    // 2 / 3 is 0 triangles, and such an item would draw nothing.
    Emit(model, 0);
    EXPECT_EQ(QueuedAt(&Sub(model)), -1);
}

TEST_F(GrRenderTest, BadSortOrdersAndEffectsDropTheItemWithOneErrorLine) {
    // 17 is the first order past the last group, and used as an index it would reach beyond the
    // set's groups.
    HGrModel order = Model({21, 0, 31, 0, 17}, {0, 0, 10});
    HGrModel effect = Model(OPAQUE, {0, 0, 10});
    // The setter accepts the value, so the range is enforced when the model is rendered.
    ASSERT_TRUE(GrModelSetEffect(effect, 8));
    for (int pass = 0; pass < 2; ++pass) {
        s_errors.clear();
        Emit(order, 0);
        // The drop must happen in both passes; just the log line is limited to the first.
        EXPECT_EQ(QueuedAt(&Sub(order)), -1);
        Emit(effect, 0);
        EXPECT_EQ(QueuedAt(&Sub(effect)), -1);
        // Throttled: the second pass logs nothing.
        if (pass == 0)
            EXPECT_EQ(s_errors, (std::vector<std::u16string>{u"RenderSubmodel: submodel->sortOrder < GR_SORTS",
                                                             u"RenderSubmodel: submodel->effect < GR_SHADER_EFFECTS"}));
        else
            EXPECT_TRUE(s_errors.empty());
    }
}

// ---- Entry points ----------------------------------------------------------------------------

TEST_F(GrRenderTest, RenderModelsSkipsUnresolvedHandlesAndLeavesTheSubFrameOpen) {
    // Both models have order 2 and go to the same state-sorted group, so shader 21 is drawn before
    // 22.
    HGrModel a = Model(OPAQUE, {0, 0, 10});
    HGrModel b = Model({22, 0, 31, 0, 2}, {0, 0, 20});
    HGrModel models[] = {a, nullptr, b};
    u32 modelsCounted = g_grPerfCounters[GR_COUNTER_MODELS];
    u32 batches = g_grPerfCounters[GR_COUNTER_BATCHES];
    Lines();
    EXPECT_TRUE(GrDeviceRenderModels(nullptr, 3, models, 0));
    // The null handle is reported, but the call succeeds and the other two models are rendered.
    EXPECT_FALSE(s_errors.empty());
    EXPECT_TRUE(Dev()->InSubFrame());
    // All three handles count, including the one that did not resolve.
    EXPECT_EQ(g_grPerfCounters[GR_COUNTER_MODELS], modelsCounted + 3);
    EXPECT_EQ(g_grPerfCounters[GR_COUNTER_BATCHES], batches + 1);
    EXPECT_TRUE(DrawnModels(Lines()).empty());  // still queued
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    // The null device stands for the fixture's device, whose queue now goes out.
    EXPECT_EQ(DrawnModels(Lines()), (std::vector<i32>{IGrModelFromHandle(a)->GetId(), IGrModelFromHandle(b)->GetId()}));

    s_errors.clear();
    EXPECT_FALSE(GrDeviceRenderFromCamera(nullptr, nullptr, 0));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceRenderFromCamera: cameraPtr"));
    // The cast changes the static type alone. The handle still names a model, so the lookup as a
    // texture has to fail.
    HGrTexture notATexture = reinterpret_cast<HGrTexture>(a);
    HGrCamera camera = static_cast<HGrCamera>(Keep(GrCameraCreate()));
    EXPECT_FALSE(GrDeviceRenderFromCameraCopyScreen(nullptr, camera, nullptr, notATexture));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceRenderFromCameraCopyScreen: Handle is not a texture"));
}

// Queued draw items outlive the render call: their constants are copies and their models
// live until the flush.
TEST_F(GrRenderTest, QueuedItemsKeepTheirConstantsAndModelsUntilTheFlush) {
    HGrModel model = Model(OPAQUE, {0, 0, 10});
    const float before[4] = {1, 2, 3, 4};
    const float after[4] = {5, 6, 7, 8};
    ASSERT_TRUE(GrModelSetSubmodelConstant(model, 0, 9, before));
    i32 id = IGrModelFromHandle(model)->GetId();
    EXPECT_TRUE(GrDeviceRenderModels(nullptr, 1, &model, 0));
    // Changed while the item is queued: the dump must still show 1,2,3,4, the values at the time
    // of the render call.
    ASSERT_TRUE(GrModelSetSubmodelConstant(model, 0, 9, after));
    // Closed here by hand, so it is taken out of the list first; TearDown would close it a second
    // time.
    std::erase(m_handles, Handle(model));
    HandleClose(model);
    // The handle is gone, and what keeps the model alive is the reference the device's render hold
    // took for the queued item.
    EXPECT_TRUE(IGrIdExists(DDI_ID_MODEL, id));
    Lines();
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    std::string dump = Lines();
    EXPECT_NE(dump.find("const[0x9]=(1,2,3,4)"), std::string::npos) << dump;
    // The flush dropped that last reference, so the model is destroyed right after its item was
    // sent.
    EXPECT_FALSE(IGrIdExists(DDI_ID_MODEL, id));
    EXPECT_EQ(Dev()->m_renderHold.HeldCount(), 0u);
}

// The arena keeps every room it gave until AfterFlush and then gives the same memory
// again; held objects go at the first flush that is not pinned.
TEST(GrRenderHoldTest, ConstantsStayPutUntilTheFlushAndObjectsUntilUnpinned) {
    // Small and large requests are mixed, so that rooms fall into different chunks and a big one
    // follows small ones.
    const u32 sizes[] = {3, 1000, 700, 2, 5000, 40};
    std::vector<GrDdiConstant*> first;
    CIGrRenderHold hold;
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<GrDdiConstant*> rooms;
        for (u32 i = 0; i < std::size(sizes); ++i) {
            GrDdiConstant* room = hold.AllocConstants(sizes[i]);
            // Each constant carries its room's index and its own position. They are checked after
            // the last allocation, so overlapping or moved rooms would show.
            for (u32 k = 0; k < sizes[i]; ++k)
                room[k] = {i, {float(k), 0, 0, 0}};
            rooms.push_back(room);
        }
        for (u32 i = 0; i < std::size(sizes); ++i)
            for (u32 k = 0; k < sizes[i]; ++k) {
                ASSERT_TRUE(rooms[i][k].token == i && rooms[i][k].value[0] == float(k)) << i << " " << k;
            }
        if (frame) {
            EXPECT_EQ(rooms, first);  // steady frames reuse the chunks
        }
        first = rooms;
        hold.AfterFlush();
    }
    // A request for nothing gives null, not an empty room.
    EXPECT_EQ(hold.AllocConstants(0), nullptr);

    // A new object starts at 0, so this reference and the one taken by Hold make the 2 expected
    // below.
    auto* object = new CRefObject;
    object->AddRef();
    hold.Hold(object);
    hold.Pin(true);
    // A pinned flush keeps the held objects. The first flush after unpinning gives back the hold's
    // reference and leaves the test's own.
    hold.AfterFlush();
    EXPECT_EQ(object->GetRefCount(), 2);
    hold.Pin(false);
    hold.AfterFlush();
    EXPECT_EQ(object->GetRefCount(), 1);
    hold.Hold(object);
    // Gives the references back without a flush.
    hold.ReleaseAll();
    EXPECT_EQ(hold.HeldCount(), 0u);
    // The test's own reference is the last one.
    object->Release();
}

// The models of a camera without a frustum are counted, given no frustum and draw nothing,
// even where an earlier camera had given them one.
TEST_F(GrRenderTest, ACameraWithoutAFrustumLeavesItsModelsWithout) {
    HGrScene scene = static_cast<HGrScene>(Keep(GrSceneCreate()));
    HGrCamera seeing = static_cast<HGrCamera>(Keep(GrCameraCreate()));
    HGrCamera blind = static_cast<HGrCamera>(Keep(GrCameraCreate()));
    ASSERT_TRUE(GrCameraSetArea(seeing, scene));
    ASSERT_TRUE(GrCameraSetArea(blind, scene));
    // The blind camera is left without this call, which is the one difference between the two.
    ASSERT_TRUE(GrCameraSetFrustum(seeing));
    HGrModel model = Model({21, 0, 31, 0, 2}, {0, 0, 10});
    ASSERT_TRUE(GrModelSetScene(model, scene));
    ASSERT_TRUE(GrDeviceRenderFromCamera(nullptr, seeing, 0));
    Lines();
    // Makes sure there is an old frustum on the model that the blind camera has to remove.
    ASSERT_TRUE(IGrModelFromHandle(model)->m_frustum);

    u32 counted = g_grPerfCounters[GR_COUNTER_MODELS];
    ASSERT_TRUE(GrDeviceRenderFromCamera(nullptr, blind, 0));
    EXPECT_EQ(g_grPerfCounters[GR_COUNTER_MODELS], counted + 1);
    // Left in place, the old frustum would be used by the next GrDeviceRenderModels, which relies
    // on what the model already has, and the model would be drawn.
    EXPECT_EQ(IGrModelFromHandle(model)->m_frustum, nullptr);
    ASSERT_TRUE(GrDeviceRenderModels(nullptr, 1, &model, 0));
    ASSERT_TRUE(GrDeviceFlush(nullptr));
    EXPECT_TRUE(DrawnModels(Lines()).empty());
}

// A camera render of three models in a scene, against the stream worked out by hand.
TEST_F(GrRenderTest, CameraRenderSendsTheGoldenStream) {
    HGrScene scene = static_cast<HGrScene>(Keep(GrSceneCreate()));
    HGrCamera camera = static_cast<HGrCamera>(Keep(GrCameraCreate()));
    ASSERT_TRUE(GrCameraSetArea(camera, scene));
    ASSERT_TRUE(GrCameraSetFrustum(camera));
    HGrModel models[3] = {
        Model({21, 0, 31, 0, 11}, {0, 0, 30}),  // depth order: far first
        Model({22, 0, 32, 0, 11}, {0, 0, 60}),
        Model({21, 0, 31, 0, 2}, {0, 0, 10}),  // group 2 before group 11
    };
    for (HGrModel m : models)
        ASSERT_TRUE(GrModelSetScene(m, scene));
    Lines();
    ASSERT_TRUE(GrDeviceRenderFromCamera(nullptr, camera, 0));
    // The file names the ids by placeholders, because the real ids depend on what was created
    // before in this process.
    std::string golden = ReadFile(GR_TEST_GOLDEN_DIR "/RenderFromCamera.txt");
    const std::pair<const char*, i32> ids[] = {
        {"$M0", IGrModelFromHandle(models[0])->GetId()},
        {"$M1", IGrModelFromHandle(models[1])->GetId()},
        {"$M2", IGrModelFromHandle(models[2])->GetId()},
        {"$G", IGrGeosetFromHandle(m_triangle)->GetId()},
        {"$V", IGrGeosetGetVertexBufferId(IGrGeosetFromHandle(m_triangle))},
        {"$F", IGrCameraGet(camera)->m_frustum->GetId()},
    };
    for (const auto& [name, id] : ids)
        for (size_t at; (at = golden.find(name)) != std::string::npos;)
            golden.replace(at, strlen(name), std::to_string(id));
    // The materials' one texture, marked as used (its id below 32: one word).
    const i32 textureId = IGrTextureGetId(IGrTextureFromHandle(m_opaque, "test"));
    // A higher id would need more usage words, and the shift below would be undefined from 32 on.
    ASSERT_LT(textureId, 32);
    char usage[16];
    snprintf(usage, sizeof usage, "0x%08X", 1u << textureId);
    // The usage line must occur in the file: if the placeholder were not found, replace would
    // throw.
    golden.replace(golden.find("$U"), 2, usage);
    EXPECT_EQ(Lines(), golden);
    EXPECT_TRUE(s_errors.empty());
    // A camera render closes its sub-frame itself, unlike GrDeviceRenderModels.
    EXPECT_FALSE(Dev()->InSubFrame());

    // The screen-copy variant splits by z = 0: seen from the side, the three models lie
    // above it (set 1, first) and a fourth below it (set 0, after the copy).
    HGrModel below = Model({21, 0, 31, 0, 2}, {0, 0, -20});
    ASSERT_TRUE(GrModelSetScene(below, scene));
    // From 60 away the right-angled view reaches 60 up and 60 down, so even the model at z = 60,
    // which spans 59 to 61, is still partly inside.
    LookAt({0, -60, 0}, {0, 0, 0}, {0, 0, 1});
    // The camera keeps the frustum it was given and does not follow the view, so it is set again
    // after the move.
    ASSERT_TRUE(GrCameraSetFrustum(camera));
    GrTextureStartup();
    HGrTexture screen = static_cast<HGrTexture>(Keep(GrTextureCreateColorTarget({64, 64}, true)));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(GrDeviceRenderFromCameraCopyScreen(nullptr, camera, nullptr, screen));
    std::string dump = Lines();
    // No item of group 16 is queued, so the copy between the sets is the only one.
    EXPECT_EQ(Field(dump, "COPY_TEXTURE", "source"), std::vector<std::string>{"-1"});
    EXPECT_EQ(Field(dump, "COPY_TEXTURE", "dest"),
              std::vector<std::string>{std::to_string(IGrTextureGetId(IGrTextureFromHandle(screen, "test")))});
    std::vector<i32> drawn = DrawnModels(dump);
    // Guards the access to drawn[3], the last model drawn.
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[3], IGrModelFromHandle(below)->GetId());
    // Positions in the dump follow time, so a later offset means the model below was drawn after
    // the copy.
    EXPECT_GT(dump.find("BATCH_DRAW_GEOSET model=" + std::to_string(drawn[3])), dump.find("COPY_TEXTURE"));
}

}  // namespace
}  // namespace grtest
