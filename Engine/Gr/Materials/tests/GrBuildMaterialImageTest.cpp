// The shape builders' compiled images read back through the format's check, and the four
// builders make materials of them with the textures, flags and sort orders asked for.
#include <gtest/gtest.h>

#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrMatFile.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Materials/tests/GrMaterialImageReader.h"
#include "Engine/Gr/tests/GrTexFixture.h"

namespace {

// The model colour's built-in constant, by the token the back end knows it by.
constexpr u32 MODEL_COLOR = Dx9ConstantGetToken(DX_CONST_ITEM_COLOR);

// textures is checked twice, against the image's texture count and against the number of sampler
// registers in its base effect. pixelConstants lists the expected tokens in order.
struct SImageCase {
    const char* name;
    const SGrMaterialImage* image;
    u32 textures;
    std::vector<u32> pixelConstants;
};

}  // namespace

TEST(GrMaterialImage, TheFourImagesReadBackAsPixelStagesOverTheEnginesVertexStage) {
    const SImageCase cases[] = {
        {"solid", &GR_IMAGE_SOLID, 0, {MODEL_COLOR}},
        {"texture", &GR_IMAGE_TEXTURE, 1, {}},
        {"vertex colour", &GR_IMAGE_VERTEXCOLOR, 0, {}},
        {"texture 2", &GR_IMAGE_TEXTURE2, 1, {}},
    };
    for (const SImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        CGrMaterialImageReader reader(*c.image);
        ASSERT_TRUE(reader.Valid());
        EXPECT_EQ(reader.Gr().texCount, c.textures);
        // The vector comparison demands exactly one technique, with the name that the lookup below
        // and the draw test use.
        EXPECT_EQ(reader.TechniqueNames(), std::vector<std::string>{"medium_base"});
        const CmatDx9Effect* effect = reader.BaseEffect("medium_base");
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->vertexShader, CMAT_NO_VERTEX_SHADER);
        const CmatDx9Shader* pixel = reader.Shader(effect->pixelShader);
        ASSERT_NE(pixel, nullptr);
        // Building a vector from the token range compares count and order together, so an image
        // with an empty list must use no constants.
        EXPECT_EQ(std::vector<u32>(pixel->constTokens, pixel->constTokens + pixel->constTokenCount), c.pixelConstants);
        // This stops the test on a mismatch, so the lookup of register 0 below runs only when that
        // register exists.
        ASSERT_EQ(effect->samplerIndexCount, c.textures);
        if (c.textures) {
            // SamplerTexture gives -1 for a register it cannot resolve, so 0 here means a real
            // reference to the first texture slot.
            EXPECT_EQ(reader.SamplerTexture(*effect, 0), 0);
        }
    }
}

// Collects the materials a test builds, so that they are closed even when an assertion ends the
// test early.
class GrBuildMaterialImageTest : public textest::GrTexTest {
protected:
    // Materials are closed before the base fixture cleans up, while what it set up is still in
    // place.
    void TearDown() override {
        for (HGrMaterial material : m_materials)
            HandleClose(material);
        textest::GrTexTest::TearDown();
    }
    // A null handle is returned but not recorded: the test can report it, and TearDown closes only
    // real handles.
    HGrMaterial Keep(HGrMaterial material) {
        if (material)
            m_materials.push_back(material);
        return material;
    }
    // The static_cast relies on GR_MATERIAL_KEY selecting material objects, so pass only material
    // handles.
    static CIGrMaterial* Mat(HGrMaterial material) {
        return static_cast<CIGrMaterial*>(HandleGetObject(material, GR_MATERIAL_KEY));
    }
    std::vector<HGrMaterial> m_materials;
};

TEST_F(GrBuildMaterialImageTest, BuildersKeepTheirTexturesFlagsAndSortOrders) {
    // The base must be named, because this class's own Keep hides the inherited one that takes a
    // texture.
    HGrTexture texture = textest::GrTexTest::Keep(GrBuildColorTexture(0xFF336699, 0));
    struct Case {
        const char* what;
        HGrMaterial material;
        u32 textures;
        i32 sortOrder;  // -1: not asked for (the image's own, never the translucent 15)
    };
    // All six materials are built and recorded here, before the first check can stop the test.
    const Case cases[] = {
        {"solid", Keep(GrBuildSolidMaterial(0, 0)), 0, -1},
        {"solid, translucent", Keep(GrBuildSolidMaterial(0x20, 1)), 0, 15},
        {"texture", Keep(GrBuildTextureMaterial(texture, 0x20)), 1, -1},
        {"vertex colour", Keep(GrBuildVertexColorMaterial(0, 0)), 0, -1},
        {"vertex colour at 12", Keep(GrBuildVertexColorMaterial(0x20, 12)), 0, 12},
        {"texture 2", Keep(GrBuildTextureMaterial2(texture, 0)), 1, -1},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.material, nullptr) << c.what;
        CIGrMaterial* material = Mat(c.material);
        EXPECT_TRUE(material->IsValid()) << c.what;
        // A negative value only rules out 15, so an opaque builder that took the translucent order
        // would fail.
        if (c.sortOrder < 0) {
            EXPECT_NE(material->m_sortOrder, 15u) << c.what;
        } else {
            EXPECT_EQ(material->m_sortOrder, u32(c.sortOrder)) << c.what;
        }
        // The count is asserted first, since the next check indexes element 0.
        ASSERT_EQ(material->m_collage->m_texture.Count(), c.textures) << c.what;
        if (c.textures) {
            // Comparing object pointers shows that the material holds the caller's own texture
            // rather than another with equal content.
            EXPECT_EQ(material->m_collage->m_texture[0], IGrTextureFromHandle(texture, "test")) << c.what;
        }
    }
    EXPECT_TRUE(textest::s_errors.empty());
}
