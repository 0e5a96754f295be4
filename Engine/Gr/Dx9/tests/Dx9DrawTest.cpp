// Draw batches: the order items are drawn in, passes and depth states, lights, instancing,
// constant shadows and the batch's failure answers, read from the walk's events and the
// device's call log.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Engine/Gr/Dx9/tests/Dx9DrawFixture.h"

namespace {

std::vector<std::string> Items(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (e[0] != 'p')
            out.push_back(e);
    return out;
}

// ---- Item order ----

TEST_F(Dx9DrawTest, ItemsAreGroupedByVertexFormatWithinARunButNeverAcrossRuns) {
    const u32 formats[] = {GR_FVF_POSITION, GR_FVF_POSITION | GR_FVF_NORMAL, GR_FVF_POSITION | GR_FVF_DIFFUSE,
                           GR_FVF_POSITION | GR_FVF_TEXCOORD_0, GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_DIFFUSE};
    for (i32 f = 0; f < 5; ++f)
        AddGeoset(f + 1, formats[f]);  // format A is geoset 1, B 2, ...
    struct Case {
        std::vector<i32> geosets;  // one item (model i + 1) each
        std::vector<u32> runs;
        std::vector<std::string> drawn;
    };
    const Case cases[] = {
        {{1, 2, 1, 3, 4}, {0, 0, 0, 0, 0}, {"1", "3", "2", "4", "5"}},          // A, A, B, C, D
        {{1, 2, 3, 4, 5, 4}, {0, 0, 0, 0, 0, 0}, {"1", "2", "3", "4", "5", "6"}},  // D, E, D keep their order
        {{1, 2, 1, 2}, {0, 0, 1, 1}, {"1", "2", "3", "4"}},                      // runs stay apart
    };
    for (const Case& c : cases) {
        std::vector<ItemShape> shapes;
        for (size_t i = 0; i < c.geosets.size(); ++i) {
            ItemShape s;
            s.model = i32(i + 1);
            s.geoset = c.geosets[i];
            s.run = c.runs[i];
            shapes.push_back(s);
        }
        s_scene.events.clear();
        EXPECT_EQ(Draw(shapes), DDI_OK);
        EXPECT_EQ(Items(s_scene.events), c.drawn);
        EXPECT_EQ(Calls("DrawIndexedPrimitive").size(), c.drawn.size());
        s_calls.clear();
    }
}

// ---- Passes and depth ----

TEST_F(Dx9DrawTest, TwoPassesDrawTheGroupTwiceTheSecondWithEqualDepthUnlessThePassKeepsIt) {
    AddGeoset(1);
    for (u32 keep : {0u, DX9_PASS_KEEP_DEPTH_FUNC}) {
        s_scene.shaders[1] = {2, {0, keep}};
        s_scene.events.clear();
        s_calls.clear();
        Dx9ShaderReleaseObjects(context);
        EXPECT_EQ(Draw({{.model = 1}, {.model = 2}, {.model = 3}}), DDI_OK);
        EXPECT_EQ(s_scene.events, (std::vector<std::string>{"p0e0", "1", "2", "3", "p1e0", "1", "2", "3"}));
        std::vector<std::string> zFunc = Calls("SetRenderState(23,");
        if (keep)
            EXPECT_TRUE(zFunc.empty()) << zFunc[0];  // stays at its start value 4
        else
            EXPECT_EQ(zFunc, (std::vector<std::string>{"SetRenderState(23, 0x3)"}));
        EXPECT_EQ(context->drawState.zFunc, keep ? 4u : 3u);
        Dx9DrawResetState(context);
        context->device->SetRenderState(D3DRS_ZFUNC, 4);
    }
    EXPECT_EQ(s_scene.counters[GR_COUNTER_DRAW_CALLS], 12u);
    EXPECT_EQ(s_scene.counters[GR_COUNTER_MATERIALS], 2u);
    EXPECT_EQ(s_scene.counters[GR_COUNTER_MATERIAL_PASSES], 4u);
}

// A pass that names its own depth function draws with it where the draw path would take
// less-equal: in the first pass, and in a later one that keeps its function; a later pass
// without the flag draws with equal whatever it names, and no depth test means always.
TEST_F(Dx9DrawTest, APassesOwnDepthFunctionReplacesLessEqual) {
    AddGeoset(1);
    const struct {
        u32 passes, zFunc[2], passFlags[2];
        bool depthDisabled;
        std::vector<std::string> calls;  // the ZFUNC calls, from less-equal
    } cases[] = {
        {1, {8, 0}, {0, 0}, false, {"SetRenderState(23, 0x8)"}},
        {2, {0, 3}, {0, 0}, false, {"SetRenderState(23, 0x3)"}},
        {2, {2, 5}, {0, DX9_PASS_KEEP_DEPTH_FUNC}, false, {"SetRenderState(23, 0x2)", "SetRenderState(23, 0x5)"}},
        {2, {7, 5}, {0, 0}, false, {"SetRenderState(23, 0x7)", "SetRenderState(23, 0x3)"}},
        {1, {5, 0}, {0, 0}, true, {"SetRenderState(23, 0x8)"}},
    };
    for (const auto& c : cases) {
        DrawShader& shader = s_scene.shaders[1];
        shader = {c.passes};
        std::copy(std::begin(c.zFunc), std::end(c.zFunc), shader.zFunc);
        std::copy(std::begin(c.passFlags), std::end(c.passFlags), shader.passFlags);
        context->depthDisabled = c.depthDisabled;
        Dx9ShaderReleaseObjects(context);
        s_calls.clear();
        EXPECT_EQ(Draw({{.model = 1}}), DDI_OK);
        EXPECT_EQ(Calls("SetRenderState(23,"), c.calls) << c.zFunc[0] << " " << c.zFunc[1];
        Dx9DrawResetState(context);
        context->device->SetRenderState(D3DRS_ZFUNC, 4);
    }
    context->depthDisabled = 0;
}

TEST_F(Dx9DrawTest, AnotherEffectOfTheSameShaderCommandDrawsItsPassesAfterTheGroup) {
    AddGeoset(1);
    s_scene.shaders[1] = {2};
    EXPECT_EQ(Draw({{.model = 1}, {.model = 2}, {.model = 3}, {.model = 4, .effect = DX9_EFFECT_PREPASS}}), DDI_OK);
    EXPECT_EQ(s_scene.events, (std::vector<std::string>{"p0e0", "1", "2", "3", "p1e0", "1", "2", "3", "p0e6", "4",
                                                        "p1e6", "4"}));
}

TEST_F(Dx9DrawTest, AShaderWithoutPassesOrVertexShaderSkipsItsItemsAndTheNextDrawNormally) {
    AddGeoset(1);
    s_scene.shaders[2] = {0};
    EXPECT_EQ(Draw({{.shader = 2, .model = 1}, {.shader = 2, .model = 2}, {.shader = 1, .model = 3}}), DDI_OK);
    EXPECT_EQ(Items(s_scene.events), (std::vector<std::string>{"3"}));
    EXPECT_EQ(Calls("DrawIndexedPrimitive").size(), 1u);

    // No vertex shader for the first item's shader command: skipped, the second drawn.
    IDirect3DVertexShader9* shader = s_vertexShader;
    Dx9ShaderHooksGet().vertexShader = [](IDx9::DxContext*, const DxShaderConstant** list, u32* count, i32, u32,
                                          u32, u32, const u32*, u32, u32) -> IDirect3DVertexShader9* {
        *list = s_vsList.data();
        *count = u32(s_vsList.size());
        return s_scene.events.size() == 2 ? nullptr : s_vertexShader;  // "p0e0", "1": none for item 1
    };
    s_scene.events.clear();
    s_calls.clear();
    EXPECT_EQ(Draw({{.model = 1}, {.model = 2}}), DDI_OK);
    EXPECT_EQ(Calls("DrawIndexedPrimitive").size(), 1u);
    s_vertexShader = shader;
}

TEST_F(Dx9DrawTest, DepthStatesFollowTheFlagsAndAreSetOnlyWhenTheyChange) {
    AddGeoset(1);
    struct Case {
        u32 shaderFlags, itemFlags, effect;
        u32 zFunc, zWrite, zEnable, bias;
    };
    const Case cases[] = {
        {0, 0, 0, 4, 1, 1, 0},
        {0x200000, 0, 0, 4, 0, 1, 0},                    // any of 0xE00000: no writes
        {DX9_SHADER_DEPTH_WRITE_CHOSEN, 0, 0, 4, 0, 1, 0},  // chosen without 0x100000
        {DX9_SHADER_DEPTH_WRITE_CHOSEN | DX9_SHADER_DEPTH_WRITE_SORTED, 0, 0, 4, 1, 1, 0},
        {DX9_SHADER_DEPTH_WRITE_CHOSEN | DX9_SHADER_DEPTH_WRITE_SORTED, DX9_ITEM_SORT_SUM, 0, 4, 0, 1, 0},
        {DX9_SHADER_NO_DEPTH_TEST | DX9_SHADER_NO_DEPTH_WRITE, DX9_ITEM_EQUAL_DEPTH, 0, 3, 0, 0, 0},
        {DX9_SHADER_PREPASS_BIAS, 0, DX9_EFFECT_PREPASS, 4, 1, 1, 0x37800080},
        {0, DX9_ITEM_DECAL_BIAS, 0, 4, 1, 1, 0xB8000080},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Draw({{.effect = c.effect, .flags = c.itemFlags, .shaderFlags = c.shaderFlags}}), DDI_OK);
        const auto& draw = context->drawState;
        EXPECT_EQ(draw.zFunc, c.zFunc) << c.shaderFlags << " " << c.itemFlags;
        EXPECT_EQ(draw.zWriteEnable, c.zWrite) << c.shaderFlags << " " << c.itemFlags;
        EXPECT_EQ(draw.zEnable, c.zEnable) << c.shaderFlags << " " << c.itemFlags;
        EXPECT_EQ(draw.depthBias, c.bias) << c.shaderFlags << " " << c.itemFlags;
    }
    s_calls.clear();
    EXPECT_EQ(Draw({{}, {.model = 2}}), DDI_OK);
    EXPECT_EQ(Calls("SetRenderState(14,").size(), 0u);  // already on from the last case

