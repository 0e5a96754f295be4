// Reading a grid at points and along segments, resampling it, and writing triangles.
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Services/Math/Math.h"
#include "Services/Voxel/VoxelInternal.h"

namespace {

constexpr float VOXEL_THIRD = 0.33333334f;
constexpr float VOXEL_HALF_VOXEL_SQ = 0.25f;  // a piece within half a voxel of its centroid
constexpr float VOXEL_LONG_EDGE = 2.25f;      // (1.5)²: one edge is much the longest
constexpr float VOXEL_SHORT_EDGE = 0.25f;     // (0.5)²: one edge is much the shortest

// v clamped to [0, max]; NaN gives 0.
float ClampCoord(float v, float max) {
    if (!(v >= 0.0f))
        return 0.0f;
    return v > max ? max : v;
}

// The cell holding p, when it lies inside the grid.
bool CellOf(const VoxelDims& dims, const Coord3f& p, size_t* index) {
    const float fx = floorf(p.x), fy = floorf(p.y), fz = floorf(p.z);
    // Flooring sends -0.5 to -1, which is rejected; a plain cast would put it in cell 0. The test
    // is written positively and then negated so that NaN fails it too, before any cast to u32.
    if (!(fx >= 0.0f && fx < float(dims.x) && fy >= 0.0f && fy < float(dims.y) && fz >= 0.0f && fz < float(dims.z)))
        return false;
    *index = VoxelIndex(dims, u32(fx), u32(fy), u32(fz));
    return true;
}

// False when no point of the triangle lies inside the grid's box [0, n), and for a
// vertex that is not finite (whose pieces would never shrink).
bool TouchesGrid(const VoxelDims& dims, const Coord3f& p0, const Coord3f& p1, const Coord3f& p2) {
    for (unsigned a = 0; a < 3; ++a) {
        const float v0 = VoxelAxis(p0, a), v1 = VoxelAxis(p1, a), v2 = VoxelAxis(p2, a);
        // fminf and fmaxf drop a NaN operand, so lo and hi can look valid with a bad vertex; hence
        // the separate finite tests below.
        const float lo = fminf(fminf(v0, v1), v2), hi = fmaxf(fmaxf(v0, v1), v2);
        if (!std::isfinite(v0) || !std::isfinite(v1) || !std::isfinite(v2) ||
            !(hi >= 0.0f && lo < float(VoxelAxis(dims, a))))
            return false;
    }
    // True only means the bounds overlap the box on each axis. The triangle can still miss the
    // grid, so CellOf checks again before a write.
    return true;
}

Coord3f Mid(const Coord3f& a, const Coord3f& b) { return (a + b) * 0.5f; }

// The edges longest first (edge e runs from vertex e to vertex e + 1), ties as the table
// of cases resolves them.
void OrderEdges(const float l[3], unsigned order[3]) {
    auto set = [&](unsigned a, unsigned b, unsigned c) {
        order[0] = a;
        order[1] = b;
        order[2] = c;
    };
    // Equal lengths favour the higher edge number in the first test of each branch: {1, 1, 1}
    // gives the order 2, 1, 0 and {4, 1, 4} gives 2, 0, 1.
    if (l[1] < l[0]) {
        if (l[2] >= l[0])
            set(2, 0, 1);
        else if (l[1] <= l[2])
            set(0, 2, 1);
        else
            set(0, 1, 2);
    } else {
        if (l[2] >= l[1])
            set(2, 1, 0);
        else if (l[2] >= l[0])
            set(1, 2, 0);
        else
            set(1, 0, 2);
    }
    ASSERT(l[order[0]] >= l[order[1]]);
    ASSERT(l[order[0]] >= l[order[2]]);
    ASSERT(l[order[1]] >= l[order[2]]);
}

// Splits the triangle recursively until a piece is small enough to stand for one cell, then writes
// the cell holding its centroid. Each call tests the bounds again, so pieces that leave the grid
// are dropped early and a large triangle costs little outside it.
void Rasterize(const VoxelDims& dims, u8* voxels, const Coord3f& p0, const Coord3f& p1, const Coord3f& p2, u8 value) {
    if (!TouchesGrid(dims, p0, p1, p2))
        return;
    const Coord3f c = (p0 + p1 + p2) * VOXEL_THIRD;
    if (MathMagnitudeSq(p0 - c) <= VOXEL_HALF_VOXEL_SQ && MathMagnitudeSq(p1 - c) <= VOXEL_HALF_VOXEL_SQ &&
        MathMagnitudeSq(p2 - c) <= VOXEL_HALF_VOXEL_SQ) {
        size_t index;
        if (CellOf(dims, c, &index))
            voxels[index] = value;
        return;
    }
    const Coord3f p[3] = {p0, p1, p2};
    const float l[3] = {MathMagnitudeSq(p1 - p0), MathMagnitudeSq(p2 - p1), MathMagnitudeSq(p0 - p2)};
    unsigned o[3];
    OrderEdges(l, o);
    // The lengths are squared, so 2.25 means 1.5 times as long. With squares 16, 5 and 5, 16 >
    // 11.25 and only the longest edge is halved, from its midpoint to the opposite vertex cc,
    // which keeps the pieces from getting thinner.
    if (l[o[0]] > VOXEL_LONG_EDGE * l[o[1]]) {
        const Coord3f &a = p[o[0]], &b = p[(o[0] + 1) % 3], &cc = p[(o[0] + 2) % 3];
        const Coord3f m = Mid(a, b);
        Rasterize(dims, voxels, m, b, cc, value);
        Rasterize(dims, voxels, m, cc, a, value);
    } else if (l[o[2]] < VOXEL_SHORT_EDGE * l[o[1]]) {
        // Here a and b end the shortest edge and cc is the far tip. Squares 16, 16 and 1 land
        // here, since 1 < 4. The two long edges are halved and the short one stays whole: one
        // piece at the tip, and the remaining quad cut along m2 to a.
        const Coord3f &a = p[o[2]], &b = p[(o[2] + 1) % 3], &cc = p[(o[2] + 2) % 3];
        const Coord3f m1 = Mid(a, cc), m2 = Mid(b, cc);
        Rasterize(dims, voxels, cc, m1, m2, value);
        Rasterize(dims, voxels, m2, m1, a, value);
        Rasterize(dims, voxels, m2, a, b, value);
    } else {
        // Edges of similar length: four pieces of the same shape, each with edges half as long.
        const Coord3f m01 = Mid(p0, p1), m12 = Mid(p1, p2), m20 = Mid(p2, p0);
        Rasterize(dims, voxels, p0, m01, m20, value);
        Rasterize(dims, voxels, m20, m01, m12, value);
        Rasterize(dims, voxels, m20, m12, p2, value);
        Rasterize(dims, voxels, m01, p1, m12, value);
    }
}

}  // namespace

