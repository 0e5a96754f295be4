// The two kinds of shader objects a material becomes in the back end.
//
// Fixed function (CDxShaderStage): the material describes each pass as texture-stage
// records (DdiShaderGetPass); each pass is encoded once into stage, sampler and render
// blocks and replayed through the state shadow. A pass whose stages the device cannot
// take is asked for again with one record fewer. The records come from material files, so
// one that names nothing (a texture-coordinate source below -3, a procedural texture
// without its 3D flag or on a vertex set, the current colour read by the first stage) and
// a material with more than SHADER_MAX_PASSES passes are refused, not asserted: the pass
// cannot be encoded.
//
// Precompiled (CDxShaderBinary): the material's DX9S chunk (DdiShaderGetBinaryData) holds
// techniques of passes of eight effects with their pixel and vertex shaders, sampler and
// render blocks. The technique is chosen by the device's shader versions and the shader
// quality setting (shaderMetric). The chunk comes from a file: a technique whose data or
// shaders the device cannot use is unfit (one Error line naming the shader id, the
// technique and the reason) and the next one is tried; with none left the object has no
// pass and Dx9ShaderGet falls back to the fixed-function kind. The shader cache (the
// shader hooks) keeps the shaders; a pixel shader the device refuses makes its technique
// unfit when the object is made.
//
// Both are made by Dx9ShaderGet through the shader hooks and live until the shader id is
// released or the device is reset.
#pragma once

#include <string>

#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/GrDdi.h"

constexpr u32 SHADER_MAX_PASSES = 8;
constexpr u32 SHADER_MAX_STAGES = 8;  // stage records per pass, the terminating one included
constexpr u32 SHADER_ANISOTROPY = 4;   // D3DSAMP_MAXANISOTROPY of an anisotropic sampler

// Shader flags of a material (DdiShaderGetPass, DdiShaderGetBinaryData).
enum : u32 {
    SHADER_CULL_CCW = 0x4,
    SHADER_CULL_CW = 0x8,
    SHADER_CULL_NONE = 0x10,
    SHADER_ALPHA_ONLY = 0x40,
    SHADER_NO_COLOR = 0x600020,
    SHADER_STENCIL_INCREMENT = 0x200000,
    SHADER_STENCIL_DECREMENT = 0x400000,
    SHADER_STENCIL_LESS = 0x800000,
    SHADER_KEEP_DEPTH_FUNC = 0x5000000,
};

// Words of one encoded fixed-function pass, before its blocks.
enum : u32 {
    SHADER_PASS_BLEND = 0,      // the terminating record's blend operation
    SHADER_PASS_FLAGS = 1,      // SHADER_PASS_FLAG_*
    SHADER_PASS_GEN_FLAGS = 2,  // vertex-shader generator flags
    SHADER_PASS_HEADER = 3,     // then n texture-coordinate words, n layers, n words of -1
};

// Pass flags the draw path reads.
constexpr u32 SHADER_PASS_FLAG_NO_COLOR = 0x4;
constexpr u32 SHADER_PASS_FLAG_ALPHA_ONLY = 0x8;
constexpr u32 SHADER_PASS_FLAG_KEEP_DEPTH_FUNC = 0x10;

// A block under construction: one value per state, NODEF where the block does not name
// the state.
template <u32 WORDS>
struct TDxStateBlock {
    u32 values[WORDS * 32];

    TDxStateBlock() {
        for (u32& value : values)
            value = NODEF;
    }
    void Set(u32 state, u32 value) { values[state] = value; }
    // The states of a block whose word count matches its masks.
    void Read(const u32* block) {
        const u32* value = block + WORDS;
        for (u32 i = 0; i < WORDS * 32; ++i)
            if (block[i / 32] & (1u << (i & 31)))
                values[i] = *value++;
    }
    // Appends the block: the mask words, then the named states whose value is not
    // defaultOf(state) (NODEF keeps every state), in ascending order.
    template <class Default>
    void Append(TFArray<u32>* out, Default defaultOf) const {
        u32 at = out->Count();
        out->GrowCount(at + WORDS, true);
        for (u32 i = 0; i < WORDS * 32; ++i) {
            if (values[i] == NODEF || values[i] == defaultOf(i))
                continue;
            (*out)[at + i / 32] |= 1u << (i & 31);
            out->Add(values[i]);
        }
    }
};

// Words of the block at block: its mask words and one value per set bit.
u32 Dx9ShaderBlockWords(const u32* block, u32 maskWords);
// The value a block of maskWords mask words (counted already) gives state.
u32 Dx9ShaderBlockValue(const u32* block, u32 maskWords, u32 state);

namespace IDx9 {

class CDxShaderStage final : public CDxShader {
public:
    CDxShaderStage(DxContext* context, i32 shaderId);
    u32 ApplyPass(u32 pass, u32 effect, DxPassOutputs* outputs) override;
    u32 GetPassCount() const override { return m_passCount; }
    void GetPassInfo(u32 pass, u32 effect, DxPassInfo* info) override;
    bool IsValid() const override { return m_passCount != 0; }

