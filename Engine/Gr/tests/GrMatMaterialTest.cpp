/*
 * Creates materials from textures, ops and flags or from effect descriptions, then checks which
 * requests end in one shared material and what the draw information and the back end report for
 * it. Textures and materials are recorded as they are made, and teardown closes the materials
 * before the textures they use. Messages gather in the shared s_errors list, so a test clears it
 * before the calls whose messages it compares. The engine-level tests work without handles and
 * balance their references by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexFixture.h"

namespace {

using textest::s_errors;

constexpr u32 WHITE = 0xFFFFFFFF;
// Alpha 0x80 makes this the translucent colour: GrBuildColorMaterial picks GR_TEXOP_BLEND_ALPHA
// for it and GR_TEXOP_LOAD for WHITE, whose alpha is 0xFF.
constexpr u32 HALF_RED = 0x80FF0000;

class GrMatMaterialTest : public textest::GrTexTest {
protected:
    // Materials go first because their collages hold references to the textures that the base
    // class cleans up.
    void TearDown() override {
        for (HGrMaterial material : m_materials)
            HandleClose(material);
        textest::GrTexTest::TearDown();
    }
    HGrTexture Color(u32 color, u32 flags = 0) { return Keep(GrBuildColorTexture(color, flags)); }
    // Null passes through unrecorded, so a refused creation can be wrapped as well. Recorded
    // handles stay open until TearDown, which keeps materials alive while a test compares their
    // addresses.
    HGrMaterial KeepMaterial(HGrMaterial material) {
        if (material)
            m_materials.push_back(material);
        return material;
    }
    // A layer material of the textures with the ops (no layer flags or sets).
    HGrMaterial Layers(std::vector<HGrTexture> textures, std::vector<u32> ops, u32 flags, u32 sortOrder) {
        // The number of textures is the layer count, so ops needs at least as many entries.
        return KeepMaterial(GrMaterialCreate(u32(textures.size()), textures.data(), ops.data(), nullptr, nullptr,
                                             flags, sortOrder));
    }
    static CIGrMaterial* Mat(HGrMaterial material) {
        return static_cast<CIGrMaterial*>(HandleGetObject(material, GR_MATERIAL_KEY));
    }
    // Widens character by character, which is enough for the plain ASCII messages compared here.
    static std::u16string Line(const char* text) { return std::u16string(text, text + strlen(text)); }

    std::vector<HGrMaterial> m_materials;
};

TEST_F(GrMatMaterialTest, EqualRequestsShareTheMaterialAndItsParts) {
    HGrTexture white = Color(WHITE);
    HGrTexture red = Color(HALF_RED);
    HGrMaterial a = Layers({white, red}, {GR_TEXOP_LOAD, GR_TEXOP_ADD}, 0, 2);
    HGrMaterial b = Layers({white, red}, {GR_TEXOP_LOAD, GR_TEXOP_ADD}, 0, 2);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(Mat(a), Mat(b));
    // One reference for each of the two handles.
    EXPECT_EQ(Mat(a)->m_refCount, 2);
    // The request passed no flags; creating through a handle adds the public one.
    EXPECT_EQ(Mat(a)->m_materialFlags, GR_MATERIAL_PUBLIC);

    // An opaque stack at order 3 is another material over the same collage and shader.
    HGrMaterial background = Layers({white, red}, {GR_TEXOP_LOAD, GR_TEXOP_ADD}, 0, 3);
    EXPECT_NE(Mat(background), Mat(a));
    const GrMaterialDrawInfo info = IGrMaterialGetDrawInfo(Mat(a));
    const GrMaterialDrawInfo other = IGrMaterialGetDrawInfo(Mat(background));
    // The sort order belongs to the material alone, so two orders still share one collage and one
    // shader.
    EXPECT_EQ(other.collageId, info.collageId);
    EXPECT_EQ(other.shaderId, info.shaderId);
    EXPECT_EQ(other.sortOrder, 3);

    // A translucent stack at orders 2 and 3: both become 11, one message each, one material.
    s_errors.clear();
    HGrMaterial t2 = Layers({red}, {GR_TEXOP_BLEND_ALPHA}, 0, 2);
    HGrMaterial t3 = Layers({red}, {GR_TEXOP_BLEND_ALPHA}, 0, 3);
    EXPECT_EQ(Mat(t2), Mat(t3));
    // Neither 2 nor 3 is allowed for a translucent stack, so both fall back to its default of 11
    // and become equal requests.
    EXPECT_EQ(IGrMaterialGetDrawInfo(Mat(t2)).sortOrder, 11);
    EXPECT_EQ(s_errors, (std::vector<std::u16string>{u"Sort order 2 not valid for translucent material",
                                                       u"Sort order 3 not valid for translucent material"}));

    // The back end sees the collage's texture ids by its id.
    u32 count = 0;
    const i32* ids = nullptr;
    DdiCollageGetTextures(i32(info.collageId), &count, &ids);
    ASSERT_EQ(count, 2u);
    // The ids come in layer order, bottom layer first.
    EXPECT_EQ(ids[0], IGrTextureGetId(Ptr(white)));
    EXPECT_EQ(ids[1], IGrTextureGetId(Ptr(red)));
}

TEST_F(GrMatMaterialTest, LayersUnderTheTopLoadLayerAreDropped) {
    HGrTexture t[4] = {Color(WHITE), Color(HALF_RED), Color(0xFF00FF00), Color(0x400000FF)};
    // The load at index 2 overwrites what the two layers below it drew, so the stack shrinks from
    // four layers to two and equals the request made directly from t[2] and t[3].
    HGrMaterial full = Layers({t[0], t[1], t[2], t[3]},
                              {GR_TEXOP_LOAD, GR_TEXOP_BLEND_ALPHA, GR_TEXOP_LOAD, GR_TEXOP_ADD}, 0x20, 0);
    HGrMaterial top = Layers({t[2], t[3]}, {GR_TEXOP_LOAD, GR_TEXOP_ADD}, 0x20, 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(Mat(full), Mat(top));
    EXPECT_EQ(Mat(full)->m_collage->m_texture.Count(), 2u);
    // A hidden layer's op is not looked at, even one no layer may use.
    HGrMaterial hidden = Layers({t[1], t[2], t[3]}, {GR_TEXOP_FIRST_EFFECT, GR_TEXOP_LOAD, GR_TEXOP_ADD}, 0x20, 0);
    EXPECT_EQ(Mat(hidden), Mat(top));
}

TEST_F(GrMatMaterialTest, SortOrdersAndShaderFlagsFollowTheFlags) {
    HGrTexture white = Color(WHITE);
    HGrTexture red = Color(HALF_RED);
    // A sortOrder of 0 asks for the default, which the flags can move: 2 for an opaque stack, 11
    // for a translucent one, and 12, 13 or 14 with 0x400000, 0x800000 or 0x1000000. An order that
    // does not suit the stack is replaced by the default and reported, as 5 on an opaque material
    // becomes 2.
    const struct {
        const char* what;
        HGrTexture texture;
        u32 op, flags, sortOrder;
        i32 resolved;
        const char16_t* message;  // null: none
        u32 shaderBits;           // expected among the shader flags
    } cases[] = {
        {"default opaque", white, GR_TEXOP_LOAD, 0, 0, 2, nullptr, 0x4},
        {"default translucent", red, GR_TEXOP_BLEND_ALPHA, 0, 0, 11, nullptr, 0x4},
        {"0x400000", white, GR_TEXOP_LOAD, 0x400000, 0, 12, nullptr, 0x200000},
        {"0x800000", white, GR_TEXOP_LOAD, 0x800000, 0, 13, nullptr, 0x400000 | 0x8},
        {"0x1000000", red, GR_TEXOP_BLEND_ALPHA, 0x1000000, 0, 14, nullptr, 0x800000},
        {"5 on opaque", white, GR_TEXOP_LOAD, 0, 5, 2, u"Sort order 5 not valid for opaque material", 0x4},
        {"9 on translucent", red, GR_TEXOP_BLEND_ALPHA, 0, 9, 9, nullptr, 0},
        {"occluder", white, GR_TEXOP_LOAD, 0, 1, 1, nullptr, 0x800},
        {"no culling", white, GR_TEXOP_LOAD, 0x800 | 0x800000, 14, 14, nullptr, 0x10},
        {"switches", white, GR_TEXOP_LOAD, 0x1 | 0x200 | 0x400, 2, 2, nullptr, 0x2 | 0x80 | 0x100},
    };
    for (const auto& c : cases) {
        // Cleared for each case, since a case without a message expects an empty list.
        s_errors.clear();
        HGrMaterial material = Layers({c.texture}, {c.op}, c.flags, c.sortOrder);
        ASSERT_TRUE(material) << c.what;
        const GrMaterialDrawInfo info = IGrMaterialGetDrawInfo(Mat(material));
        EXPECT_EQ(info.sortOrder, c.resolved) << c.what;
        // Only the listed bits are required; others may be set as well.
        EXPECT_EQ(info.shaderFlags & c.shaderBits, c.shaderBits) << c.what;
        // Exactly one of the bits 0x4, 0x8 and 0x10 is set. 0x800 wins over 0x800000, so the "no
        // culling" case, which passes both, gets 0x10 and not 0x8.
        EXPECT_EQ(info.shaderFlags & 0x1C, c.flags & 0x800 ? 0x10u : c.flags & 0x800000 ? 0x8u : 0x4u) << c.what;
        EXPECT_EQ(s_errors, c.message ? std::vector<std::u16string>{c.message} : std::vector<std::u16string>{})
            << c.what;
    }
}

TEST_F(GrMatMaterialTest, TriangleSortModesStayOnlyOnOrderDependentShaders) {
    HGrTexture white = Color(WHITE);
    HGrTexture red = Color(HALF_RED);
    // A single load layer does not depend on triangle order, so 0x100000 is dropped and both
    // requests name the same material.
    EXPECT_EQ(Mat(Layers({white}, {GR_TEXOP_LOAD}, 0x100000, 2)), Mat(Layers({white}, {GR_TEXOP_LOAD}, 0, 2)));
    // Blend alpha over the buffer, then add: the result depends on the triangle order.
    HGrMaterial dependent = Layers({red, white}, {GR_TEXOP_BLEND_ALPHA, GR_TEXOP_ADD}, 0x100000, 0);
    // Checked first, because the flag below may stay only if the shader is order dependent.
    ASSERT_TRUE(Mat(dependent)->m_shader->m_shaderFlags & GR_SHADER_FLAG_ORDER_DEPENDENT);
    EXPECT_EQ(Mat(dependent)->m_materialFlags, 0x100000 | GR_MATERIAL_PUBLIC);
}

TEST_F(GrMatMaterialTest, CopyOnWriteRefreshesTheCollageIds) {
    // Modification is enabled on the source so that the duplicate can later be split off with
    // storage of its own.
    HGrTexture source = Color(WHITE, GR_TEXTURE_ENABLE_MODIFICATION);
    HGrTexture copy = Keep(GrTextureDuplicate(source));
    ASSERT_TRUE(copy);
    HGrMaterial material = Layers({copy}, {GR_TEXOP_LOAD}, 0, 0);
    const i32 collageId = i32(IGrMaterialGetDrawInfo(Mat(material)).collageId);
    u32 count = 0;
    const i32* ids = nullptr;
    DdiCollageGetTextures(collageId, &count, &ids);
    // The number is copied out because the next query sets ids again.
    const i32 before = ids[0];
    IGrTextureMakeUnique(Ptr(copy));
    // If the id had not changed, the last comparison would hold even with a stale collage.
    ASSERT_NE(IGrTextureGetId(Ptr(copy)), before);
    DdiCollageGetTextures(collageId, &count, &ids);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], IGrTextureGetId(Ptr(copy)));
}

TEST_F(GrMatMaterialTest, OnlyMaterialsWaitingForTexturesWaitForThem) {
    // A texture around freshly made data that nothing has filled, so it stays unready for the
    // whole test.
    HGrTexture pending = Keep(IGrTextureCreateHandle(IGrTextureAlloc(new CIGrTexture2dData(0), false)));
    HGrTexture white = Color(WHITE);
    ASSERT_FALSE(IGrTextureIsReady(Ptr(pending)));
    const std::vector<u32> ops = {GR_TEXOP_LOAD, GR_TEXOP_ADD};
    // Without the wait flag a pending texture does not hold the material back; the same stack with
    // the flag is not ready.
    EXPECT_TRUE(GrMaterialIsReady(Layers({white, pending}, ops, 0, 0)));
    EXPECT_FALSE(GrMaterialIsReady(Layers({white, pending}, ops, GR_MATERIAL_WAIT_FOR_TEXTURES, 0)));
    EXPECT_TRUE(GrMaterialIsReady(Layers({white}, {GR_TEXOP_LOAD}, GR_MATERIAL_WAIT_FOR_TEXTURES, 0)));
    HGrMaterial invalid = Layers({white}, {GR_TEXOP_ADD}, 0, 0);
    // Validity is switched off by hand. No other request in this test uses a lone add layer, so no
    // other handle shares this material.
    Mat(invalid)->m_isValid = false;
    EXPECT_FALSE(GrMaterialIsReady(invalid));
    s_errors.clear();
    // A live texture handle passed as a material: the object is of the wrong kind, which gives
    // false and a message.
    EXPECT_FALSE(GrMaterialIsReady(static_cast<HGrMaterial>(static_cast<Handle>(white))));
    EXPECT_EQ(s_errors, std::vector<std::u16string>{u"GrMaterialIsReady: ptr"});
}

TEST_F(GrMatMaterialTest, EffectStagesWithoutTextureTakeNoLayer) {
    HGrTexture white = Color(WHITE);
    // One pass of two stages. Stage 0 works from the diffuse colour and has neither texture nor
    // coordinate set (-1); stage 1 samples white through set 0.
    const u32 bufferOp = GR_TEXOP_LOAD, stageCount = 2, argFlags[] = {GR_STAGE_ARG_DIFFUSE_COLOR, 0};
    const u32 colorOp[] = {GR_TEXOP_LOAD, GR_TEXOP_MODULATE}, alphaOp[] = {16, 16};
    const i32 sets[] = {-1, 0};
    const HGrTexture textures[] = {nullptr, white};
    const GrMaterialEffectDesc desc{1, &bufferOp, &stageCount, 2, argFlags, colorOp, alphaOp, nullptr, sets, 0, 0};
    HGrMaterial material = KeepMaterial(GrMaterialCreateEffect(desc, textures));
    ASSERT_TRUE(material);
    // Null textures are left out of the collage, so layers are numbered by texture and not by
    // stage: stage 0 gets -1 and stage 1 gets layer 0.
    EXPECT_EQ(Mat(material)->m_collage->m_texture.Count(), 1u);
    auto* shader = static_cast<CIGrShaderEffect*>(Mat(material)->m_shader);
    EXPECT_EQ(shader->m_stages[0].texLayer, -1);
    EXPECT_EQ(shader->m_stages[1].texLayer, 0);
    // Set -1 does not count, so the range covers set 0 alone.
    EXPECT_EQ(IGrMaterialGetTexArrayRange(Mat(material)), 1u);
    EXPECT_EQ(Mat(material)->m_materialFlags, GR_MATERIAL_PUBLIC);
}

TEST_F(GrMatMaterialTest, ScriptArgumentsAreRefusedWithoutCreatingAnything) {
    HGrTexture white = Color(WHITE);
    HGrTexture t2[] = {white, white};
    const u32 load[] = {GR_TEXOP_LOAD, GR_TEXOP_ADD};
    // Op 16 is refused by GrMaterialCreate but accepted as an effect's alpha op, as the valid
    // description below shows.
    const u32 badTop[] = {GR_TEXOP_LOAD, 16};
    // No load layer stands above the bad op, so it is not hidden and has to be refused.
    const u32 badBottom[] = {16, GR_TEXOP_ADD};
    const u32 badFlags[] = {0, GR_TEXFLAG_ADD_ARG};  // an argument op without a source
    const i32 set8[] = {0, 8};
    HGrTexture notTexture[] = {white, static_cast<HGrTexture>(static_cast<Handle>(nullptr))};

    const u32 one = 1, two = 2, args[] = {0, 0}, ops[] = {GR_TEXOP_LOAD, GR_TEXOP_ADD}, badOps[] = {0, 24};
    const u32 unchanged[] = {16, 16};
    // Sets 0 and 2 give the bits 101, which is 5, while a range of 3 needs 7, so the unused set 1
    // makes the description invalid.
    const i32 gap[] = {0, 2};
    HGrTexture effectTextures[] = {white, white};
    // A live handle of the wrong kind. Its material also holds a reference to white, taken before
    // the loop reads any counts.
    HGrTexture materialAsTexture[] = {white, static_cast<HGrTexture>(static_cast<Handle>(Layers({white}, {0}, 0, 0)))};
    auto effect = [&](GrMaterialEffectDesc d, const HGrTexture* textures) {
        return GrMaterialCreateEffect(d, textures);
    };
    // A valid description, accepted at the end of the test, so each effect case that alters it
    // fails for its one change.
    const GrMaterialEffectDesc good{1, &one, &two, 2, args, ops, unchanged, nullptr, nullptr, 0, 0};
    // Works on a copy, so a change made for one case does not reach the next.
    auto with = [&](std::function<void(GrMaterialEffectDesc&)> change) {
        GrMaterialEffectDesc d = good;
        change(d);
        return d;
    };

    // The creations are wrapped in functions so that they run inside the loop, after the messages
    // are cleared and the reference count is noted.
    const struct {
        const char* line;
        std::function<HGrMaterial()> create;
    } cases[] = {
        {"GrMaterialCreate: layerCount", [&] { return GrMaterialCreate(0, t2, load, nullptr, nullptr, 0, 0); }},
        {"GrMaterialCreate: texture", [&] { return GrMaterialCreate(2, nullptr, load, nullptr, nullptr, 0, 0); }},
        {"GrMaterialCreate: texOp", [&] { return GrMaterialCreate(2, t2, nullptr, nullptr, nullptr, 0, 0); }},
        {"GrMaterialCreate: sortOrder < GR_SORTS",
         [&] { return GrMaterialCreate(2, t2, load, nullptr, nullptr, 0, 17); }},
        {"GrMaterialCreate: texOp[layer] < GR_TEXOP_FIRST_EFFECT",
         [&] { return GrMaterialCreate(2, t2, badTop, nullptr, nullptr, 0, 0); }},
        {"GrMaterialCreate: texOp[layer] < GR_TEXOP_FIRST_EFFECT",
         [&] { return GrMaterialCreate(2, t2, badBottom, nullptr, nullptr, 0, 0); }},
        {"GrMaterialCreate: GrTexFlagsValidate(layerCount, texFlags)",
         [&] { return GrMaterialCreate(2, t2, load, badFlags, nullptr, 0, 0); }},
        {"GrMaterialCreate: a texture set index is not below 8",
         [&] { return GrMaterialCreate(2, t2, load, nullptr, set8, 0, 0); }},
        {"GrMaterialCreate: texturePtr[layer]",
         [&] { return GrMaterialCreate(2, notTexture, load, nullptr, nullptr, 0, 0); }},
        {"GrMaterialCreateEffect: passCount", [&] { return effect(with([](auto& d) { d.passCount = 0; }), effectTextures); }},
        {"GrMaterialCreateEffect: stageCount",
         [&] { return effect(with([](auto& d) { d.stageCount = nullptr; }), effectTextures); }},
        {"GrMaterialCreateEffect: texture", [&] { return effect(good, nullptr); }},
        {"GrMaterialCreateEffect: the passes' stage counts do not add up to the stage total",
         [&] { return effect(with([](auto& d) { d.stageTotalCount = 3; }), effectTextures); }},
        {"GrMaterialCreateEffect: texColorOp[stage] < GR_TEXOPS && texAlphaOp[stage] < GR_TEXOPS",
         [&] { return effect(with([&](auto& d) { d.texAlphaOp = badOps; }), effectTextures); }},
        {"GrMaterialCreateEffect: sortOrder < GR_SORTS",
         [&] { return effect(with([](auto& d) { d.sortOrder = 17; }), effectTextures); }},
        {"GrMaterialCreateEffect: a texture set index is not below 8",
         [&] { return effect(with([&](auto& d) { d.texArray = set8; }), effectTextures); }},
        {"GrMaterialCreateEffect: (1u << m_texArrayRange) - 1 == texArrayBits",
         [&] { return effect(with([&](auto& d) { d.texArray = gap; }), effectTextures); }},
        {"GrMaterialCreateEffect: texturePtr[stage]",
         [&] { return effect(good, materialAsTexture); }},
    };
    for (const auto& c : cases) {
        s_errors.clear();
        // Read anew for each case, as white already has references from the handle and from the
        // material made above.
        const i32 refs = Ptr(white)->m_refCount;
        EXPECT_EQ(c.create(), nullptr) << c.line;
        // Must stop the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(s_errors.empty()) << c.line;
        EXPECT_EQ(s_errors.back(), Line(c.line));
        // A creation refused at its second texture has already seen a valid first one, and must
        // not leave a reference on it.
        EXPECT_EQ(Ptr(white)->m_refCount, refs) << c.line << ": a collage took a reference";
    }
    // The same arguments made good are accepted.
    EXPECT_TRUE(KeepMaterial(GrMaterialCreate(2, t2, load, nullptr, nullptr, 0, 0)));
    EXPECT_TRUE(KeepMaterial(effect(good, effectTextures)));
}

TEST_F(GrMatMaterialTest, EngineCreatorsAddOneReferenceAndNoPublicFlag) {
    CIGrTexture* texture = IGrBuildColorTexture(WHITE, 0);
    const u32 op = GR_TEXOP_LOAD;
    CIGrMaterial* material = IGrMaterialCreate(1, &texture, &op, nullptr, nullptr, 0, 0);
    // The material's collage holds its own reference, so the creator can give up the texture at
    // once.
    texture->Release();
    ASSERT_TRUE(material);
    // The one reference belongs to the caller, who has to release it.
    EXPECT_EQ(material->m_refCount, 1);
    EXPECT_EQ(material->m_materialFlags, 0u);
    EXPECT_TRUE(IGrMaterialIsValid(material));
    material->Release();
}

TEST_F(GrMatMaterialTest, ColourAndClearBuilders) {
    const struct {
        u32 color;
        u32 op;
        i32 sortOrder;
    } colours[] = {{HALF_RED, GR_TEXOP_BLEND_ALPHA, 11}, {WHITE, GR_TEXOP_LOAD, 2}};
    for (const auto& c : colours) {
        HGrMaterial material = KeepMaterial(GrBuildColorMaterial(c.color));
        ASSERT_TRUE(material);
        auto* shader = static_cast<CIGrShaderNormal*>(Mat(material)->m_shader);
        EXPECT_EQ(shader->m_texOp[0], c.op);
        EXPECT_EQ(IGrMaterialGetDrawInfo(Mat(material)).sortOrder, c.sortOrder);
        // The collage holds the one remaining reference; a texture handle left open by the builder
        // would make it 2.
        EXPECT_EQ(Mat(material)->m_collage->m_texture[0]->m_refCount, 1) << "the builder closed its handle";
    }
    // The second argument goes to the material and the third to the texture, which the two checks
    // below tell apart.
    HGrMaterial flagged = KeepMaterial(GrBuildColorMaterialFlags(WHITE, 0x20, GR_TEXTURE_ENABLE_MODIFICATION));
    ASSERT_TRUE(flagged);
    EXPECT_EQ(Mat(flagged)->m_materialFlags, 0x20 | GR_MATERIAL_PUBLIC);
    EXPECT_TRUE(Mat(flagged)->m_collage->m_texture[0]->m_data->GetFlags() & GR_TEXTURE_ENABLE_MODIFICATION);

    // The builder passes no order of its own that shows here: 12 and 13 are the defaults that
    // these two flags give a layer material as well.
    const struct {
        u32 option, flag;
        i32 sortOrder;
    } clears[] = {{1, 0x400000, 12}, {0, 0x800000, 13}};
    for (const auto& c : clears) {
        HGrMaterial material = KeepMaterial(GrBuildClearMaterial(c.option));
        ASSERT_TRUE(material);
        const GrMaterialDrawInfo info = IGrMaterialGetDrawInfo(Mat(material));
        EXPECT_EQ(info.materialFlags, c.flag | GR_MATERIAL_PUBLIC);
        EXPECT_EQ(info.sortOrder, c.sortOrder);
        auto* shader = static_cast<CIGrShaderEffect*>(Mat(material)->m_shader);
        // Colour and alpha both come from the constant, yet the collage still holds one texture.
        EXPECT_EQ(shader->m_stages[0].argFlags, GR_STAGE_ARG_CONSTANT_COLOR | GR_STAGE_ARG_CONSTANT_ALPHA);
        EXPECT_EQ(Mat(material)->m_collage->m_texture.Count(), 1u);
    }
}

}  // namespace

namespace {

// A compiled shader stand-in: only its kind matters here.
class BinaryShader : public CIGrShader {
public:
    bool BuildPass(u32, u32*, GrStageDef*, u32*) override { return false; }
    bool IsBinary() const override { return true; }
};

TEST_F(GrMatMaterialTest, CompiledMaterialsShareRegardlessOfSortOrderAndWaitForTheirData) {
    CIGrTexture* texture = IGrBuildColorTexture(WHITE, 0);
    CIGrCollage* collage = IGrCollageIntern(1, &texture);
    auto* shader = new BinaryShader;
    // The test's own reference, which keeps the shader alive until the release at the end.
    shader->AddRef();
    CIGrMaterial* a = IGrMaterialInternBinary(collage, shader, GR_MATERIAL_WAIT_FOR_TEXTURES);
    // Interning hands back the material without a reference for the caller, so one is taken here.
    // The repeated request below adds none, and a single release balances it.
    a->AddRef();
    a->m_sortOrder = 5;  // as loading the data sets it
    // Still found although its order is now 5: the order of compiled material is known only after
    // loading, so it cannot be part of the match.
    EXPECT_EQ(IGrMaterialInternBinary(collage, shader, GR_MATERIAL_WAIT_FOR_TEXTURES), a);
    EXPECT_FALSE(a->m_loaded);
    // The colour texture is already built, so what holds the material back is its unloaded data.
    EXPECT_FALSE(IGrMaterialIsReady(a)) << "waits for its data";
    // A layer material over the same parts lives in the other hash.
    CIGrMaterial* layer = IGrMaterialIntern(collage, shader, 0, 2);
    EXPECT_NE(layer, a);
    // Taking a reference and dropping it again disposes of the material, which nobody else owns.
    layer->AddRef();
    layer->Release();
    a->Release();
    shader->Release();
    texture->Release();
}

}  // namespace
