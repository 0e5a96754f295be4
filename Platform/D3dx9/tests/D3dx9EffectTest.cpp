/*
 * Compiles effect source text through CreateEffect, then checks what the effect object reports and
 * what it does to a state device. The D3dxEffectTest cases share one source, EFFECT, which SetUp
 * compiles afresh for each case; their bodies look up handles, read values through them, or call
 * Begin, BeginPass, EndPass and End in that order and read the device's states back. The
 * D3dxCreateEffectTest cases have no fixture: those that compile make their own device, feed it
 * small sources and compare messages down to line and column. Effects are released before the
 * device they were created on.
 */
#include "Platform/D3dx9/D3dx9.h"

#include "Platform/D3d9/Tokens/ShaderToken.h"

#include "D3dx9TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

using namespace Platform;

namespace {

// The fixture tests hard-code facts of this text: 14 top-level parameters in this order, two
// techniques and one function. A declaration added or moved here changes those counts and the
// indices in the expected table. Some values are used across sections: Count = -3 feeds StencilRef
// in P1, and sampler0's sampler_state reaches the device through Sampler[1] in P0.
const char* const EFFECT = R"(// A material with parameters of every kind.
float Scalar = 0.5f;
float3 Color : DIFFUSE < string UIName = "Tint"; float UiMin = -1; > = {1, 0.5, 0.25};
float4x4 World : WORLD;
int Count = -3;
bool Flag = true;
string Name = "plain";
texture Plain;
texture2D Diffuse < string ResourceName = "wood.dds"; bool ForceReference = true; >;
textureCUBE Sky;
sampler Point;
sampler2D sampler0 < string Texture = "Diffuse"; > = sampler_state {
    Texture = <Diffuse>;
    MinFilter = Linear;
    AddressU = Clamp;
};
samplerCUBE SkySampler = sampler_state { Texture = (Sky); MagFilter = ANISOTROPIC; };
float Annotated <
    bool b = true; int i = 7; float f = 2.5; float2 v = float2(3, 4); float2x2 m = {1, 2, 3, 4};
    string s = "text"; string list[3] = { "first", "second", "third" };
> = 1;
float Values[2] = { 1, 2 };

struct VsOut { float4 pos : POSITION; };
VsOut MainVs(float4 pos : POSITION) { VsOut o; o.pos = pos; return o; }

technique T0_base < string Quality = "high"; >
{
    pass P0 < string psC0 = "Color"; >
    {
        SrcBlend = One;
        DestBlend = ONE;
        AlphaBlendEnable = true;
        Sampler[1] = (sampler0);
        AddressV[2] = D3DTADDRESS_MIRROR;
        ColorOp[0] = Modulate;
        VertexShader = asm {
            vs_2_0
            dcl_position v0
            dcl_normal v1
            dcl_texcoord3 v2
            mov oPos, v0
        };
        PixelShader = asm { ps_2_0
            mov oC0, c0 };
    }
    pass P1
    {
        ZFunc = Greater;
        ColorWriteEnable = Red | Green | 8;
        DepthBias = 1;
        StencilRef = <Count>;
    }
}
technique
{
    pass { CullMode = None; }
}
)";

// GoogleTest builds a new fixture object for each test, so every case starts with a device in its
// default states and an effect that no earlier case has touched.
class D3dxEffectTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(D3DXCreateStateDevice(&m_device), D3D_OK);
        EffectResult r = CreateEffect(m_device, EFFECT);
        ASSERT_EQ(r.hr, D3D_OK) << r.errors;
        // EFFECT has to compile without warnings too, because warnings come back in the same
        // string as errors.
        EXPECT_EQ(r.errors, "");
        // The fixture takes over the reference here, and TearDown gives it back.
        m_effect = r.effect;
    }
    void TearDown() override {
        // m_effect is still null when SetUp stopped at a failed compile, since the assignment
        // comes after the assertion.
        if (m_effect)
            m_effect->Release();
        // Last, because the effect was created on this device.
        m_device->Release();
    }
    // Reads one render state back from the device. A failed read is recorded with EXPECT and
    // yields 0; ASSERT can't be used here because it needs a function that returns void.
    DWORD Render(DWORD state) {
        DWORD value = 0;
        EXPECT_EQ(m_device->GetRenderState(state, &value), D3D_OK);
        return value;
    }
    // The same for one state of one sampler: the sampler's index comes first, then the D3DSAMP_
    // number.
    DWORD Sampler(DWORD sampler, DWORD type) {
        DWORD value = 0;
        EXPECT_EQ(m_device->GetSamplerState(sampler, type, &value), D3D_OK);
        return value;
    }
    // The null parent makes this a search among the top-level parameters. An unknown name gives a
    // null handle, which the getters answer with D3DERR_INVALIDCALL.
    D3DXHANDLE Param(const char* name) { return m_effect->GetParameterByName(nullptr, name); }

    // Owned by the fixture. It also receives the states that passes set, so tests can read them
    // back.
    ID3DXStateDevice* m_device = nullptr;
    ID3DXEffect* m_effect = nullptr;
};

