// Material shaders under test: a context with a headless device whose states were reset,
// a small material source behind DdiShaderGetPass and DdiShaderGetBinaryData, a shader
// cache that counts references and makes pixel shaders on the device, and the Error and
// Perf lines of the log collected.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9ShaderMaterial.h"
#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

namespace {

using namespace Platform;

// A fixed-function material: its layers are handed out pass by pass, as many as the
// offered room allows, each pass closed by `closing`.
struct TestMaterial {
    std::vector<GrDdiStage> layers;
    GrDdiStage closing{0, 0, 0, 0, -1, 0x7FFFFFFF};
    u32 shaderFlags = 0;
    const CmatDx9Material* binary = nullptr;  // with it the shader is precompiled
};

struct MaterialSource {
    std::map<i32, TestMaterial> materials;
    std::map<i32, std::array<u32, SHADER_MAX_PASSES + 1>> passStart;
    std::vector<u32> offers;  // the room of every DdiShaderGetPass call
    std::vector<i32> created;  // GrIdMarkCreated of shader ids
};
MaterialSource s_source;

i32 GetPass(i32 shaderId, u32 pass, u32* stageCounts, GrDdiStage* stages, u32* shaderFlags, i32* lastPass) {
    const TestMaterial& m = s_source.materials[shaderId];
    auto& start = s_source.passStart[shaderId];
    u32 room = stageCounts[pass];
    s_source.offers.push_back(room);
    u32 first = pass ? start[pass] : 0, left = u32(m.layers.size()) - first;
    if (room < 2 || !left) {
        stageCounts[pass] = 2;
        stages[0] = {0x1, 13, 0, 0, 0, 0};
        stages[1] = {0, 0, 0, 0, -1, 0x7FFFFFFF};
        return 0;
    }
    u32 take = std::min(room - 1, left);
    for (u32 i = 0; i < take; ++i)
        stages[i] = m.layers[first + i];
    stages[take] = m.closing;
    stageCounts[pass] = take + 1;
    start[pass + 1] = first + take;
    *shaderFlags = m.shaderFlags;
    *lastPass = first + take == m.layers.size();
    return 1;
}
const void* GetBinaryData(i32 shaderId, u32 chunkId, u32 version, u32* shaderFlags) {
    EXPECT_EQ(chunkId, CMAT_CHUNK_DX9S);
    EXPECT_EQ(version, 7u);
    const TestMaterial& m = s_source.materials[shaderId];
    *shaderFlags = m.shaderFlags;
    return m.binary;
}
i32 IsBinary(i32 shaderId) { return s_source.materials[shaderId].binary != nullptr; }
void MarkCreated(u32, u32 type, i32 id) {
    EXPECT_EQ(type, u32(DDI_ID_SHADER));
    s_source.created.push_back(id);
}

// The shader cache of the tests: one data id per distinct record, counted references, a
// pixel shader made on the device on first request.
struct TestCache {
    std::vector<const CmatDx9Shader*> records;
    std::vector<int> refs;
    std::vector<IDirect3DPixelShader9*> shaders;
    int requests = 0;
};
TestCache s_cache;

i32 CacheAdd(IDx9::DxContext*, const CmatDx9Shader* shader) {
    for (size_t i = 0; i < s_cache.records.size(); ++i) {
        if (s_cache.records[i] == shader) {
            ++s_cache.refs[i];
            return i32(i);
        }
    }
    s_cache.records.push_back(shader);
    s_cache.refs.push_back(1);
    s_cache.shaders.push_back(nullptr);
    return i32(s_cache.records.size() - 1);
}
void CacheRelease(IDx9::DxContext*, i32 id) {
    ASSERT_GT(s_cache.refs.at(size_t(id)), 0);
    if (--s_cache.refs[size_t(id)] == 0 && s_cache.shaders[size_t(id)]) {
        s_cache.shaders[size_t(id)]->Release();
        s_cache.shaders[size_t(id)] = nullptr;
    }
}
IDirect3DPixelShader9* CachePixelShader(IDx9::DxContext* context, i32 id, const DxShaderConstant** list,
                                        u32* count) {
    ++s_cache.requests;
    *list = nullptr;
    *count = 0;
    IDirect3DPixelShader9*& shader = s_cache.shaders.at(size_t(id));
    if (!shader && context->device->CreatePixelShader(s_cache.records[size_t(id)]->shader, &shader) != D3D_OK)
        shader = nullptr;
    return shader;
}

std::vector<std::string> s_lines;  // Error and Perf lines
void CollectLog(int severity, const wchar* text) {
    if (severity != LOG_TYPE_ERROR && severity != LOG_TYPE_PERF)
        return;
    std::string line;
    for (; *text; ++text)
        line += char(*text);
    s_lines.push_back(line);
}

// The Set calls of the call log, without their results.
std::vector<std::string> s_setCalls;
void CollectSetCall(const char* line, void*) {
    std::string call(line);
    if (call.rfind("Set", 0) == 0)
        s_setCalls.push_back(call.substr(0, call.find(" = ")));
}

[[maybe_unused]] std::vector<u32> Assemble(const char* text) {
    std::vector<u32> words;
    std::string error;
    EXPECT_TRUE(ShaderTokenAssemble(text, &words, &error)) << error;
    return words;
}

class Dx9ShaderMaterialTest : public Dx9Test {
protected:
    void SetUp() override {
        Dx9Test::SetUp();
        m_callbacks = MakeCallbacks();
        m_callbacks.DdiShaderGetPass = GetPass;
        m_callbacks.DdiShaderGetBinaryData = GetBinaryData;
        m_callbacks.DdiShaderIsBinary = IsBinary;
        m_callbacks.GrIdMarkCreated = MarkCreated;
        FakeDeviceReset();
        GrDdiCreateContext create = CreateContext();
        create.callbacks.Set(&m_callbacks);
        ASSERT_EQ(Buffer().Add(create).Run(1), DDI_OK);
        context = Dx9ContextGet(1);
        context->device = D3d9TestDevice(Dx9D3dGet(), 16);
        ASSERT_NE(context->device, nullptr);
        IDx9::DxAdapter& adapter = context->adapter;
        adapter.maxTextureStages = 8;
        adapter.pixelShaderVersion = 0xFFFF0200;
        adapter.vertexShaderVersion = 0xFFFE0200;
        adapter.maxVertexShaderConst = 256;
        adapter.devCaps = DX9_CAPS_ANISOTROPY;
        adapter.compatFlags = 0;
        context->shaderMetric = 3;
        context->trilinear = 0;
        m_hooks = Dx9ShaderHooksGet();
        Dx9ShaderHooks& hooks = Dx9ShaderHooksGet();
        hooks.addShader = CacheAdd;
        hooks.releaseShader = CacheRelease;
        hooks.pixelShader = CachePixelShader;
        Dx9ShaderResetStates(context);
        s_source = {};
        s_cache = {};
        s_lines.clear();
        s_setCalls.clear();
        LogAddCallback(CollectLog);
        D3d9SetCallLog(CollectSetCall, nullptr);
    }

    void TearDown() override {
        LogRemoveCallback(CollectLog);
        Dx9ShaderReleaseAll(context);
        for (size_t i = 0; i < s_cache.refs.size(); ++i)
            EXPECT_EQ(s_cache.refs[i], 0) << "data id " << i;
        Dx9ShaderHooksGet() = m_hooks;
        Dx9Test::TearDown();
    }

    void SetMetric(u32 metric, u32 value) {
        s_device.values[s_device.mode][metric] = value;
        s_device.set[s_device.mode][metric] = true;
    }

    IDx9::DxContext* context = nullptr;
    GrDdiCallbacks m_callbacks{};
    Dx9ShaderHooks m_hooks{};
};

}  // namespace
