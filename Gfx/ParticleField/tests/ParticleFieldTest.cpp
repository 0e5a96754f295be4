// Particle fields written into their dynaset: corner vertices, the two triangles of each
// particle, and refusals that leave the dynaset as it was.
#include "Gfx/ParticleField/ParticleField.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Gives each test a new, empty field with its own dynaset. The helpers look the dynaset up by its
// handle and copy its contents out, so a test can hold one state against a later one.
class ParticleFieldTest : public testing::Test {
protected:
    void SetUp() override {
        GrDynasetStartup();
        // A failure here skips the test body but not TearDown, whose release accepts a field with
        // a null dynaset.
        ASSERT_TRUE(ParticleFieldInit(&m_field));
    }
    void TearDown() override { ParticleFieldRelease(&m_field); }

    CIGrAppDynaset* Dynaset() { return IGrDynasetFromHandle(m_field.dynaset); }
    std::vector<ParticleFieldVertex> Vertices() {
        std::vector<ParticleFieldVertex> out(Dynaset()->GetVertexCount());
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!out.empty())
            std::memcpy(out.data(), Dynaset()->m_vertex.Ptr(), out.size() * sizeof(ParticleFieldVertex));
        return out;
    }
    std::vector<u16> Indices() {
        const CIGrAppDynaset* d = Dynaset();
        return std::vector<u16>(d->m_index.Ptr(), d->m_index.Ptr() + d->GetIndexCount());
    }

    ParticleField m_field{};
};

TEST_F(ParticleFieldTest, EachParticleIsFourCornersAndTwoTriangles) {
    EXPECT_EQ(Dynaset()->GetVertexFvf(), 785u);
    EXPECT_EQ(Dynaset()->m_stride, 32u);
    // Values differ by particle so that a mix-up shows: particle 2 has position (2, 4, -1), size
    // (2.5, 0.25) and colour 0x80FF0002.
    for (u32 i = 0; i < 3; ++i)
        ParticleFieldAdd(&m_field, {float(i), 2.0f * i, -1.0f}, {0.5f + i, 0.25f}, 0x80FF0000u + i);
    ASSERT_TRUE(ParticleFieldUpdate(&m_field));
    EXPECT_EQ(Indices(), (std::vector<u16>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11}));
    const std::vector<ParticleFieldVertex> vertices = Vertices();
    ASSERT_EQ(vertices.size(), 12u);
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (u32 v = 0; v < 12; ++v) {
        // Vertex 6, for example, belongs to particle 1 and is its corner 2, (0, 1).
        const u32 i = v / 4;
        EXPECT_EQ(vertices[v].position.x, float(i));
        EXPECT_EQ(vertices[v].position.y, 2.0f * i);
        EXPECT_EQ(vertices[v].position.z, -1.0f);
        EXPECT_EQ(vertices[v].diffuse, 0x80FF0000u + i);
        EXPECT_EQ(vertices[v].corner.x, corners[v % 4][0]);
        EXPECT_EQ(vertices[v].corner.y, corners[v % 4][1]);
        EXPECT_EQ(vertices[v].size.x, 0.5f + i);
        EXPECT_EQ(vertices[v].size.y, 0.25f);
    }
}

TEST_F(ParticleFieldTest, TheUnrolledLoopWritesEveryCountAsTheOneByOneLoop) {
    std::vector<ParticleFieldParticle> particles(11);
    for (u32 i = 0; i < 11; ++i)
        particles[i] = {{float(i), 1, 2}, {3, float(i)}, i * 0x01010101u};
    // Counts 0 to 11 pair zero, one and two rounds of the four-particle loop with each remainder
    // from 0 to 3.
    for (u32 count = 0; count <= 11; ++count) {
        // The spare vertex at the end keeps its 0xAB fill unless a write runs past 4 * count, and
        // the comparison below includes it.
        std::vector<ParticleFieldVertex> unrolled(4 * count + 1), single(4 * count + 1);
        std::memset(unrolled.data(), 0xAB, unrolled.size() * sizeof(ParticleFieldVertex));
        std::memset(single.data(), 0xAB, single.size() * sizeof(ParticleFieldVertex));
        ParticleFieldWriteVertices(particles.data(), count, unrolled.data());
        // A count of 1 never enters the four-particle loop, so this side is written by the
        // one-by-one loop alone.
        for (u32 i = 0; i < count; ++i)
            ParticleFieldWriteVertices(&particles[i], 1, &single[4 * i]);
        EXPECT_EQ(std::memcmp(unrolled.data(), single.data(), unrolled.size() * sizeof(ParticleFieldVertex)), 0)
            << count;
    }
}

TEST_F(ParticleFieldTest, ClearThenUpdateEmptiesTheDynasetAndKeepsTheMemory) {
    for (u32 i = 0; i < 5; ++i)
        ParticleFieldAdd(&m_field, {0, 0, 0}, {1, 1}, 0);
    ASSERT_TRUE(ParticleFieldUpdate(&m_field));
    const ParticleFieldParticle* memory = m_field.particles.Ptr();
    ParticleFieldClear(&m_field);
    // The same pointer after the clear shows that the array kept its allocation.
    EXPECT_EQ(m_field.particles.Ptr(), memory);
    ASSERT_TRUE(ParticleFieldUpdate(&m_field));
    EXPECT_EQ(Dynaset()->GetVertexCount(), 0u);
    EXPECT_EQ(Dynaset()->GetIndexCount(), 0u);
}

TEST_F(ParticleFieldTest, FieldsTooLargeForSixteenBitIndicesLeaveTheDynasetAsItWas) {
    // Fills the field to exactly its limit, 16384 particles with 65536 vertices, which must still
    // be accepted.
    for (u32 i = 0; i < PARTICLE_FIELD_MAX_PARTICLES; ++i)
        ParticleFieldAdd(&m_field, {float(i), 0, 0}, {1, 1}, 0);
    ASSERT_TRUE(ParticleFieldUpdate(&m_field));
    const std::vector<u16> indices = Indices();
    ASSERT_EQ(indices.size(), 6u * PARTICLE_FIELD_MAX_PARTICLES);
    // The last index is corner 3 of particle 16383: 4 * 16383 + 3 = 65535.
    EXPECT_EQ(indices.back(), 65535u);
    // One particle more would start at vertex 65536, which wraps to 0 in 16 bits.
    ParticleFieldAdd(&m_field, {0, 0, 0}, {1, 1}, 0);
    EXPECT_FALSE(ParticleFieldUpdate(&m_field));
    EXPECT_EQ(Dynaset()->GetVertexCount(), 4u * PARTICLE_FIELD_MAX_PARTICLES);
    // Comparing the whole list, not just its length, shows that the refused update rewrote no
    // index.
    EXPECT_EQ(Indices(), indices);
}

}  // namespace
