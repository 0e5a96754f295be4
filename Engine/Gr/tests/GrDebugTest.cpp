/*
 * Checks the device's debug modes and the debug line models by reading the text that the recording
 * back end writes for each command. The mode tests set a mode on the device, queue items or issue
 * a clear, and compare fields of the dump with the substitution records of the mode's debug
 * object. Other tests make such an object directly and look at its records, and they must release
 * it themselves. The model tests add lines, triangles or boxes, call Update to carry them into the
 * model, and then read submodel flags, vertices or bounds. The render queue is shared by the whole
 * process, so the fixture empties it around every test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Engine/Gr/GrDebug.h"
#include "Engine/Gr/GrDebugModel.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrRender.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/tests/GrSceneFixture.h"

namespace grtest {
namespace {

// Spells a value as the recorder does, with eight upper-case digits: 0x80 becomes "0x00000080".
// Ten characters and the terminator fit in the 16-byte buffer.
std::string Hex(u32 value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// Owns the render items that its tests put into the global queue. The queue refers to these items,
// so they have to outlive every submission.
class GrDebugTest : public GrSceneTest {
protected:
    void SetUp() override {
        GrSceneTest::SetUp();
        // Items left in the shared queue would be drawn by this test's submissions and add lines
        // to its dumps.
        IGrRenderQueue().Clear();
        DdiRecorderStartDump();
    }
    void TearDown() override {
        // Empties the queue while m_items is still alive; the items are destroyed with the fixture
        // object, after TearDown.
        IGrRenderQueue().Clear();
        GrSceneTest::TearDown();
    }
    HGrDevice Dev() { return m_devices.back(); }
    CIGrDevice* DevPtr() { return Ptr(Dev()); }
    // Sets the mode and flushes: the recorder's lines.
    std::string SetMode(u32 mode) {
        // Throws away what was recorded before, so that the returned text covers just the mode
        // change and its flush.
        Lines();
        EXPECT_TRUE(GrDeviceSetDebugMode(Dev(), mode));
        EXPECT_TRUE(GrDeviceFlush(Dev()));
        return Lines();
    }
    // A bare render item in group 2 of set 0.
    GrSubmodel* Item(u32 group, u32 shaderFlags, u32 materialFlags) {
        // The vector may move its elements when it grows, but the item behind the unique_ptr keeps
        // its address, which the queue needs.
        m_items.push_back(std::make_unique<GrSubmodel>());
        GrSubmodel* s = m_items.back().get();
        s->modelId = u32(m_items.size());
        s->dynasetId = 0xFFFFFFFFu;
        s->geosetId = 40;
        s->vertexBufferId = 41;
        s->sortOrder = i32(group);
        // Shader 21 and collage 31 are the item's own material. The depth pass test looks for
        // these two numbers to see that nothing was substituted.
        s->shaderId = 21;
        s->shaderFlags = shaderFlags;
        s->collageId = 31;
        s->materialFlags = materialFlags;
        s->frustumId = 3;
        s->color = 0xFFFFFFFFu;
        // The set index is fixed at 0, while the group comes from the argument and is also the
        // item's sort order.
        IGrRenderQueue().m_group[0][group].Add(s);
        return s;
    }
    // Submits the queue inside a sub-frame and returns the lines from there on. Whatever opening
    // the sub-frame recorded is dropped first. The queue is not emptied, so a second call draws
    // the same items again.
    std::string Submit(u32 renderFlags) {
        DevPtr()->BeginSubFrame();
        Lines();
        DevPtr()->SubmitRenderQueue(renderFlags, GR_SORTS, DDI_INVALID_ID, DDI_INVALID_ID);
        DevPtr()->EndSubFrame();
        return Lines();
    }
    std::vector<std::unique_ptr<GrSubmodel>> m_items;
};

// The performance mode turns the overlay on and has no debug object; the four substituting modes
// do the reverse, and DEBUG_NONE has neither. The cases run on one device, so they also cover
// leaving a mode: the last one must drop the object that DEBUG_CATEGORIES made.
TEST_F(GrDebugTest, OnlyThePerformanceModeShowsTheOverlay) {
    const struct {
        u32 mode;
        const char* show;
        bool object;
    } cases[] = {{DEBUG_PERFORMANCE, "1", false}, {DEBUG_OVERDRAW, "0", true}, {DEBUG_OVERDRAW_WIREFRAME, "0", true},
                 {DEBUG_UNTEXTURED, "0", true},   {DEBUG_CATEGORIES, "0", true}, {DEBUG_NONE, "0", false}};
    for (const auto& c : cases) {
        std::string dump = SetMode(c.mode);
        // Comparing with a one-element vector demands exactly one SHOW_PERF_HUD line per change,
        // even when the value stays "0" from one mode to the next.
        EXPECT_EQ(Field(dump, "SHOW_PERF_HUD", "show"), std::vector<std::string>{c.show}) << c.mode;
        EXPECT_EQ(DevPtr()->m_debug != nullptr, c.object) << c.mode;
        EXPECT_EQ(GrDeviceGetDebugMode(Dev()), c.mode);
    }
    EXPECT_TRUE(s_errors.empty());
}

// GR_DEBUGS is not a mode, and both the device call and IGrDebugCreate have to turn it down.
TEST_F(GrDebugTest, AModeOutOfRangeIsRefusedAndTheModeKept) {
    SetMode(DEBUG_UNTEXTURED);
    CIGrDebug* before = DevPtr()->m_debug;
    Lines();
    EXPECT_FALSE(GrDeviceSetDebugMode(Dev(), GR_DEBUGS));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceSetDebugMode: no such debug mode"));
    EXPECT_EQ(GrDeviceGetDebugMode(Dev()), u32(DEBUG_UNTEXTURED));
    // The same pointer shows that the refused call did not replace the debug object.
    EXPECT_EQ(DevPtr()->m_debug, before);
    EXPECT_EQ(IGrDebugCreate(GR_DEBUGS), nullptr);
}

// Records come in pairs: the even index is for items without material flag 0x800, the odd one for
// items with it. DEBUG_CATEGORIES has four pairs, the other modes one.
TEST_F(GrDebugTest, EveryModeMakesItsRecordPairsWithFlag0x800InTheSecond) {
    const struct {
        u32 mode;
        u32 records;
        bool clearColor;
    } cases[] = {{DEBUG_OVERDRAW, 2, true},
                 {DEBUG_OVERDRAW_WIREFRAME, 2, true},
                 {DEBUG_UNTEXTURED, 2, false},
                 {DEBUG_CATEGORIES, 8, false}};
    for (const auto& c : cases) {
        CIGrDebug* debug = IGrDebugCreate(c.mode);
        // Stops the test on null, because the lines below dereference the object.
        ASSERT_TRUE(debug);
        EXPECT_EQ(debug->RecordCount(), c.records);
        EXPECT_EQ(debug->m_clearColor, c.clearColor);
        for (u32 i = 0; i < c.records; ++i) {
            const GrDebugSubstitute& r = debug->Record(i);
            ASSERT_TRUE(r.material) << c.mode << " " << i;
            // Record 3 is odd, so it expects 0x1000 | 0x800 = 0x1800; record 2 expects 0x1000.
            EXPECT_EQ(r.materialFlags, (i & 1) ? 0x1800u : 0x1000u);
            // One texture per layer.
            EXPECT_EQ(r.material->m_collage->m_texture.Count(),
                      c.mode == DEBUG_OVERDRAW || c.mode == DEBUG_CATEGORIES ? 1u : 2u);
        }
        debug->Release();
    }
}

// The first match picks the pair: material flags 0x80000, 0x100000 or 0x200000 give pair 3, shader
// flag 0x1000000 gives pair 2, group 1 gives pair 1 and group 2 pair 0. Material flag 0x800 then
// adds one. So flags 0x200800 in group 2 lead to 2 * 3 + 1 = record 7, and 0x100000 wins over the
// shader flag and leads to record 6.
TEST_F(GrDebugTest, CategoriesFollowMaterialFlagsThenShaderFlagsThenSortGroup) {
    CIGrDebug* debug = IGrDebugCreate(DEBUG_CATEGORIES);
    ASSERT_TRUE(debug);
    // Record 2c + bit 11: grey, light blue, green, yellow, red, red, magenta, magenta.
    const struct {
        u32 group;
        u32 shaderFlags;
        u32 materialFlags;
        u32 record;
    } cases[] = {
        {2, 0, 0, 0},              {2, 0, 0x800, 1},          {1, 0, 0, 2},
        {1, 0, 0x800, 3},          {1, 0x1000000, 0, 4},      {2, 0x1000000, 0x800, 5},
        {1, 0x1000000, 0x100000, 6}, {2, 0, 0x200800, 7},     {2, 0, 0x80000, 6},
    };
    for (const auto& c : cases) {
        // The call overwrites all four values through pointers, so each case starts from fresh
        // copies.
        u32 shader = 1, shaderFlags = c.shaderFlags, collage = 2, materialFlags = c.materialFlags;
        IGrDebugSubstituteMaterial(debug, c.group, &shader, &shaderFlags, &collage, &materialFlags);
        const GrDebugSubstitute& r = debug->Record(c.record);
        EXPECT_EQ(shader, r.shaderId) << c.record;
        EXPECT_EQ(collage, r.collageId) << c.record;
        EXPECT_EQ(shaderFlags, r.shaderFlags) << c.record;
        EXPECT_EQ(materialFlags, r.materialFlags) << c.record;
    }
    // If grey and light blue shared a collage, the collage checks above could not tell record 0
    // from record 1.
    EXPECT_NE(debug->Record(0).collageId, debug->Record(1).collageId);
    debug->Release();
}

// The caller asks for a depth clear with its own colour. The two overdraw modes add CLEAR_COLOR
// and put 0x00000080 in place of that colour; the other modes pass both arguments on unchanged.
TEST_F(GrDebugTest, OverdrawClearsAlsoClearTheColour) {
    const struct {
        u32 mode;
        u32 flags;
        u32 color;
    } cases[] = {{DEBUG_OVERDRAW, CLEAR_COLOR | CLEAR_DEPTH, 0x00000080},
                 {DEBUG_OVERDRAW_WIREFRAME, CLEAR_COLOR | CLEAR_DEPTH, 0x00000080},
                 {DEBUG_UNTEXTURED, CLEAR_DEPTH, 0xFF123456},
                 {DEBUG_NONE, CLEAR_DEPTH, 0xFF123456}};
    for (const auto& c : cases) {
        SetMode(c.mode);
        EXPECT_TRUE(GrDeviceClear(Dev(), CLEAR_DEPTH, 0xFF123456));
        EXPECT_TRUE(GrDeviceFlush(Dev()));
        std::string dump = Lines();
        // The recorder writes the flags in decimal and the colour in hexadecimal, hence the two
        // ways of building the expected text.
        EXPECT_EQ(Field(dump, "CLEAR", "flags"), std::vector<std::string>{std::to_string(c.flags)}) << c.mode;
        EXPECT_EQ(Field(dump, "CLEAR", "color"), std::vector<std::string>{Hex(c.color)}) << c.mode;
    }
}

TEST_F(GrDebugTest, TheQueueDrawsItemsWithTheSubstituteUnlessAnEffectIsForced) {
    SetMode(DEBUG_OVERDRAW);
    const GrDebugSubstitute& r0 = DevPtr()->m_debug->Record(0);
    const GrDebugSubstitute& r1 = DevPtr()->m_debug->Record(1);
    // The first item lacks 0x800 and takes record 0, the second has it and takes record 1.
    Item(2, 0, 0);
    Item(2, 0, 0x800);
    std::string dump = Submit(0);
    EXPECT_EQ(Field(dump, "BATCH_SET_SHADER", "shader"),
              (std::vector<std::string>{std::to_string(r0.shaderId), std::to_string(r1.shaderId)}));
    EXPECT_EQ(Field(dump, "BATCH_SET_STATE", "collage"),
              (std::vector<std::string>{std::to_string(r0.collageId), std::to_string(r1.collageId)}));
    // The fog flag (0x1000) joins as for any item.
    EXPECT_EQ(Field(dump, "BATCH_DRAW_GEOSET", "flags"),
              (std::vector<std::string>{Hex(r0.materialFlags | 0x1000), Hex(r1.materialFlags | 0x1000)}));

    // A depth pass keeps the item's own material.
    dump = Submit(RENDER_DEPTH_OUTPUT);
    // Both items share shader 21 and collage 31, and a single line of each kind is expected for
    // the two.
    EXPECT_EQ(Field(dump, "BATCH_SET_SHADER", "shader"), std::vector<std::string>{"21"});
    EXPECT_EQ(Field(dump, "BATCH_SET_STATE", "collage"), std::vector<std::string>{"31"});
}

// The item has shader flags 0, so without a mode object its light zone sends no light. With
// DEBUG_UNTEXTURED the same item must send one SET_LIGHT.
TEST_F(GrDebugTest, AModeObjectLightsItemsWhoseShadersAreUnlit) {
    HGrLightZone zone = GrLightZoneCreate(0);
    const u8 white[3] = {255, 255, 255};
    HGrLight light = GrLightCreateInZone(zone, GR_LIGHT_DIRECTIONAL, white, 1.0f);
    auto* lightZone = static_cast<CIGrLightZone*>(HandleGetObject(zone, GR_LIGHT_ZONE_KEY));
    for (u32 mode : {DEBUG_NONE, DEBUG_UNTEXTURED}) {
        SetMode(mode);
        // Without this the item of the previous mode would be submitted again beside the new one.
        IGrRenderQueue().Clear();
        // The zone is set after the item was queued and still counts, because the queue refers to
        // the item itself.
        Item(2, 0, 0)->lightZone = lightZone;
        std::string dump = Submit(0);
        EXPECT_EQ(Field(dump, "SET_LIGHT", "slot").size(), mode == DEBUG_NONE ? 0u : 1u) << mode;
    }
    HandleClose(light);
    HandleClose(zone);
}

// ---- Debug line models ----------------------------------------------------------------

bool Shown(HGrModel model) {
    const CIGrModel* ptr = IGrModelFromHandle(model);
    for (u32 i = 0; i < ptr->m_submodel.Count(); ++i)
        if (!(ptr->m_submodel[i].flags & GrSubmodel::FLAG_VISIBLE))
            return false;
    // False means that at least one submodel is hidden, not that all are. A model without
    // submodels counts as shown.
    return true;
}

// Reads the raw vertex bytes as GrDebugVertex, which is right just for dynasets filled with that
// layout, as the debug model's are.
const GrDebugVertex* Vertices(HGrDynaset dynaset) {
    return reinterpret_cast<const GrDebugVertex*>(IGrDynasetFromHandle(dynaset)->m_vertex.Ptr());
}

TEST_F(GrDebugTest, ADebugModelShowsWhileItHasPrimitivesAndTheCallerWantsIt) {
    // The cast opens the class's members, so that the test can look into both dynasets.
    auto* debug = static_cast<CGrDebugModel*>(GrDebugModelCreate());
    debug->Update();
    EXPECT_EQ(debug->GetModel(), nullptr);  // nothing to draw: no model yet

    debug->AddLine({0, 0, 0}, {1, 2, 3}, 0xFF00FF00);
    debug->Update();
    HGrModel model = debug->GetModel();
    ASSERT_TRUE(model);
    EXPECT_TRUE(Shown(model));
    // The line is the degenerate triangle (a, b, b).
    ASSERT_EQ(IGrDynasetFromHandle(debug->m_lineDynaset)->GetVertexCount(), 3u);
    // The line runs to (1, 2, 3), so v[1] and v[2] both hold that end point: z is 3 in one and y
    // is 2 in the other.
    const GrDebugVertex* v = Vertices(debug->m_lineDynaset);
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[1].z, 3.0f);
    EXPECT_EQ(v[2].y, 2.0f);
    EXPECT_EQ(v[2].color, 0xFF00FF00u);
    EXPECT_EQ(IGrDynasetFromHandle(debug->m_triangleDynaset)->GetVertexCount(), 0u);

    EXPECT_EQ(debug->Clear(), 0);
    debug->Update();
    // The handle stays valid across Clear; the model is hidden, not closed, and the same one is
    // shown again below.
    EXPECT_FALSE(Shown(model));
    debug->SetVisible(true);  // still nothing to draw
    EXPECT_FALSE(Shown(model));
    // A triangle alone is enough to bring the model back, as the line alone was before.
    debug->AddTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0xFFFFFFFF);
    debug->Update();
    EXPECT_TRUE(Shown(model));
    debug->SetVisible(false);
    // Hiding works at once, and the Update that follows must not undo it although a triangle is
    // there to draw.
    EXPECT_FALSE(Shown(model));
    debug->Update();
    EXPECT_FALSE(Shown(model));
    debug->SetVisible(true);
    EXPECT_TRUE(Shown(model));
    debug->Release();
}

// The visibility asked for before the first update holds for the model that update makes.
TEST_F(GrDebugTest, TheVisibilityAskedBeforeTheFirstUpdateHoldsForTheNewModel) {
    for (bool visible : {false, true}) {
        auto* debug = static_cast<CGrDebugModel*>(GrDebugModelCreate());
        debug->SetVisible(visible);
        debug->AddLine({0, 0, 0}, {1, 2, 3}, 0xFFFF0000);
        debug->Update();
        HGrModel model = debug->GetModel();
        ASSERT_TRUE(model);
        const CIGrModel* ptr = IGrModelFromHandle(model);
        // Looks at each submodel by itself, since Shown would already return false for a single
        // hidden one.
        for (u32 i = 0; i < ptr->m_submodel.Count(); ++i)
            EXPECT_EQ((ptr->m_submodel[i].flags & GrSubmodel::FLAG_VISIBLE) != 0, visible) << i;
        debug->SetVisible(!visible);
        EXPECT_EQ(Shown(model), !visible);
        debug->Release();
    }
}

TEST_F(GrDebugTest, ARotatedBoxHasBoundsAroundItsTurnedCorners) {
    auto* debug = static_cast<CGrDebugModel*>(GrDebugModelCreate());
    // The sine and the cosine of 45 degrees are equal, about 0.7071, so one constant fills the
    // rotation.
    const float c = sqrtf(0.5f);
    // 45 degrees about z, moved by (10, 0, 0).
    const Matrix4x3f turn = {{c, -c, 0, 10, c, c, 0, 0, 0, 0, 1, 0}};
    debug->AddBox({-1, -1, -1}, {1, 1, 1}, 0xFFFF0000, &turn);
    // A box has 12 edges, and each is stored as a triangle of 3 vertices: 12 * 3 = 36.
    EXPECT_EQ(debug->m_lines.Count(), 36u);
    // The corner (1, -1) turns to x = c + c, about 1.414, so x runs from about 8.586 to 11.414.
    const float reach = 2.0f * c;
    EXPECT_NEAR(debug->m_bounds.min.x, 10.0f - reach, 1e-5f);
    EXPECT_NEAR(debug->m_bounds.max.x, 10.0f + reach, 1e-5f);
    EXPECT_NEAR(debug->m_bounds.min.y, -reach, 1e-5f);
    EXPECT_NEAR(debug->m_bounds.max.y, reach, 1e-5f);
    // The turn leaves z untouched, so an exact comparison holds here.
    EXPECT_EQ(debug->m_bounds.max.z, 1.0f);
    // Every edge joins two corners that differ on one axis before the turn: its length is 2.
    for (u32 i = 0; i < 36; i += 3) {
        const GrDebugVertex& a = debug->m_lines[i];
        const GrDebugVertex& b = debug->m_lines[i + 1];
        EXPECT_NEAR(hypotf(hypotf(a.x - b.x, a.y - b.y), a.z - b.z), 2.0f, 1e-5f) << i;
        EXPECT_EQ(debug->m_lines[i + 2].x, b.x);
    }
    // A sphere is 144 lines; its bounds stay within the radius.
    debug->Clear();
    // Had Clear kept the box, the count would be 432 + 36 = 468 and max.x would stay near 11.4.
    debug->AddSphere({0, 0, 0}, 2.0f, 0xFFFFFFFF);
    EXPECT_EQ(debug->m_lines.Count(), 144u * 3);
    EXPECT_LE(debug->m_bounds.max.x, 2.0f);
    EXPECT_GE(debug->m_bounds.min.z, -2.0f);
    debug->Release();
}

}  // namespace
}  // namespace grtest
