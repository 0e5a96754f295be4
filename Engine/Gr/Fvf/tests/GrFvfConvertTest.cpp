// Vertex-format conversion: the registered converters, the generic path, transforms and
// the handling of indices without a matrix.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/Platform/Linux/Standalone/Error.h"
#include "Engine/Gr/GrFvfInternal.h"
#include "GrFvfTestLog.h"

namespace {

// Checks vertex-format conversion in a chain: ReferenceConvert, a slow scalar version of the
// rules, judges FvfConvertGeneric, and FvfConvertGeneric then judges the registered converters
// byte for byte. RandomVertices and RandomMatrices supply seeded data for both stages, so a
// failure repeats with the same bytes. The later tests go through ConvertFvf and GrFvfConvert with
// small inputs worked out by hand, and use the fixture's captured log to count warnings and
// errors. The death tests at the end run caller errors in child processes and match the text of
// the assertion report.
class GrFvfConvertTest : public GrFvfLogTest {};

// Vertices of any format with plausible field contents: unit-range floats, random
// colours and frames, weights, and indices below matrixCount.
std::vector<u8> RandomVertices(u32 fvf, u32 count, u32 matrixCount, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // The size is exact, so the cursor must advance by the size of each field that is present and
    // ends at the end of the block. For pn1 (0x109) and 4 vertices that is 32 * 4 = 128 bytes.
    std::vector<u8> bytes(static_cast<size_t>(GrFvfGetStride(fvf)) * count);
    u8* at = bytes.data();
    auto floats = [&](unsigned n) {
        for (unsigned i = 0; i < n; ++i, at += 4) {
            float f = unit(random);
            memcpy(at, &f, 4);
        }
    };
    // Raw 32-bit patterns for fields that are bytes or packed words rather than floats. Four
    // weights made this way need not sum to 255, so the blend is also exercised with unnormalised
    // weights.
    auto words = [&](unsigned n) {
        for (unsigned i = 0; i < n; ++i, at += 4) {
            u32 w = static_cast<u32>(random());
            memcpy(at, &w, 4);
        }
    };
    for (u32 v = 0; v < count; ++v) {
        // Fields lie in memory in ascending bit order, so walking the bits upwards writes them at
        // their right offsets without computing any.
        for (u32 bit = 0; bit < GR_FVF_FIELDS; ++bit) {
            const u32 field = 1u << bit;
            if (!(fvf & field))
                continue;
            if (field == GR_FVF_WEIGHTS || field == GR_FVF_DIFFUSE || field == GR_FVF_TANGENT_FRAME) {
                words(GR_FVF_FIELD_SIZE[bit] / 4);
            } else if (field == GR_FVF_GROUP && (fvf & GR_FVF_WEIGHTS)) {
                // Next to weights the group field holds four one-byte matrix indices, one for each
                // weight, instead of a single 32-bit group.
                for (int k = 0; k < 4; ++k)
                    *at++ = static_cast<u8>(random() % matrixCount);
            } else if (field == GR_FVF_GROUP) {
                // A lone group is a whole u32. ReferenceConvert reads just its first byte, which
                // is enough because the values here stay below the small matrixCount.
                const u32 group = static_cast<u32>(random() % matrixCount);
                memcpy(at, &group, 4);
                at += 4;
            } else {
                floats(GR_FVF_FIELD_SIZE[bit] / 4);
            }
        }
    }
    return bytes;
}

// Fills the twelve elements with values from -2 to 2, so the matrices are neither orthogonal nor
// of unit scale. Transformed vectors therefore leave the -1 to 1 range, and the conversions must
// still agree on them.
std::vector<GrMatrix> RandomMatrices(u32 count, std::mt19937& random) {
    std::uniform_real_distribution<float> range(-2.0f, 2.0f);
    std::vector<GrMatrix> matrices(count);
    for (GrMatrix& m : matrices) {
        for (float& e : m.m_rows.m)
            e = range(random);
        m.m_flags = GR_MATRIX_ROTATE | GR_MATRIX_SCALE;
    }
    return matrices;
}

// Builds a matrix from twelve elements given row by row: three factors and then the translation of
// that row. Rows({1, 0, 0, 4, ...}) thus maps x to x + 4. A shorter list would leave the remaining
// elements as the constructor left them.
GrMatrix Rows(std::initializer_list<float> elements) {
    GrMatrix m;
    std::copy(elements.begin(), elements.end(), m.m_rows.m);
    m.m_flags = GR_MATRIX_ROTATE;
    return m;
}

// ---- The generic path against a plain reading of the rules -------------------------

// Field by field, offsets summed from the formats, one scalar operation at a time in
// the order the rules give. Indices without a matrix use matrix 0.
std::vector<u8> ReferenceConvert(u32 destFvf, u32 sourceFvf, bool mode, const std::vector<u8>& source, u32 count,
                                 const GrMatrix* matrices, u32 matrixCount) {
    // Field sizes in bit order, written out here rather than taken from GR_FVF_FIELD_SIZE, so that
    // a wrong entry in that table shows up as a mismatch.
    const u32 sizes[16] = {12, 4, 4, 12, 4, 12, 12, 12, 8, 8, 8, 8, 8, 8, 8, 8};
    // Sums the sizes of the fields present below the given bit. For 0x10D and bit 3 that is 12 + 4
    // = 16; with bit 16 the sum covers the whole format and is the stride.
    auto offset = [&](u32 fvf, u32 bit) {
        u32 sum = 0;
        for (u32 b = 0; b < bit; ++b)
            sum += (fvf >> b & 1) * sizes[b];
        return sum;
    };
    // An index at or past matrixCount falls back to matrix 0, so at least one matrix must exist
    // whenever mode is set.
    auto matrix = [&](u32 index) { return (index < matrixCount ? matrices[index] : matrices[0]).m_rows.m; };
    auto readFloats = [](const u8* at, float* out) { memcpy(out, at, 12); };
    // Maps a component from -1..1 into the range 1..2, where the float exponent is constant and
    // the top mantissa byte is a linear scale. The factor is slightly under 0.5: with exactly 0.5
    // a component of 1 would reach 2.0, whose mantissa is zero, and pack as 0x00 instead of 0xFF.
    // 0 becomes 1.5 and gives 0x80, and -1 gives 0x00. The first component ends up in bits 16-23.
    auto pack = [](const float* v) {
        u32 word = 0;
        for (int k = 0; k < 3; ++k) {
            const float f = v[k] * std::bit_cast<float>(0x3EFFFFF0u) + 1.5f;
            word = word << 8 | (std::bit_cast<u32>(f) >> 15 & 0xFF);
        }
        return word;
    };
    const u32 sourceStride = offset(sourceFvf, 16), destStride = offset(destFvf, 16);
    std::vector<u8> out(static_cast<size_t>(destStride) * count);
    for (u32 v = 0; v < count; ++v) {
        const u8* sv = source.data() + static_cast<size_t>(v) * sourceStride;
        u8* dv = out.data() + static_cast<size_t>(v) * destStride;
        // One 3x4 matrix per vertex, row by row; it is filled and read only when mode is set.
        float m[12];
        if (mode && (sourceFvf & GR_FVF_WEIGHTS)) {
            const u8* weights = sv + offset(sourceFvf, 1);
            // Blends the four matrices element by element before any vertex data is touched, so
            // position and vectors of one vertex share the same blended matrix.
            for (int e = 0; e < 12; ++e) {
                m[e] = 0;
                for (int k = 0; k < 4; ++k) {
                    // The order of the products matters: weight times 1/255 first, then the matrix
                    // element. Another grouping can round differently, and the results are
                    // compared as bytes.
                    const float term = static_cast<float>(weights[k]) * (1.0f / 255.0f) * matrix(weights[4 + k])[e];
                    // The first term is assigned rather than added to zero, since adding 0 would
                    // turn a negative zero into a positive one and change the bits.
                    m[e] = k ? m[e] + term : term;
                }
            }
        } else if (mode) {
            // A source without a group field takes matrix 0.
            const u32 group = (sourceFvf & GR_FVF_GROUP) ? sv[offset(sourceFvf, 2)] : 0;
            memcpy(m, matrix(group), sizeof(m));
        }
        // Source vectors as the frame packing sees them (transformed in mode 1).
        float vectors[3][3];
        // Bits of normal, tangent and bitangent, in the order in which the three frame words are
        // written.
        const u32 vectorBits[3] = {3, 5, 6};
        for (int i = 0; i < 3; ++i) {
            float raw[3] = {0, 0, 0};
            if (sourceFvf >> vectorBits[i] & 1)
                readFloats(sv + offset(sourceFvf, vectorBits[i]), raw);
            // Directions use only the 3x3 part, so translation never reaches them, and the result
            // is not normalised afterwards.
            for (int r = 0; r < 3; ++r)
                vectors[i][r] = mode ? m[4 * r] * raw[0] + m[4 * r + 1] * raw[1] + m[4 * r + 2] * raw[2] : raw[r];
        }
        // The cases run from special to general: transformed position, vectors, a frame that must
        // be built, a plain copy, and zeros for a field the source lacks. A position with mode off
        // falls through to the plain copy.
        for (u32 bit = 0; bit < 16; ++bit) {
            const u32 field = 1u << bit;
            if (!(destFvf & field))
                continue;
            u8* dst = dv + offset(destFvf, bit);
            const u8* src = sv + offset(sourceFvf, bit);
            const bool inSource = sourceFvf & field;
            if (field == GR_FVF_POSITION && mode && inSource) {
                float p[3], t[3];
                readFloats(src, p);
                for (int r = 0; r < 3; ++r)
                    t[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
                memcpy(dst, t, 12);
            } else if ((bit == 3 || bit == 5 || bit == 6) && inSource) {
                // Turns the bit into an index of vectors: 3 gives 0, 5 gives 1 and 6 gives 2.
                memcpy(dst, vectors[bit == 3 ? 0 : bit - 4], 12);
            } else if (field == GR_FVF_TANGENT_FRAME && !inSource) {
                u32 frame[3] = {0, 0, 0};
                // 0x68 is normal, tangent and bitangent together (8 + 0x20 + 0x40). If one of them
                // is missing, the frame stays three zero words rather than being packed from part
                // of the vectors.
                if ((sourceFvf & 0x68) == 0x68)
                    for (int i = 0; i < 3; ++i)
                        frame[i] = pack(vectors[i]);
                memcpy(dst, frame, 12);
            } else if (inSource) {
                memcpy(dst, src, sizes[bit]);
            } else {
                memset(dst, 0, sizes[bit]);
            }
        }
    }
    return out;
}

// Draws random format pairs until 400 legal ones have been compared; rejected pairs do not count.
// The fixed seed makes the sequence of pairs repeatable.
TEST_F(GrFvfConvertTest, GenericPathFollowsTheRulesForRandomFormatPairs) {
    std::mt19937 random(51);
    const std::vector<GrMatrix> matrices = RandomMatrices(3, random);
    int checked = 0;
    while (checked < 400) {
        // Formats with position, as geometry always has, and a skinned source now and then.
        const u32 destFvf = (static_cast<u32>(random()) & 0xFFFF) | GR_FVF_POSITION;
        u32 sourceFvf = (static_cast<u32>(random()) & 0xFFFF) | GR_FVF_POSITION;
        if (random() % 4 == 0)
            sourceFvf |= GR_FVF_WEIGHTS | GR_FVF_GROUP;
        // A grouped source into an ungrouped destination drops the group, so its matrices have to
        // be applied even when no transform was drawn.
        const bool mode = random() % 2 || ((sourceFvf & GR_FVF_GROUP) && !(destFvf & GR_FVF_GROUP));
        // A transforming conversion may not keep a group field or keep weights, because the
        // matrices they select have already been applied.
        if (mode && ((destFvf & GR_FVF_GROUP) || ((sourceFvf & GR_FVF_WEIGHTS) && (destFvf & GR_FVF_WEIGHTS))))
            continue;
        // Weights without a group field have no indices to pick matrices with.
        if (mode && (sourceFvf & GR_FVF_WEIGHTS) && !(sourceFvf & GR_FVF_GROUP))
            continue;
        ++checked;
        const u32 count = 1 + static_cast<u32>(random() % 4);
        // Indices up to 4 with 3 matrices: some have no matrix.
        const std::vector<u8> source = RandomVertices(sourceFvf, count, 5, random);
        // The fill makes a byte that the conversion forgets to write visible, including one that
        // should have been zeroed.
        std::vector<u8> out(static_cast<size_t>(GrFvfGetStride(destFvf)) * count, 0xA5);
        FvfConvertGeneric(out.data(), destFvf, source.data(), sourceFvf, count, matrices.data(), 3, mode);
        // Compares bytes, not floats with a tolerance, so both sides must perform the same
        // operations in the same order.
        ASSERT_EQ(out, ReferenceConvert(destFvf, sourceFvf, mode, source, count, matrices.data(), 3))
            << std::hex << sourceFvf << " to " << destFvf << " mode " << mode;
    }
}

// ---- The registered converters ----------------------------------------------------------

struct FvfTriple {
    u32 dest, source, transform;
};

// The converters a program linking engine_gr_fvf must find.
const FvfTriple FVF_REGISTERED[] = {
    {0x1, 0x9, 0},     {0x9, 0x1, 0},     {0x9, 0xD, 1},     {0x101, 0x109, 0}, {0x109, 0x101, 0},
    {0x109, 0x109, 1}, {0x101, 0x105, 1}, {0x109, 0x10D, 1}, {0x301, 0x309, 0}, {0x309, 0x301, 0},
    {0x309, 0x309, 1}, {0x309, 0x30D, 1}, {0x701, 0x709, 0}, {0x709, 0x701, 0}, {0x709, 0x709, 1},
    {0x709, 0x70D, 1}, {0xF01, 0xF09, 0}, {0xF09, 0xF01, 0}, {0xF09, 0xF09, 1}, {0xF09, 0xF0D, 1},
    {0x9, 0x109, 0},   {0x9, 0x309, 0},   {0x9, 0x709, 0},   {0x9, 0xF09, 0},   {0x9, 0x10D, 1},
    {0x9, 0x30D, 1},   {0x9, 0x70D, 1},   {0x9, 0xF0D, 1},   {0x709, 0x109, 0}, {0x709, 0x309, 0},
    {0x109, 0x309, 0}, {0x709, 0x109, 1}, {0x709, 0x309, 1}, {0x109, 0x309, 1}, {0x181, 0x169, 0},
    {0x381, 0x369, 0}, {0x381, 0x36D, 1}, {0x385, 0x36D, 0}, {0x781, 0x769, 0}, {0x781, 0x76D, 1},
    {0x785, 0x76D, 0}, {0xF81, 0xF6D, 1}, {0xF85, 0xF6D, 0}, {0xF81, 0xF69, 0},
};

// Walks the registry and expects the table's entries in the same order, which is the order of the
// bases of the converter set. A spy converter alive at this point would be an extra entry and fail
// the test.
TEST(GrFvfRegistry, HoldsExactlyTheListedConvertersInOrder) {
    const CFvfRegistry& registry = FvfConverterRegistry();
    size_t i = 0;
    for (const CFvfInterface* c = registry.Head(); c; c = registry.Next(c), ++i) {
        // Stops the test before an extra converter makes the index run past the table.
        ASSERT_LT(i, std::size(FVF_REGISTERED));
        EXPECT_EQ(c->m_destFvf, FVF_REGISTERED[i].dest) << i;
        EXPECT_EQ(c->m_sourceFvf, FVF_REGISTERED[i].source) << i;
        EXPECT_EQ(c->m_transform, FVF_REGISTERED[i].transform) << i;
    }
    // Catches converters missing at the end, which the loop alone would not notice.
    EXPECT_EQ(i, std::size(FVF_REGISTERED));
    // Pins the hash for one key; the terms fold to 0x302, and 0x21A is the source format 0x10D
    // shifted left by one.
    EXPECT_EQ(CFvfHashKey(0x109, 0x10D, 1).GetHash(), 0x109u ^ 0x10u ^ 0x21Au ^ 1u);
}

// Instantiated once for each row of FVF_REGISTERED, so each converter passes or fails under its
// own name.
class GrFvfConverterTest : public testing::TestWithParam<FvfTriple> {};

TEST_P(GrFvfConverterTest, EqualsTheGenericPathBitForBitAndWritesOnlyItsSpan) {
    const FvfTriple t = GetParam();
    // Asks the registry directly. Going through ConvertFvf would hide a missing converter, because
    // the generic path would quietly give the right bytes.
    const CFvfInterface* converter = FvfConverterRegistry().Find(CFvfHashKey(t.dest, t.source, t.transform));
    ASSERT_NE(converter, nullptr);
    // The seed depends only on the triple, so a case sees the same data whether it runs alone or
    // with the others.
    std::mt19937 random(t.dest * 65599u + t.source * 31u + t.transform);
    const u32 matrixCount = 5, count = 37, first = 3;
    const std::vector<GrMatrix> matrices = RandomMatrices(matrixCount, random);
    // Indices stay below matrixCount here; the handling of bad ones has its own test.
    const std::vector<u8> source = RandomVertices(t.source, count, matrixCount, random);
    const size_t stride = GrFvfGetStride(t.dest);
    // Room for `first` vertices before and two after, filled with a pattern.
    std::vector<u8> fast((first + count + 2) * stride, 0xCD), generic = fast, before = fast;

    u8* start = fast.data() + first * stride;
    // The second argument must be exactly the end of the written span, since the converter asserts
    // that its walk stops there.
    converter->Convert(start, start + count * stride, source.data(), count, matrices.data(), matrixCount);
    FvfConvertGeneric(generic.data() + first * stride, t.dest, source.data(), t.source, count, matrices.data(),
                      matrixCount, t.transform);
    // The whole buffers are compared, guard vertices included, so a stray write by only one of the
    // two paths fails here as well.
    EXPECT_EQ(fast, generic);
    // Compares the guards with the untouched pattern, which also catches a stray write that both
    // paths share.
    EXPECT_EQ(memcmp(fast.data(), before.data(), first * stride), 0);
    EXPECT_EQ(memcmp(fast.data() + (first + count) * stride, before.data(), 2 * stride), 0);

    // Nothing to convert writes nothing.
    converter->Convert(before.data(), before.data(), source.data(), 0, matrices.data(), matrixCount);
    EXPECT_EQ(before, std::vector<u8>(before.size(), 0xCD));
}

// Yields names such as pin1_to_pn1_transformed. GoogleTest needs unique names of letters, digits
// and underscores. The format text shows only the highest texture set, so two formats that differ
// just in lower sets would clash if both were added to the table.
std::string TripleName(const testing::TestParamInfo<FvfTriple>& info) {
    char dest[GR_FVF_MAX_TEXT], source[GR_FVF_MAX_TEXT];
    GrFvfGetText(dest, GR_FVF_MAX_TEXT, info.param.dest);
    GrFvfGetText(source, GR_FVF_MAX_TEXT, info.param.source);
    return std::string(source) + "_to_" + dest + (info.param.transform ? "_transformed" : "");
}

INSTANTIATE_TEST_SUITE_P(Registered, GrFvfConverterTest, testing::ValuesIn(FVF_REGISTERED), TripleName);

// ---- Dispatch ------------------------------------------------------------------------

// Records that the registry handed it a conversion.
class CSpyConverter final : public CFvfInterface {
public:
    // The base constructor is what makes the object known to the registry, so a spy can be found
    // as soon as it is declared.
    CSpyConverter(u32 dest, u32 source, u32 transform) : CFvfInterface(dest, source, transform) {}
    // Writes nothing and only counts, so the destination keeps its earlier contents when a spy is
    // chosen. The count is mutable because Convert is const.
    void Convert(u8*, const u8*, const u8*, u32, const GrMatrix*, u32) const override { ++m_calls; }
    mutable int m_calls = 0;
};

TEST_F(GrFvfConvertTest, EqualFormatsWithoutTransformAreABlockCopyWithoutLookup) {
    // This spy matches the first conversion exactly; its zero count shows that equal formats never
    // got as far as a lookup.
    CSpyConverter same(0x109, 0x109, 0);
    CSpyConverter other(0x111, 0x109, 0);
    std::mt19937 random(7);
    const std::vector<u8> source = RandomVertices(0x109, 4, 1, random);
    // Two pn1 vertices of 32 bytes in front of the four that are converted, which is why the copy
    // is expected at byte 64.
    std::vector<u8> dest(6 * 32, 0);
    ConvertFvf(dest.data(), 2, 0x109, source.data(), 0x109, 4, nullptr, 0, false);
    EXPECT_EQ(memcmp(dest.data() + 64, source.data(), source.size()), 0);
    EXPECT_EQ(same.m_calls, 0);
    // A registered key is found and used.
    GrFvfConvert(dest.data(), 0x111, source.data(), 0x109, 4, nullptr, 0);
    EXPECT_EQ(other.m_calls, 1);
    // A missing converter would have logged a performance warning, so an empty log confirms that
    // the spy was taken.
    EXPECT_TRUE(Lines().empty());
}

TEST_F(GrFvfConvertTest, TransformUsesMatrixZeroAndGroupedSourcesTheirGroupsMatrix) {
    // Integer entries keep every product exact, whatever the order of the sums.
    const GrMatrix matrices[2] = {
        Rows({0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 2, 30}),
        Rows({2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 1, 3}),
    };
    // The structs mirror the formats byte for byte: Pn1 is 0x109 with 32 bytes and Pin1 is 0x10D
    // with 36.
    struct Pn1 {
        float p[3], n[3], uv[2];
    };
    struct Pin1 {
        float p[3];
        u32 group;
        float n[3], uv[2];
    };
    const Pin1 grouped[2] = {{{1, 2, 3}, 0, {1, 0, 0}, {5, 6}}, {{1, 2, 3}, 1, {0, 1, 0}, {7, 8}}};
    // Matrix 0 takes (1, 2, 3) to (-2 + 10, 1 + 20, 2 * 3 + 30) = (8, 21, 36). Matrix 1 gives (2 +
    // 1, 3 * 2 + 2, 3 + 3) = (3, 8, 6). The second normal becomes (0, 3, 0): scaled, without
    // translation and not brought back to unit length.
    const Pn1 expected[2] = {{{8, 21, 36}, {0, 1, 0}, {5, 6}}, {{3, 8, 6}, {0, 3, 0}, {7, 8}}};
    Pn1 out[2];
    // Flag 0: a grouped source into an ungrouped destination still transforms.
    GrFvfConvert(out, 0x109, grouped, 0x10D, 2, matrices, 2);
    EXPECT_EQ(memcmp(out, expected, sizeof(out)), 0);
    // The generic path agrees with the registered one.
    memset(out, 0, sizeof(out));
    FvfConvertGeneric(reinterpret_cast<u8*>(out), 0x109, reinterpret_cast<const u8*>(grouped), 0x10D, 2, matrices, 2,
                      1);
    EXPECT_EQ(memcmp(out, expected, sizeof(out)), 0);

    // pn1 to pn1 with the transform flag: matrix 0 for every vertex.
    const Pn1 plain = {{1, 2, 3}, {1, 0, 0}, {5, 6}};
    // Destination index 1 puts the result into out[1]. The input equals the first grouped vertex,
    // so the same expected values apply.
    ConvertFvf(out, 1, 0x109, &plain, 0x109, 1, matrices, 2, true);
    EXPECT_EQ(memcmp(&out[1], &expected[0], sizeof(Pn1)), 0);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(GrFvfConvertTest, NoConverterZeroesMissingFieldsAndWarnsOnce) {
    const float position[3] = {1, 2, 3};
    std::vector<u8> out(56, 0xEE);
    // The same conversion runs twice to show that the warning is not repeated.
    for (int i = 0; i < 2; ++i)
        GrFvfConvert(out.data(), 0x169, position, 0x1, 1, nullptr, 0);
    EXPECT_EQ(memcmp(out.data(), position, 12), 0);
    // pntb1 has 56 bytes and the source supplies only the first 12, so the other 44 must be
    // cleared of the 0xEE fill.
    EXPECT_EQ(std::vector<u8>(out.begin() + 12, out.end()), std::vector<u8>(44, 0));
    const std::vector<std::u16string> warnings = LinesOf(LOG_TYPE_PERF);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], u"ConvertFvf(): No fast path for conversion from 'p' to 'pntb1' transform false");
}

// ---- Fields under transform --------------------------------------------------------------

TEST_F(GrFvfConvertTest, SkinningUsesTheWeightsAsStored) {
    // p w i: 20 bytes.
    struct Skinned {
        float p[3];
        u8 weights[4];
        u8 indices[4];
    };
    GrMatrix matrices[2];
    matrices[0].Identity();
    // Differs from the identity only by a shift of 4 in x, so x alone tells how much of matrix 1
    // went into the blend.
    matrices[1] = Rows({1, 0, 0, 4, 0, 1, 0, 0, 0, 0, 1, 0});
    const Skinned vertices[3] = {
        {{1, 2, 3}, {0, 0, 0, 0}, {0, 1, 0, 1}},      // no weight: the origin
        {{1, 2, 3}, {255, 255, 0, 0}, {0, 0, 1, 1}},  // weights sum to 2: twice the point
        {{1, 2, 3}, {0, 255, 0, 0}, {0, 1, 0, 0}},    // all of matrix 1
    };
    float out[3][3];
    ConvertFvf(out, 0, GR_FVF_POSITION, vertices, 0x7, 3, matrices, 2, true);
    // The factor a full weight really has after rounding, computed the same way as in the
    // conversion.
    const float w = 255.0f * (1.0f / 255.0f);
    // Exact zeros: with four zero weights the translation is blended away along with the rest.
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[0][1], 0.0f);
    EXPECT_EQ(out[0][2], 0.0f);
    EXPECT_FLOAT_EQ(out[1][0], 2.0f);
    EXPECT_FLOAT_EQ(out[1][1], 4.0f);
    EXPECT_FLOAT_EQ(out[1][2], 6.0f);
    // x is 1 + 4 = 5 under matrix 1, which is picked by the second weight and the second index.
    EXPECT_FLOAT_EQ(out[2][0], 5.0f * w);
    EXPECT_FLOAT_EQ(out[2][1], 2.0f * w);
}

