// The performance overlay at 1024 x 768: one overlay draw (preset, then Dx9PerfHudRender)
// of a two-series graph with two toggles whose label textures are already made, the
// series' 416 points filled with samples. The anchor is a hand-written GL loop on an EGL
// context of its own drawing the same vertices: the line list, one line strip per series
// and the four textured label lists (textures of the same sizes), each uploaded from
// client memory before its draw as DrawPrimitiveUP does, with a minimal program and the
// same blending. glFinish ends every iteration of both. Real time per draw in ms. Goal:
// the overlay within 2x the anchor (ratio at most 2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Engine/Gr/Dx9/Dx9PerfHud.h"
#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/D3d9/tests/D3d9TestDevice.h"
#include "bench/BenchEglTarget.h"
#include "bench/BenchRatio.h"

using namespace Platform;

namespace {

constexpr u32 WIDTH = 1024, HEIGHT = 768;
constexpr u32 CONTEXT = 1;
constexpr i32 GRAPH = 1;

// ---- The core's graph ----

const wchar* const SERIES_NAMES[] = {u"Present", u"Smoothed"};
const wchar* const TOGGLE_NAMES[] = {u"Draw", u"Shade"};
const u32 COLORS[] = {0xFF4040FF, 0xFFFFFF00};
const float RANGE[] = {0, 50};

void GetInfo(i32, const wchar** title, u32* seriesCount, const wchar* const** seriesNames, const u32** colors,
             const float** range, u32* toggleCount, const wchar* const** toggleNames, u32* toggles) {
    *title = u"Frame Time (ms)";
    *seriesCount = 2;
    *seriesNames = SERIES_NAMES;
    *colors = COLORS;
    *range = RANGE;
    *toggleCount = 2;
    *toggleNames = TOGGLE_NAMES;
    *toggles = 1;
}

GrDdiCallbacks MakeCallbacks() {
    GrDdiCallbacks callbacks{};
    callbacks.DdiPerfGraphGetInfo = GetInfo;
    return callbacks;
}
const GrDdiCallbacks s_callbacks = MakeCallbacks();

template <class T>
i32 Run(T record) {
    record.header = {u32(sizeof(T)), T::TYPE};
    return Dx9DdiEntry(CONTEXT, sizeof(T), &record);
}

void Sample(u32 i) {
    const float samples[] = {25 + 20 * std::sin(float(i) * 0.1f), 25 + 10 * std::cos(float(i) * 0.05f)};
    GrDdiUpdatePerfGraph update{};
    update.graphId = GRAPH;
    update.samples.Set(samples);
    Run(update);
}

// A context with a 1024 x 768 device, the overlay shown and its graph drawn once and
// filled; null when the stand-in is missing.
IDx9::DxContext* MakeOverlay() {
    D3d9TestHeadless();
    GrDdiCreateContext create{};
    create.callbacks.Set(&s_callbacks);
    if (Run(create) != DDI_OK)
        return nullptr;
    IDx9::DxContext* context = Dx9ContextGet(CONTEXT);
    context->device = D3d9TestDevice(Dx9D3dGet(), WIDTH, HEIGHT);
    if (!context->device)
        return nullptr;
    GrDdiShowPerfHud show{};
    show.show = 1;
    Run(show);
    Sample(0);
    Dx9PerfHudDrawFrame(context);
    for (u32 i = 0; i < 416; ++i)
        Sample(i);
    return context;
}

void DestroyOverlay() {
    if (IDx9::DxContext* context = Dx9ContextGet(CONTEXT)) {
        if (context->backBufferSurface)
            context->backBufferSurface->Release();
        context->backBufferSurface = nullptr;
    }
    Run(GrDdiDestroyContext{});
}

void BM_Dx9PerfHudRender(benchmark::State& state) {
    IDx9::DxContext* context = MakeOverlay();
    if (!context) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    for (auto _ : state) {
        Dx9PerfHudDrawFrame(context);
        glFinish();
    }
    DestroyOverlay();
}
BENCHMARK(BM_Dx9PerfHudRender)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The anchor ----

const char* const VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 uv;
out vec4 vColor;
out vec2 vUv;
void main() {
    gl_Position = vec4((position.x + 0.5) * (2.0 / 1024.0) - 1.0, 1.0 - (position.y + 0.5) * (2.0 / 768.0), 0.0, 1.0);
    vColor = color.bgra;
    vUv = uv;
})";
const char* const FRAGMENT_SHADER = R"(#version 330 core
in vec4 vColor;
in vec2 vUv;
uniform sampler2D labels;
out vec4 fragColor;
void main() { fragColor = texture(labels, vUv) * vColor; })";

