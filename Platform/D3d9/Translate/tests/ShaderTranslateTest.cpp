// Translated shaders against the shader interpreter. Programs are written as assembly
// text; GLSL runs on Mesa's llvmpipe through a headless device's context: vertex
// programs on one vertex with its outputs captured by transform feedback, pixel programs
// on a 2 x 2 float target read back. The interpreter computes every expected value.
#include "Platform/D3d9/D3d9Shader.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"
#include "Platform/D3d9/Translate/tests/ShaderRandomProgram.h"

#include "Platform/D3d9/tests/D3d9GlslangCheck.h"
#include "Platform/D3d9/tests/D3d9TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

using namespace Platform;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

bool Assemble(const std::string& text, std::vector<uint32_t>* words, ShaderProgram* program) {
    std::string error;
    if (!ShaderTokenAssemble(text, words, &error)) {
        ADD_FAILURE() << error << "\n" << text;
        return false;
    }
    if (!ShaderTokenCheck(words->data(), words->size(), program, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

bool Translate(const std::string& text, ShaderGlsl* glsl, std::vector<uint32_t>* words = nullptr) {
    std::vector<uint32_t> local;
    ShaderProgram program;
    if (!Assemble(text, words ? words : &local, &program))
        return false;
    std::string error;
    if (!ShaderTranslate(program, glsl, &error)) {
        ADD_FAILURE() << error << "\n" << text;
        return false;
    }
    return true;
}

// Coefficients (constant, px, py) of each component of the input numbered n (texture
// coordinate sets 0-7, colours 8 and 9) at pixel (px, py). The ps 1.x inputs are odd
// multiples of 1/32 in [-1, 1.25]: exact, and never on a texel edge of a 4 x 4 texture.
void InputCoefficients(bool model1, int n, float c[4][3]) {
    float f = float(n);
    const float linear[4][3] = {{0.25f, f + 1, 0}, {-f, 0, 0.5f}, {0, 1, 2}, {1, 0.125f, 0}};
    const float model1Inputs[4][3] = {
        {0.09375f + 0.0625f * f, 0.5f, 0}, {0.40625f - 0.125f * f, 0, 0.3125f}, {0.1875f, 0.3125f, -0.375f},
        {0.625f + 0.0625f * f, -0.125f, 0}};
    memcpy(c, model1 ? model1Inputs : linear, sizeof(linear));
}

int InputNumber(const ShaderGlslVarying& v) { return v.usage == SHADER_USAGE_COLOR ? 8 + v.index : v.index; }

// What a pixel run needs beside the program: the texture of unit 0 and, for ps 1.x, the
// cube map of unit 1 and the stages' bump-mapping states.
struct PixelSetup {
    GLuint texture = 0;
    GLuint cube = 0;
    const ShaderBumpEnv* bump = nullptr;    // 8 stages
    bool model1 = false;
};

// The GLSL of a program and the interpreter loaded with the same words.
bool TranslateAndLoad(const std::string& text, ShaderGlsl* glsl, ShaderInterpreter* interpreter) {
    std::vector<uint32_t> words;
    if (!Translate(text, glsl, &words))
        return false;
    std::string error;
    if (!interpreter->Load(words.data(), words.size(), &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

// Distance in representable floats; equal NaNs and equal infinities are 0 apart.
int64_t UlpDistance(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    if (a == b)
        return 0;
    if (std::isinf(a) || std::isinf(b))
        return INT64_MAX;
    auto ordered = [](float f) {
        int32_t i;
        memcpy(&i, &f, 4);
        return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
    };
    return std::llabs(ordered(a) - ordered(b));
}

// Precision of an operation: exact ones within 1 ulp, the others as the model states.
struct Tolerance {
    int ulps = 1;
    float relative = 0;     // of the expected magnitude
    float absolute = 0;
};
const Tolerance EXACT{};
const Tolerance APPROX{1, 1.0f / (1 << 21), 1.0f / (1 << 21)};     // rcp, rsq, exp, log, pow
const Tolerance SINCOS{1, 0, 0.002f};

bool Close(float expected, float actual, const Tolerance& t) {
    if (UlpDistance(expected, actual) <= t.ulps)
        return true;
    if (std::isinf(expected) || std::isnan(expected) || std::isnan(actual))
        return false;
    return std::fabs(expected - actual) <= t.absolute + t.relative * std::fabs(expected);
}

class TranslateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { D3d9TestHeadless(); }

    void SetUp() override {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        device = D3d9TestDevice(d3d, 2);
        ASSERT_NE(device, nullptr);
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        // A 2 x 2 float target of our own: pixel programs draw here, exactly.
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 2, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, 2, 2);
        // Whatever the device left on: plain writes.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    void TearDown() override {
        // Every source the test compiled passes the reference front end too.
        std::string report;
        EXPECT_TRUE(s_glslang.Check(&report)) << report;
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vao);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
    }

    static GLuint Compile(GLenum type, const std::string& text) {
        s_glslang.Add(type == GL_VERTEX_SHADER ? "vert" : "frag", text);
        std::string log;
        GLuint shader = D3d9CompileGlsl(type, text.c_str(), &log);
        EXPECT_NE(shader, 0u) << log << "\n" << text;
        return shader;
    }

    // Links the two texts; captures the named outputs when given.
    GLuint Link(const std::string& vertex, const std::string& fragment, const std::vector<const char*>& capture = {}) {
        GLuint program = glCreateProgram();
        GLuint vs = Compile(GL_VERTEX_SHADER, vertex), fs = Compile(GL_FRAGMENT_SHADER, fragment);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        if (!capture.empty())
            glTransformFeedbackVaryings(program, GLsizei(capture.size()), capture.data(), GL_INTERLEAVED_ATTRIBS);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[4096];
            glGetProgramInfoLog(program, sizeof(log), nullptr, log);
            ADD_FAILURE() << log << "\n" << vertex << "\n" << fragment;
        }
        return program;
    }

    static void SetConstants(GLuint program, const char* kind, const ShaderConstants& k) {
        glUseProgram(program);
        std::string prefix = std::string("d3d_") + kind;
        glUniform4fv(glGetUniformLocation(program, (prefix + "C").c_str()), 224, &k.f[0][0]);
        glUniform4iv(glGetUniformLocation(program, (prefix + "I").c_str()), 16, &k.i[0][0]);
        GLint b[16];
        for (int i = 0; i < 16; ++i)
            b[i] = k.b[i];
        glUniform1iv(glGetUniformLocation(program, (prefix + "B").c_str()), 16, b);
    }

    // Runs a vertex program on one vertex with inputs v0..v3; returns oT0..oT7 (o0..o7 in
    // vs_3_0 declared as texcoord0..7), colour 0 and 1, and the position.
    bool RunVertex(const ShaderGlsl& glsl, const ShaderConstants& k, const float input[4][4], float out[11][4]) {
        std::vector<ShaderGlslVarying> wanted;
        for (uint8_t i = 0; i < 8; ++i)
            wanted.push_back({SHADER_USAGE_TEXCOORD, i});
        wanted.push_back({SHADER_USAGE_COLOR, 0});
        wanted.push_back({SHADER_USAGE_COLOR, 1});
        std::string fragment = "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(0.0); }\n";
        std::vector<const char*> capture = {"d3d_texcoord0", "d3d_texcoord1", "d3d_texcoord2", "d3d_texcoord3",
                                            "d3d_texcoord4", "d3d_texcoord5", "d3d_texcoord6", "d3d_texcoord7",
                                            "d3d_color0",    "d3d_color1",    "gl_Position"};
        GLuint program = Link(ShaderGlslVertexText(glsl, wanted), fragment, capture);
        SetConstants(program, "vs", k);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        for (int i = 0; i < 4; ++i)
            glVertexAttrib4fv(GLuint(i), input[i]);
        Capture(&out[0][0], sizeof(float[11][4]));
        glDeleteProgram(program);
        return glGetError() == GL_NO_ERROR;
    }

    // Draws one point with the program in use, its captured outputs into out.
    static void Capture(float* out, size_t bytes) {
        GLuint buffer;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
        glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STATIC_READ);
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
        glEnable(GL_RASTERIZER_DISCARD);
        glBeginTransformFeedback(GL_POINTS);
        glDrawArrays(GL_POINTS, 0, 1);
        glEndTransformFeedback();
        glDisable(GL_RASTERIZER_DISCARD);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, GLsizeiptr(bytes), out);
        glDeleteBuffers(1, &buffer);
    }

    // Runs a pixel program over the 2 x 2 target, pixel (x, y) of Direct3D at row y. The
    // stage before it writes inputs linear in the pixel position (LaneInputs gives their
    // values at the pixel centres). Killed pixels keep the clear value.
    bool RunPixel(const ShaderGlsl& glsl, const ShaderConstants& k, const PixelSetup& setup, float out[4][4]) {
        std::string vertex = "#version 330 core\n";
        std::string body;
        for (const ShaderGlslVarying& v : glsl.varyings) {
            std::string name = ShaderGlslVaryingName(v.usage, v.index);
            vertex += (v.centroid ? "centroid out vec4 " : "out vec4 ") + name + ";\n";
            float c[4][3];
            InputCoefficients(setup.model1, InputNumber(v), c);
            body += "    " + name + " = vec4(";
            for (int i = 0; i < 4; ++i) {
                char term[96];
                snprintf(term, sizeof(term), "%s%.9g + %.9g * px + %.9g * py", i ? ", " : "", double(c[i][0]),
                         double(c[i][1]), double(c[i][2]));
                body += term;
            }
            body += ");\n";
        }
        vertex += "void main() {\n    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;\n"
                  "    float px = p.x + 0.5, py = 0.5 - p.y;\n" + body + "    gl_Position = vec4(p, 0.5, 1.0);\n}\n";
        GLuint program = Link(vertex, glsl.text);
        SetConstants(program, "ps", k);
        for (const ShaderGlslSampler& s : glsl.samplers)
            glUniform1i(glGetUniformLocation(program, ("d3d_psS" + std::to_string(s.reg)).c_str()),
                        s.type == SHADER_TEXTYPE_CUBE ? 1 : 0);
        if (setup.bump) {
            float matrix[8][4], lum[8][2];
            for (int stage = 0; stage < 8; ++stage) {
                memcpy(matrix[stage], setup.bump[stage].matrix, sizeof(matrix[stage]));
                lum[stage][0] = setup.bump[stage].lumScale;
                lum[stage][1] = setup.bump[stage].lumOffset;
            }
            glUniform4fv(glGetUniformLocation(program, "d3d_psBumpEnv"), 8, matrix[0]);
            glUniform2fv(glGetUniformLocation(program, "d3d_psBumpLum"), 8, lum[0]);
        }
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_CUBE_MAP, setup.cube);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, setup.texture);
        glClearColor(-7.0f, -7.0f, -7.0f, -7.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glReadPixels(0, 0, 2, 2, GL_RGBA, GL_FLOAT, out);
        glDeleteProgram(program);
        return glGetError() == GL_NO_ERROR;
    }

