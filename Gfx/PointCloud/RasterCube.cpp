#include <immintrin.h>

#include <cmath>

#include "Gfx/PointCloud/PointCloudInternal.h"

namespace NPointCloud {
namespace {

// Each face's outward normal N and its axes U and V: face point N + u U + v V.
struct RasterFace {
    Coord3f n, u, v;
};

constexpr RasterFace RASTER_FACES[RASTER_CUBE_FACES] = {
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
};

// A splat edge in texels, clamped to [-1, 17] before rounding (halves to even) so that a
// splat far larger than the face (or a NaN) stays within the rounding's range, then to
// [0, 16].
[[gnu::always_inline]] inline int TexelEdge(float faceCoord) {
    float x = faceCoord * 8.0f + 8.0f;
    x = x > -1.0f ? x : -1.0f;
    x = x < 17.0f ? x : 17.0f;
    int edge = _mm_cvtss_si32(_mm_set_ss(x));
    return edge < 0 ? 0 : edge > int(RASTER_CUBE_SIZE) ? int(RASTER_CUBE_SIZE) : edge;
}

// ---- Eight disks at once -----------------------------------------------------------------------
//
// A disk drawn under the rest only shows where its squares cover a texel, and seen from
// across the room most disks' squares are narrower than a texel and cover none. The lanes
// find, with DrawUnder's own operations, the disks whose square covers a texel of an
// open face; only those are drawn.

constexpr u32 RASTER_LANES = 8;
using RasterLaneF = float __attribute__((vector_size(4 * RASTER_LANES)));
using RasterLaneI = i32 __attribute__((vector_size(4 * RASTER_LANES)));

constexpr float RASTER_FLOAT_MAX = 3.4028235e38f;
constexpr float RASTER_ROUNDING = 12582912.0f;  // 1.5 * 2^23: a sum with it keeps no fraction

// TexelEdge lane by lane, the rounding (halves to even, as the conversion) by a sum that
// keeps no fraction.
[[gnu::always_inline]] inline RasterLaneF TexelEdgeLanes(RasterLaneF faceCoord) {
    const RasterLaneF zero = {};
    const RasterLaneF low = zero - 1.0f, high = zero + 17.0f, last = zero + float(RASTER_CUBE_SIZE);
    RasterLaneF x = faceCoord * 8.0f + 8.0f;
    x = x > low ? x : low;
    x = x < high ? x : high;
    x = (x + RASTER_ROUNDING) - RASTER_ROUNDING;
    x = x < zero ? zero : x;
    return x > last ? last : x;
}

// Nonzero where the square of half side h about c covers a column (or row) of its face.
[[gnu::always_inline]] inline RasterLaneI CoversLanes(RasterLaneF c, RasterLaneF h) {
    return TexelEdgeLanes(c - h) < TexelEdgeLanes(c + h);
}

[[gnu::always_inline]] inline RasterLaneF AbsLanes(RasterLaneF v) {
    return RasterLaneF(RasterLaneI(v) & 0x7FFFFFFF);
}

// Bit l set when disk begin + l covers a texel of a face whose bit is set in open, as
// DrawUnder would splat it; also when its offset or area is not finite, for DrawUnder to
// judge.
[[gnu::always_inline]] inline u32 LanesToDraw(const RasterDisks& disks, u32 begin, const Coord3f& p, u32 open) {
    RasterLaneF x, y, z, area;
    __builtin_memcpy(&x, disks.x + begin, sizeof x);
    __builtin_memcpy(&y, disks.y + begin, sizeof y);
    __builtin_memcpy(&z, disks.z + begin, sizeof z);
    __builtin_memcpy(&area, disks.area + begin, sizeof area);
    const RasterLaneF vx = x - p.x, vy = y - p.y, vz = z - p.z;
    const RasterLaneF ax = AbsLanes(vx), ay = AbsLanes(vy), az = AbsLanes(vz);
    const RasterLaneI finite =
        (ax <= RASTER_FLOAT_MAX) & (ay <= RASTER_FLOAT_MAX) & (az <= RASTER_FLOAT_MAX) & (AbsLanes(area) <= RASTER_FLOAT_MAX);
    // The dominant axis's magnitude, z on ties.
    const RasterLaneF m = ((ax > ay) & (ax > az)) ? ax : ((ay > ax) & (ay > az)) ? ay : az;
    const RasterLaneF wx = vx / m, wy = vy / m, wz = vz / m;
    const RasterLaneF size = area / m;
    RasterLaneF root;
    for (u32 l = 0; l < RASTER_LANES; ++l)
        root[l] = __builtin_sqrtf(size[l]);
    const RasterLaneF h = 0.5f * root;
    const RasterLaneI ey = CoversLanes(wy, h), ezp = CoversLanes(wz, h), ezn = CoversLanes(-wz, h);
    const RasterLaneI exp = CoversLanes(wx, h), exn = CoversLanes(-wx, h);
    const RasterLaneF zero = {};
    // The faces in table order: their side of the receiver, then the face's u and v.
    const RasterLaneI faces[RASTER_CUBE_FACES] = {
        (vx > zero) & ezn & ey, (vx < zero) & ezp & ey, (vy > zero) & exp & ezn,
        (vy < zero) & exp & ezp, (vz > zero) & exp & ey, (vz < zero) & exn & ey,
    };
    RasterLaneI lands = {};
    for (u32 f = 0; f < RASTER_CUBE_FACES; ++f)
        lands |= (open >> f & 1) ? faces[f] : RasterLaneI{};
    const RasterLaneI draw = (lands & ~(m < RASTER_CUBE_NEAREST)) | ~finite;
    u32 bits = 0;
    for (u32 l = 0; l < RASTER_LANES; ++l)
        bits |= u32(draw[l] != 0) << l;
    return bits;
}

[[gnu::target("avx2")]] u32 LanesToDrawAvx2(const RasterDisks& disks, u32 begin, const Coord3f& p, u32 open) {
    return LanesToDraw(disks, begin, p, open);
}

u32 LanesToDrawSse2(const RasterDisks& disks, u32 begin, const Coord3f& p, u32 open) {
    return LanesToDraw(disks, begin, p, open);
}

}  // namespace

CRasterCube::CRasterCube() {
    for (Coord3f& texel : m_texels)
        texel = {0.0f, 0.0f, 0.0f};
}

template <class Draw>
void CRasterCube::Project(const Coord3f& v, const Coord3f& color, float area, Draw draw) {
    // The depth and the projected point are the same for every face.
    // The dominant axis's magnitude (MathDominantAxis's choice, z on ties).
    const float x = fabsf(v.x), y = fabsf(v.y), z = fabsf(v.z);
    const float m = x > y && x > z ? x : y > x && y > z ? y : z;
    if (m < RASTER_CUBE_NEAREST)
        return;
    const Coord3f w = {v.x / m, v.y / m, v.z / m};
    const float size = area / m;
    for (unsigned f = 0; f < RASTER_CUBE_FACES; ++f) {
        const RasterFace& face = RASTER_FACES[f];
        if (Dot(face.n, v) > 0.0f)
            draw(f, RasterSplat{Dot(w, face.u), Dot(w, face.v), color.x, color.y, color.z, size, m});
    }
}

[[gnu::always_inline]] inline void CRasterCube::Cover(const RasterSplat& splat, int* x0, int* x1, int* y0, int* y1) {
    const float h = 0.5f * sqrtf(splat.size);
    *x0 = TexelEdge(splat.u - h), *x1 = TexelEdge(splat.u + h);
    *y0 = TexelEdge(splat.v - h), *y1 = TexelEdge(splat.v + h);
}

void CRasterCube::AddSplat(const Coord3f& v, const Coord3f& color, float area) {
    Project(v, color, area, [this](unsigned f, const RasterSplat& splat) { m_splats[f].Add(splat); });
}

void CRasterCube::Rasterize() {
    for (unsigned f = 0; f < RASTER_CUBE_FACES; ++f) {
        const TFArray<RasterSplat>& splats = m_splats[f];
        for (unsigned s = 0; s < splats.Count(); ++s) {
            const RasterSplat& splat = splats[s];
            int x0, x1, y0, y1;
            Cover(splat, &x0, &x1, &y0, &y1);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    m_texels[(f * RASTER_CUBE_SIZE + y) * RASTER_CUBE_SIZE + x] = {splat.red, splat.green, splat.blue};
        }
    }
}

bool CRasterCube::DrawUnder(const Coord3f& v, const Coord3f& color, float area) {
    Project(v, color, area, [this](unsigned f, const RasterSplat& splat) {
        if (m_drawnFace[f] == RASTER_CUBE_SIZE * RASTER_CUBE_SIZE)
            return;
        int x0, x1, y0, y1;
        Cover(splat, &x0, &x1, &y0, &y1);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const unsigned t = (f * RASTER_CUBE_SIZE + y) * RASTER_CUBE_SIZE + x;
                if (m_drawn[t])
                    continue;
                m_drawn[t] = true;
                ++m_drawnFace[f];
                ++m_drawnCount;
                m_texels[t] = {splat.red, splat.green, splat.blue};
            }
        }
    });
    return m_drawnCount == RASTER_CUBE_TEXELS;
}

