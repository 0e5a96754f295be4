// Vertex-flag words from core formats and the declarations made from them.
#include <vector>

#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/Dx9/tests/Dx9DeviceFixture.h"
#include "Engine/Gr/GrFvf.h"

namespace {

using namespace Platform;

// Comparable form of a D3DVERTEXELEMENT9 with the fields widened to u32. The method is left out,
// so Elements checks it while copying.
struct Element {
    u32 stream, offset, type, usage, index;
    bool operator==(const Element&) const = default;
};

// Reads a declaration back in two calls: the first, with a null array, yields the element count,
// and the second fills the array. The count includes the end marker, whose stream is 0xFF, so the
// copy stops there and the marker does not appear in the result.
std::vector<Element> Elements(IDirect3DVertexDeclaration9* declaration) {
    UINT count = 0;
    declaration->GetDeclaration(nullptr, &count);
    std::vector<D3DVERTEXELEMENT9> raw(count);
    declaration->GetDeclaration(raw.data(), &count);
    std::vector<Element> out;
    for (const D3DVERTEXELEMENT9& e : raw) {
        if (e.Stream == 0xFF)
            break;
        EXPECT_EQ(e.Method, 0u);
        out.push_back({e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex});
    }
    return out;
}

// The core word has one bit per texture set from 0x100 upwards, while the D3D word stores a number
// of sets, so the highest set decides. 0x401 has just the bit of set 2, which gives a count of 3,
// or 0x300. The first case splits into 0x1 position, 0x8 normal and 0x100 set 0, and becomes 0x002
// + 0x010 + 0x100 = 0x112.
TEST(Dx9FvfWordTest, CoreFormatsMapThroughTheTable) {
    struct Case {
        u32 core, word;
    };
    const Case cases[] = {
        {0x109, 0x112},                 // pn1
        {0x401, D3DFVF_XYZ | 0x300},    // set 2 alone: sets 0-2
        {0x8001, D3DFVF_XYZ | 0x800},   // set 7 alone: eight sets
        {0x7, D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR | D3DFVF_WEIGHTS},
        {0x5, D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR},
        {0x3, D3DFVF_XYZ | D3DFVF_WEIGHTS},
        {0x79, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TANGENT | D3DFVF_BITANGENT},
        {0x181, D3DFVF_XYZ | D3DFVF_TANGENT_FRAME | 0x100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dx9FvfFromGrFvf(c.core), c.word) << std::hex << c.core;
    EXPECT_TRUE(Dx9FvfIsDrawable(0x181));
    EXPECT_FALSE(Dx9FvfIsDrawable(GR_FVF_GROUP | GR_FVF_NORMAL));      // no position
    // A tangent frame already declares a normal element of its own, and a word that adds a
    // separate normal is not drawable.
    EXPECT_FALSE(Dx9FvfIsDrawable(GR_FVF_POSITION | GR_FVF_TANGENT_FRAME | GR_FVF_NORMAL));
}

class Dx9FvfTest : public Dx9DeviceFixture {};

TEST_F(Dx9FvfTest, DeclarationsLayTheFieldsOutInCoreOrder) {
    Attach();
    constexpr u32 FLOAT2 = D3DDECLTYPE_FLOAT2, FLOAT3 = D3DDECLTYPE_FLOAT3, FLOAT4 = D3DDECLTYPE_FLOAT4;
    constexpr u32 COLOR = D3DDECLTYPE_D3DCOLOR, UBYTE4 = D3DDECLTYPE_UBYTE4;
    struct Case {
        u32 word;
        std::vector<Element> elements;
    };
    // Offsets are running sums of the field sizes: 12 bytes for FLOAT3, 8 for FLOAT2, 4 for a
    // packed colour or UBYTE4. Core word 0x401 thus puts its three sets at 12, 20 and 28. The
    // instanced case starts again at 0 in stream 1 with three FLOAT4 rows 16 bytes apart, and
    // their texture indices go on from the two vertex sets as 2, 3 and 4. In the last case the
    // tangent frame becomes three packed colours at 16, 20 and 24, used as normal, tangent and
    // binormal.
    const Case cases[] = {
        {0x112, {{0, 0, FLOAT3, D3DDECLUSAGE_POSITION, 0}, {0, 12, FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                 {0, 24, FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
        {Dx9FvfFromGrFvf(0x401), {{0, 0, FLOAT3, D3DDECLUSAGE_POSITION, 0}, {0, 12, FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                                  {0, 20, FLOAT2, D3DDECLUSAGE_TEXCOORD, 1}, {0, 28, FLOAT2, D3DDECLUSAGE_TEXCOORD, 2}}},
        // Weights and group: the next field (a normal) follows at 20.
        {Dx9FvfFromGrFvf(0xF), {{0, 0, FLOAT3, D3DDECLUSAGE_POSITION, 0}, {0, 12, COLOR, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                {0, 16, UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0}, {0, 20, FLOAT3, D3DDECLUSAGE_NORMAL, 0}}},
        {Dx9FvfFromGrFvf(0x301) | D3DFVF_INSTANCED,
         {{0, 0, FLOAT3, D3DDECLUSAGE_POSITION, 0}, {0, 12, FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
          {0, 20, FLOAT2, D3DDECLUSAGE_TEXCOORD, 1}, {1, 0, FLOAT4, D3DDECLUSAGE_TEXCOORD, 2},
          {1, 16, FLOAT4, D3DDECLUSAGE_TEXCOORD, 3}, {1, 32, FLOAT4, D3DDECLUSAGE_TEXCOORD, 4}}},
        {Dx9FvfFromGrFvf(0x191),
         {{0, 0, FLOAT3, D3DDECLUSAGE_POSITION, 0}, {0, 12, COLOR, D3DDECLUSAGE_COLOR, 0},
          {0, 16, COLOR, D3DDECLUSAGE_NORMAL, 0}, {0, 20, COLOR, D3DDECLUSAGE_TANGENT, 0},
          {0, 24, COLOR, D3DDECLUSAGE_BINORMAL, 0}, {0, 28, FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
    };
    for (const Case& c : cases) {
        IDirect3DVertexDeclaration9* declaration = Dx9FvfCreateDeclaration(context, c.word);
        // Elements dereferences the pointer, so a null declaration has to end the test here.
        ASSERT_TRUE(declaration) << std::hex << c.word;
        EXPECT_EQ(Elements(declaration), c.elements) << std::hex << c.word;
        // The created declaration belongs to the caller, which drops its reference once the
        // elements are compared.
        declaration->Release();
    }
}

// Setting a word looks it up in the context's table and creates a declaration just when the word
// is missing. Setting 0x112, 0x142 and 0x112 again therefore costs two creations but three device
// sets.
TEST_F(Dx9FvfTest, EachWordIsDeclaredOncePerDevice) {
    Attach();
    EXPECT_EQ(Dx9FvfSetDeclaration(context, 0x112), D3D_OK);
    EXPECT_EQ(Dx9FvfSetDeclaration(context, 0x142), D3D_OK);
    EXPECT_EQ(Dx9FvfSetDeclaration(context, 0x112), D3D_OK);
    EXPECT_EQ(CountCalls("CreateVertexDeclaration"), 2u);
    EXPECT_EQ(CountCalls("SetVertexDeclaration"), 3u);

    // A refused declaration leaves no entry: the next use tries again.
    D3d9InjectFault("CreateVertexDeclaration", 1, D3DERR_INVALIDCALL);
    // The refusal comes back as 0, not as the D3D error code. The injected fault covers one call,
    // so the second attempt succeeds.
    EXPECT_EQ(Dx9FvfSetDeclaration(context, 0x102), 0);
    EXPECT_EQ(Dx9FvfSetDeclaration(context, 0x102), D3D_OK);

    // Shader selection reaches the table through its hook; a reset drops it.
    Dx9ShaderHooksGet().setDeclaration(context, 0x112);
    // Two creations from above, the refused call and its retry make 4. The hook found 0x112 in the
    // table and added none.
    EXPECT_EQ(CountCalls("CreateVertexDeclaration"), 4u);
    Dx9FvfReleaseDeclarations(context);
    // Releasing drops the table itself along with its entries. The next use of 0x112 has to build
    // both again, which raises the count to 5.
    EXPECT_EQ(context->declarationHash, nullptr);
    EXPECT_EQ(Dx9FvfSetDeclaration(context, 0x112), D3D_OK);
    EXPECT_EQ(CountCalls("CreateVertexDeclaration"), 5u);
}

}  // namespace