public:
    static void LaneInputs(const std::vector<ShaderGlslVarying>& varyings, bool model3, ShaderLane quad[4],
                           bool model1 = false) {
        for (int lane = 0; lane < 4; ++lane) {
            float px = float(lane & 1), py = float(lane >> 1);
            for (const ShaderGlslVarying& v : varyings) {
                float c[4][3], value[4];
                InputCoefficients(model1, InputNumber(v), c);
                for (int i = 0; i < 4; ++i)
                    value[i] = c[i][0] + c[i][1] * px + c[i][2] * py;
                bool color = v.usage == SHADER_USAGE_COLOR;
                float* to = model3 ? quad[lane].input[v.index + (color ? 2 : 0)]
                                   : color ? quad[lane].input[v.index] : quad[lane].texCoord[v.index];
                memcpy(to, value, sizeof(value));
            }
            quad[lane].position[0] = px;
            quad[lane].position[1] = py;
        }
    }

protected:
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    GLuint vao = 0, target = 0, framebuffer = 0;
    static inline GlslangBatch s_glslang;
};

// ---- Every model's features reach valid GLSL -----------------------------------------------------

TEST_F(TranslateTest, ProgramsOfEveryModelCompileAndLink) {
    struct Case {
        const char* vertex;
        const char* pixel;
    };
    const Case cases[] = {
        {"vs_1_1\ndcl_position v0\ndcl_normal v1\nmov a0.x, v1.x\nm4x4 oPos, v0, c[a0.x + 4]\nexpp r0, v1.x\n"
         "logp r1, v1.y\nlit oD0, r0\ndst oD1, r0, r1\nfrc oT0, v1\nmov oFog, r1.x\nmov oPts, c0.x\n",
         "ps_2_0\ndcl v0\ndcl v1\ndcl t0.xy\ndcl_2d s0\ndef c0, 1, 0.5, 0, -1\ntexld r0, t0, s0\ntexldp r1, t0, s0\n"
         "texldb r2, t0, s0\nmad r0, r0, v0, v1\ncmp r1, r1, r0, c0\ntexkill t0\nadd_sat r0, r0, r2\nmov oC0, r0\n"},
        {"vs_2_x\ndcl_position v0\ndcl_texcoord0 v1\ndefi i0, 3, 0, 1, 0\ndefb b0, true\nmova a0.xy, v1\n"
         "mov r0, c[a0.y + 2]\nloop aL, i0\nadd r0, r0, c[aL + 10]\nendloop\nrep i0\nif b1\nbreak\nendif\nendrep\n"
         "if b0\ncall l1\nelse\ncallnz l2, !b1\nendif\nsincos r1.xy, r0.x, c0, c1\nnrm r2, r0\ncrs r3.xyz, r0, r2\n"
         "sgn r4, r0, r2, r3\npow r5, r0.x, r1.y\nmov oPos, v0\nmov oT0, r1\nret\nlabel l1\nmov r0, v1\nret\n"
         "label l2\nm3x3 r0.xyz, v1, c4\nret\n",
         "ps_2_x\ndcl t0\ndcl_cube s1\ndefi i1, 4, 0, 0, 0\nmov r0, c0\nrep i1\nsetp_lt p0, r0, c1\n"
         "(p0) add r0, r0, c2\nbreakp p0.x\nendrep\nif_gt r0.x, c3.x\ndsx r1, t0\ndsy r2, t0\nendif\n"
         "texldd r3, t0, s1, r1, r2\nmov oC0, r3\nmov oC1, r0\nmov oDepth, r0.x\n"},
        {"vs_3_0\ndcl_position v0\ndcl_texcoord3 v2\ndcl_position o0\ndcl_texcoord2 o1.xy\ndcl_color0 o1.zw\n"
         "dcl_psize o2.x\ndcl_2d s0\ndefi i0, 2, 1, 1, 0\nmov o0, v0\ntexldl r0, v2, s0\nmov o1, r0\nmov o2.x, c0.x\n"
         "loop aL, i0\nmov o[aL + 2], v[aL]\nendloop\n(p0) mov r1.x, c1.y\n",
         "ps_3_0\ndcl_texcoord2 v0.xy\ndcl_color0 v0.zw\ndcl_texcoord5_centroid v1\ndcl_color1_centroid v2\ndcl vPos.xy\ndcl vFace\n"
         "dcl_volume s2\ndefi i0, 3, 0, 1, 0\nmov r0, v0\nloop aL, i0\nadd r0, r0, v[aL]\nendloop\n"
         "texld_pp r1, v1, s2\nmul r1, r1, vPos.xyxy\nif_lt vFace, c0.x\nmov r1, -r1\nendif\nmov_sat oC0, r1\n"},
        // Streams a driver takes although GLSL would not as written: registers declared twice,
        // matrix rows read from inputs and temporaries past the last one, a saturated setp.
        {"vs_3_0\ndcl_position v0\ndcl_position v0\ndcl_normal v14\ndcl_position o0\ndcl_2d s0\ndcl_2d s0\n"
         "m3x4 r0, v0, v14\nmov r30, v0\nm4x4 r1, v0, r30\nsetp_eq_sat p0.x, v0.x, c0.x\n(p0.x) add o0, r0, r1\n",
         "ps_2_0\ndcl t0\ndcl_2d s0\ndcl_cube s0\ntexld r0, t0, s0\nmov oC0, r0\n"},
        // ps 1.x paired with vs_1_1 outputs; matrix sequences without their pads (texm3x3vspec
        // of t1 reads the w of sets 7 and 0).
        {"vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oT0, v0\nmov oT1, v0\nmov oD0, v0\n",
         "ps_1_1\ntex t0\ntexm3x3vspec t1, t0\ntexm3x2tex t2, t0\nmul r0.rgb, t1, v0\n+mov r0.a, t2.b\n"},
        {"vs_1_1\ndcl_position v0\nmov oPos, v0\n",
         "ps_1_4\ndef c0, 1, 0.5, 0, -1\ntexcrd r0.rgb, t0_dw.xyw\ntexld r1, t1\ntexcrd r5.rgb, t3\nbem r2.rg, r0, r1\n"
         "phase\ntexld r2, r2\ntexld r3, t2_dz.xyz\ntexkill r3\ntexdepth r5\ncmp_x8 r0, r2_bx2, r3, c0\n"},
    };
    for (const Case& c : cases) {
        ShaderGlsl vs, ps;
        ASSERT_TRUE(Translate(c.vertex, &vs));
        ASSERT_TRUE(Translate(c.pixel, &ps));
        EXPECT_EQ(ShaderGlslPixelText(ps, false), ps.text);
        // Flat shading: both stages declare exactly the colours flat, or GL refuses the link.
        for (bool flat : {false, true}) {
            SCOPED_TRACE(flat ? "flat" : "smooth");
            const std::string vertex = ShaderGlslVertexText(vs, ps.varyings, flat), pixel = ShaderGlslPixelText(ps, flat);
            for (const ShaderGlslVarying& v : ps.varyings) {
                const std::string name = ShaderGlslVaryingName(v.usage, v.index);
                const bool flatHere = flat && v.usage == SHADER_USAGE_COLOR;
                const std::string centroid = v.centroid ? "centroid " : "";
                EXPECT_NE(vertex.find((flatHere ? "\nflat " : "\n") + centroid + "out vec4 " + name + ";\n"),
                          std::string::npos) << vertex;
                EXPECT_NE(pixel.find((flatHere ? "\nflat " : "\n") + centroid + "in vec4 " + name + ";\n"),
                          std::string::npos) << pixel;
            }
            EXPECT_EQ(pixel.find("flat") == std::string::npos, !flat || !ShaderGlslReadsColor(ps.varyings)) << pixel;
            GLuint program = Link(vertex, pixel);
            glDeleteProgram(program);
        }
    }
}

