// Text meshes against FreeType's own outlines of the same glyphs: each mesh is a closed
// solid whose volume is the glyph's area times the extrusion.
#include "Platform/D3dx9/Text/D3dx9Text.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace Platform;

namespace {

// Matches the mesh's 24-byte vertex, position then normal, so Copy can read the locked buffer
// through this struct. Adding or reordering a field would break that cast.
struct Vertex {
    float p[3], n[3];
};

// Owns its data, so a test can release the mesh and still check the geometry.
struct MeshCopy {
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
};

MeshCopy Copy(ID3DXMesh* mesh) {
    MeshCopy copy;
    // The casts below hold only for 24-byte vertices and 16-bit indices, so both are checked
    // before the buffers are read.
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 24u);
    EXPECT_FALSE(mesh->GetOptions() & D3DXMESH_32BIT);
    void* data = nullptr;
    mesh->LockVertexBuffer(0, &data);
    copy.vertices.assign(static_cast<Vertex*>(data), static_cast<Vertex*>(data) + mesh->GetNumVertices());
    mesh->UnlockVertexBuffer();
    mesh->LockIndexBuffer(0, &data);
    copy.indices.assign(static_cast<uint16_t*>(data), static_cast<uint16_t*>(data) + mesh->GetNumFaces() * 3);
    mesh->UnlockIndexBuffer();
    return copy;
}