// Checks the effect's counts first, then each parameter's description by index, and last the
// initialised flag and lookups that must fail.
TEST_F(D3dxEffectTest, DescribesEveryParameterInSourceOrder) {
    D3DXEFFECT_DESC desc;
    ASSERT_EQ(m_effect->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Parameters, 14u);
    EXPECT_EQ(desc.Techniques, 2u);
    // MainVs is the one function; the struct VsOut is counted nowhere.
    EXPECT_EQ(desc.Functions, 1u);

    // The row number is the parameter's index, so rows must keep the order of declaration in
    // EFFECT. An elements count of 0 means the parameter is no array: Scalar has 0 and Values[2]
    // has 2. Annotated has 7 annotations because its string list counts as one.
    const struct {
        const char* name;
        const char* semantic;
        D3DXPARAMETER_CLASS cls;
        D3DXPARAMETER_TYPE type;
        UINT rows, columns, elements, annotations;
    } expected[] = {
        {"Scalar", nullptr, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 0, 0},
        {"Color", "DIFFUSE", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3, 0, 2},
        {"World", "WORLD", D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 0, 0},
        {"Count", nullptr, D3DXPC_SCALAR, D3DXPT_INT, 1, 1, 0, 0},
        {"Flag", nullptr, D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1, 0, 0},
        {"Name", nullptr, D3DXPC_OBJECT, D3DXPT_STRING, 1, 1, 0, 0},
        {"Plain", nullptr, D3DXPC_OBJECT, D3DXPT_TEXTURE, 1, 1, 0, 0},
        {"Diffuse", nullptr, D3DXPC_OBJECT, D3DXPT_TEXTURE2D, 1, 1, 0, 2},
        {"Sky", nullptr, D3DXPC_OBJECT, D3DXPT_TEXTURECUBE, 1, 1, 0, 0},
        {"Point", nullptr, D3DXPC_OBJECT, D3DXPT_SAMPLER, 1, 1, 0, 0},
        {"sampler0", nullptr, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1, 0, 1},
        {"SkySampler", nullptr, D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1, 0, 0},
        {"Annotated", nullptr, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 0, 7},
        {"Values", nullptr, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 2, 0},
    };
    for (UINT i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        // An index and a name must lead to the very same handle, so handles can be compared with
        // ==.
        D3DXHANDLE handle = m_effect->GetParameter(nullptr, i);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(m_effect->GetParameterByName(nullptr, e.name), handle) << e.name;
        D3DXPARAMETER_DESC d;
        ASSERT_EQ(m_effect->GetParameterDesc(handle, &d), D3D_OK);
        EXPECT_STREQ(d.Name, e.name);
        // A parameter without a semantic reports a null pointer and not an empty string, so the
        // two cases need different checks.
        if (e.semantic)
            EXPECT_STREQ(d.Semantic, e.semantic) << e.name;
        else
            EXPECT_EQ(d.Semantic, nullptr) << e.name;
        EXPECT_EQ(d.Class, e.cls) << e.name;
        EXPECT_EQ(d.Type, e.type) << e.name;
        EXPECT_EQ(d.Rows, e.rows) << e.name;
        EXPECT_EQ(d.Columns, e.columns) << e.name;
        EXPECT_EQ(d.Elements, e.elements) << e.name;
        EXPECT_EQ(d.Annotations, e.annotations) << e.name;
    }
    // Our flag: the source gives an initialiser (to every element of an array too).
    auto flags = [&](D3DXHANDLE handle) {
        // Zeroed first, so a failed call returns flags of 0 and not an indeterminate value.
        D3DXPARAMETER_DESC d{};
        EXPECT_EQ(m_effect->GetParameterDesc(handle, &d), D3D_OK);
        return d.Flags;
    };
    for (const char* name : {"Scalar", "Color", "Count", "Annotated", "Values"})
        EXPECT_EQ(flags(Param(name)), D3DX_PARAMETER_INITIALIZED) << name;
    // World has a semantic but no initialiser, and a semantic alone must not set the flag.
    for (const char* name : {"World", "Plain"})
        EXPECT_EQ(flags(Param(name)), 0u) << name;
    // The handle of a single element carries the flag of its array.
    EXPECT_EQ(flags(m_effect->GetParameterElement(Param("Values"), 1)), D3DX_PARAMETER_INITIALIZED);
    // The valid indices are 0 to 13, so 14 is the first one past the end.
    EXPECT_EQ(m_effect->GetParameter(nullptr, 14), nullptr);
    EXPECT_EQ(m_effect->GetParameterByName(nullptr, "scalar"), nullptr) << "names keep their case";
    EXPECT_EQ(m_effect->GetParameterByName(nullptr, "MainVs"), nullptr) << "functions are no parameters";
}