// Blends the eight surrounding voxels, x first, then y, then z. Voxel values sit at whole
// coordinates, and points outside the grid take the value at its border. Each dimension must be at
// least 1, as n - 1 would wrap on 0.
u32 VoxelSample(const VoxelDims& dims, const u8* voxels, const Coord3f& point) {
    u32 lo[3], hi[3];
    float f[3];
    for (unsigned a = 0; a < 3; ++a) {
        const u32 n = VoxelAxis(dims, a);
        const float v = ClampCoord(VoxelAxis(point, a), float(n - 1));
        lo[a] = u32(floorf(v));
        // For large n, float(n - 1) can round up past n - 1, so the index is limited again as an
        // integer.
        if (lo[a] > n - 1)
            lo[a] = n - 1;
        f[a] = v - float(lo[a]);
        hi[a] = lo[a] + 1 < n ? lo[a] + 1 : n - 1;
    }
    auto at = [&](u32 i, u32 j, u32 k) { return float(voxels[VoxelIndex(dims, i, j, k)]); };
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    const float x00 = lerp(at(lo[0], lo[1], lo[2]), at(hi[0], lo[1], lo[2]), f[0]);
    const float x10 = lerp(at(lo[0], hi[1], lo[2]), at(hi[0], hi[1], lo[2]), f[0]);
    const float x01 = lerp(at(lo[0], lo[1], hi[2]), at(hi[0], lo[1], hi[2]), f[0]);
    const float x11 = lerp(at(lo[0], hi[1], hi[2]), at(hi[0], hi[1], hi[2]), f[0]);
    const float y0 = lerp(x00, x10, f[1]), y1 = lerp(x01, x11, f[1]);
    const float v = lerp(y0, y1, f[2]);
    // The fraction is dropped: a quarter of the way from 100 to 201 is 125.25 and gives 125. The
    // result fits a byte, which VoxelDistort relies on when it casts.
    return v <= 0.0f ? 0 : v >= 255.0f ? 255 : u32(floorf(v));
}

Coord3f VoxelRadialDirection(const VoxelDims& dims, const u32 cell[3]) {
    // Measured from half the size, so in a grid 4 wide the cells 0 to 3 have offsets -2 to 1.
    const Coord3f offset = {float(cell[0]) - float(dims.x) * 0.5f, float(cell[1]) - float(dims.y) * 0.5f,
                            float(cell[2]) - float(dims.z) * 0.5f};
    Coord3f direction;
    MathNormalize(&direction, offset);
    return direction;
}