TEST(ShaderTranslate, RefusesWhatGlslCannotExpress) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"vs_2_0\ndcl_position v0\ncall l1\nmov oPos, v0\nret\nlabel l1\ncall l2\nret\nlabel l2\ncall l1\nret\n",
         "calls itself"},
        {"vs_2_0\ndcl_position v0\ncall l3\nmov oPos, v0\n", "missing label l3"},
        {"ps_1_1\ntex t0\ncnd r0, t0.a, t0, v0\n", "r0.a"},
        {"ps_1_3\ntex t0\nmov r0, t0\ncnd r0, r0, t0, v0\n", "r0.a"},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> words;
        ShaderProgram program;
        std::string error;
        ASSERT_TRUE(ShaderTokenAssemble(c.text, &words, &error)) << error;
        ASSERT_TRUE(ShaderTokenCheck(words.data(), words.size(), &program, &error)) << error;
        ShaderGlsl glsl;
        EXPECT_FALSE(ShaderTranslate(program, &glsl, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(glsl.text.empty());
    }
}

// ---- Vertex arithmetic against the interpreter -------------------------------------------------

// Model 2 reads one constant per instruction: the table's programs read r0..r9, loaded here.
const char* const s_preload = "mov r0, c0\nmov r1, c1\nmov r2, c2\nmov r3, c3\nmov r4, c4\nmov r5, c5\n"
                              "mov r8, c8\nmov r9, c9\n";

// One row of an instruction table: a few instructions, the precision they are held to,
// and the model (nullptr: the table's usual one).
struct OpCase {
    const char* name;
    const char* code;
    const Tolerance* tolerance;
    const char* model = nullptr;
};

