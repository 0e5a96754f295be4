// Render, sampler and stage states on the headless device. Pixel stages are drawn over a
// 2 x 2 point-sampled texture, one pixel per texel, and compared with the same operations
// evaluated here on the CPU; the other states are checked against hand-worked pixels.
#include "Platform/D3d9/tests/D3d9TestFixture.h"

#include <cmath>
#include <functional>

namespace {

// Pretransformed vertex: target pixels, both colours, one texture set.
struct ScreenTexVertex {
    // The device reads this struct as raw memory, so the field order must match SCREEN_FVF:
    // position with rhw, diffuse, specular, then one texture set. The stride handed to each draw
    // is its sizeof, 16 + 8 + 8 = 32 bytes.
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
};
// Change this together with ScreenTexVertex. A flag without its field, or the reverse, makes the
// device read colours and coordinates from the wrong offsets.
constexpr DWORD SCREEN_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Untransformed counterpart for the clip plane test, drawn with D3DFVF_XYZ | D3DFVF_DIFFUSE, so
// its positions go through the world, view and projection transforms.
struct Vertex {
    float x, y, z;
    D3DCOLOR diffuse;
};

// Opaque mid-grey background. Tests recognise an untouched pixel by this value, and the expected
// colours of the blend test are worked out over it, so changing it means reworking those numbers.
constexpr D3DCOLOR CLEAR = 0xFF808080;
// Shared by the device and the CPU side: DrawRect puts DIFFUSE and SPECULAR in its vertices, the
// pixel stage test sets TFACTOR as a render state, and Evaluate reads the same three constants.
constexpr D3DCOLOR DIFFUSE = 0x90406080, SPECULAR = 0x30205070, TFACTOR = 0x60C08020;
// Indexed as y * 2 + x. The four colours differ from each other, so a pixel's colour tells which
// texel was sampled, and their alphas differ too, which gives the alpha-weighted operations four
// different weights.
const D3DCOLOR s_texels[4] = {0xC0804020, 0x40C02060, 0xFF206080, 0x20609010};  // row by row

// Adds drawing and stage helpers to the shared fixture, which supplies the device, the render
// target and the pixel readback that the tests use.
class D3d9StateTest : public D3d9Test {
protected:
    // This declaration hides the base overload, so the call has to be qualified to reach the
    // version that takes a clear colour.
    void Target(UINT width, UINT height) { D3d9Test::Target(width, height, CLEAR); }

    // The rectangle of target pixels x0..x1, y0..y1 (exclusive), texture 0..1 across it.
    HRESULT DrawRect(float x0, float y0, float x1, float y1, D3DCOLOR diffuse = DIFFUSE) {
        // Direct3D 9 puts pixel centres at whole coordinates, so moving the corners by half a
        // pixel lines the edges up with pixel borders. For 0..2 the corners lie at -0.5 and 1.5,
        // and pixels 0 and 1 get u = 0.25 and 0.75, the centres of the two texels. The first
        // triangle of the strip is clockwise, so the quad survives the default culling.
        const ScreenTexVertex quad[4] = {{x0 - 0.5f, y0 - 0.5f, 0, 1, diffuse, SPECULAR, 0, 0},
                                      {x1 - 0.5f, y0 - 0.5f, 0, 1, diffuse, SPECULAR, 1, 0},
                                      {x0 - 0.5f, y1 - 0.5f, 0, 1, diffuse, SPECULAR, 0, 1},
                                      {x1 - 0.5f, y1 - 0.5f, 0, 1, diffuse, SPECULAR, 1, 1}};
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The draw result goes back to the caller, which asserts on it.
        EXPECT_EQ(device->SetFVF(SCREEN_FVF), D3D_OK);
        return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenTexVertex));
    }

    // A managed 2 x 2 A8R8G8B8 texture of the texels given, row by row.
    void Texture2x2(const D3DCOLOR* texels, IDirect3DTexture9** texture) {
        // A failed ASSERT here leaves this helper but not the test that called it; the test runs
        // on with whatever the texture pointer then holds.
        ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ((*texture)->LockRect(0, &locked, nullptr, 0), D3D_OK);
        // Rows are copied one at a time because the locked pitch may be larger than the 8 bytes
        // that two 4-byte texels take.
        for (UINT y = 0; y < 2; ++y)
            memcpy(static_cast<uint8_t*>(locked.pBits) + y * UINT(locked.Pitch), texels + y * 2, 8);
        ASSERT_EQ((*texture)->UnlockRect(0), D3D_OK);
    }

    // Sets the states in list order and stops at the first one refused, printing its number.
    // Texture stage states persist on the device, so whatever a test sets here also applies to its
    // later draws.
    void Stage(DWORD stage, std::initializer_list<std::pair<D3DTEXTURESTAGESTATETYPE, DWORD>> states) {
        for (const auto& [type, value] : states)
            ASSERT_EQ(device->SetTextureStageState(stage, type, value), D3D_OK) << type;
    }

};

// ---- CPU evaluation of the pixel stages ---------------------------------------------------------

struct Rgba {
    // Channel order differs from the packed D3DCOLOR, which has alpha in its top byte. Index 3 is
    // alpha throughout the evaluation code.
    float c[4];  // r, g, b, a in 0..1
};

// Splits a packed colour into fractions of 255: 0xC0804020 gives r = 128/255, g = 64/255, b =
// 32/255 and a = 192/255. Alpha needs no mask because the shift of an unsigned 32-bit value leaves
// just the top byte.
Rgba FromColor(D3DCOLOR color) {
    return {{float(color >> 16 & 0xFF) / 255, float(color >> 8 & 0xFF) / 255, float(color & 0xFF) / 255,
             float(color >> 24) / 255}};
}

// Argument 0 comes before 1 and 2 in both halves. Op and ColorOp fill this struct by position, so
// reordering the fields would silently swap their arguments.
struct StageSetup {
    DWORD colorOp, colorArg0, colorArg1, colorArg2;
    DWORD alphaOp, alphaArg0, alphaArg1, alphaArg2;
    DWORD result;
};

// Evaluate fills the registers by position in this order, which is not the order of the D3DTA
// source numbers; ArgumentValue maps between the two.
struct Registers {
    Rgba diffuse, specular, tfactor, texture, current, temp;
};

