// Frames per second of the default post-processing chain with bloom and tint at
// 1280 x 720 on the built-in back end, headless: each frame starts the scene (a clear),
// runs the chain (device copy into the screen copy, intensity down-sample, two blur
// pairs on the quarter surfaces, the tint combine into the back buffer) and is waited
// for. Anchor: a hand-written GL program drawing the same passes with GLSL equivalents
// of the same materials into framebuffers of the same sizes. Goal: ours at 0.7 of the
// anchor's frame rate or better (a time ratio of 1.43 at most).
#include "Engine/PostProc/PostProc.h"
#include "Engine/PostProc/PostProcManager.h"
#include "Engine/PostProc/tests/PostProcHeadless.h"
#include "bench/BenchEglTarget.h"
#include "bench/BenchRatio.h"
#include "bench/D3d9BenchGlsl.h"

using namespace Platform;

namespace {

// Two benchmarks render the same chain of passes with the same settings, one through the
// PostProcManager calls and one through plain GL. The constants here feed both sides, so a change
// to them keeps the work comparable. On the GL side MakeTarget creates the surfaces and DrawInto
// runs each full-screen pass, each reading what an earlier step wrote. Every frame ends in
// glFinish, and both sides report frames per second.
constexpr u32 WIDTH = 1280, HEIGHT = 720;
// The quarter surfaces are 320 x 180, a sixteenth of the screen's pixels.
constexpr u32 QUARTER_WIDTH = WIDTH / 4, QUARTER_HEIGHT = HEIGHT / 4;
constexpr float SPREAD = 0.5f;
constexpr float SATURATION = 0.9f, TINT_AMOUNT = 0.4f;
// BM_GlslChain writes the colour channels out by hand as 0.2, 0.4 and 0.8 (0x33, 0x66 and 0xCC
// over 255), so a new tint must be entered there too.
constexpr u32 TINT = 0xFF3366CC;
constexpr float BLOOM = 0.6f, THRESHOLD = 0.2f;

void BM_PostProcManagerChain(benchmark::State& state) {
    HGrDevice device = PostProcHeadlessDevice(WIDTH, HEIGHT);
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    PostProcManagerInit();
    // Both features must be on, or the chain would do less work than the anchor. This way out
    // undoes the initialisation and closes the device itself, since the cleanup at the end is not
    // reached.
    if (!PostProcManagerIsEnabled(POST_FEATURE_BLOOM | POST_FEATURE_TINT)) {
        state.SkipWithError("the device does not qualify for post-processing");
        PostProcManagerReset();
        PostProcHeadlessClose(device);
        return;
    }
    PostProcManagerSetBloom({BLOOM, BLOOM, BLOOM, 0}, SPREAD, {THRESHOLD, THRESHOLD, THRESHOLD, 0}, 1, 1);
    PostProcManagerSetTint(TINT_AMOUNT, TINT, SATURATION);
    // The update runs once before timing, so the loop measures only drawing, with unchanged
    // settings.
    PostProcManagerUpdate(1.0f / 60);
    for (auto _ : state) {
        // The grey 0xC5 is 197 / 255, about 0.77, which is the clear colour the anchor uses.
        PostProcBeginScene(1, 0xFFC5C5C5);
        PostProcManagerRun();
        // glFinish waits only for commands GL has already received, so the device is flushed
        // first.
        GrDeviceFlush(device);
        glFinish();
    }
    // kIsRate divides the frame count by the measured time, which is wall time because of
    // UseRealTime.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    PostProcManagerReset();
    PostProcHeadlessClose(device);
}
BENCHMARK(BM_PostProcManagerChain)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The anchor ------------------------------------------------------------------------

// The quad over the target; uv = the quad's corner plus offset (in texels of the target
// or source, as each material's vertex stage places it).
const char* const VERTEX = R"(#version 330 core
uniform vec2 offset;
out vec2 uv;
void main() {
    vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    gl_Position = vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
    uv = p + offset;
}
)";

// Four taps around the pixel, averaged and weighed by their luminance, less the threshold.
const char* const DOWN_SAMPLE_INTENSITY = R"(#version 330 core
uniform sampler2D source;
uniform vec2 texel;
uniform vec4 threshold;
in vec2 uv;
out vec4 color;
void main() {
    vec2 far = uv + 2.0 * texel;
    vec4 sum = texture(source, uv) + texture(source, far) + texture(source, vec2(far.x, uv.y)) +
               texture(source, vec2(uv.x, far.y));
    sum *= 0.25;
    color = sum * dot(sum.rgb, vec3(0.2125, 0.7154, 0.0721)) - threshold;
}
)";

