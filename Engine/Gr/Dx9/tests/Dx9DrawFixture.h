// Draw batches under test: a headless 64 x 64 device, a small scene behind the geometry
// and transform callbacks, scripted shader objects (pass count and pass flags per shader
// id) and one real vertex shader whose constant list the test chooses. Events of the walk
// are recorded in order: "p<pass>e<effect>" for each pass applied, the model id for each
// item that reaches vertex-shader selection.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Engine/Gr/Dx9/Dx9Draw.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/tests/Dx9DeviceFixture.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/GrMatrix.h"
#include "Engine/Gr/GrPerf.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

namespace {

using namespace Platform;

struct DrawGeoset {
    std::vector<u8> vertices;
    u32 fvf = 0, count = 0;
    std::vector<u16> indices;
    u32 groups = 1;
};
struct DrawShader {
    u32 passes = 1;
    u32 passFlags[4] = {};
    u32 zFunc[4] = {};  // the passes' own depth functions, 0: none
    u32 samplerCount = 0;
    u32 samplerMap[4] = {~0u, ~0u, ~0u, ~0u};
};
struct DrawScene {
    std::map<i32, DrawGeoset> geosets;  // vertex-buffer ids equal geoset ids
    std::map<i32, std::vector<GrMatrix>> transforms;  // by model id; one identity when absent
    std::vector<GrMatrix> identity;
    std::map<i32, Matrix4x4f> views, projections;     // by frustum id (identity when absent)
    std::map<i32, DrawShader> shaders;
    std::map<i32, std::vector<i32>> collages;
    std::map<u32, u32> counters;
    std::vector<std::string> events;
    u32 viewReads = 0;
};
DrawScene s_scene;

Matrix4x4f Identity4() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }

void SceneIndices(i32 id, u32* indexCount, const u16** indices, u32* vertexCount) {
    const DrawGeoset& g = s_scene.geosets[id];
    *indexCount = u32(g.indices.size());
    *indices = g.indices.data();
    *vertexCount = g.count;
}
u32 SceneGroups(i32 id) { return s_scene.geosets[id].groups; }
void SceneVertices(i32 id, u32* count, const void** data, u32* fvf) {
    const DrawGeoset& g = s_scene.geosets[id];
    *count = g.count;
    *data = g.vertices.data();
    *fvf = g.fvf;
}
void SceneTransforms(i32 model, u32, u32* count, const GrMatrix** transforms) {
    auto found = s_scene.transforms.find(model);
    const std::vector<GrMatrix>& list = found != s_scene.transforms.end() ? found->second : s_scene.identity;
    *count = u32(list.size());
    *transforms = list.data();
}
void SceneView(i32 frustum, Matrix4x4f* view, Matrix4x4f* projection, Coord4f* eye) {
    ++s_scene.viewReads;
    *view = s_scene.views.count(frustum) ? s_scene.views[frustum] : Identity4();
    *projection = s_scene.projections.count(frustum) ? s_scene.projections[frustum] : Identity4();
    *eye = {0, 0, -1, 1};
}
u32 SceneFileId(i32 model) {
    s_scene.events.push_back(std::to_string(model));
    return 0;
}
void SceneCounter(u32 counter, u32 amount) { s_scene.counters[counter] += amount; }
void SceneCollage(i32 id, u32* count, const i32** ids) {
    const auto& list = s_scene.collages[id];
    *count = u32(list.size());
    *ids = list.data();
}

// Every material is one fixed-function pass that selects the vertex colour; shader 2
// blends it by its alpha (source alpha, inverse source alpha), shader 3 selects the
// texture of layer 0 instead.
constexpr u32 SCENE_BLENDED_SHADER = 2, SCENE_BLEND_ALPHA = 7, SCENE_TEXTURED_SHADER = 3;
i32 SceneGetPass(i32 shaderId, u32 pass, u32* stageCounts, GrDdiStage* stages, u32* shaderFlags, i32* lastPass) {
    if (pass || stageCounts[pass] < 2)
        return 0;
    stages[0] = {0x10 | 0x20, 0, 0, 0, -1, 0};
    if (u32(shaderId) == SCENE_TEXTURED_SHADER)
        stages[0] = {0x1 | 0x2, 0, 0, 0, 0, 0};
    stages[1] = {0, shaderId == SCENE_BLENDED_SHADER ? SCENE_BLEND_ALPHA : 0, 0, 0, -1, 0x7FFFFFFF};
    stageCounts[pass] = 2;
    *shaderFlags = 0;
    *lastPass = 1;
    return 1;
}