    // The words of an encoded pass (its header, then its blocks) and its record count.
    const u32* PassWords(u32 pass) const { return m_state.Ptr() + m_stateOffset[pass]; }
    u32 PassRecords(u32 pass) const { return m_stageCount[pass]; }

private:
    bool BuildPass(u32 pass);
    bool EncodePass(u32 pass, u32 records, const GrDdiStage* stages, u32 shaderFlags);
    bool EncodeStage(const GrDdiStage& stage, u32 index, u32 metric12, bool* raiseAlphaRef);
    bool EncodeRenderStates(const GrDdiStage& last, u32 shaderFlags, bool raiseAlphaRef);
    u32 PassEnd(u32 pass) const;

    u32 m_passCount = 0;  // 0 until the last pass is built
    u32 m_stageCount[SHADER_MAX_PASSES] = {};
    u32 m_stateOffset[SHADER_MAX_PASSES] = {};
    TFArray<u32> m_state;  // every pass, one after the other
};

// One effect of one pass of the chosen technique.
struct DxBinaryEffect {
    u32 cullMode;        // D3DCULL_*
    i32 pixelShader;     // the cache's data id
    i32 vertexShader;    // the cache's data id, -1: generated
    u32 genFlags;        // vsGenFlags
    u32 samplerCount;
    u32 samplerMap;      // index in m_words of samplerCount texture slots
    u32 samplerBlocks;   // index in m_words of samplerCount {offset, count}, offsets from samplerBlocks
    u32 zFunc;           // ZFUNC of the render states, 0 when they name none
    const CmatDx9Effect* data;
    u32 vertexSamplers;  // the sampler registers the vertex shader reads, one bit each
    u32 renderStates;    // index in m_words of the render block, without values the device refuses
};
struct DxBinaryPass {
    DxBinaryEffect effects[CMAT_SHADER_EFFECTS];
};

class CDxShaderBinary final : public CDxShader {
public:
    CDxShaderBinary(DxContext* context, i32 shaderId);
    ~CDxShaderBinary() override;
    u32 ApplyPass(u32 pass, u32 effect, DxPassOutputs* outputs) override;
    u32 GetPassCount() const override { return m_passes.Count(); }
    void GetPassInfo(u32 pass, u32 effect, DxPassInfo* info) override;
    bool IsValid() const override { return m_technique != ~0u; }

    u32 Technique() const { return m_technique; }
    const DxBinaryEffect& Effect(u32 pass, u32 effect) const { return m_passes[pass].effects[effect]; }
    // The sampler block of sampler i of an effect, and its word count.
    const u32* SamplerBlock(const DxBinaryEffect& effect, u32 sampler, u32* count) const;

private:
    bool Build(u32 technique, u32 shaderFlags);
    bool BuildEffect(DxBinaryEffect* out, const CmatDx9Effect& effect, u32 pass, u32 shaderFlags, u32 metric12,
                     std::string* reason);
    // Copies the effect's render block into m_words without the values the device
    // refuses, each named once per technique and pass in one Error line.
    void KeepTakenRenderStates(DxBinaryEffect* out, const CmatDx9Effect& effect, u32 pass);
    // The cache's data id of a shader of the chunk, checked once; -1 and the reason when it
    // cannot be used here.
    i32 AddShader(u32 index, bool pixel, std::string* reason);
    u8 CheckShader(const CmatDx9Shader& shader, std::string* reason) const;
    void ReleaseShaders();

    const CmatDx9Material* m_data = nullptr;  // null when no technique was chosen
    TFArray<DxBinaryPass> m_passes;
    TFArray<u32> m_words;   // sampler maps and sampler blocks of every effect
    TFArray<u8> m_checked;  // per shader index: 0 not yet, 1 usable, 2 refused
    TFArray<u64> m_refused;  // pass, state and value of each refused render state named
    u32 m_building = ~0u;    // the technique Build works on
    u32 m_technique = ~0u;
};

}  // namespace IDx9

// Makers entered in the shader hooks; each object enters the context itself.
IDx9::CDxShader* Dx9ShaderStageCreate(IDx9::DxContext* context, i32 shaderId);
IDx9::CDxShader* Dx9ShaderBinaryCreate(IDx9::DxContext* context, i32 shaderId);

// The context's shader cache as the precompiled kind reaches it (the shader hooks); without
// a cache nothing is added (-1) and there is no pixel shader.
i32 Dx9ShaderBinaryCacheAdd(IDx9::DxContext* context, const CmatDx9Shader* shader);
void Dx9ShaderBinaryCacheRelease(IDx9::DxContext* context, i32 dataId);
Platform::IDirect3DPixelShader9* Dx9ShaderBinaryCachePixelShader(IDx9::DxContext* context, i32 dataId,
                                                                 const DxShaderConstant** list, u32* listCount);
