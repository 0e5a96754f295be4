// Combining geosets into one model: GrModelCreateCombined of 1000 pieces of 24 pn1
// vertices (36 indices each), each with its own world transform, against an Eigen batch
// transform of the same vertex bytes into one array (positions as points, normals
// through the linear part, texture coordinates copied, indices rebased), the library a
// user would otherwise pick for the arithmetic. Figures are vertices per second; the
// combined model is created and closed in every iteration. BM_GrModelCreateOfCombined
// creates and closes an ordinary model of the already combined geoset: the share of
// the first figure that is model creation (the combiner's bounds over every vertex)
// rather than combining.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <random>
#include <vector>

#include "Engine/Gr/GrBuild.h"
#include "Engine/Gr/GrBuildMaterial.h"
#include "Engine/Gr/GrMat.h"
#include "Engine/Gr/GrModelCombine.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 PIECES = 1000;
constexpr u32 PIECE_VERTICES = 24;
constexpr u32 PIECE_INDICES = 36;
constexpr u32 FLOATS = sizeof(GrBuildPlainVertex) / sizeof(float);

struct Inputs {
    std::vector<GrBuildPlainVertex> vertices;  // one piece
    std::vector<u16> indices;                  // one piece
    std::vector<HGrGeoset> geosets;            // PIECES handles of that piece
    HGrMaterial material;
    std::vector<Coord4f> rows[3];              // world transform rows per piece
    std::vector<Coord3f> textureRows[2];       // identity texture transforms
    std::vector<Eigen::Affine3f> affines;      // the same world transforms
};

const Inputs& GetInputs() {
    static Inputs inputs = [] {
        GrGeosetStartup();
        GrModelStartup();
        Inputs in;
        std::mt19937 random(1);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (u32 v = 0; v < PIECE_VERTICES; ++v)
            in.vertices.push_back({{value(random), value(random), value(random)},
                                   {value(random), value(random), value(random)},
                                   value(random),
                                   value(random)});
        for (u32 i = 0; i < PIECE_INDICES; ++i)
            in.indices.push_back(u16(random() % PIECE_VERTICES));
        for (u32 p = 0; p < PIECES; ++p) {
            in.geosets.push_back(GrGeosetCreate(PIECE_VERTICES, GR_BUILD_PLAIN_FVF, in.vertices.data(),
                                                PIECE_INDICES, in.indices.data(), 0));
            // A rotation about z and a translation.
            const float angle = value(random) * 3.0f, c = std::cos(angle), s = std::sin(angle);
            const Coord3f t{value(random) * 100, value(random) * 100, value(random) * 100};
            in.rows[0].push_back({c, -s, 0, t.x});
            in.rows[1].push_back({s, c, 0, t.y});
            in.rows[2].push_back({0, 0, 1, t.z});
            in.textureRows[0].push_back({1, 0, 0});
            in.textureRows[1].push_back({0, 1, 0});
            Eigen::Affine3f a = Eigen::Affine3f::Identity();
            for (int r = 0; r < 3; ++r) {
                const Coord4f& row = in.rows[r].back();
                a.matrix().row(r) << row.x, row.y, row.z, row.w;
            }
            in.affines.push_back(a);
        }
        GrTextureStartup();
        in.material = GrBuildColorMaterial(0xFFFFFFFF);  // one texture-coordinate set
        return in;
    }();
    return inputs;
}

void BM_GrModelCreateCombined(benchmark::State& state) {
    const Inputs& in = GetInputs();
    for (auto _ : state) {
        HGrModel model = GrModelCreateCombined(PIECES, in.geosets.data(), in.material, in.rows[0].data(),
                                               in.rows[1].data(), in.rows[2].data(), in.textureRows[0].data(),
                                               in.textureRows[1].data(), 0);
        if (!model) {
            state.SkipWithError("combining failed");
            return;
        }
        benchmark::DoNotOptimize(model);
        HandleClose(model);
    }
    state.SetItemsProcessed(state.iterations() * PIECES * PIECE_VERTICES);
}
BENCHMARK(BM_GrModelCreateCombined);

void BM_GrModelCreateOfCombined(benchmark::State& state) {
    const Inputs& in = GetInputs();
    HGrModel combined = GrModelCreateCombined(PIECES, in.geosets.data(), in.material, in.rows[0].data(),
                                              in.rows[1].data(), in.rows[2].data(), in.textureRows[0].data(),
                                              in.textureRows[1].data(), 0);
    CIGrModel* source = IGrModelFromHandle(combined);
    if (!source) {
        state.SkipWithError("combining failed");
        return;
    }
    CIGrGeometry* geoset = source->m_submodel[0].geoset;
    CIGrMaterial* material = source->m_submodel[0].material;
    for (auto _ : state) {
        CIGrModel* model = IGrModelCreate(1, &geoset, &material, nullptr, nullptr);
        benchmark::DoNotOptimize(model);
        model->Release();
    }
    HandleClose(combined);
    state.SetItemsProcessed(state.iterations() * PIECES * PIECE_VERTICES);
}
BENCHMARK(BM_GrModelCreateOfCombined);

void BM_EigenBatchTransformAnchor(benchmark::State& state) {
    using Stride = Eigen::OuterStride<FLOATS>;
    using Columns = Eigen::Map<Eigen::Matrix<float, 3, PIECE_VERTICES>, 0, Stride>;
    using ConstColumns = Eigen::Map<const Eigen::Matrix<float, 3, PIECE_VERTICES>, 0, Stride>;
    using ConstUv = Eigen::Map<const Eigen::Matrix<float, 2, PIECE_VERTICES>, 0, Stride>;
    using Uv = Eigen::Map<Eigen::Matrix<float, 2, PIECE_VERTICES>, 0, Stride>;
    const Inputs& in = GetInputs();
    std::vector<float> vertices(size_t(PIECES) * PIECE_VERTICES * FLOATS);
    std::vector<u16> indices(size_t(PIECES) * PIECE_INDICES);
    const float* source = &in.vertices[0].position.x;
    for (auto _ : state) {
        for (u32 p = 0; p < PIECES; ++p) {
            float* dest = vertices.data() + size_t(p) * PIECE_VERTICES * FLOATS;
            const Eigen::Affine3f& a = in.affines[p];
            Columns(dest, Stride()).noalias() = a * ConstColumns(source, Stride());
            Columns(dest + 3, Stride()).noalias() = a.linear() * ConstColumns(source + 3, Stride());
            Uv(dest + 6, Stride()) = ConstUv(source + 6, Stride());
            const u16 base = u16(p * PIECE_VERTICES);
            for (u32 i = 0; i < PIECE_INDICES; ++i)
                indices[p * PIECE_INDICES + i] = u16(in.indices[i] + base);
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PIECES * PIECE_VERTICES);
}
BENCHMARK(BM_EigenBatchTransformAnchor);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv,
                          {{"BM_GrModelCreateCombined", "BM_EigenBatchTransformAnchor"},
                           {"BM_GrModelCreateOfCombined", "BM_EigenBatchTransformAnchor"}});
}
