// Effect files as authors write them, compiled by gr.Material and drawn headless on Mesa's
// software rasteriser as a full-screen quad, then compared pixel by pixel with NumPy's
// evaluation of the same math: texture filtering and addressing, parameter initialisers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "Core/Standalone/TestMain/TempDirTest.h"
#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/GrMatFile.h"
#include "Tools/Services/PythonBindings/tests/PyGrHeadlessTest.h"

namespace {

// The quad's vertex shader: the rectangle of (-1, -1) to (1, 1) fills the target; `uv` runs
// from (0, 0) at the top left corner to (1, 1) at the bottom right.
constexpr const char* QUAD_VS = R"(
struct QuadOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
QuadOut QuadVs(float4 pos : POSITION) {
    QuadOut o;
    o.pos = float4(pos.xy, 0.5, 1);
    o.uv = float2(pos.x, -pos.y) * 0.5 + 0.5;
    return o;
}
)";

std::string Technique(const char* ps) {
    return std::string("technique medium_base { pass P {\n"
                       "CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;\n"
                       "VertexShader = compile vs_2_0 QuadVs(); PixelShader = compile ") +
           ps + "; } }\n";
}

// Script text: draw(name, textures, setup) compiles the effect file `name` with the gr.Texture
// tuple, hands the quad's model to setup, draws the quad and gives the frame as an H x W x 3 array
// (with then, a function, the frames before and after calling it on the same device); read(d)
// the frame of a device in that form; uv() the texture
// coordinate of every pixel (Direct3D 9 samples pixel (x, y) at the screen's (x, y));
// sample() filters and addresses a texture of float colours as the device does (one
// address mode, or one for u and one for v); check()
// compares a frame with an expected one of colours in 0-1 and gives the wrong pixels.
constexpr const char* HARNESS = R"(
import numpy as np
W, H = 64, 64
def texture(rgb, flags=gr.TEXTURE_DISABLE_MIP_MAPPING):
    rgb = np.asarray(rgb, np.float64)
    im = image.create(gr.FORMAT_ARGB_8888, rgb.shape[1], rgb.shape[0])
    b = np.rint(np.clip(rgb, 0, 1) * 255).astype(int)
    p = (0xFF000000 | b[..., 0] << 16 | b[..., 1] << 8 | b[..., 2]).tolist()
    for y in range(rgb.shape[0]):
        for x in range(rgb.shape[1]):
            im.setPixel(x, y, p[y][x])
    return gr.Texture(im, flags), b / 255.0
def draw(name, textures=(), setup=None, then=None):
    d = gr.Device()
    d.setMetric(gr.METRIC_SIZE_X, W)
    d.setMetric(gr.METRIC_SIZE_Y, H)
    d.setMode(gr.MODE_WINDOWED)
    area = gr.Area()
    cam = gr.Camera()
    cam.setArea(area)
    cam.lookAt((0, 0, -10), (0, 0, 0), (0, 1, 0))
    quad = gr.buildRectangle((0, 0), (1, 1), 0, 0, gr.Material(PATH + '/' + name, tuple(textures)))
    quad.setArea(area)
    if setup:
        setup(quad)
    frames = []
    for step in (None, then) if then else (None,):
        if step:
            step()
        d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)
        d.renderFromCamera(cam)
        frames.append(read(d))
    del d, area, cam, quad
    return frames[0] if len(frames) == 1 else frames
def read(d):
    b = d.readColorBuffer(gr.FORMAT_ARGB_8888, W, H)
    argb = np.array([[b.getPixel(x, y) for x in range(W)] for y in range(H)], np.int64)
    return np.stack([(argb >> s) & 0xFF for s in (16, 8, 0)], axis=-1)
def uv():
    return np.meshgrid(np.arange(W) / W, np.arange(H) / H)
def address(i, n, mode):
    if mode == 'wrap':
        return i % n
    if mode == 'mirror':
        m = i % (2 * n)
        return np.where(m < n, m, 2 * n - 1 - m)
    return np.clip(i, 0, n - 1)
def sample(tex, u, v, filter='point', mode='wrap'):
    h, w = tex.shape[:2]
    mu, mv = (mode, mode) if isinstance(mode, str) else mode
    if filter == 'point':
        return tex[address(np.floor(v * h).astype(int), h, mv), address(np.floor(u * w).astype(int), w, mu)]
    s, t = u * w - 0.5, v * h - 0.5
    x0, y0 = np.floor(s).astype(int), np.floor(t).astype(int)
    fx, fy = (s - x0)[..., None], (t - y0)[..., None]
    xa, xb = address(x0, w, mu), address(x0 + 1, w, mu)
    ya, yb = address(y0, h, mv), address(y0 + 1, h, mv)
    return (tex[ya, xa] * (1 - fx) + tex[ya, xb] * fx) * (1 - fy) + (tex[yb, xa] * (1 - fx) + tex[yb, xb] * fx) * fy
def check(frame, expected, tolerance=2):
    want = np.rint(np.clip(expected[..., :3], 0, 1) * 255).astype(int)
    bad = np.argwhere(np.abs(frame - want).max(axis=-1) > tolerance)
    return [(int(y), int(x), frame[y, x].tolist(), want[y, x].tolist()) for y, x in bad[:4]] + ([len(bad)] if len(bad) else [])
)";

class PyGrEffectDrawTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        PyGrTestStartHeadless();
        GrMaterialFileStartup();
        PyTestStart();
        Platform::DebugOutputSetSink([](const char*) {});
    }
    void TearDown() override {
        // A run's namespace lives on in the cycles of the functions it defined: collected
        // here, its textures go while the graphics core still runs, not at exit.
        PyGC_Collect();
        PyGrTestStopHeadless();
        TempDirTest::TearDown();
    }
    // Runs the harness, then `code`, which leaves its answer in r.
    std::string Run(const std::string& code) {
        return PyTestRun("PATH = '" + m_system + "'\n" + HARNESS + code);
    }
};

// One texture of 4 x 4 distinct colours drawn across three repeats, starting one repeat
// left of and above the texture, and a little off the texel edges so that point sampling
// has no ties: each filter and address mode of the sampler_state, with no Sampler[n] in the
// pass.
TEST_F(PyGrEffectDrawTest, SamplerStatesFilterAndAddressTheTexture) {
    struct Case {
        const char* name;
        const char* filter;  // the effect's and the reference's names
        const char* address;
        const char* reference[2];
    };
    const Case cases[] = {
        {"linear_clamp.fx", "Linear", "Clamp", {"linear", "clamp"}},
        {"point_wrap.fx", "Point", "Wrap", {"point", "wrap"}},
        {"point_mirror.fx", "Point", "Mirror", {"point", "mirror"}},
        {"linear_mirror.fx", "Linear", "Mirror", {"linear", "mirror"}},
    };
    for (const Case& c : cases) {
        Make(c.name, std::string("texture2D Diffuse < string Name = \"0 diffuse\"; >;\n"
                                 "sampler2D S < string Texture = \"Diffuse\"; > = sampler_state { Texture = <Diffuse>;\n"
                                 "MinFilter = ") +
                         c.filter + "; MagFilter = " + c.filter + "; AddressU = " + c.address +
                         "; AddressV = " + c.address + "; };\n" + QUAD_VS +
                         "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv * 3 - 1 + 1 / 128.0); }\n" +
                         Technique("ps_2_0 Ps()"));
        const std::string got = Run(std::string(
                                        "rgb = np.array([[[(x * 5 + y * 3) % 8 / 7, y / 3, (x + y) % 2] for x in range(4)] for y in range(4)])\n"
                                        "t, ref = texture(rgb)\n"
                                        "u, v = uv()\n"
                                        "r = check(draw('") +
                                    c.name + "', (t,)), sample(ref, u * 3 - 1 + 1 / 128.0, v * 3 - 1 + 1 / 128.0, '" +
                                    c.reference[0] + "', '" + c.reference[1] + "'))\n");
        EXPECT_EQ(got, "[]") << c.name;
    }
}

