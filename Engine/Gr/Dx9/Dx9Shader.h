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
constexpr u32 SHADER_STAGE_COUNT = 8;
// A state without default: a block may set it only when every later block names it too.
constexpr u32 NODEF = 0xFFFFFFFF;

// Defaults; NODEF is an assertion (the render state logs "index %u" first). Stage state
// TEXCOORDINDEX of stages 1-7 is the stage's own number.
u32 Dx9ShaderGetDefaultRenderState(u32 index);
u32 Dx9ShaderGetDefaultSamplerState(u32 index);
u32 Dx9ShaderGetDefaultStageState(u32 index, u32 stage);

// One render state outside a block: the device is called when the value changes; a value
// equal to the default clears the state's mark.
void Dx9ShaderSetRenderState(IDx9::DxContext* context, u32 state, u32 value);
// Blocks of count words from our own callers (materials, presets); counting mistakes are
// assertions. A state a block sets to its default stays marked.
void Dx9ShaderSetRenderStates(IDx9::DxContext* context, u32 count, const u32* block);
void Dx9ShaderSetSamplerStates(IDx9::DxContext* context, u32 sampler, u32 count, const u32* block);
void Dx9ShaderSetStageStates(IDx9::DxContext* context, u32 stage, u32 count, const u32* block);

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
// Missing from both: a throttled Error line "Shader constant 0x%08x ("%s") has not been
// set." and a shared zero value.
const float* Dx9ConstantFind(u32 token, u32 countA, const GrDdiConstant* a, u32 countB, const GrDdiConstant* b);
