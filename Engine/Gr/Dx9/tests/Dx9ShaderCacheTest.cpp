// The shader cache over a headless device of the stand-in: shared data and ids, vertex-shader
// entries by key, the reduction of refused shaders (through fault injection), and the
// context's hooks.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"
#include "Engine/Gr/Dx9/tests/Dx9DeviceFixture.h"
#include "Engine/Gr/Dx9/tests/Dx9TestWide.h"

namespace {

using namespace Platform;
using IDx9::IDxShaderCache;
using Record = IDxShaderCache::DxShaderDataKey;

// Filled by CaptureErrors and emptied in SetUp. It sits at file level because the log callback
// receives only a severity and a text, so it has no way to reach the fixture.
std::vector<std::u16string> s_errors;
void CaptureErrors(int severity, const wchar* text) {
    // Other severities are dropped, so the exact error counts in the tests are not disturbed by
    // ordinary log lines.
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
}
// ps_2_0: def c0, value x 4; mov oC0, c0.
std::vector<u32> PixelShader(float value) {
    // The float's bit pattern is repeated for all four components of c0, so each distinct value
    // gives a distinct token stream and therefore a distinct record.
    u32 v = std::bit_cast<u32>(value);
    return {0xFFFF0200, 0x05000051, 0xA00F0000, v, v, v, v, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};
}

// Owns the arrays that a cache record only points to. registers and names are parallel: entry i of
// one belongs to entry i of the other.
struct Shader {
    std::vector<u32> tokens, registers, names;
    // Stores pointers into this object's vectors, so the Shader must outlive the use of the key
    // and its vectors must not change meanwhile.
    void Fill(Record* key) const {
        key->tokenCount = u32(tokens.size());
        key->tokens = tokens.data();
        key->constRegisterCount = u32(registers.size());
        key->constRegisters = registers.data();
        key->constTokenCount = u32(names.size());
        key->constTokens = names.data();
    }
};

// The preset vertex shader: the world-view-projection matrix in c0-c3; a material
// constant in c4 lists first by token order only after the sort.
Shader VertexData(u32 materialToken = 0x7F000000) {
    // A register word holds the first register in its low half and the count in its high half:
    // 0x00010004 is one register at c4, 0x00040000 is four from c0.
    return {{DX9_PRESET_VERTEX_SHADER, DX9_PRESET_VERTEX_SHADER + DX9_PRESET_VERTEX_SHADER_WORDS},
            {0x00010004, 0x00040000},
            {materialToken, Dx9ConstantGetToken(DX_CONST_WORLD_VIEW_PROJECTION)}};
}

// Returns the id of the shared data, or -1 when the cache refuses the record. Callers pass
// temporaries and ask for shaders afterwards, so the tests rely on the cache not reading the
// caller's arrays after this call.
i32 Add(IDxShaderCache* cache, const Shader& shader) {
    Record key;
    shader.Fill(&key);
    return Dx9ShaderCacheAddShader(cache, &key);
}

// Gives each test a new device and an empty cache. The call log is attached only after both exist,
// so CountCalls sees just what the test itself causes. TearDown detaches the logs and clears
// faults first, then destroys the cache before the device, because shaders still held would keep
// the device's reference count above zero.
class Dx9ShaderCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { D3d9TestHeadless(); }

    void SetUp() override {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        device = D3d9TestDevice(d3d, 16);
        ASSERT_NE(device, nullptr);
        cache = Dx9ShaderCacheCreate(device);
        s_calls.clear();
        s_errors.clear();
        D3d9SetCallLog(CollectCall, nullptr);
        LogAddCallback(CaptureErrors);
    }
    void TearDown() override {
        LogRemoveCallback(CaptureErrors);
        D3d9SetCallLog(nullptr, nullptr);
        D3d9ClearFaults();
        Dx9ShaderCacheDestroy(cache);
        // A failed assertion in SetUp skips the test body but not TearDown, so the pointers may
        // still be null here.
        if (device) {
            EXPECT_EQ(device->Release(), 0u);  // the cache released every shader it made
        }
        if (d3d)
            d3d->Release();
    }

