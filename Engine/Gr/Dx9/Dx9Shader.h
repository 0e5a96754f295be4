// The back end's state layer: a shadow of the render, sampler and texture-stage states that
// materials change, the fixed state presets with their two precompiled shaders, and the
// lookups of shader constants by name token.
//
// A render-state block is an array of words: two mask words (states 0-31, 32-63), then one
// value per set bit in ascending state order. Sampler- and stage-state blocks have one mask
// word. Applying a block sets the states it names where the device holds another value
// and returns every state the previous block named and this one does not to its default;
// only states that differ from the shadow reach the device.
//
// Everything runs on the back end's thread with one context's device.
#pragma once

#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"

constexpr u32 SHADER_RS_COUNT = 64;             // render states 0-63 (the Direct3D type values)
constexpr u32 SHADER_SAMPLER_STATE_COUNT = 32;  // per sampler
constexpr u32 SHADER_TSS_COUNT = 32;            // per texture stage
constexpr u32 SHADER_SAMPLER_COUNT = 16;
constexpr u32 SHADER_VERTEX_SAMPLER_COUNT = 4;  // D3DVERTEXTEXTURESAMPLER0-3
constexpr u32 SHADER_STAGE_COUNT = 8;
// No default: the number is no Direct3D 9 state; a block must never name it.
constexpr u32 NODEF = 0xFFFFFFFF;

// The value a state returns to when a block no longer names it: the engine's default, and
// for a state the engine has no default of its own for, the value a newly created device
// holds (ZFUNC less-equal, SHADEMODE Gouraud, STENCILENABLE false, BORDERCOLOR 0, ...).
// A number that is no state is an assertion (the render state logs "index %u" first) and
// answers NODEF, which is also the default of the stencil masks and the texture factor.
// Stage state TEXCOORDINDEX of stages 1-7 is the stage's own number.
u32 Dx9ShaderGetDefaultRenderState(u32 index);
u32 Dx9ShaderGetDefaultSamplerState(u32 index);
u32 Dx9ShaderGetDefaultStageState(u32 index, u32 stage);

// One render state outside a block: the device is called when the value changes; a value
// equal to the default clears the state's mark. Every render state the shadow sets keeps
// the draw path's cached depth states and texture factor equal to the device; a value the
// device refuses is logged with the state's number and the value.
void Dx9ShaderSetRenderState(IDx9::DxContext* context, u32 state, u32 value);
// The device call itself, past every shadow: false, with the state and value logged once in
// a while, when the device refuses the value (the device keeps its own). No state call of
// the draw path ends the program.
bool Dx9DeviceSetRenderState(IDx9::DxContext* context, u32 state, u32 value);
// Blocks of count words from our own callers (materials, presets); counting mistakes are
// assertions. A state a block sets to its default stays marked.
void Dx9ShaderSetRenderStates(IDx9::DxContext* context, u32 count, const u32* block);
void Dx9ShaderSetSamplerStates(IDx9::DxContext* context, u32 sampler, u32 count, const u32* block);
// The same block for vertex sampler n (D3DVERTEXTEXTURESAMPLER0 + n), shadowed apart from
// pixel sampler n.
void Dx9ShaderSetVertexSamplerStates(IDx9::DxContext* context, u32 sampler, u32 count, const u32* block);
void Dx9ShaderSetStageStates(IDx9::DxContext* context, u32 stage, u32 count, const u32* block);
// Whether every state the mask words name has a default (is a Direct3D 9 state); a block
// from a file that names one without could not be left by the next block. without, when
// given, receives the first state that has none.
bool Dx9ShaderRenderStatesHaveDefaults(const u32 mask[2], u32* without = nullptr);
bool Dx9ShaderSamplerStatesHaveDefaults(u32 mask, u32* without = nullptr);

// The same for blocks a script hands over: a count that does not match the masks, a
// sampler or stage past the tables, or a state the block drops that has no default is
// refused with an Error line ("index %u" for the last two) before anything is touched.
bool Dx9ShaderScriptSetRenderStates(IDx9::DxContext* context, u32 count, const u32* block);
bool Dx9ShaderScriptSetSamplerStates(IDx9::DxContext* context, u32 sampler, u32 count, const u32* block);
bool Dx9ShaderScriptSetStageStates(IDx9::DxContext* context, u32 stage, u32 count, const u32* block);

