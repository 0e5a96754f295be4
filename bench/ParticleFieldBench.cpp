// The particle field's update of 16384 particles (the most 16-bit indices reach) into its
// dynaset, against a plain loop writing the same 32-byte vertices and the same indices
// into arrays of its own: the cost of the dynaset's locks over the bare writes. Items are
// particles.

#include <benchmark/benchmark.h>

#include <vector>

#include "Core/Standalone/Startup.h"
#include "Gfx/ParticleField/ParticleField.h"
#include "bench/BenchRatio.h"

namespace {

constexpr u32 COUNT = PARTICLE_FIELD_MAX_PARTICLES;

ParticleField s_field;

void BM_ParticleFieldUpdate(benchmark::State& state) {
    for (auto _ : state)
        ParticleFieldUpdate(&s_field);
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_ParticleFieldUpdate)->Unit(benchmark::kMicrosecond);

// The same vertices and indices, one particle at a time, into arrays sized once.
void BM_PlainLoop(benchmark::State& state) {
    std::vector<ParticleFieldVertex> vertices(4 * COUNT);
    std::vector<u16> indices(6 * COUNT);
    const ParticleFieldParticle* particles = s_field.particles.Ptr();
    for (auto _ : state) {
        for (u32 i = 0; i < COUNT; ++i) {
            const ParticleFieldParticle& p = particles[i];
            ParticleFieldVertex* v = &vertices[4 * i];
            for (u32 k = 0; k < 4; ++k)
                v[k] = {p.position, p.color, {float(k & 1), float(k >> 1)}, p.size};
            u16* index = &indices[6 * i];
            const u16 first = u16(4 * i);
            index[0] = first, index[1] = u16(first + 1), index[2] = u16(first + 2);
            index[3] = u16(first + 2), index[4] = u16(first + 1), index[5] = u16(first + 3);
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ProcessStart(argc, argv);
    GrDynasetStartup();
    if (!ParticleFieldInit(&s_field))
        return 1;
    for (u32 i = 0; i < COUNT; ++i)
        ParticleFieldAdd(&s_field, {float(i % 128), float(i / 128), 0.5f}, {0.25f, 0.25f}, 0xFF000000u | i);
    int result = BenchRatioMain(argc, argv, {{"BM_ParticleFieldUpdate", "BM_PlainLoop"}});
    ParticleFieldRelease(&s_field);
    return result;
}
