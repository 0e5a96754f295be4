// A script asking for the same two-layer material every frame: GrMaterialCreate builds
// the collage, the shader and the material, finds each equal one in its share hash,
// throws the new ones away and answers a handle, which the frame closes. Anchor: an
// std::unordered_map find keyed by the same request bytes (layer count, texture handles,
// ops, flags, sort order), what a caller-side cache would cost. Figure: ns per request.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "Engine/Gr/GrBuildTexture.h"
#include "Engine/Gr/GrMat.h"
#include "bench/BenchRatio.h"

namespace {

struct Request {
    u32 layerCount = 2;
    HGrTexture texture[2];
    u32 texOp[2] = {GR_TEXOP_LOAD, GR_TEXOP_ADD};
    u32 flags = 0;
    u32 sortOrder = 0;
};

const Request& TheRequest() {
    static const Request s_request = [] {
        GrTextureStartup();
        Request r;
        r.texture[0] = GrBuildColorTextureNoFlags(0xFFFFFFFF);
        r.texture[1] = GrBuildColorTextureNoFlags(0x80FF0000);
        return r;
    }();
    return s_request;
}

HGrMaterial Create(const Request& r) {
    return GrMaterialCreate(r.layerCount, r.texture, r.texOp, nullptr, nullptr, r.flags, r.sortOrder);
}

void BM_MaterialCreateSame(benchmark::State& state) {
    const Request& r = TheRequest();
    HGrMaterial kept = Create(r);  // the material the frames ask for again
    for (auto _ : state) {
        HGrMaterial material = Create(r);
        benchmark::DoNotOptimize(material);
        HandleClose(material);
    }
    HandleClose(kept);
}

void AppendKey(const Request& r, std::string* key) {
    key->clear();
    key->append(reinterpret_cast<const char*>(&r.layerCount), sizeof r.layerCount);
    key->append(reinterpret_cast<const char*>(r.texture), sizeof r.texture);
    key->append(reinterpret_cast<const char*>(r.texOp), sizeof r.texOp);
    key->append(reinterpret_cast<const char*>(&r.flags), sizeof r.flags);
    key->append(reinterpret_cast<const char*>(&r.sortOrder), sizeof r.sortOrder);
}

void BM_UnorderedMapFind(benchmark::State& state) {
    const Request& r = TheRequest();
    std::unordered_map<std::string, HGrMaterial> cache;
    std::string key;
    key.reserve(64);
    AppendKey(r, &key);
    cache[key] = nullptr;
    for (auto _ : state) {
        AppendKey(r, &key);
        auto found = cache.find(key);
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_MaterialCreateSame);
BENCHMARK(BM_UnorderedMapFind);

}  // namespace

int main(int argc, char** argv) {
    return BenchRatioMain(argc, argv, {{"BM_MaterialCreateSame", "BM_UnorderedMapFind"}});
}
