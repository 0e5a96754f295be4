// Every built-in pass material reads back through the format's check with the textures,
// samplers, techniques and constant roles its passes need.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Engine/Gr/Materials/tests/GrMaterialImageReader.h"
#include "Engine/PostProc/PostProcImages.h"
#include "Engine/PostProc/PostProcRoles.h"

namespace {

// These are the values of Direct3D 9's D3DSAMP_ and D3DTEXF_ enumerations, which the images store
// unchanged.
constexpr u32 SAMPLER_MINFILTER = 6, SAMPLER_MAGFILTER = 5;
constexpr u32 FILTER_POINT = 1, FILTER_LINEAR = 2;

// A set drops order and duplicates, so comparing two of them checks which constants a shader has,
// not where they sit. ExpectRegistersInOrder checks the registers.
std::set<u32> Tokens(std::initializer_list<EPostRole> roles) {
    std::set<u32> tokens;
    for (EPostRole role : roles)
        tokens.insert(PostProcRoleToken(role));
    return tokens;
}

// The two pointers select the set's iterator-range constructor. Both overloads return the same
// type, so a shader and a list of roles compare directly.
std::set<u32> Tokens(const CmatDx9Shader& shader) { return {shader.constTokens, shader.constTokens + shader.constTokenCount}; }

// Each stage binds its registers 0, 1, ... to its roles in the order they are listed.
void ExpectRegistersInOrder(const CmatDx9Shader& shader, std::initializer_list<EPostRole> roles, const char* stage) {
    // Counts positions in the role list, not matches found in the shader.
    u32 expectedRegister = 0;
    for (EPostRole role : roles) {
        const u32 token = PostProcRoleToken(role);
        bool found = false;
        // The body indexes the token and the register arrays with the same i, so the loop stops at
        // the shorter of the two.
        for (u32 i = 0; i < shader.constTokenCount && i < shader.constRegisterCount; ++i)
            if (shader.constTokens[i] == token) {
                // The low 16 bits are compared as the register number; the upper half is left out
                // of the check.
                EXPECT_EQ(shader.constRegisters[i] & 0xFFFF, expectedRegister) << stage << " role " << int(role);
                found = true;
            }
        EXPECT_TRUE(found) << stage << " role " << int(role);
        // Advances for a missing role too, so one absent role fails by itself and does not shift
        // the register expected of the roles after it.
        ++expectedRegister;
    }
}

// An initializer_list does not own its elements. The rows are at namespace scope, so the arrays
// behind their lists last as long as the program; a row built from temporaries inside a function
// would not have that.
struct SExpected {
    const char* name;
    u32 textures;
    std::initializer_list<EPostRole> vertex, pixel;
};

constexpr auto T = POST_ROLE_TEXEL_SIZE;
constexpr auto S = POST_ROLE_SCALE;
constexpr auto C = POST_ROLE_COMBINE_COLOR;
// Deduced as an initializer_list, so it can stand in a row as a whole pixel list.
constexpr auto TINT = {POST_ROLE_COMBINE_COLOR, POST_ROLE_SATURATION, POST_ROLE_TINT, POST_ROLE_INVERSE_TINT};

// Rows follow POST_IMAGE_TABLE, as the test pairs them by index. The order inside a list matters
// as well, because it gives the registers: BlendScaled's vertex stage has the blend in register 0
// and the texel size in register 1.
const SExpected EXPECTED[] = {
    {"Add", 1, {T}, {S}},
    {"AddSmooth", 1, {T}, {S}},
    {"Mod", 1, {T}, {S}},
    {"Mod2x", 1, {T}, {S}},
    {"Contrast", 1, {T}, {S}},
    {"Invert", 1, {T}, {S}},
    {"DepthTint", 3, {T}, {S}},
    {"ApplyFunction", 2, {T}, {S}},
    {"CopyPoint", 1, {T}, {}},
    {"CopyBilinear", 1, {T}, {}},
    {"Debug", 1, {T, POST_ROLE_RECTANGLE}, {}},
    {"BlurHorizontal", 1, {POST_ROLE_BLUR}, {POST_ROLE_BLUR}},
    {"BlurVertical", 1, {POST_ROLE_BLUR}, {POST_ROLE_BLUR}},
    {"BlurRadial", 1, {POST_ROLE_BLUR}, {POST_ROLE_BLUR}},
    {"BlurSwirl", 1, {POST_ROLE_BLUR}, {POST_ROLE_BLUR}},
    {"BlendScaled", 1, {POST_ROLE_BLEND, T}, {POST_ROLE_BLEND}},
    {"CombineAddMod2", 2, {T}, {C}},
    {"CombineAddMod2Alt", 2, {T}, {C}},
    {"CombineSaturation", 2, {T}, {C, POST_ROLE_SATURATION}},
    {"CombineTint", 2, {T}, TINT},
    {"CombineWave", 2, {POST_ROLE_WAVE, T}, TINT},
    {"CombineHdr", 2, {T}, {C, POST_ROLE_SECOND_COLOR}},
    {"DepthOfField", 3, {T}, {POST_ROLE_DEPTH_OF_FIELD}},
    {"DepthOfFieldPacked", 3, {T}, {POST_ROLE_DEPTH_OF_FIELD}},
    {"DepthUnproject", 1, {T}, {T, POST_ROLE_MATRIX_ROW_2, POST_ROLE_MATRIX_ROW_3}},
    {"DepthUnprojectPacked", 1, {T}, {T, POST_ROLE_MATRIX_ROW_2, POST_ROLE_MATRIX_ROW_3}},
    {"DownSample", 1, {T}, {POST_ROLE_THRESHOLD}},
    {"DownSampleHdr", 1, {T}, {POST_ROLE_THRESHOLD}},
    {"DownSampleIntensity", 1, {T}, {POST_ROLE_THRESHOLD}},
    {"Posterize", 1, {T}, {POST_ROLE_LEVELS}},
    // Its pixel stage has no use for the texel size.
    {"VsmProject", 2, {T},
     {POST_ROLE_SHADOW_ROW_0, POST_ROLE_SHADOW_ROW_1, POST_ROLE_SHADOW_ROW_2, POST_ROLE_SHADOW_ROW_3,
      POST_ROLE_MATRIX_ROW_2, POST_ROLE_MATRIX_ROW_3, POST_ROLE_SHADOW_FADE}},
};
// Catches an image added without a row. A wrong order has the right count and is caught by the
// name check in the test.
static_assert(std::size(EXPECTED) == POST_IMAGES);

}  // namespace