GLuint Compile(GLenum type, const char* text) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

struct AnchorScene {
    std::vector<IDx9::DxPerfVertex> lines;
    std::vector<std::vector<IDx9::DxPerfVertex>> series;
    std::vector<std::vector<IDx9::DxPerfTextVertex>> labels;
    std::vector<u32> labelHeights;
};

// The overlay's own vertices, so both sides draw the same.
bool CopyScene(AnchorScene* scene) {
    IDx9::DxContext* context = MakeOverlay();
    if (!context)
        return false;
    const IDx9::DxPerfGraph* g = Dx9PerfHudOf(context)->graphs[GRAPH];
    scene->lines.assign(g->lines.Ptr(), g->lines.Ptr() + g->lines.Count());
    for (u32 s = 0; s < g->seriesCount; ++s) {
        const IDx9::DxPerfVertex* first = g->points.Ptr() + s * g->pointCount;
        scene->series.emplace_back(first, first + g->pointCount);
    }
    for (const IDx9::DxPerfLabels* l : {&g->values, &g->captions, &g->seriesNames, &g->toggleNames}) {
        scene->labels.emplace_back(l->quads.Ptr(), l->quads.Ptr() + l->quads.Count());
        D3DSURFACE_DESC desc{};
        l->texture->GetLevelDesc(0, &desc);
        scene->labelHeights.push_back(desc.Height);
    }
    DestroyOverlay();
    return true;
}

void BM_PlainGlOverlay(benchmark::State& state) {
    AnchorScene scene;
    if (!CopyScene(&scene)) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    BenchEglTarget gl(WIDTH, HEIGHT);
    if (!gl.ok()) {
        state.SkipWithError("no EGL context");
        return;
    }
    GLuint program = glCreateProgram();
    GLuint vs = Compile(GL_VERTEX_SHADER, VERTEX_SHADER), fs = Compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glUseProgram(program);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Textures: white 1 x 1 for the lines, 128 x height of white for each label set.
    std::vector<GLuint> textures(scene.labels.size() + 1);
    glGenTextures(GLsizei(textures.size()), textures.data());
    for (size_t i = 0; i < textures.size(); ++i) {
        u32 height = i ? scene.labelHeights[i - 1] : 1, width = i ? 128 : 1;
        std::vector<u32> white(size_t(width) * height, 0xFFFFFFFF);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, white.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    GLuint vao, buffer;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);

    auto drawLines = [](const std::vector<IDx9::DxPerfVertex>& v, GLenum mode) {
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(v[0])), v.data(), GL_STREAM_DRAW);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(v[0]), nullptr);
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(v[0]), reinterpret_cast<void*>(16));
        glDrawArrays(mode, 0, GLsizei(v.size()));
    };
    for (auto _ : state) {
        glDisableVertexAttribArray(2);
        glVertexAttrib2f(2, 0, 0);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        drawLines(scene.lines, GL_LINES);
        for (const auto& strip : scene.series)
            drawLines(strip, GL_LINE_STRIP);
        glEnableVertexAttribArray(2);
        for (size_t i = 0; i < scene.labels.size(); ++i) {
            const auto& v = scene.labels[i];
            glBindTexture(GL_TEXTURE_2D, textures[i + 1]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(v[0])), v.data(), GL_STREAM_DRAW);
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(v[0]), nullptr);
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(v[0]), reinterpret_cast<void*>(16));
            glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(v[0]), reinterpret_cast<void*>(20));
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(v.size()));
        }
        glFinish();
    }
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(GLsizei(textures.size()), textures.data());
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
}
BENCHMARK(BM_PlainGlOverlay)->MinWarmUpTime(0.3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_Dx9PerfHudRender/min_warmup_time:0.300/real_time",
                                        "BM_PlainGlOverlay/min_warmup_time:0.300/real_time"}});
}