bool CRasterCube::DrawUnderAll(const RasterDisks& disks, const Coord3f& p) {
    static u32 (*const s_lanesToDraw)(const RasterDisks&, u32, const Coord3f&, u32) =
        PointHasAvx2() ? LanesToDrawAvx2 : LanesToDrawSse2;
    auto draw = [&](u32 i) {
        return DrawUnder({disks.x[i] - p.x, disks.y[i] - p.y, disks.z[i] - p.z}, disks.color[i], disks.area[i]);
    };
    u32 end = disks.count;
    for (; end >= RASTER_LANES; end -= RASTER_LANES) {
        u32 open = 0;
        for (unsigned f = 0; f < RASTER_CUBE_FACES; ++f)
            open |= u32(m_drawnFace[f] != RASTER_CUBE_SIZE * RASTER_CUBE_SIZE) << f;
        const u32 begin = end - RASTER_LANES;
        // Within the eight, the last first.
        for (u32 lanes = s_lanesToDraw(disks, begin, p, open); lanes;) {
            const u32 l = 31 - __builtin_clz(lanes);
            lanes &= ~(1u << l);
            if (draw(begin + l))
                return true;
        }
    }
    while (end--)
        if (draw(end))
            return true;
    return m_drawnCount == RASTER_CUBE_TEXELS;
}

Coord3f CRasterCube::Integrate(const Coord3f& normal, bool weighted) const {
    Coord3f sum = {0.0f, 0.0f, 0.0f};
    float weights = 0.0f;
    for (unsigned f = 0; f < RASTER_CUBE_FACES; ++f) {
        const RasterFace& face = RASTER_FACES[f];
        for (unsigned y = 0; y < RASTER_CUBE_SIZE; ++y) {
            const float b = float(y) / 15.0f * 2.0f - 1.0f;
            for (unsigned x = 0; x < RASTER_CUBE_SIZE; ++x) {
                float w = 1.0f;
                if (weighted) {
                    const float a = float(x) / 15.0f * 2.0f - 1.0f;
                    w = Dot(normal, face.n + face.u * a + face.v * b);
                    if (!(w > 0.0f))
                        continue;
                }
                sum = sum + Texel(f, y, x) * w;
                weights += w;
            }
        }
    }
    if (!(weights > 0.0f))
        return {0.0f, 0.0f, 0.0f};
    return {sum.x / weights, sum.y / weights, sum.z / weights};
}

}  // namespace NPointCloud
