// Runs a built-in pass material's two shader stages, taken from its compiled image, in
// the CPU interpreter, with its constants set by role and each sampler reading a texture
// given as a function.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Engine/Gr/Materials/tests/GrMaterialImageReader.h"
#include "Engine/PostProc/PostProcImages.h"
#include "Engine/PostProc/PostProcRoles.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"

namespace posttest {

using F4 = std::array<float, 4>;

// base + du u + dv v per channel, where bilinear filtering gives the same; or, with
// texels, a clamped texel grid sampled at the nearest texel or bilinearly, texel centres
// at (i + 0.5) / width.
struct STexture {
    F4 base{}, du{}, dv{};
    u32 width = 0, height = 0;
    std::vector<F4> texels;  // top row first
    bool bilinear = false;

    F4 At(float u, float v) const {
        if (!width)
            return Affine(u, v);
        if (!bilinear)
            return Texel(int(std::floor(u * float(width))), int(std::floor(v * float(height))));
        float x = u * float(width) - 0.5f, y = v * float(height) - 0.5f;
        int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        float fx = x - float(x0), fy = y - float(y0);
        F4 out;
        for (int i = 0; i < 4; ++i) {
            float top = Texel(x0, y0)[i] + fx * (Texel(x0 + 1, y0)[i] - Texel(x0, y0)[i]);
            float bottom = Texel(x0, y0 + 1)[i] + fx * (Texel(x0 + 1, y0 + 1)[i] - Texel(x0, y0 + 1)[i]);
            out[i] = top + fy * (bottom - top);
        }
        return out;
    }
    F4 Affine(float u, float v) const {
        F4 out;
        for (int i = 0; i < 4; ++i)
            out[i] = base[i] + du[i] * u + dv[i] * v;
        return out;
    }
    const F4& Texel(int x, int y) const {
        x = std::clamp(x, 0, int(width) - 1);
        y = std::clamp(y, 0, int(height) - 1);
        return texels[size_t(y) * width + size_t(x)];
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

// The role whose name packs to the token.
inline bool RoleOfToken(u32 token, EPostRole* role) {
    for (u32 r = 0; r < POST_ROLES; ++r) {
        if (PostProcRoleToken(EPostRole(r)) == token) {
            *role = EPostRole(r);
            return true;
        }
    }
    return false;
}

inline const SGrMaterialImage* FindImage(const std::string& name) {
    for (const SPostImage& entry : POST_IMAGE_TABLE)
        if (name == entry.name)
            return entry.image;
    return nullptr;
}

// The shaders of the technique's first pass, taken from the material's DX9S chunk, and
// the registers of the roles their constant tokens name.
inline testing::AssertionResult ShadersFromImage(const std::string& name, const std::string& technique,
                                                 SShaders* out) {
    const SGrMaterialImage* image = FindImage(name);
    if (!image)
        return testing::AssertionFailure() << "no image " << name;
    CGrMaterialImageReader reader(*image);
    if (!reader.Valid())
        return testing::AssertionFailure() << name << " does not read back";
    const CmatDx9Effect* effect = reader.BaseEffect(technique.c_str());
    if (!effect)
        return testing::AssertionFailure() << name << " has no technique " << technique;
    for (auto [index, stage] : {std::pair{effect->vertexShader, &out->vertex}, {effect->pixelShader, &out->pixel}}) {
        const CmatDx9Shader* shader = reader.Shader(index);
        if (!shader)
            return testing::AssertionFailure() << name << " lacks a shader";
        stage->words.assign(shader->shader, shader->shader + shader->tokenCount);
        for (u32 i = 0; i < shader->constTokenCount && i < shader->constRegisterCount; ++i) {
            EPostRole role;
            if (!RoleOfToken(shader->constTokens[i], &role))
                return testing::AssertionFailure() << name << " reads a constant of no role";
            stage->roles.emplace_back(role, shader->constRegisters[i] & 0xFFFF);
        }
    }
    return testing::AssertionSuccess();
}

class CMaterialRun {
public:
    explicit CMaterialRun(const std::string& name, const std::string& technique = "medium_base") {
        SShaders shaders;
        testing::AssertionResult result = ShadersFromImage(name, technique, &shaders);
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
    const SShaders& Shaders() const { return m_shaders; }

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
