/*
 * Works directly on a mesh's parallel arrays: each run of three indices is a triangle, and its
 * indices must be below the vertex count. Positions go through the full matrix, directions through
 * TransformVector, which leaves the translation out. MeshRelax builds each iteration in scratch
 * arrays and trades their blocks with the mesh through SwapArrays. MeshInstance makes its checks
 * before its first write, so a refusal needs no undoing.
 */
#include "Tools/Services/PythonBindings/Mesh/MeshGeometry.h"

#include "Services/Math/Math.h"
#include "Tools/Services/PythonBindings/Mesh/MeshData.h"

namespace {

// The 3x3 part of matrix times v.
Coord3f TransformVector(const Matrix4x3f& m, const Coord3f& v) {
    // Elements 3, 7 and 11, the translation, are left out: a direction has no place to move.
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

void TransformVectors(TFArray<Coord3f>& array, const Matrix4x3f& matrix) {
    for (unsigned i = 0; i < array.Count(); ++i)
        array[i] = TransformVector(matrix, array[i]);
}

template <class T>
void SwapArrays(TFArray<T>& a, TFArray<T>& b) {
    // Blocks change owner together with their counts, so no element is copied.
    const unsigned countA = a.Count(), countB = b.Count();
    T* blockA = a.Detach();
    a.Attach(b.Detach(), countB);
    b.Attach(blockA, countA);
}

}  // namespace

Coord3f MeshNormalizeFast(const Coord3f& v) {
    // Also catches a vector so short that its squared length rounds to 0.
    if (MathMagnitudeSq(v) == 0.0f)
        return {0.0f, 0.0f, 0.0f};
    return MathNormalizeFast(v);
}

Box3f MeshGetBounds(const MeshData& mesh) {
    Box3f box;
    // Starts inverted, so the first Extend sets both corners; without vertices it stays empty,
    // which MeshUpdateDynaset tests for.
    box.Clear();
    for (unsigned i = 0; i < mesh.position.Count(); ++i)
        box.Extend(mesh.position[i]);
    return box;
}

float MeshGetArea(const MeshData& mesh) {
    float area = 0.0f;
    // Written as t + 2 < count because count - 2 would wrap for an empty unsigned count; one or
    // two leftover indices are ignored.
    for (unsigned t = 0; t + 2 < mesh.index.Count(); t += 3) {
        const Coord3f& a = mesh.position[mesh.index[t]];
        const Coord3f& b = mesh.position[mesh.index[t + 1]];
        const Coord3f& c = mesh.position[mesh.index[t + 2]];
        // Legs of 3 and 4 meeting at b give a cross product of length 12, so 6 is added.
        area += sqrtf(MathMagnitudeSq(MathCrossProduct(c - b, a - b))) * 0.5f;
    }
    return area;
}

void MeshTransform(MeshData* mesh, const Matrix4x3f& matrix) {
    for (unsigned i = 0; i < mesh->position.Count(); ++i)
        mesh->position[i] = MathTransformCoord(matrix, mesh->position[i]);
    // Each array runs to its own count, so an absent one is passed over. A matrix scaling by 2
    // leaves unit normals 2 long.
    TransformVectors(mesh->normal, matrix);
    TransformVectors(mesh->tangent, matrix);
    TransformVectors(mesh->bitangent, matrix);
}

void MeshTransformTexCoords(MeshData* mesh, unsigned set, const Matrix4x3f& matrix) {
    TFArray<Coord2f>& array = mesh->texCoord[set];
    for (unsigned i = 0; i < array.Count(); ++i) {
        // With z = 0 the matrix's third column has no effect, while its translation still shifts
        // the pair.
        Coord3f uv = MathTransformCoord(matrix, {array[i].x, array[i].y, 0.0f});
        array[i] = {uv.x, uv.y};
    }
}

void MeshSpherizeNormals(MeshData* mesh, const Coord3f& centre, float amount) {
    const unsigned count = mesh->normal.Count() < mesh->position.Count() ? mesh->normal.Count() : mesh->position.Count();
    for (unsigned i = 0; i < count; ++i) {
        // A vertex at the centre gives d = 0, so for an amount below 1 its normal keeps its
        // direction.
        Coord3f d = MeshNormalizeFast(mesh->position[i] - centre);
        Coord3f& n = mesh->normal[i];
        // Amount 0 keeps the direction and 1 gives d; n = (0, 0, 1), d = (1, 0, 0) and amount 0.5
        // give about (0.707, 0, 0.707).
        MathNormalize(&n, n + (d - n) * amount);
    }
}

void MeshRelax(MeshData* mesh, unsigned iterations) {
    const unsigned v = mesh->VertexCount();
    if (!v)  // nothing to move, and no blocks to swap
        return;
    const bool normals = mesh->normal.Count() >= v;
    TFArray<u32> count(v);
    TFArray<Coord3f> positionSum(v), normalSum(normals ? v : 0);
    for (unsigned iteration = 0; iteration < iterations; ++iteration) {
        // Cleared in every iteration, because after the swap the sum arrays hold the previous
        // positions and normals.
        MemZero(count.Ptr(), v * sizeof(u32));
        MemZero(positionSum.Ptr(), v * sizeof(Coord3f));
        if (normals)
            MemZero(normalSum.Ptr(), v * sizeof(Coord3f));
        for (unsigned t = 0; t + 2 < mesh->index.Count(); t += 3) {
            for (unsigned k = 0; k < 3; ++k) {
                // The modulo closes the triangle: the pairs are corners 0-1, 1-2 and 2-0.
                const unsigned a = mesh->index[t + k], b = mesh->index[t + (k + 1) % 3];
                positionSum[a] = positionSum[a] + mesh->position[b];
                positionSum[b] = positionSum[b] + mesh->position[a];
                if (normals) {
                    normalSum[a] = normalSum[a] + mesh->normal[b];
                    normalSum[b] = normalSum[b] + mesh->normal[a];
                }
                ++count[a];
                ++count[b];
            }
        }
        for (unsigned i = 0; i < v; ++i) {
            const Coord3f& p = mesh->position[i];
            if (!count[i]) {  // no neighbour: the vertex stays
                positionSum[i] = p;
                if (normals)
                    normalSum[i] = mesh->normal[i];
                continue;
            }
            const float w = 1.0f / float(count[i]);
            // On one axis, with p = 0, a neighbour at 4 counted twice and one at 1 counted once,
            // the sum is 9, the average 3 and the new position 1.5.
            positionSum[i] = p + (positionSum[i] * w - p) * 0.5f;
            if (normals) {
                const Coord3f& n = mesh->normal[i];
                normalSum[i] = n + (normalSum[i] * w - n) * 0.25f;
            }
        }
        SwapArrays(mesh->position, positionSum);
        if (normals)
            SwapArrays(mesh->normal, normalSum);
    }
}

MeshInstanceResult MeshInstance(MeshData* mesh, const MeshData& other, const Matrix4x3f& matrix) {
    const u32 fvf = mesh->fvf ? mesh->fvf : other.fvf;
    // Only bits the mesh has and other lacks refuse; arrays that other has beyond the mesh's
    // format are not copied.
    if (fvf & ~other.fvf)
        return MESH_INSTANCE_FORMAT;
    // Snapshots: other may be mesh itself.
    const unsigned base = mesh->VertexCount(), vertices = other.VertexCount(), indices = other.index.Count();
    // Refused rather than cut to 16 bits: a cut index would join the copy's triangles to
    // vertices at the start of the mesh, a wrong shape saved to every file made of it.
    for (unsigned i = 0; i < indices; ++i)
        if (base + other.index[i] > 0xFFFF)
            return MESH_INSTANCE_INDEX_RANGE;
    const unsigned sets = GR_FVF_TEXCOORD_COUNT(fvf);  // every set below the highest is copied
    // If the highest set is 2, sets is 3 and the mask 0x700, so sets 0 and 1 are checked even when
    // the format omits them; the copy loop reads them all.
    if (MeshShortArray(other, fvf | (((1u << sets) - 1) << 8), vertices))
        return MESH_INSTANCE_SHORT_ARRAY;

    mesh->fvf = fvf;
    mesh->index.Reserve(indices);
    for (unsigned i = 0; i < indices; ++i)
        mesh->index.Add(u16(base + other.index[i]));
    // Bounded by the snapshot, since other's own count grows with each Add when it is the mesh
    // itself. Values pass through locals so that no reference into an array is held while that
    // array grows.
    for (unsigned i = 0; i < vertices; ++i) {
        Coord3f p = MathTransformCoord(matrix, other.position[i]);
        mesh->position.Add(p);
        if (fvf & GR_FVF_NORMAL) {
            Coord3f n;
            MathNormalize(&n, TransformVector(matrix, other.normal[i]));
            mesh->normal.Add(n);
        }
        if (fvf & GR_FVF_TANGENT) {
            Coord3f t = TransformVector(matrix, other.tangent[i]);
            mesh->tangent.Add(t);
        }
        if (fvf & GR_FVF_BITANGENT) {
            Coord3f b = TransformVector(matrix, other.bitangent[i]);
            mesh->bitangent.Add(b);
        }
        if (fvf & GR_FVF_DIFFUSE) {
            u32 c = other.color[i];
            mesh->color.Add(c);
        }
        for (unsigned k = 0; k < sets; ++k) {
            Coord2f uv = other.texCoord[k][i];
            mesh->texCoord[k].Add(uv);
        }
    }
    return MESH_INSTANCE_DONE;
}
