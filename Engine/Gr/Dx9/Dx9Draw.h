// Draw batches: the items of a frame's sort groups turned into device draws, and the
// built-in shader constants every item's shaders read.
//
// A batch becomes one list of items. Within a run (equal run numbers in a row) items are
// grouped by vertex format: the first three formats of the run each get a group, every
// further format shares the fourth in submission order; runs keep their order. The walk
// then draws consecutive items of one shader command and effect pass by pass, binding
// textures, lights, depth and blend states, the vertex shader and constants, and issues
// one draw per item (one for a run of equal geoset items when instancing is allowed).
//
// Every constant upload goes through the context's shadows (vertex registers 0-64,
// pixel registers 0-31): an unchanged register costs no device call.
#pragma once

#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "Engine/Gr/Dx9/Dx9Internal.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"

// Flags of a shader command (the material's flags), as the draw path reads them.
constexpr u32 DX9_SHADER_NO_DEPTH_TEST = 0x80;
constexpr u32 DX9_SHADER_NO_DEPTH_WRITE = 0x100;
constexpr u32 DX9_SHADER_PREPASS_BIAS = 0x800;             // with effect 6: a small depth bias
constexpr u32 DX9_SHADER_ITEM_COLOR = 0x4000;              // TEXTUREFACTOR = item colour
constexpr u32 DX9_SHADER_NO_ITEM_COLOR = 0x8000;           // TEXTUREFACTOR = 0
constexpr u32 DX9_SHADER_LIT_UNCOLORED = 0x10000;          // lit unless the vertices carry colour
constexpr u32 DX9_SHADER_LIT = 0x20000;
constexpr u32 DX9_SHADER_DEPTH_WRITE_SORTED = 0x100000;    // with 0x1000000: writes depth unless sorted
constexpr u32 DX9_SHADER_DEPTH_WRITE_OFF = 0xE00000;
constexpr u32 DX9_SHADER_DEPTH_WRITE_CHOSEN = 0x1000000;
constexpr u32 DX9_SHADER_PASS_BIAS = 0x4000000;            // later passes pulled forward

// Item flags (materialFlags of a draw item).
constexpr u32 DX9_ITEM_EQUAL_DEPTH = 0x40;      // ZFUNC equal
constexpr u32 DX9_ITEM_DECAL_BIAS = 0x20;       // pulled forward by two units
constexpr u32 DX9_ITEM_KEEP_LESS_EQUAL = 0x400;  // later passes keep ZFUNC less-equal
constexpr u32 DX9_ITEM_NO_HAZE = 0x1000;
constexpr u32 DX9_ITEM_NO_INSTANCING = 0x2000;
constexpr u32 DX9_ITEM_NO_MULTISAMPLE = 0x4000;
constexpr u32 DX9_ITEM_FULL_AMBIENT = 0x10000;  // ambient (1, 1, 1), no lights

// Flags of an applied pass (DxPassOutputs::passFlags).
constexpr u32 DX9_PASS_NO_COLOR_WRITE = 0x4;
constexpr u32 DX9_PASS_ALPHA_WRITE = 0x8;
constexpr u32 DX9_PASS_KEEP_DEPTH_FUNC = 0x10;
constexpr u32 DX9_PASS_NO_DEPTH_TEST = 0x20;
constexpr u32 DX9_PASS_NO_DEPTH_WRITE = 0x40;
constexpr u32 DX9_PASS_ALPHA_TO_COVERAGE = 0x1000;

constexpr u32 DX9_EFFECT_PREPASS = 6;
constexpr u32 DX9_VS_SHADOWED = 65;  // vertex registers with a shadow
constexpr u32 DX9_PS_SHADOWED = 32;  // pixel registers with a shadow

namespace IDx9 {

// One item of a batch. All items of a batch sit in one array shared by every context
// (growth step 256), linked in drawing order by next.
struct DxDrawItem {
    GrDdiDrawItem draw;
    GrDdiBatchSetShader shader;  // in force for the item
    GrDdiBatchSetState state;    // in force for the item
    u32 shaderSerial;  // which shader command this is (unique across batches, never 0)
    u32 stateSerial;   // which state command; 0: none
    bool hasVertices;  // false: the fill failed and the item is skipped
    DxBufferFill fill;
    i32 next;  // -1 ends the list
};

}  // namespace IDx9

// ---- Batches ---------------------------------------------------------------------------------

// DDI_CMD_DRAW_BATCH: 0; 2 while the device is lost; the failure of beginning the scene;
// 3 once a draw failed in the driver (until the next present clears errorPending).
i32 Dx9DrawBatch(IDx9::DxContext* context, const GrDdiCommandView& batch);
// Fills the item list of a batch; the first item's index, -1 for none.
i32 Dx9DrawBuildItems(const GrDdiCommandView& batch, IDx9::DxContext* context);
// The draw state back to its template: after the device was created or reset.
void Dx9DrawResetState(IDx9::DxContext* context);
// The next item sets its vertex declaration again (the overlay drew with its own format).
void Dx9DrawForgetDeclaration(IDx9::DxContext* context);

// ---- Constants -------------------------------------------------------------------------------

// Register word: low 16 bits the first register, high 16 bits the count (0 or 1: one);
// ~0 means the shader does not read the constant (nothing is set).
void Dx9DrawSetVsConstant(IDx9::DxContext* context, u32 registerWord, const float value[4]);
// The word's count of registers, compared and sent as one run; a run that passes the
// shadowed registers is split there (the part above goes to the device directly).
void Dx9DrawSetVsConstants(IDx9::DxContext* context, u32 registerWord, const float* values);
void Dx9DrawSetPsConstant(IDx9::DxContext* context, u32 reg, const float value[4]);

void Dx9DrawUploadTransforms(IDx9::DxContext::DrawState* draw, IDx9::DxContext* context,
                             const IDx9::DxDrawItem& item);
void Dx9DrawUploadLights(IDx9::DxContext* context, IDx9::DxContext::DrawState* draw);
void Dx9DrawUploadFog(IDx9::DxContext::DrawState* draw, IDx9::DxContext* context);
void Dx9DrawUploadPixelConstants(IDx9::DxContext::DrawState* draw, IDx9::DxContext* context,
                                 const IDx9::DxDrawItem& item, const IDx9::DxPassOutputs& pass);
// Id 56: the item colour (ARGB) as (red, green, blue, alpha) / 255.
void Dx9DrawItemColorConstant(IDx9::DxContext* context, IDx9::DxContext::DrawState* draw, u32 argb);
void Dx9DrawUploadMisc(IDx9::DxContext* context, IDx9::DxContext::DrawState* draw, const IDx9::DxDrawItem& item);

// ---- Matrices (row-vector 4x4, row-major) ------------------------------------------------------

// The inverse by cofactors; the zero matrix when the determinant is not above 1e-8.
void Dx9MatrixInvert(float out[16], const float m[16]);
void Dx9MatrixMultiply(float out[16], const float a[16], const float b[16]);  // a x b
void Dx9MatrixTranspose(float out[16], const float m[16]);
void Dx9PlaneTransform(float out[4], const float plane[4], const float m[16]);  // plane x m
// The projection whose depth is measured against a plane given in world space.
void Dx9MatrixObliqueProjection(float projection[16], const float viewProjection[16], const float plane[4]);
