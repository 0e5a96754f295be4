// Vertex and pixel shaders of the device: creation (validate, translate, compile),
// binding, constants and the linked-program cache.
#include "Platform/D3d9/D3d9Shader.h"

#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/Kernel/DebugOutput.h"

#include <algorithm>

namespace Platform {

namespace {

// The info log of a shader or program object.
std::string InfoLog(GLuint object, bool program) {
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // At least one byte, so an object without a log (length 0) still gives strlen a terminated
    // buffer.
    std::string log(size_t(std::max(length, 1)), '\0');
    if (program)
        glGetProgramInfoLog(object, length, nullptr, log.data());
    else
        glGetShaderInfoLog(object, length, nullptr, log.data());
    // GL counts the terminator in the length, so the string is cut back to the text before it.
    log.resize(strlen(log.c_str()));
    return log;
}

// The stream's assembly on the debug output, after an Error line about it.
void DebugDisassembly(const std::vector<uint32_t>& words) {
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenDecode(words.data(), words.size(), &program, &error))
        return;
    std::string text = "Debug: D3D9 shader:\n" + ShaderTokenDisassemble(program);
    DebugOutputWrite(text.c_str());
}

// A compiled shader object, or 0 with an Error line, the info log and the disassembly.
GLuint CompileGlsl(GLenum type, const std::string& text, const std::vector<uint32_t>& words) {
    std::string log;
    GLuint shader = D3d9CompileGlsl(type, text.c_str(), &log);
    if (shader)
        return shader;
    D3d9Error("translated %s shader does not compile: %s", type == GL_VERTEX_SHADER ? "vertex" : "pixel", log.c_str());
    DebugDisassembly(words);
    return 0;
}

// "texcoord0 color1c": the key of a list of varyings a pixel stage reads.
std::string VaryingKey(const std::vector<ShaderGlslVarying>& varyings) {
    std::string key;
    for (const ShaderGlslVarying& v : varyings) {
        // Three characters per varying, in list order: usage 5 with index 1 and no centroid gives
        // "Fb.". The same varyings in another order make a different key.
        key += char('A' + v.usage);
        key += char('a' + v.index);
        key += v.centroid ? '!' : '.';
    }
    return key;
}

// Creation goes through the token check, the version limit, the translation and the compile, and
// any of them can refuse. *out is nulled right after the argument check and set only at the end,
// so a refused stream leaves null there.
template <class Interface>
HRESULT CreateShader(CD3d9Device* device, bool pixel, const DWORD* function, Interface** out) {
    if (!function || !out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    size_t count = D3d9ShaderStreamLength(function);
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenCheck(function, count, &program, &error)) {
        D3d9Error("shader refused: %s", error.c_str());
        return D3DERR_INVALIDCALL;
    }
    const D3DCAPS9& caps = device->m_factory->m_caps;
    // The mask drops the upper half, which marks the stage, and keeps major and minor: 0xFFFE0300
    // becomes 0x300.
    uint32_t most = (pixel ? caps.PixelShaderVersion : caps.VertexShaderVersion) & 0xFFFF;
    if (program.pixel != pixel || program.Version() > most) {
        D3d9Error("shader refused: %s is not a model this device offers", ShaderModelName(program.pixel, program.major, program.minor).c_str());
        return D3DERR_INVALIDCALL;
    }
    using Object = std::conditional_t<std::is_same_v<Interface, IDirect3DVertexShader9>, CD3d9VertexShader, CD3d9PixelShader>;
    auto* shader = new Object();
    shader->m_device = device;
    shader->m_pool = D3DPOOL_MANAGED;
    // The words are kept for Function, which returns them to the caller, and for the disassembly
    // after a later compile or link error.
    shader->m_words.assign(function, function + count);
    if (!ShaderTranslate(program, &shader->m_glsl, &error)) {
        D3d9Error("shader refused: %s", error.c_str());
        delete shader;
        return D3DERR_INVALIDCALL;
    }
    // A vertex shader is compiled once for its own outputs here, so a failure shows now.
    bool compiled = pixel ? (shader->m_fragment = CompileGlsl(GL_FRAGMENT_SHADER, shader->m_glsl.text, shader->m_words)) != 0
                          : shader->VertexFor(shader->m_glsl.varyings) != 0;
    if (!compiled) {
        delete shader;
        return D3DERR_INVALIDCALL;
    }
    // Ids start at 1 and only rise, so 0 is free to mean the fixed-function side in a program key.
    // Both kinds of shader draw from this one counter.
    shader->m_id = D3d9Shaders(device).m_nextId++;
    // Taken last, so the refused paths above add no reference to the device.
    device->AddRef();
    *out = shader;
    return D3D_OK;
}

// Binds shader (null: none) in slot: the device holds what it binds.
template <class Object>
void Bind(Object** slot, Object* shader) {
    // Binding what is already bound leaves the hold counts alone.
    if (*slot == shader)
        return;
    if (shader)
        shader->DeviceHold();
    if (*slot)
        (*slot)->DeviceDrop();
    *slot = shader;
}

// The caller gets a reference of its own and has to release it. With nothing bound, *out is null
// and the call still succeeds.
template <class Interface, class Object>
HRESULT GetBound(Object* bound, Interface** out) {
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = bound;
    if (bound)
        bound->AddRef();
    return D3D_OK;
}

// Copies count registers of the array of `limit` registers from start.
template <class T, size_t N>
HRESULT CopyRegisters(T (*to)[N], uint32_t limit, UINT start, const T* data, UINT count) {
    // Comparing with limit - start avoids a sum that wraps: for limit 256, start 250 and count
    // 0xFFFFFFFF, start + count would be 249 and pass, while the difference is 6 and refuses it.
    // Testing start first keeps the difference from wrapping too.
    if (!data || start >= limit || count > limit - start)
        return D3DERR_INVALIDCALL;
    memcpy(to[start], data, size_t(count) * sizeof(to[0]));
    return D3D_OK;
}

// The location and active size of a uniform array, or -1.
GLint ArrayUniform(GLuint program, const char* name, GLint* size) {
    GLint location = glGetUniformLocation(program, name);
    // The size query takes a uniform index, not a location, so both are looked up. The active size
    // can be smaller than the declared one, as GL may drop unused elements at the end of an array.
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, &name, &index);
    *size = 0;
    if (location >= 0 && index != GL_INVALID_INDEX)
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_SIZE, size);
    return location;
}

