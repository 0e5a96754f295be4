// A draw batch of 1000 identical geoset items (one triangle each, one shader, one collage,
// one frustum, one transform; instancing off) through the back end on the headless
// Direct3D 9 device, against a hand-written GL loop drawing the same triangle 1000 times
// with one program. Each iteration waits for GL. Counters: time per item, and the device
// calls per item of one batch, split into draws and the rest, and the GL calls per item. Goals: one draw per item and
// no constant or state call after the first item; time within 3x the GL loop's. The
// "Varied" pair gives every item its own transform and colour (the GL loop sets its two
// uniforms before each draw); goal: within 1.2x the GL loop's.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/Gr/Dx9/Dx9Draw.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrMatrix.h"
#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "bench/BenchEglTarget.h"
#include "bench/BenchRatio.h"

using namespace Platform;

namespace {

// Measures the cost per item of a draw batch by replaying one prebuilt command buffer, then times
// a plain GL loop over the same triangle as the yardstick. Open() creates a context whose
// callbacks serve geometry, transforms and view from the statics below, and the shader hooks are
// swapped so that the batch runs the bench's own vertex shader. MakeBatch() packs the records
// once, so building them is not timed. Device and GL calls are counted in one extra batch after
// the timed loop. The hooks and statics are shared by both variants, so each run sets them up
// again and puts the hooks back.
constexpr u32 CONTEXT = 1;
constexpr u32 ITEMS = 1000;
constexpr u32 FVF = GR_FVF_POSITION;
const float s_triangle[9] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
const u16 s_indices[3] = {0, 1, 2};
GrMatrix s_transform;
// Rebuilt at the start of each benchmark run, because the varied batch run inserts an extra entry
// at the front.
std::vector<GrMatrix> s_itemTransforms;  // by model id - 1, for the varied items

void GetIndices(i32, u32* indexCount, const u16** indices, u32* vertexCount) {
    *indexCount = 3;
    *indices = s_indices;
    *vertexCount = 3;
}
u32 GetGroupCount(i32) { return 1; }
void GetVertexData(i32, u32* count, const void** data, u32* fvf) {
    *count = 3;
    *data = s_triangle;
    *fvf = FVF;
}
// Model ids are 1-based: id 1 reads entry 0, and an id of 0, a negative one or one past the end
// falls back to the shared transform. The pointer goes straight into the vector, so the vector
// must not be resized while a batch is drawing.
void GetTransforms(i32 modelId, u32, u32* count, const GrMatrix** transforms) {
    *count = 1;
    *transforms = modelId >= 1 && u32(modelId) <= s_itemTransforms.size() ? &s_itemTransforms[modelId - 1]
                                                                           : &s_transform;
}

// The varied items' transforms: small shifts and scales, distinct per item.
void MakeItemTransforms() {
    s_itemTransforms.resize(ITEMS);
    for (u32 i = 0; i < ITEMS; ++i) {
        GrMatrix& m = s_itemTransforms[i];
        m.Identity();
        for (unsigned r = 0; r < 3; ++r) {
            // The rows are 3 x 4, so r * 4 + r hits elements 0, 5 and 10, the diagonal. The scale
            // runs from 0.5 for item 0 to 0.9995 for item 999 and never repeats, which keeps the
            // matrices distinct.
            m.m_rows.m[r * 4 + r] = 0.5f + 0.0005f * float(i);
            // Column 3 holds the shift, which repeats every 100 items and runs from -0.05 to
            // 0.049. With the scale below 1, the triangle's corners stay within 0.55 of the origin
            // and so inside the clip volume.
            m.m_rows.m[r * 4 + 3] = 0.001f * float(i % 100) - 0.05f;
        }
        // The elements are written directly, so the flags are set by hand to go with them.
        m.m_flags = GR_MATRIX_ROTATE | GR_MATRIX_SCALE;
    }
}

// The product wraps at 32 bits and its low 24 bits become the colour under an opaque alpha. The
// multiplier is odd, so all ITEMS colours differ: item 0 gives 0xFF000000, item 1 gives
// 0xFF3779B1.
u32 ItemColor(u32 i) { return 0xFF000000 | (i * 2654435761u & 0xFFFFFF); }
// With view and projection both identity, world-view-projection comes down to the item's own
// transform, the same matrix the GL loop loads.
void GetView(i32, Matrix4x4f* view, Matrix4x4f* projection, Coord4f* eye) {
    *view = *projection = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    *eye = {0, 0, -1, 1};
}

// One pass, no textures, the bench's own vertex shader.
class CBenchShader final : public IDx9::CDxShader {
public:
    CBenchShader(IDx9::DxContext* context, i32 id) : CDxShader(context, id) {}
    // Nonzero for pass 0 alone, in step with the single pass that GetPassCount() reports.
    u32 ApplyPass(u32 pass, u32, IDx9::DxPassOutputs*) override { return pass == 0; }
    u32 GetPassCount() const override { return 1; }
    void GetPassInfo(u32, u32, IDx9::DxPassInfo* info) override { *info = {-1, 0, 0, nullptr}; }
    bool IsValid() const override { return true; }
};
IDx9::CDxShader* MakeShader(IDx9::DxContext* context, i32 id) { return new CBenchShader(context, id); }

// The shader reads one matrix row from each of c0 to c3 and the colour from c4, so these registers
// must agree with s_list. The vertices carry three floats, and Direct3D fills the missing w with
// 1, which lets the fourth column act as the shift.
const char* const VERTEX_SOURCE = "vs_2_0\ndcl_position v0\ndp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\n"
                                  "dp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\nmov oD0, c4\n";
// The low half of the second value is the first register and the high half a register count: 0 |
// 4u << 16 covers c0 to c3. The colour goes to c4, with its high half left at zero.
const DxShaderConstant s_list[2] = {{DX_CONST_WORLD_VIEW_PROJECTION, 0 | 4u << 16}, {DX_CONST_ITEM_COLOR, 4}};
IDirect3DVertexShader9* s_vertexShader;
IDirect3DVertexShader9* VertexShader(IDx9::DxContext*, const DxShaderConstant** list, u32* count, i32, u32, u32,
                                     u32, const u32*, u32, u32) {
    *list = s_list;
    *count = 2;
    // Handed out without AddRef; the reference belongs to the benchmark, which releases it after
    // the hooks are restored.
    return s_vertexShader;
}

template <class T>
i32 Run(T record) {
    // The record is taken by value so that its header can be stamped here, which lets callers pass
    // a temporary such as GrDdiDestroyContext{}.
    record.header = {u32(sizeof(T)), T::TYPE};
    return Dx9DdiEntry(CONTEXT, sizeof(T), &record);
}

std::vector<u8> MakeBatch(bool varied) {
    // Room for the head comes first, but it is filled in last, since its byte count is known only
    // once the other records are appended.
    std::vector<u8> bytes(sizeof(GrDdiDrawBatch));
    auto append = [&bytes](auto record, u32 type) {
        record.header = {u32(sizeof(record)), type};
        // An offset is kept rather than a pointer, because the resize may move the storage.
        size_t at = bytes.size();
        bytes.resize(at + sizeof(record));
        memcpy(bytes.data() + at, &record, sizeof(record));
    };
    GrDdiBatchSetShader shader{};
    shader.shaderId = 1;
    GrDdiBatchSetState state{};
    state.collageId = DDI_INVALID_ID;
    append(shader, DDI_CMD_BATCH_SET_SHADER);
    append(state, DDI_CMD_BATCH_SET_STATE);
    for (u32 i = 0; i < ITEMS; ++i) {
        GrDdiDrawItem item{};
        // Varied ids start at 2, as id 1 is the shared transform: item 0 asks for model 2, which
        // is entry 1 of the shifted list and so the first matrix that MakeItemTransforms() made.
        item.modelId = varied ? i32(i + 2) : 1;
        item.frustumId = 1;
        item.color = varied ? ItemColor(i) : 0xFF808080;
        append(item, DDI_CMD_BATCH_DRAW_GEOSET);
    }
    GrDdiDrawBatch head{};
    head.header = {sizeof(head), DDI_CMD_DRAW_BATCH};
    head.bytes = u32(bytes.size());
    memcpy(bytes.data(), &head, sizeof(head));
    return bytes;
}

struct CallCount {
    u64 draws = 0, others = 0;
};
// Sorts each logged call by its first four characters, so any call whose line starts with "Draw"
// counts as a draw and the rest as others.
void CountCall(const char* line, void* user) {
    auto* count = static_cast<CallCount*>(user);
    (strncmp(line, "Draw", 4) == 0 ? count->draws : count->others)++;
}

IDx9::DxContext* Open() {
    D3d9TestHeadless();
    // Static, so the table behind the pointer given to the context stays valid after this function
    // returns.
    static GrDdiCallbacks callbacks{};
    callbacks.DdiGeosetGetIndices = GetIndices;
    callbacks.DdiGeosetGetGroupCount = GetGroupCount;
    callbacks.DdiVertexBufferGetData = GetVertexData;
    callbacks.DdiTransformGetModelTransforms = GetTransforms;
    callbacks.DdiTransformGetView = GetView;
    callbacks.GrFvfConvert = GrFvfConvert;
    s_transform.Identity();
    GrDdiCreateContext create{};
    create.callbacks.Set(&callbacks);
    if (Run(create) != DDI_OK)
        return nullptr;
    // A 64 x 64 back buffer, as the GL loop's target.
    IDx9::DxContext* context = Dx9ContextGet(CONTEXT);
    // The device is put into the context by hand, so the steps below and the batch itself find one
    // ready.
    context->device = D3d9TestDevice(Dx9D3dGet(), 64);
    if (!context->device)
        return nullptr;
    Dx9ShaderResetStates(context);
    return context;
}

template <bool VARIED>
void BM_Dx9DrawBatch(benchmark::State& state) {
    IDx9::DxContext* context = Open();
    std::vector<u32> words;
    std::string error;
    // The order matters: the context is checked before its device is used, and the words are
    // assembled before the shader is created from them. A failure here leaves before the hooks are
    // touched.
    if (!context || !ShaderTokenAssemble(VERTEX_SOURCE, &words, &error) ||
        context->device->CreateVertexShader(words.data(), &s_vertexShader) != D3D_OK) {
        state.SkipWithError("no Direct3D 9 stand-in");
        return;
    }
    // A copy, not a reference, as the lines below overwrite the live hooks.
    Dx9ShaderHooks saved = Dx9ShaderHooksGet();
    Dx9ShaderHooksGet().binary = nullptr;
    Dx9ShaderHooksGet().stage = MakeShader;
    Dx9ShaderHooksGet().vertexShader = VertexShader;
    MakeItemTransforms();
    if (VARIED)  // model 1 keeps the shared transform
        s_itemTransforms.insert(s_itemTransforms.begin(), s_transform);
    std::vector<u8> batch = MakeBatch(VARIED);
    // The view points into the batch's bytes, so the batch must outlive it and keep its size.
    const GrDdiCommandView view{batch.data(), 0, u32(batch.size()), DDI_CMD_DRAW_BATCH};
    Dx9DrawBatch(context, view);  // uploads the geoset, fills the shadows
    // Drains the first batch's GL work, so that the upload does not spill into the first timed
    // iteration.
    glFinish();
    for (auto _ : state) {
        if (Dx9DrawBatch(context, view) != DDI_OK) {
            state.SkipWithError("batch failed");
            break;
        }
        glFinish();
    }
    CallCount calls;
    const u64 glBefore = D3d9GlCallCount(context->device);
    // Logging is on for this one untimed batch, so it does not slow the measured ones. It is
    // switched off again right after, since the log holds a pointer to the local counter.
    D3d9SetCallLog(CountCall, &calls);
    Dx9DrawBatch(context, view);
    D3d9SetCallLog(nullptr, nullptr);
    state.counters["gl_calls_per_item"] = double(D3d9GlCallCount(context->device) - glBefore) / ITEMS;
    // A rate turned upside down gives seconds per item: 500 iterations of 1000 items in 2 s show
    // as 4 microseconds.
    state.counters["time_per_item"] = benchmark::Counter(double(state.iterations()) * ITEMS,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["draws_per_item"] = double(calls.draws) / ITEMS;
    state.counters["other_calls_per_item"] = double(calls.others) / ITEMS;
    Dx9ShaderReleaseObjects(context);
    Dx9ShaderHooksGet() = saved;
    s_vertexShader->Release();
    s_vertexShader = nullptr;
    // The scene is closed and its flag cleared together, so that the context's state matches the
    // device when it is destroyed.
    context->device->EndScene();
    context->inScene = 0;
    Run(GrDdiDestroyContext{});
}
// UseRealTime() adds "/real_time" to the reported name, and the pairs in main() must spell the
// names with it.
BENCHMARK_TEMPLATE(BM_Dx9DrawBatch, false)->Name("BM_Dx9DrawBatch")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Dx9DrawBatch, true)
    ->Name("BM_Dx9DrawBatchVaried")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

GLuint Compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

template <bool VARIED>
void BM_GlLoop(benchmark::State& state) {
    BenchEglTarget target(64, 64);
    if (!target.ok()) {
        state.SkipWithError("no EGL context");
        return;
    }
    GLuint program = glCreateProgram();
    GLuint vs = Compile(GL_VERTEX_SHADER, "#version 330 core\nlayout(location = 0) in vec3 p;\nuniform mat4 m;\n"
                                          "uniform vec4 c;\nout vec4 color;\n"
                                          "void main() { gl_Position = m * vec4(p, 1.0); color = c; }\n");
    GLuint fs = Compile(GL_FRAGMENT_SHADER,
                        "#version 330 core\nin vec4 color;\nout vec4 o;\nvoid main() { o = color; }\n");
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLuint vao, buffers[2];
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(s_triangle), s_triangle, GL_STATIC_DRAW);
    // The vertex array records the index buffer binding, so it has to be bound before this.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(s_indices), s_indices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(0);
    glUseProgram(program);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const GLint matrixAt = glGetUniformLocation(program, "m"), colorAt = glGetUniformLocation(program, "c");
    glUniformMatrix4fv(matrixAt, 1, GL_FALSE, identity);
    glUniform4f(colorAt, 0.5f, 0.5f, 0.5f, 1.0f);
    // The varied items' matrices (column-major) and colours, made before the loop.
    MakeItemTransforms();
    std::vector<float> matrices(ITEMS * 16), colors(ITEMS * 4);
    for (u32 i = 0; i < ITEMS; ++i) {
        const GrMatrix& m = s_itemTransforms[i];
        // Transposes row-major to column-major: the x shift, row 0 column 3, lands in element 12.
        // The bottom row is not stored in GrMatrix, so its zeros come from the vector's initial
        // fill and its 1 from the line after the loop.
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 4; ++c)
                matrices[i * 16 + c * 4 + r] = m.At(r, c);
        matrices[i * 16 + 15] = 1;
        const u32 argb = ItemColor(i);
        // Unpacks ARGB in the order r, g, b, a with shifts of 16, 8, 0 and 24. For item 1,
        // 0xFF3779B1, red is 0x37, or 55 / 255 = 0.216.
        for (unsigned k = 0; k < 4; ++k)
            colors[i * 4 + k] = float(argb >> (k == 3 ? 24 : 16 - 8 * k) & 0xFF) / 255.0f;
    }
    for (auto _ : state) {
        for (u32 i = 0; i < ITEMS; ++i) {
            if (VARIED) {
                glUniformMatrix4fv(matrixAt, 1, GL_FALSE, &matrices[i * 16]);
                glUniform4fv(colorAt, 1, &colors[i * 4]);
            }
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
        }
        // Matches the glFinish() in the batch loop, so both sides time finished work and not just
        // queued commands.
        glFinish();
    }
    state.counters["time_per_item"] = benchmark::Counter(double(state.iterations()) * ITEMS,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
}
BENCHMARK_TEMPLATE(BM_GlLoop, false)->Name("BM_GlLoop")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_GlLoop, true)->Name("BM_GlLoopVaried")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_Dx9DrawBatch/real_time", "BM_GlLoop/real_time"},
                           {"BM_Dx9DrawBatchVaried/real_time", "BM_GlLoopVaried/real_time"}});
}