// Reads one parameter of each basic type with its own getter, then tries getters on parameters of
// the wrong class, type or shape. A refusal is D3DERR_INVALIDCALL, not a converted or zero value.
TEST_F(D3dxEffectTest, TypedGettersReadValuesAndRefuseTypesThatDoNotFit) {
    float f = 0, v[4] = {};
    BOOL b = 0;
    int i = 0;
    const char* s = nullptr;
    EXPECT_EQ(m_effect->GetFloat(Param("Scalar"), &f), D3D_OK);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(m_effect->GetVector(Param("Color"), v), D3D_OK);
    // Color is a float3, so only three numbers come from the source and the fourth is 0.
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 0.5f, 0.25f, 0}));
    EXPECT_EQ(m_effect->GetInt(Param("Count"), &i), D3D_OK);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(m_effect->GetBool(Param("Flag"), &b), D3D_OK);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(m_effect->GetString(Param("Name"), &s), D3D_OK);
    EXPECT_STREQ(s, "plain");

    // The mismatches run through several kinds: a number read as a string, a string as a number, a
    // texture as a bool, and a matrix as a vector.
    EXPECT_EQ(m_effect->GetString(Param("Scalar"), &s), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetFloat(Param("Name"), &f), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetBool(Param("Diffuse"), &b), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetVector(Param("World"), v), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetFloat(Param("Values"), &f), D3DERR_INVALIDCALL) << "an array is read by element";
    // Values is { 1, 2 } and elements count from 0, so element 1 holds 2.
    EXPECT_EQ(m_effect->GetFloat(m_effect->GetParameterElement(Param("Values"), 1), &f), D3D_OK);
    EXPECT_EQ(f, 2.0f);
    // An element index equal to the array size gives a null handle, just as a parameter index past
    // the end does.
    EXPECT_EQ(m_effect->GetParameterElement(Param("Values"), 2), nullptr);
    EXPECT_EQ(m_effect->GetFloat(nullptr, &f), D3DERR_INVALIDCALL);
}

// Annotation handles go through the same getters and GetParameterDesc as parameter handles, so
// this repeats the typed reads with a parameter as the parent of the lookup.
TEST_F(D3dxEffectTest, AnnotationsOfEveryTypeIncludingAStringArray) {
    D3DXHANDLE p = Param("Annotated");
    BOOL b = 0;
    int i = 0;
    float f = 0, v[4] = {};
    const char* s = nullptr;
    EXPECT_EQ(m_effect->GetBool(m_effect->GetAnnotationByName(p, "b"), &b), D3D_OK);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(m_effect->GetInt(m_effect->GetAnnotationByName(p, "i"), &i), D3D_OK);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(m_effect->GetFloat(m_effect->GetAnnotationByName(p, "f"), &f), D3D_OK);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(m_effect->GetVector(m_effect->GetAnnotationByName(p, "v"), v), D3D_OK);
    // The source builds this value with the constructor float2(3, 4), so the two numbers show that
    // constructors work inside annotations.
    EXPECT_EQ(v[0], 3.0f);
    EXPECT_EQ(v[1], 4.0f);
    D3DXPARAMETER_DESC d;
    ASSERT_EQ(m_effect->GetParameterDesc(m_effect->GetAnnotationByName(p, "m"), &d), D3D_OK);
    // A float2x2 without a row_major or column_major keyword is described as column-major, like
    // World.
    EXPECT_EQ(d.Class, D3DXPC_MATRIX_COLUMNS);
    EXPECT_EQ(m_effect->GetString(m_effect->GetAnnotationByName(p, "s"), &s), D3D_OK);
    EXPECT_STREQ(s, "text");

    // A string array is read in two steps: GetAnnotationByName finds the array, then
    // GetParameterElement gives a handle for each string in it.
    D3DXHANDLE list = m_effect->GetAnnotationByName(p, "list");
    ASSERT_EQ(m_effect->GetParameterDesc(list, &d), D3D_OK);
    EXPECT_EQ(d.Type, D3DXPT_STRING);
    EXPECT_EQ(d.Elements, 3u);
    EXPECT_EQ(m_effect->GetString(list, &s), D3DERR_INVALIDCALL) << "the array itself is no string";
    const char* const texts[] = {"first", "second", "third"};
    for (UINT e = 0; e < 3; ++e) {
        ASSERT_EQ(m_effect->GetString(m_effect->GetParameterElement(list, e), &s), D3D_OK);
        EXPECT_STREQ(s, texts[e]);
    }
    // The type check holds for annotations in both directions: no float from the string s and no
    // string from the float f.
    EXPECT_EQ(m_effect->GetFloat(m_effect->GetAnnotationByName(p, "s"), &f), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetString(m_effect->GetAnnotationByName(p, "f"), &s), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetAnnotationByName(p, "missing"), nullptr);
    EXPECT_EQ(m_effect->GetAnnotationByName(p, "B"), nullptr) << "names keep their case";

    // Annotations stand on techniques and passes too.
    D3DXHANDLE technique = m_effect->GetTechnique(0);
    // The parent handle decides where the search happens. Here it is a technique and below it is a
    // pass, with the same call for both.
    EXPECT_EQ(m_effect->GetString(m_effect->GetAnnotationByName(technique, "Quality"), &s), D3D_OK);
    EXPECT_STREQ(s, "high");
    EXPECT_EQ(m_effect->GetString(m_effect->GetAnnotationByName(m_effect->GetPass(technique, 0), "psC0"), &s), D3D_OK);
    EXPECT_STREQ(s, "Color");
}