// The prefix "d3d_vs" gives d3d_vsC, d3d_vsI and d3d_vsB. An array the linked program does not use
// has location -1, and Upload then skips it.
void FindUniforms(GLuint program, const char* prefix, D3d9StageUniforms* u) {
    std::string name = std::string(prefix) + "C";
    u->f = ArrayUniform(program, name.c_str(), &u->floats);
    u->i = glGetUniformLocation(program, (std::string(prefix) + "I").c_str());
    u->b = glGetUniformLocation(program, (std::string(prefix) + "B").c_str());
}

// A fixed-function half compiled for linking, or 0 with an Error line.
GLuint CompileFixedHalf(GLenum type, const std::string& text) {
    std::string log;
    GLuint shader = D3d9CompileGlsl(type, text.c_str(), &log);
    if (!shader)
        D3d9Error("fixed-function %s half does not compile: %s", type == GL_VERTEX_SHADER ? "vertex" : "pixel",
                  log.c_str());
    return shader;
}

// Links the bound shaders, a null side replaced by the fixed-function half of key; the
// result is cached whether or not it links.
D3d9LinkedProgram Link(CD3d9VertexShader* vertex, CD3d9PixelShader* pixel, const D3d9FixedKey& key) {
    D3d9LinkedProgram linked;
    // The fixed-function halves are compiled for this program alone.
    GLuint ownVertex = 0, ownFragment = 0;
    // The fixed vertex half is generated from the varyings the pixel shader reads. pixel is not
    // null here, because Prepare returns early when neither shader is bound.
    if (!vertex)
        ownVertex = CompileFixedHalf(GL_VERTEX_SHADER, D3d9FixedVertexSource(key, pixel->m_glsl.varyings));
    if (!pixel)
        ownFragment = CompileFixedHalf(GL_FRAGMENT_SHADER, D3d9FixedFragmentSource(key));
    // Flat shading changes only colours: a pixel shader that reads none keeps its stages.
    bool flat = key.flatColors && (!pixel || ShaderGlslReadsColor(pixel->m_glsl.varyings));
    // Bound shaders supply stages from their own caches, so linking one vertex shader with several
    // pixel shaders compiles it again only for a new list of varyings or a change of flat shading.
    GLuint vs = vertex ? vertex->VertexFor(pixel ? pixel->m_glsl.varyings : D3d9FixedVaryings(), flat) : ownVertex;
    GLuint fs = pixel ? pixel->FragmentFor(key.alphaFunc, flat) : ownFragment;
    GLuint program = 0;
    // With either half missing the link is skipped and program stays 0; the compile error was
    // reported when that half was first compiled.
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        // GL puts off deleting a shader object while it is attached. Detaching lets the deletes
        // below, and those in FreeGl, take effect at once; the linked program no longer needs the
        // objects.
        glDetachShader(program, vs);
        glDetachShader(program, fs);
    }
    // Only the halves compiled in this function are deleted. Stages from VertexFor and FragmentFor
    // belong to their shader objects and are used again.
    for (GLuint own : {ownVertex, ownFragment}) {
        if (own)
            glDeleteShader(own);
    }
    if (!program)
        return linked;
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        D3d9Error("translated shaders do not link: %s", InfoLog(program, true).c_str());
        for (CD3d9Shader* shader : {static_cast<CD3d9Shader*>(vertex), static_cast<CD3d9Shader*>(pixel)}) {
            if (shader)
                DebugDisassembly(shader->m_words);
        }
        glDeleteProgram(program);
        return linked;
    }
    linked.program = program;
    FindUniforms(program, "d3d_vs", &linked.vertex);
    FindUniforms(program, "d3d_ps", &linked.pixel);
    linked.posFixup = glGetUniformLocation(program, "d3d_posFixup");
    linked.mirrorY = glGetUniformLocation(program, "d3d_mirrorY");
    linked.bumpEnv = glGetUniformLocation(program, "d3d_psBumpEnv");
    linked.bumpLum = glGetUniformLocation(program, "d3d_psBumpLum");
    linked.clipPlanes = glGetUniformLocation(program, "d3d_vsClipPlanes");
    // The alpha test uses fixed-function uniforms as well, so even a program with both shaders
    // bound looks them up when alphaFunc is set.
    if (!vertex || !pixel || key.alphaFunc)
        D3d9FixedFindUniforms(program, &linked.fixed);
    // glUniform1i writes to the current program, so the new one is made current first. The sampler
    // units never change afterwards and are set just once here: pixel sampler 2 reads unit 2,
    // vertex sampler 2 reads unit 18.
    glUseProgram(program);
    if (pixel) {
        for (const ShaderGlslSampler& s : pixel->m_glsl.samplers)
            glUniform1i(glGetUniformLocation(program, ("d3d_psS" + std::to_string(s.reg)).c_str()), s.reg);
    }
    if (vertex) {
        for (const ShaderGlslSampler& s : vertex->m_glsl.samplers)
            glUniform1i(glGetUniformLocation(program, ("d3d_vsS" + std::to_string(s.reg)).c_str()),
                        D3D9_VERTEX_SAMPLER_UNIT + s.reg);
    }
    return linked;
}