// Fetches a stage argument as the pixel pipeline does: pick the source register, then apply the
// modifier flags to a copy, leaving the register itself unchanged.
Rgba ArgumentValue(DWORD arg, const Registers& r) {
    // Array positions are the D3DTA source numbers: DIFFUSE 0, CURRENT 1, TEXTURE 2, TFACTOR 3,
    // SPECULAR 4, TEMP 5. There is no range check, so the masked source must be 0 to 5.
    const Rgba* sources[] = {&r.diffuse, &r.current, &r.texture, &r.tfactor, &r.specular, &r.temp};
    Rgba value = *sources[arg & D3DTA_SELECTMASK];
    // The complement covers alpha as well, so replication below copies the inverted alpha when
    // both flags are set. For texel 0, alpha 192/255 becomes 63/255 in all four channels.
    if (arg & D3DTA_COMPLEMENT)
        for (float& c : value.c)
            c = 1 - c;
    if (arg & D3DTA_ALPHAREPLICATE)
        value = {{value.c[3], value.c[3], value.c[3], value.c[3]}};
    return value;
}

// One channel of an operation; x, y, z are arguments 1, 2, 0.
float Channel(DWORD op, const Rgba& x, const Rgba& y, const Rgba& z, int i, const Registers& r) {
    float a = x.c[i], b = y.c[i], c = z.c[i];
    // The factor weights argument 1, and argument 2 gets the remainder.
    auto blend = [&](float f) { return a * f + b * (1 - f); };
    switch (op) {
    case D3DTOP_SELECTARG1: return a;
    case D3DTOP_SELECTARG2: return b;
    case D3DTOP_MODULATE: return a * b;
    case D3DTOP_MODULATE2X: return 2 * a * b;
    case D3DTOP_MODULATE4X: return 4 * a * b;
    case D3DTOP_ADD: return a + b;
    // The 0.5 bias lets one argument act as a signed offset. Red of texel 0 plus red of DIFFUSE is
    // 0.502 + 0.251 - 0.5 = 0.253.
    case D3DTOP_ADDSIGNED: return a + b - 0.5f;
    case D3DTOP_ADDSIGNED2X: return 2 * (a + b - 0.5f);
    // May be negative: green of texel 0 minus green of DIFFUSE is (64 - 96) / 255, which Evaluate
    // clamps to 0.
    case D3DTOP_SUBTRACT: return a - b;
    // Equals a + b * (1 - a), so inputs in 0..1 can't push the sum past 1.
    case D3DTOP_ADDSMOOTH: return a + b - a * b;
    case D3DTOP_BLENDDIFFUSEALPHA: return blend(r.diffuse.c[3]);
    case D3DTOP_BLENDTEXTUREALPHA: return blend(r.texture.c[3]);
    case D3DTOP_BLENDFACTORALPHA: return blend(r.tfactor.c[3]);
    case D3DTOP_BLENDCURRENTALPHA: return blend(r.current.c[3]);
    // Argument 1 counts as already multiplied by its alpha, so only argument 2 is weighted here.
    case D3DTOP_BLENDTEXTUREALPHAPM: return a + b * (1 - r.texture.c[3]);
    // x.c[3] is the alpha of the colour argument after its modifiers, whichever channel is being
    // computed. The same holds for the next three operations.
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a + x.c[3] * b;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a * b + x.c[3];
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return (1 - x.c[3]) * b + a;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - a) * b + x.c[3];
    case D3DTOP_MULTIPLYADD: return c + a * b;
    // Argument 0 is the weight, taken per channel: at 1 the result is argument 1, at 0 it is
    // argument 2.
    case D3DTOP_LERP: return c * a + (1 - c) * b;
    // Both arguments are expanded from 0..1 to -1..1 before the dot product: (2a - 1)(2b - 1) =
    // 4(a - 0.5)(b - 0.5). The result doesn't depend on i, so red, green and blue come out equal.
    // Texel 0 with DIFFUSE gives about 0.118, byte 30.
    case D3DTOP_DOTPRODUCT3: {
        float dot = 0;
        for (int k = 0; k < 3; ++k)
            dot += (x.c[k] - 0.5f) * (y.c[k] - 0.5f);
        return 4 * dot;
    }
    }
    // An operation without a case above leaves the channel of CURRENT as it was. A new row in the
    // test table therefore needs its operation added to the switch first, or the expected colour
    // will be that of a stage that does nothing.
    return r.current.c[i];
}

// Runs the stage chain for one pixel and returns the packed colour the device should write. The
// diffuse input is always DIFFUSE, so the comparison holds for draws that keep DrawRect's default
// colour. One texel serves all stages, while the test binds a texture to stage 0 alone; second
// stages in the table therefore don't read TEXTURE.
D3DCOLOR Evaluate(const StageSetup* stages, size_t count, D3DCOLOR texel) {
    Registers r = {FromColor(DIFFUSE), FromColor(SPECULAR), FromColor(TFACTOR), FromColor(texel), {}, {}};
    // In the first stage CURRENT means the diffuse colour, which is why BLENDCURRENTALPHA in a
    // single stage is weighted by the alpha of DIFFUSE, 0x90. TEMP starts at zero.
    r.current = r.diffuse;
    for (size_t s = 0; s < count; ++s) {
        const StageSetup& stage = stages[s];
        // The result is gathered apart from the registers and stored at the end, so colour and
        // alpha both see the values from before this stage, even when the stage reads the register
        // it writes.
        Rgba out;
        Rgba x = ArgumentValue(stage.colorArg1, r), y = ArgumentValue(stage.colorArg2, r),
             z = ArgumentValue(stage.colorArg0, r);
        for (int i = 0; i < 3; ++i)
            out.c[i] = Channel(stage.colorOp, x, y, z, i, r);
        // The dot product also goes to alpha, and the stage's alpha operation is ignored.
        if (stage.colorOp == D3DTOP_DOTPRODUCT3) {
            out.c[3] = out.c[0];
        } else {
            // The same variables now hold the alpha arguments, which may come from other sources
            // than the colour ones.
            x = ArgumentValue(stage.alphaArg1, r), y = ArgumentValue(stage.alphaArg2, r),
            z = ArgumentValue(stage.alphaArg0, r);
            out.c[3] = Channel(stage.alphaOp, x, y, z, 3, r);
        }
        // Clamping happens after every stage, not just at the end, so the next stage starts from
        // 0..1. MODULATE4X on the alphas of texel 0 and DIFFUSE gives 4 * 0.753 * 0.565 = 1.70,
        // stored as 1.
        for (float& c : out.c)
            c = std::clamp(c, 0.0f, 1.0f);
        (stage.result == D3DTA_TEMP ? r.temp : r.current) = out;
    }
    // Rounds to the nearest byte. The clamp above keeps the input in range, so the shifted bytes
    // below can't run into each other.
    auto byte = [](float c) { return uint32_t(std::lround(c * 255)); };
    // The pixel takes its colour from CURRENT. A chain whose last result goes to TEMP would show
    // the older CURRENT instead.
    return byte(r.current.c[3]) << 24 | byte(r.current.c[0]) << 16 | byte(r.current.c[1]) << 8 | byte(r.current.c[2]);
}