TEST(PostProcImage, EveryImageReadsBackWithItsTexturesSamplersAndRoles) {
    for (u32 i = 0; i < POST_IMAGES; ++i) {
        const SExpected& expected = EXPECTED[i];
        // Fatal, because with the rows out of step every later comparison would be against another
        // material.
        ASSERT_STREQ(POST_IMAGE_TABLE[i].name, expected.name);
        SCOPED_TRACE(expected.name);
        CGrMaterialImageReader reader(*POST_IMAGE_TABLE[i].image);
        ASSERT_TRUE(reader.Valid());
        EXPECT_EQ(reader.Gr().texCount, expected.textures);

        // Compared through std::string so that the characters are compared and not the pointers.
        bool posterize = expected.name == std::string("Posterize");
        std::vector<std::string> techniques = {"medium_base"};
        if (posterize)
            techniques.push_back("low_base");
        EXPECT_EQ(reader.TechniqueNames(), techniques);
        const CmatDx9Effect* effect = reader.BaseEffect("medium_base");
        ASSERT_NE(effect, nullptr);
        // Checked before the index is passed to Shader below.
        ASSERT_NE(effect->vertexShader, CMAT_NO_VERTEX_SHADER);
        // Comparing whole sets also catches a constant the row does not list; the register check
        // below looks for listed roles and would pass over an extra one.
        EXPECT_EQ(Tokens(*reader.Shader(effect->vertexShader)), Tokens(expected.vertex));
        EXPECT_EQ(Tokens(*reader.Shader(effect->pixelShader)), Tokens(expected.pixel));
        ExpectRegistersInOrder(*reader.Shader(effect->vertexShader), expected.vertex, "vertex");
        ExpectRegistersInOrder(*reader.Shader(effect->pixelShader), expected.pixel, "pixel");
        // Sampler n reads texture n.
        ASSERT_EQ(effect->samplerIndexCount, expected.textures);
        for (u32 n = 0; n < expected.textures; ++n)
            EXPECT_EQ(reader.SamplerTexture(*effect, n), int(n));
        if (posterize) {
            const CmatDx9Effect* low = reader.BaseEffect("low_base");
            ASSERT_NE(low, nullptr);
            // The low technique's pixel shader must read no constant at all, unlike the medium
            // one, which takes the levels.
            EXPECT_EQ(Tokens(*reader.Shader(low->pixelShader)), Tokens({}));
        }
    }
}

TEST(PostProcImage, CopiesSamplePointOrBilinear) {
    for (auto [name, filter] : {std::pair{"CopyPoint", FILTER_POINT}, {"CopyBilinear", FILTER_LINEAR}}) {
        const SGrMaterialImage* image = nullptr;
        for (const SPostImage& entry : POST_IMAGE_TABLE)
            if (entry.name == std::string(name))
                image = entry.image;
        ASSERT_NE(image, nullptr);
        CGrMaterialImageReader reader(*image);
        ASSERT_TRUE(reader.Valid());
        const CmatDx9Effect* effect = reader.BaseEffect("medium_base");
        ASSERT_NE(effect, nullptr);
        // A state the device already has (point filtering) is not stored.
        for (u32 state : {SAMPLER_MINFILTER, SAMPLER_MAGFILTER}) {
            long long value = reader.SamplerState(*effect, 0, state);
            // A state that is not stored comes back negative and counts as point. CopyBilinear
            // therefore has to store 2 for both states, since a missing one would read as 1 and
            // fail.
            EXPECT_EQ(value < 0 ? FILTER_POINT : value, filter) << name;
        }
    }
}