TEST_F(GrFvfConvertTest, TangentFramesArePackedFromAllThreeVectorsOrKept) {
    // A quarter turn about z: (1, 0, 0) -> (0, 1, 0), (0, 1, 0) -> (-1, 0, 0).
    const GrMatrix turn = Rows({0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0});
    struct Pntb {
        float p[3], n[3], t[3], b[3];
    };
    const Pntb frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    u32 out[6];  // p f: 24 bytes

    ConvertFvf(out, 0, 0x81, &frame, 0x69, 1, &turn, 1, true);
    // The vector is turned first and packed afterwards: components 0, 1, 0 become the bytes 80,
    // FF, 80.
    EXPECT_EQ(out[3], 0x0080FF80u);  // normal now (0, 1, 0)
    EXPECT_EQ(out[4], 0x00008080u);  // tangent now (-1, 0, 0)
    EXPECT_EQ(out[5], 0x008080FFu);  // bitangent stays (0, 0, 1)
    ConvertFvf(out, 0, 0x81, &frame, 0x69, 1, nullptr, 0, false);
    // Without the transform the normal (1, 0, 0) is packed as it is.
    EXPECT_EQ(out[3], 0x00FF8080u);

    // Without a bitangent the frame is three zero words.
    memset(out, 0xFF, sizeof(out));
    ConvertFvf(out, 0, 0x81, &frame, 0x29, 1, nullptr, 0, false);  // p n t
    EXPECT_EQ(out[3] | out[4] | out[5], 0u);

    // A frame in both formats passes a transform unchanged.
    const u32 packed[6] = {0, 0, 0, 0x11223344, 0x55667788, 0x99AABBCC};
    // A packed frame is copied and not turned, even though the matrix would change the vectors it
    // was made from.
    ConvertFvf(out, 0, 0x81, packed, 0x81, 1, &turn, 1, true);
    EXPECT_EQ(memcmp(out + 3, packed + 3, 12), 0);
}

