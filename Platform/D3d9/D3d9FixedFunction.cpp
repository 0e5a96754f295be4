// GLSL of the fixed-function pipeline: the vertex half maps positions (target pixels or
// world-view-projection), the fragment half runs the pixel stages in order, each stage
// combining its two (or three) arguments into CURRENT or TEMP, clamped to 0..1.
#include "Platform/D3d9/D3d9FixedFunction.h"

#include "Platform/D3d9/D3d9Internal.h"

#include <string_view>

namespace Platform {

namespace {

// Multiplying the whole vector by w cancels in GL's divide, so the point lands on the given pixel
// while the varyings still interpolate with perspective. In a 640-wide viewport starting at 0, x =
// 0 becomes 0.5 * 2 / 640 - 1, about -0.998, the centre of the first pixel. Every clip distance is
// set to 1.0, so the clip planes never cut these vertices.
const char* const s_vertexPretransformed = R"(
    // Target pixels with Direct3D's pixel centres on whole coordinates; w is 1 / rhw.
    float w = position.w != 0.0 ? 1.0 / position.w : 1.0;
    gl_Position = vec4((position.x + 0.5 - d3d_screen.x) * d3d_screen.z - 1.0,
                       1.0 - (position.y + 0.5 - d3d_screen.y) * d3d_screen.w, position.z, 1.0) * w;
    if (d3d_mirrorY)
        gl_Position.y = -gl_Position.y;
    for (int i = 0; i < 8; ++i)
        gl_ClipDistance[i] = 1.0;
)";

// The half-pixel shift is scaled by p.w because GL divides by w afterwards; unscaled, it would
// shrink with distance. Clip distances use the world-space position, so d3d_clipPlanes must hold
// world-space planes.
const char* const s_vertexTransformed = R"(
    vec4 p = d3d_wvp * position;
    // Direct3D puts pixel centres where GL puts pixel corners: half a pixel right and down.
    gl_Position = p + vec4(0.5 * d3d_screen.z, -0.5 * d3d_screen.w, 0.0, 0.0) * p.w;
    if (d3d_mirrorY)
        gl_Position.y = -gl_Position.y;
    vec4 world = d3d_world * position;
    for (int i = 0; i < 8; ++i)
        gl_ClipDistance[i] = dot(d3d_clipPlanes[i], world);
)";

std::string ColorName(uint8_t index) { return ShaderGlslVaryingName(SHADER_USAGE_COLOR, index); }
std::string TexcoordName(uint8_t set) { return ShaderGlslVaryingName(SHADER_USAGE_TEXCOORD, set); }

// The vec4 an argument reads.
std::string Argument(uint8_t arg) {
    std::string value;
    // The strings name locals and varyings that D3d9FixedFragmentSource declares; renaming one
    // there means renaming it here. Sources without a case of their own read TEMP.
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: value = ColorName(0); break;
    case D3DTA_CURRENT: value = "current"; break;
    case D3DTA_TEXTURE: value = "tex"; break;
    case D3DTA_TFACTOR: value = "d3d_tfactor"; break;
    case D3DTA_SPECULAR: value = ColorName(1); break;
    default: value = "temp"; break;
    }
    // The parentheses let the .aaaa added below apply to the whole complement and not just to its
    // last operand.
    if (arg & D3DTA_COMPLEMENT)
        value = "(vec4(1.0) - " + value + ")";
    if (arg & D3DTA_ALPHAREPLICATE)
        value = value + ".aaaa";
    return value;
}

