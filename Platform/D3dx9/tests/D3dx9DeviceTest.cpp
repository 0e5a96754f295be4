/*
 * Checks the state device, a store of render and sampler states, and the query that lists the
 * inputs a shader declares. The device tests read defaults, write values back and probe the
 * numbers just outside each range. The shader tests turn assembly text into tokens with Assemble
 * and compare the reported usage pairs, or pass broken words directly. Most device tests hold
 * their device through DeviceRef; the fault test creates its own, because the fault is set outside
 * any device and must be cleared before another is created.
 */
#include "Platform/D3dx9/D3dx9.h"

#include "Platform/D3d9/Tokens/ShaderToken.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Platform;

namespace {

// Owns one device for the length of a test. The constructor uses EXPECT because gtest's fatal
// assertions cannot be used in one, so the destructor allows for a null device.
struct DeviceRef {
    ID3DXStateDevice* device = nullptr;
    DeviceRef() { EXPECT_EQ(D3DXCreateStateDevice(&device), D3D_OK); }
    ~DeviceRef() {
        if (device)
            device->Release();
    }
};

TEST(D3dxStateDeviceTest, StartsFromTheDirect3DDefaultsOfADeviceWithoutDepthBuffer) {
    DeviceRef d;
    const struct {
        DWORD state, value;
    } render[] = {
        {D3DRS_CULLMODE, 3}, {D3DRS_SRCBLEND, 2},      {D3DRS_DESTBLEND, 1},           {D3DRS_BLENDOP, 1},
        {D3DRS_ZFUNC, 4},    {D3DRS_ZWRITEENABLE, 1},  {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_FILLMODE, 3},
        {D3DRS_ZENABLE, 0},  {D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_STENCILMASK, 0xFFFFFFFF}, {0, 0}, {209, 1},
    };
    // The marker 0xDEAD exposes a call that reports success without writing. The table includes 0
    // and 209, the ends of the accepted range; the next test shows 210 refused.
    for (const auto& c : render) {
        DWORD value = 0xDEAD;
        EXPECT_EQ(d.device->GetRenderState(c.state, &value), D3D_OK);
        EXPECT_EQ(value, c.value) << "render state " << c.state;
    }
    const struct {
        DWORD type, value;
    } sampler[] = {{D3DSAMP_ADDRESSU, 1}, {D3DSAMP_MAGFILTER, 1}, {D3DSAMP_MIPFILTER, 0}, {D3DSAMP_MAXANISOTROPY, 1}, {13, 0}};
    // The first and last of both sampler ranges, 0 to 15 and 257 to 260.
    for (DWORD s : {0u, 15u, 257u, 260u}) {
        for (const auto& c : sampler) {
            DWORD value = 0xDEAD;
            EXPECT_EQ(d.device->GetSamplerState(s, c.type, &value), D3D_OK);
            EXPECT_EQ(value, c.value) << "sampler " << s << " state " << c.type;
        }
    }
}

TEST(D3dxStateDeviceTest, StoresAnyValueAndRefusesNumbersOutOfRange) {
    DeviceRef d;
    DWORD value = 0;
    // This is no blend mode, yet it must come back unchanged: the device checks the state's
    // number, not its value.
    EXPECT_EQ(d.device->SetRenderState(D3DRS_SRCBLEND, 0x12345678), D3D_OK);
    EXPECT_EQ(d.device->GetRenderState(D3DRS_SRCBLEND, &value), D3D_OK);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(d.device->SetSamplerState(15, 13, 7), D3D_OK);
    EXPECT_EQ(d.device->GetSamplerState(15, 13, &value), D3D_OK);
    EXPECT_EQ(value, 7u);
    // The vertex samplers are samplers of their own.
    EXPECT_EQ(d.device->SetSamplerState(257, D3DSAMP_ADDRESSU, 3), D3D_OK);
    EXPECT_EQ(d.device->GetSamplerState(257, D3DSAMP_ADDRESSU, &value), D3D_OK);
    EXPECT_EQ(value, 3u);
    // If 257 were cut down to its low byte it would land on sampler 1, and this would read 3
    // instead of the default 1.
    EXPECT_EQ(d.device->GetSamplerState(1, D3DSAMP_ADDRESSU, &value), D3D_OK);
    EXPECT_EQ(value, 1u);

    EXPECT_EQ(d.device->SetRenderState(210, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(d.device->GetRenderState(210, &value), D3DERR_INVALIDCALL);
    EXPECT_EQ(d.device->GetRenderState(0, nullptr), D3DERR_INVALIDCALL);
    // The neighbours of both ranges: 16 and 256 in the gap between them, 261 past the end.
    for (DWORD s : {16u, 256u, 261u})
        EXPECT_EQ(d.device->SetSamplerState(s, 0, 1), D3DERR_INVALIDCALL) << s;
    EXPECT_EQ(d.device->SetSamplerState(0, 14, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(d.device->GetSamplerState(0, 14, &value), D3DERR_INVALIDCALL);
}

TEST(D3dxStateDeviceTest, InjectedFaultAnswersCreationUntilCleared) {
    D3DXStateDeviceInjectFault(D3DERR_NOTAVAILABLE);
    // A non-null start value proves that the failed creation itself clears the pointer.
    ID3DXStateDevice* device = reinterpret_cast<ID3DXStateDevice*>(1);
    EXPECT_EQ(D3DXCreateStateDevice(&device), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device, nullptr);
    D3DXStateDeviceInjectFault(D3D_OK);
    EXPECT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    ASSERT_NE(device, nullptr);
    // Zero shows that creation hands out exactly one reference.
    EXPECT_EQ(device->Release(), 0u);
}

std::vector<uint32_t> Assemble(const char* text) {
    std::vector<uint32_t> words;
    std::string error;
    EXPECT_TRUE(ShaderTokenAssemble(text, &words, &error)) << error;
    return words;
}

// Pairs are usage and index, so dcl_texcoord3 gives {5, 3}. Outputs (o0), samplers (s0) and vPos
// are left out. In ps_2_0 the register decides: t1 gives {5, 1} and v0 gives {10, 0}. The ps_1_1
// shader reads t0 but declares nothing, so its list is empty.
TEST(D3dxShaderSemanticsTest, ReportsTheUsageAndIndexOfEachInputDeclaration) {
    struct Case {
        const char* text;
        std::vector<std::pair<UINT, UINT>> expected;
    } cases[] = {
        {"vs_3_0\ndcl_position v0\ndcl_normal v1\ndcl_texcoord3 v2\ndcl_position o0\nmov o0, v0\n",
         {{0, 0}, {3, 0}, {5, 3}}},
        {"vs_1_1\ndcl_normal v1\ndcl_texcoord3 v2\nmov oPos, v1\n", {{3, 0}, {5, 3}}},
        {"ps_2_0\ndcl t1\ndcl v0\ndcl_2d s0\nmov oC0, v0\n", {{5, 1}, {10, 0}}},
        {"ps_3_0\ndcl_texcoord2 v0\ndcl_color1 v1\ndcl vPos.xy\nmov oC0, v0\n", {{5, 2}, {10, 1}}},
        {"ps_1_1\ntex t0\nmov r0, t0\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words = Assemble(c.text);
        D3DXSEMANTIC semantics[D3DX_MAX_SEMANTICS];
        // A stale count shows that the call writes it even when the answer is 0, as for the last
        // case.
        UINT count = 99;
        ASSERT_EQ(D3DXGetShaderInputSemantics(words.data(), semantics, &count), D3D_OK) << c.text;
        // Fatal, because the loop below indexes the expected list by this count.
        ASSERT_EQ(count, c.expected.size()) << c.text;
        for (UINT i = 0; i < count; ++i) {
            EXPECT_EQ(semantics[i].Usage, c.expected[i].first) << c.text << " input " << i;
            EXPECT_EQ(semantics[i].UsageIndex, c.expected[i].second) << c.text << " input " << i;
        }
        UINT counted = 0;
        EXPECT_EQ(D3DXGetShaderInputSemantics(words.data(), nullptr, &counted), D3D_OK);
        EXPECT_EQ(counted, count);
    }
}

// One stream has no valid version token; the other starts as vs_3_0 and then holds an unknown
// opcode. Both count as bad data and the first must also reset the count, while a null stream is a
// bad call.
TEST(D3dxShaderSemanticsTest, RefusesStreamsThatDoNotDecode) {
    const DWORD badVersion[] = {0x12345678, 0x0000FFFF};
    const DWORD badOpcode[] = {0xFFFE0300, 0x00007777, 0x0000FFFF};
    UINT count = 5;
    EXPECT_EQ(D3DXGetShaderInputSemantics(badVersion, nullptr, &count), D3DXERR_INVALIDDATA);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(D3DXGetShaderInputSemantics(badOpcode, nullptr, &count), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXGetShaderInputSemantics(nullptr, nullptr, &count), D3DERR_INVALIDCALL);
}

}  // namespace
