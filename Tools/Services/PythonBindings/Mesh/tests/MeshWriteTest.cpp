// The OBJ and 3DS writers: their bytes, their limits, and OBJ round trips.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Core/Basics/Str.h"
#include "Tools/Services/PythonBindings/Mesh/MeshIo.h"
#include "Tools/Services/PythonBindings/Mesh/MeshWrite.h"
#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshCheck.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshLogTest.h"

namespace {

using MeshWriteTest = MeshLogTest;

// Two triangles on four vertices: (0 1 2) and (2 1 3).
void Quad(MeshData* mesh, bool normals, bool texCoords) {
    // Only the last point has a nonzero y, so the height shows up in one known place in the
    // written text.
    const Coord3f p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0.5f, 1}};
    for (unsigned i = 0; i < 4; ++i) {
        mesh->position.Add(p[i]);
        if (normals)
            mesh->normal.Add({0, -1, float(i) / 4});
        if (texCoords)
            mesh->texCoord[0].Add({float(i) / 4, 0.125f * float(i)});
    }
    // Both triangles run 1-2 in opposite directions, so they share that edge with one orientation.
    const u16 index[6] = {0, 1, 2, 2, 1, 3};
    mesh->index.Append(index, 6);
    // The flags name just the arrays filled above; a test that empties an array has to clear its
    // flag too.
    mesh->fvf = GR_FVF_POSITION | (normals ? GR_FVF_NORMAL : 0u) | (texCoords ? GR_FVF_TEXCOORD_0 : 0u);
}

TEST_F(MeshWriteTest, ObjTextOfTwoTriangles) {
    MeshData mesh;
    Quad(&mesh, false, false);
    TFArray<char> text;
    MeshObjText(mesh, &text);
    // A stored (x, y, z) is written as x, -z, -y, so (1, 0.5, 1) gives "1 -1 -0.5" and a negated
    // zero prints as -0.000000. Faces count from 1 and swap their last two corners, which makes (2
    // 1 3) into "3 4 2".
    const char expected[] =
        "o Mesh01\ng default\n"
        "v 0.000000 -0.000000 -0.000000\nv 1.000000 -0.000000 -0.000000\n"
        "v 0.000000 -1.000000 -0.000000\nv 1.000000 -1.000000 -0.500000\n"
        "f 1 3 2\nf 3 4 2\n";
    ASSERT_EQ(text.Count(), sizeof expected);  // with the one zero byte
    EXPECT_EQ(memcmp(text.Ptr(), expected, sizeof expected), 0) << text.Ptr();
}

TEST_F(MeshWriteTest, ObjFaceFormsFollowTheArrays) {
    struct Case {
        bool normals, texCoords;
        const char* face;
    };
    // The form with neither array is covered by the test above. With normals alone the empty
    // texture field keeps its place, hence the double slash.
    const Case cases[] = {
        {true, true, "f 1/1/1 3/3/3 2/2/2\n"},
        {false, true, "f 1/1 3/3 2/2\n"},
        {true, false, "f 1//1 3//3 2//2\n"},
    };
    for (const Case& c : cases) {
        MeshData mesh;
        Quad(&mesh, c.normals, c.texCoords);
        TFArray<char> text;
        MeshObjText(mesh, &text);
        EXPECT_NE(strstr(text.Ptr(), c.face), nullptr) << text.Ptr();
        EXPECT_EQ(strstr(text.Ptr(), "vn ") != nullptr, c.normals);
        EXPECT_EQ(strstr(text.Ptr(), "vt ") != nullptr, c.texCoords);
    }
}

// Returns the length stored with the first match of the id, or 0 if there is none. It scans byte
// by byte instead of walking the chunks, so payload bytes equal to the id would match as well. The
// bound of 6 is the id's two bytes plus the four of the length.
u32 ChunkLength(const TFArray<u8>& image, u16 id) {
    for (unsigned i = 0; i + 6 <= image.Count(); ++i)
        if (image[i] == u8(id) && image[i + 1] == u8(id >> 8)) {
            u32 length;
            memcpy(&length, image.Ptr() + i + 2, 4);
            return length;
        }
    return 0;
}

