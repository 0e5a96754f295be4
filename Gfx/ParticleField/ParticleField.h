// A particle field: camera-facing quads kept in a dynaset. Particles are added one by one;
// ParticleFieldUpdate rebuilds the geometry once per frame, four vertices and two
// triangles a particle, for a material whose vertex shader expands each quad from its
// corner (texture set 0) and size (texture set 1). Scripting thread only.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrFvf.h"

struct ParticleFieldParticle {
    Coord3f position;
    Coord2f size;
    u32 color;  // 0xAARRGGBB
};
static_assert(sizeof(ParticleFieldParticle) == 24);

// One corner, fields in vertex-format bit order.
struct ParticleFieldVertex {
    Coord3f position;  // the particle's
    u32 diffuse;       // the particle's colour
    Coord2f corner;    // (0, 0), (1, 0), (0, 1), (1, 1) for corners 0 to 3
    Coord2f size;      // the particle's
};
static_assert(sizeof(ParticleFieldVertex) == 32 && offsetof(ParticleFieldVertex, diffuse) == 12 &&
              offsetof(ParticleFieldVertex, corner) == 16 && offsetof(ParticleFieldVertex, size) == 24);

constexpr u32 PARTICLE_FIELD_FVF = GR_FVF_POSITION | GR_FVF_DIFFUSE | GR_FVF_TEXCOORD_0 | (GR_FVF_TEXCOORD_0 << 1);
static_assert(PARTICLE_FIELD_FVF == 785);
// Vertex numbers of larger fields would not fit the 16-bit indices.
constexpr u32 PARTICLE_FIELD_MAX_PARTICLES = 65536 / 4;
constexpr u32 PARTICLE_FIELD_GROW_STEP = 10;

struct ParticleField {
    HGrDynaset dynaset;  // owned
    TFArray<ParticleFieldParticle> particles;
};

// The dynaset of PARTICLE_FIELD_FVF with one transform; false (and no dynaset) when the
// graphics core refuses it.
bool ParticleFieldInit(ParticleField* field);
// Closes the dynaset's handle and frees the particles.
void ParticleFieldRelease(ParticleField* field);
void ParticleFieldAdd(ParticleField* field, const Coord3f& position, const Coord2f& size, u32 color);
// No particles; their memory stays.
void ParticleFieldClear(ParticleField* field);
// Rewrites the dynaset's vertices and indices. False, the dynaset unchanged, for more than
// PARTICLE_FIELD_MAX_PARTICLES particles or when the dynaset refuses a lock.
bool ParticleFieldUpdate(ParticleField* field);

// The corners of count particles into 4 * count vertices, and their 6 * count indices
// (count at most PARTICLE_FIELD_MAX_PARTICLES). Hot: the update's loops.
void ParticleFieldWriteVertices(const ParticleFieldParticle* particles, u32 count, ParticleFieldVertex* out);
void ParticleFieldWriteIndices(u32 count, u16* out);