// Assembles the same shader text separately and compares tokens, so the asm blocks in the effect
// must give exactly the code that ShaderTokenAssemble gives.
TEST_F(D3dxEffectTest, TechniquesAndPassesCarryTheirAssembledShaders) {
    D3DXTECHNIQUE_DESC t;
    ASSERT_EQ(m_effect->GetTechniqueDesc(m_effect->GetTechnique(0), &t), D3D_OK);
    EXPECT_STREQ(t.Name, "T0_base");
    EXPECT_EQ(t.Passes, 2u);
    EXPECT_EQ(t.Annotations, 1u);
    ASSERT_EQ(m_effect->GetTechniqueDesc(m_effect->GetTechnique(1), &t), D3D_OK);
    // The second technique in EFFECT has no name, which reads as a null pointer.
    EXPECT_EQ(t.Name, nullptr);
    EXPECT_EQ(m_effect->GetTechnique(2), nullptr);

    D3DXPASS_DESC p;
    ASSERT_EQ(m_effect->GetPassDesc(m_effect->GetPass(m_effect->GetTechnique(0), 0), &p), D3D_OK);
    EXPECT_STREQ(p.Name, "P0");
    std::vector<uint32_t> vs, ps;
    std::string error;
    // The text matches the asm block of P0 without its indentation, so leading spaces must not
    // affect the tokens.
    ASSERT_TRUE(ShaderTokenAssemble("vs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_texcoord3 v2\nmov oPos, v0", &vs, &error));
    ASSERT_TRUE(ShaderTokenAssemble("ps_2_0\nmov oC0, c0", &ps, &error));
    ASSERT_NE(p.pVertexShaderFunction, nullptr);
    ASSERT_NE(p.pPixelShaderFunction, nullptr);
    // The pass description gives a pointer without a length, so the length of the expected code
    // decides how many words are compared.
    EXPECT_EQ(std::vector<uint32_t>(p.pVertexShaderFunction, p.pVertexShaderFunction + vs.size()), vs);
    EXPECT_EQ(std::vector<uint32_t>(p.pPixelShaderFunction, p.pPixelShaderFunction + ps.size()), ps);

    D3DXSEMANTIC semantics[D3DX_MAX_SEMANTICS];
    UINT count = 0;
    ASSERT_EQ(D3DXGetShaderInputSemantics(p.pVertexShaderFunction, semantics, &count), D3D_OK);
    // One entry for each dcl line of the shader, in their order.
    ASSERT_EQ(count, 3u);
    // Usage 3 is D3DDECLUSAGE_NORMAL and 5 is D3DDECLUSAGE_TEXCOORD. The digit in dcl_texcoord3
    // goes to UsageIndex and is not part of the usage.
    EXPECT_EQ(semantics[1].Usage, 3u);
    EXPECT_EQ(semantics[2].Usage, 5u);
    EXPECT_EQ(semantics[2].UsageIndex, 3u);

    ASSERT_EQ(m_effect->GetPassDesc(m_effect->GetPass(m_effect->GetTechnique(0), 1), &p), D3D_OK);
    // P1 sets render states only, so both shader pointers are null.
    EXPECT_EQ(p.pVertexShaderFunction, nullptr);
    EXPECT_EQ(p.pPixelShaderFunction, nullptr);
}