// A texture whose mip chain the device makes draws its texels at full size and, four times
// repeated, the level of a quarter of its size, which is the box average of 4 x 4 texels:
// both against NumPy, for each format the image may have.
TEST_F(PyGrEffectDrawTest, ATextureWhoseChainTheDeviceMakesDrawsItsLevels) {
    for (const char* name : {"full.fx", "quarter.fx"})
        Make(name, std::string("texture2D Diffuse < string Name = \"0 diffuse\"; >;\n"
                               "sampler2D S < string Texture = \"Diffuse\"; > = sampler_state { Texture = <Diffuse>;\n"
                               "MinFilter = Point; MagFilter = Point; MipFilter = Point; };\n") +
                       QUAD_VS + "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv" +
                       (name[0] == 'q' ? " * 4" : "") + " + 1 / 128.0); }\n" + Technique("ps_2_0 Ps()"));
    // The files are DDS images written here: 8-bit channels by masks, 16-bit channels
    // (format 36, A16B16G16R16) and 10-bit ones (format 31, A2B10G10R10).
    EXPECT_EQ(Run(R"(
import struct
rgb = np.array([[[(x * 5 + y * 3) % 8 / 7, (x // 2 + y) % 4 / 3, (x + y) % 2] for x in range(W)] for y in range(H)])
u, v = uv()
def half(level):
    return (level[0::2, 0::2] + level[1::2, 0::2] + level[0::2, 1::2] + level[1::2, 1::2]) / 4
def dds(name, fourcc, bits, masks, pixels):
    pf = struct.pack('<8I', 32, 0x4 if fourcc else 0x41, fourcc, bits, *masks)
    head = struct.pack('<4s7I44x', b'DDS ', 124, 0x100F, H, W, W * bits // 8 if bits else 0, 0, 0)
    open(PATH + '/' + name, 'wb').write(head + pf + struct.pack('<4I4x', 0x1000, 0, 0, 0) + pixels.tobytes())
    return gr.Texture(PATH + '/' + name, gr.TEXTURE_AUTOGEN_MIPMAPS)
def channels(n):
    return np.rint(rgb * n).astype(np.uint64), np.rint(rgb * n) / n
b8, ref8 = channels(255)
b16, ref16 = channels(65535)
b10, ref10 = channels(1023)
made = [texture(rgb, gr.TEXTURE_AUTOGEN_MIPMAPS),
        (dds('a8r8g8b8.dds', 0, 32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000),
             (0xFF000000 | b8[..., 0] << 16 | b8[..., 1] << 8 | b8[..., 2]).astype('<u4')), ref8),
        (dds('a16b16g16r16.dds', 36, 0, (0, 0, 0, 0),
             np.concatenate([b16, np.full((H, W, 1), 65535, np.uint64)], -1).astype('<u2')), ref16),
        (dds('a2b10g10r10.dds', 31, 0, (0, 0, 0, 0),
             (3 << 30 | b10[..., 2] << 20 | b10[..., 1] << 10 | b10[..., 0]).astype('<u4')), ref10)]
r = [(check(draw('full.fx', (t,)), sample(ref, u + 1 / 128.0, v + 1 / 128.0)),
      check(draw('quarter.fx', (t,)), sample(half(half(ref)), u * 4 + 1 / 128.0, v * 4 + 1 / 128.0)))
     for t, ref in made]
)"),
              "[([], []), ([], []), ([], []), ([], [])]");
}

// Parameters with initialisers draw with those values, in the pixel and the vertex shader,
// without a word logged (initialisers of zeros too), until the script sets the constant.
TEST_F(PyGrEffectDrawTest, ParameterInitialisersAreTheConstantsUntilTheScriptSetsThem) {
    Make("initial.fx", R"(
float4 Tint < string token = "tint"; > = {1, 0.5, 0, 1};
float Scale < string token = "scale"; > = 0.5;
float2 Stretch < string token = "stretch"; > = float2(0.5, 2);
float Zero < string token = "zero"; > = 0;
float4 Zeros < string token = "zeros"; > = {0, 0, 0, 0};
struct QuadOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
QuadOut Vs(float4 pos : POSITION) {
    QuadOut o;
    o.pos = float4(pos.xy, 0.5, 1);
    o.uv = (float2(pos.x, -pos.y) * 0.5 + 0.5) * Stretch;
    return o;
}
float4 Ps(float2 uv : TEXCOORD0) : COLOR {
    return float4(Tint.rgb * Scale + float3(uv.x, uv.y * 0.25, Zero) + Zeros.rgb, 1);
}
technique medium_base { pass P {
CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;
VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(); } }
)");
    PyTestLogCapture log;
    EXPECT_EQ(Run("u, v = uv()\n"
                  "def expected(tint, scale, stretch, zeros=(0, 0, 0)):\n"
                  "    return np.stack([tint[0] * scale + u * stretch[0], tint[1] * scale + v * stretch[1] * 0.25,\n"
                  "                     tint[2] * scale + 0 * u], -1) + zeros\n"
                  "r = [check(draw('initial.fx'), expected((1, 0.5, 0), 0.5, (0.5, 2))),\n"
                  "     check(draw('initial.fx', (), lambda m: (m.setMaterialConstant('tint', (0, 0.25, 1, 1)),\n"
                  "                                              m.setMaterialConstant('stretch', (0.25, 1, 0, 0)),\n"
                  "                                              m.setMaterialConstant('zeros', (0.5, 0, -0.5, 0)))),\n"
                  "           expected((0, 0.25, 1), 0.5, (0.25, 1), (0.5, 0, -0.5)))]\n"),
              "[[], []]");
    // An int that counts a vertex shader's loop runs its initialiser's count, then the set one.
    Make("loop.fx", R"(
int Count < string token = "count"; > = 3;
struct QuadOut { float4 pos : POSITION; float4 col : COLOR0; };
QuadOut Vs(float4 pos : POSITION) {
    QuadOut o;
    o.pos = float4(pos.xy, 0.5, 1);
    o.col = float4(0, 0, 0, 1);
    for (int i = 0; i < Count; i++)
        o.col.rgb += 0.25;
    return o;
}
float4 Ps(float4 c : COLOR0) : COLOR { return c; }
technique medium_base { pass P {
CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;
VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(); } }
)");
    EXPECT_EQ(Run("grey = lambda g: np.full((H, W, 3), g)\n"
                  "r = [check(draw('loop.fx'), grey(0.75)),\n"
                  "     check(draw('loop.fx', (), lambda m: m.setMaterialConstant('count', (1, 0, 0, 0))), grey(0.25))]\n"),
              "[[], []]");
    const std::u16string logged = log.Take();
    EXPECT_EQ(logged.find(u"has not been set"), std::u16string::npos) << std::string(logged.begin(), logged.end());
}

// Assembly shaders name their constants through pass annotations ("psC0" = "Tint"): the
// constants draw with their initialisers, pixel shaders of models 1 and 2 and a vertex
// shader of model 1 alike, without a word logged, until the script sets them.
TEST_F(PyGrEffectDrawTest, AssemblyShadersDrawTheInitialValuesOfTheirConstants) {
    const struct {
        const char* name;
        const char* pass;  // annotations, then the shaders
    } cases[] = {
        {"asm_ps_1_1.fx", "< string psC0 = \"Tint\"; > { VertexShader = compile vs_2_0 QuadVs();\n"
                          "PixelShader = asm { ps_1_1\n mov r0, c0 };"},
        {"asm_ps_1_4.fx", "< string psC2 = \"Tint\"; > { VertexShader = compile vs_2_0 QuadVs();\n"
                          "PixelShader = asm { ps_1_4\n mov r0, c2 };"},
        {"asm_ps_2_0.fx", "< string psC0 = \"Tint\"; > { VertexShader = compile vs_2_0 QuadVs();\n"
                          "PixelShader = asm { ps_2_0\n mov oC0, c0 };"},
        {"asm_vs_1_1.fx", "< string vsC4 = \"Tint\"; > {\n"
                          "VertexShader = asm { vs_1_1\n dcl_position v0\n def c5, 0, 0, 0.5, 1\n"
                          " mov oPos.xy, v0\n mov oPos.zw, c5\n mov oD0, c4 };\n"
                          "PixelShader = asm { ps_1_1\n mov r0, v0 };"},
    };
    PyTestLogCapture log;
    for (const auto& c : cases) {
        Make(c.name, std::string(QUAD_VS) +
                         "float4 Tint < string token = \"tintc\"; > = float4(0.5, 1, 0.25, 1);\n"
                         "technique h_base { pass P " +
                         c.pass + "\nCullMode = None; ZEnable = false; ZWriteEnable = false; } }\n");
        EXPECT_EQ(Run(std::string("def flat(rgb):\n"
                                  "    return np.broadcast_to(np.array(rgb, np.float64), (H, W, 3))\n"
                                  "r = [check(draw('") +
                          c.name + "'), flat((0.5, 1, 0.25))),\n     check(draw('" + c.name +
                          "', (), lambda m: m.setMaterialConstant('tintc', (0.75, 0.125, 1, 1))), "
                          "flat((0.75, 0.125, 1)))]\n"),
                  "[[], []]")
            << c.name;
    }
    const std::u16string logged = log.Take();
    EXPECT_EQ(logged.find(u"has not been set"), std::u16string::npos) << std::string(logged.begin(), logged.end());
}

// A vs_3_0 shader reads its material's texture with tex2Dlod: the texel at a constant
// coordinate colours the quad, alone and beside the pixel shader's reading of the same
// sampler, and the texture of another register read by the pixel shader alone. The pass's
// sampler states hold for the vertex shader's reading as for a pixel shader's: addressing
// past the edge, the border colour, linear filtering, and the mip level given in .w.
TEST_F(PyGrEffectDrawTest, AVertexShaderReadsTheMaterialsTextures) {
    const struct {
        const char* name;
        const char* states;  // of sampler S besides its texture
        const char* at;      // the float4 the vertex shader reads at
        const char* ps;      // the pixel shader's body, given the vertex colour `col` and `uv`
        const char* want;
    } cases[] = {
        {"vtex_a.fx", "", "0.625, 0.125, 0, 0", "return col;", "want = flat(ref[0, 2])"},
        {"vtex_b.fx", "", "0.125, 0.875, 0, 0", "return col;", "want = flat(ref[3, 0])"},
        {"vtex_shared.fx", "", "0.875, 0.625, 0, 0", "return col * 0.5 + tex2D(S, uv) * 0.5;",
         "want = flat(ref[2, 3]) * 0.5 + sample(ref, u, v) * 0.5"},
        {"vtex_other.fx", "", "0.375, 0.375, 0, 0", "return col * 0.5 + tex2D(Other, uv) * 0.5;",
         "want = flat(ref[1, 1]) * 0.5 + sample(oref, u, v) * 0.5"},
        {"vtex_wrap.fx", "AddressU = Wrap;", "1.6, 0.1, 0, 0", "return col;", "want = sample(ref, *at(1.6, 0.1))"},
        {"vtex_clamp.fx", "AddressU = Clamp;", "1.6, 0.1, 0, 0", "return col;",
         "want = sample(ref, *at(1.6, 0.1), mode='clamp')"},
        {"vtex_mirror.fx", "AddressU = Mirror; AddressV = Mirror;", "1.6, -0.3, 0, 0", "return col;",
         "want = sample(ref, *at(1.6, -0.3), mode='mirror')"},
        {"vtex_border.fx", "AddressU = Border; BorderColor = 0xff20c040;", "1.6, 0.1, 0, 0", "return col;",
         "want = flat(np.array([0x20, 0xc0, 0x40]) / 255)"},
        {"vtex_linear.fx", "MinFilter = Linear; MagFilter = Linear;", "0.3, 0.2, 0, 0", "return col;",
         "want = sample(ref, *at(0.3, 0.2), 'linear')"},
        // A mip-mapped texture: level 1 averages 2 x 2 texels, level 2 all 16.
        {"vtex_lod1.fx", "MipFilter = Point;", "0.9, 0.1, 0, 1", "return col;",
         "t = m\nwant = sample(ref.reshape(2, 2, 2, 2, 3).mean(axis=(1, 3)), *at(0.9, 0.1))"},
        {"vtex_lod2.fx", "MipFilter = Point;", "0.9, 0.1, 0, 2", "return col;",
         "t = m\nwant = flat(ref.mean(axis=(0, 1)))"},
        {"vtex_nomip.fx", "", "0.9, 0.1, 0, 2", "return col;", "t = m\nwant = flat(ref[0, 3])"},
    };
    for (const auto& c : cases) {
        const std::string filter = strstr(c.states, "Filter = Linear") ? "" : "MinFilter = Point; MagFilter = Point; ";
        Make(c.name, std::string("texture2D Tex < string Name = \"0 tex\"; >;\n"
                                 "sampler2D S < string Texture = \"Tex\"; > = sampler_state { Texture = <Tex>;\n    ") +
                         filter + c.states +
                         " };\n"
                         "texture2D OtherTex < string Name = \"1 other\"; >;\n"
                         "sampler2D Other : register(s1) < string Texture = \"OtherTex\"; > =\n"
                         "    sampler_state { Texture = <OtherTex>; MinFilter = Point; MagFilter = Point; };\n"
                         "struct VOut { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; };\n"
                         "VOut Vs(float4 pos : POSITION) {\n"
                         "    VOut o;\n"
                         "    o.pos = float4(pos.xy, 0.5, 1);\n"
                         "    o.uv = float2(pos.x, -pos.y) * 0.5 + 0.5;\n"
                         "    o.col = tex2Dlod(S, float4(" +
                         c.at + "));\n    return o; }\n"
                                "float4 Ps(float4 col : COLOR0, float2 uv : TEXCOORD0) : COLOR { " + c.ps + " }\n"
                                "technique medium_base { pass P {\n"
                                "CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;\n"
                                "VertexShader = compile vs_3_0 Vs(); PixelShader = compile ps_3_0 Ps(); } }\n");
        EXPECT_EQ(Run(std::string("def flat(rgb):\n"
                                  "    return np.broadcast_to(np.asarray(rgb, np.float64), (H, W, 3))\n"
                                  "def at(u, v):\n"
                                  "    return np.full((H, W), float(u)), np.full((H, W), float(v))\n"
                                  "texels = [[[(x * 5 + y * 3) % 8 / 7, y / 3, (x + y) % 2] for x in range(4)] for y in range(4)]\n"
                                  "t, ref = texture(texels)\n"
                                  "m, _ = texture(texels, 0)\n"
                                  "o, oref = texture([[[x / 3, 1 - y / 3, 0.5] for x in range(4)] for y in range(4)])\n"
                                  "u, v = uv()\n") +
                          c.want + "\nr = check(draw('" + c.name + "', (t, o)), want)\n"),
                  "[]")
            << c.name;
    }
}

// A material given fewer textures than its samplers read draws nothing and says so in one
// line naming the material and the first texture missing.
TEST_F(PyGrEffectDrawTest, AMaterialMissingATextureNamesItInOneLine) {
    Make("two.fx", std::string("texture2D Tex0 < string Name = \"0 base\"; >;\n"
                               "sampler2D S0 < string Texture = \"Tex0\"; > = sampler_state { Texture = <Tex0>; };\n"
                               "texture2D Tex1 < string Name = \"1 detail\"; >;\n"
                               "sampler2D S1 < string Texture = \"Tex1\"; > = sampler_state { Texture = <Tex1>; };\n") +
                       QUAD_VS + "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(S0, uv) + tex2D(S1, uv); }\n" +
                       Technique("ps_2_0 Ps()"));
    const struct {
        const char* textures;
        const char16_t* line;
    } cases[] = {
        {"()", u"draws nothing: no texture was given for its sampler texture 0 \"0 base\" (0 of 2 given)"},
        {"(t,)", u"draws nothing: no texture was given for its sampler texture 1 \"1 detail\" (1 of 2 given)"},
    };
    for (const auto& c : cases) {
        PyTestLogCapture log;
        EXPECT_EQ(Run(std::string("t, ref = texture(np.ones((4, 4, 3)))\n"
                                  "frame = draw('two.fx', ") + c.textures + ")\n"
                      "r = check(frame, np.zeros((H, W, 3)))\n"),
                  "[]")
            << c.textures;
        const std::u16string logged = log.Take();
        const std::u16string name = u"two.fx' ";
        EXPECT_EQ(logged.rfind(u"Material '", 0), 0u) << std::string(logged.begin(), logged.end());
        EXPECT_NE(logged.find(name + c.line), std::u16string::npos) << std::string(logged.begin(), logged.end());
        EXPECT_EQ(logged.find(u"Material '", 1), std::u16string::npos) << std::string(logged.begin(), logged.end());
    }
}

// A cube map read by texCUBE through a texture declared plain `texture` and a plain
// `sampler`, as hand-written effects declare them: the pixel is the face the direction
// points at, as with textureCUBE and samplerCUBE. The file of one level loads through gr
// and package alike, and the texture takes the loaded block over without a word.
TEST_F(PyGrEffectDrawTest, APlainTextureReadByTexCubeDrawsTheCubeMap) {
    const u32 FACES[6] = {0xFFC02010, 0xFF10C020, 0xFF2010C0, 0xFFC0C010, 0xFF10C0C0, 0xFFC010C0};
    ImgBits* cube = GrImageCubeAlloc(GR_FORMAT_ARGB_8888, {4, 4}, 1);
    for (u32 face = 0; face < 6; ++face)
        std::fill_n(static_cast<u32*>(cube[face][0]), 16, FACES[face]);
    ASSERT_TRUE(GrImageSaveCubeFile((m_root + u"\\env.dds").c_str(), cube, GR_FORMAT_ARGB_8888, {4, 4}, 1));
    GrImageCubeFree(cube);
    const struct {
        const char* texture;
        const char* sampler;
        const char* direction;
        u32 face;  // +x, -x, +y, -y, +z, -z
        const char* loader = "gr";
    } cases[] = {
        {"texture", "sampler", "1, 0.2, -0.1", 0},
        {"texture", "sampler", "0.1, -0.2, -1", 5},
        {"textureCUBE", "samplerCUBE", "0.1, -0.2, -1", 5},
        {"textureCUBE", "samplerCUBE", "-0.1, 1, 0.2", 2, "package"},
    };
    PyTestLogCapture log;
    for (const auto& c : cases) {
        // One file a case: compiled materials are kept by their source's name for the run.
        const std::string name = "env" + std::to_string(&c - cases) + ".fx";
        Make(name, std::string(c.texture) + " Env < string Name = \"0 env\"; >;\n" + c.sampler +
                           " EnvS < string Texture = \"Env\"; > = sampler_state { Texture = <Env>;\n"
                           "MinFilter = Point; MagFilter = Point; };\n" + QUAD_VS +
                           "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return texCUBE(EnvS, float3(" + c.direction +
                           ")); }\n" + Technique("ps_2_0 Ps()"));
        const u32 argb = FACES[c.face];
        const std::string rgb = std::to_string(argb >> 16 & 0xFF) + ", " + std::to_string(argb >> 8 & 0xFF) + ", " +
                                std::to_string(argb & 0xFF);
        EXPECT_EQ(Run(std::string("import package\n") + "frame = draw('" + name + "', (" + c.loader +
                      ".loadTextureCube(PATH + '/env.dds'),))\n"
                      "r = check(frame, np.broadcast_to(np.array([" + rgb + "]) / 255.0, frame.shape))\n"),
                  "[]")
            << c.texture << " " << c.direction << " " << c.loader;
    }
    const std::u16string logged = log.Take();
    EXPECT_TRUE(logged.empty()) << std::string(logged.begin(), logged.end());
}

// DDS files of FourCC 36 (A16B16G16R16) and 31 (A2B10G10R10) keep red in the low bits,
// the engine's ARGB 16161616 and ARGB 2101010 blue: textures of them draw their own colours
// however they are made (from a loaded image, from the file through gr and package, as a
// cube through both, with a second level, with a second level made from the first as the
// rounded mean of each 2 x 2 block, updated by blitImage on a live device), and
// render targets of those formats read back what was cleared into them. The files are written here from
// channel values whose colours NumPy gives.
TEST_F(PyGrEffectDrawTest, RedLowDdsFormatsDrawAndReadBackTheirOwnColours) {
    constexpr const char* DDS = R"(
import struct
TOP = {36: 65535, 31: 1023}
def channels(fourcc, h, w, seed):
    rgb = np.random.default_rng(seed).integers(0, TOP[fourcc] + 1, (h, w, 3))
    return np.concatenate([rgb, np.full((h, w, 1), TOP[fourcc])], axis=-1)
def texels(fourcc, rgba):
    if fourcc == 36:
        return rgba.astype('<u2').tobytes()
    r, g, b, a = (rgba[..., i].astype(np.uint32) for i in range(4))
    return (r | g << 10 | b << 20 | (a >> 8) << 30).astype('<u4').tobytes()
def dds(name, fourcc, faces, cube=False):
    # faces: per face its levels of R, G, B, A channel values
    h, w = faces[0][0].shape[:2]
    levels = len(faces[0])
    head = struct.pack('<4s7I44x', b'DDS ', 124, 0x1007 | (0x20000 if levels > 1 else 0), h, w, 0, 0, levels)
    head += struct.pack('<8I', 32, 4, fourcc, 0, 0, 0, 0, 0)
    caps = 0x1000 | (0x400008 if levels > 1 else 0) | (8 if cube else 0)
    head += struct.pack('<5I', caps, 0xFE00 if cube else 0, 0, 0, 0)
    with open(PATH + '/' + name, 'wb') as f:
        f.write(head + b''.join(texels(fourcc, level) for face in faces for level in face))
    return PATH + '/' + name
def colours(fourcc, rgba):
    return rgba[..., :3] / TOP[fourcc]
u, v = uv()
u, v = u + 1 / 128.0, v + 1 / 128.0
)";
    Make("flat.fx", std::string("texture2D Diffuse < string Name = \"0 diffuse\"; >;\n"
                                "sampler2D S < string Texture = \"Diffuse\"; > = sampler_state { Texture = <Diffuse>;\n"
                                "MinFilter = Point; MagFilter = Point; MipFilter = Point; };\n") +
                        QUAD_VS + "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv + 1 / 128.0); }\n" +
                        Technique("ps_2_0 Ps()"));
    // The quad magnifies the 4 x 4 level 16 times: a bias of 5.25 reads the second level.
    Make("last.fx", std::string("texture2D Diffuse < string Name = \"0 diffuse\"; >;\n"
                                "sampler2D S < string Texture = \"Diffuse\"; > = sampler_state { Texture = <Diffuse>;\n"
                                "MinFilter = Point; MagFilter = Point; MipFilter = Point; };\n") +
                        QUAD_VS +
                        "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
                        "    return tex2Dbias(S, float4(uv + 1 / 128.0, 0, 5.25)); }\n" +
                        Technique("ps_2_0 Ps()"));
    Make("cube.fx", std::string("textureCUBE Env < string Name = \"0 env\"; >;\n"
                                "samplerCUBE EnvS < string Texture = \"Env\"; > = sampler_state { Texture = <Env>;\n"
                                "MinFilter = Point; MagFilter = Point; };\n") +
                        QUAD_VS +
                        "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
                        "    return texCUBE(EnvS, uv.x < 0.5 ? float3(0.1, -0.2, -1) : float3(-0.1, 1, 0.2)); }\n" +
                        Technique("ps_2_0 Ps()"));
    for (const char* fourcc : {"36", "31"}) {
        const std::string f = std::string("f = ") + fourcc + "\n";
        const struct {
            const char* what;
            const char* code;  // leaves the frame and the wanted colours in frame, want
        } cases[] = {
            {"image", "a = channels(f, 4, 4, 1)\n"
                      "t = gr.Texture(image.load(dds('a.dds', f, [[a]])), gr.TEXTURE_DISABLE_MIP_MAPPING)\n"
                      "frame, want = draw('flat.fx', (t,)), sample(colours(f, a), u, v)\n"},
            {"file", "a = channels(f, 4, 4, 2)\n"
                     "p = dds('b.dds', f, [[a]])\n"
                     "want = sample(colours(f, a), u, v)\n"
                     "frame = draw('flat.fx', (gr.Texture(p, gr.TEXTURE_DISABLE_MIP_MAPPING),))\n"
                     "assert check(draw('flat.fx', (package.loadTexture(p),)), want) == []\n"},
            {"second level", "a, b = channels(f, 4, 4, 3), channels(f, 2, 2, 4)\n"
                             "t = gr.Texture(dds('c.dds', f, [[a, b]]))\n"
                             "frame, want = draw('last.fx', (t,)), sample(colours(f, b), u, v)\n"},
            {"generated level", "a = channels(f, 4, 4, 10)\n"
                                "t = gr.Texture(dds('h.dds', f, [[a]]))\n"
                                "half = (a[0::2, 0::2] + a[1::2, 0::2] + a[0::2, 1::2] + a[1::2, 1::2] + 2) // 4\n"
                                "frame, want = draw('last.fx', (t,)), sample(colours(f, half), u, v)\n"
                                "assert check(draw('last.fx', (gr.Texture(image.load(PATH + '/h.dds')),)), want) == []\n"},
            {"blitImage", "a, b = channels(f, 4, 4, 5), channels(f, 4, 4, 6)\n"
                          "t = gr.Texture(image.load(dds('d.dds', f, [[a]])),\n"
                          "               gr.TEXTURE_DISABLE_MIP_MAPPING | gr.TEXTURE_ENABLE_MODIFICATION)\n"
                          "new = image.load(dds('e.dds', f, [[b]]))\n"
                          "first, frame = draw('flat.fx', (t,), then=lambda: t.blitImage(new))\n"
                          "want = sample(colours(f, b), u, v)\n"
                          "assert check(first, sample(colours(f, a), u, v)) == []\n"},
            {"cube", "faces = [np.broadcast_to(channels(f, 1, 1, 7 + n), (4, 4, 4)) for n in range(6)]\n"
                     "p = dds('g.dds', f, [[face] for face in faces], cube=True)\n"
                     "want = np.where((u < 0.5)[..., None], colours(f, faces[5][0, 0]), colours(f, faces[2][0, 0]))\n"
                     "frame = draw('cube.fx', (gr.loadTextureCube(p),))\n"
                     "assert check(draw('cube.fx', (package.loadTextureCube(p),)), want) == []\n"},
            {"render target", "fmt = gr.FORMAT_ARGB_16161616 if f == 36 else gr.FORMAT_ARGB_2101010\n"
                              "d = gr.Device()\n"
                              "d.setMetric(gr.METRIC_SIZE_X, W)\nd.setMetric(gr.METRIC_SIZE_Y, H)\n"
                              "d.setMode(gr.MODE_WINDOWED)\n"
                              "rt = gr.createRenderTarget(W, H, fmt)\n"
                              "d.setRenderTarget(rt, False)\n"
                              "d.clear(gr.CLEAR_COLOR, 0xFF4080C0)\n"
                              "frame = read(d)\n"
                              "want = np.broadcast_to(np.array([0x40, 0x80, 0xC0]) / 255.0, (H, W, 3))\n"
                              "d.setRenderTarget(None, True)\n"
                              "del d, rt\n"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(Run(std::string("import package\n") + DDS + f + c.code + "r = check(frame, want)\n"), "[]")
                << "FourCC " << fourcc << ", " << c.what;
    }
    // A variance shadow map made by vsmDecompress from an 8-bit depth image (a grey TGA,
    // top row first) draws its coarse depth in red, its coarse squared depth in green and
    // the fine depth in blue, where the shadow shaders read them.
    EXPECT_EQ(Run(std::string(DDS) + "b = np.random.default_rng(9).integers(0, 256, (4, 4)).astype(np.uint8)\n"
                                      "with open(PATH + '/depth.tga', 'wb') as f:\n"
                                      "    f.write(struct.pack('<3B5x4H2B', 0, 0, 3, 0, 0, 4, 4, 8, 0x20) + b.tobytes())\n"
                                      "m = image.load(PATH + '/depth.tga')\n"
                                      "m.vsmDecompress(0, 1)\n"
                                      "z = b / 255.0\n"
                                      "fz, fz2 = np.mod(16 * z, 1), np.mod(16 * z * z, 1)\n"
                                      "parts = np.stack([z - fz / 16, z * z - fz2 / 16, fz], axis=-1)\n"
                                      "want = sample(np.floor(np.clip(parts, 0, 1) * 65535) / 65535, u, v)\n"
                                      "r = check(draw('flat.fx', (gr.Texture(m, gr.TEXTURE_DISABLE_MIP_MAPPING),)), want)\n"),
              "[]");
}

// ---- States a pass sets ----------------------------------------------------------------------

// An effect of one technique h_base whose passes draw a quad through the transforms of
// drawQuad at depth `depth`, each pass with its own states and colour; `uv` runs over the
// screen as uv() gives it, and `col` is the vertex colour (0.2 + 0.6 uv, 0, 1), interpolated
// or flat. Sampler S reads texture "0 diffuse" with the states `sampler`.
std::string StateEffect(const char* depth, std::initializer_list<std::pair<const char*, const char*>> passes,
                        const char* sampler = nullptr) {
    std::string text = "float4x4 Wvp : WORLDVIEWPROJECTION;\n"
                       "struct QuadOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; };\n"
                       "QuadOut Vs(float4 p : POSITION) {\n"
                       "    QuadOut o;\n"
                       "    o.pos = mul(p, Wvp);\n"
                       "    o.uv = float2(o.pos.x, -o.pos.y) * 0.5 + 0.5;\n"
                       "    o.col = float4(0.2 + 0.6 * o.uv, 0, 1);\n"
                       "    o.pos.z = " + std::string(depth) + " * o.pos.w;\n"
                       "    return o;\n"
                       "}\n";
    if (sampler)
        text += std::string("texture2D Diffuse < string Name = \"0 diffuse\"; >;\n"
                            "sampler2D S < string Texture = \"Diffuse\"; > = sampler_state { Texture = <Diffuse>;\n") +
                sampler + " };\n";
    std::string technique = "technique h_base {\n";
    int n = 0;
    for (const auto& [states, colour] : passes) {
        const std::string ps = "Ps" + std::to_string(n);
        text += "float4 " + ps + "(float2 uv : TEXCOORD0, float4 col : COLOR0) : COLOR { return " + colour + "; }\n";
        technique += "  pass P" + std::to_string(n++) + " { CullMode = None; " + states +
                     " VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 " + ps + "(); }\n";
    }
    return text + technique + "}\n";
}

// Passes that set render and sampler states the engine keeps no default for draw with them,
// each drawn by drawQuad after a clear, and a material drawn after one sees the state back at
// a new device's value: the frame against NumPy. Columns 31 and 32, on the edge between the
// halves of the screen that some of the quads cover, are left out, and so is the diagonal
// between drawQuad's two triangles where flat colours meet: the first from the top left
// corner (top left, top right, bottom left), the second from the bottom left corner (bottom
// left, top right, bottom right).
TEST_F(PyGrEffectDrawTest, PassStatesWithoutAnEngineDefaultDrawAndReturnToTheDevicesValue) {
    // Depth: red near, green far with ZFUNC always, blue farther with the default less-equal.
    Make("near.fx", StateEffect("0.25", {{"", "float4(1, 0, 0, 1)"}}));
    Make("always.fx", StateEffect("0.75", {{"ZFunc = Always;", "float4(0, 1, 0, 1)"}}));
    Make("far.fx", StateEffect("0.9", {{"", "float4(0, 0, 1, 1)"}}));
    // Two passes: red, then green added where the depth is equal; then blue nearer.
    Make("two_pass.fx", StateEffect("0.5", {{"", "float4(1, 0, 0, 1)"},
                                           {"ZFunc = Equal; AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;",
                                            "float4(0, 1, 0, 1)"}}));
    Make("nearer.fx", StateEffect("0.25", {{"", "float4(0, 0, 1, 1)"}}));
    // Stencil: the left half writes 1, green draws where the stencil is 1, and blue on the
    // right half, whose pass names only a comparison that never passes, draws in full once
    // the stencil test is off again.
    Make("stencil_write.fx", StateEffect("0.5", {{"ZEnable = false; StencilEnable = true; StencilPass = Replace; "
                                                  "StencilRef = 1;",
                                                  "float4(1, 0, 0, 1)"}}));
    Make("stencil_equal.fx", StateEffect("0.5", {{"ZEnable = false; StencilEnable = true; StencilFunc = Equal; "
                                                  "StencilRef = 1;",
                                                  "float4(0, 1, 0, 1)"}}));
    Make("stencil_never.fx", StateEffect("0.5", {{"ZEnable = false; StencilFunc = Never;", "float4(0, 0, 1, 1)"}}));
    // Flat colours with interpolated texture coordinates, then smooth ones again.
    Make("flat.fx", StateEffect("0.5", {{"ShadeMode = Flat;", "float4(col.rg, uv.x, 1)"}}));
    Make("smooth.fx", StateEffect("0.5", {{"", "float4(col.rg, uv.x, 1)"}}));
    // A border colour on u on the left half, wrapping on the right half.
    const char* sample = "tex2D(S, uv * 3 - 1 + 1 / 128.0)";
    Make("border.fx", StateEffect("0.5", {{"ZEnable = false;", sample}},
                                  "MinFilter = Point; MagFilter = Point; AddressU = Border; BorderColor = 0xff00ff80;"));
    Make("wrap.fx", StateEffect("0.5", {{"ZEnable = false;", sample}}, "MinFilter = Point; MagFilter = Point;"));
    // A blend operation, which compiled materials do not keep: the pass draws with the rest
    // of its states, adding, and the compile names the state and its value.
    Make("rev_subtract.fx", StateEffect("0.5", {{"ZEnable = false; AlphaBlendEnable = true; SrcBlend = One; "
                                                 "DestBlend = One; BlendOp = RevSubtract;",
                                                 "float4(0.25, 0.5, 0, 1)"}}));

    PyTestLogCapture log;
    const std::string got = Run(R"(
def quads(*draws):
    d = gr.Device()
    d.setMetric(gr.METRIC_SIZE_X, W)
    d.setMetric(gr.METRIC_SIZE_Y, H)
    d.setMode(gr.MODE_WINDOWED)
    d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH | gr.CLEAR_STENCIL, 0xFF000000)
    for name, half, textures in draws:
        x, w = {'all': (0, 1), 'left': (-0.5, 0.5), 'right': (0.5, 0.5)}[half]
        d.drawQuad(x, 0, w, 1, 0, gr.Material(PATH + '/' + name, textures))
    b = d.readColorBuffer(gr.FORMAT_ARGB_8888, W, H)
    argb = np.array([[b.getPixel(x, y) for x in range(W)] for y in range(H)], np.int64)
    del d, b
    return np.stack([(argb >> s) & 0xFF for s in (16, 8, 0)], axis=-1)
u, v = uv()
left = (u < 0.5)[..., None]
edge = np.broadcast_to((np.arange(W) == 31) | (np.arange(W) == 32), (H, W))
diagonal = np.add.outer(np.arange(H), np.arange(W)) == W
def colour(*c):
    return np.broadcast_to(np.array(c, np.float64), (H, W, 3))
def same(frame, want, skip=edge):
    frame[skip] = np.rint(np.clip(want[skip], 0, 1) * 255).astype(int)
    return check(frame, want)
# The vertex colour at the top left and bottom left corners, and interpolated.
first = np.where((u + v < 1)[..., None], colour(0.2, 0.2, 0), colour(0.2, 0.8, 0))
smooth = np.stack([0.2 + 0.6 * u, 0.2 + 0.6 * v, u], -1)
flat = np.concatenate([first[..., :2], u[..., None]], -1)
rgb = np.array([[[(x * 5 + y * 3) % 8 / 7, y / 3, (x + y) % 2] for x in range(4)] for y in range(4)])
t, ref = texture(rgb)
su, sv = u * 3 - 1 + 1 / 128.0, v * 3 - 1 + 1 / 128.0
inside = ((su >= 0) & (su < 1))[..., None]
bordered = np.where(inside, sample(ref, su, sv), np.array([0, 255, 128]) / 255.0)
r = {
  'zfunc': same(quads(('near.fx', 'all', ()), ('always.fx', 'all', ()), ('far.fx', 'all', ())), colour(0, 1, 0)),
  'two passes': same(quads(('two_pass.fx', 'all', ()), ('nearer.fx', 'right', ())),
                     np.where(left, colour(1, 1, 0), colour(0, 0, 1))),
  'stencil': same(quads(('stencil_write.fx', 'left', ()), ('stencil_equal.fx', 'all', ()), ('stencil_never.fx', 'right', ())),
                  np.where(left, colour(0, 1, 0), colour(0, 0, 1))),
  'flat': same(quads(('flat.fx', 'all', ())), flat, diagonal),
  'smooth after flat': same(quads(('flat.fx', 'all', ()), ('smooth.fx', 'all', ())), smooth),
  'border': same(quads(('border.fx', 'left', (t,)), ('wrap.fx', 'right', (t,))),
                 np.where(left, bordered, sample(ref, su, sv))),
  'blend op not kept': same(quads(('near.fx', 'all', ()), ('rev_subtract.fx', 'all', ())), colour(1, 0.5, 0)),
}
)");
    EXPECT_EQ(got, "{'zfunc': [], 'two passes': [], 'stencil': [], 'flat': [], 'smooth after flat': [], "
                   "'border': [], 'blend op not kept': []}");
    const std::u16string logged = log.Take();
    const std::string text(logged.begin(), logged.end());
    EXPECT_EQ(text.find("cannot be used"), std::string::npos) << text;
    EXPECT_EQ(text.find("fallback"), std::string::npos) << text;
    // Flat shading draws without a word.
    EXPECT_EQ(text.find("render state 9 to 0x1"), std::string::npos) << text;
    EXPECT_NE(text.find("Technique h_base pass 'P0': BLENDOP = 3 (render state 171) is not kept by compiled materials."),
              std::string::npos)
        << text;
}

// drawQuad turns the quad about its own centre, which lands on (x, y): a turned red
// rectangle against NumPy's, with the turn of gr.transformRotate about (0, 0, 1) as the
// screen shows it (the direction is the graphics core's; the centre and the shape are
// drawQuad's). Pixel (x, y) is the screen's (x, y) in Direct3D 9.
TEST_F(PyGrEffectDrawTest, ATurnedQuadTurnsAboutItsCentre) {
    Make("red.fx", "float4x4 Wvp : WORLDVIEWPROJECTION;\n"
                   "float4 Vs(float4 p : POSITION) : POSITION { return mul(p, Wvp); }\n"
                   "float4 Ps() : COLOR { return float4(1, 0, 0, 1); }\n"
                   "technique h_base { pass P0 { CullMode = None; ZEnable = false;\n"
                   "  VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(); } }\n");
    EXPECT_EQ(Run(R"(
cx, cy, w, h, a = 0.25, -0.1, 0.5, 0.2, 0.6
gr.transformPush(gr.TRANSFORM_WORLD)
gr.transformIdentity(gr.TRANSFORM_WORLD)
gr.transformRotate(gr.TRANSFORM_WORLD, a, (0, 0, 1))
ex = gr.transformCoord(gr.TRANSFORM_WORLD, (1, 0, 0))
gr.transformPop(gr.TRANSFORM_WORLD)
d = gr.Device()
d.setMetric(gr.METRIC_SIZE_X, W)
d.setMetric(gr.METRIC_SIZE_Y, H)
d.setMode(gr.MODE_WINDOWED)
d.clear(gr.CLEAR_COLOR, 0xFF000000)
d.drawQuad(cx, cy, w, h, a, gr.Material(PATH + '/red.fx', ()))
frame = read(d)
del d
X, Y = np.meshgrid(np.arange(W) / W * 2 - 1, 1 - np.arange(H) / H * 2)
c, s = ex.x, ex.y
dx, dy = X - cx, Y - cy
inside = (np.abs(dx * c + dy * s) < w) & (np.abs(dy * c - dx * s) < h)
r = (abs(ex.x - np.cos(a)) < 1e-5, check(frame, np.where(inside[..., None], [1.0, 0, 0], [0.0, 0, 0])))
)"),
              "(True, [])");
}

// A render-state value the device refuses never ends the run. The compiler refuses it with
// the file's line and column, the state and the value, and the script gets the magenta
// material; a compiled material that holds one anyway (made here by changing a stored
// value) loads, names it in one line and draws without it, in a first pass and a second.
TEST_F(PyGrEffectDrawTest, RenderStateValuesTheDeviceRefusesNeverEndTheRun) {
    const struct {
        const char* states;
        const char* error;
    } refused[] = {
        {"ZFunc = 9;", "): error X3017: value 9 is out of range for state 'ZFUNC' (1 to 8)"},
        {"ZFunc = 255;", "): error X3017: value 255 is out of range for state 'ZFUNC' (1 to 8)"},
        {"AlphaFunc = 9;", "): error X3017: value 9 is out of range for state 'ALPHAFUNC' (1 to 8)"},
        {"AlphaRef = 300;", "): error X3017: value 300 is out of range for state 'ALPHAREF' (0 to 255)"},
        {"StencilFunc = 0;", "): error X3017: value 0 is out of range for state 'STENCILFUNC' (1 to 8)"},
        {"FogTableMode = 4;", "): error X3017: value 4 is out of range for state 'FOGTABLEMODE' (0 to 3)"},
        {"ShadeMode = Phong;", "): error X3017: value 3 is out of range for state 'SHADEMODE' (1 to 2)"},
        {"CullMode = 7;", "): error X3017: value 7 is out of range for state 'CULLMODE' (1 to 3)"},
        {"ZWriteEnable = 2;", "): error X3017: value 2 is out of range for state 'ZWRITEENABLE' (0 to 1)"},
    };
    std::string names;
    for (size_t i = 0; i < std::size(refused); ++i) {
        const std::string name = "refused" + std::to_string(i) + ".fx";
        // In the second pass: the first pass's states are fine.
        Make(name.c_str(), StateEffect("0.5", {{"", "float4(1, 0, 0, 1)"}, {refused[i].states, "float4(0, 1, 0, 1)"}}));
        names += "'" + name + "', ";
    }
    Make("less.fx", StateEffect("0.5", {{"ZFunc = Less;", "float4(1, 0, 0, 1)"}}));
    Make("less_second.fx", StateEffect("0.5", {{"", "float4(1, 0, 0, 1)"},
                                              {"ZFunc = Less; AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;",
                                               "float4(0, 1, 0, 1)"}}));
    PyTestLogCapture log;
    const std::string got = Run(R"(
import struct
def quad(path):
    d = gr.Device()
    d.setMetric(gr.METRIC_SIZE_X, W)
    d.setMetric(gr.METRIC_SIZE_Y, H)
    d.setMode(gr.MODE_WINDOWED)
    d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)
    d.drawQuad(0, 0, 1, 1, 0, gr.Material(path, ()))
    f = read(d)
    del d
    return f
def colour(*c):
    return np.broadcast_to(np.array(c, np.float64), (H, W, 3))
# The stored render block of a pass, its value at `at` made 9: whether the block was found.
def broken(name, block, at):
    data = open(PATH + '/' + name + '.cmat2', 'rb').read()
    old = struct.pack('<%dI' % len(block), *block)
    new = list(block)
    new[at] = 9
    open(PATH + '/' + name + '_9.cmat2', 'wb').write(data.replace(old, struct.pack('<%dI' % len(block), *new)))
    return data.count(old) > 0
r = [check(quad(PATH + '/' + n), colour(1, 0, 1)) for n in ()" + names + R"()]
quad(PATH + '/less.fx')
quad(PATH + '/less_second.fx')
# ZFUNC (23) LESS (2) in the first pass; in the second, beside DESTBLEND (20) ONE and
# ALPHABLENDENABLE (27) (SRCBLEND ONE is the default, not stored).
r += [broken('less', (1 << 23, 0, 2), 2), broken('less_second', (1 << 20 | 1 << 23 | 1 << 27, 0, 2, 2, 1), 3)]
r += [check(quad(PATH + '/less_9.cmat2'), colour(1, 0, 0)), check(quad(PATH + '/less_second_9.cmat2'), colour(1, 1, 0))]
)");
    std::string want = "[";
    for (size_t i = 0; i < std::size(refused); ++i)
        want += "[], ";
    EXPECT_EQ(got, want + "True, True, [], []]");
    const std::u16string logged = log.Take();
    const std::string text(logged.begin(), logged.end());
    for (size_t i = 0; i < std::size(refused); ++i) {
        const std::string at = "refused" + std::to_string(i) + ".fx(";
        const size_t found = text.find(at);
        ASSERT_NE(found, std::string::npos) << text;
        EXPECT_EQ(text.substr(text.find(')', found), std::strlen(refused[i].error)), refused[i].error) << text;
    }
    for (const char* line : {"technique 'h_base' pass 0: the device refuses render state 23 = 0x9; the pass draws "
                             "without it.",
                             "technique 'h_base' pass 1: the device refuses render state 23 = 0x9; the pass draws "
                             "without it."}) {
        const size_t found = text.find(line);
        EXPECT_NE(found, std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find(line, found + 1), std::string::npos) << "one line: " << line;
    }
    EXPECT_EQ(text.find("The device cannot set render state"), std::string::npos) << text;
}

// ---- The corpus ---------------------------------------------------------------------------

// Script text the corpus's references share: HLSL's vector functions over arrays whose last
// axis holds the components.
constexpr const char* CORPUS_HELPERS = R"(
def vec(*c):
    return np.stack(np.broadcast_arrays(*c), -1).astype(np.float64)
def dot(a, b):
    return (np.asarray(a) * np.asarray(b)).sum(-1)
def nrm(a):
    return a / np.linalg.norm(a, axis=-1, keepdims=True)
def sat(x):
    return np.clip(x, 0, 1)
def lerp(a, b, t):
    return a + (b - a) * t
def lum(c):
    return dot(c, (0.299, 0.587, 0.114))
u, v = uv()
TEX = []
def tex(rgb):
    t, ref = texture(rgb)
    TEX.append(t)
    return ref
# The surface normal of a bump over the quad, and the light and eye of the lit files.
N = nrm(vec(u * 2 - 1, v * 2 - 1, 1.5))
L = nrm(np.array([0.3, -0.5, 1.0]))
V = np.array([0.0, 0.0, 1.0])
)";

// The HLSL the lit files share, matching the helpers above.
constexpr const char* CORPUS_HLSL = R"(
float3 BumpNormal(float2 uv) { return normalize(float3(uv * 2 - 1, 1.5)); }
float3 LightDir() { return normalize(float3(0.3, -0.5, 1.0)); }
float3 EyeDir() { return float3(0, 0, 1); }
float Luminance(float3 c) { return dot(c, float3(0.299, 0.587, 0.114)); }
)";

// One effect file of the corpus: its globals and pixel shader Ps (after the quad's vertex
// shader and the shared HLSL), and the script text that makes its textures with tex() and
// gives the expected colour as `want`.
struct CorpusCase {
    const char* name;
    const char* hlsl;
    const char* reference;
    bool shaderModel2 = true;  // false: too long for ps_2_0, drawn with ps_3_0 only
    // The technique when the quad's one pass does not do: "#" stands for the shader model
    // ("2_0", "3_0").
    const char* technique = nullptr;
};

const CorpusCase CORPUS[] = {
    {"lambert",
     "float4 Albedo < string token = \"albedo\"; > = {0.9, 0.6, 0.3, 1};\n"
     "float4 Ambient < string token = \"ambient\"; > = {0.05, 0.1, 0.15, 0};\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 n = BumpNormal(uv);\n"
     "    return float4(Albedo.rgb * saturate(dot(n, LightDir())) + Ambient.rgb, 1); }\n",
     "want = vec(0.9, 0.6, 0.3) * sat(dot(N, L))[..., None] + vec(0.05, 0.1, 0.15)\n"},
    {"blinn_phong",
     "float Shininess < string token = \"shine\"; > = 24;\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 n = BumpNormal(uv);\n"
     "    float3 h = normalize(LightDir() + EyeDir());\n"
     "    float diffuse = saturate(dot(n, LightDir()));\n"
     "    float specular = pow(saturate(dot(n, h)), Shininess);\n"
     "    return float4(float3(0.2, 0.4, 0.6) * diffuse + specular * 0.5, 1); }\n",
     "Hv = nrm(L + V)\n"
     "want = vec(0.2, 0.4, 0.6) * sat(dot(N, L))[..., None] + (sat(dot(N, Hv)) ** 24 * 0.5)[..., None]\n"},
    {"normal_map",
     "texture2D NormalMap < string Name = \"0 normals\"; >;\n"
     "sampler2D NormalSampler < string Texture = \"NormalMap\"; > = sampler_state { Texture = <NormalMap>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Wrap; AddressV = Wrap; };\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 n = normalize(tex2D(NormalSampler, uv * 2).xyz * 2 - 1);\n"
     "    return float4(float3(0.8, 0.7, 0.5) * saturate(dot(n, LightDir())), 1); }\n",
     "ts = np.arange(8) / 8 * 2 * np.pi\n"
     "nm = nrm(np.stack([0.5 * np.sin(ts)[None, :].repeat(8, 0), 0.5 * np.cos(ts)[:, None].repeat(8, 1), np.ones((8, 8))], -1))\n"
     "ref = tex(nm * 0.5 + 0.5)\n"
     "n = nrm(sample(ref, u * 2, v * 2, 'linear', 'wrap') * 2 - 1)\n"
     "want = vec(0.8, 0.7, 0.5) * sat(dot(n, L))[..., None]\n"},
    {"rim",
     "float4 RimColour < string token = \"rim\"; > = {0.2, 0.6, 1.0, 1};\n"
     "float RimPower < string token = \"rimpower\"; > = 3;\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 n = BumpNormal(uv);\n"
     "    float rim = pow(1 - saturate(dot(n, EyeDir())), RimPower);\n"
     "    return float4(0.1 + RimColour.rgb * rim * 2, 1); }\n",
     "want = 0.1 + vec(0.2, 0.6, 1.0) * ((1 - sat(dot(N, V))) ** 3 * 2)[..., None]\n"},
    {"toon",
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 n = BumpNormal(uv);\n"
     "    float bands = floor(saturate(dot(n, LightDir())) * 3 + 0.5) / 3;\n"
     "    return float4(float3(1, 0.5, 0.25) * bands, 1); }\n",
     "x = sat(dot(N, L)) * 3 + 0.5\n"
     "TIES = np.abs(x - np.rint(x)) < 1e-3\n"
     "want = vec(1, 0.5, 0.25) * (np.floor(x) / 3)[..., None]\n"},
    {"fog_linear",
     "float4 FogColour < string token = \"fogcol\"; > = {0.5, 0.6, 0.7, 1};\n"
     "float2 FogRange < string token = \"fogrange\"; > = {10, 90};\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float depth = uv.y * 100;\n"
     "    float fog = saturate((FogRange.y - depth) / (FogRange.y - FogRange.x));\n"
     "    return lerp(FogColour, float4(uv.x, 0.2, 0.1, 1), fog); }\n",
     "f = sat((90 - v * 100) / 80)[..., None]\n"
     "want = lerp(vec(0.5, 0.6, 0.7), vec(u, 0.2, 0.1), f)\n"},
    {"fog_exp2",
     "float Density < string token = \"density\"; > = 0.02;\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float d = uv.y * 100 * Density;\n"
     "    float fog = exp(-d * d);\n"
     "    return float4(lerp(float3(0.7, 0.7, 0.8), float3(0.1, uv.x, 0.3), fog), 1); }\n",
     "f = np.exp(-(v * 2) ** 2)[..., None]\n"
     "want = lerp(vec(0.7, 0.7, 0.8), vec(0.1, u, 0.3), f)\n"},
    {"tonemap_reinhard",
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 hdr = float3(uv.x, uv.y, 0.5) * 6;\n"
     "    return float4(hdr / (1 + hdr), 1); }\n",
     "hdr = vec(u, v, 0.5) * 6\n"
     "want = hdr / (1 + hdr)\n"},
    {"tonemap_exposure_gamma",
     "float Exposure < string token = \"exposure\"; > = 1.5;\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 hdr = float3(uv.x * 3, uv.y * 2, 0.4);\n"
     "    float3 c = 1 - exp(-hdr * Exposure);\n"
     "    return float4(pow(c, 1 / 2.2), 1); }\n",
     "want = (1 - np.exp(-vec(u * 3, v * 2, 0.4) * 1.5)) ** (1 / 2.2)\n"},
    {"blur_horizontal",
     "texture2D Source < string Name = \"0 source\"; >;\n"
     "sampler2D SourceSampler < string Texture = \"Source\"; > = sampler_state { Texture = <Source>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };\n"
     "float4 Texel < string token = \"texel\"; > = {0.125, 0.125, 0, 0};\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float4 c = tex2D(SourceSampler, uv) * 0.375;\n"
     "    c += (tex2D(SourceSampler, uv + float2(Texel.x, 0)) + tex2D(SourceSampler, uv - float2(Texel.x, 0))) * 0.25;\n"
     "    c += (tex2D(SourceSampler, uv + float2(2 * Texel.x, 0)) + tex2D(SourceSampler, uv - float2(2 * Texel.x, 0))) * 0.0625;\n"
     "    return c; }\n",
     "ref = tex([[[(x * 3 + y) % 5 / 4, x / 7, y / 7] for x in range(8)] for y in range(8)])\n"
     "s = lambda du: sample(ref, u + du, v, 'linear', 'clamp')\n"
     "want = s(0) * 0.375 + (s(0.125) + s(-0.125)) * 0.25 + (s(0.25) + s(-0.25)) * 0.0625\n"},
    {"blur_vertical_loop",
     "texture2D Source < string Name = \"0 source\"; >;\n"
     "sampler2D SourceSampler < string Texture = \"Source\"; > = sampler_state { Texture = <Source>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Mirror; AddressV = Mirror; };\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float4 c = 0;\n"
     "    float total = 0;\n"
     "    for (int i = -3; i <= 3; i++) {\n"
     "        float w = exp(-i * i / 4.5);\n"
     "        c += tex2D(SourceSampler, uv + float2(0, i / 8.0)) * w;\n"
     "        total += w;\n"
     "    }\n"
     "    return c / total; }\n",
     "ref = tex([[[(x + 2 * y) % 3 / 2, (x * y) % 4 / 3, 0.5] for x in range(8)] for y in range(8)])\n"
     "ws = [np.exp(-i * i / 4.5) for i in range(-3, 4)]\n"
     "want = sum(w * sample(ref, u, v + i / 8, 'linear', 'mirror') for w, i in zip(ws, range(-3, 4))) / sum(ws)\n",
     false},
    {"colour_matrix",
     "float3x3 Grade < string token = \"grade\"; >;\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 c = float3(uv, 1 - uv.x * uv.y);\n"
     "    float3x3 m = float3x3(0.9, 0.1, 0.0, 0.05, 0.8, 0.15, 0.1, 0.2, 0.7);\n"
     "    float3 graded = mul(c, m);\n"
     "    float grey = Luminance(graded);\n"
     "    return float4(lerp(grey.xxx, graded, 1.4) * 0.9 + 0.05, 1); }\n",
     "m = np.array([[0.9, 0.1, 0.0], [0.05, 0.8, 0.15], [0.1, 0.2, 0.7]])\n"
     "g = vec(u, v, 1 - u * v) @ m\n"
     "want = lerp(lum(g)[..., None], g, 1.4) * 0.9 + 0.05\n"},
    {"gradient_map",
     "texture2D Ramp < string Name = \"0 ramp\"; >;\n"
     "sampler2D RampSampler < string Texture = \"Ramp\"; > = sampler_state { Texture = <Ramp>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float l = Luminance(float3(uv.x, uv.y, 0.5));\n"
     "    return tex2D(RampSampler, float2(l, 0.5)); }\n",
     "ref = tex([[[x / 7, (x % 3) / 2, 1 - x / 7] for x in range(8)] for y in range(4)])\n"
     "want = sample(ref, lum(vec(u, v, 0.5)), 0.5 + 0 * u, 'linear', 'clamp')\n"},
    {"sepia_vignette",
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 c = float3(uv.x, 0.5, uv.y);\n"
     "    float3 sepia = float3(dot(c, float3(0.393, 0.769, 0.189)), dot(c, float3(0.349, 0.686, 0.168)),\n"
     "                          dot(c, float3(0.272, 0.534, 0.131)));\n"
     "    float2 d = uv - 0.5;\n"
     "    float vignette = saturate(1 - dot(d, d) * 1.8);\n"
     "    return float4(saturate(sepia) * vignette, 1); }\n",
     "c = vec(u, 0.5, v)\n"
     "sep = vec(dot(c, (0.393, 0.769, 0.189)), dot(c, (0.349, 0.686, 0.168)), dot(c, (0.272, 0.534, 0.131)))\n"
     "want = sat(sep) * sat(1 - ((u - 0.5) ** 2 + (v - 0.5) ** 2) * 1.8)[..., None]\n"},
    {"contrast_saturation",
     "float Contrast < string token = \"contrast\"; > = 1.3;\n"
     "float Saturation < string token = \"saturate\"; > = 0.6;\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 c = float3(uv.x, uv.y * 0.8 + 0.1, 0.6 - uv.x * 0.4);\n"
     "    c = (c - 0.5) * Contrast + 0.5;\n"
     "    return float4(saturate(lerp(Luminance(c).xxx, c, Saturation)), 1); }\n",
     "c = (vec(u, v * 0.8 + 0.1, 0.6 - u * 0.4) - 0.5) * 1.3 + 0.5\n"
     "want = sat(lerp(lum(c)[..., None], c, 0.6))\n"},
    {"pcf_shadow",
     "texture2D ShadowMap < string Name = \"0 shadow\"; >;\n"
     "sampler2D ShadowSampler < string Texture = \"ShadowMap\"; > = sampler_state { Texture = <ShadowMap>;\n"
     "    MinFilter = Point; MagFilter = Point; AddressU = Clamp; AddressV = Clamp; };\n"
     "float Lit(float2 uv, float depth) { return depth <= tex2D(ShadowSampler, uv).r ? 1 : 0; }\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float2 at = uv + 0.01;\n"
     "    float depth = 0.3 + uv.x * 0.2 + 0.002;\n"
     "    float k = 0.0625;\n"
     "    float light = (Lit(at + float2(-k, -k), depth) + Lit(at + float2(k, -k), depth) +\n"
     "                   Lit(at + float2(-k, k), depth) + Lit(at + float2(k, k), depth)) * 0.25;\n"
     "    return float4(lerp(float3(0.15, 0.15, 0.25), float3(1, 0.95, 0.8), light), 1); }\n",
     "ref = tex([[[0.2 + 0.6 * ((x * 5 + y * 3) % 7) / 6] * 3 for x in range(8)] for y in range(8)])\n"
     "depth = 0.3 + u * 0.2 + 0.002\n"
     "at_u, at_v = u + 0.01, v + 0.01\n"
     "taps = [(depth <= sample(ref, at_u + du, at_v + dv, 'point', 'clamp')[..., 0]) for du in (-0.0625, 0.0625) for dv in (-0.0625, 0.0625)]\n"
     "d = [np.abs(depth - sample(ref, at_u + du, at_v + dv, 'point', 'clamp')[..., 0]) for du in (-0.0625, 0.0625) for dv in (-0.0625, 0.0625)]\n"
     "TIES = np.min(d, axis=0) < 2e-3\n"
     "want = lerp(vec(0.15, 0.15, 0.25), vec(1, 0.95, 0.8), (sum(taps) * 0.25)[..., None])\n"},
    {"chromatic_aberration",
     "texture2D Scene < string Name = \"0 scene\"; >;\n"
     "sampler2D SceneSampler < string Texture = \"Scene\"; > = sampler_state { Texture = <Scene>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float2 shift = (uv - 0.5) * 0.08;\n"
     "    return float4(tex2D(SceneSampler, uv + shift).r, tex2D(SceneSampler, uv).g, tex2D(SceneSampler, uv - shift).b, 1); }\n",
     "ref = tex([[[x / 7, y / 7, ((x + y) % 2) * 0.8] for x in range(8)] for y in range(8)])\n"
     "su, sv = (u - 0.5) * 0.08, (v - 0.5) * 0.08\n"
     "want = vec(sample(ref, u + su, v + sv, 'linear', 'clamp')[..., 0], sample(ref, u, v, 'linear', 'clamp')[..., 1],\n"
     "           sample(ref, u - su, v - sv, 'linear', 'clamp')[..., 2])\n"},
    {"water_ripple",
     "texture2D Bed < string Name = \"0 bed\"; >;\n"
     "sampler2D BedSampler < string Texture = \"Bed\"; > = sampler_state { Texture = <Bed>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Wrap; AddressV = Wrap; };\n"
     "float Time < string token = \"time\"; > = 0.7;\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float2 wobble = float2(sin(uv.y * 12 + Time * 3), cos(uv.x * 9 - Time * 2)) * 0.03;\n"
     "    float3 bed = tex2D(BedSampler, uv * 1.5 + wobble).rgb;\n"
     "    return float4(lerp(bed, float3(0.0, 0.3, 0.5), 0.35), 1); }\n",
     "ref = tex([[[(x * y) % 5 / 4, 0.3 + 0.1 * (x % 3), 0.4 + 0.15 * (y % 4)] for x in range(8)] for y in range(8)])\n"
     "wu, wv = np.sin(v * 12 + 2.1) * 0.03, np.cos(u * 9 - 1.4) * 0.03\n"
     "want = lerp(sample(ref, u * 1.5 + wu, v * 1.5 + wv, 'linear', 'wrap'), vec(0.0, 0.3, 0.5), 0.35)\n"},
    {"parallax",
     "texture2D Height < string Name = \"0 height\"; >;\n"
     "sampler2D HeightSampler < string Texture = \"Height\"; > = sampler_state { Texture = <Height>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Wrap; AddressV = Wrap; };\n"
     "texture2D Colour < string Name = \"1 colour\"; >;\n"
     "sampler2D ColourSampler < string Texture = \"Colour\"; > = sampler_state { Texture = <Colour>;\n"
     "    MinFilter = Point; MagFilter = Point; AddressU = Mirror; AddressV = Mirror; };\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 view = normalize(float3(uv - 0.5, 1));\n"
     "    float h = tex2D(HeightSampler, uv).r * 0.04 - 0.02;\n"
     "    float2 shifted = uv * 2 + 0.013 + view.xy * h;\n"
     "    return tex2D(ColourSampler, shifted); }\n",
     "hr = tex([[[((x * 3 + y * 5) % 8) / 7] * 3 for x in range(8)] for y in range(8)])\n"
     "cr = tex([[[(x % 4) / 3, (y % 4) / 3, ((x + y) % 2) * 0.5 + 0.25] for x in range(4)] for y in range(4)])\n"
     "view = nrm(vec(u - 0.5, v - 0.5, 1))\n"
     "h = sample(hr, u, v, 'linear', 'wrap')[..., 0] * 0.04 - 0.02\n"
     "su, sv = u * 2 + 0.013 + view[..., 0] * h, v * 2 + 0.013 + view[..., 1] * h\n"
     "TIES = (np.abs(su * 4 - np.rint(su * 4)) < 2e-3) | (np.abs(sv * 4 - np.rint(sv * 4)) < 2e-3)\n"
     "want = sample(cr, su, sv, 'point', 'mirror')\n"},
    {"detail_blend",
     "texture2D Base < string Name = \"0 base\"; >;\n"
     "sampler2D BaseSampler < string Texture = \"Base\"; > = sampler_state { Texture = <Base>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };\n"
     "texture2D Detail < string Name = \"1 detail\"; >;\n"
     "sampler2D DetailSampler < string Texture = \"Detail\"; > = sampler_state { Texture = <Detail>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Wrap; AddressV = Wrap; };\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float4 base = tex2D(BaseSampler, uv);\n"
     "    float4 detail = tex2D(DetailSampler, uv * 3.7);\n"
     "    return saturate(base * detail * 2); }\n",
     "br = tex([[[x / 7, 0.5, y / 7] for x in range(8)] for y in range(8)])\n"
     "dr = tex([[[0.3 + 0.4 * ((x + y) % 2), 0.5, 0.6 - 0.1 * x] for x in range(4)] for y in range(4)])\n"
     "want = sat(sample(br, u, v, 'linear', 'clamp') * sample(dr, u * 3.7, v * 3.7, 'linear', 'wrap') * 2)\n"},
    {"halftone_smooth",
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float2 cell = frac(uv * 6 + 0.01) - 0.5;\n"
     "    float radius = sqrt(uv.x) * 0.5;\n"
     "    float dot = smoothstep(radius - 0.1, radius + 0.1, length(cell));\n"
     "    return float4(lerp(float3(0.1, 0.1, 0.2), float3(0.95, 0.9, 0.8), dot), 1); }\n",
     "cu, cv = (u * 6 + 0.01) % 1 - 0.5, (v * 6 + 0.01) % 1 - 0.5\n"
     "r0 = np.sqrt(u) * 0.5\n"
     "t = sat((np.hypot(cu, cv) - (r0 - 0.1)) / 0.2)\n"
     "want = lerp(vec(0.1, 0.1, 0.2), vec(0.95, 0.9, 0.8), (t * t * (3 - 2 * t))[..., None])\n"},
    {"ggx_specular",
     "float Roughness < string token = \"rough\"; > = 0.35;\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 n = BumpNormal(uv);\n"
     "    float3 h = normalize(LightDir() + EyeDir());\n"
     "    float a = Roughness * Roughness;\n"
     "    float nh = saturate(dot(n, h));\n"
     "    float d = a * a / (3.14159265 * pow(nh * nh * (a * a - 1) + 1, 2));\n"
     "    float nl = saturate(dot(n, LightDir()));\n"
     "    float3 f = 0.04 + 0.96 * pow(1 - saturate(dot(h, EyeDir())), 5);\n"
     "    return float4(float3(0.5, 0.3, 0.2) * nl + f * d * nl * 0.25, 1); }\n",
     "Hv = nrm(L + V)\n"
     "a = 0.35 ** 2\n"
     "nh = sat(dot(N, Hv))\n"
     "d = a * a / (np.pi * (nh * nh * (a * a - 1) + 1) ** 2)\n"
     "nl = sat(dot(N, L))\n"
     "f = 0.04 + 0.96 * (1 - sat(dot(Hv, V))) ** 5\n"
     "want = vec(0.5, 0.3, 0.2) * nl[..., None] + (f * d * nl * 0.25)[..., None]\n"},
    {"additive_second_pass",
     "float4 Glow < string token = \"glow\"; > = {0.25, 0.1, 0.5, 1};\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return float4(uv.x * 0.6, uv.y * 0.5, 0.2, 1); }\n"
     "float4 GlowPs(float2 uv : TEXCOORD0) : COLOR { return Glow * (1 - uv.y); }\n",
     "want = vec(u * 0.6, v * 0.5, 0.2) + vec(0.25, 0.1, 0.5) * (1 - v)[..., None]\n", true,
     "technique medium_base {\n"
     "pass Base { CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;\n"
     "    VertexShader = compile vs_# QuadVs(); PixelShader = compile ps_# Ps(); }\n"
     "pass Add { AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;\n"
     "    VertexShader = compile vs_# QuadVs(); PixelShader = compile ps_# GlowPs(); } }\n"},
    {"uv_rotate_scroll",
     "texture2D Pattern < string Name = \"0 pattern\"; >;\n"
     "sampler2D PatternSampler < string Texture = \"Pattern\"; > = sampler_state { Texture = <Pattern>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Wrap; AddressV = Mirror; };\n"
     "float4 Rotation < string token = \"rotation\"; > = {0.8, -0.6, 0.6, 0.8};\n"
     "float2 Scroll < string token = \"scroll\"; > = {0.3, -0.2};\n"
     "QuadOut RotateVs(float4 pos : POSITION) {\n"
     "    QuadOut o = QuadVs(pos);\n"
     "    o.uv = float2(dot(o.uv, Rotation.xy), dot(o.uv, Rotation.zw)) * 1.7 + Scroll;\n"
     "    return o; }\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR { return tex2D(PatternSampler, uv); }\n",
     "ref = tex([[[(x + y) % 3 / 2, x / 3, (y * 2) % 4 / 3] for x in range(4)] for y in range(4)])\n"
     "ru, rv = (u * 0.8 - v * 0.6) * 1.7 + 0.3, (u * 0.6 + v * 0.8) * 1.7 - 0.2\n"
     "want = sample(ref, ru, rv, 'linear', ('wrap', 'mirror'))\n",
     true,
     "technique medium_base { pass P {\n"
     "CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;\n"
     "VertexShader = compile vs_# RotateVs(); PixelShader = compile ps_# Ps(); } }\n"},
    {"sobel_edges",
     "texture2D Source < string Name = \"0 source\"; >;\n"
     "sampler2D SourceSampler < string Texture = \"Source\"; > = sampler_state { Texture = <Source>;\n"
     "    MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };\n"
     "float Tap(float2 uv, float dx, float dy) { return Luminance(tex2D(SourceSampler, uv + float2(dx, dy) * 0.125).rgb); }\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float gx = Tap(uv, 1, -1) + 2 * Tap(uv, 1, 0) + Tap(uv, 1, 1) - Tap(uv, -1, -1) - 2 * Tap(uv, -1, 0) - Tap(uv, -1, 1);\n"
     "    float gy = Tap(uv, -1, 1) + 2 * Tap(uv, 0, 1) + Tap(uv, 1, 1) - Tap(uv, -1, -1) - 2 * Tap(uv, 0, -1) - Tap(uv, 1, -1);\n"
     "    float edge = saturate(sqrt(gx * gx + gy * gy) * 0.5);\n"
     "    return float4(edge, edge * 0.5, 1 - edge, 1); }\n",
     "ref = tex([[[(x * y) % 5 / 4, (x + y) % 2, x / 7] for x in range(8)] for y in range(8)])\n"
     "T = lambda dx, dy: lum(sample(ref, u + dx * 0.125, v + dy * 0.125, 'linear', 'clamp'))\n"
     "gx = T(1, -1) + 2 * T(1, 0) + T(1, 1) - T(-1, -1) - 2 * T(-1, 0) - T(-1, 1)\n"
     "gy = T(-1, 1) + 2 * T(0, 1) + T(1, 1) - T(-1, -1) - 2 * T(0, -1) - T(1, -1)\n"
     "e = sat(np.sqrt(gx * gx + gy * gy) * 0.5)\n"
     "want = vec(e, e * 0.5, 1 - e)\n"},
    {"hemisphere_ambient",
     "float4 Sky < string token = \"sky\"; > = {0.4, 0.6, 0.9, 1};\n"
     "float4 Ground < string token = \"ground\"; > = {0.3, 0.25, 0.1, 1};\n"
     "float4 Ps(float2 uv : TEXCOORD0) : COLOR {\n"
     "    float3 n = BumpNormal(uv);\n"
     "    return float4(lerp(Ground.rgb, Sky.rgb, -n.y * 0.5 + 0.5), 1); }\n",
     "want = lerp(vec(0.3, 0.25, 0.1), vec(0.4, 0.6, 0.9), (-N[..., 1] * 0.5 + 0.5)[..., None])\n"},
};

// Each file of the corpus, for ps_2_0 with vs_2_0 and ps_3_0 with vs_3_0, against NumPy's
// evaluation of its math. Pixels whose expected value sits on a step of the file's own
// math (TIES, where a reference defines it) are left out.
TEST_F(PyGrEffectDrawTest, TheCorpusDrawsWhatItsMathSays) {
    for (const CorpusCase& c : CORPUS) {
        for (const char* profile : {"2_0", "3_0"}) {
            if (!c.shaderModel2 && profile[0] == '2')
                continue;
            const std::string file = std::string(c.name) + "_" + profile + ".fx";
            std::string technique = c.technique ? c.technique
                                                : "technique medium_base { pass P {\n"
                                                  "CullMode = None; ZEnable = false; ZWriteEnable = false;\n"
                                                  "AlphaBlendEnable = false;\n"
                                                  "VertexShader = compile vs_# QuadVs(); PixelShader = compile ps_# Ps(); } }\n";
            for (size_t at; (at = technique.find('#')) != std::string::npos;)
                technique.replace(at, 1, profile);
            Make(file, std::string(QUAD_VS) + CORPUS_HLSL + c.hlsl + technique);
            const std::string got = Run(std::string(CORPUS_HELPERS) + "TIES = np.zeros((H, W), bool)\n" + c.reference +
                                        "frame = draw('" + file + "', TEX)\n"
                                        "frame[TIES] = np.rint(np.clip(want[TIES], 0, 1) * 255).astype(int)\n"
                                        "r = check(frame, want)\n");
            EXPECT_EQ(got, "[]") << file;
        }
    }
}

}  // namespace
