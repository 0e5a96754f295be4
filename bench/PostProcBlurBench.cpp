// Fill rate of the built-in horizontal blur pass at 1280 x 720 on the headless Direct3D 9
// stand-in (the material's own compiled shaders, sampler states and constants over the
// full-screen quad), beside a hand-written GLSL blur of the same four bilinear taps drawn
// directly through GL. Eight full-screen passes per iteration, waited for; items are
// pixels. Goal: ours at 0.9 of the anchor's rate or better (a time ratio of 1.11 at most).
#include "Engine/Gr/Materials/tests/GrMaterialImageReader.h"
#include "Engine/PostProc/PostProcImages.h"
#include "Engine/PostProc/PostProcRoles.h"
#include "bench/BenchEglTarget.h"
#include "bench/BenchRatio.h"
#include "bench/D3d9BenchGlsl.h"

#include <vector>

using namespace Platform;

namespace {

// Both benchmarks prepare everything outside the timed loop, then draw one full-screen blur PASSES
// times an iteration and end each iteration with glFinish. They share SourceTexels and BLUR, so
// both read the same image with the same constants, and both report pixels by the same formula.
// The main function passes the two benchmark names to BenchRatioMain as a pair to compare.
constexpr UINT WIDTH = 1280, HEIGHT = 720;
constexpr int PASSES = 8;
// The first two values are the size of a texel, the third scales the distance between taps and the
// fourth multiplies the result. In the GLSL version the step is 1.5 / 1280, so its taps lie about
// -3.37, -0.67, +2.01 and +4.5 texels from uv.
const float BLUR[4] = {1.0f / WIDTH, 1.0f / HEIGHT, 1.5f, 1.0f};

// Each channel follows a different pattern, so no large area is flat. Masking wraps each to a
// byte: x = 40, y = 60 gives 280 & 255 = 0x18, 300 & 255 = 0x2C and 40 ^ 60 = 0x14, so the texel
// is 0xFF182C14.
std::vector<u32> SourceTexels() {
    std::vector<u32> texels(size_t(WIDTH) * HEIGHT);
    for (UINT y = 0; y < HEIGHT; ++y)
        for (UINT x = 0; x < WIDTH; ++x)
            texels[size_t(y) * WIDTH + x] = 0xFF000000u | (x * 7 & 0xFF) << 16 | (y * 5 & 0xFF) << 8 | ((x ^ y) & 0xFF);
    return texels;
}

void BM_PostProcBlurHorizontal(benchmark::State& state) {
    BenchD3d9Device d3d(64);
    IDirect3DDevice9* device = d3d.device;
    CGrMaterialImageReader reader(POST_IMAGE_BLURHORIZONTAL);
    const CmatDx9Effect* effect = reader.Valid() ? reader.BaseEffect("medium_base") : nullptr;
    if (!device || !effect) {
        state.SkipWithError("no device or no blur material");
        return;
    }
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DTexture9* source = nullptr;
    IDirect3DSurface9* target = nullptr;
    device->CreateVertexShader(reinterpret_cast<const DWORD*>(reader.Shader(effect->vertexShader)->shader), &vs);
    device->CreatePixelShader(reinterpret_cast<const DWORD*>(reader.Shader(effect->pixelShader)->shader), &ps);
    device->CreateTexture(WIDTH, HEIGHT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &source, nullptr);
    device->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr);
    D3DLOCKED_RECT locked;
    // The lock comes last in the condition because short-circuiting then guarantees that source is
    // not null when it is called.
    if (!vs || !ps || !source || !target || source->LockRect(0, &locked, nullptr, 0) != D3D_OK) {
        state.SkipWithError("the pass cannot be set up");
        return;
    }
    std::vector<u32> texels = SourceTexels();
    // Rows are copied one at a time because the locked pitch may be larger than the 5120 bytes of
    // a row.
    for (UINT y = 0; y < HEIGHT; ++y)
        memcpy(static_cast<u8*>(locked.pBits) + size_t(y) * UINT(locked.Pitch), &texels[size_t(y) * WIDTH], WIDTH * 4);
    source->UnlockRect(0);