// Runs both passes of the first technique and reads the device inside each pass and after End.
// EndPass leaves the states as they are; End brings back the values from before Begin.
TEST_F(D3dxEffectTest, PassesAccumulateOnTheDeviceAndEndRestoresWhatBeginSaved) {
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechnique(0)), D3D_OK);
    UINT passes = 0;
    // Flags of 0 ask Begin to save the device's states, and the checks after End depend on that.
    ASSERT_EQ(m_effect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, 2u);

    ASSERT_EQ(m_effect->BeginPass(0), D3D_OK);
    // SRCBLEND and DESTBLEND are both D3DBLEND_ONE, which is 2. The source writes One and ONE, so
    // value names ignore case.
    EXPECT_EQ(Render(D3DRS_SRCBLEND), 2u);
    EXPECT_EQ(Render(D3DRS_DESTBLEND), 2u);
    EXPECT_EQ(Render(D3DRS_ALPHABLENDENABLE), 1u);
    // Sampler[1] = (sampler0) applies the whole sampler_state to sampler 1: Linear is 2 and Clamp
    // is 3. Sampler 0 keeps its default of 1, so the index in brackets decides the target and not
    // the digit in the parameter's name.
    EXPECT_EQ(Sampler(1, D3DSAMP_MINFILTER), 2u) << "the bound sampler's sampler_state";
    EXPECT_EQ(Sampler(1, D3DSAMP_ADDRESSU), 3u);
    EXPECT_EQ(Sampler(0, D3DSAMP_MINFILTER), 1u);
    // AddressV[2] is set straight in the pass, with the full constant name D3DTADDRESS_MIRROR,
    // which is 2.
    EXPECT_EQ(Sampler(2, D3DSAMP_ADDRESSV), 2u);
    EXPECT_EQ(m_effect->BeginPass(1), D3DERR_INVALIDCALL) << "one pass at a time";
    ASSERT_EQ(m_effect->EndPass(), D3D_OK);

    ASSERT_EQ(m_effect->BeginPass(1), D3D_OK);
    EXPECT_EQ(Render(D3DRS_SRCBLEND), 2u) << "the first pass's states stay";
    EXPECT_EQ(Render(D3DRS_DESTBLEND), 2u);
    EXPECT_EQ(Render(D3DRS_ZFUNC), 5u);
    // Red | Green | 8 is 1 | 2 | 8 = 11, so names and plain numbers can be mixed in one value.
    EXPECT_EQ(Render(D3DRS_COLORWRITEENABLE), 0xBu);
    // The source says DepthBias = 1, an integer literal. It is turned into 1.0f first, and the
    // bits of that float are 0x3F800000.
    EXPECT_EQ(Render(D3DRS_DEPTHBIAS), 0x3F800000u) << "a float state keeps the float's bits";
    // Count is -3, and its 32 bits are passed on unchanged as 0xFFFFFFFD.
    EXPECT_EQ(Render(D3DRS_STENCILREF), DWORD(-3)) << "a value from a parameter";
    ASSERT_EQ(m_effect->EndPass(), D3D_OK);
    ASSERT_EQ(m_effect->End(), D3D_OK);

    // These are the Direct3D defaults from before Begin. SRCBLEND is 2 in both places because its
    // default is also ONE, while DESTBLEND goes from 2 back to ZERO, which is 1.
    EXPECT_EQ(Render(D3DRS_SRCBLEND), 2u);
    EXPECT_EQ(Render(D3DRS_DESTBLEND), 1u);
    EXPECT_EQ(Render(D3DRS_ZFUNC), 4u);
    EXPECT_EQ(Render(D3DRS_COLORWRITEENABLE), 0xFu);
    EXPECT_EQ(Render(D3DRS_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(Sampler(1, D3DSAMP_MINFILTER), 1u);
    EXPECT_EQ(Sampler(2, D3DSAMP_ADDRESSV), 1u);
}

// Without Begin the pass calls and End are refused, and between Begin and End the technique can't
// be changed. The case then uses the second technique to show the effect of D3DXFX_DONOTSAVESTATE.
TEST_F(D3dxEffectTest, BeginFlagsAndCallOrderAreChecked) {
    EXPECT_EQ(m_effect->BeginPass(0), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->EndPass(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->End(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->GetCurrentTechnique(), m_effect->GetTechnique(0)) << "the first technique is selected";
    ASSERT_EQ(m_effect->SetTechnique(m_effect->GetTechnique(1)), D3D_OK);
    UINT passes = 0;
    ASSERT_EQ(m_effect->Begin(&passes, D3DXFX_DONOTSAVESTATE), D3D_OK);
    EXPECT_EQ(passes, 1u);
    EXPECT_EQ(m_effect->SetTechnique(m_effect->GetTechnique(0)), D3DERR_INVALIDCALL) << "not between Begin and End";
    // This technique has a single pass, so index 1 is out of range. The refused call opens no
    // pass, and BeginPass(0) succeeds right after it.
    EXPECT_EQ(m_effect->BeginPass(1), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_effect->BeginPass(0), D3D_OK);
    ASSERT_EQ(m_effect->EndPass(), D3D_OK);
    ASSERT_EQ(m_effect->End(), D3D_OK);
    // CullMode = None is 1, while the device's default is D3DCULL_CCW, which is 3. The pass's
    // value outlives End.
    EXPECT_EQ(Render(D3DRS_CULLMODE), 1u) << "nothing was saved, so nothing is restored";
}

// A handle counts only for the effect that gave it out and only for the kind of object it stands
// for.
TEST_F(D3dxEffectTest, HandlesOfAnotherEffectOrOfAnotherKindAreRefused) {
    EffectResult other = CreateEffect(m_device, "float Scalar = 1; technique T { pass P {} }");
    ASSERT_EQ(other.hr, D3D_OK) << other.errors;
    // Both effects have a parameter called Scalar, so the refusal below must come from the handle
    // and not from its name.
    D3DXHANDLE foreign = other.effect->GetParameterByName(nullptr, "Scalar");
    D3DXPARAMETER_DESC d;
    EXPECT_EQ(m_effect->GetParameterDesc(foreign, &d), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetTechnique(other.effect->GetTechnique(0)), D3DERR_INVALIDCALL);
    other.effect->Release();

    EXPECT_EQ(m_effect->GetParameterDesc(m_effect->GetTechnique(0), &d), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_effect->SetTechnique(Param("Scalar")), D3DERR_INVALIDCALL);
    // The number is no address of a real object, so the handle has to be recognised as unknown
    // before anything is read through it.
    EXPECT_EQ(m_effect->GetParameterDesc(reinterpret_cast<D3DXHANDLE>(uintptr_t(0x1234)), &d), D3DERR_INVALIDCALL);
}

// Every bad source fails creation with error lines; the first names the place and the fault.
// A render state as an effect names it, its value by the kind of the state.
TEST(D3dxCreateEffectTest, RenderStatesAreDescribedAsEffectsNameThem) {
    // Each named row shows one way to print a value: a plain number, a float, a colour in hex and
    // a 0 or 1 switch. The float is passed as its bit pattern, as the device stores it.
    const struct {
        DWORD state, value;
        const char* text;  // null: no effect names the number
    } cases[] = {
        {171, 3, "BLENDOP = 3"},
        {195, std::bit_cast<DWORD>(0.1f), "DEPTHBIAS = 0.1"},
        {193, 0x80404040, "BLENDFACTOR = 0x80404040"},
        {194, 1, "SRGBWRITEENABLE = 1"},
        {1, 0, nullptr},
        {210, 0, nullptr},
    };
    for (const auto& c : cases) {
        // Starts with text in it, so a number without a name must clear the buffer to an empty
        // string as well as return false.
        char text[64] = "x";
        EXPECT_EQ(D3DXDescribeRenderState(c.state, c.value, text, sizeof(text)), c.text != nullptr) << c.state;
        EXPECT_STREQ(text, c.text ? c.text : "") << c.state;
    }
}

TEST(D3dxCreateEffectTest, BadSourcesGiveErrorLinesAtTheirPosition) {
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"float x = 1\nfloat y;", "memory(2,1): error X3000: syntax error: unexpected token 'float', expected ';'"},
        {"technique T { pass P { Blender = One; } }", "memory(1,24): error X3018: unknown state 'Blender'"},
        {"technique T { pass P { SrcBlend = Purple; } }",
         "memory(1,35): error X3018: unknown value 'Purple' for state 'SRCBLEND'"},
        {"technique T { pass P { MinFilter[16] = Linear; } }",
         "memory(1,24): error X3018: state index 16 out of range for 'MinFilter'"},
        {"float3 v = {1, 2};", "memory(1,12): error X3017: initializer of 'v' has 2 values, its type needs 3"},
        {"float a; int a;", "memory(1,14): error X3003: redefinition of 'a'"},
        {"mystery m;", "memory(1,1): error X3004: undeclared identifier 'mystery'"},
        {"sampler s = 1;", "memory(1,13): error X3000: a sampler is initialized with sampler_state { ... }"},
        {"sampler s = sampler_state { Texture = <nothing>; };",
         "memory(1,40): error X3004: undeclared identifier 'nothing'"},
        {"float f[0];", "memory(1,9): error X3017: array size must be a whole number from 1 to 4096"},
        {"float f < texture t = 1; >;",
         "memory(1,11): error X3017: annotation type must be bool, int, float, a vector, a matrix or string, not "
         "'texture'"},
        {"technique T { pass P { VertexShader = asm { ps_2_0\nmov oC0, c0 }; } }",
         "memory(1,39): error X3017: VertexShader given a pixel shader"},
        {"float4 Ps() : COLOR { return 1; }\ntechnique T { pass P { PixelShader = compile ps_1_1 Ps(); } }",
         "memory(2,55): error X3501: profile ps_1_1 is not compiled from HLSL: write 1.x shaders in asm"},
        {"float4 Ps() : COLOR {\n  return nothing; }\ntechnique T { pass P { PixelShader = compile ps_2_0 Ps(); } }",
         "memory(2,10): error X3004: undeclared identifier 'nothing'"},
        {"technique T { pass P { PixelShader = compile ps_2_0 Missing(); } }",
         "memory(1,53): error X3004: undeclared identifier 'Missing'"},
        {"technique T { pass P {", "memory(1,23): error X3000: syntax error: unexpected end of file"},
        {"string s = \"open;", "memory(1,12): error X3000: syntax error: unexpected token '\"'"},
        // A malformed number is refused, never read as its valid start.
        {"float a = 0.25.5;", "memory(1,15): error X3000: syntax error: unexpected token '.5', expected ';'"},
        {"float a = 3..5;", "memory(1,13): error X3000: syntax error: unexpected token '.5', expected ';'"},
        {"float a = 0.25f.5;", "memory(1,16): error X3000: syntax error: unexpected token '.5', expected ';'"},
        {"float a = 1e-1.5;", "memory(1,15): error X3000: syntax error: unexpected token '.5', expected ';'"},
        {"float4 Ps() : COLOR { return 0.25.5; }\ntechnique T { pass P { PixelShader = compile ps_2_0 Ps(); } }",
         "memory(1,34): error X3000: syntax error: unexpected token '.5'"},
    };
    // Ten characters come before the first brace, so brace n stands in column 10 + n. The expected
    // column 76 is brace 66, the token after the one that opens level 65. A hundred levels go well
    // past the limit of 64.
    std::string deep = "float x = " + std::string(100, '{') + "1" + std::string(100, '}') + ";";
    EffectResult r = CreateEffect(device, deep);
    EXPECT_EQ(r.errors, "memory(1,76): error X3000: initializer nested more than 64 deep");
    for (const auto& c : cases) {
        EffectResult r = CreateEffect(device, c.source);
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << c.source;
        EXPECT_EQ(r.effect, nullptr);
        // Compares the first message only, since further ones may follow after CR LF. With a
        // single message find returns npos, and substr then gives the whole string.
        EXPECT_EQ(r.errors.substr(0, r.errors.find('\r')), c.error) << c.source;
    }
    device->Release();
}

// A render-state value the device refuses is an error where it stands, naming the state,
// the value and what the state takes; the values the device takes at the ends of each
// range compile.
TEST(D3dxCreateEffectTest, RenderStateValuesTheDeviceRefusesAreErrorsAtTheirPosition) {
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    // A value is judged as the number the device would get: -1 becomes 4294967295 for a DWORD
    // state, Red | 16 becomes 17, and 1e39 is too large for a float and becomes inf. Phong and
    // UseW are known names whose values, 3 and 2, are still refused.
    const struct {
        const char* state;
        const char* value;
        const char* error;  // after "memory(1,<column of the value>): error X3017: "
    } refused[] = {
        {"ZFunc", "9", "value 9 is out of range for state 'ZFUNC' (1 to 8)"},
        {"ZFunc", "255", "value 255 is out of range for state 'ZFUNC' (1 to 8)"},
        {"ZFunc", "-1", "value 4294967295 is out of range for state 'ZFUNC' (1 to 8)"},
        {"AlphaFunc", "9", "value 9 is out of range for state 'ALPHAFUNC' (1 to 8)"},
        {"AlphaRef", "300", "value 300 is out of range for state 'ALPHAREF' (0 to 255)"},
        {"StencilFunc", "0", "value 0 is out of range for state 'STENCILFUNC' (1 to 8)"},
        {"FogTableMode", "4", "value 4 is out of range for state 'FOGTABLEMODE' (0 to 3)"},
        {"ShadeMode", "Phong", "value 3 is out of range for state 'SHADEMODE' (1 to 2)"},
        {"CullMode", "7", "value 7 is out of range for state 'CULLMODE' (1 to 3)"},
        {"ZWriteEnable", "2", "value 2 is out of range for state 'ZWRITEENABLE' (0 to 1)"},
        {"ZEnable", "UseW", "value 2 is out of range for state 'ZENABLE' (0 to 1)"},
        {"SrcBlend", "16", "value 16 is out of range for state 'SRCBLEND' (1 to 15)"},
        {"ColorWriteEnable", "Red | 16", "value 17 is out of range for state 'COLORWRITEENABLE' (0 to 15)"},
        {"FogStart", "1e39", "value inf is out of range for state 'FOGSTART' (a finite number)"},
        {"PointSize", "-2.5", "value -2.5 is out of range for state 'POINTSIZE' (a finite number of 0 or more)"},
        {"ZFunc", "<nine>", "value 9 is out of range for state 'ZFUNC' (1 to 8)"},
    };
    for (const auto& c : refused) {
        const std::string head = "int nine = 9;\ntechnique T { pass P { " + std::string(c.state) + " = ";
        EffectResult r = CreateEffect(device, head + c.value + "; } }");
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << c.state << " = " << c.value;
        EXPECT_EQ(r.effect, nullptr);
        const size_t column = head.size() - head.find('\n');
        EXPECT_EQ(r.errors.substr(0, r.errors.find('\r')),
                  "memory(2," + std::to_string(column) + "): error X3017: " + c.error)
            << c.state << " = " << c.value;
    }
    // Uses values at the ends of the ranges, such as Always = 8, Never = 1, AlphaRef = 255 and
    // PointSize = 0. StencilRef takes a full 32-bit number, and FogStart may be negative as long
    // as it is finite.
    EffectResult r = CreateEffect(device, "technique T { pass P { ZFunc = Always; AlphaFunc = Never; AlphaRef = 255; "
                                          "StencilFunc = 8; FogTableMode = Linear; ShadeMode = Flat; CullMode = 3; "
                                          "ZWriteEnable = 0; ZEnable = true; ColorWriteEnable = 15; "
                                          "FogStart = -1e30; PointSize = 0; StencilRef = 0xffffffff; } }");
    EXPECT_EQ(r.hr, D3D_OK) << r.errors;
    if (r.effect)
        r.effect->Release();
    device->Release();
}

// Positions must lead to the text the author wrote: into an included file, across the lines of an
// asm block, or to one instruction among several on a line.
TEST(D3dxCreateEffectTest, AssemblerErrorsAndIncludeFailuresPointIntoTheEffect) {
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    CMapInclude include;
    include.files["shaders.fxh"] = "technique T {\n  pass P {\n    PixelShader = asm {\n      ps_2_0\n      mov oC0, q0\n    };\n  }\n}\n";
    EffectResult r = CreateEffect(device, "// header\n#include \"shaders.fxh\"\n", &include);
    EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(r.errors, "shaders.fxh(5,16): error X5000: unknown register 'q0'");

    // The asm block may start on the line of its brace.
    r = CreateEffect(device, "technique T { pass P {\nPixelShader = asm { ps_2_0\n  mov oC0, q1 }; } }");
    EXPECT_EQ(r.errors, "memory(3,12): error X5000: unknown register 'q1'");
    // One line holds a whole block; an error points at its instruction.
    r = CreateEffect(device, "technique T { pass P { VertexShader = asm { vs_2_0 dcl_position v0 mov oPos, v0 }; } }");
    EXPECT_EQ(r.hr, D3D_OK) << r.errors;
    D3DXPASS_DESC pass;
    ASSERT_EQ(r.effect->GetPassDesc(r.effect->GetPass(r.effect->GetTechnique(0), 0), &pass), D3D_OK);
    ShaderProgram program;
    std::string error;
    size_t words = 0;
    // Finds the end token 0x0000FFFF to learn the length of the code. The index is raised as part
    // of the test, so words counts the end token too, as ShaderTokenCheck gets it below.
    while (pass.pVertexShaderFunction[words++] != 0x0000FFFF) {
    }
    ASSERT_TRUE(ShaderTokenCheck(pass.pVertexShaderFunction, words, &program, &error)) << error;
    // Three lines come back from a block written on one line, so instructions are split without
    // needing line breaks.
    EXPECT_EQ(ShaderTokenDisassemble(program), "vs_2_0\ndcl_position v0\nmov oPos, v0\n");
    // Released before r is assigned again, because that would lose the only pointer to the effect.
    r.effect->Release();
    r = CreateEffect(device, "technique T { pass P {\nPixelShader = asm { ps_2_0 mov oC0, c0 mov oC0, q2 }; } }");
    EXPECT_EQ(r.errors, "memory(2,49): error X5000: unknown register 'q2'");
    r = CreateEffect(device, "technique T { pass P {\nPixelShader = asm { ps_9_0\n }; } }");
    // The 24 characters cover the position and the error code up to X500; its last digit and the
    // wording are left open.
    EXPECT_EQ(r.errors.substr(0, 24), "memory(2,21): error X500");

    r = CreateEffect(device, "float a;\n#include \"missing.fxh\"\n", &include);
    EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(r.errors, "memory(2,1): error X1507: failed to open source file: 'missing.fxh'");
    // Without an include handler an #include fails with the same message as a file the handler
    // doesn't have.
    r = CreateEffect(device, "#include \"shaders.fxh\"\n", nullptr);
    EXPECT_EQ(r.errors, "memory(1,1): error X1507: failed to open source file: 'shaders.fxh'");
    // Must be back at 0 although the compiles that used this handler failed.
    EXPECT_EQ(include.open, 0);
    device->Release();
}

TEST(D3dxCreateEffectTest, NumericInitializersTakeConstantsConstructorsAndBroadcasts) {
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    // The first line gives 1/3 * -3 = -1. One value fills all four components of c, 7 / 2 is an
    // integer division and gives 3, and any nonzero number makes a bool 1.
    EffectResult r = CreateEffect(device,
                                  "float a = 1.0 / (1 + 2) * -3;\n"
                                  "float4 b = float4(float2(1, 2), 3e0, .5f);\n"
                                  "float4 c = 0.25;\n"
                                  "int d = 7 / 2;\n"
                                  "bool e = 2;\n"
                                  "int f = 0x7FFFFFFF;\n");
    ASSERT_EQ(r.hr, D3D_OK) << r.errors;
    const struct {
        const char* name;
        float expected[4];
    } cases[] = {{"a", {-1, 0, 0, 0}}, {"b", {1, 2, 3, 0.5f}}, {"c", {0.25f, 0.25f, 0.25f, 0.25f}},
                 {"d", {3, 0, 0, 0}},  {"e", {1, 0, 0, 0}},    {"f", {2147483647.0f, 0, 0, 0}}};
    for (const auto& c : cases) {
        // GetVector also reads scalars, including int and bool ones: the value comes back as a
        // float in the first component and the rest are 0.
        float v[4] = {};
        ASSERT_EQ(r.effect->GetVector(r.effect->GetParameterByName(nullptr, c.name), v), D3D_OK) << c.name;
        EXPECT_EQ(std::vector<float>(v, v + 4), std::vector<float>(c.expected, c.expected + 4)) << c.name;
    }
    r.effect->Release();
    device->Release();
}

// A warning doesn't fail the compile: hr is D3D_OK, an effect comes back, and the error string
// still has text. Each warning points at the second #define, and no CR LF follows the last one.
TEST(D3dxCreateEffectTest, WarningsComeBackAfterASuccessJoinedByCrLf) {
    ID3DXStateDevice* device = nullptr;
    ASSERT_EQ(D3DXCreateStateDevice(&device), D3D_OK);
    EffectResult r = CreateEffect(device, "#define A 1\n#define A 2\n#define B 1\n#define B 2\nfloat x = A;");
    ASSERT_EQ(r.hr, D3D_OK);
    EXPECT_EQ(r.errors,
              "memory(2,1): warning X1519: 'A': macro redefinition\r\n"
              "memory(4,1): warning X1519: 'B': macro redefinition");
    r.effect->Release();

    // No device, no effect pointer: refused before reading.
    ID3DXEffect* effect = nullptr;
    // The source "x" is no valid effect, yet the result is D3DERR_INVALIDCALL and not
    // D3DXERR_INVALIDDATA, so the arguments are checked before the text.
    EXPECT_EQ(D3DXCreateEffect(nullptr, "x", 1, nullptr, nullptr, 0, nullptr, &effect, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateEffect(device, "x", 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    device->Release();
}

}  // namespace