// One operation on both colour and alpha.
StageSetup Op(DWORD op, DWORD arg1 = D3DTA_TEXTURE, DWORD arg2 = D3DTA_DIFFUSE, DWORD arg0 = D3DTA_TFACTOR) {
    // TFACTOR as the default argument 0 matters to MULTIPLYADD and LERP; the other operations
    // ignore it.
    return {op, arg0, arg1, arg2, op, arg0, arg1, arg2, D3DTA_CURRENT};
}
// A colour-only operation; alpha takes argument 1.
StageSetup ColorOp(DWORD op, DWORD arg1 = D3DTA_TEXTURE, DWORD arg2 = D3DTA_DIFFUSE) {
    // For the operations that mix the alpha of argument 1 into colour and are defined for colour
    // only. Alpha uses SELECTARG1, so with the default arguments the texture alpha passes through.
    return {op, D3DTA_CURRENT, arg1, arg2, D3DTOP_SELECTARG1, D3DTA_CURRENT, arg1, arg2, D3DTA_CURRENT};
}

// When count is 1 the second setup is zero-filled and unused: the evaluation stops at count, and
// the device loop disables the stage.
struct StageCase {
    const char* name;
    StageSetup stages[2];
    size_t count;
};

// Sets up the same chain on the device and in Evaluate for each table row, then compares all four
// pixels, so every operation is tried with four texel colours and alphas.
TEST_F(D3d9StateTest, PixelStagesMatchTheCpuEvaluation) {
    // With the result redirected to TEMP, CURRENT still holds the diffuse colour when the second
    // stage reads both.
    StageSetup toTemp = Op(D3DTOP_MODULATE);
    toTemp.result = D3DTA_TEMP;
    const StageCase cases[] = {
        {"SELECTARG1", {Op(D3DTOP_SELECTARG1)}, 1},
        {"SELECTARG2", {Op(D3DTOP_SELECTARG2)}, 1},
        {"MODULATE", {Op(D3DTOP_MODULATE)}, 1},
        {"MODULATE2X", {Op(D3DTOP_MODULATE2X)}, 1},
        {"MODULATE4X", {Op(D3DTOP_MODULATE4X)}, 1},
        {"ADD", {Op(D3DTOP_ADD)}, 1},
        {"ADDSIGNED", {Op(D3DTOP_ADDSIGNED)}, 1},
        {"ADDSIGNED2X", {Op(D3DTOP_ADDSIGNED2X)}, 1},
        {"SUBTRACT", {Op(D3DTOP_SUBTRACT)}, 1},
        {"ADDSMOOTH", {Op(D3DTOP_ADDSMOOTH)}, 1},
        {"BLENDDIFFUSEALPHA", {Op(D3DTOP_BLENDDIFFUSEALPHA)}, 1},
        {"BLENDTEXTUREALPHA", {Op(D3DTOP_BLENDTEXTUREALPHA)}, 1},
        {"BLENDFACTORALPHA", {Op(D3DTOP_BLENDFACTORALPHA)}, 1},
        {"BLENDTEXTUREALPHAPM", {Op(D3DTOP_BLENDTEXTUREALPHAPM)}, 1},
        {"BLENDCURRENTALPHA", {Op(D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, D3DTA_SPECULAR)}, 1},
        {"MODULATEALPHA_ADDCOLOR", {ColorOp(D3DTOP_MODULATEALPHA_ADDCOLOR)}, 1},
        {"MODULATECOLOR_ADDALPHA", {ColorOp(D3DTOP_MODULATECOLOR_ADDALPHA)}, 1},
        {"MODULATEINVALPHA_ADDCOLOR", {ColorOp(D3DTOP_MODULATEINVALPHA_ADDCOLOR)}, 1},
        {"MODULATEINVCOLOR_ADDALPHA", {ColorOp(D3DTOP_MODULATEINVCOLOR_ADDALPHA)}, 1},
        {"DOTPRODUCT3", {Op(D3DTOP_DOTPRODUCT3)}, 1},
        {"MULTIPLYADD", {Op(D3DTOP_MULTIPLYADD)}, 1},
        {"LERP", {Op(D3DTOP_LERP)}, 1},
        {"SPECULAR and TFACTOR", {Op(D3DTOP_ADD, D3DTA_SPECULAR, D3DTA_TFACTOR)}, 1},
        {"COMPLEMENT", {Op(D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT)}, 1},
        {"ALPHAREPLICATE", {Op(D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE)}, 1},
        {"COMPLEMENT | ALPHAREPLICATE",
         {Op(D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)},
         1},
        {"CURRENT through two stages", {Op(D3DTOP_MODULATE), Op(D3DTOP_ADD, D3DTA_CURRENT, D3DTA_SPECULAR)}, 2},
        {"RESULTARG TEMP", {toTemp, Op(D3DTOP_SUBTRACT, D3DTA_TEMP, D3DTA_CURRENT)}, 2},
    };
    Target(2, 2);
    // Has to be the constant that Evaluate loads into its tfactor register.
    ASSERT_EQ(device->SetRenderState(D3DRS_TEXTUREFACTOR, TFACTOR), D3D_OK);
    Ref<IDirect3DTexture9> texture;
    Texture2x2(s_texels, &texture);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // States carry over from one row to the next, so every used stage is set in full,
        // RESULTARG included, and the rest are disabled. Going up to stage 2 ends the chain
        // explicitly even after a two-stage row.
        for (DWORD stage = 0; stage < 3; ++stage) {
            if (stage >= c.count) {
                Stage(stage, {{D3DTSS_COLOROP, D3DTOP_DISABLE}, {D3DTSS_ALPHAOP, D3DTOP_DISABLE}});
                continue;
            }
            const StageSetup& s = c.stages[stage];
            Stage(stage, {{D3DTSS_COLOROP, s.colorOp},
                          {D3DTSS_COLORARG0, s.colorArg0},
                          {D3DTSS_COLORARG1, s.colorArg1},
                          {D3DTSS_COLORARG2, s.colorArg2},
                          {D3DTSS_ALPHAOP, s.alphaOp},
                          {D3DTSS_ALPHAARG0, s.alphaArg0},
                          {D3DTSS_ALPHAARG1, s.alphaArg1},
                          {D3DTSS_ALPHAARG2, s.alphaArg2},
                          {D3DTSS_RESULTARG, s.result}});
        }
        ASSERT_EQ(DrawRect(0, 0, 2, 2), D3D_OK);
        Image drawn = Read(target);
        for (UINT i = 0; i < 4; ++i) {
            // Pixel i lies at column i % 2, row i / 2, the layout of s_texels, so the same index
            // names the texel and the pixel it covers.
            D3DCOLOR expected = Evaluate(c.stages, c.count, s_texels[i]), actual = drawn.At(i % 2, i / 2);
            // Largest difference over the four bytes of the colour. One step is allowed because
            // the device may round differently from the CPU arithmetic.
            int worst = 0;
            for (int shift = 0; shift < 32; shift += 8)
                worst = std::max(worst, std::abs(int(actual >> shift & 0xFF) - int(expected >> shift & 0xFF)));
            EXPECT_LE(worst, 1) << "texel " << i << ": " << std::hex << actual << ", expected " << expected;
        }
    }
}

