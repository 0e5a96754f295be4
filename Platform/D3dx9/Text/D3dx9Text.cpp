// The text mesh: per character, the glyph outline is flattened into polygons, GLU's
// tessellator first resolves the fill rule into clean boundary loops (outer loops
// counterclockwise, holes clockwise, crossings split), then fills those loops with
// triangles; the loops give the side walls.
#include "Platform/D3dx9/Text/D3dx9Text.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "Platform/Gdi/GdiOutline.h"

namespace Platform {

namespace {

constexpr unsigned TEXT_MAX_SEGMENTS = 256;  // pieces of one curve, whatever the deviation
constexpr DWORD TEXT_MAX_VERTICES = 65535;

struct TextPoint {
    double x, y;
};
using TextLoop = std::vector<TextPoint>;

struct TextVertex {
    float position[3];
    float normal[3];
};
static_assert(sizeof(TextVertex) == 24);

// ---- Flattening ----------------------------------------------------------------------------

// Pieces a curve needs so that its chords stay within deviation of it: a curve's chord
// over a step h deviates by at most |B''| h^2 / 8.
unsigned Pieces(double secondDerivative, double deviation) {
    double n = std::ceil(std::sqrt(secondDerivative / (8.0 * deviation)));
    return n < 1.0 ? 1u : n > TEXT_MAX_SEGMENTS ? TEXT_MAX_SEGMENTS : unsigned(n);
}

void AddConic(TextLoop* loop, TextPoint p0, TextPoint p1, TextPoint p2, double deviation) {
    const double dx = p0.x - 2 * p1.x + p2.x, dy = p0.y - 2 * p1.y + p2.y;
    const unsigned n = Pieces(2.0 * std::hypot(dx, dy), deviation);
    for (unsigned i = 1; i <= n; ++i) {
        const double t = double(i) / n, u = 1 - t;
        loop->push_back({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
    }
}

void AddCubic(TextLoop* loop, TextPoint p0, TextPoint p1, TextPoint p2, TextPoint p3, double deviation) {
    const double a = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
    const double b = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
    const unsigned n = Pieces(6.0 * std::max(a, b), deviation);
    for (unsigned i = 1; i <= n; ++i) {
        const double t = double(i) / n, u = 1 - t;
        const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        loop->push_back({w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y});
    }
}

TextPoint AsFloats(TextPoint p) { return {double(float(p.x)), double(float(p.y))}; }

TextPoint Mid(TextPoint a, TextPoint b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// One closed contour of the outline (points [begin, end)) as a polygon, in em units moved
// by penX; repeated points are dropped. The TrueType rules: two conic controls in a row
// have an implied on-curve point between them, and a contour may start off the curve.
TextLoop Flatten(const GdiGlyphOutline& outline, uint32_t begin, uint32_t end, double penX, double deviation) {
    TextLoop loop;
    const uint32_t count = end - begin;
    if (count < 2)
        return loop;
    const double scale = 1.0 / outline.unitsPerEm;
    auto point = [&](uint32_t i) {
        const GdiOutlinePoint& p = outline.points[begin + i % count];
        return TextPoint{p.x * scale + penX, p.y * scale};
    };
    auto tag = [&](uint32_t i) { return outline.points[begin + i % count].tag; };
    // Start on the curve: the first on point, else the midpoint of the first two controls.
    uint32_t first = 0;
    while (first < count && tag(first) != GDI_OUTLINE_ON)
        ++first;
    TextPoint start;
    uint32_t i;
    if (first < count) {
        start = point(first);
        i = first + 1;
    } else {
        start = Mid(point(0), point(1));
        i = 1;
        first = 1;
    }
    loop.push_back(start);
    TextPoint current = start;
    const uint32_t stop = first + count;
    while (i < stop) {
        if (tag(i) == GDI_OUTLINE_ON) {
            current = point(i);
            loop.push_back(current);
            ++i;
        } else if (tag(i) == GDI_OUTLINE_CONIC) {
            TextPoint control = point(i);
            TextPoint next = i + 1 < stop ? point(i + 1) : start;
            bool nextOn = i + 1 >= stop || tag(i + 1) == GDI_OUTLINE_ON;
            TextPoint to = nextOn ? next : Mid(control, next);
            AddConic(&loop, current, control, to, deviation);
            current = to;
            i += nextOn ? 2 : 1;
        } else {
            TextPoint c1 = point(i), c2 = point(i + 1);
            TextPoint to = i + 2 < stop ? point(i + 2) : start;
            AddCubic(&loop, current, c1, c2, to, deviation);
            current = to;
            i += 3;
        }
    }
    // The mesh holds floats: points equal as floats are one point. The walk ends back at
    // the start; drop the closing repeat and repeats in a row.
    TextLoop clean;
    for (const TextPoint& exact : loop) {
        const TextPoint p = AsFloats(exact);
        if (clean.empty() || p.x != clean.back().x || p.y != clean.back().y)
            clean.push_back(p);
    }
    while (clean.size() > 1 && clean.back().x == clean.front().x && clean.back().y == clean.front().y)
        clean.pop_back();
    if (clean.size() < 3)
        clean.clear();
    return clean;
}

// ---- Tessellation --------------------------------------------------------------------------

// One run of GLU's tessellator over loops; vertex data are indices into points, which the
// combine callback extends with the crossings it finds.
struct TessRun {
    std::deque<std::array<double, 3>> coords;  // stable addresses for gluTessVertex
    std::vector<TextPoint> points;
    std::vector<std::vector<uint32_t>> loops;  // boundary mode: the loops made
    std::vector<uint32_t> triangles;           // fill mode: three indices per triangle
    std::vector<uint32_t> current;
    bool failed = false;
};

uint32_t* IndexData(TessRun* run, uint32_t index) {
    // GLU hands the pointer back; the index rides in the pointer's value.
    (void)run;
    return reinterpret_cast<uint32_t*>(uintptr_t(index) + 1);
}
uint32_t IndexOf(void* data) { return uint32_t(reinterpret_cast<uintptr_t>(data) - 1); }

void GLAPIENTRY TessBegin(GLenum, void* data) { static_cast<TessRun*>(data)->current.clear(); }
void GLAPIENTRY TessVertex(void* vertex, void* data) { static_cast<TessRun*>(data)->current.push_back(IndexOf(vertex)); }
void GLAPIENTRY TessEndLoop(void* data) {
    auto* run = static_cast<TessRun*>(data);
    if (run->current.size() >= 3)
        run->loops.push_back(run->current);
}
void GLAPIENTRY TessEndTriangles(void* data) {
    auto* run = static_cast<TessRun*>(data);
    run->triangles.insert(run->triangles.end(), run->current.begin(), run->current.end());
}
void GLAPIENTRY TessEdgeFlag(GLboolean, void*) {}  // asks for separate triangles only
void GLAPIENTRY TessCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
    auto* run = static_cast<TessRun*>(data);
    run->points.push_back(AsFloats({coords[0], coords[1]}));
    *out = IndexData(run, uint32_t(run->points.size() - 1));
}
void GLAPIENTRY TessError(GLenum, void* data) { static_cast<TessRun*>(data)->failed = true; }

// Runs the tessellator over loops of run->points (indices): boundary loops when boundary,
// else triangles. windingRule: GLU_TESS_WINDING_*.
bool Tessellate(TessRun* run, const std::vector<std::vector<uint32_t>>& loops, GLdouble windingRule, bool boundary) {
    GLUtesselator* tess = gluNewTess();
    if (!tess)
        return false;
    using Callback = void(GLAPIENTRY*)();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(TessBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(TessVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA,
                    reinterpret_cast<Callback>(boundary ? TessEndLoop : TessEndTriangles));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(TessCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(TessError));
    if (!boundary)
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(TessEdgeFlag));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, windingRule);
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, boundary ? GL_TRUE : GL_FALSE);
    gluTessNormal(tess, 0, 0, 1);
    gluTessBeginPolygon(tess, run);
    for (const std::vector<uint32_t>& loop : loops) {
        gluTessBeginContour(tess);
        for (uint32_t index : loop) {
            run->coords.push_back({run->points[index].x, run->points[index].y, 0.0});
            gluTessVertex(tess, run->coords.back().data(), IndexData(run, index));
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    return !run->failed;
}

// ---- The solid -----------------------------------------------------------------------------

struct TextBuild {
    std::vector<TextVertex> vertices;
    std::vector<uint32_t> indices;
};

void AddVertex(TextBuild* build, TextPoint p, float z, float nx, float ny, float nz) {
    build->vertices.push_back({{float(p.x), float(p.y), z}, {nx, ny, nz}});
}

double SignedArea(const TextPoint& a, const TextPoint& b, const TextPoint& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Drops the points of each loop that lie on the line through their neighbours (where
// contours met), so that the fill has no sliver and no wall a seam inside a side.
void DropStraightPoints(const std::vector<TextPoint>& points, std::vector<std::vector<uint32_t>>* loops) {
    for (std::vector<uint32_t>& loop : *loops) {
        bool dropped = true;
        while (dropped && loop.size() > 3) {
            dropped = false;
            for (size_t k = 0; k < loop.size() && loop.size() > 3; ++k) {
                const TextPoint& a = points[loop[(k + loop.size() - 1) % loop.size()]];
                const TextPoint& b = points[loop[k]];
                const TextPoint& c = points[loop[(k + 1) % loop.size()]];
                const double scale = std::hypot(b.x - a.x, b.y - a.y) * std::hypot(c.x - b.x, c.y - b.y);
                const bool ahead = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y) > 0;
                if (ahead && std::fabs(SignedArea(a, b, c)) <= 1e-12 * scale) {
                    loop.erase(loop.begin() + ptrdiff_t(k));
                    dropped = true;
                }
            }
        }
    }
}

// One character's caps and walls from its boundary loops and their fill.
void AddSolid(TextBuild* build, const TessRun& fill, const std::vector<std::vector<uint32_t>>& loops,
              float extrusion) {
    const std::vector<TextPoint>& points = fill.points;
    // Caps: every point once per cap; counterclockwise triangles face +z.
    const uint32_t front = uint32_t(build->vertices.size());
    for (const TextPoint& p : points)
        AddVertex(build, p, 0.0f, 0, 0, 1);
    const uint32_t back = uint32_t(build->vertices.size());
    for (const TextPoint& p : points)
        AddVertex(build, p, -extrusion, 0, 0, -1);
    for (size_t t = 0; t + 2 < fill.triangles.size(); t += 3) {
        uint32_t a = fill.triangles[t], b = fill.triangles[t + 1], c = fill.triangles[t + 2];
        // A sliver of three points in a line still closes the solid: it stays as it comes.
        if (SignedArea(points[a], points[b], points[c]) < 0)
            std::swap(b, c);
        build->indices.insert(build->indices.end(), {front + a, front + b, front + c, back + a, back + c, back + b});
    }
    // Walls: outer loops run counterclockwise, so the outside is on the right of each edge.
    for (const std::vector<uint32_t>& loop : loops)
        for (size_t k = 0; k < loop.size(); ++k) {
            TextPoint a = points[loop[k]], b = points[loop[(k + 1) % loop.size()]];
            double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
            if (length == 0)
                continue;
            float nx = float(dy / length), ny = float(-dx / length);
            const uint32_t v = uint32_t(build->vertices.size());
            AddVertex(build, a, 0.0f, nx, ny, 0);
            AddVertex(build, a, -extrusion, nx, ny, 0);
            AddVertex(build, b, -extrusion, nx, ny, 0);
            AddVertex(build, b, 0.0f, nx, ny, 0);
            build->indices.insert(build->indices.end(), {v, v + 1, v + 2, v, v + 2, v + 3});
        }
}

// The next character of UTF-16 text; a surrogate pair is one character.
uint32_t NextChar(const char16_t* text, size_t* i) {
    uint32_t c = text[(*i)++];
    if (c >= 0xD800 && c <= 0xDBFF && text[*i] >= 0xDC00 && text[*i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
    return c;
}

}  // namespace

HRESULT D3DXCreateTextW(IDirect3DDevice9*, HDC dc, const char16_t* text, float deviation, float extrusion,
                        ID3DXMesh** mesh, ID3DXBuffer** adjacency, void* glyphMetrics) {
    if (adjacency || glyphMetrics)
        return E_NOTIMPL;
    if (!dc || !text || !mesh || !std::isfinite(deviation) || !std::isfinite(extrusion) || deviation < 0 ||
        extrusion < 0)
        return D3DERR_INVALIDCALL;
    *mesh = nullptr;
    TextBuild build;
    GdiGlyphOutline outline;
    double penX = 0;
    for (size_t i = 0; text[i];) {
        if (!GdiGetGlyphOutline(dc, NextChar(text, &i), &outline))
            return D3DERR_INVALIDCALL;
        const double tolerance = deviation > 0 ? deviation : 1.0 / outline.unitsPerEm;
        TessRun contours;
        std::vector<std::vector<uint32_t>> flat;
        uint32_t begin = 0;
        for (uint32_t end : outline.contourEnds) {
            TextLoop loop = Flatten(outline, begin, end, penX, tolerance);
            begin = end;
            if (loop.empty())
                continue;
            flat.emplace_back();
            for (const TextPoint& p : loop) {
                flat.back().push_back(uint32_t(contours.points.size()));
                contours.points.push_back(p);
            }
        }
        penX += outline.advance / outline.unitsPerEm;
        if (flat.empty())
            continue;
        // The fill rule into clean loops, then the loops into triangles over the same points.
        if (!Tessellate(&contours, flat, outline.evenOdd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO, true))
            return D3DERR_INVALIDCALL;
        DropStraightPoints(contours.points, &contours.loops);
        TessRun fill;
        fill.points = contours.points;
        if (!Tessellate(&fill, contours.loops, GLU_TESS_WINDING_ODD, false))
            return D3DERR_INVALIDCALL;
        AddSolid(&build, fill, contours.loops, extrusion);
        if (build.vertices.size() > TEXT_MAX_VERTICES)
            return D3DERR_INVALIDCALL;
    }
    if (build.indices.empty())
        return D3DERR_INVALIDCALL;
    static const D3DVERTEXELEMENT9 DECLARATION[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        D3DDECL_END(),
    };
    ID3DXMesh* made = nullptr;
    HRESULT result = D3DXCreateMesh(DWORD(build.indices.size() / 3), DWORD(build.vertices.size()), D3DXMESH_SYSTEMMEM,
                                    DECLARATION, &made);
    if (FAILED(result))
        return result;
    void* vertices = nullptr;
    void* indices = nullptr;
    made->LockVertexBuffer(0, &vertices);
    memcpy(vertices, build.vertices.data(), build.vertices.size() * sizeof(TextVertex));
    made->UnlockVertexBuffer();
    made->LockIndexBuffer(0, &indices);
    auto* out = static_cast<uint16_t*>(indices);
    for (size_t k = 0; k < build.indices.size(); ++k)
        out[k] = uint16_t(build.indices[k]);
    made->UnlockIndexBuffer();
    *mesh = made;
    return S_OK;
}

}  // namespace Platform
