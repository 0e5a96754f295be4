/*
 * Gathers particles in an array and turns them into indexed quads in a dynaset. Adding or clearing
 * touches only the array, so the change reaches the dynaset with the next update, which writes all
 * vertices first and then the indices that join them. Init comes before any update, because the
 * update locks the dynaset that init creates.
 */
#include "Gfx/ParticleField/ParticleField.h"

#include <limits>

#include "Core/Basics/Assert.h"
#include "Services/Handle/Handle.h"

namespace {

// The four vertices differ only in their corner. Their order is the one ParticleFieldWriteIndices
// counts on, so the two must change together.
inline void WriteCorners(const ParticleFieldParticle& p, ParticleFieldVertex* out) {
    out[0] = {p.position, p.color, {0.0f, 0.0f}, p.size};
    out[1] = {p.position, p.color, {1.0f, 0.0f}, p.size};
    out[2] = {p.position, p.color, {0.0f, 1.0f}, p.size};
    out[3] = {p.position, p.color, {1.0f, 1.0f}, p.size};
}

}  // namespace

bool ParticleFieldInit(ParticleField* field) {
    field->particles.SetGrowStep(PARTICLE_FIELD_GROW_STEP);
    field->dynaset = GrDynasetCreate(PARTICLE_FIELD_FVF, 0);
    return field->dynaset != nullptr;
}

void ParticleFieldRelease(ParticleField* field) {
    if (field->dynaset)
        HandleClose(field->dynaset);
    // A null handle makes a second release skip the close.
    field->dynaset = nullptr;
    field->particles.Clear();
}

void ParticleFieldAdd(ParticleField* field, const Coord3f& position, const Coord2f& size, u32 color) {
    field->particles.Add({position, size, color});
}

void ParticleFieldClear(ParticleField* field) { field->particles.SetCount(0); }

void ParticleFieldWriteVertices(const ParticleFieldParticle* particles, u32 count, ParticleFieldVertex* out) {
    u32 i = 0;
    // With 11 particles this loop runs twice, for 0 to 7, and the loop below writes 8 to 10.
    for (; i + 4 <= count; i += 4, out += 16) {
        WriteCorners(particles[i], out);
        WriteCorners(particles[i + 1], out + 4);
        WriteCorners(particles[i + 2], out + 8);
        WriteCorners(particles[i + 3], out + 12);
    }
    for (; i < count; ++i, out += 4)
        WriteCorners(particles[i], out);
}

void ParticleFieldWriteIndices(u32 count, u16* out) {
    ASSERT(count <= PARTICLE_FIELD_MAX_PARTICLES);
    for (u32 i = 0; i < count; ++i, out += 6) {
        // The last particle allowed, 16383, starts at vertex 65532 and ends at 65535, the largest
        // u16.
        const u16 v = u16(4 * i);
        out[0] = v;
        out[1] = u16(v + 1);
        out[2] = u16(v + 2);
        // The order 2, 1, 3 winds the same way as 0, 1, 2, so both triangles face the same side.
        out[3] = u16(v + 2);
        out[4] = u16(v + 1);
        out[5] = u16(v + 3);
    }
}

bool ParticleFieldUpdate(ParticleField* field) {
    const u32 count = field->particles.Count();
    // Checked before the first lock, so a field that is too large leaves the last geometry in
    // place.
    if (count > PARTICLE_FIELD_MAX_PARTICLES)
        return false;
    auto* vertices = static_cast<ParticleFieldVertex*>(GrDynasetLockVertices(field->dynaset, 4 * count));
    if (!vertices)
        return false;
    ParticleFieldWriteVertices(field->particles.Ptr(), count, vertices);
    // Corners beyond the dynaset's range leave its bound empty: the quads are drawn whatever
    // their extent once the vertex shader has expanded them.
    const float far = std::numeric_limits<float>::infinity();
    GrDynasetUnlockVertices(field->dynaset, {-far, -far, -far}, {far, far, far});
    u16* indices = GrDynasetLockIndices(field->dynaset, 6 * count);
    if (!indices)
        return false;
    ParticleFieldWriteIndices(count, indices);
    return GrDynasetUnlockIndices(field->dynaset);
}