// The expression of an operation over arguments a0, a1, a2 (vec4 locals); part is
// ".rgb" or ".a".
std::string Operation(uint8_t op, const char* part) {
    // x, y and z are arguments 1, 2 and 0, in that order; only MULTIPLYADD and LERP read argument
    // 0.
    std::string x = std::string("a1") + part, y = std::string("a2") + part, z = std::string("a0") + part;
    // The factor weights argument 1: at 0.25 the result is a quarter of a1 and three quarters of
    // a2. The factor is one float, so the same text serves .rgb and .a.
    auto blend = [&](const char* factor) { return x + " * " + factor + " + " + y + " * (1.0 - " + factor + ")"; };
    switch (op) {
    case D3DTOP_SELECTARG1: return x;
    case D3DTOP_SELECTARG2: return y;
    case D3DTOP_MODULATE: return x + " * " + y;
    case D3DTOP_MODULATE2X: return "2.0 * " + x + " * " + y;
    case D3DTOP_MODULATE4X: return "4.0 * " + x + " * " + y;
    case D3DTOP_ADD: return x + " + " + y;
    case D3DTOP_ADDSIGNED: return x + " + " + y + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (" + x + " + " + y + " - 0.5)";
    case D3DTOP_SUBTRACT: return x + " - " + y;
    case D3DTOP_ADDSMOOTH: return x + " + " + y + " - " + x + " * " + y;
    case D3DTOP_BLENDDIFFUSEALPHA: return blend((ColorName(0) + ".a").c_str());
    case D3DTOP_BLENDTEXTUREALPHA: return blend("tex.a");
    case D3DTOP_BLENDFACTORALPHA: return blend("d3d_tfactor.a");
    case D3DTOP_BLENDCURRENTALPHA: return blend("current.a");
    case D3DTOP_BLENDTEXTUREALPHAPM: return x + " + " + y + " * (1.0 - tex.a)";
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return x + " + a1.a * " + y;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return x + " * " + y + " + a1.a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "(1.0 - a1.a) * " + y + " + " + x;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return "(1.0 - " + x + ") * " + y + " + a1.a";
    // Both inputs are expanded from 0..1 to signed values: (1.0, 0.5, 0.5) with itself gives 4 *
    // 0.25 = 1. The string_view comparison looks at the characters, not the pointer. The .a form
    // stays a float, while the .rgb form needs vec3 to fill three channels.
    case D3DTOP_DOTPRODUCT3:
        return std::string(part == std::string_view(".a") ? "" : "vec3") +
               "(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5))";
    case D3DTOP_MULTIPLYADD: return z + " + " + x + " * " + y;
    case D3DTOP_LERP: return z + " * " + x + " + (1.0 - " + z + ") * " + y;
    }
    return std::string("current") + part;  // DISABLE: passes CURRENT through
}

// Indexed by D3DCMP_*, from NEVER = 1 to ALWAYS = 8; slot 0 only keeps the indices aligned.
const char* const s_compare[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};

}  // namespace

size_t D3d9FixedKeyHash::operator()(const D3d9FixedKey& key) const {
    // Hashes the same raw bytes that operator== compares, so equal keys hash equally. A stray
    // value in the unused byte would make a separate key and build a duplicate program.
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&key), sizeof(key)));
}

const std::vector<ShaderGlslVarying>& D3d9FixedVaryings() {
    static const std::vector<ShaderGlslVarying> s_varyings = [] {
        std::vector<ShaderGlslVarying> list;
        for (uint8_t index = 0; index < 2; ++index)
            list.push_back({SHADER_USAGE_COLOR, index});
        for (uint8_t set = 0; set < 8; ++set)
            list.push_back({SHADER_USAGE_TEXCOORD, set});
        return list;
    }();
    return s_varyings;
}

std::string D3d9AlphaTestGlsl(uint8_t alphaFunc, const char* alpha) {
    if (!alphaFunc || alphaFunc >= sizeof(s_compare) / sizeof(s_compare[0]))
        return "";
    // Compared in 8 bits as Direct3D does, so the reference value itself is exact.
    std::string test = alphaFunc == D3DCMP_NEVER || alphaFunc == D3DCMP_ALWAYS
                           ? s_compare[alphaFunc]
                           : "floor(" + std::string(alpha) + " * 255.0 + 0.5) " + s_compare[alphaFunc] + " d3d_alphaRef";
    // The table states when a fragment passes, hence the negation. An alpha of 0.5 becomes
    // floor(128.0) = 128, which passes GREATEREQUAL against a reference of 128.
    return "    if (!(" + test + "))\n        discard;\n";
}

std::string D3d9FixedVertexSource(const D3d9FixedKey& key, const std::vector<ShaderGlslVarying>& outputs) {
    std::string source = R"(#version 330 core
layout(location = 0) in vec4 position;
layout(location = 4) in vec4 color0;
layout(location = 5) in vec4 color1;
)";
    for (int set = 0; set < 8; ++set)
        source += "layout(location = " + std::to_string(D3D9_ATTRIB_TEXCOORD0 + set) + ") in vec4 texcoord" +
                  std::to_string(set) + ";\n";
    source += R"(uniform mat4 d3d_wvp;