TEST_F(MeshWriteTest, ThreeDsChunks) {
    MeshData mesh;
    for (unsigned i = 0; i < 3; ++i) {
        mesh.position.Add({float(i), 2, 3});
        mesh.texCoord[0].Add({0.5f, float(i)});
    }
    const u16 index[3] = {0, 1, 2};
    mesh.index.Append(index, 3);
    mesh.fvf = GR_FVF_POSITION | GR_FVF_TEXCOORD_0;
    TFArray<u8> image;
    ASSERT_TRUE(Mesh3dsImage(mesh, &image));
    // Lengths include the 6-byte header: 6 + 2 for the count + 3 * 12 for the positions.
    EXPECT_EQ(ChunkLength(image, 0x4110), 44u);
    // One triangle: 6 + 2 + 8.
    EXPECT_EQ(ChunkLength(image, 0x4120), 16u);
    // 6 + 2 + 3 * 8 for the texture coordinates.
    EXPECT_EQ(ChunkLength(image, 0x4140), 32u);
    EXPECT_EQ(ChunkLength(image, 0x4150), 10u);
    // Two headers, "Mesh01" with its zero byte, then the four chunks: 121 bytes.
    const u32 object = 6 + 7 + 6 + 44 + 16 + 32 + 10;  // 0x4000 with its 0x4100
    EXPECT_EQ(ChunkLength(image, 0x4000), object);
    // The 12 bytes are two more enclosing headers, which makes 133 in all.
    EXPECT_EQ(ChunkLength(image, 0x4D4D), object + 12);
    EXPECT_EQ(image.Count(), object + 12);
    // The name follows three headers of 6 bytes.
    EXPECT_EQ(memcmp(image.Ptr() + 18, "Mesh01", 7), 0);

    mesh.texCoord[0].SetCount(0);
    mesh.fvf = GR_FVF_POSITION;
    // The same array is passed again: the count of 101 below shows that the earlier image is
    // replaced, not appended to.
    ASSERT_TRUE(Mesh3dsImage(mesh, &image));
    EXPECT_EQ(image.Count(), object + 12 - 32);
    EXPECT_EQ(ChunkLength(image, 0x4140), 0u);
    EXPECT_EQ(s_errorCount, 0);
}

TEST_F(MeshWriteTest, ThreeDsLimitsRefuseWithoutWriting) {
    auto path = std::filesystem::temp_directory_path() / ("mesh-3ds-" + std::to_string(getpid()) + ".3ds");
    std::u16string wide = path.u16string();
    MeshData big;
    // One more vertex than a 16-bit count can hold.
    big.position.SetCount(0x10000);
    big.fvf = GR_FVF_POSITION;
    MeshData manyTriangles;
    Quad(&manyTriangles, false, false);
    manyTriangles.index.SetCount(3 * 0x10000);
    // With every index 0, and so in range, only the number of triangles is left to refuse.
    memset(manyTriangles.index.Ptr(), 0, manyTriangles.index.Bytes());
    MeshData badIndex;
    Quad(&badIndex, false, false);
    // The quad's vertices are 0 to 3, so 4 is the first index out of range.
    badIndex.index[5] = 4;
    for (const MeshData* mesh : {&big, &manyTriangles, &badIndex}) {
        // Reset for each mesh, so that the count below is that of one refusal.
        s_errorCount = 0;
        EXPECT_FALSE(MeshSave(*mesh, wide.c_str()));
        EXPECT_EQ(s_errorCount, 1);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(MeshWriteTest, ObjRoundTripKeepsTheMesh) {
    // The upper-case extension must select the OBJ format for both saving and loading.
    auto path = std::filesystem::temp_directory_path() / ("mesh-obj-" + std::to_string(getpid()) + ".OBJ");
    std::u16string wide = path.u16string();
    MeshData mesh;
    Quad(&mesh, true, true);
    ASSERT_TRUE(MeshSave(mesh, wide.c_str()));
    MeshData* back = MeshLoad(wide.c_str());
    // Removed before the assertions, since a failing one leaves the test at once.
    std::filesystem::remove(path);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->VertexCount(), 4u);
    ASSERT_EQ(back->index.Count(), 6u);
    // Vertices may be reordered: each triangle must come back with the same
    // corners in the same cyclic order.
    auto same = [](const Coord3f& a, const Coord3f& b) {
        return fabsf(a.x - b.x) < 1e-6f && fabsf(a.y - b.y) < 1e-6f && fabsf(a.z - b.z) < 1e-6f;
    };
    for (unsigned t = 0; t < 6; t += 3) {
        bool found = false;
        for (unsigned u = 0; u < 6 && !found; u += 3)
            for (unsigned r = 0; r < 3 && !found; ++r) {
                bool all = true;
                for (unsigned k = 0; k < 3; ++k) {
                    // r rotates the corners read back: with r = 1, corners 0, 1, 2 are compared
                    // with 1, 2, 0. A triangle whose winding was reversed matches at no r.
                    unsigned a = mesh.index[t + k], b = back->index[u + (k + r) % 3];
                    all = all && same(mesh.position[a], back->position[b]) && same(mesh.normal[a], back->normal[b]) &&
                          fabsf(mesh.texCoord[0][a].x - back->texCoord[0][b].x) < 1e-6f &&
                          fabsf(mesh.texCoord[0][a].y - back->texCoord[0][b].y) < 1e-6f;
                }
                found = all;
            }
        EXPECT_TRUE(found) << "triangle " << t / 3;
    }
    delete back;
    // ".3ds" files are written but not read.
    auto threeDs = std::filesystem::temp_directory_path() / ("mesh-rt-" + std::to_string(getpid()) + ".3ds");
    ASSERT_TRUE(MeshSave(mesh, threeDs.u16string().c_str()));
    EXPECT_EQ(MeshLoad(threeDs.u16string().c_str()), nullptr);
    std::filesystem::remove(threeDs);
}

}  // namespace