// ---- Indices without a matrix --------------------------------------------------------

TEST_F(GrFvfConvertTest, AnIndexBeyondTheMatricesUsesMatrixZeroWithOneErrorPerCall) {
    // The matrices differ only in their x shift, so a point at x = 1 lands on 101 with matrix 0
    // and on 201 with matrix 1.
    const GrMatrix matrices[2] = {
        Rows({1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0}),
        Rows({1, 0, 0, 200, 0, 1, 0, 0, 0, 0, 1, 0}),
    };
    struct Pi1 {
        float p[3];
        u32 group;
        float uv[2];
    };
    // Two bad groups, 7 and 9, surround a good one. Only the first may be reported, and the vertex
    // in between must still get its own matrix.
    const Pi1 grouped[3] = {{{1, 0, 0}, 7, {0, 0}}, {{1, 0, 0}, 1, {0, 0}}, {{1, 0, 0}, 9, {0, 0}}};
    struct Skinned {
        float p[3];
        u8 weights[4];
        u8 indices[4];
    };
    const Skinned skinned = {{1, 0, 0}, {0, 255, 0, 0}, {0, 250, 0, 0}};

    struct Case {
        u32 destFvf, sourceFvf;
        const void* source;
        u32 count;
        float firstX;
        const char16_t* error;
    } cases[] = {
        // registered pi1 -> p1, generic pi1 -> pc1, generic skinning
        {0x101, 0x105, grouped, 3, 101, u"ConvertFvf(): group index 7 beyond 2 transforms"},
        {0x111, 0x105, grouped, 3, 101, u"ConvertFvf(): group index 7 beyond 2 transforms"},
        {0x1, 0x7, &skinned, 1, 101, u"ConvertFvf(): group index 250 beyond 2 transforms"},
    };
    for (const Case& c : cases) {
        // The first two cases expect the same message and one line each, so nothing logged in one
        // case may suppress or add to the next.
        NextWindow();
        std::vector<u8> out(static_cast<size_t>(GrFvfGetStride(c.destFvf)) * c.count);
        ConvertFvf(out.data(), 0, c.destFvf, c.source, c.sourceFvf, c.count, matrices, 2, true);
        float x[2];
        memcpy(x, out.data(), 4);
        EXPECT_FLOAT_EQ(x[0], c.firstX) << std::hex << c.sourceFvf;
        if (c.count > 1) {
            // The second vertex starts one destination stride further on: 20 bytes for 0x101 and
            // 24 for 0x111.
            memcpy(&x[1], out.data() + GrFvfGetStride(c.destFvf), 4);
            EXPECT_EQ(x[1], 201.0f);  // group 1 is in range
        }
        const std::vector<std::u16string> errors = LinesOf(LOG_TYPE_ERROR);
        ASSERT_EQ(errors.size(), 1u) << std::hex << c.sourceFvf;
        EXPECT_EQ(errors[0], c.error);
    }
}