// The file fontconfig picks for family, as the GDI stand-in asks for it.
std::string FontFile(const char* family) {
    // Both substitutions must come before the match: they add the configured aliases and fill in
    // the properties the name leaves open, and FcFontMatch relies on them.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    std::string path;
    // The string belongs to the match pattern, so it is copied into path before the pattern is
    // destroyed. Without a match the path stays empty.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

// The glyph's area in em units squared, from FreeType's outline with each curve cut
// into 256 chords (the contours' signed areas; holes run the other way).
struct AreaWalk {
    double area = 0, x = 0, y = 0, scale = 1;
    void LineTo(double nx, double ny) {
        // Signed area of the triangle from the origin to the pen to the new point. Around a closed
        // contour the parts outside cancel: the counterclockwise unit square from (0,0) gives 0 +
        // 1/2 + 1/2 + 0 = 1, and clockwise it gives -1.
        area += (x * ny - nx * y) / 2;
        x = nx, y = ny;
    }
};
// Returns 0 when the font file cannot be opened; the caller's lower bound on the area turns that
// into a test failure.
double GlyphArea(const char* family, unsigned character) {
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    if (FT_New_Face(library, FontFile(family).c_str(), 0, &face)) {
        FT_Done_FreeType(library);
        return 0;
    }
    // Without scaling the outline stays in the font's design units, so dividing by units_per_EM
    // gives em units: 1024 units of a 2048-unit em become 0.5.
    FT_Load_Char(face, character, FT_LOAD_NO_SCALE);
    AreaWalk walk;
    walk.scale = 1.0 / face->units_per_EM;
    // Zeroing also clears shift and delta, so FreeType passes the coordinates on unchanged.
    FT_Outline_Funcs funcs = {};
    // A move starts a contour and adds no area. FreeType closes each contour back to its start,
    // which the area sum depends on. Returning 0 lets the walk go on; another value would stop it.
    funcs.move_to = [](const FT_Vector* to, void* user) {
        auto* w = static_cast<AreaWalk*>(user);
        w->x = to->x * w->scale, w->y = to->y * w->scale;
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        auto* w = static_cast<AreaWalk*>(user);
        w->LineTo(to->x * w->scale, to->y * w->scale);
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
        auto* w = static_cast<AreaWalk*>(user);
        // LineTo moves the pen on every chord, but the curve formula needs the fixed start point,
        // so it is saved first.
        double x0 = w->x, y0 = w->y;
        for (int i = 1; i <= 256; ++i) {
            double t = i / 256.0, u = 1 - t;
            // Quadratic Bézier weights: at i = 128 they are 1/4, 1/2 and 1/4. At i = 256 only the
            // end point is left, so the pen finishes exactly where the next segment starts.
            w->LineTo(u * u * x0 + 2 * u * t * c->x * w->scale + t * t * to->x * w->scale,
                      u * u * y0 + 2 * u * t * c->y * w->scale + t * t * to->y * w->scale);
        }
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* w = static_cast<AreaWalk*>(user);
        double x0 = w->x, y0 = w->y, s = w->scale;
        for (int i = 1; i <= 256; ++i) {
            double t = i / 256.0, u = 1 - t;
            // The cubic form of the same walk, with weights 1/8, 3/8, 3/8 and 1/8 at the middle.
            w->LineTo(u * u * u * x0 + 3 * u * u * t * c1->x * s + 3 * u * t * t * c2->x * s + t * t * t * to->x * s,
                      u * u * u * y0 + 3 * u * u * t * c1->y * s + 3 * u * t * t * c2->y * s + t * t * t * to->y * s);
        }
        return 0;
    };
    FT_Outline_Decompose(&face->glyph->outline, &funcs, &walk);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // The sign is dropped only from the total, once the holes have been subtracted. Doing it per
    // contour would add the hole of an "o" instead.
    return std::fabs(walk.area);  // TrueType outer contours run clockwise
}

// Gives each test a memory DC with the font already selected, since the text mesh takes its font
// from the DC.
class D3dx9Text : public testing::Test {
protected:
    void SetUp() override {
        m_dc = CreateCompatibleDC(nullptr);
        // A negative height asks for an em of 64 rather than a cell of 64. Meshes are in em units,
        // so the expected values do not depend on it. The family must be the one given to
        // GlyphArea, or the areas would be of different glyphs.
        m_font = CreateFontW(-64, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, u"DejaVu Sans");
        ASSERT_NE(m_font, nullptr);
        m_old = SelectObject(m_dc, m_font);
    }
    void TearDown() override {
        // The old font goes back first, because a GDI object should not be deleted while it is
        // selected into a DC.
        SelectObject(m_dc, m_old);
        DeleteObject(m_font);
        DeleteDC(m_dc);
    }
    HDC m_dc = nullptr;
    HFONT m_font = nullptr;
    HGDIOBJ m_old = nullptr;
};

// Each edge (by its end positions) is met once in each direction, every triangle faces
// the way its vertices' normal says (the tessellator may leave slivers of points in a
// line across a gap; they have no facing), and the volume (divergence theorem) is returned.
double CheckClosedSolid(const MeshCopy& mesh) {
    using Key = std::tuple<float, float, float, float, float, float>;
    // Keyed by position, not by index: faces have their own vertices, so neighbours share no
    // indices. The floats must match exactly, hence caps and walls have to use identical points.
    std::map<Key, int> edges;
    double volume = 0;
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
        const float* p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = mesh.vertices[mesh.indices[t + k]].p;
        for (int k = 0; k < 3; ++k) {
            const float *a = p[k], *b = p[(k + 1) % 3];
            ++edges[{a[0], a[1], a[2], b[0], b[1], b[2]}];
        }
        double u[3], v[3], c[3];
        for (int k = 0; k < 3; ++k)
            u[k] = p[1][k] - p[0][k], v[k] = p[2][k] - p[0][k];
        // Cross product of two sides, twice the triangle's area in length. It points outwards when
        // the corners run counterclockwise in a right-handed frame.
        c[0] = u[1] * v[2] - u[2] * v[1], c[1] = u[2] * v[0] - u[0] * v[2], c[2] = u[0] * v[1] - u[1] * v[0];
        const float* n = mesh.vertices[mesh.indices[t]].n;
        EXPECT_GE(c[0] * n[0] + c[1] * n[1] + c[2] * n[2], 0) << "triangle " << t / 3;
        // Signed volume of the tetrahedron from the origin to the triangle. For corners (1,0,0),
        // (0,1,0), (0,0,1) the cross product is (1,1,1), giving 1/6. Over a closed surface the sum
        // does not depend on where the origin lies.
        volume += (p[0][0] * c[0] + p[0][1] * c[1] + p[0][2] * c[2]) / 6;
    }
    int unpaired = 0;
    for (const auto& [edge, count] : edges) {
        auto [ax, ay, az, bx, by, bz] = edge;
        auto back = edges.find({bx, by, bz, ax, ay, az});
        // A directed edge fails if it occurs twice, or if its reverse is absent or repeated. A
        // hole, a doubled face or a flipped triangle shows up here.
        unpaired += count != 1 || back == edges.end() || back->second != 1;
    }
    EXPECT_EQ(unpaired, 0);
    return volume;
}