// Every texture: 2D, 32 x 32, one level in ARGB 8888, the fixture's pattern (0x123456 + i).
u32 SceneTextureType(i32) { return DDI_TEXTURE_2D; }
void SceneTextureDesc(i32, Coord2u* dims, u32* levels, u32* flags) {
    *dims = {32, 32};
    *levels = 1;
    *flags = 0;
}
i32 SceneTextureFormat(i32, u32 attempt, u32* format, u32* bits) {
    *format = GR_FORMAT_ARGB_8888;
    *bits = 32;
    return attempt == 0;
}
i32 SceneTextureExists(i32) { return 1; }

GrDdiCallbacks MakeSceneCallbacks() {
    GrDdiCallbacks callbacks = s_fakeCallbacks;
    callbacks.DdiGeosetGetIndices = SceneIndices;
    callbacks.DdiGeosetGetGroupCount = SceneGroups;
    callbacks.DdiVertexBufferGetData = SceneVertices;
    callbacks.DdiTransformGetModelTransforms = SceneTransforms;
    callbacks.DdiTransformGetView = SceneView;
    callbacks.DdiModelGetFileId = SceneFileId;
    callbacks.GrPerfAddCounter = SceneCounter;
    callbacks.DdiCollageGetTextures = SceneCollage;
    callbacks.DdiShaderGetPass = SceneGetPass;
    callbacks.DdiTextureGetType = SceneTextureType;
    callbacks.DdiTextureGetDesc = SceneTextureDesc;
    callbacks.DdiTextureGetFormat = SceneTextureFormat;
    callbacks.DdiTextureExists = SceneTextureExists;
    callbacks.GrFvfConvert = GrFvfConvert;
    callbacks.GrFvfCalcDepths = GrFvfCalcDepths;
    return callbacks;
}
const GrDdiCallbacks s_sceneCallbacks = MakeSceneCallbacks();

IDirect3DPixelShader9* s_pixelShader;  // set by every pass when there is one

// A shader object whose passes the scene scripts.
class CTestShader final : public IDx9::CDxShader {
public:
    CTestShader(IDx9::DxContext* context, i32 id) : CDxShader(context, id) {}
    u32 ApplyPass(u32 pass, u32 effect, IDx9::DxPassOutputs* outputs) override {
        const DrawShader& s = s_scene.shaders[m_shaderId];
        s_scene.events.push_back("p" + std::to_string(pass) + "e" + std::to_string(effect));
        if (pass >= s.passes)
            return 0;
        if (s_pixelShader)
            Dx9ShaderSetPixelShader(m_context, s_pixelShader);
        outputs->passFlags = s.passFlags[pass];
        outputs->zFunc = s.zFunc[pass];
        outputs->samplerCount = s.samplerCount;
        outputs->samplerMap = s.samplerMap;
        return 1;
    }
    u32 GetPassCount() const override { return s_scene.shaders[m_shaderId].passes; }
    void GetPassInfo(u32, u32, IDx9::DxPassInfo* info) override { *info = {-1, 0, 0, nullptr}; }
    bool IsValid() const override { return true; }
};
IDx9::CDxShader* MakeTestShader(IDx9::DxContext* context, i32 id) { return new CTestShader(context, id); }

// The vertex shader every item gets: clip position = position x c0-c3 (the transposed
// world x view x projection), colour from c4 (the item colour).
IDirect3DVertexShader9* s_vertexShader;
std::vector<DxShaderConstant> s_vsList;
IDirect3DVertexShader9* TestVertexShader(IDx9::DxContext*, const DxShaderConstant** list, u32* count, i32, u32,
                                         u32, u32, const u32*, u32, u32) {
    *list = s_vsList.data();
    *count = u32(s_vsList.size());
    return s_vertexShader;
}

constexpr u32 WORD_1 = 1u << 16, WORD_4 = 4u << 16;

class Dx9DrawTest : public Dx9DeviceFixture {
protected:
    void SetUp() override {
        Dx9DeviceFixture::SetUp();
        GrDdiCreateContext create = CreateContext();
        create.callbacks.Set(&s_sceneCallbacks);
        ASSERT_EQ(Buffer().Add(create).Run(2), DDI_OK);  // installs the scene's callbacks
        Attach();
        context->maxBones = 20;
        context->adapter.devCaps = 0;
        context->adapter.maxVertexShaderConst = 256;
        s_scene = {};
        s_scene.identity.resize(1);
        s_scene.identity[0].Identity();
        m_hooks = Dx9ShaderHooksGet();
        Dx9ShaderHooks& hooks = Dx9ShaderHooksGet();
        hooks.binary = nullptr;
        hooks.stage = MakeTestShader;
        hooks.vertexShader = TestVertexShader;
        hooks.cacheCreate = nullptr;
        hooks.cacheDestroy = nullptr;
        std::vector<u32> words;
        std::string error;
        ASSERT_TRUE(ShaderTokenAssemble("vs_2_0\ndcl_position v0\ndcl_texcoord v1\n"
                                        "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\n"
                                        "dp4 oPos.w, v0, c3\nmov oD0, c4\nmov oT0, v1\n",
                                        &words, &error))
            << error;
        ASSERT_EQ(context->device->CreateVertexShader(words.data(), &s_vertexShader), D3D_OK);
        s_vsList = {{DX_CONST_WORLD_VIEW_PROJECTION, 0 | WORD_4}, {DX_CONST_ITEM_COLOR, 4 | WORD_1}};
        s_calls.clear();
    }
    void TearDown() override {
        Dx9ShaderReleaseObjects(context);
        Dx9BuffersReleaseAll(context);
        Dx9FvfReleaseDeclarations(context);
        if (s_vertexShader)
            s_vertexShader->Release();
        if (s_pixelShader)
            s_pixelShader->Release();
        s_vertexShader = nullptr;
        s_pixelShader = nullptr;
        Dx9ShaderHooksGet() = m_hooks;
        Dx9DeviceFixture::TearDown();
    }

