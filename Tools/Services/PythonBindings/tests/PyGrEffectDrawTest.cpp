// Effect files as authors write them, compiled by gr.Material and drawn headless on Mesa's
// software rasteriser as a full-screen quad, then compared pixel by pixel with NumPy's
// evaluation of the same math: texture filtering and addressing, parameter initialisers.
#include <gtest/gtest.h>

#include <string>

#include "Core/Standalone/TestMain/TempDirTest.h"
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
// tuple, hands the quad's model to setup, draws the quad and gives the frame as an H x W x 3 array; uv() the texture
// coordinate of every pixel (Direct3D 9 samples pixel (x, y) at the screen's (x, y));
// sample() filters and addresses a texture of float colours as the device does; check()
// compares a frame with an expected one of colours in 0-1 and gives the wrong pixels.
constexpr const char* HARNESS = R"(
import numpy as np
W, H = 64, 64
def texture(rgb):
    rgb = np.asarray(rgb, np.float64)
    im = image.create(gr.FORMAT_ARGB_8888, rgb.shape[1], rgb.shape[0])
    b = np.rint(np.clip(rgb, 0, 1) * 255).astype(int)
    p = (0xFF000000 | b[..., 0] << 16 | b[..., 1] << 8 | b[..., 2]).tolist()
    for y in range(rgb.shape[0]):
        for x in range(rgb.shape[1]):
            im.setPixel(x, y, p[y][x])
    return gr.Texture(im, gr.TEXTURE_DISABLE_MIP_MAPPING), b / 255.0
def draw(name, textures=(), setup=None):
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
    d.clear(gr.CLEAR_COLOR | gr.CLEAR_DEPTH, 0xFF000000)
    d.renderFromCamera(cam)
    b = d.readColorBuffer(gr.FORMAT_ARGB_8888, W, H)
    argb = np.array([[b.getPixel(x, y) for x in range(W)] for y in range(H)], np.int64)
    del d, area, cam, quad, b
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
    if filter == 'point':
        return tex[address(np.floor(v * h).astype(int), h, mode), address(np.floor(u * w).astype(int), w, mode)]
    s, t = u * w - 0.5, v * h - 0.5
    x0, y0 = np.floor(s).astype(int), np.floor(t).astype(int)
    fx, fy = (s - x0)[..., None], (t - y0)[..., None]
    xa, xb = address(x0, w, mode), address(x0 + 1, w, mode)
    ya, yb = address(y0, h, mode), address(y0 + 1, h, mode)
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

// Parameters with initialisers draw with those values, in the pixel and the vertex shader,
// without a word logged, until the script sets the constant.
TEST_F(PyGrEffectDrawTest, ParameterInitialisersAreTheConstantsUntilTheScriptSetsThem) {
    Make("initial.fx", R"(
float4 Tint < string token = "tint"; > = {1, 0.5, 0, 1};
float Scale < string token = "scale"; > = 0.5;
float2 Stretch < string token = "stretch"; > = float2(0.5, 2);
struct QuadOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
QuadOut Vs(float4 pos : POSITION) {
    QuadOut o;
    o.pos = float4(pos.xy, 0.5, 1);
    o.uv = (float2(pos.x, -pos.y) * 0.5 + 0.5) * Stretch;
    return o;
}
float4 Ps(float2 uv : TEXCOORD0) : COLOR { return float4(Tint.rgb * Scale + float3(uv.x, uv.y * 0.25, 0), 1); }
technique medium_base { pass P {
CullMode = None; ZEnable = false; ZWriteEnable = false; AlphaBlendEnable = false;
VertexShader = compile vs_2_0 Vs(); PixelShader = compile ps_2_0 Ps(); } }
)");
    PyTestLogCapture log;
    EXPECT_EQ(Run("u, v = uv()\n"
                  "def expected(tint, scale, stretch):\n"
                  "    return np.stack([tint[0] * scale + u * stretch[0], tint[1] * scale + v * stretch[1] * 0.25,\n"
                  "                     tint[2] * scale + 0 * u], -1)\n"
                  "r = [check(draw('initial.fx'), expected((1, 0.5, 0), 0.5, (0.5, 2))),\n"
                  "     check(draw('initial.fx', (), lambda m: (m.setMaterialConstant('tint', (0, 0.25, 1, 1)),\n"
                  "                                              m.setMaterialConstant('stretch', (0.25, 1, 0, 0)))),\n"
                  "           expected((0, 0.25, 1), 0.5, (0.25, 1)))]\n"),
              "[[], []]");
    const std::u16string logged = log.Take();
    EXPECT_EQ(logged.find(u"has not been set"), std::u16string::npos) << std::string(logged.begin(), logged.end());
}

}  // namespace