// Draws the image through a translated, a projected and a bump-mapped lookup. Each result is a
// whole-texel move, so the pixels can be compared exactly with s_texels.
TEST_F(D3d9StateTest, TextureCoordinatesFollowIndexTransformAndBumpMap) {
    Target(2, 2);
    Ref<IDirect3DTexture9> image, bump;
    Texture2x2(s_texels, &image);
    // (u, v) = (128, 128) / 255 everywhere: a shift of one texel once the matrix is identity.
    const D3DCOLOR bumpTexels[4] = {0xFF808000, 0xFF808000, 0xFF808000, 0xFF808000};
    Texture2x2(bumpTexels, &bump);
    // Pixel (x, y) should show the texel dx columns and dy rows further on. The modulo stands for
    // the default wrap addressing: with dx = 1, pixel 1 samples u = 0.75 + 0.5 = 1.25, which wraps
    // to 0.25, texel 0.
    auto expectShifted = [&](UINT dx, UINT dy) {
        Image drawn = Read(target);
        for (UINT y = 0; y < 2; ++y) {
            for (UINT x = 0; x < 2; ++x)
                EXPECT_EQ(drawn.At(x, y), s_texels[((y + dy) % 2) * 2 + (x + dx) % 2]) << x << ", " << y;
        }
    };

    // The texture matrix moves u by half the texture: 2D coordinates are (u, v, 1, 0),
    // so row 3 holds the translation.
    ASSERT_EQ(device->SetTexture(0, image), D3D_OK);
    // COUNT2 turns the matrix on and passes its first two output coordinates to the lookup.
    Stage(0, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2}});
    D3DMATRIX shift = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0.5f, 0, 1, 0}, {0, 0, 0, 1}}};
    ASSERT_EQ(device->SetTransform(D3DTS_TEXTURE0, &shift), D3D_OK);
    ASSERT_EQ(DrawRect(0, 0, 2, 2), D3D_OK);
    expectShifted(1, 0);
    // Projected: coordinates divided by the last one kept. With a third coordinate of
    // 0.4, 0.25 becomes 0.625 and 0.75 becomes 1.875: texel 1 either way.
    D3DMATRIX smallW = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.4f, 0}, {0, 0, 0, 1}}};
    ASSERT_EQ(device->SetTransform(D3DTS_TEXTURE0, &smallW), D3D_OK);
    // COUNT3 makes the third coordinate the last one kept and so the divisor. It is the constant 1
    // scaled by the matrix to 0.4.
    Stage(0, {{D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED}});
    ASSERT_EQ(DrawRect(0, 0, 2, 2), D3D_OK);
    // Both u and v land on texel 1, so every pixel shows the texel of column 1, row 1, which is
    // index 3.
    Image drawn = Read(target);
    for (UINT i = 0; i < 4; ++i)
        EXPECT_EQ(drawn.At(i % 2, i / 2), s_texels[3]) << "pixel " << i;

    // Stage 0 bumps stage 1, which reads texture set 0 through TEXCOORDINDEX.
    Stage(0, {{D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}, {D3DTSS_COLOROP, D3DTOP_BUMPENVMAP}});
    // The bump matrix states carry the bit pattern of a float in a DWORD, hence the memcpy rather
    // than a numeric conversion. The two off-diagonal entries stay at their default of 0, so red
    // moves u alone and green moves v alone.
    for (auto [type, value] : {std::pair{D3DTSS_BUMPENVMAT00, 1.0f}, std::pair{D3DTSS_BUMPENVMAT11, 1.0f}}) {
        DWORD bits;
        memcpy(&bits, &value, 4);
        Stage(0, {{type, bits}});
    }
    // The bump map takes over stage 0, so the image moves to stage 1, where the shifted
    // coordinates are used.
    ASSERT_EQ(device->SetTexture(0, bump), D3D_OK);
    ASSERT_EQ(device->SetTexture(1, image), D3D_OK);
    // Stages after the first are disabled by default, so both operations have to be set. Without
    // TEXCOORDINDEX, stage 1 would read texture set 1, which SCREEN_FVF doesn't supply.
    Stage(1, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1},
              {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
              {D3DTSS_TEXCOORDINDEX, 0}});
    ASSERT_EQ(DrawRect(0, 0, 2, 2), D3D_OK);
    // 0.25 + 0.502 = 0.752 is texel 1, and 0.75 + 0.502 = 1.252 wraps to texel 0, in both
    // directions.
    expectShifted(1, 1);
}