// The part of a fixed-function key a program with shaders reads: the alpha test, flat
// shading, and the position kind and texture-set sizes for the vertex half or the stages
// for the pixel half.
D3d9FixedKey FixedPart(const D3d9FixedKey& key, bool vertexHalf, bool pixelHalf) {
    // Fields that are not copied stay zero, so two states that differ only in those give equal
    // parts, and with them the same id and the same program.
    D3d9FixedKey part = {};
    part.alphaFunc = key.alphaFunc;
    part.flatColors = key.flatColors;
    if (vertexHalf) {
        part.pretransformed = key.pretransformed;
        part.texcoordSizes = key.texcoordSizes;
    }
    if (pixelHalf) {
        memcpy(part.stages, key.stages, sizeof(part.stages));
        // A stage with any of its low three transform bits set gains the extra flag: 0x2 gets it,
        // 0x0 and 0x8 do not. A pixel half is asked for only when a vertex shader is bound, since
        // Prepare stops when both sides are null.
        for (D3d9FixedStage& stage : part.stages)
            stage.transform |= stage.transform & 0x7 ? D3D9_FIXED_SHADER_COORDS : 0;
    }
    return part;
}

void UploadBools(GLint location, const BOOL* values) {
    if (location < 0)
        return;
    // A BOOL may hold any nonzero value for true, so each is reduced to 0 or 1: 5 becomes 1.
    GLint v[D3D9_BOOL_CONSTS];
    for (unsigned i = 0; i < D3D9_BOOL_CONSTS; ++i)
        v[i] = values[i] != 0;
    glUniform1iv(location, D3D9_BOOL_CONSTS, v);
}

}  // namespace

