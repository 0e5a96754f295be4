// Runs a built-in pass material's two shader stages in the CPU interpreter, with its
// constants set by role and each sampler reading a texture given as a function.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/PostProc/PostProcRoles.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"

namespace posttest {

using F4 = std::array<float, 4>;

// base + du u + dv v per channel: bilinear filtering of such a texture gives the same.
struct STexture {
    F4 base{}, du{}, dv{};
    F4 At(float u, float v) const {
        F4 out;
        for (int i = 0; i < 4; ++i)
            out[i] = base[i] + du[i] * u + dv[i] * v;
        return out;
    }
};

// A depth in four 8-bit channels, read back as A 255/256 + R 255/65536 + G 255/16777216.
inline F4 PackDepth(float depth) {
    float rest = depth * 256.0f / 255.0f;
    float a = std::floor(rest * 255.0f) / 255.0f;
    rest = (rest - a) * 256.0f;
    float r = std::floor(rest * 255.0f) / 255.0f;
    rest = (rest - r) * 256.0f;
    float g = std::floor(rest * 255.0f + 0.5f) / 255.0f;
    return {r, g, 0, a};
}

// One stage: its assembly and the register of each role it reads.
struct SStage {
    std::vector<u32> words;
    std::vector<std::pair<EPostRole, u32>> roles;
};

struct SShaders {
    SStage vertex, pixel;
};

inline std::string ReadSource(const std::string& name) {
    std::ifstream in(std::string(POST_MATERIAL_SOURCES) + "/" + name + ".fx");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool RoleOfMacro(const std::string& macro, EPostRole* role) {
    for (u32 r = 0; r < POST_ROLES; ++r) {
        if (macro == POST_ROLE_TABLE[r].macro) {
            *role = EPostRole(r);
            return true;
        }
    }
    return false;
}

// The first pass of the technique in the source: its asm blocks, assembled, and the
// roles of the registers its vsCn and psCn annotations name.
inline testing::AssertionResult ShadersFromSource(const std::string& name, const std::string& technique,
                                                  SShaders* out) {
    std::string text = ReadSource(name);
    if (text.empty())
        return testing::AssertionFailure() << "no source " << name;
    std::map<std::string, EPostRole> parameters;
    std::regex parameter(R"(float4\s+(\w+)\s*<\s*string\s+token\s*=\s*(\w+)\s*;)");
    for (std::sregex_iterator i(text.begin(), text.end(), parameter), end; i != end; ++i) {
        EPostRole role;
        if (!RoleOfMacro((*i)[2], &role))
            return testing::AssertionFailure() << "unknown role " << (*i)[2];
        parameters[(*i)[1]] = role;
    }
    size_t start = text.find("technique " + technique);
    if (start == std::string::npos)
        return testing::AssertionFailure() << "no technique " << technique;
    size_t end = text.find("technique ", start + 1);
    std::string block = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string header = block.substr(0, block.find('{', block.find("pass")));
    std::regex annotation(R"#(string\s+(vs|ps)C(\d+)\s*=\s*"(\w+)")#");
    for (std::sregex_iterator i(header.begin(), header.end(), annotation), stop; i != stop; ++i) {
        auto found = parameters.find((*i)[3]);
        if (found == parameters.end())
            return testing::AssertionFailure() << "annotation names no role parameter: " << (*i)[3];
        SStage& stage = (*i)[1] == "vs" ? out->vertex : out->pixel;
        stage.roles.emplace_back(found->second, u32(std::stoul((*i)[2])));
    }
    for (auto [key, stage] : {std::pair{"VertexShader = asm {", &out->vertex}, {"PixelShader = asm {", &out->pixel}}) {
        size_t open = block.find(key);
        if (open == std::string::npos)
            return testing::AssertionFailure() << "no " << key;
        open += std::string(key).size();
        std::string assembly = block.substr(open, block.find("};", open) - open);
        std::vector<uint32_t> words;
        std::string error;
        if (!ShaderTokenAssemble(assembly, &words, &error))
            return testing::AssertionFailure() << name << ": " << error;
        stage->words.assign(words.begin(), words.end());
    }
    return testing::AssertionSuccess();
}

class CMaterialRun {
public:
    explicit CMaterialRun(const std::string& name, const std::string& technique = "medium_base") {
        SShaders shaders;
        testing::AssertionResult result = ShadersFromSource(name, technique, &shaders);
        EXPECT_TRUE(result);
        if (!result)
            return;
        m_shaders = shaders;
        std::string error;
        m_loaded = m_vertex.Load(reinterpret_cast<const uint32_t*>(shaders.vertex.words.data()),
                                 shaders.vertex.words.size(), &error) &&
                   m_pixel.Load(reinterpret_cast<const uint32_t*>(shaders.pixel.words.data()),
                                shaders.pixel.words.size(), &error);
        EXPECT_TRUE(m_loaded) << name << ": " << error;
        m_vertex.SetTextureFetch(Fetch, this);
        m_pixel.SetTextureFetch(Fetch, this);
    }
    bool Loaded() const { return m_loaded; }

    // Sets the role's register in every stage that reads it.
    void Set(EPostRole role, const F4& value) {
        for (auto [stage, interpreter] : {std::pair{&m_shaders.vertex, &m_vertex}, {&m_shaders.pixel, &m_pixel}})
            for (auto [r, reg] : stage->roles)
                if (r == role)
                    std::copy(value.begin(), value.end(), interpreter->Constants().f[reg]);
    }
    void Texture(int sampler, const STexture& texture) { m_textures[sampler] = texture; }
    void Uniform(int sampler, const F4& color) { m_textures[sampler] = STexture{color, {}, {}}; }

    ShaderLane Vertex(float x, float y) {
        ShaderLane lane;
        lane.input[0][0] = x;
        lane.input[0][1] = y;
        lane.input[0][3] = 1;
        std::string error;
        EXPECT_TRUE(m_vertex.RunVertex(&lane, &error)) << error;
        return lane;
    }
    // The pixel at the model vertex (x, y): the vertex stage's outputs feed the pixel stage.
    F4 Pixel(float x, float y) {
        ShaderLane vertex = Vertex(x, y);
        ShaderLane quad[4];
        for (ShaderLane& lane : quad)
            for (int t = 0; t < 8; ++t)
                std::copy(vertex.texOut[t], vertex.texOut[t] + 4, lane.texCoord[t]);
        std::string error;
        EXPECT_TRUE(m_pixel.RunQuad(quad, &error)) << error;
        return {quad[0].colorOut[0][0], quad[0].colorOut[0][1], quad[0].colorOut[0][2], quad[0].colorOut[0][3]};
    }
    // The coordinate of the sampler's last read.
    const F4& LastCoord(int sampler) const { return m_lastCoord[sampler]; }

private:
    static void Fetch(void* user, const ShaderTextureRequest& request, float out[4]) {
        auto* run = static_cast<CMaterialRun*>(user);
        int sampler = request.sampler & 3;
        run->m_lastCoord[sampler] = {request.coord[0], request.coord[1], request.coord[2], request.coord[3]};
        F4 value = run->m_textures[sampler].At(request.coord[0], request.coord[1]);
        std::copy(value.begin(), value.end(), out);
    }

    SShaders m_shaders;
    ShaderInterpreter m_vertex, m_pixel;
    bool m_loaded = false;
    STexture m_textures[4];
    F4 m_lastCoord[4] = {};
};

}  // namespace posttest