// Draws three one-pixel rectangles with alphas 0x7F, 0x80 and 0x81 against a reference of 0x80,
// once for each comparison function, so an off-by-one or a swapped comparison shows in at least
// one pixel.
TEST_F(D3d9StateTest, AlphaTestComparesAtTheReferenceValue) {
    struct Row {
        DWORD func;
        bool below, equal, above;  // passes for alpha ref - 1, ref, ref + 1
    };
    const Row rows[] = {
        {D3DCMP_NEVER, false, false, false},  {D3DCMP_LESS, true, false, false},
        {D3DCMP_EQUAL, false, true, false},   {D3DCMP_LESSEQUAL, true, true, false},
        {D3DCMP_GREATER, false, false, true}, {D3DCMP_NOTEQUAL, true, false, true},
        {D3DCMP_GREATEREQUAL, false, true, true}, {D3DCMP_ALWAYS, true, true, true},
    };
    Target(3, 1);
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHATESTENABLE, 1), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAREF, 0x80), D3D_OK);
    // Colour and alpha both come from the vertex, so the alpha under test is also the alpha
    // written and the pixel can be compared exactly.
    Stage(0, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1},
              {D3DTSS_COLORARG1, D3DTA_DIFFUSE},
              {D3DTSS_ALPHAARG1, D3DTA_DIFFUSE}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.func);
        // Needed for each row: a pixel that passed earlier would otherwise still hold its colour
        // and look like a pass here.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, CLEAR, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAFUNC, row.func), D3D_OK);
        const bool passes[3] = {row.below, row.equal, row.above};
        for (UINT x = 0; x < 3; ++x)
            ASSERT_EQ(DrawRect(float(x), 0, float(x + 1), 1, D3DCOLOR(0x7F + x) << 24 | 0x00FF00), D3D_OK);
        Image drawn = Read(target);
        for (UINT x = 0; x < 3; ++x) {
            // Same expression as in the draw above: x = 0 gives 0x7F00FF00. A rejected pixel must
            // keep both the colour and the alpha of the background.
            D3DCOLOR color = D3DCOLOR(0x7F + x) << 24 | 0x00FF00;
            EXPECT_EQ(drawn.At(x, 0), passes[x] ? color : CLEAR) << "alpha " << 0x7F + x;
        }
    }
}

// Draws one triangle in both windings under each cull mode and checks a pixel inside it. The mode
// names the winding that is removed, not the one that is kept.
TEST_F(D3d9StateTest, CullModeRemovesTheFacesOfItsWinding) {
    // Clockwise on screen (y grows downwards), then the same triangle counter-clockwise.
    const ScreenTexVertex clockwise[3] = {{0, 0, 0, 1, 0xFFFF0000, 0, 0, 0},
                                       {4, 0, 0, 1, 0xFFFF0000, 0, 0, 0},
                                       {0, 4, 0, 1, 0xFFFF0000, 0, 0, 0}};
    // Swapping two corners reverses the winding and leaves the covered area unchanged, so a
    // difference between the two draws comes from culling.
    const ScreenTexVertex counter[3] = {clockwise[0], clockwise[2], clockwise[1]};
    struct Row {
        DWORD cull;
        bool clockwiseDrawn, counterDrawn;
    };
    const Row rows[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    Target(4, 4);
    Stage(0, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_COLORARG1, D3DTA_DIFFUSE}});
    ASSERT_EQ(device->SetFVF(SCREEN_FVF), D3D_OK);
    // Read before the loop changes it: the default removes counter-clockwise faces, and the quads
    // of the other tests rely on that by starting clockwise.
    DWORD cull = 0;
    ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &cull), D3D_OK);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
    for (const Row& row : rows) {
        ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, row.cull), D3D_OK);
        // The loop variable is a pointer to one of the two arrays, so comparing it with clockwise
        // tells which triangle is being drawn and which expectation applies.
        for (const ScreenTexVertex* triangle : {clockwise, counter}) {
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, CLEAR, 1.0f, 0), D3D_OK);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(ScreenTexVertex)), D3D_OK);
            // Pixel (1, 1) has x + y = 2, well inside the diagonal x + y = 4, so edge rules can't
            // affect it.
            bool drawn = Read(target).At(1, 1) == 0xFFFF0000;
            EXPECT_EQ(drawn, triangle == clockwise ? row.clockwiseDrawn : row.counterDrawn)
                << "cull " << row.cull << (triangle == clockwise ? ", clockwise" : ", counter-clockwise");
        }
    }
}

// Two passes: the first raises the stencil in the left half without touching colour, the second
// draws over the whole target but passes only where the mark is. The second pass lies at the same
// depth as the first and gets through because the default depth function is LESSEQUAL.
TEST_F(D3d9StateTest, StencilIncrementThenEqualTestKeepsTheMarkedPixels) {
    Target(4, 2);
    Stage(0, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_COLORARG1, D3DTA_DIFFUSE}});
    // Mark the left half, colour writes off.
    ASSERT_EQ(device->SetRenderState(D3DRS_STENCILENABLE, 1), D3D_OK);
    // The default stencil function is ALWAYS, so each pixel covered counts up from 0 to 1.
    ASSERT_EQ(device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR), D3D_OK);
    // With colour writes left on, the marking pass would paint the left half itself.
    ASSERT_EQ(device->SetRenderState(D3DRS_COLORWRITEENABLE, 0), D3D_OK);
    ASSERT_EQ(DrawRect(0, 0, 2, 2), D3D_OK);
    // Everything, where the stencil equals 1.
    ASSERT_EQ(device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF), D3D_OK);
    // The second pass must leave the marks as they are, so the increment is replaced before
    // drawing.
    ASSERT_EQ(device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_STENCILREF, 1), D3D_OK);
    ASSERT_EQ(DrawRect(0, 0, 4, 2, 0xFF00FF00), D3D_OK);
    Image drawn = Read(target);
    // Columns 0 and 1 hold stencil 1 and turn green; columns 2 and 3 hold 0, fail the comparison
    // and keep the background.
    for (UINT y = 0; y < 2; ++y) {
        for (UINT x = 0; x < 4; ++x)
            EXPECT_EQ(drawn.At(x, y), x < 2 ? 0xFF00FF00 : CLEAR) << x << ", " << y;
    }
}

