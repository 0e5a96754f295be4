// The D3DX mesh stand-in: creation and locks, adjacency, weld, clean, optimisation, split
// and vertex normals, on small meshes whose answers are worked out by hand.
#include "Platform/D3dx9/D3dx9.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

using namespace Platform;

namespace {

// Make copies these structs straight into the vertex buffer and Vertices reads them back the same
// way, so the layout must match DECLARATION byte for byte: 12 + 12 + 8 = 32 bytes with no padding.
struct Vertex {
    float position[3];
    float normal[3];
    float tex[2];
};

// The offsets 0, 12 and 24 are those of Vertex's members, all in stream 0. Changing either the
// struct or this table alone would make the tests read the wrong floats.
const D3DVERTEXELEMENT9 DECLARATION[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

// The normal starts at zero, so a normal found later was written by the code under test. A
// non-zero u makes two vertices at one position differ.
Vertex At(float x, float y, float z, float u = 0) { return {{x, y, z}, {0, 0, 0}, {u, 0}}; }

// One reference, released at scope end.
struct Mesh {
    // Creation calls write here through &mesh.m without releasing what was held, so a successful
    // creation needs a Mesh that holds nothing yet.
    ID3DXMesh* m = nullptr;
    Mesh() = default;
    // A copy would release the same reference a second time.
    Mesh(const Mesh&) = delete;
    ~Mesh() {
        if (m)
            m->Release();
    }
    ID3DXMesh* operator->() const { return m; }
};

// A 32-bit (or 16-bit) mesh of these vertices, indices and attributes (0 when none).
void Make(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices, Mesh* mesh,
          const std::vector<DWORD>& attributes = {}, DWORD options = D3DXMESH_32BIT | D3DXMESH_SYSTEMMEM) {
    // Three indices make a face; a remainder would be dropped here while the loop below still
    // wrote it, so the list length must be a multiple of three.
    const DWORD faces = DWORD(indices.size() / 3);
    // ASSERT_EQ returns from the enclosing function on failure, which needs a void function. That
    // is why the mesh comes back through a parameter, and why a failure here ends Make but not the
    // calling test.
    ASSERT_EQ(D3DXCreateMesh(faces, DWORD(vertices.size()), options, DECLARATION, &mesh->m), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(mesh->m->LockVertexBuffer(0, &data), D3D_OK);
    memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
    ASSERT_EQ(mesh->m->UnlockVertexBuffer(), D3D_OK);
    ASSERT_EQ(mesh->m->LockIndexBuffer(0, &data), D3D_OK);
    // The element width follows the 32-bit option: the same buffer holds 4-byte or 2-byte indices,
    // and writing the wrong width would overrun or scramble it.
    for (size_t i = 0; i < indices.size(); ++i)
        if (options & D3DXMESH_32BIT)
            static_cast<uint32_t*>(data)[i] = indices[i];
        else
            static_cast<uint16_t*>(data)[i] = uint16_t(indices[i]);
    ASSERT_EQ(mesh->m->UnlockIndexBuffer(), D3D_OK);
    DWORD* attr = nullptr;
    ASSERT_EQ(mesh->m->LockAttributeBuffer(0, &attr), D3D_OK);
    // A non-empty attribute list must hold at least one entry for every face, as it is indexed by
    // face number without a check.
    for (DWORD f = 0; f < faces; ++f)
        attr[f] = attributes.empty() ? 0 : attributes[f];
    ASSERT_EQ(mesh->m->UnlockAttributeBuffer(), D3D_OK);
}

std::vector<Vertex> Vertices(ID3DXMesh* mesh) {
    void* data = nullptr;
    EXPECT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    // The vertices are copied out while the lock is held, so callers can keep the result after the
    // unlock.
    std::vector<Vertex> out(static_cast<Vertex*>(data), static_cast<Vertex*>(data) + mesh->GetNumVertices());
    mesh->UnlockVertexBuffer();
    return out;
}

std::vector<uint32_t> Indices(ID3DXMesh* mesh) {
    void* data = nullptr;
    EXPECT_EQ(mesh->LockIndexBuffer(D3DLOCK_READONLY, &data), D3D_OK);
    std::vector<uint32_t> out;
    // The width is taken from the mesh's own options and widened to 32 bits, so the expected lists
    // look the same for both kinds. A mesh whose options did not match its buffer would show up
    // here as wrong indices.
    for (DWORD i = 0; i < 3 * mesh->GetNumFaces(); ++i)
        out.push_back((mesh->GetOptions() & D3DXMESH_32BIT) ? static_cast<uint32_t*>(data)[i]
                                                            : static_cast<uint16_t*>(data)[i]);
    mesh->UnlockIndexBuffer();
    return out;
}

std::vector<DWORD> Adjacency(ID3DXMesh* mesh) {
    // Entry 3 * f + k is the face across edge k of face f, where edge k runs from corner k to the
    // next corner, the last one wrapping to the first. The epsilon 0 asks for exactly equal
    // positions.
    std::vector<DWORD> adjacency(3 * mesh->GetNumFaces());
    EXPECT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
    return adjacency;
}

// The three corner positions of face f, as a set of points.
std::set<std::vector<float>> FacePoints(const std::vector<Vertex>& v, const std::vector<uint32_t>& i, DWORD f) {
    // Comparing positions rather than indices makes duplicated vertices count as the same point,
    // so faces can still be matched after an operation has copied or renumbered vertices.
    std::set<std::vector<float>> points;
    for (unsigned k = 0; k < 3; ++k) {
        const float* p = v[i[3 * f + k]].position;
        points.insert({p[0], p[1], p[2]});
    }
    return points;
}

// Marks an edge with no neighbour in the adjacency lists below.
constexpr DWORD X = UNUSED32;

TEST(D3dxMeshTest, CreationChecksItsArgumentsAndZeroFills) {
    const D3DVERTEXELEMENT9 stream1[] = {{1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 unaligned[] = {{0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 badType[] = {{0, 0, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 empty[] = {D3DDECL_END()};
    // Each row breaks one rule. 65536 vertices are refused without the 32-bit option, and
    // 0x60000000 faces need 0x120000000 indices, which no longer fits in 32 bits even though the
    // option is set.
    const struct {
        DWORD faces, vertices, options;
        const D3DVERTEXELEMENT9* declaration;
    } refused[] = {
        {0, 3, D3DXMESH_SYSTEMMEM, DECLARATION},          {1, 0, D3DXMESH_SYSTEMMEM, DECLARATION},
        {1, 65536, D3DXMESH_SYSTEMMEM, DECLARATION},      {1, 3, D3DXMESH_SYSTEMMEM | 0x220, DECLARATION},
        {0x60000000, 3, D3DXMESH_32BIT, DECLARATION},     {1, 3, D3DXMESH_SYSTEMMEM, stream1},
        {1, 3, D3DXMESH_SYSTEMMEM, unaligned},            {1, 3, D3DXMESH_SYSTEMMEM, badType},
        {1, 3, D3DXMESH_SYSTEMMEM, empty},                {1, 3, D3DXMESH_SYSTEMMEM, nullptr},
    };
    for (const auto& c : refused) {
        ID3DXMesh* mesh = nullptr;
        EXPECT_EQ(D3DXCreateMesh(c.faces, c.vertices, c.options, c.declaration, &mesh), D3DERR_INVALIDCALL)
            << c.faces << " " << c.vertices << " " << c.options;
        EXPECT_EQ(mesh, nullptr);
    }

    Mesh mesh;
    // One vertex fewer than the refused 65536 is accepted, which pins the limit of a 16-bit mesh
    // from both sides.
    ASSERT_EQ(D3DXCreateMesh(2, 65535, D3DXMESH_SYSTEMMEM, DECLARATION, &mesh.m), D3D_OK);
    EXPECT_EQ(mesh->GetNumFaces(), 2u);
    EXPECT_EQ(mesh->GetNumVertices(), 65535u);
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 32u);
    EXPECT_EQ(mesh->GetOptions(), DWORD(D3DXMESH_SYSTEMMEM));
    // The extra element leaves room for the end marker after a declaration of the greatest length.
    D3DVERTEXELEMENT9 declaration[MAXD3DDECLLENGTH + 1];
    ASSERT_EQ(mesh->GetDeclaration(declaration), D3D_OK);
    EXPECT_EQ(memcmp(declaration, DECLARATION, sizeof DECLARATION), 0);
    // The buffers are read before anything writes to them, so zeros here come from the creation
    // itself.
    for (const Vertex& v : Vertices(mesh.m))
        ASSERT_EQ(v.position[0] + v.normal[2] + v.tex[1], 0.0f);
    EXPECT_EQ(Indices(mesh.m), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(mesh->UnlockIndexBuffer(), D3DERR_INVALIDCALL);  // no lock left
    // The starting 7 proves that the call stores a count. A null table asks for the count alone.
    DWORD ranges = 7;
    EXPECT_EQ(mesh->GetAttributeTable(nullptr, &ranges), D3D_OK);
    EXPECT_EQ(ranges, 0u);
    // Semantics of another vertex size are refused; the same size is taken.
    const D3DVERTEXELEMENT9 position[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // Two FLOAT4 elements take 16 + 16 = 32 bytes, the current vertex size, so the meaning of the
    // bytes may change without moving any data.
    const D3DVERTEXELEMENT9 wide[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                      {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3}, D3DDECL_END()};
    EXPECT_EQ(mesh->UpdateSemantics(position), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->UpdateSemantics(wide), D3D_OK);
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 32u);
}

TEST(D3dxMeshTest, OperationsRefuseIndicesBeyondTheVertices) {
    Mesh mesh;
    // Three vertices allow indices 0 to 2, so 3 is one past the end. Creation and the index lock
    // accept it, which leaves the check to the operations that follow.
    Make({At(0, 0, 0), At(1, 0, 0), At(0, 1, 0)}, {0, 1, 3}, &mesh);
    // An adjacency with no neighbours is valid in itself, so the refusals below come from the bad
    // index alone.
    std::vector<DWORD> adjacency(3, X), out(3);
    const D3DXWELDEPSILONS exact = {};
    ID3DXMesh* result = nullptr;
    DWORD count = 0;
    ID3DXBuffer* parts = nullptr;
    EXPECT_EQ(mesh->GenerateAdjacency(0.0f, adjacency.data()), D3DXERR_INVALIDMESH);
    EXPECT_EQ(D3DXWeldVertices(mesh.m, 0, &exact, nullptr, nullptr), D3DXERR_INVALIDMESH);
    EXPECT_EQ(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, mesh.m, adjacency.data(), &result, out.data()),
              D3DXERR_INVALIDMESH);
    EXPECT_EQ(mesh->Optimize(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, &result), D3DXERR_INVALIDMESH);
    EXPECT_EQ(D3DXSplitMesh(mesh.m, nullptr, 3, D3DXMESH_32BIT, &count, &parts), D3DXERR_INVALIDMESH);
    EXPECT_EQ(D3DXComputeTangentFrameEx(mesh.m, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0,
                                        D3DDECLUSAGE_NORMAL, 0, 0x640, nullptr, -1.01f, -0.01f, -1.01f),
              D3DXERR_INVALIDMESH);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(parts, nullptr);
    // An adjacency entry that is no face is refused too.
    adjacency[1] = 5;
    // The mesh has one face, so 5 names none. The bad index is still there, yet the answer changes
    // from D3DXERR_INVALIDMESH to D3DERR_INVALIDCALL: the adjacency fault takes precedence.
    EXPECT_EQ(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, mesh.m, adjacency.data(), &result, out.data()),
              D3DERR_INVALIDCALL);
}

TEST(D3dxMeshTest, AdjacencyPairsEdgesOfEqualPositions) {
    // A quad of two faces over separate vertices (one at -0), a degenerate face on the
    // shared edge, and a third face across the quad's far edge.
    Mesh mesh;
    // Joined edges run in opposite directions: face 0 goes from (1, 0) to (0, 1) and face 1 from
    // (0, 1) to (1, 0). Face 2 repeats vertex 3 and lies on that same edge, but must neither gain
    // a neighbour nor take one from the pair.
    Make({At(0, 0, 0), At(1, 0, 0), At(0, 1, 0), At(1, 0, 0, 1), At(1, 1, 0), At(-0.0f, 1, 0), At(2, 1, 0),
          At(1, 1, 0)},
         {0, 1, 2, 3, 4, 5, 3, 3, 5, 4, 3, 6}, &mesh);
    // Face 0's edge 1 and face 1's edge 2 join, and face 1's edge 0 with face 3's edge 0.
    EXPECT_EQ(Adjacency(mesh.m), (std::vector<DWORD>{X, 1, X, 3, X, 0, X, X, X, 1, X, X}));
    std::vector<DWORD> adjacency(12);
    EXPECT_EQ(mesh->GenerateAdjacency(1e-3f, adjacency.data()), E_NOTIMPL);
}

TEST(D3dxMeshTest, WeldKeepsTheFirstOfEqualVertices) {
    // A NaN compares unequal even to itself, so vertices 5 and 6 must stay apart although their
    // bytes are the same.
    const float nan = std::nanf("");
    Mesh mesh;
    Make({At(0, 0, 0), At(1, 0, 0), At(0, 1, 0), At(-0.0f, 0, 0), At(1, 0, 0, 0.5f), At(nan, 1, 0), At(nan, 1, 0),
          At(1, 0, 0)},
         {0, 1, 2, 3, 4, 5, 3, 6, 7}, &mesh);
    // The range covers 3 faces and 8 vertices. It is set so that the weld has a table to
    // invalidate.
    const D3DXATTRIBUTERANGE range = {0, 0, 3, 0, 8};
    ASSERT_EQ(mesh->SetAttributeTable(&range, 1), D3D_OK);
    const D3DXWELDEPSILONS exact = {};
    std::vector<DWORD> adjacency = Adjacency(mesh.m), out(9);
    ASSERT_EQ(D3DXWeldVertices(mesh.m, D3DXWELDEPSILONS_WELDPARTIALMATCHES, &exact, adjacency.data(), out.data()),
              D3D_OK);
    // Welding merges equal vertices without moving any, so the neighbours across the edges are the
    // same before and after.
    EXPECT_EQ(out, adjacency);
    // Vertex 3 (-0) welds into 0 and 7 into 1; 4 differs in u, the NaNs weld with nothing.
    ASSERT_EQ(mesh->GetNumVertices(), 6u);
    // The survivors 0, 1, 2, 4, 5 and 6 close up to 0 to 5. Face {3, 4, 5} therefore becomes {0,
    // 3, 4}, and {3, 6, 7} becomes {0, 5, 1}.
    EXPECT_EQ(Indices(mesh.m), (std::vector<uint32_t>{0, 1, 2, 0, 3, 4, 0, 5, 1}));
    const std::vector<Vertex> v = Vertices(mesh.m);
    EXPECT_EQ(v[3].tex[0], 0.5f);
    // Vertex 0 (+0) and vertex 3 (-0) compare equal. A clear sign bit shows that the first one's
    // data was kept and not overwritten by the later one's.
    EXPECT_FALSE(std::signbit(v[0].position[0]));
    DWORD ranges = 1;
    EXPECT_EQ(mesh->GetAttributeTable(nullptr, &ranges), D3D_OK);
    EXPECT_EQ(ranges, 0u);  // its vertex ranges no longer hold

    D3DXWELDEPSILONS loose = {};
    // A tolerance above zero in any one field is enough to leave the exact weld, so it is answered
    // as not implemented. An option bit that is not accepted gets the invalid-call answer instead.
    loose.Texcoord[0] = 0.5f;
    EXPECT_EQ(D3DXWeldVertices(mesh.m, 0, &loose, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(D3DXWeldVertices(mesh.m, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(D3DXWeldVertices(mesh.m, 0x1, &exact, nullptr, nullptr), D3DERR_INVALIDCALL);
}

TEST(D3dxMeshTest, CleanSplitsBowTiesAndSeparatesBackFaces) {
    // Faces 0 and 1 meet only at vertex 0; face 2 is face 0's back.
    Mesh mesh;
    // Face 2 lists face 0's corners in reverse, so each of its edges runs opposite to one of face
    // 0's and the two are neighbours three times over. Face 1 shares no edge and has no
    // neighbours.
    Make({At(0, 0, 0), At(1, 0, 0), At(0, 1, 0), At(-1, 0, 0), At(0, -1, 0)}, {0, 1, 2, 0, 3, 4, 2, 1, 0}, &mesh,
         {4, 5, 6});
    const std::vector<DWORD> adjacency = Adjacency(mesh.m);
    EXPECT_EQ(adjacency, (std::vector<DWORD>{2, 2, 2, X, X, X, 0, 0, 0}));
    Mesh cleaned;
    std::vector<DWORD> out(9);
    ASSERT_EQ(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, mesh.m, adjacency.data(), &cleaned.m, out.data()), D3D_OK);
    EXPECT_NE(cleaned.m, mesh.m);
    // Once the back face has its own vertices its links to face 0 are cut, and those were the only
    // links in the mesh.
    EXPECT_EQ(out, std::vector<DWORD>(9, X));
    // The same array may be adjacency in and out.
    Mesh again;
    // Passing one array for both roles would fail if entries were overwritten before their last
    // read; equality with the separate-array result rules that out.
    std::vector<DWORD> inPlace = adjacency;
    ASSERT_EQ(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, mesh.m, inPlace.data(), &again.m, inPlace.data()), D3D_OK);
    EXPECT_EQ(inPlace, out);
    // The back gets copies 5, 6, 7 of its vertices; then vertex 0's fans (face 0, face 1)
    // part: face 1 gets copy 8.
    EXPECT_EQ(Indices(cleaned.m), (std::vector<uint32_t>{0, 1, 2, 8, 3, 4, 5, 6, 7}));
    const std::vector<Vertex> v = Vertices(cleaned.m);
    ASSERT_EQ(v.size(), 9u);
    // Copies follow the back face's corner order 2, 1, 0, so vertex 5 is the copy of vertex 2 at
    // (0, 1, 0).
    EXPECT_EQ(v[5].position[1], 1.0f);
    EXPECT_EQ(v[8].position[0], 0.0f);
    DWORD* attributes = nullptr;
    ASSERT_EQ(cleaned->LockAttributeBuffer(D3DLOCK_READONLY, &attributes), D3D_OK);
    // Cleaning adds vertices but neither drops nor reorders faces, so the attributes stay in
    // place.
    EXPECT_EQ(std::vector<DWORD>(attributes, attributes + 3), (std::vector<DWORD>{4, 5, 6}));
    cleaned->UnlockAttributeBuffer();

    // Back faces only: the bow-tie stays.
    Mesh backOnly;
    ASSERT_EQ(D3DXCleanMesh(D3DXCLEAN_BACKFACING, mesh.m, adjacency.data(), &backOnly.m, nullptr), D3D_OK);
    // The 5 original vertices plus 3 copies for the back face; the ninth vertex of the full clean
    // came from parting the bow-tie.
    EXPECT_EQ(backOnly->GetNumVertices(), 8u);
    EXPECT_EQ(D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, mesh.m, nullptr, &backOnly.m, nullptr), D3DERR_INVALIDCALL);
}

TEST(D3dxMeshTest, OptimizeSortsAttributesAndCarriesAdjacency) {
    // A strip of four faces with attributes 1, 0, 1, 0 and an unused vertex 6.
    Mesh mesh;
    Make({At(0, 0, 0), At(0, 1, 0), At(1, 0, 0), At(1, 1, 0), At(2, 0, 0), At(2, 1, 0), At(9, 9, 9)},
         {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}, &mesh, {1, 0, 1, 0});
    const std::vector<DWORD> adjacency = Adjacency(mesh.m);
    ASSERT_EQ(adjacency, (std::vector<DWORD>{X, 1, X, 0, X, 2, 1, 3, X, 2, X, X}));
    Mesh optimized;
    std::vector<DWORD> out(12);
    // Only the attribute ranges and the links between faces are fixed in advance. The face order
    // inside a range is left to the optimiser, so the checks below never rely on it.
    ASSERT_EQ(mesh->Optimize(D3DXMESHOPT_DEVICEINDEPENDENT | D3DXMESHOPT_VERTEXCACHE, adjacency.data(), out.data(),
                             &optimized.m),
              D3D_OK);
    ASSERT_EQ(optimized->GetNumFaces(), 4u);
    DWORD ranges = 0;
    ASSERT_EQ(optimized->GetAttributeTable(nullptr, &ranges), D3D_OK);
    ASSERT_EQ(ranges, 2u);
    D3DXATTRIBUTERANGE table[2];
    ASSERT_EQ(optimized->GetAttributeTable(table, &ranges), D3D_OK);
    // Attribute 0: faces 1 and 3 over vertices 1-5; attribute 1: faces 0 and 2 over 0-4.
    // Vertices used by both get a copy in each range; vertex 6 goes.
    EXPECT_EQ(table[0].AttribId, 0u);
    EXPECT_EQ(table[0].FaceStart, 0u);
    EXPECT_EQ(table[0].FaceCount, 2u);
    EXPECT_EQ(table[0].VertexStart, 0u);
    EXPECT_EQ(table[0].VertexCount, 5u);
    EXPECT_EQ(table[1].AttribId, 1u);
    EXPECT_EQ(table[1].FaceStart, 2u);
    EXPECT_EQ(table[1].VertexStart, 5u);
    EXPECT_EQ(table[1].VertexCount, 5u);
    EXPECT_EQ(optimized->GetNumVertices(), 10u);
    const std::vector<uint32_t> i = Indices(optimized.m);
    const std::vector<Vertex> v = Vertices(optimized.m);
    for (DWORD f = 0; f < 4; ++f)
        for (unsigned k = 0; k < 3; ++k) {
            const uint32_t index = i[3 * f + k];
            // The first two faces belong to attribute 0 and the last two to attribute 1. A face
            // reaching outside its range's vertices would break a draw call that names only that
            // range.
            const D3DXATTRIBUTERANGE& r = table[f < 2 ? 0 : 1];
            EXPECT_TRUE(index >= r.VertexStart && index < r.VertexStart + r.VertexCount);
        }
    // The carried adjacency joins the same faces across the same edges, carried in place too.
    const std::vector<DWORD> regenerated = Adjacency(optimized.m);
    EXPECT_EQ(out, regenerated);
    Mesh again;
    std::vector<DWORD> inPlace = adjacency;
    ASSERT_EQ(mesh->Optimize(D3DXMESHOPT_DEVICEINDEPENDENT | D3DXMESHOPT_VERTEXCACHE, inPlace.data(), inPlace.data(),
                             &again.m),
              D3D_OK);
    EXPECT_EQ(inPlace, out);
    unsigned links = 0;
    for (DWORD f = 0; f < 4; ++f)
        for (unsigned k = 0; k < 3; ++k)
            if (out[3 * f + k] != X) {
                ++links;
                // Two faces joined across an edge must have exactly two corner positions in
                // common: one would be a mere touch, three a duplicate or a back face.
                std::set<std::vector<float>> a = FacePoints(v, i, f), b = FacePoints(v, i, out[3 * f + k]);
                unsigned shared = 0;
                for (const auto& p : a)
                    shared += unsigned(b.count(p));
                EXPECT_EQ(shared, 2u);
            }
    // The strip has three inner edges, and each is listed once from either side.
    EXPECT_EQ(links, 6u);

    EXPECT_EQ(mesh->Optimize(0x08000000, nullptr, nullptr, &optimized.m), D3DERR_INVALIDCALL);
    // Device independence qualifies another optimisation and is refused when given alone.
    EXPECT_EQ(mesh->Optimize(D3DXMESHOPT_DEVICEINDEPENDENT, nullptr, nullptr, &optimized.m), D3DERR_INVALIDCALL);
}

TEST(D3dxMeshTest, OptimizeOrdersForTheVertexCache) {
    // A 30 x 30 grid with its faces in a scattered order: the cache order needs fewer
    // transforms per triangle (16-entry FIFO, counted here).
    const unsigned n = 30;
    std::vector<Vertex> vertices;
    for (unsigned y = 0; y <= n; ++y)
        for (unsigned x = 0; x <= n; ++x)
            vertices.push_back(At(float(x), float(y), 0));
    std::vector<uint32_t> indices;
    for (unsigned q = 0; q < n * n; ++q) {
        // 577 and 900 share no factor, so q * 577 mod 900 visits every quad once, in jumps. For q
        // = 1, s is 577, x is 7, y is 19 and the corner a is 19 * 31 + 7 = 596.
        const unsigned s = (q * 577) % (n * n), x = s % n, y = s / n, a = y * (n + 1) + x;
        for (uint32_t c : {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1})
            indices.push_back(c);
    }
    // Average vertex transforms per triangle. A hit leaves the queue as it is, since a FIFO evicts
    // by age of entry and not by last use.
    auto misses = [](const std::vector<uint32_t>& list) {
        std::vector<uint32_t> fifo;
        unsigned count = 0;
        for (uint32_t index : list)
            if (std::find(fifo.begin(), fifo.end(), index) == fifo.end()) {
                ++count;
                fifo.push_back(index);
                if (fifo.size() > 16)
                    fifo.erase(fifo.begin());
            }
        return double(count) / double(list.size() / 3);
    };
    Mesh mesh, optimized;
    Make(vertices, indices, &mesh);
    ASSERT_EQ(mesh->Optimize(D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, &optimized.m), D3D_OK);
    const std::vector<uint32_t> after = Indices(optimized.m);
    // The grid has 961 vertices and 1800 triangles, so no order can go below 961 / 1800, about
    // 0.53. Isolated quads load four vertices for two triangles, about 2 per triangle, which is
    // why the scattered order must exceed 1.5.
    EXPECT_LT(misses(after), 0.75);
    EXPECT_GT(misses(indices), 1.5);
    // Vertices come in order of first use.
    uint32_t next = 0;
    // next is the number of distinct vertices met so far. An index equal to it is a first use and
    // raises it; a larger one would skip a vertex. Ending at 961 shows that none was lost.
    for (uint32_t index : after) {
        ASSERT_LE(index, next);
        next += index == next;
    }
    EXPECT_EQ(next, vertices.size());
}

TEST(D3dxMeshTest, SplitCutsGreedilyInFaceOrder) {
    // A strip of four faces over six vertices: at most four vertices per part.
    Mesh mesh;
    Make({At(0, 0, 0), At(0, 1, 0), At(1, 0, 0), At(1, 1, 0), At(2, 0, 0), At(2, 1, 0)},
         {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}, &mesh, {0, 1, 2, 3});
    DWORD count = 0;
    ID3DXBuffer* array = nullptr;
    // Faces 0 and 1 use vertices 0 to 3 and fill the first part. Face 2 would bring in vertex 4 as
    // a fifth, so a new part starts there with vertices 2 to 5 renumbered from 0.
    ASSERT_EQ(D3DXSplitMesh(mesh.m, nullptr, 4, D3DXMESH_SYSTEMMEM, &count, &array), D3D_OK);
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(array->GetBufferSize(), 2 * sizeof(ID3DXMesh*));
    ID3DXMesh** parts = static_cast<ID3DXMesh**>(array->GetBufferPointer());
    // The source mesh is 32-bit; the parts follow the options passed to the split instead.
    EXPECT_EQ(parts[0]->GetOptions(), DWORD(D3DXMESH_SYSTEMMEM));
    EXPECT_EQ(Indices(parts[0]), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(Indices(parts[1]), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(parts[1]->GetNumVertices(), 4u);
    // Local vertex 3 of the second part is source vertex 5 at (2, 1, 0).
    EXPECT_EQ(Vertices(parts[1])[3].position[0], 2.0f);
    DWORD* attributes = nullptr;
    ASSERT_EQ(parts[1]->LockAttributeBuffer(D3DLOCK_READONLY, &attributes), D3D_OK);
    EXPECT_EQ(attributes[0], 2u);
    EXPECT_EQ(attributes[1], 3u);
    parts[1]->UnlockAttributeBuffer();
    // The buffer holds bare pointers, and parts points into its memory. The meshes are therefore
    // released one by one before the buffer goes.
    for (DWORD p = 0; p < count; ++p)
        parts[p]->Release();
    array->Release();
    // A single triangle needs three vertices, so a limit of two can never be met.
    EXPECT_EQ(D3DXSplitMesh(mesh.m, nullptr, 2, D3DXMESH_SYSTEMMEM, &count, &array), D3DERR_INVALIDCALL);
}

TEST(D3dxMeshTest, NormalsWeighByAreaInPlace) {
    // A large triangle in z = 0 and a small one folded up along the x axis; vertex 4 is
    // unused.
    Mesh mesh;
    Make({At(0, 0, 0), At(10, 0, 0), At(0, 10, 0), At(0, 0, 1), At(5, 5, 5)}, {0, 1, 2, 1, 0, 3}, &mesh);
    // No result mesh is asked for: the normals go into the NORMAL element of the input mesh, while
    // positions and vertex count must stay as they were.
    ASSERT_EQ(D3DXComputeTangentFrameEx(mesh.m, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0,
                                        D3DDECLUSAGE_NORMAL, 0, 0x640, nullptr, -1.01f, -0.01f, -1.01f),
              D3D_OK);
    const std::vector<Vertex> v = Vertices(mesh.m);
    // Cross products: (0, 0, 100) and (0, 10, 0).
    const float length = sqrtf(100.0f * 100.0f + 10.0f * 10.0f);
    // Vertices 0 and 1 belong to both faces and get the normalised sum (0, 10, 100), about (0,
    // 0.0995, 0.995). Unweighted normals would give equal y and z. Vertices 2 and 3 have one face
    // each, and the unused vertex 4 stays zero.
    const float expected[5][3] = {
        {0, 10 / length, 100 / length}, {0, 10 / length, 100 / length}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}};
    for (unsigned i = 0; i < 5; ++i)
        for (unsigned k = 0; k < 3; ++k)
            EXPECT_NEAR(v[i].normal[k], expected[i][k], 1e-6f) << i << " " << k;
    EXPECT_EQ(v[0].position[0], 0.0f);
    EXPECT_EQ(mesh->GetNumVertices(), 5u);

    EXPECT_EQ(D3DXComputeTangentFrameEx(mesh.m, D3DX_DEFAULT, 0, D3DDECLUSAGE_TANGENT, 0, D3DX_DEFAULT, 0,
                                        D3DDECLUSAGE_NORMAL, 0, 0x640, nullptr, -1.01f, -0.01f, -1.01f),
              E_NOTIMPL);
    EXPECT_EQ(D3DXComputeTangentFrameEx(mesh.m, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0,
                                        D3DDECLUSAGE_NORMAL, 1, 0x640, nullptr, -1.01f, -0.01f, -1.01f),
              D3DERR_INVALIDCALL);  // no NORMAL 1 element
}

TEST(D3dxMeshTest, SixteenBitMeshesKeepTheirIndexWidth) {
    Mesh mesh, optimized;
    // Vertices 2 and 3 are equal, so the weld turns index 3 of the second face into 2. The missing
    // 32-bit option makes the buffers 16-bit, and both the weld in place and the mesh made by
    // Optimize must keep that width.
    Make({At(0, 0, 0), At(1, 0, 0), At(0, 1, 0), At(0, 1, 0)}, {0, 1, 2, 1, 3, 0}, &mesh, {}, D3DXMESH_SYSTEMMEM);
    const D3DXWELDEPSILONS exact = {};
    ASSERT_EQ(D3DXWeldVertices(mesh.m, 0, &exact, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(Indices(mesh.m), (std::vector<uint32_t>{0, 1, 2, 1, 2, 0}));
    ASSERT_EQ(mesh->Optimize(D3DXMESHOPT_COMPACT, nullptr, nullptr, &optimized.m), D3D_OK);
    EXPECT_EQ(optimized->GetOptions(), DWORD(D3DXMESH_SYSTEMMEM));
    EXPECT_EQ(Indices(optimized.m), (std::vector<uint32_t>{0, 1, 2, 1, 2, 0}));
}

TEST(D3dxMeshTest, InjectedFaultsAnswerTheirOperation) {
    Mesh mesh;
    Make({At(0, 0, 0), At(1, 0, 0), At(0, 1, 0)}, {0, 1, 2}, &mesh);
    // The fault is set after Make, which creates a mesh itself and would fail otherwise. It keeps
    // answering call after call until it is cleared below; left set, it would upset later tests.
    D3DXMeshInjectFault(D3DXMESH_FAULT_WELD | D3DXMESH_FAULT_CREATE, E_OUTOFMEMORY);
    const D3DXWELDEPSILONS exact = {};
    ID3DXMesh* other = nullptr;
    EXPECT_EQ(D3DXWeldVertices(mesh.m, 0, &exact, nullptr, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_SYSTEMMEM, DECLARATION, &other), E_OUTOFMEMORY);
    EXPECT_EQ(mesh->Optimize(D3DXMESHOPT_COMPACT, nullptr, nullptr, &other), E_OUTOFMEMORY);  // creates a mesh
    D3DXMeshInjectFault(0, D3D_OK);
    EXPECT_EQ(D3DXWeldVertices(mesh.m, 0, &exact, nullptr, nullptr), D3D_OK);
}

// The long operations ask the thread's stop test once per block of items, from the
// second block on: a mesh of one block is never asked; on a larger one each operation
// stops at the first block once the test answers true (E_ABORT, nothing made), and works
// again once the test is taken away.
TEST(D3dxMeshTest, LongOperationsStopWhenTheStopTestSaysSo) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    const uint32_t side = 200;  // 2 x 199 x 199 faces, past one block
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            vertices.push_back(At(float(x), float(y), 0));
    for (uint32_t y = 0; y + 1 < side; ++y)
        for (uint32_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            // Both faces share the diagonal from a to d. For the first cell they are {0, 1, 201}
            // and {0, 201, 200}.
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    Mesh small, large;
    Make({At(0, 0, 0), At(1, 0, 0), At(0, 1, 0)}, {0, 1, 2}, &small);
    Make(vertices, indices, &large);
    // Static variables can be used by the lambda without a capture, and only a lambda without
    // captures converts to a plain function pointer.
    static unsigned s_asked;
    static bool s_stop;
    D3DXMeshSetStopTest([](void*) { return ++s_asked, s_stop; }, nullptr);
    auto run = [](ID3DXMesh* mesh, int operation) {
        // With every edge marked as open, cleaning gets a valid adjacency without depending on the
        // adjacency operation having run before it.
        std::vector<DWORD> adjacency(3 * mesh->GetNumFaces(), UNUSED32);
        ID3DXMesh* made = nullptr;
        HRESULT result = D3D_OK;
        switch (operation) {
        case 0: result = mesh->GenerateAdjacency(0.0f, adjacency.data()); break;
        case 1: result = D3DXCleanMesh(D3DXCLEAN_SIMPLIFICATION, mesh, adjacency.data(), &made, adjacency.data()); break;
        case 2:
            result = D3DXComputeTangentFrameEx(mesh, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0, D3DX_DEFAULT, 0,
                                               D3DDECLUSAGE_NORMAL, 0, 0x640, nullptr, -1.01f, -0.01f, -1.01f);
            break;
        case 3:
            result = mesh->Optimize(D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE, nullptr,
                                    nullptr, &made);
            break;
        }
        // A mesh exists only after a successful clean or optimisation; it is released here so that
        // repeated runs do not pile up references.
        if (made)
            made->Release();
        return result;
    };
    for (int operation = 0; operation < 4; ++operation) {
        SCOPED_TRACE(operation);
        s_stop = true;
        s_asked = 0;
        EXPECT_EQ(run(small.m, operation), D3D_OK);
        EXPECT_EQ(s_asked, 0u);
        EXPECT_EQ(run(large.m, operation), E_ABORT);
        // Exactly one question shows that the operation gave up at the first true answer instead
        // of carrying on to later blocks.
        EXPECT_EQ(s_asked, 1u);
        s_stop = false;
        EXPECT_EQ(run(large.m, operation), D3D_OK);
        // The counter is not reset after the aborted run and already stands at 1, so a higher
        // value proves that the completed run asked as well.
        EXPECT_GT(s_asked, 1u);
    }
    D3DXMeshSetStopTest(nullptr, nullptr);
    s_asked = 0;
    EXPECT_EQ(run(large.m, 3), D3D_OK);
    EXPECT_EQ(s_asked, 0u);
}

}  // namespace
