// Model combining: bakes many small pieces into one model of one geoset, one submodel
// and one material, so they draw as a single item. The pieces are either a list of
// geosets, each with its own world and texture transform, or the visible geoset
// submodels of a list of models, each with its current combined transforms. Every
// source vertex is converted to the combined format and transformed exactly once,
// straight into the receiving blocks, which are sized beforehand from the counted
// totals. World transform slot 0 of the result places the baked geometry.
//
// Texture-coordinate generation modes: eight 4-bit fields, field i (bits 4i .. 4i + 3)
// for texture set i. The low two bits of a field say what happens to set i of a piece's
// vertices when the piece's own format has no such set:
//   GR_COMBINE_TEXCOORD_TRANSLATION: (u, v) = the x and y translation of its world transform
//   GR_COMBINE_TEXCOORD_ZERO:        (u, v) = (0, 0)
//   0 and 3:                         nothing
// The combined format has GrModelCombineTexCount sets. Modes of exactly 4 also give
// the combined format a colour (GR_GEOSET_COMBINE_DIFFUSE).
//
// Refused, with an Error line "<function>: <check>" and null: a null array, a handle
// that does not resolve, a geoset of more than one group given to the geoset form, a
// submodel count other than the models' total, and a combined vertex total above
// GR_COMBINE_MAX_VERTICES (the indices are 16-bit). Submodels whose shader, material
// flags or sort order differ from the first merged one are left out, with one Error
// line per call; hidden, dynaset and empty submodels are left out silently.
//
// Graphics thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrModel.h"

struct GrMatrix;

// Indices are 16-bit: the most vertices a combined model may have.
constexpr u32 GR_COMBINE_MAX_VERTICES = 65536;

// Values of one 4-bit mode field (its low two bits).
enum : u32 {
    GR_COMBINE_TEXCOORD_TRANSLATION = 1,
    GR_COMBINE_TEXCOORD_ZERO = 2,
};

// The texture set count of the combined format: the larger of the material's set count
// (its shader's second flag word) and, for non-zero modes, the index of the highest set
// bit of modes / 4 + 1; at most GR_FVF_TEXCOORDS.
u32 GrModelCombineTexCount(u32 materialTexCount, u32 modes);

// Combines count geosets (key "grgm", one group at most each). Geoset i is placed by the
// world transform of rows xWorldTransform[i], yWorldTransform[i], zWorldTransform[i]
// and its texture set 0 goes through the 2-D transform of rows xTextureTransform[i] and
// yTextureTransform[i], each {u, v, offset}.
HGrModel GrModelCreateCombined(u32 count, const HGrGeoset* geosets, HGrMaterial material,
                               const Coord4f* xWorldTransform, const Coord4f* yWorldTransform,
                               const Coord4f* zWorldTransform, const Coord3f* xTextureTransform,
                               const Coord3f* yTextureTransform, u32 modes);
// Combines the visible geoset submodels of count models. submodelCount must be the
// models' submodel total; the texture transform arrays hold one entry per submodel of
// all models in order (skipped ones included).
HGrModel GrModelCombine(u32 count, const HGrModel* models, HGrMaterial material, u32 submodelCount,
                        const Coord3f* xTextureTransform, const Coord3f* yTextureTransform, u32 modes);

// The object forms: a model with one reference and no handle. The arrays hold count
// (geoset form) or submodelCount (model form) matrices.
CIGrModel* IGrModelCreateCombined(u32 count, CIGrGeoset* const* geosets, CIGrMaterial* material,
                                  const GrMatrix* worldTransforms, const GrMatrix* textureTransforms, u32 modes);
CIGrModel* IGrModelCombine(u32 count, CIGrModel* const* models, CIGrMaterial* material, u32 submodelCount,
                           const GrMatrix* textureTransforms, u32 modes);
