#include <gtest/gtest.h>

#include "Tools/Services/PythonBindings/Mesh/MeshData.h"
#include "Tools/Services/PythonBindings/Mesh/tests/MeshCheck.h"

namespace {

// Positions, normals, three texture sets, a basis and indices.
void Fill(MeshData* mesh, unsigned vertices) {
    for (unsigned i = 0; i < vertices; ++i) {
        mesh->position.Add({float(i), 1, 2});
        mesh->normal.Add({0, 0, float(i)});
        for (unsigned k = 0; k < 3; ++k)
            mesh->texCoord[k].Add({float(k), float(i)});
        mesh->index.Add(u16(i));
    }
    for (unsigned i = 0; i < 972; ++i)
        mesh->pcaBasis.Add(float(i) * 0.5f);
    mesh->fvf = GR_FVF_POSITION | GR_FVF_NORMAL | 0x700;
}

TEST(MeshDataTest, NewRecordIsEmpty) {
    MeshData mesh;
    EXPECT_EQ(mesh.fvf, 0u);
    MeshData other;
    EXPECT_TRUE(MeshEqual(mesh, other));
    EXPECT_EQ(mesh.position.Alloc() + mesh.pcaBasis.Alloc() + mesh.index.Alloc(), 0u);
}

TEST(MeshDataTest, AssignmentCopiesEverythingAndNeverShrinks) {
    MeshData source;
    Fill(&source, 30);
    MeshData copy;
    copy = source;
    EXPECT_TRUE(MeshEqual(copy, source));
    // A copy into empty arrays allocates exactly the source's counts.
    EXPECT_EQ(copy.position.Alloc(), 30u);
    EXPECT_EQ(copy.pcaBasis.Alloc(), 972u);

    // A smaller mesh keeps the larger allocations and takes the smaller counts.
    MeshData small;
    Fill(&small, 3);
    small.pcaBasis.SetCount(0);
    copy = small;
    EXPECT_TRUE(MeshEqual(copy, small));
    EXPECT_EQ(copy.position.Alloc(), 30u);
    EXPECT_EQ(copy.texCoord[2].Alloc(), 30u);
    EXPECT_EQ(copy.pcaBasis.Alloc(), 972u);
    EXPECT_EQ(copy.pcaBasis.Count(), 0u);

    // Self-assignment changes nothing.
    const Coord3f* data = copy.position.Ptr();
    MeshData& same = copy;
    copy = same;
    EXPECT_TRUE(MeshEqual(copy, small));
    EXPECT_EQ(copy.position.Ptr(), data);
}

}  // namespace