    // Asks with shader id -1, which selects the generator instead of precompiled data. The
    // constant list goes to a local pointer when the caller does not want it.
    IDirect3DVertexShader9* Generated(u32 genKey, u32 vertexFlags, u32 texGenCount = 0, const u32* texGen = nullptr,
                                      const DxConstantList** list = nullptr) {
        const DxConstantList* ignored = nullptr;
        return Dx9ShaderCacheGetVertexShader(cache, list ? list : &ignored, -1, genKey, vertexFlags, texGenCount,
                                             texGen, 4, 0);
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDxShaderCache* cache = nullptr;
};

// ---- Shader data ----

TEST_F(Dx9ShaderCacheTest, EqualPixelRecordsShareOneIdAndOneDeviceShader) {
    Shader black{PixelShader(0), {}, {}};
    i32 id = Add(cache, black);
    Shader copy = black;  // equal data at other addresses
    EXPECT_EQ(Add(cache, copy), id);
    // Each successful Add takes one reference, even when it returns an existing id, so two
    // releases are needed below.
    EXPECT_EQ(cache->m_shaderData[u32(id)]->GetRefCount(), 2);
    EXPECT_NE(Add(cache, {PixelShader(1), {}, {}}), id);

    const DxConstantList* list = nullptr;
    IDirect3DPixelShader9* shader = Dx9ShaderCacheGetPixelShader(cache, &list, id);
    ASSERT_NE(shader, nullptr);
    ASSERT_NE(list, nullptr);
    Dx9ShaderCacheReleaseShader(cache, id);
    // One reference is left, so the id still works and returns the shader already made, without a
    // second device call.
    EXPECT_EQ(Dx9ShaderCacheGetPixelShader(cache, &list, id), shader);
    EXPECT_EQ(CountCalls("CreatePixelShader"), 1u);
    Dx9ShaderCacheReleaseShader(cache, id);
    EXPECT_EQ(cache->m_shaderData[u32(id)], nullptr);
}

// Free ids behave as a stack: after releasing 0 and then 2, the next adds get 2, then 0, then the
// fresh id 3. The values 7, 8 and 9 differ from the record still held, since equal data would
// share its id instead of taking a free one.
TEST_F(Dx9ShaderCacheTest, ReleasedIdsComeBackMostRecentlyFreedFirst) {
    i32 ids[3];
    for (u32 i = 0; i < 3; ++i)
        ids[i] = Add(cache, {PixelShader(float(i)), {}, {}});
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 2);
    Dx9ShaderCacheReleaseShader(cache, 0);
    Dx9ShaderCacheReleaseShader(cache, 2);
    EXPECT_EQ(Add(cache, {PixelShader(7), {}, {}}), 2);
    EXPECT_EQ(Add(cache, {PixelShader(8), {}, {}}), 0);
    EXPECT_EQ(Add(cache, {PixelShader(9), {}, {}}), 3);
}

TEST_F(Dx9ShaderCacheTest, RecordsFromFilesThatCannotPairTheirConstantsAreRefused) {
    Shader noTokens{{}, {}, {}};
    Shader unpaired = VertexData();
    // Leaves two register words but only one name.
    unpaired.names.pop_back();
    Shader fiveRegisters = VertexData();
    // Five registers for a matrix that takes four.
    fiveRegisters.registers[1] = 0x00050000;
    Shader palette = VertexData();
    // 0xBD is 189, three registers for each of 63 bones, and 0x41 is 65, so the range ends at
    // c253.
    palette.registers[1] = 0x00BD0041;  // 63 bones from c65
    palette.names[1] = Dx9ConstantGetToken(DX_CONST_BONES);
    EXPECT_EQ(Add(cache, noTokens), -1);
    EXPECT_EQ(Add(cache, unpaired), -1);
    EXPECT_EQ(Add(cache, fiveRegisters), -1);
    EXPECT_EQ(s_errors.size(), 3u);
    // Id 0 shows that the three refused records used up no ids.
    EXPECT_EQ(Add(cache, palette), 0);
}

TEST_F(Dx9ShaderCacheTest, ARefusedPixelShaderIsNullAndTriedAgainLater) {
    i32 id = Add(cache, {PixelShader(0.5f), {}, {}});
    // The count of 1 makes only the next creation fail. The failure is not remembered for pixel
    // shaders, so the second request reaches the device again and succeeds.
    D3d9InjectFault("CreatePixelShader", 1, D3DERR_INVALIDCALL);
    const DxConstantList* list = nullptr;
    EXPECT_EQ(Dx9ShaderCacheGetPixelShader(cache, &list, id), nullptr);
    EXPECT_EQ(s_errors.size(), 1u);
    EXPECT_NE(Dx9ShaderCacheGetPixelShader(cache, &list, id), nullptr);
}

// ---- Precompiled vertex shaders ----