    context->depthDisabled = 1;
    EXPECT_EQ(Draw({{}}), DDI_OK);
    EXPECT_EQ(context->drawState.zFunc, 8u);
    EXPECT_EQ(context->drawState.zWriteEnable, 0u);
}

TEST_F(Dx9DrawTest, ColourWritesItemColourAndAlphaToCoverageFollowPassAndShaderFlags) {
    AddGeoset(1);
    context->adapter.devCaps = DX9_CAPS_ALPHA_TO_COVERAGE;
    context->adapter.pciVendorId = 0x1002;
    s_scene.shaders[1] = {1, {DX9_PASS_ALPHA_WRITE | DX9_PASS_ALPHA_TO_COVERAGE}};
    EXPECT_EQ(Draw({{.shaderFlags = DX9_SHADER_ITEM_COLOR, .color = 0x80FF0000}}), DDI_OK);
    EXPECT_EQ(Calls("SetRenderState(168,"), (std::vector<std::string>{"SetRenderState(168, 0x8)"}));
    EXPECT_EQ(Calls("SetRenderState(60,"), (std::vector<std::string>{"SetRenderState(60, 0x80ff0000)"}));
    EXPECT_EQ(Calls("SetRenderState(154,"), (std::vector<std::string>{"SetRenderState(154, 0x314d3241)"}));
    EXPECT_EQ(context->drawState.alphaToCoverageOn, 1u);
    // Register 4 holds the item colour / 255.
    const float expected[4] = {1.0f, 0.0f, 0.0f, 128 * 0.003921569f};
    EXPECT_EQ(memcmp(context->vsConstants[4], expected, sizeof(expected)), 0);

    // Another vendor has no switch: the capability goes.
    Dx9ShaderReleaseObjects(context);
    s_scene.shaders[1] = {1, {0}};
    context->adapter.pciVendorId = 0x1234;
    EXPECT_EQ(Draw({{.shaderFlags = DX9_SHADER_NO_ITEM_COLOR}}), DDI_OK);
    EXPECT_EQ(context->adapter.devCaps & DX9_CAPS_ALPHA_TO_COVERAGE, 0u);
    EXPECT_EQ(context->drawState.textureFactor, 0u);
    EXPECT_EQ(context->drawState.colorWriteEnable, 15u);
}

