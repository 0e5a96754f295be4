#pragma once
// Helpers of the HLSL compiler tests: compile a function, set its uniforms by name from the
// shader's own constant table, and run it on the shader-token interpreter.

#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3dx9/D3dx9.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Platform {

struct HlslCompiled {
    HRESULT hr = E_FAIL;
    std::vector<DWORD> words;
    std::string errors;
};

inline HlslCompiled HlslCompile(const std::string& source, const char* profile, const char* entry = "main") {
    HlslCompiled result;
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

// Register contents of uniforms by name, four floats a register, as many registers as the
// uniform takes (an array's elements, a matrix's columns); an int counting a loop, its count.
using HlslUniforms = std::map<std::string, std::vector<float>>;

// Runs a compiled shader: `lane` holds the inputs and receives the outputs (a pixel shader
// runs the same inputs on all four pixels of its quad; the first pixel is kept). False with
// the reason in *error.
inline bool HlslRun(const std::vector<DWORD>& words, const HlslUniforms& uniforms, ShaderLane* lane,
                    std::string* error) {
    ShaderInterpreter interpreter;
    if (!interpreter.Load(words.data(), words.size(), error))
        return false;
    ID3DXConstantTable* table = nullptr;
    if (D3DXGetShaderConstantTable(words.data(), &table) != S_OK) {
        *error = "no constant table";
        return false;
    }
    for (const auto& [name, values] : uniforms) {
        D3DXHANDLE handle = table->GetConstantByName(nullptr, name.c_str());
        if (!handle)
            continue;  // not read by the shader
        D3DXCONSTANT_DESC desc;
        UINT count = 1;
        table->GetConstantDesc(handle, &desc, &count);
        if (desc.RegisterSet == D3DXRS_INT4) {  // a loop's count
            if (!values.empty() && desc.RegisterIndex < 16)
                ShaderLoopCountRegister(values[0], interpreter.Constants().i[desc.RegisterIndex]);
            continue;
        }
        size_t registers = std::min<size_t>(desc.RegisterCount, values.size() / 4);
        for (size_t r = 0; r < registers && desc.RegisterIndex + r < 256; ++r)
            memcpy(interpreter.Constants().f[desc.RegisterIndex + r], &values[4 * r], 4 * sizeof(float));
    }
    table->Release();
    if (!interpreter.Program().pixel)
        return interpreter.RunVertex(lane, error);
    ShaderLane quad[4] = {*lane, *lane, *lane, *lane};
    if (!interpreter.RunQuad(quad, error))
        return false;
    *lane = quad[0];
    return true;
}

// The input register a shader declared for a usage (SHADER_USAGE_*) and index, -1 if none.
inline int HlslInputRegister(const std::vector<DWORD>& words, uint32_t usage, uint32_t index) {
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenCheck(words.data(), words.size(), &program, &error))
        return -1;
    for (const ShaderInstruction& ins : program.code) {
        if (ins.opcode == SHADER_OP_DCL && ins.dst.type == SHADER_REG_INPUT &&
            (ins.usage & 0x1F) == usage && (ins.usage >> SHADER_DCL_INDEX_SHIFT & 0xF) == index)
            return ins.dst.index;
    }
    return -1;
}

// Words of a token stream up to and including its end token (comments skipped by length).
inline size_t HlslStreamLength(const DWORD* words) {
    size_t i = 1;
    for (;;) {
        DWORD token = words[i];
        if (token == 0x0000FFFF)
            return i + 1;
        i += (token & 0xFFFF) == 0xFFFE ? 1 + (token >> 16) : 1;
    }
}

// The first output of a shader: oPos (o0 in vs_3_0) or oC0.
inline const float* HlslFirstOutput(const ShaderLane& lane, bool pixel, bool three) {
    return pixel ? lane.colorOut[0] : three ? lane.texOut[0] : lane.rastOut[0];
}

}  // namespace Platform
