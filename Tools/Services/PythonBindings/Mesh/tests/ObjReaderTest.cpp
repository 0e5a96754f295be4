// OBJ text: what the reader takes from it, what it refuses, and the meshes
// built from it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/MemHeap.h"
#include "Core/Standalone/TestMain/QuitAtLook.h"
#include "Platform/D3dx9/D3dx9.h"
#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshCheck.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshLogTest.h"

namespace {

using ObjReaderTest = MeshLogTest;

bool Parse(const std::string& text, ObjLists* lists) {
    return ObjParse(reinterpret_cast<const u8*>(text.data()), u32(text.size()), u"test.obj", lists);
}

MeshData* Read(const std::string& text, TFArray<MeshData*>* parts = nullptr) {
    return MeshReadObj(reinterpret_cast<const u8*>(text.data()), u32(text.size()), u"test.obj", parts);
}

std::vector<int> Ints(const TFArray<int>& a) { return std::vector<int>(a.Ptr(), a.Ptr() + a.Count()); }

const char* const TRIANGLE_VERTICES = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";

// The lists of an n x n grid of positions, two triangles a cell.
void GridLists(unsigned n, ObjLists* lists) {
    for (unsigned y = 0; y < n; ++y)
        for (unsigned x = 0; x < n; ++x)
            lists->positions.Add({float(x), float(y), 0.1f * float((x * 7 + y * 13) % 5)});
    for (unsigned y = 0; y + 1 < n; ++y)
        for (unsigned x = 0; x + 1 < n; ++x) {
            const int a = int(y * n + x), b = a + 1, c = a + int(n), d = c + 1;
            for (int corner : {a, b, d, a, d, c}) {
                lists->posIndex.Add(corner);
                lists->texIndex.Add(-1);
                lists->normalIndex.Add(-1);
            }
        }
}

// A large mesh's build looks for a quit signal inside its long steps, not only between
// them: the looks grow with the mesh (four times the faces, at least three times the
// looks), so that a quit is heard soon whatever its size. A stop at any look ends the
// build there, with nothing built and no Error line: the caller reports the stop.
TEST_F(ObjReaderTest, ALargeBuildLooksForAQuitInsideItsSteps) {
    unsigned looks[2];
    for (unsigned i = 0; i < 2; ++i) {
        ObjLists lists;
        GridLists(i ? 600 : 300, &lists);
        CQuitAtLook counted(0);
        TFArray<MeshData*> parts;
        EXPECT_EQ(ObjBuild(&lists, u"grid.obj", &parts), nullptr);
        EXPECT_GT(parts.Count(), 0u);
        for (unsigned p = 0; p < parts.Count(); ++p)
            delete parts[p];
        looks[i] = counted.Looks();
    }
    EXPECT_GE(looks[1], 3 * looks[0]) << looks[0] << " looks, then " << looks[1];
    for (unsigned at : {1u, 2u, looks[0] / 2, looks[0] - 1, looks[0]}) {
        SCOPED_TRACE(at);
        s_errorCount = 0;
        ObjLists lists;
        GridLists(300, &lists);
        CQuitAtLook quit(at);
        TFArray<MeshData*> parts;
        EXPECT_EQ(ObjBuild(&lists, u"grid.obj", &parts), nullptr);
        EXPECT_EQ(parts.Count(), 0u);
        EXPECT_TRUE(QuitStopped());
        EXPECT_EQ(quit.Looks(), at);
        EXPECT_EQ(s_errorCount, 0);
    }
}

TEST_F(ObjReaderTest, StoresVectorsInMeshCoordinates) {
    ObjLists lists;
    ASSERT_TRUE(Parse("v 1 2 3\nvt 0.25 0.75\nvn 0 1 0\nv  1 2 3\nv -1.5e1 .5 7\n", &lists));
    ASSERT_EQ(lists.positions.Count(), 3u);
    EXPECT_EQ(lists.positions[0].x, 1.0f);
    EXPECT_EQ(lists.positions[0].y, -3.0f);
    EXPECT_EQ(lists.positions[0].z, -2.0f);
    // Two spaces after the keyword are one separator.
    EXPECT_EQ(lists.positions[1].x, 1.0f);
    EXPECT_EQ(lists.positions[1].y, -3.0f);
    EXPECT_EQ(lists.positions[1].z, -2.0f);
    EXPECT_EQ(lists.positions[2].x, -15.0f);
    EXPECT_EQ(lists.positions[2].y, -7.0f);
    EXPECT_EQ(lists.positions[2].z, -0.5f);
    ASSERT_EQ(lists.texCoords.Count(), 1u);
    EXPECT_EQ(lists.texCoords[0].x, 0.25f);
    EXPECT_EQ(lists.texCoords[0].y, 0.25f);
    ASSERT_EQ(lists.normals.Count(), 1u);
    EXPECT_EQ(lists.normals[0].x, 0.0f);
    EXPECT_EQ(lists.normals[0].y, 0.0f);
    EXPECT_EQ(lists.normals[0].z, -1.0f);
    // Blanks and tabs lead and separate fields; numbers read as strtod reads them.
    struct Case {
        const char* line;
        float x, y, z;
    };
    const Case cases[] = {
        {"v 1E2 1e-3 +1\n", 100.0f, 1e-3f, 1.0f},
        {"  \tv\t1  2\t\t3 \n", 1.0f, 2.0f, 3.0f},
        {"v 1.5E+1 -.25 2e\n", 15.0f, -0.25f, 2.0f},
        {"v 1 2 3 1.0 # a weight and a comment\n", 1.0f, 2.0f, 3.0f},
        {"v 1 2\nv 4 5 6\n", 1.0f, 2.0f, 0.0f},  // a missing field is 0; the line end is not crossed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ObjLists one;
        ASSERT_TRUE(Parse(c.line, &one));
        ASSERT_GE(one.positions.Count(), 1u);
        EXPECT_EQ(one.positions[0].x, c.x);
        EXPECT_EQ(one.positions[0].y, -c.z);
        EXPECT_EQ(one.positions[0].z, -c.y);
    }
    // A blank line before the first statement does not hide it.
    ObjLists blank;
    ASSERT_TRUE(Parse("\n\r\nv 1 2 3\n", &blank));
    EXPECT_EQ(blank.positions.Count(), 1u);
    // Nor does a UTF-8 byte-order mark.
    ObjLists marked;
    ASSERT_TRUE(Parse("\xEF\xBB\xBFv 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3\n", &marked));
    EXPECT_EQ(marked.positions.Count(), 3u);
    EXPECT_EQ(Ints(marked.posIndex), (std::vector<int>{0, 1, 2}));
}

TEST_F(ObjReaderTest, FacesGiveCornerLists) {
    struct Case {
        const char* faces;
        std::vector<int> pos, tex, normal;
    };
    const Case cases[] = {
        {"f 1 2 3 4\n", {0, 1, 2, 2, 3, 0}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}},
        // More corners make a fan from the first: (0, 1, 2), then (k - 1, k, 0).
        {"f 1 2 3 4 2\n", {0, 1, 2, 2, 3, 0, 3, 1, 0}, {-1, -1, -1, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"f  1/1/1  2/2/2  3/3/3 \n", {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
        {"\tf\t1\t2\t3\t4\t# quad\n", {0, 1, 2, 2, 3, 0}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}},
        {"f +1 +2 +3\n", {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
        {"f 1/2/3 2/3/1 3/1/2\n", {0, 1, 2}, {1, 2, 0}, {2, 0, 1}},
        {"f 1//2 2//2 3//2\n", {0, 1, 2}, {-1, -1, -1}, {1, 1, 1}},
        // A face ends with its line: a next line beginning with a digit is no corner.
        {"f 1 2 3\n4 9 9\n", {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
        {"f 1 2 3", {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
        {"f 1 2 3\r\nf 2 3 4\r", {0, 1, 2, 1, 2, 3}, {-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}},
        {"# only a comment\ng default\n", {}, {}, {}},
        // Negative indices count back from the last entry read so far.
        {"f -4 -3 -2\n", {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
        {"f -1/-1/-1 -2/-2/-2 -3/-3/-3\n", {3, 2, 1}, {2, 1, 0}, {2, 1, 0}},
        {"f -3 -2 -1\nv 5 5 5\nf -3 -2 -1 4\n", {1, 2, 3, 2, 3, 4, 4, 3, 2}, {-1, -1, -1, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faces);
        ObjLists lists;
        ASSERT_TRUE(Parse(std::string(TRIANGLE_VERTICES) + "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\n" +
                              c.faces,
                          &lists));
        EXPECT_EQ(Ints(lists.posIndex), c.pos);
        EXPECT_EQ(Ints(lists.texIndex), c.tex);
        EXPECT_EQ(Ints(lists.normalIndex), c.normal);
    }
    EXPECT_EQ(s_errorCount, 0);
}

TEST_F(ObjReaderTest, BadIndicesRefuseTheFileNamingTheLine) {
    struct Case {
        const char* text;
        const char16_t* line;
    };
    const Case cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", u"line 4"},       // beyond the positions
        {"v 0 0 0\r\nv 1 0 0\r\nf 1 2 3\r\nv 0 1 0\r\n", u"line 3"},  // used before it is read
        {"v 0 0 0\rv 1 0 0\rv 0 1 0\rf -4 2 3\r", u"line 4: position index -4 is outside the 3"},  // relative
        {"v 0 0 0\nf -1 -2 -3\nv 1 0 0\nv 0 1 0\n", u"line 2: position index -2 is outside the 1"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\n\nf 0 1 2\n", u"line 5"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\n", u"line 4"},  // a missing corner reads as 0
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/2 2/1 3/1\n", u"line 5"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//2 3//1\n", u"line 5"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/-3 2 3\n", u"line 4"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//-1 2//-2 3//-1\n", u"line 5: normal index -2 is outside the 1"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -2147483648\n", u"line 4"},
        // Past the int range: named as written, not as the nearest int.
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967297\n", u"line 4: position index 4294967297 is outside the 3"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/-9999999999 2 3\n",
         u"line 5: texture index -9999999999 is outside the 1"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n", u"line 4: position index 0 is outside the 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s_errors.clear();
        s_errorCount = 0;
        TFArray<MeshData*> parts;
        EXPECT_EQ(Read(c.text), nullptr);
        EXPECT_EQ(Read(c.text, &parts), nullptr);
        EXPECT_EQ(parts.Count(), 0u);
        EXPECT_EQ(s_errorCount, 2);
        EXPECT_NE(s_errors.find(u"test.obj"), std::u16string::npos);
        EXPECT_NE(s_errors.find(c.line), std::u16string::npos) << std::string(s_errors.begin(), s_errors.end());
    }
}

TEST_F(ObjReaderTest, NoTriangleGivesNothing) {
    TFArray<MeshData*> parts;
    EXPECT_EQ(Read("# comment\nv 1 2 3\n"), nullptr);
    EXPECT_EQ(Read("# comment\nv 1 2 3\n", &parts), nullptr);
    EXPECT_EQ(parts.Count(), 0u);
    EXPECT_EQ(s_errorCount, 2);
    EXPECT_NE(s_errors.find(u"'test.obj' holds no face"), std::u16string::npos);
}

TEST_F(ObjReaderTest, SharedEdgeWeldsWithAreaWeightedNormals) {
    MeshData* mesh = Read(std::string(TRIANGLE_VERTICES) + "f 1 2 3\nf 2 4 3\n");
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(MeshInvariantsHold(*mesh));
    EXPECT_EQ(mesh->fvf, 0x109u);
    EXPECT_EQ(mesh->VertexCount(), 4u);
    EXPECT_EQ(mesh->index.Count(), 6u);
    // Counter-clockwise in the file (normal +z) is (0, -1, 0) stored, the mapped
    // file normal.
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_NEAR(mesh->normal[i].x, 0.0f, 1e-6f);
        EXPECT_NEAR(mesh->normal[i].y, -1.0f, 1e-6f);
        EXPECT_NEAR(mesh->normal[i].z, 0.0f, 1e-6f);
        EXPECT_EQ(mesh->texCoord[0][i].x, 0.0f);
        EXPECT_EQ(mesh->texCoord[0][i].y, 0.0f);
    }
    // Each triangle's corners are reversed: file corners 3, 2, 1.
    EXPECT_EQ(mesh->position[mesh->index[0]].x, 0.0f);
    EXPECT_EQ(mesh->position[mesh->index[0]].z, -1.0f);
    EXPECT_EQ(mesh->position[mesh->index[2]].x, 0.0f);
    EXPECT_EQ(mesh->position[mesh->index[2]].z, 0.0f);
    delete mesh;
}

TEST_F(ObjReaderTest, FileNormalsAreKeptAndWeightedByArea) {
    // File normals are taken as written.
    MeshData* mesh = Read(std::string(TRIANGLE_VERTICES) + "vn 0 0 2\nf 1//1 2//1 3//1\n");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->VertexCount(), 3u);
    EXPECT_EQ(mesh->normal[0].y, -2.0f);
    EXPECT_EQ(mesh->normal[0].z, 0.0f);
    delete mesh;
    // A large and a small triangle folded along an edge: the normals there lean
    // towards the large one.
    mesh = Read("v 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 0.2\nf 1 2 3\nf 1 3 4\n");
    ASSERT_NE(mesh, nullptr);
    for (unsigned i = 0; i < mesh->VertexCount(); ++i)
        if (mesh->position[i].x == 0 && mesh->position[i].y == 0 && mesh->position[i].z == 0) {
            // Large triangle +z (stored -y) weight 100, small one +x weight 2.
            Coord3f expected = {2.0f, -100.0f, 0.0f};
            expected.Normalize();
            EXPECT_NEAR(mesh->normal[i].x, expected.x, 1e-5f);
            EXPECT_NEAR(mesh->normal[i].y, expected.y, 1e-5f);
            EXPECT_NEAR(mesh->normal[i].z, expected.z, 1e-5f);
        }
    delete mesh;
}

TEST_F(ObjReaderTest, WeldComparesComponentValues) {
    // -0 equals +0; a corner without a texture index takes (0, 0) and welds with
    // a texture (0, 1 - 1).
    MeshData* mesh = Read("v 0 0 0\nv -0 0 -0\nv 1 0 0\nv 0 1 0\nvt 0 1\nf 1/1 3/1 4/1\nf 2 3 4\n");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->VertexCount(), 3u);
    delete mesh;
}

TEST_F(ObjReaderTest, CleanSplitsBowTiesAndUnsharesBackFaces) {
    // Two triangles touching at one vertex only: it becomes one per fan.
    MeshData* mesh = Read("v 0 0 0\nv 1 0 0\nv 0 1 0\nv -1 0 0\nv 0 -1 0\nf 1 2 3\nf 1 4 5\n");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->VertexCount(), 6u);
    delete mesh;
    // A triangle and its back: each side has its own vertices and its own
    // normal, which would otherwise cancel.
    mesh = Read("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->VertexCount(), 6u);
    EXPECT_TRUE(MeshInvariantsHold(*mesh));
    for (unsigned t = 0; t < 6; t += 3) {
        float side = mesh->normal[mesh->index[t]].y;
        EXPECT_EQ(fabsf(side), 1.0f);
        for (unsigned k = 1; k < 3; ++k)
            EXPECT_EQ(mesh->normal[mesh->index[t + k]].y, side);
    }
    EXPECT_EQ(mesh->normal[mesh->index[0]].y, -mesh->normal[mesh->index[3]].y);
    delete mesh;
}

TEST_F(ObjReaderTest, FailedStepsAreSkippedOrRefused) {
    using namespace Platform;
    const std::string text = std::string(TRIANGLE_VERTICES) + "f 1 2 3\nf 2 4 3\n";
    struct Case {
        DWORD operations;
        unsigned vertices;  // 0: refused with one Error line
        bool normals;       // area-weighted normals computed
    };
    const Case cases[] = {
        {D3DXMESH_FAULT_WELD, 4, true},  // the build welds the corners itself as it makes the mesh
        {D3DXMESH_FAULT_CLEAN, 4, false},
        {D3DXMESH_FAULT_OPTIMIZE, 4, true},  // the whole mesh, though it has no attribute table
        {D3DXMESH_FAULT_CREATE, 0, false},
        {D3DXMESH_FAULT_NORMALS, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operations);
        s_errors.clear();
        s_errorCount = 0;
        D3DXMeshInjectFault(c.operations, E_OUTOFMEMORY);
        MeshData* mesh = Read(text);
        TFArray<MeshData*> parts;
        if (c.operations != D3DXMESH_FAULT_CREATE)
            D3DXMeshInjectFault(c.operations | D3DXMESH_FAULT_SPLIT, E_OUTOFMEMORY);
        EXPECT_EQ(Read(text, &parts), nullptr);
        D3DXMeshInjectFault(0, D3D_OK);
        EXPECT_EQ(parts.Count(), 0u);  // the split failed, or the build before it
        if (!c.vertices) {
            EXPECT_EQ(mesh, nullptr);
            EXPECT_EQ(s_errorCount, 2);
            EXPECT_NE(s_errors.find(u"test.obj"), std::u16string::npos);
            continue;
        }
        EXPECT_EQ(s_errorCount, 1);  // the split form's
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(MeshInvariantsHold(*mesh));
        EXPECT_EQ(mesh->VertexCount(), c.vertices);
        EXPECT_EQ(mesh->index.Count(), 6u);
        EXPECT_EQ(mesh->normal[0].y, c.normals ? -1.0f : 0.0f);
        delete mesh;
    }
}

// A grid of n x n quads, (n + 1)^2 positions, each vertex used by up to six
// corners.
std::string Grid(unsigned n) {
    std::string text;
    char line[64];
    for (unsigned y = 0; y <= n; ++y)
        for (unsigned x = 0; x <= n; ++x) {
            snprintf(line, sizeof line, "v %u %u 0\n", x, y);
            text += line;
        }
    for (unsigned y = 0; y < n; ++y)
        for (unsigned x = 0; x < n; ++x) {
            unsigned a = y * (n + 1) + x + 1;
            snprintf(line, sizeof line, "f %u %u %u %u\n", a, a + 1, a + n + 2, a + n + 1);
            text += line;
        }
    return text;
}

TEST_F(ObjReaderTest, LargeMeshesSplitIntoParts) {
    const unsigned n = 264;  // 70 225 vertices
    std::string text = Grid(n);
    EXPECT_EQ(Read(text), nullptr);
    EXPECT_EQ(s_errorCount, 1);
    EXPECT_NE(s_errors.find(u"test.obj"), std::u16string::npos);

    TFArray<MeshData*> parts;
    EXPECT_EQ(Read(text, &parts), nullptr);
    ASSERT_GE(parts.Count(), 2u);
    unsigned triangles = 0;
    double area = 0;
    for (unsigned p = 0; p < parts.Count(); ++p) {
        const MeshData& part = *parts[p];
        EXPECT_TRUE(MeshInvariantsHold(part));
        EXPECT_EQ(part.fvf, 0x109u);
        EXPECT_LE(part.VertexCount(), 0xFFFFu);
        triangles += part.index.Count() / 3;
        for (unsigned i = 0; i < part.index.Count(); i += 3) {
            const Coord3f& a = part.position[part.index[i]];
            const Coord3f& b = part.position[part.index[i + 1]];
            const Coord3f& c = part.position[part.index[i + 2]];
            area += 0.5 * ((b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x));
        }
        delete parts[p];
    }
    EXPECT_EQ(triangles, 2 * n * n);
    EXPECT_DOUBLE_EQ(area, double(n) * n);  // every triangle, each once, same orientation
}

// A load's memory stays within a few times the meshes it leaves: measured in a child as
// the rise of its peak resident size, with the heap set up as the player's. 720 000
// triangles, normals computed: about 3.2 times the meshes; a build whose mesh calls held
// full copies and kept their freed blocks resident rose by 6.2 times.
TEST_F(ObjReaderTest, LoadPeaksWithinAFewTimesTheMesh) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks";
#endif
    char path[] = "/tmp/objpeakXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        const std::string text = Grid(600);
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    }
    close(fd);
    auto load = [&] {
        MemHeapCreate();
        const std::u16string name(path, path + strlen(path));
        TFArray<MeshData*> parts;
        rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        MeshLoadObj(name.c_str(), &parts);
        getrusage(RUSAGE_SELF, &after);
        size_t meshBytes = 0, triangles = 0;
        for (unsigned p = 0; p < parts.Count(); ++p) {
            const MeshData& part = *parts[p];
            meshBytes += part.position.Count() * sizeof(Coord3f) + part.normal.Count() * sizeof(Coord3f) +
                         part.texCoord[0].Count() * sizeof(Coord2f) + part.index.Count() * sizeof(u16);
            triangles += part.index.Count() / 3;
        }
        const double times = double(after.ru_maxrss - before.ru_maxrss) * 1024 / double(meshBytes ? meshBytes : 1);
        fprintf(stderr, "%zu triangles, meshes of %zu bytes, peak rose by %.2f times that\n", triangles, meshBytes, times);
        _exit(triangles == 2 * 600 * 600 && times < 4.5 ? 0 : 2);
    };
    EXPECT_EXIT(load(), ::testing::ExitedWithCode(0), "");
    unlink(path);
}

}  // namespace