// dest must not overlap source, because later cells still sample source voxels around them.
void VoxelDistort(const VoxelDims& dims, const u8* source, u8* dest, VoxelDisplaceFunc displace, float amount) {
    size_t index = 0;
    for (u32 k = 0; k < dims.z; ++k)
        for (u32 j = 0; j < dims.y; ++j)
            for (u32 i = 0; i < dims.x; ++i, ++index) {
                const u32 cell[3] = {i, j, k};
                const Coord3f d = displace(dims, cell);
                if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) {
                    dest[index] = source[index];
                    continue;
                }
                const Coord3f p = {float(i), float(j), float(k)};
                // The displacement tells where to read, so content moves against it: with d = (1,
                // 0, 0) and amount 2, cell 5 takes the value at 7.
                dest[index] = u8(VoxelSample(dims, source, p + d * amount));
            }
}

// Walks the segment in steps of one voxel and returns the fraction of its length at the last step
// before the first solid voxel, or -1 for no hit. A hit at step 4 of a segment 10 long gives 0.3;
// a start inside a solid voxel gives 0.
float VoxelIntersect(const VoxelDims& dims, const u8* voxels, const Coord3f& start, const Coord3f& end) {
    const Coord3f delta = end - start;
    const float length = sqrtf(MathMagnitudeSq(delta));
    if (!(length > 0.0f) || !std::isfinite(length) || !VoxelIsFinite(start))
        return -1.0f;
    // Divided, not multiplied by 1 / length: a step one unit in the last place off moves
    // positions that land on a cell boundary into the neighbouring cell.
    const Coord3f step = {delta.x / length, delta.y / length, delta.z / length};
    // Only the steps whose position can lie inside the grid's box are visited (one step
    // of margin on both sides for rounding); the others never meet a voxel.
    double first = 0.0, last = ceil(double(length));
    for (unsigned a = 0; a < 3; ++a) {
        const double s = VoxelAxis(step, a), p = VoxelAxis(start, a), n = VoxelAxis(dims, a);
        // No movement along this axis: the start must already lie within the grid's range, and the
        // division below would be by zero.
        if (s == 0.0) {
            if (!(p >= 0.0 && p < n))
                return -1.0f;
            continue;
        }
        double t0 = -p / s, t1 = (n - p) / s;
        if (t0 > t1)
            std::swap(t0, t1);
        // Both limits stay whole numbers, so the walk visits the same positions as one counted
        // from the start. If the ranges of the axes do not meet, first ends up at or past last, or
        // only margin steps remain, which CellOf rejects.
        first = fmax(first, floor(t0) - 1.0);
        last = fmin(last, ceil(t1) + 1.0);
    }
    for (double i = fmax(first, 0.0); i < last; ++i) {
        size_t index;
        // The position is computed afresh from start, so rounding errors do not add up over a long
        // segment.
        if (CellOf(dims, start + step * float(i), &index) && voxels[index] >= 128)
            return i > 0.0 ? float(i - 1.0) / length : 0.0f;
    }
    return -1.0f;
}

void VoxelRasterizeTriangle(const VoxelDims& dims, u8* voxels, const Coord3f& p0, const Coord3f& p1, const Coord3f& p2,
                            u8 value) {
    Rasterize(dims, voxels, p0, p1, p2, value);
}

bool VoxelRasterizeMesh(const VoxelDims& dims, u8* voxels, const Coord3f* positions, u32 vertexCount,
                        const u16* indices, u32 indexCount, const Matrix4x3f& matrix, u8 value) {
    // Leftover indices that form no full triangle are ignored: 7 indices give 6 corners.
    const u32 corners = indexCount - indexCount % 3;
    TFArray<Coord3f> transformed(vertexCount);
    for (u32 v = 0; v < vertexCount; ++v)
        transformed[v] = MathTransformCoord(matrix, positions[v]);
    // Every used corner is checked before anything is drawn, so a false return leaves the voxels
    // untouched. A vertex that no triangle uses may be non-finite.
    for (u32 c = 0; c < corners; ++c)
        if (indices[c] >= vertexCount || !VoxelIsFinite(transformed[indices[c]]))
            return false;
    for (u32 c = 0; c < corners; c += 3)
        Rasterize(dims, voxels, transformed[indices[c]], transformed[indices[c + 1]], transformed[indices[c + 2]],
                  value);
    return true;
}
