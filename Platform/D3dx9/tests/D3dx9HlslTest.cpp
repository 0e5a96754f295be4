#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3dx9/D3dx9.h"
#include "Platform/D3dx9/tests/D3dx9TestSupport.h"

namespace Platform {
namespace {

struct Compiled {
    HRESULT hr = E_FAIL;
    std::vector<DWORD> words;
    std::string errors;
};

Compiled Compile(const std::string& source, const char* profile, const char* entry = "main") {
    Compiled result;
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    result.hr = D3DXCompileShader(source.data(), UINT(source.size()), nullptr, nullptr, entry, profile, 0, &shader,
                                  &errors, nullptr);
    if (errors) {
        result.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    if (shader) {
        const DWORD* words = static_cast<const DWORD*>(shader->GetBufferPointer());
        result.words.assign(words, words + shader->GetBufferSize() / sizeof(DWORD));
        shader->Release();
    }
    return result;
}

// The register a uniform was given, from the shader's own table; -1 when left out.
int RegisterOf(const std::vector<DWORD>& words, const char* name, D3DXCONSTANT_DESC* out = nullptr) {
    ID3DXConstantTable* table = nullptr;
    if (D3DXGetShaderConstantTable(words.data(), &table) != S_OK)
        return -2;
    D3DXHANDLE handle = table->GetConstantByName(nullptr, name);
    int reg = -1;
    if (handle) {
        D3DXCONSTANT_DESC desc;
        UINT count = 1;
        EXPECT_EQ(table->GetConstantDesc(handle, &desc, &count), S_OK);
        reg = int(desc.RegisterIndex);
        if (out) {
            *out = desc;
            out->Name = nullptr;  // owned by the table
        }
    }
    table->Release();
    return reg;
}

// Runs a compiled shader with uniforms a and b set: a vertex shader's oPos or the first
// pixel's oC0.
std::vector<float> RunShader(const std::vector<DWORD>& words, const float a[4], const float b[4]) {
    ShaderInterpreter interpreter;
    std::string error;
    EXPECT_TRUE(interpreter.Load(reinterpret_cast<const uint32_t*>(words.data()), words.size(), &error)) << error;
    for (auto [name, value] : {std::pair{"a", a}, std::pair{"b", b}}) {
        int reg = RegisterOf(words, name);
        if (reg >= 0)
            memcpy(interpreter.Constants().f[reg], value, 4 * sizeof(float));
    }
    ShaderLane quad[4];
    if (interpreter.Program().pixel) {
        EXPECT_TRUE(interpreter.RunQuad(quad, &error)) << error;
        return std::vector<float>(quad[0].colorOut[0], quad[0].colorOut[0] + 4);
    }
    EXPECT_TRUE(interpreter.RunVertex(quad, &error)) << error;
    return std::vector<float>(quad[0].rastOut[0], quad[0].rastOut[0] + 4);
}

TEST(D3dx9Hlsl, SmokeCompilesAndRuns) {
    Compiled c = Compile("float4 a; float4 b; float4 main() : COLOR { return a + b * 2; }", "ps_2_0");
    ASSERT_EQ(c.hr, S_OK) << c.errors;
    float a[4] = {1, 2, 3, 4}, b[4] = {0.5f, -1, 2, 0};
    std::vector<float> out = RunShader(c.words, a, b);
    EXPECT_EQ(out, (std::vector<float>{2, 0, 7, 4}));
}

}  // namespace
}  // namespace Platform