GLuint D3d9CompileGlsl(GLenum type, const char* text, std::string* log) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok)
        return shader;
    *log = InfoLog(shader, false);
    // Deleted only after InfoLog has read it, because the log goes with the object.
    glDeleteShader(shader);
    return 0;
}

// ---- Stream length -----------------------------------------------------------------------------

size_t D3d9ShaderStreamLength(const DWORD* words) {
    if (!words)
        return 0;
    uint32_t version = words[0];
    // The mask leaves out bit 16, the one in which vertex (0xFFFE) and pixel (0xFFFF) version
    // tokens differ, so both pass. For any other first word the length is 1 and nothing after it
    // is read.
    if ((version & 0xFFFE0000u) != SHADER_VERSION_VS)
        return 1;
    // Instruction tokens before model 2 carry no length, so their parameters have to be found by
    // the parameter bit.
    bool model1 = ((version >> 8) & 0xFF) < 2;
    size_t i = 1;
    while (i < D3D9_SHADER_MAX_WORDS) {
        uint32_t token = words[i];
        uint16_t opcode = uint16_t(token & SHADER_OPCODE_MASK);
        if (token == SHADER_END_TOKEN)
            return i + 1;
        if (opcode == SHADER_OP_COMMENT) {
            // Comments carry their length in every model and are skipped whole, since their data
            // could look like an end token. A comment of 3 words advances by 4.
            i += 1 + ((token & SHADER_COMMENT_MASK) >> SHADER_COMMENT_SHIFT);
        } else if (!model1 || opcode == SHADER_OP_PHASE) {
            // From model 2 on the token gives the number of words after it: length 3 advances by
            // 4. The model 1 phase token stands alone and advances by 1.
            i += 1 + (model1 ? 0 : (token & SHADER_LENGTH_MASK) >> SHADER_LENGTH_SHIFT);
        } else if (opcode == SHADER_OP_DEF) {
            i += 6;             // destination and four float words that need no parameter bit
        } else {
            // Steps over the instruction, then over each following word that has the parameter
            // bit; the first word without it is the next instruction.
            ++i;
            while (i < D3D9_SHADER_MAX_WORDS && (words[i] & SHADER_PARAM_BIT))
                ++i;
        }
    }
    // Reached when no end token was met, also when a length jumped past the limit.
    return D3D9_SHADER_MAX_WORDS;
}

// ---- Shader objects ----------------------------------------------------------------------------

CD3d9Shader::~CD3d9Shader() {
    if (!m_device)
        return;
    // The GL deletes in Forget and FreeGl need the device's context to be current. Forget removes
    // the linked programs made from this shader, FreeGl its own compiled stages.
    m_device->MakeCurrent();
    D3d9Shaders(m_device).Forget(m_id);
    FreeGl();
}

// Can run twice, from Orphan and again from the destructor, so the handle is zeroed and the maps
// are emptied for the second run to find nothing.
void CD3d9Shader::FreeGl() {
    if (m_fragment)
        glDeleteShader(m_fragment);
    for (const auto& [key, shader] : m_vertex) {
        if (shader)
            glDeleteShader(shader);
    }
    for (const auto& [variant, shader] : m_variants) {
        if (shader)
            glDeleteShader(shader);
    }
    m_fragment = 0;
    m_vertex.clear();
    m_variants.clear();
}

// With data null the call only reports the size; with a buffer it copies as well. A stream of 20
// words needs 80 bytes, and a smaller *size is refused and left unchanged.
HRESULT CD3d9Shader::Function(void* data, UINT* size) const {
    if (!size)
        return D3DERR_INVALIDCALL;
    UINT bytes = UINT(m_words.size() * sizeof(uint32_t));
    if (data) {
        if (*size < bytes)
            return D3DERR_INVALIDCALL;
        memcpy(data, m_words.data(), bytes);
    }
    *size = bytes;
    return D3D_OK;
}