// Four weighted taps along direction, scaled by blur.w.
const char* const BLUR = R"(#version 330 core
uniform sampler2D source;
uniform vec4 blur;
uniform vec2 direction;
in vec2 uv;
out vec4 color;
void main() {
    vec2 step = blur.xy * blur.z * direction;
    color = (texture(source, uv - 2.24766 * step) * 0.147914 + texture(source, uv - 0.444672 * step) * 0.487427 +
             texture(source, uv + 1.33924 * step) * 0.328026 + texture(source, uv + 3.0 * step) * 0.0366328) * blur.w;
}
)";

// The saturated, tinted scene screened with twice the bloom times the combine colour.
const char* const COMBINE_TINT = R"(#version 330 core
uniform sampler2D scene;
uniform sampler2D bloom;
uniform vec4 combine;
uniform vec4 saturation;
uniform vec4 tint;
uniform vec4 inverseTint;
uniform vec2 texel;
in vec2 uv;
out vec4 color;
void main() {
    vec4 s = texture(scene, uv);
    vec4 b = texture(bloom, uv - 0.375 * texel) * combine * 2.0;
    float l = dot(s.rgb, vec3(0.2125, 0.7154, 0.0721));
    vec4 saturated = mix(vec4(l), s, saturation.w);
    vec4 multiplied = saturated * tint;
    vec4 screened = 1.0 - (1.0 - saturated) * inverseTint;
    vec4 tinted = mix(saturated, l * l * (screened - multiplied) + multiplied, tint.w);
    color = vec4((b + tinted * (1.0 - b)).rgb, 1.0);
}
)";

// A plain bundle of GL names and a size. Copying it copies only the names and nothing is freed on
// destruction, so whoever created the objects must delete them.
struct SAnchorTarget {
    GLuint texture = 0, framebuffer = 0;
    u32 width = 0, height = 0;
};

// Returns with the new texture and framebuffer still bound, so callers must bind what they need
// afterwards, as DrawInto does.
SAnchorTarget MakeTarget(u32 width, u32 height, bool depth) {
    SAnchorTarget t = {0, 0, width, height};
    glGenTextures(1, &t.texture);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    // The null pointer allocates storage without filling it; a pass must write the surface before
    // another reads it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    // The passes sample between texel centres and rely on bilinear blending. There are no mipmaps
    // either, so the default minifying filter would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Blur taps near a border fall outside the texture; clamping repeats the edge texel instead of
    // wrapping to the opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    if (depth) {
        GLuint buffer;
        glGenRenderbuffers(1, &buffer);
        glBindRenderbuffer(GL_RENDERBUFFER, buffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffer);
    }
    return t;
}