// ---- Lights ----

TEST_F(Dx9DrawTest, NineDirectionalLightsKeepTheEightHighestAndAddEveryAmbient) {
    AddGeoset(1);
    for (u32 i = 0; i < 10; ++i) {
        float* light = context->lights[i].values;
        memset(light, 0, sizeof(context->lights[i]));
        u32 type = i == 9 ? GR_LIGHT_OMNI : GR_LIGHT_DIRECTIONAL;
        memcpy(&light[0], &type, 4);
        light[8] = 0.125f;  // ambient
        light[12] = 2.0f;   // range start and end equal
        light[13] = 2.0f;
    }
    s_vsList.push_back({DX_CONST_OMNI_LIGHT_COLOR, 30 | WORD_1});
    EXPECT_EQ(Draw({{.shaderFlags = DX9_SHADER_LIT, .lightMask = 0x3FF}}), DDI_OK);
    const auto& draw = context->drawState;
    EXPECT_EQ(draw.directionalCount, 8u);
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(draw.directionalLights[i], i32(8 - i));
    EXPECT_EQ(draw.omniCount, 1u);
    EXPECT_EQ(draw.ambient[0], 1.25f);
    EXPECT_EQ(context->vsConstants[30][3], 1.0f);  // an empty range gives w = 1

    // Full ambient: white, no lights; an unlit shader selects none.
    EXPECT_EQ(Draw({{.flags = DX9_ITEM_FULL_AMBIENT, .shaderFlags = DX9_SHADER_LIT, .lightMask = 0x3FF}}), DDI_OK);
    EXPECT_EQ(draw.directionalCount, 0u);
    EXPECT_EQ(draw.ambient[0], 1.0f);
    EXPECT_EQ(Draw({{.lightMask = 0x3FF}}), DDI_OK);
    EXPECT_EQ(draw.directionalCount + draw.omniCount, 0u);
}

// The omni light's colour register carries the scale of saturate((end - distance) x scale).
// A light without attenuation (start +infinity, end stored as 1e19) scales by 1, so it
// lights at full strength; a finite range still fades over its length.
TEST_F(Dx9DrawTest, AnOmniLightScalesItsAttenuationByItsRange) {
    AddGeoset(1);
    s_vsList.push_back({DX_CONST_OMNI_LIGHT_COLOR, 30 | WORD_1});
    const float INF = std::numeric_limits<float>::infinity();
    const struct {
        float start, end, scale;
    } cases[] = {{INF, 1e19f, 1.0f}, {2.0f, 2.0f, 1.0f}, {1.0f, 3.0f, 0.5f}, {0.0f, 8.0f, 0.125f}};
    for (const auto& c : cases) {
        float* light = context->lights[0].values;
        memset(light, 0, sizeof(context->lights[0]));
        const u32 type = GR_LIGHT_OMNI;
        memcpy(&light[0], &type, 4);
        light[12] = c.start;
        light[13] = c.end;
        EXPECT_EQ(Draw({{.shaderFlags = DX9_SHADER_LIT, .lightMask = 1}}), DDI_OK);
        EXPECT_EQ(context->vsConstants[30][3], c.scale) << c.start << " to " << c.end;
    }
}

// A frame that loses its directional light zeros the first light's direction and colour
// once; fog and the direction command reach their own registers.
TEST_F(Dx9DrawTest, ALostDirectionalLightIsZeroedOnceAndFogAndDirectionReachTheirIds) {
    AddGeoset(1);
    float* light = context->lights[0].values;
    memset(light, 0, sizeof(context->lights[0]));
    const u32 type = GR_LIGHT_DIRECTIONAL;
    memcpy(&light[0], &type, 4);
    const float direction[3] = {0.5f, 0.25f, 1}, colour[4] = {0.75f, 1, 1, 0.5f};
    memcpy(&light[1], direction, sizeof(direction));
    memcpy(&light[4], colour, sizeof(colour));
    for (u32 i = 0; i < 8; ++i) {
        context->fogColors[i] = float(i + 1);
        context->direction[i] = float(20 + i);
    }
    const float scales[4] = {10, 11, 12, 13};
    memcpy(context->fogScales, scales, sizeof(scales));
    context->fogValue = 7;
    const struct {
        u32 id, reg;
        float value[4];
    } expected[] = {
        {DX_CONST_DIR_LIGHT_COLOR, 40, {0.75f, 1, 1, 0.5f}}, {DX_CONST_DIR_LIGHT_DIRECTION, 41, {0.5f, 0.25f, 1, 0}},
        {DX_CONST_FOG_COLOR_1, 42, {1, 2, 3, 4}},           {DX_CONST_FOG_COLOR_2, 43, {5, 6, 7, 8}},
        {DX_CONST_FOG_VALUE, 44, {7, 7, 7, 7}},              {DX_CONST_FOG_SCALES, 45, {10, 11, 12, 13}},
        {DX_CONST_DIRECTION, 46, {20, 21, 22, 23}},          {DX_CONST_DIRECTION_SCALED, 47, {24, 25, 26, 27}},
    };
    for (const auto& e : expected)
        s_vsList.push_back({e.id, e.reg | WORD_1});
    EXPECT_EQ(Draw({{.shaderFlags = DX9_SHADER_LIT, .lightMask = 1}}), DDI_OK);
    for (const auto& e : expected)
        EXPECT_EQ(std::vector<float>(context->vsConstants[e.reg], context->vsConstants[e.reg] + 4),
                  std::vector<float>(e.value, e.value + 4))
            << "id " << e.id;

    const size_t sent[] = {1, 0};  // zeros once, then nothing
    for (size_t s : sent) {
        s_calls.clear();
        EXPECT_EQ(Draw({{.shaderFlags = DX9_SHADER_LIT}}), DDI_OK);
        EXPECT_EQ(Calls("SetVertexShaderConstantF(40,").size(), s);
        EXPECT_EQ(Calls("SetVertexShaderConstantF(41,").size(), s);
        for (u32 reg : {40u, 41u})
            EXPECT_EQ(std::vector<float>(context->vsConstants[reg], context->vsConstants[reg] + 4),
                      std::vector<float>(4, 0.0f));
    }
}