// Each writes oT0..oT3 from r0..r9 (c0..c9 preloaded), v0..v3 and the constants.
const OpCase s_vertexCases[] = {
    {"mov with swizzle and modifiers", "mov oT0, r0.wzyx\nmov oT1, -r1\nmov oT2, r2.yyzx\nmov oT3, -r3.w", &EXACT},
    {"add sub mul", "add oT0, r0, r1\nsub oT1, r0, r2\nmul oT2, r1, r2\nmul oT3, r4, r5", &EXACT},
    {"mad", "mad oT0, r0, r1, r2\nmad oT1, r2, r3, -r0", &EXACT},
    {"dp3 dp4", "dp3 oT0, r0, r1\ndp4 oT1, r0, r2\ndp4 oT2.yz, r1, r3", &EXACT},
    {"min max slt sge", "min oT0, r0, r1\nmax oT1, r0, r1\nslt oT2, r0, r2\nsge oT3, r1, r3", &EXACT},
    {"frc abs sgn", "frc oT0, r0\nabs oT1, r2\nsgn oT2, r4, r0, r1\nfrc oT3, r5", &EXACT},
    {"lrp dst", "lrp oT0, r3, r0, r1\ndst oT1, r0, r1", &EXACT},
    {"lit", "lit oT0, r0\nlit oT1, r3\nlit oT2, c6\nlit oT3, r1", &APPROX},
    {"crs and matrices", "crs oT0.xyz, r0, r1\nm4x4 oT1, r0, r1\nm3x3 oT2.xyz, r1, r2\nm3x2 oT3.xy, r2, r4", &EXACT},
    {"rcp and rsq with zero, one, negatives, infinity",
     "rcp oT0.x, r4.x\nrcp oT0.y, r4.y\nrcp oT0.z, r4.z\nrcp oT0.w, r4.w\nrsq oT1.x, r4.x\nrsq oT1.y, r4.y\n"
     "rsq oT1.z, r4.z\nrsq oT1.w, r4.w\nrcp oT2, r0.y\nrsq oT3, r0.y",
     &APPROX},
    {"exp and log with zero, negatives, infinity",
     "exp oT0.x, r5.x\nexp oT0.y, r5.y\nexp oT0.z, r5.z\nexp oT0.w, r5.w\nlog oT1.x, r4.x\nlog oT1.y, r4.y\n"
     "log oT1.z, r4.z\nlog oT1.w, r4.w\nexpp oT2, r0.y\nlogp oT3, r0.y",
     &APPROX},
    {"pow", "pow oT0, r0.y, r1.y\npow oT1, r2.z, r0.x\npow oT2, r4.w, r1.x", &APPROX},
    {"nrm", "nrm oT0, r0\nnrm oT1, r2", &APPROX},
    {"sincos", "sincos oT0.xy, r0.x, c6, c7\nsincos oT1.x, r1.y, c6, c7\nsincos oT2.y, r2.w, c6, c7", &SINCOS},
    {"vs_1_1 partial exp and log", "expp oT0, r0.x\nlogp oT1, r1.y\nlogp oT2, r4.x\nexpp oT3, r2.z", &APPROX, "vs_1_1"},
    {"a0 rounding and relative reads",
     "mova a0, r8\nmov oT0, c[a0.x + 10]\nmov oT1, c[a0.y + 10]\nmov oT2, c[a0.z + 10]\nmov oT3, c[a0.w + 10]",
     &EXACT},
    {"vs_1_1 mov to a0 floors", "mov a0.x, r8.x\nmov oT0, c[a0.x + 10]\nmov a0.x, r8.y\nmov oT1, c[a0.x + 10]",
     &EXACT, "vs_1_1"},
    {"relative reads past the array answer zero", "mova a0.x, r9.x\nmov oT0, c[a0.x + 250]\nmova a0.x, r9.y\n"
                                                  "mov oT1, c[a0.x + 3]\nmov oT2, c[a0.x + 255]",
     &EXACT},
    {"write masks", "add oT0.xz, r0, r1\nmov oT0.yw, r2\nmov oT1.xw, r2\nmov oT1.yz, r3.xxyy", &EXACT},
    {"def overrides the constant, directly and relatively",
     "def c10, 1.25, -2, 0, 7\nmova a0.x, r9.w\nmov oT0, c10\nmov oT1, c[a0.x + 10]\nmov oT2, c11", &EXACT},
    // Definitions GLSL cannot write as constant expressions, beside exact literals.
    {"def of infinities, -0 and the largest float", "def c11, 0x7f800000, -0, 3.40282347e+38, 0xff800000\n"
                                                    "def c12, 0.1, -1e-10, 16777215, 1\nmov oT0, c11\nmov oT1, c12",
     &EXACT},
    {"colours are clamped before 3.0", "mov oD0, r0\nmov oD1, r2", &EXACT},
    {"inputs", "add oT0, v0, r1\nmul oT1, v2, r3\nmov oT2, v1\nmov oT3, v3.wzyx", &EXACT},
    {"static flow: if, loop with aL, rep, call",
     "defi i0, 4, 2, 3, 0\ndefb b0, true\nmov r0, r0\nloop aL, i0\nadd r0, r0, c[aL]\nendloop\nmov oT0, r0\n"
     "rep i1\nadd r1, r1, r1\nendrep\nmov oT1, r1\nif b0\nmov oT2, r2\nelse\nmov oT2, r3\nendif\nif b1\nmov oT3, r2\n"
     "else\ncall l1\nendif\nret\nlabel l1\nmov oT3, r1\nret",
     &EXACT},
    {"dynamic flow: ifc, breakc, predicates", "mov r1, r3\nrep i2\nadd r0, r0, r1\nbreak_gt r0.x, r1.w\n"
                                              "endrep\nmov oT0, r0\nsetp_gt p0, r0, r2\n(p0) mov r1, r3\n(!p0.x) add r1.y, r1.y, r3.y\n"
                                              "mov oT1, r1\nif_le r0.y, r1.y\nmov oT2, r0\nelse\nmov oT2, r1\nendif\n"
                                              "if p0.y\nmov oT3, r4\nendif",
     &EXACT, "vs_2_x"},
    {"a loop of 255 iterations", "defi i0, 300, 0, 1, 0\nmov r0, c12.x\nloop aL, i0\nadd r0, r0, c12.y\nendloop\nmov oT0, r0\n"
                                 "mov r1, c12.x\nrep i0\nadd r1, r1, c12.y\nendrep\nmov oT1, r1",
     &EXACT},
};

void FillConstants(ShaderConstants* k) {
    const float f[][4] = {
        {1.5f, -2.25f, 0.0f, 3.0f},       // c0
        {0.75f, 4.0f, -1.0f, 0.125f},     // c1
        {-0.5f, 0.25f, 8.0f, -3.5f},      // c2
        {2.0f, 1.0f, 0.5f, -1.0f},        // c3
        {0.0f, -0.0f, -4.0f, INF},        // c4: rcp/rsq/log specials
        {0.0f, -126.5f, -INF, INF},       // c5: exp specials
        {-1.5500992e-6f, -2.1701389e-5f, 0.0026041667f, 0.00026041668f},  // c6, c7: sincos constants
        {-0.020833334f, -0.125f, 1.0f, 0.5f},
        {1.5f, -2.5f, 0.49f, -0.5f},      // c8: a0 rounding
        {-300.0f, 1000.0f, 0.0f, 0.0f},   // c9: out of range addresses
        {10.0f, 11.0f, 12.0f, 13.0f},     // c10..
        {20.0f, 21.0f, 22.0f, 23.0f},
        {0.0f, 0.5f, 2.0f, 0.0f},         // c12
        {0.25f, 0.5f, 0.0f, 0.0f},        // c13, c14: t0 * c13 + c14 is a texel centre
        {0.0625f, 0.125f, 0.0f, 1.0f},
    };
    for (size_t i = 0; i < sizeof(f) / sizeof(f[0]); ++i)
        memcpy(k->f[i], f[i], sizeof(f[i]));
    for (int i = 15; i < 256; ++i) {
        for (int j = 0; j < 4; ++j)
            k->f[i][j] = float(i) + 0.25f * float(j);
    }
    k->i[1][0] = 3;
    k->i[2][0] = 10;
    k->b[1] = false;
}

