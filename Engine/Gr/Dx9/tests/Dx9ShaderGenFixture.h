// Shared by the generator's tests: a key, one generation's results (disassembly checked by
// the token toolkit, the constant list as pairs) and the goldens.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"

namespace dx9gen {

using IDx9::DxVertexShaderKey;
using IDx9::DxVsGenerator;
using IDx9::DxVsOperand;

constexpr u32 XYZ = 0x2, SKINNED = 0x6, NORMAL = DxVsGenerator::D3DFVF_NORMAL,
              DIFFUSE = DxVsGenerator::D3DFVF_DIFFUSE, FRAME = DxVsGenerator::D3DFVF_TANGENT_FRAME,
              WEIGHTS = DxVsGenerator::D3DFVF_WEIGHTS, INSTANCED = DxVsGenerator::D3DFVF_INSTANCED;
constexpr u32 TEX(u32 n) { return n << 8; }

inline DxVertexShaderKey Key(u32 vertexFlags, u32 genKey = 0) {
    DxVertexShaderKey key{};
    key.genKey = genKey;
    key.vertexFlags = vertexFlags;
    key.vertexShaderId = -1;
    return key;
}

// One generation's results.
struct Generated {
    bool ok = false;
    TFArray<u32> output;
    DxConstantList constants;

    std::string Text() const {
        ShaderProgram program;
        std::string error;
        EXPECT_TRUE(ShaderTokenCheck(output.Ptr(), output.Count(), &program, &error)) << error;
        EXPECT_EQ(program.wordCount, output.Count());
        return ShaderTokenDisassemble(program);
    }
    std::vector<std::pair<u32, u32>> List() const {
        std::vector<std::pair<u32, u32>> list;
        for (u32 i = 0; i < constants.Count(); ++i)
            list.push_back({constants[i].name, constants[i].registerWord});
        return list;
    }
};

// Generates key; between the two halves `sections` may ask the generator for more.
template <class Sections>
void GenerateKey(Generated* out, const DxVertexShaderKey& key, u32 bones, Sections sections, u32 fileId = 0) {
    DxVsGenerator generator(&out->output, &out->constants, key, bones, fileId);
    generator.Begin();
    sections(generator);
    out->ok = generator.Finish();
}
inline void GenerateKey(Generated* out, const DxVertexShaderKey& key, u32 bones = 4, u32 fileId = 0) {
    GenerateKey(out, key, bones, [](DxVsGenerator&) {}, fileId);
}

inline std::string Golden(const char* name) {
    std::ifstream file(std::string(DX9_GOLDEN_DIR) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

inline std::pair<u32, u32> Entry(u32 name, u32 first, u32 count) { return {name, first + count * 65536}; }

// The whole generation of a key, every section in its place.
inline void GenerateAll(Generated* out, const DxVertexShaderKey& key, u32 bones = 4, u32 fileId = 0) {
    out->ok = Dx9ShaderGenGenerate(&out->output, &out->constants, key, bones, fileId);
}

// The first register of a built-in id in a generated constant list.
inline u32 Register(const Generated& g, u32 id) {
    for (const auto& [name, word] : g.List())
        if (name == id)
            return word & 0xFFFF;
    ADD_FAILURE() << "no constant " << id;
    return 0;
}

inline DxVertexShaderKey WithEntries(DxVertexShaderKey key, std::initializer_list<u32> entries) {
    for (u32 entry : entries)
        key.texGen[key.texGenCount++] = entry;
    return key;
}

}  // namespace dx9gen