// After device creation and every reset: every shadowed state back to its default on the
// device (samplers 13-15, the engine's own, clamped and filtered), the constant shadows
// uploaded again, the vertex-shader cache and the precompiled shaders made when missing.
void Dx9ShaderResetStates(IDx9::DxContext* context);
// Before a reset and at destruction: the context's shader objects, its vertex-shader
// cache and the precompiled shaders go.
void Dx9ShaderReleaseAll(IDx9::DxContext* context);

// Presets. Lines: depth test and writes, colour writes, the precompiled shaders, every
// shadowed state at its default. Occlusion: depth test without depth or colour writes, no
// culling. Overlay: no pixel shader, alpha blending, point-sampled texture times diffuse.
void Dx9ShaderSetLineStates(IDx9::DxContext* context);
void Dx9ShaderSetOcclusionStates(IDx9::DxContext* context);
void Dx9ShaderSetOverlayStates(IDx9::DxContext* context);

// Pixel and vertex shader through the context's cached current shaders.
void Dx9ShaderSetPixelShader(IDx9::DxContext* context, Platform::IDirect3DPixelShader9* shader);
void Dx9ShaderSetVertexShader(IDx9::DxContext* context, Platform::IDirect3DVertexShader9* shader);

// The precompiled shaders' token streams (constant-table comment first): the vertex
// shader writes the input position times the matrix in c0-c3 (one column each), the
// pixel shader black.
extern const u32 DX9_PRESET_VERTEX_SHADER[];
extern const u32 DX9_PRESET_VERTEX_SHADER_WORDS;
extern const u32 DX9_PRESET_PIXEL_SHADER[];
extern const u32 DX9_PRESET_PIXEL_SHADER_WORDS;

// The built-in id of a name token, or the token itself when it names no built-in
// constant (a second texture-transform row is never an id).
u32 Dx9ConstantFromToken(u32 token);
// The value named by token (not a built-in id) in a, else in b, both sorted by token.
// Missing from both: initial when given (the shader's initial value), else a throttled
// Error line "Shader constant 0x%08x ("%s") has not been set." and a shared zero value.
const float* Dx9ConstantFind(u32 token, u32 countA, const GrDdiConstant* a, u32 countB, const GrDdiConstant* b,
                             const float* initial = nullptr);

// ---- Shader objects ----

struct DxShaderConstant;

namespace IDx9 {

// What a pass needs of the vertex shader (GetPassInfo).
struct DxPassInfo {
    i32 vertexShaderId;  // precompiled vertex-shader data, -1: generated
    u32 genFlags;        // generator flag word
    u32 texGenCount;
    const u32* texGen;
};

// What applying a pass reports to the draw path (ApplyPass).
struct DxPassOutputs {
    const DxShaderConstant* psConstants;  // the pixel shader's {name, register} list, or null
    u32 psConstantCount;
    u32 samplerCount;
    const u32* samplerMap;  // sampler -> layer
    u32 texCoordCount;
    const u32* texCoords;
    u32 passFlags;
    u32 zFunc;  // the pass's own depth function (D3DCMP_*), 0 when it names none
    u32 vertexSamplers;  // the samplers the vertex shader reads, one bit each: bound as vertex samplers too
};

// The base of the back end's shader objects, one per DDI shader id and context. An object
// enters the context's shaderArray and shaderList when made and leaves both when
// destroyed.
class CDxShader {
public:
    CDxShader(DxContext* context, i32 shaderId);
    virtual ~CDxShader();
    // Applies the pass's states and fills outputs; 0 when the pass does not exist.
    virtual u32 ApplyPass(u32 pass, u32 effect, DxPassOutputs* outputs) = 0;
    virtual u32 GetPassCount() const = 0;
    virtual void GetPassInfo(u32 pass, u32 effect, DxPassInfo* info) = 0;
    virtual bool IsValid() const = 0;

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    CDxShader* Next() const { return m_next; }

protected:
    DxContext* m_context;
    i32 m_shaderId;

private:
    CDxShader* m_prev = nullptr;  // shaderList: the context holds the head
    CDxShader* m_next = nullptr;
};

}  // namespace IDx9

struct DxShaderConstant;
struct CmatDx9Shader;

