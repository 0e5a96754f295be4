/*
 * Breaks a mesh into flying pieces by giving each triangle three vertices of its own and rewriting
 * them for a given time. Create checks and copies the mesh, works out centre, normal and start
 * time for each piece, and writes the index buffer once. After that Animate locks the vertex
 * buffer and lets WriteVertices ask the transform function for one matrix per piece and apply it
 * to the piece's corners. Nothing is carried from one call to the next, so times may be asked for
 * in any order.
 */
#include "Gfx/MeshBreaker/MeshBreaker.h"

#include <cstring>
#include <span>

#include "Core/Basics/Str.h"
#include "Engine/Gr/GrFvf.h"
#include "Services/Handle/Handle.h"
#include "Services/Math/Math.h"
#include "Services/Math/Matrix.h"
#include "Services/Random/Random.h"

namespace {

constexpr float BREAK_PI = 3.1415927f;
constexpr float BREAK_THIRD = 0.33333334f;

// ---- Start functions ---------------------------------------------------------------------
// x from -1000 to 1000 maps to 0 ... 1.
float StartXAxis(u32, u32, const Coord3f& centre, const Coord3f&, const Coord2f&) {
    // The result is not clamped: a centre at x = 2000 starts at 1.5 s.
    return centre.x / 1000.0f * 0.5f + 0.5f;
}
// Pieces facing along z, either way, start first and those facing sideways about a second later.
// The draw spreads them: 16384 adds about 0.0625 s.
float StartEgg(u32, u32, const Coord3f&, const Coord3f& normal, const Coord2f&) {
    return 1.0f - normal.z * normal.z + static_cast<float>(RandomCrt()) / 32767.0f * 0.125f;
}
float StartTexCoordU(u32, u32, const Coord3f&, const Coord3f&, const Coord2f& tex) { return tex.x; }
float StartTexCoordV(u32, u32, const Coord3f&, const Coord3f&, const Coord2f& tex) { return tex.y; }

// ---- Transforms --------------------------------------------------------------------------
// The piece turned by angles about its centre c, then moved to centre.
void TurnAndMove(Matrix4x3f* out, const Coord3f& c, const Coord3f& angles, const Coord3f& centre) {
    Matrix4x3f toOrigin, rotation, turned, toCentre;
    MathTranslation4x3(&toOrigin, -c);
    MathRotationZXY(&rotation, angles);
    MathMultiply4x3(&turned, toOrigin, rotation);
    MathTranslation4x3(&toCentre, centre);
    MathMultiply4x3(out, turned, toCentre);
}

// The turn grows with the square of time: at dt = 0.5 it is one full turn about x and two about z.
// The travel is 1000 s, and s is negative until dt = 0.4, so the piece first backs away against
// its normal: at dt = 0.2, s = -0.4 moves it 400 units back. The rise is multiplied by s too and
// changes direction at the same moment.
void Spin(Matrix4x3f* out, float dt, float s, const Coord3f& c, const Coord3f& n, float rise) {
    const float dt2 = dt * dt;
    TurnAndMove(out, c, {8.0f * BREAK_PI * dt2, 0.0f, 16.0f * BREAK_PI * dt2},
                c + (n + Coord3f{0.0f, 0.0f, rise * dt}) * (1000.0f * s));
}
void TransformSpinUp(u32, Matrix4x3f* out, float dt, float s, u32, const Coord3f& c, const Coord3f& n) {
    Spin(out, dt, s, c, n, -1.7f);
}
void TransformSpinDown(u32, Matrix4x3f* out, float dt, float s, u32, const Coord3f& c, const Coord3f& n) {
    Spin(out, dt, s, c, n, 1.7f);
}
// Uses dt alone and ignores s, so there is no backward phase. At dt = 0.5 the centre has gone 1500
// units along the normal and 3675 towards +z.
void TransformFallDown(u32, Matrix4x3f* out, float dt, float, u32, const Coord3f& c, const Coord3f& n) {
    TurnAndMove(out, c, {10.0f * dt, 10.0f * dt, 0.0f}, c + n * (3000.0f * dt) + Coord3f{0, 0, 14700.0f * dt * dt});
}
// Taking 1 from n.z means a piece facing +z gets no push and one facing -z the strongest. With
// normal (1, 0, 0) and dt = 1 the centre moves by (200, 0, -200 + 490) = (200, 0, 290).
void TransformExplode(u32, Matrix4x3f* out, float dt, float, u32, const Coord3f& c, const Coord3f& n) {
    TurnAndMove(out, c, {3.0f * dt, 3.0f * dt, 0.0f},
                c + Coord3f{n.x, n.y, n.z - 1.0f} * (200.0f * dt) + Coord3f{0, 0, 490.0f * dt * dt});
}

struct StartEntry {
    const char* name;
    BreakStartFunction function;
};
constexpr StartEntry BREAK_STARTS[] = {
    {"xAxis", StartXAxis}, {"egg", StartEgg}, {"texCoordU", StartTexCoordU}, {"texCoordV", StartTexCoordV}};

struct TransformEntry {
    const char* name;
    BreakTransformFunction function;
};
constexpr TransformEntry BREAK_TRANSFORMS[] = {{"spinUp", TransformSpinUp},
                                               {"spinDown", TransformSpinDown},
                                               {"fallDown", TransformFallDown},
                                               {"explode", TransformExplode}};

// One search serves both tables: N comes from the array's type, and the return type is that of the
// entry's function member. StrCmpI returns 0 on a match.
template <class Entry, size_t N>
auto Find(const Entry (&table)[N], const char* name) -> decltype(table[0].function) {
    for (const Entry& entry : table)
        if (!StrCmpI(entry.name, name, 0xFFFFFFFF))
            return entry.function;
    return nullptr;
}

// Copies bytes and returns the position behind them, so chained calls lay the fields out without
// gaps; memcpy puts no alignment demand on out.
inline u8* Put(u8* out, const void* data, size_t bytes) {
    memcpy(out, data, bytes);
    return out + bytes;
}

}  // namespace