// ---- Preconditions -------------------------------------------------------------------

int PrintText(const IErrorReportInfo& report) {
    // Death tests match what the child process writes to stderr, so the report text has to go
    // there.
    fprintf(stderr, "report %s\n", report.GetText());
    return 0;
}

TEST(GrFvfConvertDeathTest, CallerErrorsAssert) {
    const GrMatrix matrix = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    u8 source[64] = {}, dest[64];
    // The grouped source forces a transform although none was asked for, and there are no matrices
    // to do it with. The handler is installed inside the child process and does not affect later
    // tests.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            GrFvfConvert(dest, 0x109, source, 0x10D, 1, nullptr, 0);
        },
        testing::ExitedWithCode(1), "report combinedTransform && transformCount");
    // A transform into a destination that keeps its group field. The expected text is a regular
    // expression, hence the escaped parentheses.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            ConvertFvf(dest, 0, 0x10D, source, 0x109, 1, &matrix, 1, true);
        },
        testing::ExitedWithCode(1), "report !\\(destFvf & GR_FVF_GROUP\\)");
    // Format 0x3 has weights but no indices to go with them.
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            ConvertFvf(dest, 0, 0x1, source, 0x3, 1, &matrix, 1, true);
        },
        testing::ExitedWithCode(1), "report sourceFvf & GR_FVF_GROUP");
}

}  // namespace