// The parts of shader selection that other units of the back end provide, entered here
// by them: the makers of the two kinds of shader objects (precompiled, then fixed
// function; each answers the object, already entered in the context, or null), the
// vertex-shader cache's lookup (the shader for a key, with its constant list; null when
// it has none), the vertex declaration of a vertex-flag word, and the cache's life.
struct Dx9ShaderHooks {
    IDx9::CDxShader* (*binary)(IDx9::DxContext* context, i32 shaderId);
    IDx9::CDxShader* (*stage)(IDx9::DxContext* context, i32 shaderId);
    Platform::IDirect3DVertexShader9* (*vertexShader)(IDx9::DxContext* context, const DxShaderConstant** list,
                                                      u32* listCount, i32 vertexShaderId, u32 genKey,
                                                      u32 vertexFlags, u32 texGenCount, const u32* texGen,
                                                      u32 maxBones, u32 fileId);
    void (*setDeclaration)(IDx9::DxContext* context, u32 vertexFlags);
    // The context's vertex-shader cache: made by the state reset when there is none,
    // freed (shaderCache null afterwards) with the shader objects.
    void (*cacheCreate)(IDx9::DxContext* context);
    void (*cacheDestroy)(IDx9::DxContext* context);
    // The cache's precompiled shader data: a material's shader record (already checked)
    // in, its data id with one more reference out; one reference given back; the pixel
    // shader of a data id with its constant list, made on first use, null when the device
    // refuses it.
    i32 (*addShader)(IDx9::DxContext* context, const CmatDx9Shader* shader);
    void (*releaseShader)(IDx9::DxContext* context, i32 dataId);
    Platform::IDirect3DPixelShader9* (*pixelShader)(IDx9::DxContext* context, i32 dataId,
                                                    const DxShaderConstant** list, u32* listCount);
};
Dx9ShaderHooks& Dx9ShaderHooksGet();

// The context's object for a DDI shader id, made on first use: the precompiled kind when
// the material is binary and can run here, else the fixed-function kind.
IDx9::CDxShader* Dx9ShaderGet(IDx9::DxContext* context, i32 shaderId);
// Applies a pass: the shader's pass count (0: nothing to draw); lastPass 1 for its last pass.
u32 Dx9ShaderApplyPass(IDx9::DxContext* context, i32 shaderId, u32 pass, u32 effect, IDx9::DxPassOutputs* outputs,
                       u32* lastPass);
// Destroys the object of an id, when there is one; every object of the context.
void Dx9ShaderRelease(IDx9::DxContext* context, i32 shaderId);
void Dx9ShaderReleaseObjects(IDx9::DxContext* context);
// Makes the context's vertex-shader cache when there is none.
void Dx9ShaderCacheEnsure(IDx9::DxContext* context);
// DDI_CMD_VALIDATE_SHADER: 0 when the shader can run, 7 when not, 4 without a device.
i32 Dx9ShaderValidate(IDx9::DxContext* context, const GrDdiValidateShader& cmd);

// The first word of a vertex-shader key: generator flags with the item's additions, the
// haze mode, and the light counts, each capped at 7 (the field's largest value).
u32 Dx9ShaderVertexKey(const IDx9::DxContext* context, u32 genFlags, u32 itemFlags, u32 directionalLights,
                       u32 omniLights);

// One entry of a vertex shader's constant list: a built-in id (below DX_CONST_COUNT) or a
// name token, and its register word (low 16 bits the first register).
struct DxShaderConstant {
    u32 name;
    u32 registerWord;
    bool hasInitial;    // the shader's initial value, drawn until a script sets the constant
    float initial[4];
};
// The constants of a selected vertex shader: every entry of registerTable (one per
// built-in id) -1, then the register words of the built-in ids the list names; a token's
// value (the item's constants first, then the device's material constants) is set on the
// device when it differs from vsConstants as floats (a NaN always differs).
void Dx9ShaderUploadConstants(IDx9::DxContext* context, u32 listCount, const DxShaderConstant* list,
                              u32 itemCount, const GrDdiConstant* itemConstants, u32 registerTable[DX_CONST_COUNT]);

// Selects the vertex shader of a draw item (pass information of its shader, the key, the
// cache), sets it and the declaration where they changed and uploads its token
// constants; registerTable receives the register word of each built-in id. False when
// there is no vertex shader for the item: it is skipped (one throttled warning).
bool Dx9ShaderSelectVertexShader(IDx9::DxContext* context, u32 effect, i32 shaderId, u32 itemFlags, u32 pass,
                                 u32 vertexFlags, u32 directionalLights, u32 omniLights,
                                 const GrDdiConstant* itemConstants, u32 itemCount,
                                 u32 registerTable[DX_CONST_COUNT], u32 fileId);