BreakStartFunction MeshBreakerFindStart(const char* name) { return Find(BREAK_STARTS, name); }
BreakTransformFunction MeshBreakerFindTransform(const char* name) { return Find(BREAK_TRANSFORMS, name); }

// The start function is called for each triangle without a null test, so a name lookup that failed
// must be caught before this call.
CMeshBreaker* CMeshBreaker::Create(const MeshData& mesh, HGrMaterial material, BreakStartFunction start,
                                   BreakTransformFunction transform) {
    // Indices left over after the last full triangle make no piece: 7 indices give 2 triangles.
    const u32 n = mesh.index.Count() / 3;
    if (!ASSERT(n <= MESH_BREAKER_MAX_TRIANGLES))
        return nullptr;
    // Later code indexes the vertex arrays without further checks and relies on this loop. It runs
    // before any engine object exists, so these returns have nothing to release.
    for (u16 index : std::span(mesh.index.Ptr(), mesh.index.Count()))
        if (!ASSERT(index < mesh.VertexCount()))
            return nullptr;
    HGrDynaset dynaset = GrDynasetCreate(mesh.fvf, 0);
    Handle geometry = dynaset;
    HGrModel model = dynaset ? GrModelCreate(1, &geometry, &material, nullptr, nullptr) : nullptr;
    if (!model) {
        // The dynaset may exist when only the model failed, and no breaker owns it yet, so it is
        // closed here.
        if (dynaset)
            HandleClose(dynaset);
        return nullptr;
    }
    auto* breaker = new CMeshBreaker;
    breaker->m_mesh = mesh;
    breaker->m_start = start;
    breaker->m_transform = transform;
    breaker->m_dynaset = dynaset;
    breaker->m_model = model;
    GrModelSetTransformIdentity(model);

    const MeshData& m = breaker->m_mesh;
    // Without a full first texture set the centre stays (0, 0), and the texCoord start functions
    // then give 0 for all pieces.
    const bool textured = m.texCoord[0].Count() == m.VertexCount();
    breaker->m_pieces.SetCount(n);
    for (u32 k = 0; k < n; k++) {
        BreakPiece& piece = breaker->m_pieces[k];
        const u16* corner = &m.index[3 * k];
        const Coord3f& p0 = m.position[corner[0]];
        const Coord3f& p1 = m.position[corner[1]];
        const Coord3f& p2 = m.position[corner[2]];
        memcpy(piece.indices, corner, sizeof(piece.indices));
        piece.centre = (p0 + p1 + p2) * BREAK_THIRD;
        piece.normal = MathTriangleNormal(p0, p1, p2);
        Coord2f tex = {0.0f, 0.0f};
        if (textured) {
            const Coord2f& t0 = m.texCoord[0][corner[0]];
            const Coord2f& t1 = m.texCoord[0][corner[1]];
            const Coord2f& t2 = m.texCoord[0][corner[2]];
            tex = {(t0.x + t1.x + t2.x) * BREAK_THIRD, (t0.y + t1.y + t2.y) * BREAK_THIRD};
        }
        // With an odd triangle count the last one has no partner and moves alone. The joint centre
        // is the plain mean of the two centres, whatever their areas.
        if (k & 1) {
            // The odd triangle joins the even one before it: the pair moves as one.
            BreakPiece& first = breaker->m_pieces[k - 1];
            Coord3f normal = first.normal + piece.normal;
            normal.Normalize();
            first.normal = piece.normal = normal;
            first.centre = piece.centre = (first.centre + piece.centre) * 0.5f;
        }
        piece.acceleration = MESH_BREAKER_ACCELERATION;
        piece.velocity = MESH_BREAKER_VELOCITY;
        // The even triangle's start is taken before its partner joins, so it rests on that
        // triangle's own centre. The odd one's result is replaced just below, but the call still
        // happens, and with egg it uses up a random draw that later pieces would otherwise get.
        piece.start = start(breaker->m_user, k, piece.centre, piece.normal, tex);
        if (k & 1)
            piece.start = breaker->m_pieces[k - 1].start;
    }

    // No vertex is shared between triangles, so the indices simply count up and never change
    // again. At the limit of 21845 triangles the last is 65534, which fits 16 bits.
    if (u16* indices = GrDynasetLockIndices(dynaset, 3 * n)) {
        for (u32 i = 0; i < 3 * n; i++)
            indices[i] = static_cast<u16>(i);
        GrDynasetUnlockIndices(dynaset);
    }
    return breaker;
}

