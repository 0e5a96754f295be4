// Loading a 100 352-triangle OBJ file (positions, normals and texture
// coordinates on a 225 x 225 vertex grid; each vertex used by up to six corners)
// into one mesh, against Assimp's aiImportFile with identical vertices joined,
// smooth normals and cache-locality ordering. Counters: peak_mb is the highest
// heap use during one load over the heap in use before it; acmr is the average
// cache miss ratio (misses per triangle, 16-entry FIFO cache) of the result.

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tools/Services/PythonBindings/Mesh/ObjReader.h"
#include "bench/BenchHeapPeak.h"

namespace {

constexpr unsigned OBJ_LOAD_GRID = 225;  // vertices per side: 2 * 224 * 224 = 100 352 triangles

const std::string& ObjPath() {
    static const std::string path = [] {
        std::string file = "/tmp/obj-load-bench-" + std::to_string(getpid()) + ".obj";
        FILE* f = fopen(file.c_str(), "w");
        for (unsigned y = 0; y < OBJ_LOAD_GRID; ++y)
            for (unsigned x = 0; x < OBJ_LOAD_GRID; ++x) {
                float h = 0.1f * sinf(float(x) * 0.3f) * cosf(float(y) * 0.2f);
                fprintf(f, "v %f %f %f\n", float(x), float(y), h);
                fprintf(f, "vn %f %f %f\n", 0.0f, 0.0f, 1.0f);
                fprintf(f, "vt %f %f\n", float(x) / (OBJ_LOAD_GRID - 1), float(y) / (OBJ_LOAD_GRID - 1));
            }
        for (unsigned y = 0; y + 1 < OBJ_LOAD_GRID; ++y)
            for (unsigned x = 0; x + 1 < OBJ_LOAD_GRID; ++x) {
                unsigned a = y * OBJ_LOAD_GRID + x + 1, b = a + 1, c = a + OBJ_LOAD_GRID, d = c + 1;
                fprintf(f, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, d, d, d);
                fprintf(f, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, d, d, d, c, c, c);
            }
        fclose(f);
        atexit([] { remove(ObjPath().c_str()); });
        return file;
    }();
    return path;
}

// Runs load (which fills indices and the vertex count of its result, or returns
// false) each iteration and reports the last result.
template <class Load>
void Measure(benchmark::State& state, Load load) {
    size_t peak = 0, vertices = 0;
    std::vector<unsigned> indices;
    for (auto _ : state) {
        size_t before = s_heapNow;
        s_heapPeak = s_heapNow;
        if (!load(&indices, &vertices)) {
            state.SkipWithError("load failed");
            return;
        }
        peak = s_heapPeak - before;
    }
    state.counters["peak_mb"] = double(peak) / (1024.0 * 1024.0);
    state.counters["acmr"] = meshopt_analyzeVertexCache(indices.data(), indices.size(), vertices, 16, 0, 0).acmr;
    state.counters["triangles"] = double(indices.size() / 3);
}

void BM_MeshLoadObj(benchmark::State& state) {
    std::u16string path(ObjPath().begin(), ObjPath().end());
    Measure(state, [&](std::vector<unsigned>* indices, size_t* vertices) {
        MeshData* mesh = MeshLoadObj(path.c_str());
        if (!mesh)
            return false;
        indices->assign(mesh->index.Ptr(), mesh->index.Ptr() + mesh->index.Count());
        *vertices = mesh->VertexCount();
        delete mesh;
        return true;
    });
}
BENCHMARK(BM_MeshLoadObj)->Unit(benchmark::kMillisecond);

void BM_AssimpImport(benchmark::State& state) {
    Measure(state, [&](std::vector<unsigned>* indices, size_t* vertices) {
        const aiScene* scene = aiImportFile(ObjPath().c_str(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                                                   aiProcess_GenSmoothNormals |
                                                                   aiProcess_ImproveCacheLocality);
        if (!scene || !scene->mNumMeshes)
            return false;
        const aiMesh* mesh = scene->mMeshes[0];
        indices->clear();
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            indices->insert(indices->end(), mesh->mFaces[f].mIndices,
                            mesh->mFaces[f].mIndices + mesh->mFaces[f].mNumIndices);
        *vertices = mesh->mNumVertices;
        aiReleaseImport(scene);
        return true;
    });
}
BENCHMARK(BM_AssimpImport)->Unit(benchmark::kMillisecond);

}  // namespace