// The device is returned with a reference added, which the caller has to release.
HRESULT CD3d9Shader::Device(IDirect3DDevice9** device) const {
    if (!device || !m_device)
        return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

GLuint CD3d9Shader::VertexFor(const std::vector<ShaderGlslVarying>& wanted, bool flatColors) {
    // Plain keys have a length divisible by three, so a key with the four letters "flat" added
    // cannot equal one of them.
    std::string key = VaryingKey(wanted) + (flatColors ? "flat" : "");
    auto found = m_vertex.find(key);
    if (found != m_vertex.end())
        return found->second;
    GLuint shader = CompileGlsl(GL_VERTEX_SHADER, ShaderGlslVertexText(m_glsl, wanted, flatColors), m_words);
    // A failed compile is stored as 0, so asking again returns 0 without compiling or reporting a
    // second time.
    m_vertex.emplace(key, shader);
    return shader;
}

GLuint CD3d9Shader::FragmentFor(uint8_t alphaFunc, bool flatColors) {
    // The alpha is clamped because a shader may write values outside 0 to 1, and the test is to
    // compare the value limited to that range.
    std::string test = D3d9AlphaTestGlsl(alphaFunc, "clamp(oC0.a, 0.0, 1.0)");
    if (test.empty() && !flatColors)
        return m_fragment;
    // Alpha function 5 with flat colours gives 0x85. A function that yields no test text counts as
    // 0 and shares the variant that is only flat.
    uint8_t variant = uint8_t((test.empty() ? 0u : alphaFunc) | (flatColors ? uint32_t(D3D9_PIXEL_FLAT) : 0u));
    auto found = m_variants.find(variant);
    if (found != m_variants.end())
        return found->second;
    // The translated text is "#version" line, globals, main ending in "}\n": the test goes
    // last in main, its reference beside the globals.
    std::string text = ShaderGlslPixelText(m_glsl, flatColors);
    size_t firstLine = text.find('\n');
    // Stays 0 if a test is needed but the text does not have the expected shape; Link then treats
    // it like a failed compile.
    GLuint shader = 0;
    if (test.empty()) {
        shader = CompileGlsl(GL_FRAGMENT_SHADER, text, m_words);
    } else if (firstLine != std::string::npos && text.size() >= 2 && text.compare(text.size() - 2, 2, "}\n") == 0) {
        // GLSL wants #version ahead of any declaration, so the uniform follows the first line. The
        // middle piece stops before the closing brace, which is put back after the test.
        std::string tested = text.substr(0, firstLine + 1) + "uniform float d3d_alphaRef;\n" +
                             text.substr(firstLine + 1, text.size() - 2 - (firstLine + 1)) + test + "}\n";
        shader = CompileGlsl(GL_FRAGMENT_SHADER, tested, m_words);
    }
    m_variants.emplace(variant, shader);
    return shader;
}

// ---- State and program cache -------------------------------------------------------------------

D3d9ShaderState& D3d9ShadersMake(CD3d9Device* device) {
    // Overwrites the pointer without looking at it, so it relies on D3d9Shaders having found it
    // null. D3d9ShaderStateFree deletes the state.
    device->m_shaderState = new D3d9ShaderState();
    return *device->m_shaderState;
}

void D3d9ShaderStateFree(CD3d9Device* device) {
    if (!device->m_shaderState)
        return;
    // Free has to run while m_shaderState is still set: dropping a bound shader can destroy it,
    // and its destructor reaches this state through D3d9Shaders, which would make a new one if the
    // pointer were null.
    device->m_shaderState->Free();
    delete device->m_shaderState;
    device->m_shaderState = nullptr;
}

void D3d9ShaderState::Free() {
    // The shaders are dropped before the loop over m_programs, because a shader destroyed here
    // calls Forget, which erases from that map.
    Bind(&m_vertex, static_cast<CD3d9VertexShader*>(nullptr));
    Bind(&m_pixel, static_cast<CD3d9PixelShader*>(nullptr));
    for (const auto& [key, linked] : m_programs) {
        if (linked.program)
            glDeleteProgram(linked.program);
    }
    m_programs.clear();
    // It pointed into the map just cleared.
    m_lastProgram = nullptr;
}

void D3d9ShaderState::Forget(uint64_t id) {
    m_lastProgram = nullptr;
    // One shader can be linked with many partners, so the whole map is searched. Testing both
    // sides for the id is unambiguous, as vertex and pixel shaders never share one.
    for (auto it = m_programs.begin(); it != m_programs.end();) {
        if (it->first.vertex == id || it->first.pixel == id) {
            if (it->second.program)
                glDeleteProgram(it->second.program);
            it = m_programs.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT D3d9StageConstants::SetF(UINT start, const float* data, UINT count) {
    HRESULT result = CopyRegisters(f, floats, start, data, count);
    // A count of 0 with a valid start succeeds but changes nothing, so the generation stays and no
    // upload follows from it.
    if (FAILED(result) || !count)
        return result;
    // One half-open range covers all changes: setting registers 4 and 5 and then 10 gives 4 to 11,
    // so the untouched 6 to 9 are uploaded too, in a single call.
    dirtyLo = std::min(dirtyLo, start);
    dirtyHi = std::max(dirtyHi, start + count);
    ++generation;
    return D3D_OK;
}

HRESULT D3d9StageConstants::SetI(UINT start, const int* data, UINT count) {
    HRESULT result = CopyRegisters(i, D3D9_INT_CONSTS, start, data, count);
    // Adds 1 on success and 0 on failure. No range is kept for integers, since Upload sends all of
    // them once the generation has moved.
    generation += SUCCEEDED(result);
    return result;
}

HRESULT D3d9StageConstants::SetB(UINT start, const BOOL* data, UINT count) {
    // The same range test as in CopyRegisters, repeated because b is a flat array and not one of
    // four-value registers.
    if (!data || start >= D3D9_BOOL_CONSTS || count > D3D9_BOOL_CONSTS - start)
        return D3DERR_INVALIDCALL;
    memcpy(b + start, data, size_t(count) * sizeof(BOOL));
    ++generation;
    return D3D_OK;
}

void D3d9StageUniforms::Upload(const D3d9StageConstants& c) {
    // Uniform values belong to the GL program, so each program remembers the generation it last
    // received and skips the upload while that is current.
    if (generation == c.generation)
        return;
    if (f >= 0) {
        uint32_t lo = 0, hi = c.floats;
        // The dirty range holds only the changes since the last draw. If prepared is 7 and a call
        // raises the generation to 8, a program at 7 needs just that range, while one at 5 missed
        // earlier changes and gets every register. Before the first draw both sides are 0 and the
        // range is still enough, because GL uniforms and the constants both start as zeros.
        if (generation == c.prepared) {
            lo = c.dirtyLo;
            hi = c.dirtyHi;
        }
        // Registers beyond the active size are left out: with an active size of 20, at most
        // registers 0 to 19 are sent. An empty range, lo ~0u and hi 0, sends none.
        hi = std::min(hi, uint32_t(floats));
        if (lo < hi)
            glUniform4fv(f + GLint(lo), GLsizei(hi - lo), c.f[lo]);
    }
    if (i >= 0)
        glUniform4iv(i, D3D9_INT_CONSTS, &c.i[0][0]);
    UploadBools(b, c.b);
    generation = c.generation;
}

uint64_t D3d9ShaderState::FixedId(const D3d9FixedKey& fixedKey) {
    // Bit 0 is set without a vertex shader, bit 1 without a pixel shader. It is compared along
    // with the key because the same state is cut differently for each combination.
    uint8_t halves = uint8_t(!m_vertex) | uint8_t(!m_pixel) << 1;
    if (m_lastFixedId && halves == m_lastFixedHalves && fixedKey == m_lastFixedKey)
        return m_lastFixedId;
    // The new id is the size before insertion plus 1, so ids run 1, 2, 3. They stay unique only as
    // long as no entry is erased from m_fixedIds. A known part keeps its id, as try_emplace leaves
    // existing entries alone.
    auto found = m_fixedIds.try_emplace(FixedPart(fixedKey, !m_vertex, !m_pixel), m_fixedIds.size() + 1).first;
    m_lastFixedKey = fixedKey;
    m_lastFixedHalves = halves;
    m_lastFixedId = found->second;
    return m_lastFixedId;
}

// Hot: runs on every draw with shaders. One hash look-up; uploads only what changed.
D3d9LinkedProgram* D3d9ShaderState::Prepare(CD3d9Device* device, const D3d9FixedKey& fixedKey, uint64_t inputsKey) {
    if (!m_vertex && !m_pixel)
        return nullptr;
    D3d9ProgramKey key{m_vertex ? m_vertex->m_id : 0, m_pixel ? m_pixel->m_id : 0, FixedId(fixedKey), inputsKey};
    if (!m_lastProgram || !(key == m_lastProgramKey)) {
        auto found = m_programs.find(key);
        if (found == m_programs.end()) {
            found = m_programs.emplace(key, Link(m_vertex, m_pixel, FixedPart(fixedKey, !m_vertex, !m_pixel))).first;
            ++m_links;
        }
        m_lastProgramKey = key;
        // The address survives later insertions, since unordered_map does not move its elements
        // when it rehashes. Only erasing ends it, and Forget and Free reset the pointer for that.
        m_lastProgram = &found->second;
    }
    D3d9LinkedProgram& p = *m_lastProgram;
    // Leaving here, before the loop below, keeps prepared and the dirty range as they are, so the
    // changes still reach the next program that does draw.
    if (!p.program)
        return nullptr;
    // Must come before the uploads, which write to the current program.
    device->m_gl.UseProgram(p.program);
    p.vertex.Upload(m_vertexConstants);
    p.pixel.Upload(m_pixelConstants);
    // Done after both uploads, which read these fields. ~0u and 0 form the empty range, so the
    // next SetF sets both ends through min and max.
    for (D3d9StageConstants* c : {&m_vertexConstants, &m_pixelConstants}) {
        c->prepared = c->generation;
        c->dirtyLo = ~0u;
        c->dirtyHi = 0;
    }
    // Direct3D's pixel centres sit half a pixel up and left of GL's. A fractional viewport
    // moves the picture by that half pixel where GL has one; otherwise the vertex text moves
    // the positions, which pushes a quad over the whole viewport past its edges and makes
    // GL clip it (on llvmpipe a third more time for a full-screen pass).
    bool half = p.posFixup >= 0 && device->m_factory->m_limits.viewportArray;
    device->m_gl.ViewportHalf(half);
    // Stays zero when the viewport does the shift. Otherwise clip space is 2 wide, so half a pixel
    // is 1 / width: 0.00125 for 800 pixels. The max avoids dividing by zero for an empty viewport.
    float fixup[2] = {};
    if (!half) {
        fixup[0] = 1.0f / float(std::max(device->m_gl.viewport[2], 1));
        fixup[1] = -1.0f / float(std::max(device->m_gl.viewport[3], 1));
    }
    if (p.posFixup >= 0 && (fixup[0] != p.fixup[0] || fixup[1] != p.fixup[1])) {
        glUniform2fv(p.posFixup, 1, fixup);
        memcpy(p.fixup, fixup, sizeof(fixup));
    }
    return &p;
}

void D3d9UploadBumpEnv(const D3d9LinkedProgram& p, const DWORD (*states)[D3D9_STAGE_STATE_COUNT]) {
    if (p.bumpEnv < 0 && p.bumpLum < 0)
        return;
    float matrix[D3D9_MAX_TEXTURE_STAGES][4], lum[D3D9_MAX_TEXTURE_STAGES][2];
    for (unsigned stage = 0; stage < D3D9_MAX_TEXTURE_STAGES; ++stage) {
        // The states hold float bits in DWORDs, so they are copied and not converted: 0x3F800000
        // has to arrive as 1.0, not as 1065353216. This copy takes the four matrix states, which
        // are numbered in a row.
        memcpy(matrix[stage], &states[stage][D3DTSS_BUMPENVMAT00], sizeof(matrix[stage]));
        memcpy(&lum[stage][0], &states[stage][D3DTSS_BUMPENVLSCALE], sizeof(float));
        memcpy(&lum[stage][1], &states[stage][D3DTSS_BUMPENVLOFFSET], sizeof(float));
    }
    if (p.bumpEnv >= 0)
        glUniform4fv(p.bumpEnv, D3D9_MAX_TEXTURE_STAGES, matrix[0]);
    if (p.bumpLum >= 0)
        glUniform2fv(p.bumpLum, D3D9_MAX_TEXTURE_STAGES, lum[0]);
}

// A translated vertex program clips the position it writes: Direct3D's clip space.
void CD3d9Device::ApplyClipPlanes(D3d9LinkedProgram* program) {
    if (program->clipPlanes < 0 || program->clipSerial == m_clipSerial)
        return;
    // The serial is kept per program because the uniform is: after a change of planes, each
    // program uploads them the next time it comes here. The program has to be current for that.
    program->clipSerial = m_clipSerial;
    float planes[D3D9_MAX_CLIP_PLANES][4];
    EnabledClipPlanes(0.0f, planes);
    ++m_gl.rawCalls;
    glUniform4fv(program->clipPlanes, D3D9_MAX_CLIP_PLANES, &planes[0][0]);
}

unsigned D3d9ShaderLinkCount(IDirect3DDevice9* device) {
    // A null or foreign device gives null and a count of 0. m_shaderState is read directly, as
    // D3d9Shaders would create the state just to count.
    CD3d9Device* own = dynamic_cast<CD3d9Device*>(device);
    return own && own->m_shaderState ? own->m_shaderState->m_links : 0;
}

// ---- Device calls ------------------------------------------------------------------------------

HRESULT CD3d9Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
    return Call(
        "CreateVertexShader", [&] { return CreateShader(this, false, function, shader); }, "%p, %p",
        static_cast<const void*>(function), static_cast<void*>(shader));
}

HRESULT CD3d9Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
    return Call(
        "CreatePixelShader", [&] { return CreateShader(this, true, function, shader); }, "%p, %p",
        static_cast<const void*>(function), static_cast<void*>(shader));
}

HRESULT CD3d9Device::SetVertexShader(IDirect3DVertexShader9* shader) {
    return Call(
        "SetVertexShader",
        [&] {
            auto* own = static_cast<CD3d9VertexShader*>(shader);
            // Ids are counted per device, so a shader of another device could share an id with one
            // of this device in the program cache. Null passes and unbinds.
            if (own && own->m_device != this)
                return D3DERR_INVALIDCALL;
            // Only the slot changes here; the matching program is looked up or linked in Prepare.
            Bind(&D3d9Shaders(this).m_vertex, own);
            return D3D_OK;
        },
        "%p", static_cast<void*>(shader));
}

HRESULT CD3d9Device::GetVertexShader(IDirect3DVertexShader9** shader) {
    return Call(
        "GetVertexShader", [&] { return GetBound(D3d9Shaders(this).m_vertex, shader); }, "%p",
        static_cast<void*>(shader));
}

HRESULT CD3d9Device::SetPixelShader(IDirect3DPixelShader9* shader) {
    return Call(
        "SetPixelShader",
        [&] {
            auto* own = static_cast<CD3d9PixelShader*>(shader);
            if (own && own->m_device != this)
                return D3DERR_INVALIDCALL;
            Bind(&D3d9Shaders(this).m_pixel, own);
            return D3D_OK;
        },
        "%p", static_cast<void*>(shader));
}

HRESULT CD3d9Device::GetPixelShader(IDirect3DPixelShader9** shader) {
    return Call(
        "GetPixelShader", [&] { return GetBound(D3d9Shaders(this).m_pixel, shader); }, "%p",
        static_cast<void*>(shader));
}

HRESULT CD3d9Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    // The constants belong to the device and not to a shader, so they outlast a change of shader
    // and can be set before any shader exists.
    D3d9StageConstants& c = D3d9Shaders(this).m_vertexConstants;
    return Call(
        "SetVertexShaderConstantF", [&] { return c.SetF(start, data, count); },
        "%u, %p, %u", start, static_cast<const void*>(data), count);
}

HRESULT CD3d9Device::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
    D3d9StageConstants& c = D3d9Shaders(this).m_vertexConstants;
    return Call(
        "SetVertexShaderConstantI", [&] { return c.SetI(start, data, count); },
        "%u, %p, %u", start, static_cast<const void*>(data), count);
}