TEST_F(TranslateTest, VertexInstructionsMatchTheInterpreter) {
    const float input[4][4] = {{1, 2, 3, 4}, {-0.5f, 0.25f, 8, 16}, {3, -3, 0.125f, 1}, {0.5f, 0.5f, -2, 2}};
    for (const OpCase& c : s_vertexCases) {
        const char* model = c.model ? c.model : "vs_2_0";
        SCOPED_TRACE(c.name);
        std::string text = std::string(model) + "\ndcl_position v0\ndcl_normal v1\ndcl_texcoord0 v2\n"
                           "dcl_texcoord1 v3\nmov oPos, v0\n" + s_preload + c.code + "\n";
        ShaderGlsl glsl;
        ShaderInterpreter interpreter;
        ASSERT_TRUE(TranslateAndLoad(text, &glsl, &interpreter));
        std::string error;
        FillConstants(&interpreter.Constants());
        ShaderLane lane;
        memcpy(lane.input, input, sizeof(input));
        ASSERT_TRUE(interpreter.RunVertex(&lane, &error)) << error;

        float out[11][4];
        ASSERT_TRUE(RunVertex(glsl, interpreter.Constants(), input, out));
        for (int reg = 0; reg < 4; ++reg) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(Close(lane.texOut[reg][i], out[reg][i], *c.tolerance))
                    << "oT" << reg << "." << "xyzw"[i] << ": interpreter " << lane.texOut[reg][i] << ", GLSL "
                    << out[reg][i] << "\n" << text;
            }
        }
        for (int reg = 0; reg < 2; ++reg) {
            for (int i = 0; i < 4; ++i) {
                float expected = std::clamp(lane.attrOut[reg][i], 0.0f, 1.0f);
                EXPECT_EQ(expected, out[8 + reg][i]) << "oD" << reg << "." << "xyzw"[i];
            }
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(lane.rastOut[0][i], out[10][i]) << "position";
    }
}

TEST_F(TranslateTest, Vs30OutputsMeetByUsageAndIndex) {
    // o# registers in any order, packed components, an output written through aL.
    std::string text = "vs_3_0\ndcl_position v0\ndcl_texcoord3 o0\ndcl_position o1\ndcl_texcoord0 o2.xy\n"
                       "dcl_texcoord1 o2.zw\ndcl_color1 o3\ndefi i0, 1, 3, 1, 0\nmov o1, v0\nmov o0, c0\n"
                       "mov o2.xy, c1\nmov o2.zw, c2\nloop aL, i0\nmov o[aL], c3\nendloop\n";
    ShaderGlsl glsl;
    ASSERT_TRUE(Translate(text, &glsl));
    ShaderConstants k;
    FillConstants(&k);
    const float input[4][4] = {{1, 2, 3, 4}};
    float out[11][4];
    ASSERT_TRUE(RunVertex(glsl, k, input, out));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[3][i], k.f[0][i]);                // texcoord3
        EXPECT_EQ(out[10][i], input[0][i]);             // position
        EXPECT_EQ(out[9][i], k.f[3][i]);                // colour 1, unclamped
        EXPECT_EQ(out[2][i], 0.0f);                     // texcoord2: not written
    }
    EXPECT_EQ(out[0][0], k.f[1][0]);
    EXPECT_EQ(out[0][1], k.f[1][1]);
    EXPECT_EQ(out[1][2], k.f[2][2]);
    EXPECT_EQ(out[1][3], k.f[2][3]);
}

TEST_F(TranslateTest, PositionFixupMovesPixelCentres) {
    ShaderGlsl glsl;
    ASSERT_TRUE(Translate("vs_2_0\ndcl_position v0\nmov oPos, v0\n", &glsl));
    std::vector<ShaderGlslVarying> none;
    std::vector<const char*> capture = {"gl_Position"};
    GLuint program = Link(ShaderGlslVertexText(glsl, none),
                          "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(0.0); }\n", capture);
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, "d3d_posFixup"), 1.0f / 64, -1.0f / 32);
    glVertexAttrib4f(0, 0.5f, 0.25f, 0.75f, 2.0f);
    float p[4];
    Capture(p, sizeof(p));
    glDeleteProgram(program);
    // x + w / width, y - w / height; z (Direct3D's [0, w]) and w unchanged.
    EXPECT_FLOAT_EQ(p[0], 0.5f + 2.0f / 64);
    EXPECT_FLOAT_EQ(p[1], 0.25f - 2.0f / 32);
    EXPECT_EQ(p[2], 0.75f);
    EXPECT_EQ(p[3], 2.0f);
}

// ---- Pixel programs against the interpreter ----------------------------------------------------

// The 4 x 4 float texture of the pixel tests: texel (x, y) holds (x, y, x * y, 1) / 4 + 0.125.
void Texel(int x, int y, float out[4]) {
    out[0] = float(x) / 4 + 0.125f;
    out[1] = float(y) / 4 + 0.125f;
    out[2] = float(x * y) / 4 + 0.125f;
    out[3] = 1.125f;
}

// The interpreter's texture: the nearest texel (requests in the tests hit texel centres).
void FetchTexel(void*, const ShaderTextureRequest& request, float out[4]) {
    int x = std::clamp(int(std::floor(request.coord[0] * 4)), 0, 3);
    int y = std::clamp(int(std::floor(request.coord[1] * 4)), 0, 3);
    Texel(x, y, out);
}

// Each writes oC0 from t0, t1, v0, v1 (v0..v3 in model 3) and FillConstants's values.
const OpCase s_pixelCases[] = {
    {"arithmetic", "add r0, c0, -c1\nmul r0, r0, t0\nmov oC0, r0", &EXACT},
    {"saturate", "add_sat r0, t0, c2\nmov oC0, r0", &EXACT},
    {"cmp and dp2add", "cmp r0, c2, t0, c1\ndp2add r0.y, t0, c0, c3.x\nmov oC0, r0", &EXACT},
    {"lrp frc", "lrp r0, c3.z, t0, c1\nfrc r0.w, t1.x\nmov oC0, r0", &EXACT},
    {"rcp rsq exp log pow", "rcp r0.x, t0.x\nrsq r0.y, t0.y\nexp r0.z, t0.z\nlog r0.w, t0.w\npow r1, t0.x, c0.x\n"
                            "add r0, r0, r1\nmov oC0, r0", &APPROX},
    {"sincos and nrm", "sincos r0.xy, t0.y, c6, c7\nnrm r1, t0\nmov r0.zw, r1\nmov oC0, r0", &SINCOS},
    // A zero base: 1 for a zero power (a specular power of 0 is full brightness), +inf for a
    // negative one, whatever GLSL's pow leaves undefined there.
    {"pow of a zero base", "pow r0.x, c4.x, c4.y\npow r0.y, c4.y, c2.x\npow r0.z, -c4.x, c3.y\n"
                           "pow r0.w, c12.x, -c3.z\nmov oC0, r0", &APPROX},
    {"colour inputs", "add r0, v0, v1\nmov oC0, r0", &EXACT},
    {"dsx and dsy", "dsx r0.xy, t0\ndsy r0.zw, t0\nmov oC0, r0", &EXACT, "ps_2_x"},
    {"texld at texel centres is exact", "mad r1, t0, c13, c14\ntexld r0, r1, s0\nmov oC0, r0", &EXACT},
    {"texldp", "mad r1, t0, c13, c14\nmul r1, r1, c12.z\ntexldp r0, r1, s0\nmov oC0, r0", &EXACT},
    {"texldb with bias zero", "mad r1, t0, c13, c14\nmov r1.w, c12.x\ntexldb r0, r1, s0\nmov oC0, r0", &EXACT},
    {"texkill", "add r0, t0, -c3.y\ntexkill r0\nmov oC0, t0", &EXACT},
    {"predicated writes", "setp_gt p0, t0, c3\nmov r0, c1\n(p0) mov r0, t0\n(!p0) add r0.xy, r0, c0\nmov oC0, r0", &EXACT,
     "ps_2_x"},
    {"dynamic branch", "if_gt t0.x, c3.x\nmov r0, c1\nelse\nmov r0, c2\nendif\nmov oC0, r0", &EXACT, "ps_2_x"},
    // Model 3: v0, v1 are texture coordinates 0 and 1, v2 and v3 colours 0 and 1.
    {"abs modifiers and saturate", "add r0, c0_abs, -c1_abs\nmul_sat r0, r0, v0\nmov oC0, r0", &EXACT, "ps_3_0"},
    {"vPos", "add r0, vPos.xyxy, v0\nmov oC0, r0", &EXACT, "ps_3_0"},
    {"loop over inputs with aL", "defi i0, 4, 0, 1, 0\nmov r0, c12.x\nloop aL, i0\nadd r0, r0, v[aL]\nendloop\nmov oC0, r0",
     &EXACT, "ps_3_0"},
    // The loop code the HLSL compiler makes of a break: a flag carried in a temporary, then breakc.
    {"rep left by breakc on a flag per pixel",
     "def c20, 0, 1, 0.25, 0\ndefi i0, 8, 0, 1, 0\nmov r0, c20.x\nmov r1, c20.x\nrep i0\nadd r0, r0, c20.z\n"
     "add r3.x, v0.x, -r0.x\ncmp r1.x, r3.x, r1.x, c20.y\nbreak_ne r1.x, c20.x\nendrep\nmov oC0, r0",
     &EXACT, "ps_3_0"},
    {"texldl and texldd", "mad r1, v0, c13, c14\nmov r1.w, c12.x\ntexldl r0, r1, s0\n"
                          "texldd r2, r1, s0, c12.x, c12.x\nadd r0, r0, r2\nmov oC0, r0", &EXACT, "ps_3_0"},
};