// Create makes a breaker only once both handles exist, so neither is null here.
CMeshBreaker::~CMeshBreaker() {
    HandleClose(m_dynaset);
    HandleClose(m_model);
}

void CMeshBreaker::Animate(float t) {
    // The box starts empty, grows with each position written and goes to the unlock call, so the
    // bounds match this time's vertices.
    Box3f box;
    box.Clear();
    auto* out = static_cast<u8*>(GrDynasetLockVertices(m_dynaset, 3 * m_pieces.Count()));
    if (!out)
        return;
    WriteVertices(t, out, &box);
    GrDynasetUnlockVertices(m_dynaset, box.min, box.max);
}

void CMeshBreaker::WriteVertices(float t, u8* out, Box3f* box) const {
    const u32 fvf = m_mesh.fvf;
    const u32 sets = GR_FVF_TEXCOORD_COUNT(fvf);
    static constexpr u8 ZEROS[12] = {};
    // At t = 0 the transform is skipped and this identity serves all pieces, which gives back the
    // mesh's positions exactly, without rounding from moving to the origin and back.
    Matrix4x3f m;
    MathIdentity4x3(&m);
    for (const BreakPiece& piece : std::span(m_pieces.Ptr(), m_pieces.Count())) {
        // Until its start a piece is held at dt = 0, where the transforms turn by nothing and move
        // the centre onto itself.
        float dt = t - piece.start;
        if (dt < 0.0f)
            dt = 0.0f;
        if (t != 0.0f) {
            // Distance under constant acceleration, here -4 dt + 10 dt^2: -0.4 at dt = 0.2, 0 at
            // 0.4 and 2.1 at 0.7.
            const float s = piece.velocity * dt + dt * dt * piece.acceleration * 0.5f;
            m_transform(m_user, &m, dt, s, static_cast<u32>(&piece - m_pieces.Ptr()), piece.centre, piece.normal);
        }
        // The fields must go out in the order the vertex format lays them down, and each field the
        // format names needs an entry per vertex in the mesh, as the arrays are read unchecked.
        for (u16 vi : piece.indices) {
            if (fvf & GR_FVF_POSITION) {
                const Coord3f p = MathTransformCoord(m, m_mesh.position[vi]);
                box->Extend(p);
                out = Put(out, &p, sizeof(p));
            }
            if (fvf & GR_FVF_WEIGHTS)
                out = Put(out, ZEROS, 4);
            if (fvf & GR_FVF_GROUP)
                out = Put(out, ZEROS, 4);
            if (fvf & GR_FVF_NORMAL) {
                // Only the 3x3 part is applied; the translation in m[3], m[7] and m[11] must not
                // shift a direction. The transforms here only turn and move, so the normal keeps
                // its length.
                const Coord3f& n = m_mesh.normal[vi];
                const Coord3f r = {m[0] * n.x + m[1] * n.y + m[2] * n.z, m[4] * n.x + m[5] * n.y + m[6] * n.z,
                                   m[8] * n.x + m[9] * n.y + m[10] * n.z};
                out = Put(out, &r, sizeof(r));
            }
            if (fvf & GR_FVF_DIFFUSE)
                out = Put(out, &m_mesh.color[vi], 4);
            if (fvf & GR_FVF_TANGENT)
                out = Put(out, &m_mesh.tangent[vi], sizeof(Coord3f));
            if (fvf & GR_FVF_BITANGENT)
                out = Put(out, &m_mesh.bitangent[vi], sizeof(Coord3f));
            if (fvf & GR_FVF_TANGENT_FRAME)
                out = Put(out, ZEROS, 12);
            for (u32 set = 0; set < sets; set++)
                out = Put(out, &m_mesh.texCoord[set][vi], sizeof(Coord2f));
        }
    }
}