// Binds the sources to texture units 0, 1 and so on in list order, which must match the sampler
// uniforms set beforehand. The caller must have a vertex array bound and the program's other
// uniforms set. The target's own texture must not be among the sources, since GL leaves reading a
// texture while drawing into it undefined.
void DrawInto(const SAnchorTarget& target, GLuint program, std::initializer_list<GLuint> sources) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, GLsizei(target.width), GLsizei(target.height));
    glUseProgram(program);
    GLenum unit = 0;
    for (GLuint source : sources) {
        glActiveTexture(GL_TEXTURE0 + unit++);
        glBindTexture(GL_TEXTURE_2D, source);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// An unknown or unused name gives -1, which glUniform calls silently ignore, so a misspelt name
// shows up only in the picture.
GLint At(GLuint program, const char* name) { return glGetUniformLocation(program, name); }

void BM_GlslChain(benchmark::State& state) {
    BenchEglTarget screen(WIDTH, HEIGHT);
    if (!screen.ok()) {
        state.SkipWithError("no GL context");
        return;
    }
    // This borrows the objects of screen, which is why back is left out of the deletions at the
    // end.
    const SAnchorTarget back = {screen.texture, screen.framebuffer, WIDTH, HEIGHT};
    const SAnchorTarget scene = MakeTarget(WIDTH, HEIGHT, true);
    const SAnchorTarget copy = MakeTarget(WIDTH, HEIGHT, false);
    const SAnchorTarget quarterA = MakeTarget(QUARTER_WIDTH, QUARTER_HEIGHT, false);
    const SAnchorTarget quarterB = MakeTarget(QUARTER_WIDTH, QUARTER_HEIGHT, false);
    const GLuint down = BenchLinkGlsl(VERTEX, DOWN_SAMPLE_INTENSITY);
    const GLuint blur = BenchLinkGlsl(VERTEX, BLUR);
    const GLuint combine = BenchLinkGlsl(VERTEX, COMBINE_TINT);
    const float tx = 1.0f / WIDTH, ty = 1.0f / HEIGHT, qx = 1.0f / QUARTER_WIDTH, qy = 1.0f / QUARTER_HEIGHT;
    // Uniform values stay with their program, so the constant ones are set once here and survive
    // the program switches in the loop.
    glUseProgram(down);
    glUniform1i(At(down, "source"), 0);
    // With this offset each tap lands on a corner shared by four texels and averages them. Target
    // pixel 0 has its centre at u = 2/1280; the taps fall at 3/1280 and 5/1280, so columns 2 to 5
    // contribute.
    glUniform2f(At(down, "offset"), tx, ty);
    glUniform2f(At(down, "texel"), tx, ty);
    glUniform4f(At(down, "threshold"), THRESHOLD, THRESHOLD, THRESHOLD, 0);
    glUseProgram(blur);
    glUniform1i(At(blur, "source"), 0);
    glUniform2f(At(blur, "offset"), 0.5f * qx, 0.5f * qy);
    glUseProgram(combine);
    glUniform1i(At(combine, "scene"), 0);
    glUniform1i(At(combine, "bloom"), 1);
    glUniform2f(At(combine, "offset"), 0.5f * tx, 0.5f * ty);
    glUniform2f(At(combine, "texel"), tx, ty);
    glUniform4f(At(combine, "combine"), BLOOM, BLOOM, BLOOM, 0);
    // With SATURATION at 0.9 this is 0.882 + 0.008 = 0.89. The shader reads only the w component:
    // it keeps 0.89 of the scene's colour and takes 0.11 from its luminance.
    const float s = SATURATION * 0.98f + 0.008f;
    glUniform4f(At(combine, "saturation"), s, s, s, s);
    const float r = 0.2f, g = 0.4f, b = 0.8f;  // TINT / 255
    // The w component is the share of tinted colour in the mix, here 0.4. The shader weighs its
    // two tinted versions by squared luminance: dark pixels get mostly the multiplied one, bright
    // pixels mostly the screened one.
    glUniform4f(At(combine, "tint"), r, g, b, TINT_AMOUNT);
    glUniform4f(At(combine, "inverseTint"), 1 - r, 1 - g, 1 - b, TINT_AMOUNT);
    GLuint vao;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glDisable(GL_DEPTH_TEST);
    // The locations are looked up once, so the timed loop does not pay for searches by name.
    const GLint blurAt = At(blur, "blur"), directionAt = At(blur, "direction");
    // The scale widens the distance between taps, and the direction picks the axis. The last blur
    // component is 1 + SPREAD = 1.5, so each pass also brightens its result by half. The program
    // must be in use before its uniforms are set, hence the call ahead of DrawInto.
    auto blurPass = [&](const SAnchorTarget& from, const SAnchorTarget& to, float scale, float dx, float dy) {
        glUseProgram(blur);
        glUniform4f(blurAt, qx, qy, scale, 1 + SPREAD);
        glUniform2f(directionAt, dx, dy);
        DrawInto(to, blur, {from.texture});
    };
    for (auto _ : state) {
        glBindFramebuffer(GL_FRAMEBUFFER, scene.framebuffer);
        glClearColor(0.77f, 0.77f, 0.77f, 1);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // A blit reads from one binding and writes to the other, so the two are set separately.
        // The next DrawInto binds GL_FRAMEBUFFER, which replaces both.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, scene.framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy.framebuffer);
        glBlitFramebuffer(0, 0, WIDTH, HEIGHT, 0, 0, WIDTH, HEIGHT, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        DrawInto(quarterA, down, {copy.texture});
        // Each round goes from quarterA to quarterB and back, so the result ends in quarterA, the
        // surface the combine pass reads. An odd number of passes would leave it in quarterB.
        for (float scale : {1.0f, 2.0f}) {
            blurPass(quarterA, quarterB, scale, 1, 0);
            blurPass(quarterB, quarterA, scale, 0, 1);
        }
        // The order matters: the scene copy goes to unit 0 and the bloom to unit 1, as the sampler
        // uniforms expect.
        DrawInto(back, combine, {copy.texture, quarterA.texture});
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    glDeleteVertexArrays(1, &vao);
    for (GLuint program : {down, blur, combine})
        glDeleteProgram(program);
    for (const SAnchorTarget& t : {scene, copy, quarterA, quarterB}) {
        glDeleteFramebuffers(1, &t.framebuffer);
        glDeleteTextures(1, &t.texture);
    }
}
BENCHMARK(BM_GlslChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The names carry the /real_time suffix that UseRealTime adds and must match the registrations.
int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_PostProcManagerChain/real_time", "BM_GlslChain/real_time"}});
}
