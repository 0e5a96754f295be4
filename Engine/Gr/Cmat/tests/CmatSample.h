// Compiled material images of any chunk version, written through the chunk table's own
// descriptions from host records laid out as each old version was. Shared by the tests,
// the seed writer of the fuzz target and the benchmark.
//
// Every effect's values follow from (technique, pass, effect) through SampleEffect, so a
// reader can state what an upgraded slot must hold: see SampleSourceEffect.
#pragma once

#include <deque>
#include <vector>

#include "Engine/Gr/Cmat/CmatInternal.h"

namespace NCmatSample {

constexpr u32 NONE = ~0u;

struct Options {
    u32 grmtVersion = CMAT_GRMT_VERSION;  // NONE: no such chunk
    u32 grsnVersion = NONE;
    u32 dx9sVersion = CMAT_DX9S_VERSION;
    u32 toolVersion = CMAT_TOOL_VERSION;
    u32 techniques = 2;
    u32 passes = 1;
    u32 sortTri = 0x102;  // of technique 0 in versions 0 to 5, of GRMT in version 2
    std::vector<u32> toolTexGen = {0x35, 0x13};  // one array shared by both textures
    bool sharedPasses = false;  // every technique points at technique 0's passes
};

// The effect slot e of pass p of technique t as the current version holds it.
struct Effect {
    std::vector<u32> renderStates;
    std::vector<u32> samplerIndex;
    u32 pixelShader;
    u32 vertexShader;
    std::vector<u32> texGen;
    u32 vsGenFlags;
    u32 passFlags;
};
// Render states, pixel shader and pass flags vary with the slot; the rest only with the
// pass, as version 1 kept them once per pass.
inline Effect SampleEffect(u32 t, u32 p, u32 e) {
    u32 base = t * 100 + p * 10 + e;
    return {{0x5, 0x1, base, base + 1000, base + 2000},
            t % 2 ? std::vector<u32>{1} : std::vector<u32>{0, 1},
            e % 2,
            p % 2 ? CMAT_NO_VERTEX_SHADER : 1,
            {t * 16 + p},
            p ? 0x6u : 0x4u,  // pass 1 already has the switch the version 7 step sets
            0x10 * e + p};
}
// The slot whose values an upgraded chunk of version v holds in slot e.
inline u32 SampleSourceEffect(u32 version, u32 e) {
    if (version == 0)
        return 0;
    if (version == 1)
        return e < 5 ? e : 0;
    if (version <= 5)
        return e < 7 ? e : 0;
    return e;
}
inline const char* SampleTechniqueName(u32 t) {
    static const char* const names[] = {"high_base", "high_blend", "medium_base", "low_base", "low_add", "x"};
    return names[t % 6];
}

// Host records of the old versions (DX9S ones are the upgrade's own, pinned there).
using NCmat::CmatDx9PassV1;
using NCmat::CmatDx9RenderStatesV1;
using TechniqueSorted = NCmat::TCmatDx9TechniqueSorted<void>;
using MaterialOld = NCmat::TCmatDx9Material<TechniqueSorted>;
struct GrV0 {
    u8 texArrayRange, texCount, texTransformRange, sortOrder;
    u32 flags;
    u32 textureMasks[4];
};
struct GrV1 {
    u8 texArrayRange, texCount, texTransformRange, sortOrder;
    u32 flags;
    u32 texType;
    u32 textureMasks[4];
};
// Owns every array the records point at until the chunks are set.
class CBuilder {
public:
    u32* Words(std::vector<u32> words) {
        m_words.push_back(std::move(words));
        return m_words.back().data();
    }
    template <class T>
    T* Records(u32 count) {
        m_bytes.emplace_back(count * sizeof(T) + 1);
        return reinterpret_cast<T*>(m_bytes.back().data());
    }

    void FillEffect(CmatDx9Effect* out, const Effect& e) {
        *out = {u32(e.renderStates.size()), Words(e.renderStates), u32(e.samplerIndex.size()), Words(e.samplerIndex),
                e.pixelShader, e.vertexShader, u32(e.texGen.size()), Words(e.texGen), 0, nullptr, e.vsGenFlags,
                e.passFlags};
    }