// Here count means single BOOLs: 4 reads four values, where the float and integer calls read
// sixteen.
HRESULT CD3d9Device::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
    D3d9StageConstants& c = D3d9Shaders(this).m_vertexConstants;
    return Call(
        "SetVertexShaderConstantB", [&] { return c.SetB(start, data, count); },
        "%u, %p, %u", start, static_cast<const void*>(data), count);
}

// This stage has 224 float registers, so start 224 is refused here though the vertex call accepts
// it.
HRESULT CD3d9Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
    D3d9StageConstants& c = D3d9Shaders(this).m_pixelConstants;
    return Call(
        "SetPixelShaderConstantF", [&] { return c.SetF(start, data, count); },
        "%u, %p, %u", start, static_cast<const void*>(data), count);
}

HRESULT CD3d9Device::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
    D3d9StageConstants& c = D3d9Shaders(this).m_pixelConstants;
    return Call(
        "SetPixelShaderConstantI", [&] { return c.SetI(start, data, count); },
        "%u, %p, %u", start, static_cast<const void*>(data), count);
}

HRESULT CD3d9Device::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
    D3d9StageConstants& c = D3d9Shaders(this).m_pixelConstants;
    return Call(
        "SetPixelShaderConstantB", [&] { return c.SetB(start, data, count); },
        "%u, %p, %u", start, static_cast<const void*>(data), count);
}

}  // namespace Platform