TEST_F(Dx9ShaderCacheTest, APrecompiledVertexShaderIgnoresTheGeneratorsPartOfTheKey) {
    i32 id = Add(cache, VertexData());
    const DxConstantList* list = nullptr;
    IDirect3DVertexShader9* shader = Dx9ShaderCacheGetVertexShader(cache, &list, id, 0x51, 0x2, 0, nullptr, 4, 0);
    ASSERT_NE(shader, nullptr);
    const u32 texGen[] = {3};
    // Generator key, vertex flags and texture-generation entries all differ from the first
    // request, yet the shader is the same: with an id other than -1 they do not take part in the
    // lookup.
    EXPECT_EQ(Dx9ShaderCacheGetVertexShader(cache, &list, id, 0x7, 0x12, 1, texGen, 4, 0), shader);
    EXPECT_EQ(CountCalls("CreateVertexShader"), 1u);
    // The list is sorted by name: the built-in id before the material token.
    ASSERT_EQ(list->Count(), 2u);
    EXPECT_EQ((*list)[0].name, u32(DX_CONST_WORLD_VIEW_PROJECTION));
    // The register words must move with their names when the list is sorted; VertexData supplies
    // them in the opposite order.
    EXPECT_EQ((*list)[0].registerWord, 0x00040000u);
    EXPECT_EQ((*list)[1].name, 0x7F000000u);
    EXPECT_EQ((*list)[1].registerWord, 0x00010004u);
}

TEST_F(Dx9ShaderCacheTest, TheLastReleaseOfVertexDataDestroysItsEntriesAndAReusedIdBuildsANewOne) {
    i32 id = Add(cache, VertexData());
    const DxConstantList* list = nullptr;
    ASSERT_NE(Dx9ShaderCacheGetVertexShader(cache, &list, id, 0, 0, 0, nullptr, 4, 0), nullptr);
    Dx9ShaderCacheReleaseShader(cache, id);
    // Entries are found by shader id, so one that outlived its data would be served to whichever
    // record gets the id next.
    EXPECT_EQ(cache->vertexShaders.Head(), nullptr);
    // The different material token makes the new data recognisable in the constant list checked at
    // the end.
    EXPECT_EQ(Add(cache, VertexData(0x7E000000)), id);
    ASSERT_NE(Dx9ShaderCacheGetVertexShader(cache, &list, id, 0, 0, 0, nullptr, 4, 0), nullptr);
    EXPECT_EQ(CountCalls("CreateVertexShader"), 2u);
    EXPECT_EQ((*list)[1].name, 0x7E000000u);
}

// ---- Generated vertex shaders ----

TEST_F(Dx9ShaderCacheTest, EntriesBeyondTheTexGenCountAreNotPartOfTheKey) {
    // The arrays differ only in their second entry, which a count of 1 leaves out of the key and a
    // count of 2 brings in.
    const u32 a[] = {0x100, 5}, b[] = {0x100, 9};
    IDirect3DVertexShader9* shader = Generated(0, 0x2, 1, a);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(Generated(0, 0x2, 1, b), shader);
    EXPECT_EQ(CountCalls("CreateVertexShader"), 1u);
    EXPECT_NE(Generated(0, 0x2, 2, a), shader);
    EXPECT_EQ(CountCalls("CreateVertexShader"), 2u);
}

TEST_F(Dx9ShaderCacheTest, TheDeviceAcceptsEveryPositionVariant) {
    using G = IDx9::DxVsGenerator;
    const u32 flags[] = {0x2,
                         0x2 | G::D3DFVF_NORMAL | G::D3DFVF_DIFFUSE | 0x200,
                         0x6,
                         0x6 | G::D3DFVF_WEIGHTS,
                         0x2 | 0x200 | G::D3DFVF_INSTANCED,
                         0x2 | G::D3DFVF_TANGENT_FRAME};
    for (u32 f : flags) {
        const DxConstantList* list = nullptr;
        EXPECT_NE(Generated(0, f, 0, nullptr, &list), nullptr) << std::hex << f;
        EXPECT_NE(list->Count(), 0u);
    }
    // The flag sets are all different keys, so each costs exactly one device shader.
    EXPECT_EQ(CountCalls("CreateVertexShader"), std::size(flags));
}