    // The back end's own shader objects and vertex-shader cache instead of the scripted ones.
    void UseGeneratedShaders() {
        Dx9ShaderHooksGet() = m_hooks;
        IDx9::DxAdapter& adapter = context->adapter;
        adapter.maxTextureStages = 8;
        adapter.pixelShaderVersion = 0xFFFF0200;
        adapter.vertexShaderVersion = 0xFFFE0200;
        adapter.vertexConstReserve = 128;
        context->shaderMetric = 3;
        Dx9ShaderResetStates(context);
    }

    // A geoset (and its vertex buffer) of one triangle in a format with fvf's fields; the
    // positions are the given corners, or a triangle near the origin.
    void AddGeoset(i32 id, u32 fvf = GR_FVF_POSITION, std::vector<float> corners = {}) {
        DrawGeoset& g = s_scene.geosets[id];
        g.fvf = fvf;
        if (corners.empty())
            corners = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        g.count = u32(corners.size() / 3);
        u32 stride = GrFvfGetStride(fvf);
        g.vertices.assign(size_t(g.count) * stride, 0);
        for (u32 v = 0; v < g.count; ++v)
            memcpy(&g.vertices[size_t(v) * stride], &corners[3 * v], 12);
        for (u32 v = 0; v + 2 < g.count; v += 3)
            g.indices.insert(g.indices.end(), {u16(v), u16(v + 1), u16(v + 2)});
    }

    // Batch of items: each {shader, collage, model, geoset, run, effect, flags, ...}.
    struct ItemShape {
        i32 shader = 1;
        i32 model = 1;
        i32 geoset = 1;
        u32 run = 0;
        u32 effect = 0;
        u32 flags = 0;  // item flags
        u32 shaderFlags = 0;
        i32 collage = -1;
        u32 lightMask = 0;
        u32 color = 0xFFFFFFFF;
        i32 frustum = 1;
        const GrDdiConstant* constants = nullptr;
        u32 constantCount = 0;
    };
    static Buffer MakeBatch(const std::vector<ItemShape>& shapes) {
        Buffer body;
        for (size_t i = 0; i < shapes.size(); ++i) {
            const ItemShape& s = shapes[i];
            if (!i || s.shader != shapes[i - 1].shader || s.shaderFlags != shapes[i - 1].shaderFlags) {
                GrDdiBatchSetShader shader{};
                shader.shaderId = s.shader;
                shader.shaderFlags = s.shaderFlags;
                body.Add(shader);
            }
            if (!i || s.collage != shapes[i - 1].collage) {
                GrDdiBatchSetState state{};
                state.collageId = s.collage;
                body.Add(state);
            }
            GrDdiDrawItem item{};
            item.modelId = s.model;
            item.geometryId = s.geoset;
            item.vertexBufferId = s.geoset;
            item.frustumId = s.frustum;
            item.materialFlags = s.flags;
            item.color = s.color;
            item.run = s.run;
            item.lightMask = s.lightMask;
            item.effect = s.effect;
            item.constants.Set(s.constants);
            item.constantCount = s.constantCount;
            body.Add(item, DDI_CMD_BATCH_DRAW_GEOSET);
        }
        GrDdiDrawBatch head{};
        head.bytes = u32(sizeof(head) + body.bytes.size());
        Buffer batch;
        batch.Add(head);
        batch.bytes.insert(batch.bytes.end(), body.bytes.begin(), body.bytes.end());
        return batch;
    }
    // The batch's own answer (the entry keeps 2 and 3 inside the back end).
    i32 Draw(const std::vector<ItemShape>& shapes) {
        Buffer batch = MakeBatch(shapes);
        return Dx9DispatchCommand(1, {batch.bytes.data(), 0, u32(batch.bytes.size()), DDI_CMD_DRAW_BATCH});
    }

    // Calls of the log that start with prefix.
    static std::vector<std::string> Calls(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : s_calls)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line.substr(0, line.find(" = ")));
        return out;
    }

    Dx9ShaderHooks m_hooks{};
};

}  // namespace