// ---- Instancing ----

TEST_F(Dx9DrawTest, EqualGeosetItemsDrawAsOneInstancedCallUntilTheConstantsDiffer) {
    AddGeoset(1, GR_FVF_POSITION | GR_FVF_TEXCOORD_0);
    context->adapter.devCaps = DX9_CAPS_INSTANCING;
    context->drawSwitch = 1;
    const GrDdiConstant a[1] = {{0x100, {1, 2, 3, 4}}}, b[1] = {{0x100, {1, 2, 3, 5}}};
    std::vector<ItemShape> shapes;
    for (i32 m = 1; m <= 4; ++m) {
        GrMatrix t{};
        t.Identity();
        t.At(0, 3) = float(m);
        s_scene.transforms[m] = {t};
        shapes.push_back({.model = m, .constants = m == 4 ? b : a, .constantCount = 1});
    }
    EXPECT_EQ(Draw(shapes), DDI_OK);
    EXPECT_EQ(Calls("DrawIndexedPrimitive").size(), 2u);
    EXPECT_EQ(Items(s_scene.events), (std::vector<std::string>{"1", "4"}));
    std::vector<std::string> freq = Calls("SetStreamSourceFreq(0,");
    ASSERT_GE(freq.size(), 2u);
    EXPECT_EQ(freq[0], "SetStreamSourceFreq(0, 0x40000003)");
    EXPECT_EQ(freq[1], "SetStreamSourceFreq(0, 0x1)");  // the fourth item alone
    EXPECT_EQ(s_scene.counters[GR_COUNTER_DRAW_CALLS], 2u);

    // Without the draw switch every item draws alone.
    context->drawSwitch = 0;
    s_calls.clear();
    EXPECT_EQ(Draw(shapes), DDI_OK);
    EXPECT_EQ(Calls("DrawIndexedPrimitive").size(), 4u);
}

// ---- Constants ----

