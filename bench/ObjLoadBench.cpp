// Loading a 100 352-triangle OBJ file (a 225 x 225 vertex grid; each vertex used
// by up to six corners) into one mesh, against Assimp's aiImportFile with
// identical vertices joined, smooth normals and cache-locality ordering. The
// file has positions, normals and texture coordinates (argument 1) or positions
// only (argument 0). Counters: peak_mb is the highest rise of the heap during a
// load over the heap in use before it, the highest of all iterations (the first
// load meets no block kept from an earlier one); peak_per_mesh is that peak over
// the bytes of the mesh left (32 per vertex, 4 per index); acmr is the average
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

// The grid's file, with normals and texture coordinates or with positions only.
std::string WriteGrid(bool attributes) {
    std::string file = "/tmp/obj-load-bench-" + std::to_string(getpid()) + (attributes ? "-full" : "-positions") + ".obj";
    FILE* f = fopen(file.c_str(), "w");
    for (unsigned y = 0; y < OBJ_LOAD_GRID; ++y)
        for (unsigned x = 0; x < OBJ_LOAD_GRID; ++x) {
            float h = 0.1f * sinf(float(x) * 0.3f) * cosf(float(y) * 0.2f);
            fprintf(f, "v %f %f %f\n", float(x), float(y), h);
            if (!attributes)
                continue;
            fprintf(f, "vn %f %f %f\n", 0.0f, 0.0f, 1.0f);
            fprintf(f, "vt %f %f\n", float(x) / (OBJ_LOAD_GRID - 1), float(y) / (OBJ_LOAD_GRID - 1));
        }
    for (unsigned y = 0; y + 1 < OBJ_LOAD_GRID; ++y)
        for (unsigned x = 0; x + 1 < OBJ_LOAD_GRID; ++x) {
            unsigned a = y * OBJ_LOAD_GRID + x + 1, b = a + 1, c = a + OBJ_LOAD_GRID, d = c + 1;
            if (attributes) {
                fprintf(f, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, d, d, d);
                fprintf(f, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, d, d, d, c, c, c);
            } else {
                fprintf(f, "f %u %u %u\nf %u %u %u\n", a, b, d, a, d, c);
            }
        }
    fclose(f);
    return file;
}

const std::string& ObjPath(bool attributes) {
    static const std::string full = WriteGrid(true), positions = WriteGrid(false);
    static const bool removed = atexit([] {
        remove(ObjPath(true).c_str());
        remove(ObjPath(false).c_str());
    });
    (void)removed;
    return attributes ? full : positions;
}

// Runs load (which fills indices and the vertex count of its result, or returns
// false) each iteration and reports the last result.
template <class Load>
void Measure(benchmark::State& state, Load load) {
    size_t peak = 0, vertices = 0;
    std::vector<unsigned> indices;
    for (auto _ : state) {
        bool loaded = false;
        BenchHeapMeasure(&peak, [&] { loaded = load(&indices, &vertices); });
        if (!loaded) {
            state.SkipWithError("load failed");
            return;
        }
    }
    state.counters["peak_mb"] = double(peak) / (1024.0 * 1024.0);
    state.counters["peak_per_mesh"] = double(peak) / double(32 * vertices + 4 * indices.size());
    state.counters["acmr"] = meshopt_analyzeVertexCache(indices.data(), indices.size(), vertices, 16, 0, 0).acmr;
    state.counters["triangles"] = double(indices.size() / 3);
}

void BM_MeshLoadObj(benchmark::State& state) {
    const std::string& file = ObjPath(state.range(0));
    std::u16string path(file.begin(), file.end());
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
BENCHMARK(BM_MeshLoadObj)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_AssimpImport(benchmark::State& state) {
    Measure(state, [&](std::vector<unsigned>* indices, size_t* vertices) {
        const aiScene* scene = aiImportFile(ObjPath(state.range(0)).c_str(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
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
BENCHMARK(BM_AssimpImport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