// The 4 x 4 texture of Texel's values in `texture`, filtered as asked; nearest filtering
// clamps to the edge as FetchTexel does.
void TexelTexture(GLuint texture, GLint filter) {
    glBindTexture(GL_TEXTURE_2D, texture);
    float texels[4][4][4];
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            Texel(x, y, texels[y][x]);
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, 4, 0, GL_RGBA, GL_FLOAT, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (filter == GL_NEAREST) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

// The GL quad against the interpreter's: oC0 of each pixel, the clear value where killed.
void ExpectSameQuad(const ShaderLane quad[4], const float out[4][4], const Tolerance& tolerance, const std::string& text) {
    for (int lane = 0; lane < 4; ++lane) {
        for (int i = 0; i < 4; ++i) {
            float expected = quad[lane].killed ? -7.0f : quad[lane].colorOut[0][i];
            EXPECT_TRUE(Close(expected, out[lane][i], tolerance))
                << "pixel " << lane << "." << "xyzw"[i] << ": interpreter " << expected << ", GLSL " << out[lane][i]
                << "\n" << text;
        }
    }
}

TEST_F(TranslateTest, PixelInstructionsMatchTheInterpreter) {
    // The texture: sampled at texel centres with linear filtering, so the result must be the texel.
    GLuint texture;
    glGenTextures(1, &texture);
    TexelTexture(texture, GL_LINEAR);

    for (const OpCase& c : s_pixelCases) {
        SCOPED_TRACE(c.name);
        const char* model = c.model ? c.model : "ps_2_0";
        bool model3 = model[3] == '3';
        std::string text = std::string(model) +
                           (model3 ? "\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_color0 v2\ndcl_color1 v3\ndcl vPos.xy\n"
                                   : "\ndcl t0\ndcl t1\ndcl v0\ndcl v1\n") +
                           "dcl_2d s0\n" + c.code + "\n";
        ShaderGlsl glsl;
        ShaderInterpreter interpreter;
        ASSERT_TRUE(TranslateAndLoad(text, &glsl, &interpreter));
        std::string error;
        FillConstants(&interpreter.Constants());
        interpreter.SetTextureFetch(FetchTexel, nullptr);
        ShaderLane quad[4];
        LaneInputs(glsl.varyings, model3, quad);
        ASSERT_TRUE(interpreter.RunQuad(quad, &error)) << error;

        float out[4][4];
        PixelSetup setup;
        setup.texture = texture;
        ASSERT_TRUE(RunPixel(glsl, interpreter.Constants(), setup, out));
        ExpectSameQuad(quad, out, *c.tolerance, glsl.text);
    }
    glDeleteTextures(1, &texture);
}

// ---- ps 1.x against the interpreter -------------------------------------------------------------

// The cube map of the ps 1.x tests: one colour per face, chosen by the major axis.
void CubeFace(int face, float out[4]) {
    out[0] = 0.0625f + 0.125f * float(face);
    out[1] = 1.0f - 0.125f * float(face);
    out[2] = 0.5f;
    out[3] = 0.25f * float(face & 1) + 0.5f;
}

// Stage 3 holds the cube map, the others the 4 x 4 texture sampled at its nearest texel.
void FetchModel1(void*, const ShaderTextureRequest& request, float out[4]) {
    if (request.sampler != 3) {
        FetchTexel(nullptr, request, out);
        return;
    }
    const float* c = request.coord;
    int axis = std::fabs(c[0]) >= std::fabs(c[1]) && std::fabs(c[0]) >= std::fabs(c[2]) ? 0
               : std::fabs(c[1]) >= std::fabs(c[2])                                      ? 1
                                                                                         : 2;
    CubeFace(axis * 2 + (c[axis] < 0 ? 1 : 0), out);
}

// Constants every ps 1.x case may read; c4 holds 0, 1 and 0.5 exactly for the _bx2 and cnd edges.
const char* const s_model1Defs = "def c0, 0.5, -0.25, 0.75, 1\ndef c1, -1, 0.125, 0.375, -0.5\n"
                                 "def c2, 0.25, 0.5, -0.75, 0.625\ndef c4, 0, 1, 0.5, 0.5\n"
                                 "def c5, 0.3, -0.6, 0.9, 0.50390625\n";

const OpCase s_model1Cases[] = {
    {"tex and texcoord clamp", "tex t0\ntexcoord t1\ntexcoord t3\nadd r0, t0, t1\nmad r0, t3, c0, r0", &EXACT, "ps_1_1"},
    {"source modifiers", "texcoord t0\ntexcoord t1\nmad r0, t0_bx2, c0, t1_bias\nadd r1, 1-t0, -t1_bx2\n"
                         "mul r0, r0, r1\nadd r0, r0, -c2_bias", &EXACT, "ps_1_1"},
    {"_bx2 of 0 and 1", "mov r0, c4_bx2", &EXACT, "ps_1_1"},
    {"result shifts and saturation", "texcoord t0\nmul_x2 r0, t0, c0\nadd_x4 r1, t0, c1\nmad_d2 r0, r0, r1, c2\n"
                                     "add_sat r1, r0, t0\nsub_x2_sat r1.a, r1, c0\nmad r0, r1, c0, r0", &EXACT, "ps_1_1"},
    {"x8 d4 d8 of ps_1_4", "texcrd r0.rgb, t0\nmul_x8 r1, r0, c0\nmul_d4 r2, r0, c1\nmul_d8 r3, r1, c2\n"
                           "add r1, r1, r2\nadd r0, r1, r3", &EXACT, "ps_1_4"},
    // The second of a co-issued pair reads r0 before the first writes it.
    {"co-issue", "texcoord t0\nmov r0, t0\nmul r0.rgb, r0, c1\n+add r0.a, r0.b, c2.a", &EXACT, "ps_1_1"},
    // cnd takes src1 only when r0.a is above 0.5: exactly 0.5 takes src2.
    {"cnd at r0.a 0.5 exactly", "mov r0.a, c4.a\ncnd r1, r0.a, c0, c1\nmov r0.a, c5.a\ncnd r0, r0.a, c0, c2\n"
                                "add r0, r0, r1", &EXACT, "ps_1_1"},
    {"cnd per pixel", "texcoord t0\nmov r0.a, t0.b\ncnd r0, r0.a, t0, c1", &EXACT, "ps_1_1"},
    {"cmp lrp dp3 dp4", "texcoord t0\ntexcoord t1\ncmp r0, t0_bias, c0, c1\nlrp r1, t0, c2, t1\ndp3 r0.rgb, r0, r1\n"
                        "dp4 r1, t0, c5\nadd r0, r0, r1", &EXACT, "ps_1_2"},
    {"texkill tests the coordinate set", "texkill t0\ntexcoord t1\nmov r0, t1", &EXACT, "ps_1_1"},
    {"texbem", "tex t0\ntexbem t1, t0\nmov r0, t1", &EXACT, "ps_1_1"},
    {"texbeml", "tex t0\ntexbeml t1, t0_bx2\nmov r0, t1", &EXACT, "ps_1_1"},
    {"texreg2ar and texreg2gb", "tex t0\ntexreg2ar t1, t0\ntexreg2gb t2, t0\nadd r0, t1, t2", &EXACT, "ps_1_1"},
    {"texm3x2tex", "tex t0\ntexm3x2pad t1, t0_bx2\ntexm3x2tex t2, t0_bx2\nmov r0, t2", &EXACT, "ps_1_1"},
    {"texm3x2depth", "tex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, t0", &EXACT, "ps_1_3"},
    {"texm3x3", "tex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3 t3, t0_bx2\nmov r0, t3", &EXACT,
     "ps_1_2"},
    {"texm3x3tex", "tex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3tex t3, t0_bx2\nmov r0, t3", &EXACT,
     "ps_1_1"},
    {"texm3x3spec", "tex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3spec t3, t0_bx2, c1\nmov r0, t3",
     &EXACT, "ps_1_1"},
    {"texm3x3vspec", "tex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3vspec t3, t0_bx2\nmov r0, t3",
     &EXACT, "ps_1_1"},
    {"texdp3 and texdp3tex", "tex t0\ntexdp3 t1, t0_bx2\ntexdp3tex t2, t0\nadd r0, t1, t2", &EXACT, "ps_1_2"},
    {"texcrd and texld with _dz and _dw", "texcrd r0.rgb, t0_dz.xyz\ntexld r1, t1_dw.xyw\ntexld r2, t2\n"
                                          "add r1, r1, r2\nadd r0, r0, r1", &EXACT, "ps_1_4"},
    // Phase 1 computes a coordinate, phase 2 samples with it.
    {"two phases", "texcrd r1.rgb, t0\ntexld r0, t1\nmad r1.rg, r0, c2, r1\nphase\ntexld r1, r1\nmad r0, r0, c0, r1",
     &EXACT, "ps_1_4"},
    {"bem", "texcrd r0.rgb, t0\ntexld r1, t1\nbem r2.rg, r0, r1\nphase\ntexld r2, r2\nmov r0, r2", &EXACT, "ps_1_4"},
    {"texkill and texdepth of ps_1_4", "texcrd r5.rgb, t1\ntexcrd r1.rgb, t0\ntexkill r1\nphase\ntexdepth r5\n"
                                       "mov r0, r1", &EXACT, "ps_1_4"},
};

TEST_F(TranslateTest, Model1PixelInstructionsMatchTheInterpreter) {
    GLuint textures[2];
    glGenTextures(2, textures);
    TexelTexture(textures[0], GL_NEAREST);
    glBindTexture(GL_TEXTURE_CUBE_MAP, textures[1]);
    for (int face = 0; face < 6; ++face) {
        float colour[4];
        CubeFace(face, colour);
        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, colour);
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);

    for (const OpCase& c : s_model1Cases) {
        SCOPED_TRACE(c.name);
        std::string text = std::string(c.model) + "\n" + s_model1Defs + c.code + "\n";
        ShaderGlsl glsl;
        ShaderInterpreter interpreter;
        ASSERT_TRUE(TranslateAndLoad(text, &glsl, &interpreter));
        std::string error;
        interpreter.SetTextureFetch(FetchModel1, nullptr);
        for (int stage = 0; stage < 8; ++stage) {
            ShaderBumpEnv& env = interpreter.BumpEnv(stage);
            const float matrix[4] = {0.5f, -0.25f, 0.25f + 0.125f * float(stage), 0.75f};
            memcpy(env.matrix, matrix, sizeof(matrix));
            env.lumScale = 0.5f;
            env.lumOffset = 0.25f;
        }
        ShaderLane quad[4];
        LaneInputs(glsl.varyings, false, quad, true);
        ASSERT_TRUE(interpreter.RunQuad(quad, &error)) << error;

        PixelSetup setup;
        setup.texture = textures[0];
        setup.cube = textures[1];
        setup.bump = &interpreter.BumpEnv(0);
        setup.model1 = true;
        float out[4][4];
        ASSERT_TRUE(RunPixel(glsl, interpreter.Constants(), setup, out));
        ExpectSameQuad(quad, out, *c.tolerance, glsl.text);
    }
    glDeleteTextures(2, textures);
}