TEST_F(Dx9DrawTest, BonesGoInOneRunAndAnUnchangedFrustumSendsNoViewRegisters) {
    AddGeoset(1);
    std::vector<GrMatrix> groups(4);
    for (u32 g = 0; g < 4; ++g) {
        groups[g].Identity();
        groups[g].At(1, 3) = float(g);
    }
    s_scene.transforms[1] = groups;
    s_vsList.push_back({DX_CONST_BONES, 20 | WORD_1});
    s_vsList.push_back({DX_CONST_VIEW, 8 | WORD_4});
    s_vsList.push_back({DX_CONST_PROJECTION, 12 | WORD_4});
    s_scene.projections[1] = {{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    EXPECT_EQ(Draw({{.model = 1}, {.model = 2}}), DDI_OK);
    std::vector<std::string> sets = Calls("SetVertexShaderConstantF(");
    auto count = [&](const std::string& prefix) {
        return std::count_if(sets.begin(), sets.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("SetVertexShaderConstantF(20,"), 1);
    EXPECT_TRUE(sets.end() != std::find_if(sets.begin(), sets.end(), [](const std::string& s) {
                    return s.rfind("SetVertexShaderConstantF(20,", 0) == 0 && s.ends_with(", 12)");
                }));
    EXPECT_EQ(count("SetVertexShaderConstantF(12,"), 1);  // the second item's are in the shadows
    EXPECT_EQ(count("SetVertexShaderConstantF(8,"), 1);
    EXPECT_EQ(s_scene.viewReads, 1u);
    EXPECT_EQ(context->vsConstants[12][0], 2.0f);
}

TEST_F(Dx9DrawTest, WorldMatricesReachTheirRegistersTransposedWithTheRoundingsOfTheirProducts) {
    // Values whose products round, a -0 and a large translation: a regrouped or reordered
    // product would change bits here.
    AddGeoset(1);
    const float rows[12] = {0.1f, -0.0f, 3.3f, 7.7f, 1e-3f, 0.7f, -2.9f, 1e4f, 0.3f, 1.1f, 0.9f, -5.5f};
    GrMatrix transform;
    transform.Identity();
    memcpy(transform.m_rows.m, rows, sizeof(rows));
    s_scene.transforms[1] = {transform};
    s_scene.views[1] = {{0.6f, 0.1f, -0.8f, 0, 1e-4f, 0.9f, 0.3f, 0, -0.8f, 0.2f, 0.6f, 0, 3.1f, -7.3f, 1e3f, 1}};
    s_scene.projections[1] = {{1.7f, 0, 0, 0, 0, 2.3f, 0, 0, 0, 0, 1.0001f, 1, 0, 0, -0.1f, 0}};
    s_vsList.push_back({DX_CONST_WORLD, 8 | WORD_4});
    s_vsList.push_back({DX_CONST_WORLD_VIEW, 12 | WORD_4});
    s_vsList.push_back({DX_CONST_WORLD_VIEW_PROJECTION, 16 | WORD_4});
    EXPECT_EQ(Draw({{.model = 1}}), DDI_OK);

    // The oracle: the world matrix element by element (the transform's columns as rows, the
    // translation last) and the 4x4 products in the order the uploads name them.
    float world[16] = {}, worldView[16], worldViewProjection[16];
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 4; ++c)
            world[4 * c + r] = rows[4 * r + c];
    world[15] = 1.0f;
    Dx9MatrixMultiply(worldView, world, s_scene.views[1].m);
    Dx9MatrixMultiply(worldViewProjection, worldView, s_scene.projections[1].m);
    const struct {
        u32 first;
        const float* matrix;
    } expected[] = {{8, world}, {12, worldView}, {16, worldViewProjection}};
    for (const auto& e : expected)
        for (u32 c = 0; c < 4; ++c)
            for (u32 r = 0; r < 4; ++r)
                EXPECT_EQ(std::bit_cast<u32>(context->vsConstants[e.first + c][r]),
                          std::bit_cast<u32>(e.matrix[4 * r + c]))
                    << "register " << e.first + c << " component " << r;
}

TEST_F(Dx9DrawTest, ARunPastTheShadowedRegistersIsSplitAndOnlyItsShadowedPartIsCompared) {
    float values[16];
    for (u32 i = 0; i < 16; ++i)
        values[i] = float(i + 1);
    Dx9DrawSetVsConstants(context, 63 | WORD_4, values);
    Dx9DrawSetVsConstants(context, 63 | WORD_4, values);
    EXPECT_EQ(Calls("SetVertexShaderConstantF").size(), 3u);
    std::vector<std::string> sets = Calls("SetVertexShaderConstantF");
    EXPECT_TRUE(sets[0].starts_with("SetVertexShaderConstantF(63,") && sets[0].ends_with(", 2)"));
    EXPECT_TRUE(sets[1].starts_with("SetVertexShaderConstantF(65,") && sets[1].ends_with(", 2)"));
    EXPECT_TRUE(sets[2].starts_with("SetVertexShaderConstantF(65,"));
    EXPECT_EQ(context->vsConstants[64][3], 8.0f);

    // Built-in values compare bit for bit: -0 replaces 0.
    const float zero[4] = {}, negativeZero[4] = {-0.0f, 0, 0, 0};
    Dx9DrawSetPsConstant(context, 3, zero);
    s_calls.clear();
    Dx9DrawSetPsConstant(context, 3, zero);
    Dx9DrawSetPsConstant(context, 3, negativeZero);
    EXPECT_EQ(Calls("SetPixelShaderConstantF").size(), 1u);
}

TEST_F(Dx9DrawTest, TextureTransformsComeInPairsAndALastEntryGivesTheIdentityRows) {
    AddGeoset(1);
    const u32 token = Dx9ConstantGetToken(DX_CONST_TEX_TRANSFORM);
    s_vsList.push_back({DX_CONST_TEX_TRANSFORM, 30 | WORD_1});
    s_vsList.push_back({DX_CONST_TEX_TRANSFORM + 1, 31 | WORD_1});
    const GrDdiConstant pair[2] = {{token, {2, 0, 0, 0}}, {token + 1, {0, 3, 0, 0}}};
    EXPECT_EQ(Draw({{.constants = pair, .constantCount = 2}}), DDI_OK);
    EXPECT_EQ(context->vsConstants[30][0], 2.0f);
    EXPECT_EQ(context->vsConstants[31][1], 3.0f);
    EXPECT_EQ(Draw({{.constants = pair, .constantCount = 1}}), DDI_OK);
    EXPECT_EQ(context->vsConstants[30][0], 1.0f);
    EXPECT_EQ(context->vsConstants[31][1], 1.0f);

    // A script's constant of the first row's name followed by another than the second row:
    // the identity, and the batch goes on.
    const GrDdiConstant stray[2] = {{token, {2, 0, 0, 0}}, {token + 7, {0, 3, 0, 0}}};
    EXPECT_EQ(Draw({{.constants = pair, .constantCount = 2}}), DDI_OK);
    EXPECT_EQ(Draw({{.constants = stray, .constantCount = 2}}), DDI_OK);
    EXPECT_EQ(context->vsConstants[30][0], 1.0f);
    EXPECT_EQ(context->vsConstants[31][1], 1.0f);

    // A precompiled shader names the pair by its first row, two registers long.
    s_vsList.pop_back();
    s_vsList.back().registerWord = 30 | 2u << 16;
    EXPECT_EQ(Draw({{.constants = pair, .constantCount = 2}}), DDI_OK);
    EXPECT_EQ(context->vsConstants[30][0], 2.0f);
    EXPECT_EQ(context->vsConstants[31][1], 3.0f);
}

// A mirrored matrix (negative determinant, as a planar reflection's view has) inverts
// like any other; only a (near-)singular one gives zeros.
TEST_F(Dx9DrawTest, MatrixInverseIsZeroOnlyForASingularMatrix) {
    const float general[16] = {2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
    const float mirrored[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -2, 5, 1};
    float inverse[16], product[16];
    for (const float* m : {general, mirrored}) {
        Dx9MatrixInvert(inverse, m);
        Dx9MatrixMultiply(product, m, inverse);
        for (u32 i = 0; i < 16; ++i)
            EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-6f) << i;
    }
    // The mirror's inverse by hand: itself without the translation, then (3, 2, -5).
    Dx9MatrixInvert(inverse, mirrored);
    EXPECT_EQ(inverse[0], -1.0f);
    EXPECT_NEAR(inverse[12], 3.0f, 1e-6f);
    EXPECT_NEAR(inverse[13], 2.0f, 1e-6f);
    EXPECT_NEAR(inverse[14], -5.0f, 1e-6f);
    const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    Dx9MatrixInvert(inverse, singular);
    for (float v : inverse)
        EXPECT_EQ(v, 0.0f);
}

// ---- Batch answers ----

TEST_F(Dx9DrawTest, AnEmptyBatchBeginsTheSceneAndSetsNothingElse) {
    EXPECT_EQ(Draw({}), DDI_OK);
    EXPECT_EQ(context->inScene, 1u);
    std::vector<std::string> calls;
    for (const std::string& line : s_calls)
        calls.push_back(line.substr(0, line.find('(')));
    EXPECT_EQ(calls, (std::vector<std::string>{"BeginScene"}));
}

TEST_F(Dx9DrawTest, ADriverErrorEndsTheBatchAndLaterBatchesAnswerThreeUntilPresent) {
    AddGeoset(1);
    D3d9InjectFault("DrawIndexedPrimitive", 1, D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(Draw({{.model = 1}, {.model = 2}}), DDI_ERR_RESOURCE);
    EXPECT_EQ(Items(s_scene.events), (std::vector<std::string>{"1"}));
    EXPECT_EQ(context->drawInBatch, 0u);
    EXPECT_EQ(Draw({{.model = 3}}), DDI_ERR_RESOURCE);
    context->devLost = 1;
    EXPECT_EQ(Draw({{.model = 3}}), DDI_ERR_DEVICE_LOST);
}

}  // namespace

namespace {

TEST_F(Dx9DrawTest, AClipPlaneIsFoldedIntoTheProjectionOrSetInClipSpace) {
    AddGeoset(1);
    s_vsList.push_back({DX_CONST_PROJECTION, 8 | WORD_4});
    context->clipPlaneArray.Add({0, 0, 1, -0.5f});  // z = 0.5
    context->clipPlanes = 1;
    context->clipFrustumId = -1;
    context->adapter.compatFlags = DX9_COMPAT_NO_CLIP_PLANES;
    EXPECT_EQ(Draw({{}}), DDI_OK);
    // Identity view and projection: the third column becomes the plane, depth = z - 0.5.
    const float* p = context->drawState.projection;
    EXPECT_EQ((std::vector<float>{p[2], p[6], p[10], p[14]}), (std::vector<float>{0, 0, 1, -0.5f}));
    EXPECT_EQ(context->vsConstants[10][3], -0.5f);  // transposed: register 10 is the third column
    EXPECT_EQ(context->clipFrustumId, -1);

    // With user clip planes the planes go to the device in clip space, once per frustum.
    context->adapter.compatFlags = 0;
    context->adapter.maxUserClipPlanes = 6;
    s_calls.clear();
    EXPECT_EQ(Draw({{}, {.model = 2}}), DDI_OK);
    EXPECT_EQ(context->clipFrustumId, 1);
    EXPECT_EQ(Calls("SetClipPlane").size(), 1u);
}

TEST_F(Dx9DrawTest, PixelConstantsCompareTokensAsFloatsAndBuiltInsBitwise) {
    context->drawState.ambient[0] = 0.5f;
    const DxShaderConstant list[] = {{0x1000, 0}, {DX_CONST_AMBIENT, 1}, {DX_CONST_DIR_LIGHT_COLOR, 2},
                                     {DX_CONST_ITEM_COLOR, 3}, {DX_CONST_TIME, 4}};
    IDx9::DxPassOutputs pass{};
    pass.psConstants = list;
    pass.psConstantCount = 5;
    GrDdiConstant token[1] = {{0x1000, {0, 1, 2, 3}}};
    IDx9::DxDrawItem item{};
    item.draw.constants.Set(token);
    item.draw.constantCount = 1;
    item.draw.color = 0xFF0000FF;
    auto& draw = context->drawState;
    Dx9DrawUploadPixelConstants(&draw, context, item, pass);
    EXPECT_EQ(Calls("SetPixelShaderConstantF").size(), 3u);  // the zeros of 2 and the time are not sent
    EXPECT_EQ(context->psConstants[1][0], 0.5f);
    EXPECT_EQ(context->psConstants[3][2], 1.0f);

    struct Case {
        float first;
        size_t sent;
    };
    const Case cases[] = {{-0.0f, 0}, {NAN, 1}, {NAN, 1}, {0.0f, 1}};
    for (const Case& c : cases) {
        s_calls.clear();
        token[0].value[0] = c.first;
        Dx9DrawUploadPixelConstants(&draw, context, item, pass);
        EXPECT_EQ(Calls("SetPixelShaderConstantF").size(), c.sent) << c.first;
    }
}

TEST_F(Dx9DrawTest, APixelShaderLoopCountGoesToItsIntegerRegister) {
    const DxShaderConstant list[] = {{0x1000, 1u << 16 | CMAT_INT_REGISTER | 1u}, {0x1001, 1u << 16 | 1u}};
    IDx9::DxPassOutputs pass{};
    pass.psConstants = list;
    pass.psConstantCount = 2;
    GrDdiConstant token[2] = {{0x1000, {4, 0, 0, 0}}, {0x1001, {1, 2, 3, 4}}};
    IDx9::DxDrawItem item{};
    item.draw.constants.Set(token);
    item.draw.constantCount = 2;
    Dx9DrawUploadPixelConstants(&context->drawState, context, item, pass);
    ASSERT_EQ(Calls("SetPixelShaderConstantI").size(), 1u);
    EXPECT_EQ(Calls("SetPixelShaderConstantI")[0].rfind("SetPixelShaderConstantI(1,", 0), 0u);
    EXPECT_EQ(context->psConstants[1][2], 3.0f) << "c1 is another register";
}

TEST_F(Dx9DrawTest, MultisamplingFollowsTheItemFlagWhenThePresentationMultisamples) {
    AddGeoset(1);
    context->multisampleType = 4;
    context->hazeMode = 1;
    EXPECT_EQ(Draw({{}, {.model = 2, .flags = DX9_ITEM_NO_MULTISAMPLE}, {.model = 3, .flags = DX9_ITEM_NO_MULTISAMPLE},
                    {.model = 4}}),
              DDI_OK);
    EXPECT_EQ(Calls("SetRenderState(161,"),
              (std::vector<std::string>{"SetRenderState(161, 0x0)", "SetRenderState(161, 0x1)"}));
    EXPECT_EQ(context->drawState.lastItemFlags, 0u);
}

// ---- Images ----

// Two triangles of a square covering columns 5-12 and rows 29-36. Pixel (x, y) is centred
// on screen position (x, y): the edges at x.5 never touch one.
std::vector<float> Square() {
    const float x0 = -55 / 64.0f, x1 = -39 / 64.0f, y0 = -9 / 64.0f, y1 = 7 / 64.0f, z = 0.5f;
    return {x0, y0, z, x0, y1, z, x1, y0, z, x0, y1, z, x1, y1, z, x1, y0, z};
}

// The 64 x 64 back buffer, top row first.
std::vector<u32> ReadBack(IDirect3DDevice9* device) {
    std::vector<u32> pixels;
    IDirect3DSurface9 *back = nullptr, *copy = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->CreateOffscreenPlainSurface(64, 64, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    D3DLOCKED_RECT locked;
    if (back && copy && device->GetRenderTargetData(back, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        for (u32 y = 0; y < 64; ++y) {
            const u8* bytes = static_cast<const u8*>(locked.pBits) + y * u32(locked.Pitch);
            const auto* row = reinterpret_cast<const u32*>(bytes);
            pixels.insert(pixels.end(), row, row + 64);
        }
        copy->UnlockRect();
    }
    if (copy)
        copy->Release();
    if (back)
        back->Release();
    EXPECT_EQ(pixels.size(), 64u * 64u);
    pixels.resize(64 * 64);
    return pixels;
}

// The back buffer holds color inside the squares that cover rows 29-36 and the given
// column ranges, black elsewhere.
void ExpectSquares(IDirect3DDevice9* device, u32 color, std::vector<std::pair<u32, u32>> columns) {
    std::vector<u32> pixels = ReadBack(device);
    u32 wrong = 0;
    for (u32 y = 0; y < 64; ++y) {
        for (u32 x = 0; x < 64; ++x) {
            bool inside = false;
            for (const auto& [first, last] : columns)
                inside = inside || (y >= 29 && y <= 36 && x >= first && x <= last);
            u32 expected = inside ? color : 0xFF000000u;
            if (pixels[64 * y + x] != expected && wrong++ < 4)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << pixels[64 * y + x] << " not "
                              << expected;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Four unit squares of one geoset in a row, drawn as instances in one call: each instance
// moved by its own transform, coloured by the item colour. Pixel centres never lie on an
// edge, so the image is exact: the squares cover columns 5-12, 21-28, 37-44, 53-60 of rows
// 29-36.
TEST_F(Dx9DrawTest, AnInstancedRowMatchesTheRectanglesItCovers) {
    AddGeoset(1, GR_FVF_POSITION, Square());
    context->adapter.devCaps = DX9_CAPS_INSTANCING;
    context->drawSwitch = 1;
    std::vector<u32> words;
    std::string error;
    ASSERT_TRUE(ShaderTokenAssemble("vs_2_0\ndcl_position v0\ndcl_texcoord v1\ndcl_texcoord1 v2\n"
                                    "dcl_texcoord2 v3\nmov r1, v0\ndp4 r0.x, r1, v1\ndp4 r0.y, r1, v2\n"
                                    "dp4 r0.z, r1, v3\nmov r0.w, r1.w\ndp4 oPos.x, r0, c0\ndp4 oPos.y, r0, c1\n"
                                    "dp4 oPos.z, r0, c2\ndp4 oPos.w, r0, c3\nmov oD0, c4\n",
                                    &words, &error))
        << error;
    s_vertexShader->Release();
    ASSERT_EQ(context->device->CreateVertexShader(words.data(), &s_vertexShader), D3D_OK);
    ASSERT_TRUE(ShaderTokenAssemble("ps_2_0\ndcl v0\nmov oC0, v0\n", &words, &error)) << error;
    ASSERT_EQ(context->device->CreatePixelShader(words.data(), &s_pixelShader), D3D_OK);
    s_vsList = {{DX_CONST_VIEW_PROJECTION, 0 | WORD_4}, {DX_CONST_ITEM_COLOR, 4 | WORD_1}};
    std::vector<ItemShape> shapes;
    for (i32 m = 1; m <= 4; ++m) {
        GrMatrix t{};
        t.Identity();
        t.At(0, 3) = 0.5f * float(m - 1);
        s_scene.transforms[m] = {t};
        shapes.push_back({.model = m, .color = 0xFF20C040});
    }
    ASSERT_EQ(context->device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Draw(shapes), DDI_OK);
    EXPECT_EQ(Calls("DrawIndexedPrimitive").size(), 1u);
    context->device->EndScene();
    context->inScene = 0;

    ExpectSquares(context->device, 0xFF20C040u, {{5, 12}, {21, 28}, {37, 44}, {53, 60}});
}

}  // namespace

namespace {

// The whole road: the fixed-function shader object of a material, a vertex shader from
// the generator, and the built-in constants it names. Two squares of vertex colour, the
// second item moved right by its world transform; exact as above.
TEST_F(Dx9DrawTest, GeneratedShadersDrawItemsWhereTheirTransformsPutThem) {
    UseGeneratedShaders();
    AddGeoset(1, GR_FVF_POSITION | GR_FVF_DIFFUSE, Square());
    DrawGeoset& g = s_scene.geosets[1];
    for (u32 v = 0; v < g.count; ++v) {
        const u32 color = 0xFF3060A0;
        memcpy(&g.vertices[size_t(v) * 16 + 12], &color, 4);
    }
    GrMatrix moved{};
    moved.Identity();
    moved.At(0, 3) = 1.0f;  // 32 pixels right
    s_scene.transforms[2] = {moved};
    ASSERT_EQ(context->device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Draw({{.model = 1}, {.model = 2}}), DDI_OK);
    EXPECT_EQ(Calls("DrawIndexedPrimitive").size(), 2u);
    context->device->EndScene();
    context->inScene = 0;

    ExpectSquares(context->device, 0xFF3060A0u, {{5, 12}, {37, 44}});
}

}  // namespace

namespace {

// One geoset of two groups, the second square moved right by its bone: drawn in one call
// by a generated skinning shader with both bones in one run of registers.
TEST_F(Dx9DrawTest, ASkinnedStripPutsEachGroupWhereItsBoneMovesIt) {
    UseGeneratedShaders();
    const std::vector<float> square = Square();
    std::vector<float> strip = square;
    strip.insert(strip.end(), square.begin(), square.end());
    const u32 fvf = GR_FVF_POSITION | GR_FVF_GROUP | GR_FVF_DIFFUSE;
    AddGeoset(1, fvf, strip);
    DrawGeoset& g = s_scene.geosets[1];
    g.groups = 2;
    const u32 stride = GrFvfGetStride(fvf);
    for (u32 v = 0; v < g.count; ++v) {
        const u32 group = v / 6, color = 0xFF3060A0;
        memcpy(&g.vertices[size_t(v) * stride + 12], &group, 4);
        memcpy(&g.vertices[size_t(v) * stride + 16], &color, 4);
    }
    std::vector<GrMatrix> bones(2);
    bones[0].Identity();
    bones[1].Identity();
    bones[1].At(0, 3) = 1.0f;  // 32 pixels right
    s_scene.transforms[1] = bones;
    ASSERT_EQ(context->device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Draw({{.model = 1}}), DDI_OK);
    EXPECT_EQ(Calls("DrawIndexedPrimitive").size(), 1u);
    std::vector<std::string> runs = Calls("SetVertexShaderConstantF");
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const std::string& s) { return s.ends_with(", 6)"); }), 1);
    context->device->EndScene();
    context->inScene = 0;
    ExpectSquares(context->device, 0xFF3060A0u, {{5, 12}, {37, 44}});
}

}  // namespace

namespace {

// Two translucent squares in runs of their own, the second over the right half of the
// first: blended in submission order. Expected values by hand, within 1 per channel.
TEST_F(Dx9DrawTest, ATranslucentPairBlendsInItsRunOrder) {
    UseGeneratedShaders();
    const u32 colors[2] = {0x80FF0000, 0x800000FF};
    for (i32 id = 1; id <= 2; ++id) {
        AddGeoset(id, GR_FVF_POSITION | GR_FVF_DIFFUSE, Square());
        DrawGeoset& g = s_scene.geosets[id];
        for (u32 v = 0; v < g.count; ++v)
            memcpy(&g.vertices[size_t(v) * 16 + 12], &colors[id - 1], 4);
    }
    GrMatrix moved{};
    moved.Identity();
    moved.At(0, 3) = 0.125f;  // 4 pixels right
    s_scene.transforms[2] = {moved};
    ASSERT_EQ(context->device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    const u32 sorted = DX9_ITEM_SORT_SUM;
    EXPECT_EQ(Draw({{.shader = 2, .model = 1, .geoset = 1, .run = 1, .flags = sorted},
                    {.shader = 2, .model = 2, .geoset = 2, .run = 2, .flags = sorted}}),
              DDI_OK);
    context->device->EndScene();
    context->inScene = 0;

    const float a = 128 / 255.0f;
    const float red = 255 * a, blueOverRed[3] = {red * (1 - a), 0, 255 * a};
    struct Probe {
        u32 x;
        float r, g, b;
    };
    const Probe probes[] = {{6, red, 0, 0}, {10, blueOverRed[0], 0, blueOverRed[2]}, {15, 0, 0, 255 * a}, {2, 0, 0, 0}};
    std::vector<u32> pixels = ReadBack(context->device);
    for (const Probe& p : probes) {
        u32 pixel = pixels[32 * 64 + p.x];
        EXPECT_NEAR(float((pixel >> 16) & 0xFF), p.r, 1.0f) << p.x;
        EXPECT_NEAR(float((pixel >> 8) & 0xFF), p.g, 1.0f) << p.x;
        EXPECT_NEAR(float(pixel & 0xFF), p.b, 1.0f) << p.x;
    }
}

}  // namespace

namespace {

// A textured square of 32 x 32 pixels whose texel centres fall on pixel centres: every
// pixel shows its texel of the pattern, within 1 per channel.
TEST_F(Dx9DrawTest, ATexturedSquareShowsEveryTexelOfItsCollage) {
    UseGeneratedShaders();
    // Screen edges at 15.5 and 47.5: pixels 16-47 in both directions.
    const float x0 = -33 / 64.0f, x1 = 31 / 64.0f, y0 = -31 / 64.0f, y1 = 33 / 64.0f, z = 0.5f;
    const u32 fvf = GR_FVF_POSITION | GR_FVF_TEXCOORD_0;
    AddGeoset(1, fvf, {x0, y0, z, x0, y1, z, x1, y0, z, x0, y1, z, x1, y1, z, x1, y0, z});
    const float uv[6][2] = {{0, 1}, {0, 0}, {1, 1}, {0, 0}, {1, 0}, {1, 1}};
    DrawGeoset& g = s_scene.geosets[1];
    for (u32 v = 0; v < g.count; ++v)
        memcpy(&g.vertices[size_t(v) * GrFvfGetStride(fvf) + 12], uv[v], 8);
    s_scene.collages[7] = {3};
    Dx9TextureProbeFormats(context);
    ASSERT_EQ(context->device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Draw({{.shader = 3, .collage = 7}}), DDI_OK);
    context->device->EndScene();
    context->inScene = 0;

    std::vector<u32> pixels = ReadBack(context->device);
    u32 wrong = 0;
    for (u32 y = 0; y < 64; ++y) {
        for (u32 x = 0; x < 64; ++x) {
            bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
            u32 expected = inside ? 0x123456u + (y - 16) * 32 + (x - 16) : 0;
            u32 pixel = pixels[64 * y + x];
            for (u32 shift : {0u, 8u, 16u}) {
                int difference = int((pixel >> shift) & 0xFF) - int((expected >> shift) & 0xFF);
                if (std::abs(difference) > 1 && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << pixel << " not " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
