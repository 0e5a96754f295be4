// The back end's vertex-flag word and the vertex declarations made from it.
//
// Every vertex layout the back end draws is one 32-bit word in the style of Direct3D's
// flexible vertex format, with bits of its own above bit 15:
//
//   bits     name                         declaration
//   0x2      D3DFVF_XYZ                   position (three floats)
//   0x6      D3DFVF_XYZB1 with 0x8000     position, then four blend-index bytes
//            (D3DFVF_LASTBETA_D3DCOLOR)
//   0x10     D3DFVF_NORMAL                normal (three floats)
//   0x40     D3DFVF_DIFFUSE               colour
//   0xF00    texture count n              n sets of two floats
//   0x10000  D3DFVF_TANGENT               tangent (three floats)
//   0x20000  D3DFVF_BITANGENT             bitangent (three floats)
//   0x40000  D3DFVF_TANGENT_FRAME         normal, tangent, bitangent as three colour words
//   0x80000  D3DFVF_WEIGHTS               one colour word of blend weights
//   0x100000 D3DFVF_INSTANCED             stream 1: a 4x3 matrix (three float4) per instance
//
// Stream 0 holds the fields in the order position, weights, blend indices, normal,
// colour, tangent, bitangent, tangent frame, texture sets: the field order of the
// graphics core's vertex formats, so converted vertices need no reordering.
#pragma once

#include "Engine/Gr/Dx9/Dx9Internal.h"

constexpr u32 D3DFVF_XYZB1 = 0x6;
constexpr u32 D3DFVF_LASTBETA_D3DCOLOR = 0x8000;
constexpr u32 D3DFVF_TANGENT = 0x10000;
constexpr u32 D3DFVF_BITANGENT = 0x20000;
constexpr u32 D3DFVF_TANGENT_FRAME = 0x40000;
constexpr u32 D3DFVF_WEIGHTS = 0x80000;
constexpr u32 D3DFVF_INSTANCED = 0x100000;

// The separate normal, tangent and bitangent of a core vertex format.
constexpr u32 GR_FVF_SEPARATE_FRAME = GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT;

// Whether a graphics-core vertex format can be drawn: it has a position, and a packed
// tangent frame comes without the separate normal, tangent and bitangent. Formats reach
// the back end from files and scripts; the others are refused before any conversion.
bool Dx9FvfIsDrawable(u32 grfvf);

// The word of a drawable core format (asserted). Texture sets count from set 0 up to the
// highest texture bit. D3DFVF_INSTANCED is never produced here: the draw path adds it.
u32 Dx9FvfFromGrFvf(u32 grfvf);

// A new declaration for the word, or null when the device refuses it.
Platform::IDirect3DVertexDeclaration9* Dx9FvfCreateDeclaration(IDx9::DxContext* context, u32 fvf);

// Sets the declaration of the word, made on first use and kept per context. 0 when no
// declaration could be made (tried again on the next use), else the device's result.
Platform::HRESULT Dx9FvfSetDeclaration(IDx9::DxContext* context, u32 fvf);

// Releases every declaration of the context and the table that holds them (before a
// reset or destruction; they are made again on demand).
void Dx9FvfReleaseDeclarations(IDx9::DxContext* context);
