// Loading a compiled material as the engine does (parse, upgrade to the current chunk
// versions, lock and check every chunk) for a material of 4 techniques x 2 passes stored
// at the current DX9S version and at version 0, against parsing a JSON description of
// the same records with nlohmann-json.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/Cmat/tests/CmatSample.h"

using namespace NCmatSample;

namespace {

// Measures the way from stored bytes to usable material data. Material() makes a binary image with
// the sample generator, and Load() opens, upgrades, locks and releases it once per iteration.
// Json() writes records from the same sample functions as text, which BM_JsonParse turns into a
// document tree. Inputs are made before the loops, and their sizes are reported as a counter so
// that times can be read against them.
constexpr u32 TECHNIQUES = 4;
constexpr u32 PASSES = 2;

std::vector<u8> Material(u32 dx9sVersion) {
    Options o;
    o.dx9sVersion = dx9sVersion;
    // The three versions move together: a dx9sVersion of 0 sets the other two to 0 as well, and
    // any other value sets them to their current constants.
    o.grmtVersion = dx9sVersion ? CMAT_GRMT_VERSION : 0;
    o.toolVersion = dx9sVersion ? CMAT_TOOL_VERSION : 0;
    o.techniques = TECHNIQUES;
    o.passes = PASSES;
    std::vector<u8> image = Image(o);
    TFArray<u8> stripped;  // as a run-time ".cmat2" file holds it
    CmatFileStrip(u"bench", image.data(), u32(image.size()), &stripped, nullptr);
    return std::vector<u8>(stripped.Ptr(), stripped.Ptr() + stripped.Count());
}

void Load(benchmark::State& state, u32 dx9sVersion) {
    std::vector<u8> image = Material(dx9sVersion);
    for (auto _ : state) {
        // A new pack each time, so that CmatFileUpgrade never runs on a pack it has already
        // upgraded.
        IPackFile* pack = PackFileCreateFromMemory(0, u32(image.size()), image.data());
        CmatFileUpgrade(pack, u"bench");
        for (u32 id : {CMAT_CHUNK_GRMT, CMAT_CHUNK_DX9S}) {
            // Chunks are held one at a time, and each is unlocked before the pack is released. A
            // null result marks the run as failed instead of letting it pass as a fast load.
            void* data = CmatLockChunk(pack, u"bench", id);
            if (!data)
                state.SkipWithError("chunk refused");
            benchmark::DoNotOptimize(data);
            pack->UnlockChunk(id);
        }
        pack->Release();
    }
    state.counters["bytes"] = double(image.size());
}

void BM_CmatLoadCurrent(benchmark::State& state) { Load(state, CMAT_DX9S_VERSION); }
void BM_CmatLoadVersion0(benchmark::State& state) { Load(state, 0); }

// The same records as JSON: GRMT, samplers, shaders and every effect of every pass.
std::string Json() {
    using nlohmann::json;
    json techniques = json::array();
    for (u32 t = 0; t < TECHNIQUES; ++t) {
        json passes = json::array();
        for (u32 p = 0; p < PASSES; ++p) {
            json effects = json::array();
            for (u32 e = 0; e < CMAT_SHADER_EFFECTS; ++e) {
                Effect f = SampleEffect(t, p, e);
                // The library reads a brace list of pairs that each start with a string as an
                // object, and other lists as arrays. An empty array has to be spelled
                // json::array(), as empty braces would not give one.
                effects.push_back({{"renderStates", f.renderStates}, {"samplerIndex", f.samplerIndex},
                                   {"pixelShader", f.pixelShader}, {"vertexShader", f.vertexShader},
                                   {"texGen", f.texGen}, {"texTransform", json::array()},
                                   {"vsGenFlags", f.vsGenFlags}, {"passFlags", f.passFlags}});
            }
            passes.push_back({{"effects", effects}});
        }
        techniques.push_back(
            {{"name", SampleTechniqueName(t)}, {"passes", passes}, {"maxPsVersion", 0x200}, {"maxVsVersion", 0x200}});
    }
    json material = {
        {"grmt",
         {{"texArrayRange", 1}, {"texCount", 2}, {"texTransformRange", 0}, {"sortOrder", 1}, {"sortTri", 2},
          {"flags", 0x46}, {"texType", 9}, {"textureMasks", {0, 3, 3, 3}}}},
        {"dx9s",
         {{"samplers", {{{"textureIndex", 0}, {"state", {6, 2, 3}}}, {{"textureIndex", 1}, {"state", {1, 7}}}}},
          {"shaders",
           {{{"shader", {0xFFFF0200u, 0xFFFF}}, {"constRegisters", {0x10000}}, {"constTokens", {0x1234}}},
            {{"shader", {0xFFFE0200u, 0xFFFF}}, {"constRegisters", json::array()}, {"constTokens", json::array()}}}},
          {"techniques", techniques}}},
    };
    // dump() without an argument adds no indentation or line breaks, so the parser spends no time
    // skipping white space.
    return material.dump();
}

void BM_JsonParse(benchmark::State& state) {
    std::string text = Json();
    for (auto _ : state) {
        // The tree is destroyed at the end of each iteration, so freeing its nodes is part of the
        // time, as Release is in Load().
        nlohmann::json parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = double(text.size());
}

}  // namespace

BENCHMARK(BM_CmatLoadCurrent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CmatLoadVersion0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMicrosecond);