std::vector<u32> s_tried;
// Takes the place of the cache's generate function and forwards to the real generator. The key is
// noted before generating, so attempts that fail are listed too.
bool RecordingGenerator(TFArray<u32>* output, DxConstantList* constants, const IDx9::DxVertexShaderKey& key,
                        u32 boneCount, u32 fileId) {
    s_tried.push_back(key.genKey);
    return Dx9ShaderGenGenerate(output, constants, key, boneCount, fileId);
}

TEST_F(Dx9ShaderCacheTest, RefusedShadersLoseOmniLightsThenDirectionalLightsThenHazeThenGiveUp) {
    s_tried.clear();
    cache->generate = RecordingGenerator;
    // A count of 0 keeps the fault in force for every creation, unlike the count of 1 used
    // elsewhere.
    D3d9InjectFault("CreateVertexShader", 0, D3DERR_INVALIDCALL);
    const u32 key = 1 | 2 << 3 | 1 << 6 | 1 << 8;  // 1 directional, 2 omni, haze 1, lit colour
    const DxConstantList* list = nullptr;
    EXPECT_EQ(Generated(key, 0x2, 0, nullptr, &list), nullptr);
    // Omni lights count in steps of 8: two, one, none. Subtracting 17 also drops the directional
    // light, and the mask then clears the haze bits. The lit colour bit, 0x100, survives every
    // step.
    const std::vector<u32> expected = {key, key - 8, key - 16, key - 17, key & ~0xFFu};
    EXPECT_EQ(s_tried, expected);
    ASSERT_EQ(s_errors.size(), expected.size());
    for (const std::u16string& line : s_errors)
        EXPECT_EQ(line, Wide("Failed to create vertex shader, reducing complexity.\n"));
    EXPECT_NE(list->Count(), 0u);  // the last attempt's constants
    // The entry stays with its null shader: no second attempt.
    EXPECT_EQ(Generated(key, 0x2), nullptr);
    EXPECT_EQ(s_tried.size(), expected.size());
}

TEST_F(Dx9ShaderCacheTest, TheReducedShaderServesLaterRequestsForTheOriginalKey) {
    s_tried.clear();
    cache->generate = RecordingGenerator;
    D3d9InjectFault("CreateVertexShader", 1, D3DERR_INVALIDCALL);
    // Two directional lights and one omni light, so a single reduction by 8 removes the omni light
    // and leaves key 2.
    const u32 key = 2 | 1 << 3;
    IDirect3DVertexShader9* shader = Generated(key, 0x2);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(s_tried, (std::vector<u32>{key, key - 8}));
    // The entry is filed under the key as requested, not as reduced, so this lookup finds it and
    // the generator does not run again.
    EXPECT_EQ(Generated(key, 0x2), shader);
    EXPECT_EQ(s_tried.size(), 2u);
}

TEST_F(Dx9ShaderCacheTest, AKeyTheGeneratorCannotServeIsReducedWithoutADeviceCall) {
    // Nine texture sets pass the inputs of vs_2_0 whatever the lights.
    EXPECT_EQ(Generated(1 << 3 | 1 << 6, 0x2 | 0x900), nullptr);
    EXPECT_EQ(CountCalls("CreateVertexShader"), 0u);
    // One error for each attempt: the full key, then without the omni light, then without haze.
    // There is no directional light to remove, so that step does not occur.
    EXPECT_EQ(s_errors.size(), 3u);
}

// ---- The context's hooks ----

class Dx9ShaderCacheContextTest : public Dx9Test {};

TEST_F(Dx9ShaderCacheContextTest, TheStateResetMakesTheCacheAndTheSelectionHookReadsIt) {
    ASSERT_EQ(Buffer().Add(CreateContext()).Run(1), DDI_OK);
    IDx9::DxContext* context = Dx9ContextGet(1);
    context->device = D3d9TestDevice(Dx9D3dGet(), 16);
    ASSERT_NE(context->device, nullptr);
    // The device has to be in the context before this call, which creates the shader cache the
    // hook below depends on.
    Dx9ShaderResetStates(context);
    ASSERT_NE(context->shaderCache, nullptr);
    const DxShaderConstant* list = nullptr;
    u32 count = 0;
    EXPECT_NE(Dx9ShaderHooksGet().vertexShader(context, &list, &count, -1, 0, 0x2, 0, nullptr, 4, 0), nullptr);
    // An unlit position-only key needs just the transform matrix, hence a single constant.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].name, u32(DX_CONST_WORLD_VIEW_PROJECTION));
    Dx9ShaderReleaseAll(context);
    EXPECT_EQ(context->shaderCache, nullptr);
}

}  // namespace