// ---- Random programs against the interpreter ----------------------------------------------------

// The values a random program sees: every constant, and the vertex inputs.
struct RandomInputs {
    ShaderConstants constants;
    float vertex[4][4] = {};
};

RandomInputs MakeInputs(bool model1, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> wide(-3.0f, 3.0f), narrow(-1.0f, 1.0f), input(-2.0f, 2.0f);
    RandomInputs in;
    for (auto& c : in.constants.f) {
        for (float& f : c)
            f = model1 ? narrow(rng) : wide(rng);
    }
    // c15: 2 pi and pi, for the operands of sincos.
    const float pi = 3.14159265f;
    in.constants.f[15][0] = 2 * pi;
    in.constants.f[15][1] = pi;
    // Flow control: booleans, and rep and loop counts of 0 to 3 (aL from 0 to 4, steps -1 to 2).
    for (int k = 0; k < 16; ++k) {
        in.constants.b[k] = rng() & 1;
        in.constants.i[k][0] = int(rng() % 4);
        in.constants.i[k][1] = int(rng() % 5);
        in.constants.i[k][2] = int(rng() % 4) - 1;
    }
    for (auto& v : in.vertex) {
        for (float& f : v)
            f = input(rng);
    }
    return in;
}

// The program with every float it reads scaled by 1 + epsilon, signs at random.
RandomInputs Perturbed(const RandomInputs& in, uint32_t seed, float epsilon) {
    std::mt19937 rng(seed);
    RandomInputs out = in;
    auto nudge = [&](float& f) { f *= 1.0f + (rng() & 1 ? epsilon : -epsilon); };
    for (auto& c : out.constants.f) {
        for (float& f : c)
            nudge(f);
    }
    for (auto& v : out.vertex) {
        for (float& f : v)
            nudge(f);
    }
    return out;
}

