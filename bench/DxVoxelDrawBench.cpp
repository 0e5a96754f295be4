// dx.DxVoxelMesh.draw of 60 000 triangles (a 150 x 200 grid of quads in the voxel
// vertex format) on llvmpipe through the Direct3D 9 stand-in, one frame per iteration:
// clear, draw, present. The frame time is the figure; the comparison against the same
// triangles as a gr.Model is not part of this benchmark.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "Gfx/Dx/DxShaders.h"
#include "Gfx/PyDx.h"
#include "Tools/Services/PythonBindings/PyRuntime.h"
#include "bench/BenchDx9Context.h"

namespace {

// Builds one grid mesh in main and times how fast that unchanging scene is drawn. The context is
// opened first, then the Python runtime and the dx module, then the mesh and the shaders. The
// benchmark body reads s_context and s_mesh, so both must be set before the run starts. Shaders,
// render states and constants are set once, outside the timed loop.
constexpr u32 QUADS_X = 150, QUADS_Y = 200;  // 60 000 triangles

IDx9::DxContext* s_context;
PyObject* s_mesh;

void BM_DxVoxelMeshDraw(benchmark::State& state) {
    using namespace Platform;
    IDirect3DDevice9* device = s_context->device;
    for (auto _ : state) {
        device->BeginScene();
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        PyObject* result = PyObject_CallMethod(s_mesh, "draw", nullptr);
        Py_XDECREF(result);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // 60 000 triangles per iteration, turned into a rate by kIsRate: 100 frames in 0.5 s would
    // show 12 million per second.
    state.counters["triangles"] = benchmark::Counter(2.0 * QUADS_X * QUADS_Y * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DxVoxelMeshDraw)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    using namespace Platform;
    // Passed by address, so it is kept in main's frame, which outlasts the run.
    GrDdiCallbacks callbacks{};
    s_context = BenchDx9Open(&callbacks);
    if (!s_context)
        return 1;
    PyStart();
    if (PyRun_SimpleString("import dx\ndx.create()\n") != 0)
        return 1;
    std::vector<u8> vertices;
    for (u32 y = 0; y <= QUADS_Y; ++y)
        for (u32 x = 0; x <= QUADS_X; ++x) {
            // Integer scaling spreads each grid axis over the full byte range: x = 0 gives 0, 75
            // gives 127 and 150 gives 255.
            const u8 vertex[8] = {128, u8(y * 255 / QUADS_Y), u8(x * 255 / QUADS_X), 0, 255, 128, 128, 0};
            vertices.insert(vertices.end(), vertex, vertex + 8);
        }
    std::vector<u16> indices;
    for (u32 y = 0; y < QUADS_Y; ++y)
        for (u32 x = 0; x < QUADS_X; ++x) {
            // Vertices lie row by row, 151 to a row, so c is a's neighbour in the next row: the
            // first quad is 0, 1, 151, 152. The largest index is 200 * 151 + 150 = 30 350; a grid
            // of more than 65 536 vertices would wrap in u16.
            const u16 a = u16(y * (QUADS_X + 1) + x), b = u16(a + 1), c = u16(a + QUADS_X + 1), d = u16(c + 1);
            indices.insert(indices.end(), {a, b, c, c, b, d});
        }
    s_mesh = PyDxVoxelMeshCreate(vertices.data(), u32(vertices.size()), indices.data(), u32(indices.size()));
    if (!s_mesh)
        return 1;
    IDirect3DDevice9* device = s_context->device;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    device->CreateVertexShader(reinterpret_cast<const DWORD*>(DxVoxelVertexShader), &vs);
    device->CreatePixelShader(reinterpret_cast<const DWORD*>(DxVoxelPixelShader), &ps);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    // With culling off, the winding of the indices cannot drop triangles.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    const float constants[8][4] = {{1 / 16.0f, 0, 0, -1}, {0, 1 / 16.0f, 0, -1}, {0, 0, 0, 0.5f}, {0, 0, 0, 1},
                                   {1, 0, 0, 0},          {0, 1, 0, 0},          {0, 0, 1, 0},     {16, 16, -40, 0}};
    device->SetVertexShaderConstantF(0, constants[0], 8);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Py_DECREF(s_mesh);
    vs->Release();
    ps->Release();
    return 0;
}