// Checks pixels on two edges, inside the triangle and beyond the diagonal, so a filled triangle
// and a missing outline both fail.
TEST_F(D3d9StateTest, WireframeDrawsOnlyTheEdges) {
    Target(8, 8);
    Stage(0, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_COLORARG1, D3DTA_DIFFUSE}});
    ASSERT_EQ(device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME), D3D_OK);
    // Keeps the outline independent of the winding of the triangle.
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // One triangle with its edges along row 1, column 1 and the diagonal between them.
    const ScreenTexVertex triangle[3] = {{1, 1, 0, 1, 0xFF00FF00, 0, 0, 0},
                                      {7, 1, 0, 1, 0xFF00FF00, 0, 0, 0},
                                      {1, 7, 0, 1, 0xFF00FF00, 0, 0, 0}};
    // No half-pixel offset in these corners: whole coordinates are pixel centres, so the lines run
    // through the middle of row 1 and column 1. The diagonal is x + y = 8; (2, 2) and (3, 2) lie
    // inside it, (6, 6) beyond it.
    ASSERT_EQ(device->SetFVF(SCREEN_FVF), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(ScreenTexVertex)), D3D_OK);
    Image drawn = Read(target);
    EXPECT_EQ(drawn.At(4, 1), 0xFF00FF00u);  // top edge
    EXPECT_EQ(drawn.At(1, 4), 0xFF00FF00u);  // left edge
    EXPECT_EQ(drawn.At(2, 2), CLEAR);        // inside
    EXPECT_EQ(drawn.At(3, 2), CLEAR);
    EXPECT_EQ(drawn.At(6, 6), CLEAR);        // outside
}

// Uses untransformed vertices and the identity transforms, so world x equals clip-space x and the
// plane can be checked by column.
TEST_F(D3d9StateTest, ClipPlaneKeepsOneHalfOfAQuad) {
    Target(4, 2);
    Stage(0, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_COLORARG1, D3DTA_DIFFUSE}});
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // World x from -1 to 1 across the target (identity transforms; the quad reaches past
    // it). The plane keeps x >= -0.25: pixel centres 2 and 3 (x = 0, 0.5) of 0 to 3.
    const Vertex quad[4] = {{-2, 2, 0.5f, 0xFF0000FF}, {2, 2, 0.5f, 0xFF0000FF}, {-2, -2, 0.5f, 0xFF0000FF},
                            {2, -2, 0.5f, 0xFF0000FF}};
    // A point is kept where 1 * x + 0.25 >= 0. Pixel centre 1 lies at x = -0.5 and centre 2 at x =
    // 0, so the cut at -0.25 falls halfway between them and rounding can't move a pixel across.
    const float plane[4] = {1, 0, 0, 0.25f};
    ASSERT_EQ(device->SetClipPlane(0, plane), D3D_OK);
    float back[4] = {};
    ASSERT_EQ(device->GetClipPlane(0, back), D3D_OK);
    // A byte comparison, so the plane must come back exactly as it was set.
    EXPECT_EQ(memcmp(back, plane, sizeof(plane)), 0);
    // This state is a bit mask with one bit per plane; 1 enables plane 0.
    ASSERT_EQ(device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    Image drawn = Read(target);
    for (UINT y = 0; y < 2; ++y) {
        for (UINT x = 0; x < 4; ++x)
            EXPECT_EQ(drawn.At(x, y), x >= 2 ? 0xFF0000FF : CLEAR) << x << ", " << y;
    }
    // Disabled, the whole quad.
    ASSERT_EQ(device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0), D3D_OK);
    // Drawn over the earlier result without a clear. Columns 0 and 1 change from background to
    // blue, which shows that the plane stored on the device has no effect once its bit is off.
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    drawn = Read(target);
    for (UINT y = 0; y < 2; ++y) {
        for (UINT x = 0; x < 4; ++x)
            EXPECT_EQ(drawn.At(x, y), 0xFF0000FFu) << x << ", " << y;
    }
}

// Each row changes a few output states, draws one pixel at depth 0 over a cleared target with
// depth 0.5, compares it with a hand-worked colour and puts the states back.
TEST_F(D3d9StateTest, BlendDepthAndColourWritesCombineAsDirect3DDoes) {
    Target(1, 1);
    Stage(0, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1},
              {D3DTSS_COLORARG1, D3DTA_DIFFUSE},
              {D3DTSS_ALPHAARG1, D3DTA_DIFFUSE}});
    struct Row {
        const char* name;
        // An initializer_list doesn't own its elements. They live as long as rows because the
        // table is initialised in place; a Row built elsewhere and returned would refer to
        // elements that are gone.
        std::initializer_list<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
        D3DCOLOR expected;  // source 0x40FF0000 over CLEAR (0xFF808080)
    };
    // BOTHINVSRCALPHA sets both factors from the source state: red 255 * 0.749 + 128 * 0.251 = 223
    // (0xDF). REVSUBTRACT is destination minus source: alpha 255 - 64 = 191 (0xBF), red 128 - 255
    // clamps to 0. BLENDFACTOR scales by 0.502: alpha 64 becomes 32, red 255 becomes 128. In the
    // depth rows, 0 is not greater than 0.5, so the pixel is rejected unless the test is off.
    const Row rows[] = {
        {"opaque", {}, 0x40FF0000},
        {"SRCALPHA, INVSRCALPHA",
         {{D3DRS_ALPHABLENDENABLE, 1}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}},
         0xCFA06060},  // 255 * 0.251 + 128 * 0.749 = 160; alpha 64 * 0.251 + 255 * 0.749 = 207
        {"BOTHINVSRCALPHA", {{D3DRS_ALPHABLENDENABLE, 1}, {D3DRS_SRCBLEND, D3DBLEND_BOTHINVSRCALPHA}}, 0x70DF2020},
        {"REVSUBTRACT",
         {{D3DRS_ALPHABLENDENABLE, 1}, {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ONE},
          {D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT}},
         0xBF008080},
        {"separate alpha",
         {{D3DRS_ALPHABLENDENABLE, 1}, {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO},
          {D3DRS_SEPARATEALPHABLENDENABLE, 1}, {D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO},
          {D3DRS_DESTBLENDALPHA, D3DBLEND_ONE}},
         0xFFFF0000},
        {"BLENDFACTOR", {{D3DRS_ALPHABLENDENABLE, 1}, {D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR},
                         {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_BLENDFACTOR, 0x80808080}},
         0x20800000},
        {"red and alpha writes only", {{D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA}},
         0x40FF8080},
        {"depth test fails", {{D3DRS_ZFUNC, D3DCMP_GREATER}}, CLEAR},
        {"depth test off", {{D3DRS_ZFUNC, D3DCMP_GREATER}, {D3DRS_ZENABLE, D3DZB_FALSE}}, 0x40FF0000},
        {"scissor outside", {{D3DRS_SCISSORTESTENABLE, 1}}, CLEAR},
    };
    // An empty rectangle, so nothing can pass it. It is set once for all rows and takes effect
    // just in the row that enables the scissor test.
    const RECT away = {1, 1, 1, 1};
    ASSERT_EQ(device->SetScissorRect(&away), D3D_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Depth is cleared as well because a passing draw may have written 0 there, and the depth
        // rows count on comparing against 0.5.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, CLEAR, 0.5f, 0), D3D_OK);
        // Old values are recorded before each change and restored at the end, so rows don't affect
        // each other. List a state at most once per row: a repeated one would be restored to the
        // row's own first value.
        std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> saved;
        for (const auto& [state, value] : row.states) {
            DWORD old = 0;
            ASSERT_EQ(device->GetRenderState(state, &old), D3D_OK);
            saved.emplace_back(state, old);
            ASSERT_EQ(device->SetRenderState(state, value), D3D_OK);
        }
        ASSERT_EQ(DrawRect(0, 0, 1, 1, 0x40FF0000), D3D_OK);
        Image drawn = Read(target);
        D3DCOLOR actual = drawn.At(0, 0);
        // The same one-step tolerance as in the pixel stage test, since blend results such as 255
        // * 0.251 + 128 * 0.749 are rounded to bytes.
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8)
            worst = std::max(worst, std::abs(int(actual >> shift & 0xFF) - int(row.expected >> shift & 0xFF)));
        EXPECT_LE(worst, 1) << std::hex << actual << ", expected " << row.expected;
        for (const auto& [state, old] : saved)
            ASSERT_EQ(device->SetRenderState(state, old), D3D_OK);
    }
}