uniform mat4 d3d_world;
uniform vec4 d3d_screen;
uniform bool d3d_mirrorY;
uniform vec4 d3d_clipPlanes[8];
out float gl_ClipDistance[8];
)";
    // The same list drives the declarations here and the assignments at the end of main, so each
    // declared output gets a value.
    for (const ShaderGlslVarying& v : outputs)
        source += ShaderGlslVaryingDeclaration(v, "out", key.flatColors);
    source += R"(void main() {
    vec4 colors[2], texcoords[8];
)";
    source += key.pretransformed ? s_vertexPretransformed : s_vertexTransformed;
    source += "    colors[0] = color0;\n    colors[1] = color1;\n";
    // Indexed by the 2-bit size. GL fills absent attribute components with 0, 0, 1, so Direct3D's
    // padding has to be written out; size 0 takes the attribute unchanged and skips the table.
    static const char* const s_padding[4] = {"", ".x, 1.0, 0.0, 0.0", ".xy, 1.0, 0.0", ".xyz, 1.0"};
    for (int set = 0; set < 8; ++set) {
        std::string name = "texcoord" + std::to_string(set);
        // With texcoordSizes = 6 (binary 0110), set 0 has size 2 and becomes vec4(texcoord0.xy,
        // 1.0, 0.0), and set 1 has size 1.
        unsigned size = (key.texcoordSizes >> (set * 2)) & 3;
        source += "    texcoords[" + std::to_string(set) + "] = " +
                  (size ? "vec4(" + name + s_padding[size] + ")" : name) + ";\n";
    }
    for (const ShaderGlslVarying& v : outputs) {
        std::string value = "vec4(0.0)";
        if (v.usage == SHADER_USAGE_COLOR && v.index < 2)
            value = "colors[" + std::to_string(v.index) + "]";
        else if (v.usage == SHADER_USAGE_TEXCOORD && v.index < 8)
            value = "texcoords[" + std::to_string(v.index) + "]";
        source += "    " + ShaderGlslVaryingName(v.usage, v.index) + " = " + value + ";\n";
    }
    return source + "}\n";
}

std::string D3d9FixedFragmentSource(const D3d9FixedKey& key) {
    std::string source = "#version 330 core\n";
    for (const ShaderGlslVarying& v : D3d9FixedVaryings())
        source += ShaderGlslVaryingDeclaration(v, "in", key.flatColors);
    source += R"(uniform vec4 d3d_tfactor;
uniform float d3d_alphaRef;
uniform mat4 d3d_texMatrix[8];
uniform vec4 d3d_bumpMatrix[8];
out vec4 d3d_fragColor;
)";
    for (unsigned stage = 0; stage < D3D9_MAX_TEXTURE_STAGES; ++stage) {
        uint8_t texture = key.stages[stage].texture;
        if (texture != D3D9_FIXED_TEXTURE_NONE)
            source += std::string("uniform ") + (texture == D3D9_FIXED_TEXTURE_CUBE ? "samplerCube" : "sampler2D") +
                      " d3d_sampler" + std::to_string(stage) + ";\n";
    }
    // CURRENT starts as the diffuse colour, so with no active stage the fragment is plain diffuse.
    // TEMP starts at zero for a stage that reads it before one writes it.
    source += R"(void main() {
    vec4 current = )" + ColorName(0) + R"(, temp = vec4(0.0), tex, a0, a1, a2, coord;
    vec2 bump = vec2(0.0);
)";
    for (unsigned stage = 0; stage < D3D9_MAX_TEXTURE_STAGES; ++stage) {
        const D3d9FixedStage& s = key.stages[stage];
        // The first inactive stage ends the whole chain, even if later ones are filled in. Testing
        // 0 as well lets zeroed stages stop it.
        if (s.colorOp == 0 || s.colorOp == D3DTOP_DISABLE)
            break;
        std::string n = std::to_string(stage);
        source += "    // stage " + n + "\n";
        source += "    coord = " + TexcoordName(s.texcoord & 7) + ";\n";
        // A transform of 0x83 is count 3 with projection: the stage's matrix is applied, then
        // coord is divided by coord[2]. The matrix is chosen by stage number, not by the texture
        // set read.
        unsigned count = s.transform & 0x7;
        if (count && !(s.transform & D3D9_FIXED_SHADER_COORDS))
            source += "    coord = d3d_texMatrix[" + n + "] * coord;\n";
        if (count > 1 && (s.transform & D3D9_FIXED_PROJECTED))
            source += "    coord /= coord[" + std::to_string(count - 1) + "];\n";
        // A bump offset reaches only the stage right after the one that set it. It is added after
        // projection, and cleared here before this stage may set a new one below.
        source += "    coord.xy += bump;\n    bump = vec2(0.0);\n";
        if (s.texture == D3D9_FIXED_TEXTURE_NONE)
            source += "    tex = vec4(1.0);\n";
        else
            source += "    tex = texture(d3d_sampler" + n +
                      (s.texture == D3D9_FIXED_TEXTURE_CUBE ? ", coord.xyz);\n" : ", coord.xy);\n");
        if (s.colorOp == D3DTOP_BUMPENVMAP) {
            // du' = m00 du + m10 dv, dv' = m01 du + m11 dv; CURRENT is left alone.
            source += "    bump = vec2(dot(d3d_bumpMatrix[" + n + "].xz, tex.xy), dot(d3d_bumpMatrix[" + n +
                      "].yw, tex.xy));\n";
            continue;
        }
        // a0 to a2 are shared locals, loaded with the colour arguments first and reloaded for
        // alpha once the colour result is stored.
        source += "    a0 = " + Argument(s.colorArg[0]) + ";\n    a1 = " + Argument(s.colorArg[1]) +
                  ";\n    a2 = " + Argument(s.colorArg[2]) + ";\n";
        // The colour result waits in its own local because the alpha arguments may still read
        // CURRENT or TEMP, which must hold the values from before this stage.
        source += "    vec3 rgb" + n + " = " + Operation(s.colorOp, ".rgb") + ";\n";
        if (s.colorOp == D3DTOP_DOTPRODUCT3) {
            // The dot product fills all four channels.
            source += "    float alpha" + n + " = rgb" + n + ".r;\n";
        } else {
            source += "    a0 = " + Argument(s.alphaArg[0]) + ";\n    a1 = " + Argument(s.alphaArg[1]) +
                      ";\n    a2 = " + Argument(s.alphaArg[2]) + ";\n";
            source += "    float alpha" + n + " = " + Operation(s.alphaOp, ".a") + ";\n";
        }
        // Clamping after each stage matters to the next one: MODULATE4X of 0.5 and 0.8 gives 1.6,
        // but the following stage reads 1.0.
        source += std::string("    ") + (s.resultTemp ? "temp" : "current") + " = clamp(vec4(rgb" + n + ", alpha" +
                  n + "), 0.0, 1.0);\n";
    }
    // Both the alpha test and the output take CURRENT, so a result left in TEMP shows only if a
    // later stage reads it.
    source += D3d9AlphaTestGlsl(key.alphaFunc, "current.a");
    return source + "    d3d_fragColor = current;\n}\n";
}

