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