// Samples past the right edge of the texture under each address mode, then checks linear filtering
// at the midpoint between two texels.
TEST_F(D3d9StateTest, SamplerStatesOverrideTheTextureAddressing) {
    // u runs 0..2 over four pixels: texels 0 1 then the mode's answer for 1.25 and 1.75.
    struct Row {
        DWORD address;
        UINT texel2, texel3;  // texel index, 4: the border colour
    };
    // WRAP takes 1.25 to 0.25 and 1.75 to 0.75, texels 0 and 1. MIRROR folds them back to 0.75 and
    // 0.25, texels 1 and 0. CLAMP holds the last texel, and MIRRORONCE mirrors about 0 and then
    // clamps, so above 1 it behaves the same.
    const Row rows[] = {{D3DTADDRESS_WRAP, 0, 1},
                        {D3DTADDRESS_MIRROR, 1, 0},
                        {D3DTADDRESS_CLAMP, 1, 1},
                        {D3DTADDRESS_BORDER, 4, 4},
                        {D3DTADDRESS_MIRRORONCE, 1, 1}};
    Target(4, 1);
    Ref<IDirect3DTexture9> texture;
    Texture2x2(s_texels, &texture);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    Stage(0, {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}});
    // Differs from all four texels and from CLEAR, so a border pixel can't be mistaken for a
    // sampled or an undrawn one.
    ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF123456), D3D_OK);
    // Pixel centres get u = 0.25, 0.75, 1.25 and 1.75. v runs from 0 to 0.5 over the single row,
    // so its centre is 0.25, in the first texel row. The quad covers the whole target, so rows
    // need no clear in between.
    const ScreenTexVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0, 0, 0},
                                  {3.5f, -0.5f, 0, 1, 0, 0, 2, 0},
                                  {-0.5f, 0.5f, 0, 1, 0, 0, 0, 0.5f},
                                  {3.5f, 0.5f, 0, 1, 0, 0, 2, 0.5f}};
    ASSERT_EQ(device->SetFVF(SCREEN_FVF), D3D_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSU, row.address), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenTexVertex)), D3D_OK);
        Image drawn = Read(target);
        const UINT texels[4] = {0, 1, row.texel2, row.texel3};
        for (UINT x = 0; x < 4; ++x)
            EXPECT_EQ(drawn.At(x, 0), texels[x] == 4 ? 0xFF123456 : s_texels[texels[x]]) << "pixel " << x;
    }
    // Linear filtering between two texels halfway: the average.
    ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
    // Both filters are set so the result doesn't depend on whether the lookup counts as magnified
    // or minified.
    ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR), D3D_OK);
    // All corners share one coordinate. u = 0.5 lies midway between the texel centres 0.25 and
    // 0.75, and v = 0.25 is the centre of the first row, so texels 0 and 1 get equal weight and
    // the second row gets none.
    const ScreenTexVertex middle[4] = {{-0.5f, -0.5f, 0, 1, 0, 0, 0.5f, 0.25f},
                                    {0.5f, -0.5f, 0, 1, 0, 0, 0.5f, 0.25f},
                                    {-0.5f, 0.5f, 0, 1, 0, 0, 0.5f, 0.25f},
                                    {0.5f, 0.5f, 0, 1, 0, 0, 0.5f, 0.25f}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, middle, sizeof(ScreenTexVertex)), D3D_OK);
    D3DCOLOR actual = Read(target).At(0, 0);
    for (int shift = 0; shift < 32; shift += 8) {
        // Alpha gives (0xC0 + 0x40) / 2 = 0x80 and red (0x80 + 0xC0) / 2 = 0xA0. The tolerance of
        // 1 leaves room for rounding in the filter.
        int expected = (int(s_texels[0] >> shift & 0xFF) + int(s_texels[1] >> shift & 0xFF)) / 2;
        EXPECT_NEAR(int(actual >> shift & 0xFF), expected, 1) << "shift " << shift;
    }
}