    // The DX9S root record of a version, in host layout.
    void* Dx9(const Options& o, u32 version) {
        auto* m = Records<MaterialOld>(1);
        m->samplerCount = 2;
        m->samplers = Records<CmatDx9Sampler>(2);
        m->samplers[0] = {0, 3, Words({0x6, 2, 3})};
        m->samplers[1] = {1, 2, Words({0x1, 7})};
        m->shaderCount = 2;
        m->shaders = Records<CmatDx9Shader>(2);
        m->shaders[0] = {2, Words({0xFFFF0200, 0xFFFF}), 1, Words({0x10000}), 1, Words({0x1234})};
        m->shaders[1] = {2, Words({0xFFFE0200, 0xFFFF}), 0, nullptr, 0, nullptr};
        m->techniqueCount = o.techniques;
        if (version >= 6) {
            auto* techniques = Records<CmatDx9Technique>(o.techniques);
            for (u32 t = 0; t < o.techniques; ++t) {
                if (t && o.sharedPasses) {
                    techniques[t] = {SampleTechniqueName(t), o.passes, techniques[0].passes, 0x200, 0x200};
                    continue;
                }
                auto* passes = Records<CmatDx9Pass>(o.passes);
                for (u32 p = 0; p < o.passes; ++p)
                    for (u32 e = 0; e < CMAT_SHADER_EFFECTS; ++e)
                        FillEffect(&passes[p].effects[e], SampleEffect(t, p, e));
                techniques[t] = {SampleTechniqueName(t), o.passes, passes, 0x200, 0x200};
            }
            reinterpret_cast<CmatDx9Material*>(m)->techniques = techniques;  // the same root record
            return m;
        }
        auto* techniques = Records<TechniqueSorted>(o.techniques);
        for (u32 t = 0; t < o.techniques; ++t) {
            void* passes = t && o.sharedPasses ? techniques[0].passes : nullptr;
            if (passes) {
            } else if (version == 0) {
                auto* v0 = Records<CmatDx9Effect>(o.passes);
                for (u32 p = 0; p < o.passes; ++p)
                    FillEffect(&v0[p], SampleEffect(t, p, 0));
                passes = v0;
            } else if (version == 1) {
                auto* v1 = Records<CmatDx9PassV1>(o.passes);
                for (u32 p = 0; p < o.passes; ++p) {
                    Effect common = SampleEffect(t, p, 0);
                    CmatDx9PassV1& pass = v1[p];
                    pass = {5, Records<CmatDx9RenderStatesV1*>(5), u32(common.samplerIndex.size()), Words(common.samplerIndex),
                            {}, common.vertexShader, u32(common.texGen.size()), Words(common.texGen), 0, nullptr,
                            common.vsGenFlags, {}};
                    for (u32 e = 0; e < 5; ++e) {
                        Effect effect = SampleEffect(t, p, e);
                        pass.effectRenderStates[e] = Records<CmatDx9RenderStatesV1>(1);
                        *pass.effectRenderStates[e] = {u32(effect.renderStates.size()), Words(effect.renderStates)};
                        pass.pixelShader[e] = effect.pixelShader;
                        pass.passFlags[e] = effect.passFlags;
                    }
                }
                passes = v1;
            } else {
                auto* v5 = Records<CmatDx9Effect>(o.passes * 7);
                for (u32 p = 0; p < o.passes; ++p)
                    for (u32 e = 0; e < 7; ++e)
                        FillEffect(&v5[p * 7 + e], SampleEffect(t, p, e));
                passes = v5;
            }
            techniques[t] = {SampleTechniqueName(t), t ? 0 : o.sortTri, o.passes, passes, 0x200, 0x200};
        }
        m->techniques = techniques;
        return m;
    }

    void* Gr(const Options& o, u32 version) {
        if (version == 0) {
            auto* gr = Records<GrV0>(1);
            *gr = {1, 2, 0, 1, 0x46, {0, 3, 3, 3}};
            return gr;
        }
        if (version == 1) {
            auto* gr = Records<GrV1>(1);
            *gr = {1, 2, 0, 1, 0x46, 0x9, {0, 3, 3, 3}};
            return gr;
        }
        auto* gr = Records<CmatGr>(1);
        *gr = {1, 2, 0, 1, u8(o.sortTri), 0x46, 0x9, {0, 3, 3, 3}};
        return gr;
    }

    void* GrShaderNormal() {
        auto* sn = Records<CmatGrShaderNormal>(1);
        *sn = {2, 2, Words({1, 2}), 2, Words({0, 0xFFFFFFFF}), 2, Words({0, 0}), 2, Words({0x9, 0x1}), 2, Words({0, 1})};
        return sn;
    }

    void* Tool(const Options& o) {
        auto* tool = Records<CmatToolParams>(1);
        auto* constant = Records<CmatToolConstant>(1);
        *constant = {0x4321, u"Gloss", {0.5f, 0.5f, 0.5f, 0.5f}, 0x2, {0, 0, 0, 0}, {1, 1, 1, 1}};
        auto* textures = Records<CmatToolTexture>(2);
        textures[0] = {u"0diffuse", u"", 0x4, u32(o.toolTexGen.size()), Words(o.toolTexGen), 0, nullptr};
        textures[1] = {u"1normal", u"flat.dds", 0x1, textures[0].texGenCount, textures[0].texGen, 0, nullptr};
        *tool = {u"none", 0x3, nullptr, 1, 0, 1, constant, 2, textures};
        return tool;
    }

private:
    std::deque<std::vector<u32>> m_words;
    std::deque<std::vector<u8>> m_bytes;
};

inline const PackTypeDef* Description(u32 tableIndex, u32 version) {
    return CMAT_CHUNK_TABLE[tableIndex].versions[version].rootType;
}

// An unstripped image with the chunks the options ask for, each at its version.
inline std::vector<u8> Image(const Options& o = Options()) {
    CBuilder b;
    IPackFile* pack = PackFileCreate(CMAT_ROOT_TYPE);
    if (o.grmtVersion != NONE)
        pack->SetChunk(CMAT_CHUNK_GRMT, o.grmtVersion, Description(0, o.grmtVersion), b.Gr(o, o.grmtVersion));
    if (o.grsnVersion != NONE)
        pack->SetChunk(CMAT_CHUNK_GRSN, o.grsnVersion, Description(1, o.grsnVersion), b.GrShaderNormal());
    if (o.dx9sVersion != NONE)
        pack->SetChunk(CMAT_CHUNK_DX9S, o.dx9sVersion, Description(2, o.dx9sVersion), b.Dx9(o, o.dx9sVersion));
    if (o.toolVersion != NONE)
        pack->SetChunk(CMAT_CHUNK_TOOL, o.toolVersion, Description(3, o.toolVersion), b.Tool(o));
    TFArray<u8> out;
    pack->Save(&out);
    pack->Release();
    return std::vector<u8>(out.Ptr(), out.Ptr() + out.Count());
}

}  // namespace NCmatSample