// The returned pointer survives later insertions, since unordered_map does not move its elements
// when it rehashes, but it dangles after Clear. A failed build is not stored, so the next call
// with the same key tries again.
D3d9FixedProgram* D3d9FixedPrograms::Find(const D3d9FixedKey& key) {
    auto found = m_programs.find(key);
    if (found != m_programs.end())
        return &found->second;
    std::string vertex = D3d9FixedVertexSource(key), fragment = D3d9FixedFragmentSource(key);
    GLuint name = D3d9BuildProgram(vertex.c_str(), fragment.c_str(), "Draw: a fixed-function program");
    if (!name)
        return nullptr;
    D3d9FixedProgram program;
    D3d9FixedFindUniforms(name, &program);
    return &m_programs.emplace(key, program).first->second;
}

void D3d9FixedFindUniforms(GLuint name, D3d9FixedProgram* program) {
    program->program = name;
    program->wvp = glGetUniformLocation(name, "d3d_wvp");
    program->world = glGetUniformLocation(name, "d3d_world");
    program->screen = glGetUniformLocation(name, "d3d_screen");
    program->mirrorY = glGetUniformLocation(name, "d3d_mirrorY");
    // -1 matches neither mirror state and serial 0 means never uploaded, so a freshly linked
    // program is not mistaken for one whose uniforms are already set.
    program->mirrored = -1;
    program->clipPlanes = glGetUniformLocation(name, "d3d_clipPlanes");
    program->tfactor = glGetUniformLocation(name, "d3d_tfactor");
    program->alphaRef = glGetUniformLocation(name, "d3d_alphaRef");
    program->texMatrix = glGetUniformLocation(name, "d3d_texMatrix");
    program->bumpMatrix = glGetUniformLocation(name, "d3d_bumpMatrix");
    program->uniformSerial = 0;
}

// The entries hold plain GL names with no destructor, so each program must be deleted before the
// map drops its name.
void D3d9FixedPrograms::Clear() {
    for (auto& entry : m_programs)
        glDeleteProgram(entry.second.program);
    m_programs.clear();
}

}  // namespace Platform