// Calls each setter with one unacceptable value and requires the error code, exactly one log line
// naming it, and default states afterwards.
TEST_F(D3d9StateTest, BadStatesAreRefusedWithOneLineAndChangeNothing) {
    struct Row {
        const char* name;
        // The calls are stored and run later in the loop, so the log can be emptied before each.
        // They capture by reference, so the device, matrix and plane must outlive the table.
        std::function<HRESULT()> call;
    };
    const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    const float plane[4] = {};
    // Values with a less obvious reason: 0x7FC00000 is the bit pattern of a NaN, as depth bias is
    // a float passed in a DWORD; 0x42 is the valid source TEXTURE plus a bit that is neither
    // COMPLEMENT (0x10) nor ALPHAREPLICATE (0x20).
    const Row rows[] = {
        {"unknown render state", [&] { return device->SetRenderState(D3DRENDERSTATETYPE(1), 0); }},
        {"render state past the last", [&] { return device->SetRenderState(D3DRENDERSTATETYPE(400), 0); }},
        {"cull mode 4", [&] { return device->SetRenderState(D3DRS_CULLMODE, 4); }},
        {"alpha reference 256", [&] { return device->SetRenderState(D3DRS_ALPHAREF, 256); }},
        {"W-buffer", [&] { return device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW); }},
        {"Phong shading", [&] { return device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_PHONG); }},
        {"blend 16", [&] { return device->SetRenderState(D3DRS_SRCBLEND, 16); }},
        {"NaN depth bias", [&] { return device->SetRenderState(D3DRS_DEPTHBIAS, 0x7FC00000); }},
        {"sampler 16", [&] { return device->SetSamplerState(16, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP); }},
        {"sRGB reads", [&] { return device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, 1); }},
        {"anisotropy 0", [&] { return device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 0); }},
        {"address 6", [&] { return device->SetSamplerState(0, D3DSAMP_ADDRESSU, 6); }},
        {"stage 8", [&] { return device->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_MODULATE); }},
        {"operation 27", [&] { return device->SetTextureStageState(0, D3DTSS_COLOROP, 27); }},
        {"PREMODULATE", [&] { return device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_PREMODULATE); }},
        {"argument source 6", [&] { return device->SetTextureStageState(0, D3DTSS_COLORARG1, 6); }},
        {"argument flag 0x40", [&] { return device->SetTextureStageState(0, D3DTSS_COLORARG1, 0x42); }},
        {"generated coordinates", [&] { return device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0x10000); }},
        {"transform count 5", [&] { return device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 5); }},
        {"result in TEXTURE", [&] { return device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEXTURE); }},
        {"transform 4", [&] { return device->SetTransform(D3DTRANSFORMSTATETYPE(4), &identity); }},
        {"null matrix", [&] { return device->SetTransform(D3DTS_WORLD, nullptr); }},
        {"clip plane 8", [&] { return device->SetClipPlane(8, plane); }},
        {"inverted scissor", [&] {
             // Left 4 exceeds right 2. An empty rectangle, by contrast, is accepted, as the
             // scissor row of the blend test shows.
             const RECT rect = {4, 0, 2, 2};
             return device->SetScissorRect(&rect);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so the size check counts the lines of this call alone.
        s_log.clear();
        EXPECT_EQ(row.call(), D3DERR_INVALIDCALL);
        // Fatal on purpose, since the next line reads the first entry.
        ASSERT_EQ(s_log.size(), 1u);
        EXPECT_NE(s_log[0].find("D3DERR_INVALIDCALL"), std::string::npos) << s_log[0];
    }
    // Nothing changed: the defaults are still there.
    DWORD value = 0;
    // Reads back states that rows above tried to change; a setter that stored the value before
    // refusing it would be caught here.
    ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DCULL_CCW));
    ASSERT_EQ(device->GetRenderState(D3DRS_ZENABLE, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DZB_TRUE));
    ASSERT_EQ(device->GetSamplerState(0, D3DSAMP_ADDRESSU, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_WRAP));
    ASSERT_EQ(device->GetTextureStageState(0, D3DTSS_COLOROP, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DTOP_MODULATE));
    ASSERT_EQ(device->GetTextureStageState(0, D3DTSS_COLORARG1, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DTA_TEXTURE));
    // Vendor values of POINTSIZE are taken without changing the size.
    ASSERT_EQ(device->SetRenderState(D3DRS_POINTSIZE, D3D9_POINTSIZE_INST), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_POINTSIZE, D3D9_POINTSIZE_A2M1), D3D_OK);
    ASSERT_EQ(device->GetRenderState(D3DRS_POINTSIZE, &value), D3D_OK);
    EXPECT_EQ(value, 0x3F800000u);  // 1.0f
    // The fog colour the engine's state shadow resets is kept (fog itself is never drawn).
    ASSERT_EQ(device->SetRenderState(D3DRS_FOGCOLOR, 0xFF102030), D3D_OK);
    ASSERT_EQ(device->GetRenderState(D3DRS_FOGCOLOR, &value), D3D_OK);
    EXPECT_EQ(value, 0xFF102030u);
}

// The GL call counter only makes sense as a difference, so each step notes it, draws once and
// checks the increase. One call is the draw itself; anything above that is state sent again.
TEST_F(D3d9StateTest, UnchangedStatesCostOneGlCallPerDraw) {
    Target(2, 2);
    Ref<IDirect3DTexture9> texture;
    Texture2x2(s_texels, &texture);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1), D3D_OK);
    const ScreenTexVertex quad[4] = {{-0.5f, -0.5f, 0, 1, DIFFUSE, 0, 0, 0},
                                  {1.5f, -0.5f, 0, 1, DIFFUSE, 0, 1, 0},
                                  {-0.5f, 1.5f, 0, 1, DIFFUSE, 0, 0, 1},
                                  {1.5f, 1.5f, 0, 1, DIFFUSE, 0, 1, 1}};
    // The vertices sit in a buffer filled before counting starts, so the measured draws bring no
    // vertex data of their own.
    Ref<IDirect3DVertexBuffer9> buffer;
    void* data = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(quad), 0, SCREEN_FVF, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    memcpy(data, quad, sizeof(quad));
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    ASSERT_EQ(device->SetFVF(SCREEN_FVF), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, buffer, 0, sizeof(ScreenTexVertex)), D3D_OK);
    // Not counted: this draw lets the states set so far reach GL, so the next one starts with
    // nothing pending.
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    uint64_t before = D3d9GlCallCount(device);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(D3d9GlCallCount(device) - before, 1u);
    // Setting what is already set changes nothing either.
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1), D3D_OK);
    // POINT and, on the next line, MODULATE are the defaults and haven't been changed in this
    // test, so neither call alters anything.
    ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE), D3D_OK);
    // Noted after the redundant setters, so the figure is what the draw has to send, not what the
    // setters may have done.
    before = D3d9GlCallCount(device);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(D3d9GlCallCount(device) - before, 1u);
    // A real change costs its calls, once.
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0), D3D_OK);
    // The change comes before this reading, yet 2 calls are expected after it: the setter must
    // leave the work to the next draw, which sends one call for blending and one to draw.
    before = D3d9GlCallCount(device);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(D3d9GlCallCount(device) - before, 2u);
    before = D3d9GlCallCount(device);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // Back to a single call, which shows that the change was remembered as applied and isn't sent
    // with every draw.
    EXPECT_EQ(D3d9GlCallCount(device) - before, 1u);
}

}  // namespace