// One interpreter run: the vertex's oT0..oT5, or the quad's oC0; false when the program
// does not load or run.
bool Interpret(const std::string& text, bool pixel, bool model1, const RandomInputs& in,
               const std::vector<ShaderGlslVarying>& varyings, float out[6][4], float perturbLanes = 0) {
    std::vector<uint32_t> words;
    std::string error;
    ShaderInterpreter interpreter;
    if (!ShaderTokenAssemble(text, &words, &error) || !interpreter.Load(words.data(), words.size(), &error))
        return false;
    interpreter.Constants() = in.constants;
    if (!pixel) {
        ShaderLane lane;
        memcpy(lane.input, in.vertex, sizeof(in.vertex));
        if (!interpreter.RunVertex(&lane, &error))
            return false;
        memcpy(out, lane.texOut, sizeof(float[6][4]));
        return true;
    }
    ShaderLane quad[4];
    TranslateTest::LaneInputs(varyings, text[3] == '3', quad, model1);
    for (ShaderLane& lane : quad) {
        for (auto& v : lane.input)
            for (float& f : v)
                f *= 1.0f + perturbLanes;
        for (auto& v : lane.texCoord)
            for (float& f : v)
                f *= 1.0f - perturbLanes;
    }
    if (!interpreter.RunQuad(quad, &error))
        return false;
    for (int lane = 0; lane < 4; ++lane)
        memcpy(out[lane], quad[lane].colorOut[0], sizeof(out[lane]));
    return true;
}

// Whether any temporary at any point of the program holds a NaN, an infinity or a value
// so large that the comparison means nothing: each prefix runs with its temporaries moved
// to the outputs (a prefix that reads what it has not written is not a program and is skipped).
bool Unruly(const shader_random::Program& program, bool pixel, bool model1, const RandomInputs& in,
            const std::vector<ShaderGlslVarying>& varyings) {
    std::vector<std::string> lines;
    std::stringstream stream(program.text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    // Vertex programs end with their outputs; pixel programs with one move.
    size_t body = pixel ? lines.size() - (model1 && lines.back().rfind("mov r0, r", 0) == 0 ? 1 : model1 ? 0 : 1)
                        : lines.size() - size_t(program.outputs);
    auto bad = [](float f) { return std::isnan(f) || std::fabs(f) > 1e4f; };
    for (size_t end = 1; end <= body; ++end) {
        if (end < lines.size() && lines[end][0] == '+')
            continue;
        std::string prefix;
        for (size_t i = 0; i < end; ++i)
            prefix += lines[i] + "\n";
        std::vector<std::string> probes;
        if (!pixel) {
            std::string outputs;
            for (size_t i = body; i < lines.size(); ++i)
                outputs += lines[i] + "\n";
            probes.push_back(prefix + outputs);
        } else {
            for (int r = 0; r < 6; ++r)
                probes.push_back(prefix + (model1 ? (r ? "mov r0, r" + std::to_string(r) + "\n" : "")
                                                  : "mov oC0, r" + std::to_string(r) + "\n"));
        }
        for (const std::string& probe : probes) {
            float out[6][4] = {};  // rows a probe leaves unwritten read as zero
            if (!Interpret(probe, pixel, model1, in, varyings, out))
                continue;
            for (auto& v : out)
                for (float f : v)
                    if (bad(f))
                        return true;
        }
    }
    return false;
}

int EnvCount(const char* name, int fallback) {
    const char* value = getenv(name);
    return value && *value ? atoi(value) : fallback;
}

// Random valid programs of every model, run by the interpreter and on llvmpipe. Values a
// small nudge of the inputs moves far (a comparison on its edge, a frc at an integer) and
// programs that meet a NaN or an infinity, which Direct3D 9 leaves undefined, are left out;
// the rest agree within the precision of their instructions.
// CORVANE_SHADER_PROGRAMS sets the programs per model, CORVANE_SHADER_SEED the first seed.
TEST_F(TranslateTest, RandomProgramsOfEveryModelMatchTheInterpreter) {
    const int perModel = EnvCount("CORVANE_SHADER_PROGRAMS", 12);
    const uint32_t firstSeed = uint32_t(EnvCount("CORVANE_SHADER_SEED", 1));
    int compared = 0, leftOut = 0;
    for (size_t model = 0; model < sizeof(shader_random::MODELS) / sizeof(shader_random::MODELS[0]); ++model) {
        const shader_random::Model& m = shader_random::MODELS[model];
        bool model1 = m.pixel && m.major == 1;
        for (int n = 0; n < perModel; ++n) {
            uint32_t seed = firstSeed + uint32_t(model * 1000003 + size_t(n));
            shader_random::Program program = shader_random::Generator(m, seed).Make();
            SCOPED_TRACE(std::string(m.name) + " seed " + std::to_string(seed) + "\n" + program.text);
            ShaderGlsl glsl;
            ASSERT_TRUE(Translate(program.text, &glsl));
            RandomInputs in = MakeInputs(model1, seed);
            float expected[6][4];
            ASSERT_TRUE(Interpret(program.text, m.pixel, model1, in, glsl.varyings, expected));
            if (Unruly(program, m.pixel, model1, in, glsl.varyings)) {
                ++leftOut;
                continue;
            }
            // Components a nudge of 1e-4 moves by more than 1% are on an edge.
            bool edge[6][4] = {};
            for (uint32_t k = 0; k < 4; ++k) {
                float nudged[6][4];
                float lanes = k & 1 ? 1e-4f : -1e-4f;
                ASSERT_TRUE(Interpret(program.text, m.pixel, model1, Perturbed(in, seed * 7 + k, 1e-4f), glsl.varyings,
                                      nudged, lanes));
                for (int r = 0; r < 6; ++r)
                    for (int i = 0; i < 4; ++i)
                        edge[r][i] |= !(std::fabs(nudged[r][i] - expected[r][i]) <= 1e-2f * (1 + std::fabs(expected[r][i])));
            }
            float actual[11][4] = {};
            if (m.pixel) {
                PixelSetup setup;
                setup.model1 = model1;
                ASSERT_TRUE(RunPixel(glsl, in.constants, setup, actual));
            } else {
                ASSERT_TRUE(RunVertex(glsl, in.constants, in.vertex, actual));
            }
            float tolerance = program.flags & shader_random::RANDOM_SINCOS        ? 4e-3f
                              : program.flags & shader_random::RANDOM_APPROXIMATE ? 2e-3f
                                                                                   : 1e-4f;
            int rows = m.pixel ? 4 : program.outputs;
            for (int r = 0; r < rows; ++r) {
                for (int i = 0; i < 4; ++i) {
                    if (edge[r][i])
                        continue;
                    ++compared;
                    float e = expected[r][i], a = actual[r][i];
                    EXPECT_LE(std::fabs(a - e), tolerance * (1 + std::fabs(e)))
                        << (m.pixel ? "pixel " : "oT") << r << "." << "xyzw"[i] << ": interpreter " << e << ", GLSL " << a
                        << "\n" << (m.pixel ? glsl.text : ShaderGlslVertexText(glsl, {}));
                }
            }
        }
    }
    // Most programs are compared, nearly all of their values.
    int programs = perModel * int(sizeof(shader_random::MODELS) / sizeof(shader_random::MODELS[0]));
    EXPECT_LT(leftOut, programs / 3) << leftOut << " of " << programs << " programs left out";
    EXPECT_GT(compared, (programs - leftOut) * 8);
    printf("%d programs, %d left out, %d values compared\n", programs, leftOut, compared);
}

} // namespace