    device->SetRenderTarget(0, target);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetTexture(0, source);
    reader.ForEachSamplerState(*effect, 0, [&](u32 s, u32 value) {
        device->SetSamplerState(0, D3DSAMPLERSTATETYPE(s), value);
    });
    // The passes all draw the quad at the same depth into one target, so the depth test must not
    // decide whether a pixel is written.
    device->SetRenderState(D3DRS_ZENABLE, 0);
    // The flag beside each stage selects the setter, because Direct3D 9 keeps separate constant
    // registers for vertex and pixel shaders.
    for (auto [stage, setter] : {std::pair{effect->vertexShader, true}, {effect->pixelShader, false}}) {
        const CmatDx9Shader* shader = reader.Shader(stage);
        for (u32 i = 0; i < shader->constTokenCount; ++i) {
            // The register is found by the role token rather than fixed here, so it follows the
            // material. A stage without that token gets no constant.
            if (shader->constTokens[i] != PostProcRoleToken(POST_ROLE_BLUR))
                continue;
            u32 reg = shader->constRegisters[i] & 0xFFFF;
            if (setter)
                device->SetVertexShaderConstantF(reg, BLUR, 1);
            else
                device->SetPixelShaderConstantF(reg, BLUR, 1);
        }
    }
    // The corners are in strip order: the first three make one triangle and the last three the
    // other.
    const float quad[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    device->SetFVF(D3DFVF_XYZ);
    device->BeginScene();
    for (auto _ : state) {
        for (int i = 0; i < PASSES; ++i)
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
        // Waiting here puts the drawing itself into the measured time, not just the queueing of
        // commands.
        glFinish();
    }
    device->EndScene();
    // The cast comes first so that the whole product is 64-bit. An iteration is 8 * 1280 * 720 =
    // 7,372,800 pixels, which would overflow 32 unsigned bits after 582 iterations.
    state.SetItemsProcessed(int64_t(state.iterations()) * PASSES * WIDTH * HEIGHT);
    // The device holds its own references to bound objects, so they are unbound before the local
    // references are released.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    vs->Release();
    ps->Release();
    source->Release();
    target->Release();
}
BENCHMARK(BM_PostProcBlurHorizontal)->Unit(benchmark::kMillisecond)->UseRealTime();

// The corners come from gl_VertexID, so no vertex buffer is needed: 0 to 3 give (0,0), (1,0),
// (0,1) and (1,1). The half-texel shift makes pixel 0 start from u = 1/1280, the edge between the
// first two texels.
const char* const GLSL_VERTEX = R"(#version 330 core
uniform vec4 blur;
out vec2 uv;
void main() {
    vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    gl_Position = vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
    uv = p + 0.5 * blur.xy;
}
)";
// The weights add up to 1, so flat areas keep their brightness when blur.w is 1. The uneven
// offsets, multiplied by their weights, cancel out (-0.5492 against +0.5492), so the image is not
// shifted. Changing one offset or weight alone breaks this balance.
const char* const GLSL_FRAGMENT = R"(#version 330 core
uniform sampler2D source;
uniform vec4 blur;
in vec2 uv;
out vec4 color;
void main() {
    vec2 step = vec2(blur.x * blur.z, 0.0);
    color = (texture(source, uv - 2.24766 * step) * 0.147914 + texture(source, uv - 0.444672 * step) * 0.487427 +
             texture(source, uv + 1.33924 * step) * 0.328026 + texture(source, uv + 3.0 * step) * 0.0366328) * blur.w;
}
)";

void BM_GlslBlurHorizontal(benchmark::State& state) {
    BenchEglTarget target(WIDTH, HEIGHT);
    if (!target.ok()) {
        state.SkipWithError("no GL context");
        return;
    }
    GLuint source, vao;
    glGenTextures(1, &source);
    glBindTexture(GL_TEXTURE_2D, source);
    std::vector<u32> texels = SourceTexels();
    // GL_BGRA matches the byte order in memory of a little-endian 0xAARRGGBB word.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, WIDTH, HEIGHT, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    // The default minifying filter expects mipmaps. With only level 0 uploaded, the texture would
    // be incomplete without this setting.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLuint program = BenchLinkGlsl(GLSL_VERTEX, GLSL_FRAGMENT);
    // glUniform calls act on the program in use, so this must come before them.
    glUseProgram(program);
    glUniform4fv(glGetUniformLocation(program, "blur"), 1, BLUR);
    glUniform1i(glGetUniformLocation(program, "source"), 0);
    // A core profile draw needs a vertex array object bound, even one with no attributes.
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    for (auto _ : state) {
        for (int i = 0; i < PASSES; ++i)
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * PASSES * WIDTH * HEIGHT);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteTextures(1, &source);
}
BENCHMARK(BM_GlslBlurHorizontal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// UseRealTime adds the /real_time suffix to the registered names, so these strings must change
// with the registrations.
int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_PostProcBlurHorizontal/real_time", "BM_GlslBlurHorizontal/real_time"}});
}