TEST_F(D3dx9Text, GlyphsBecomeClosedSolidsOfTheirAreaTimesTheDepth) {
    struct Case {
        const char16_t* text;
        unsigned character;
        float extrusion;
    };
    // A plain bar, a glyph with a hole and curves, a glyph of crossing curves.
    for (const Case& c : {Case{u"I", 'I', 1.0f}, Case{u"o", 'o', 0.5f}, Case{u"B", 'B', 2.0f}}) {
        ID3DXMesh* mesh = nullptr;
        ASSERT_EQ(D3DXCreateTextW(nullptr, m_dc, c.text, 0.001f, c.extrusion, &mesh, nullptr, nullptr), S_OK);
        MeshCopy copy = Copy(mesh);
        mesh->Release();
        // zMax starts below the front cap, so a result of 0 needs a real vertex at z = 0. zMin may
        // start at 0, as each extrusion here is positive.
        float zMin = 0, zMax = -1;
        for (const Vertex& v : copy.vertices)
            zMin = std::min(zMin, v.p[2]), zMax = std::max(zMax, v.p[2]);
        EXPECT_EQ(zMin, -c.extrusion);
        EXPECT_EQ(zMax, 0.0f);
        const double area = GlyphArea("DejaVu Sans", c.character);
        // A missing font would give area 0 and make both the expected volume and the tolerance 0,
        // so the test stops here instead.
        ASSERT_GT(area, 0.01);
        // The one percent allows for the mesh's coarser flattening: an area of 0.4 at depth 2 must
        // give 0.8 within 0.008.
        EXPECT_NEAR(CheckClosedSolid(copy), area * c.extrusion, area * c.extrusion * 0.01) << char(c.character);
    }
}

TEST_F(D3dx9Text, CharactersFollowThePenAndTheDeviationSetsTheDetail) {
    ID3DXMesh *one = nullptr, *two = nullptr, *coarse = nullptr;
    ASSERT_EQ(D3DXCreateTextW(nullptr, m_dc, u"I", 0, 1, &one, nullptr, nullptr), S_OK);
    ASSERT_EQ(D3DXCreateTextW(nullptr, m_dc, u"I I", 0, 1, &two, nullptr, nullptr), S_OK);
    // The space moves the pen but adds no faces, so two bars have exactly twice the faces of one.
    EXPECT_EQ(two->GetNumFaces(), 2 * one->GetNumFaces());
    MeshCopy a = Copy(one), b = Copy(two);
    float maxA = -1e9f, maxB = -1e9f;
    for (const Vertex& v : a.vertices)
        maxA = std::max(maxA, v.p[0]);
    for (const Vertex& v : b.vertices)
        maxB = std::max(maxB, v.p[0]);
    // Both texts start at the same pen, so the right edges differ by the advance of one "I" and
    // one space, in em units.
    EXPECT_GT(maxB, maxA + 0.5f) << "the second I stands past a space";
    ID3DXMesh* fine = nullptr;
    ASSERT_EQ(D3DXCreateTextW(nullptr, m_dc, u"o", 0.0005f, 1, &fine, nullptr, nullptr), S_OK);
    ASSERT_EQ(D3DXCreateTextW(nullptr, m_dc, u"o", 0.05f, 1, &coarse, nullptr, nullptr), S_OK);
    // "o" is used because its curves need more chords as the allowed deviation shrinks; straight
    // edges would give the same count at either setting.
    EXPECT_GT(fine->GetNumVertices(), coarse->GetNumVertices());
    for (ID3DXMesh* mesh : {one, two, fine, coarse})
        mesh->Release();
}

// Each call has one bad argument and is otherwise valid, so a wrong result points at one check.
// The mesh pointer is shared and tested last, which shows that none of the refusals stored a mesh.
TEST_F(D3dx9Text, BadCallsAreRefused) {
    ID3DXMesh* mesh = nullptr;
    ID3DXBuffer* adjacency = nullptr;
    EXPECT_EQ(D3DXCreateTextW(nullptr, nullptr, u"I", 0, 1, &mesh, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextW(nullptr, m_dc, u"I", -1, 1, &mesh, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextW(nullptr, m_dc, u"I", 0, -1, &mesh, nullptr, nullptr), D3DERR_INVALIDCALL);
    // NaN compares false with everything, so a test for negative values alone would let it
    // through.
    EXPECT_EQ(D3DXCreateTextW(nullptr, m_dc, u"I", NAN, 1, &mesh, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextW(nullptr, m_dc, u"", 0, 1, &mesh, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextW(nullptr, m_dc, u"  ", 0, 1, &mesh, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextW(nullptr, m_dc, u"I", 0, 1, &mesh, &adjacency, nullptr), E_NOTIMPL);
    EXPECT_EQ(mesh, nullptr);
}

}  // namespace
