// A skinned model's per-frame recomputation: 40 bones are set, then GrCombiner::Update
// blends every group from its four bones in place and derives the bounds. Anchor: a
// plain per-group Eigen blend of the referenced bone matrices into a separate array
// (no bounds). Counter: heap calls per update (goal 0).
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cstring>
#include <vector>

#include "Engine/Gr/GrCombiner.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrSubmodel.h"
#include "bench/BenchHeapCalls.h"

namespace {

constexpr u32 BONES = 40;
constexpr u32 GROUPS = 40;
// The Eigen anchor spells out four terms and a factor of 0.25, so a change to this count has to be
// carried into its blend by hand.
constexpr u32 BONES_PER_GROUP = 4;

// Group g reads bones g .. g + 3 (wrapping); one vertex per group.
std::vector<u32> GroupBones() {
    // The list is flat: group g owns entries 4g to 4g + 3, 160 in all. Group 38 gets bones 38, 39,
    // 0 and 1, because the modulo keeps every index below BONES.
    std::vector<u32> bones;
    for (u32 g = 0; g < GROUPS; ++g)
        for (u32 i = 0; i < BONES_PER_GROUP; ++i)
            bones.push_back((g + i) % BONES);
    return bones;
}

// Every bone starts as identity and is then only translated, so t tells two pose sets apart: bone
// 3 is offset by (0.3, 0, 0.5) for t = 0 and by (1.3, 1, 0.5) for t = 1.
std::vector<GrMatrix> Poses(float t) {
    std::vector<GrMatrix> poses(BONES);
    for (u32 b = 0; b < BONES; ++b) {
        poses[b].Identity();
        poses[b].Translate(poses[b], {float(b) * 0.1f + t, t, 0.5f});
    }
    return poses;
}

void SetCounters(benchmark::State& state, u64 heapCalls) {
    // The iteration count is final only once the timing loop has ended, so this is called after
    // it. The callers pass a finished difference, which keeps the counter's own insertion out of
    // the result.
    state.counters["heap_calls_per_update"] = double(heapCalls) / double(state.iterations());
}

void BM_CombinerUpdate(benchmark::State& state) {
    GrGeosetStartup();
    // Each vertex takes 16 bytes: three position floats, then the group index as a u32. Group 5
    // has its position at byte 80 and its index at byte 92. This layout has to agree with the
    // position and group format flags passed below.
    std::vector<u8> vertices(16 * GROUPS);
    for (u32 g = 0; g < GROUPS; ++g) {
        const float p[3] = {float(g), 0, 0};
        memcpy(&vertices[16 * g], p, 12);
        memcpy(&vertices[16 * g + 12], &g, 4);
    }
    std::vector<u32> counts(GROUPS, BONES_PER_GROUP);
    std::vector<u32> bones = GroupBones();
    GrSubmodel submodel{};
    // Both fields name the same geoset, so the single Release at the end is for one object, not
    // two.
    submodel.geoset = submodel.sourceGeoset = IGrGeosetCreateGroups({GROUPS, GR_FVF_POSITION | GR_FVF_GROUP,
                                                                     vertices.data(), 0, nullptr, GROUPS,
                                                                     counts.data(), u32(bones.size()),
                                                                     bones.data(), 0});
    GrCombiner combiner;
    // The null test comes first, so Build is not reached without a geoset.
    if (!submodel.geoset || !combiner.Build(1, &submodel)) {
        state.SkipWithError("no model");
        return;
    }
    // Both pose sets are built before the heap count is read, so their vectors do not show up in
    // the result. Alternating between them gives each update transforms that differ from the
    // previous ones.
    std::vector<GrMatrix> poses[2] = {Poses(0.0f), Poses(1.0f)};
    u32 frame = 0;
    // No update runs before this reading, so an allocation made only by the first Update would
    // still be counted, spread over all iterations.
    const u64 heapBefore = s_heapCalls;
    for (auto _ : state) {
        // The increment comes before the mask, so the first iteration uses poses[1] and the second
        // poses[0].
        combiner.SetWorldTransforms(BONES, poses[++frame & 1].data());
        combiner.Update(1, &submodel, 0);
        benchmark::DoNotOptimize(combiner.m_combinedTransform.Ptr());
    }
    SetCounters(state, s_heapCalls - heapBefore);
    submodel.geoset->Release();
}
BENCHMARK(BM_CombinerUpdate);

void BM_EigenBlendAnchor(benchmark::State& state) {
    using Bone = Eigen::Matrix<float, 3, 4, Eigen::RowMajor>;
    std::vector<u32> bones = GroupBones();
    std::vector<Bone> source(BONES);
    std::vector<u32> sourceFlags(BONES, 0);
    std::vector<Bone> blended(GROUPS);
    std::vector<u32> blendedFlags(GROUPS);
    std::vector<GrMatrix> poses[2] = {Poses(0.0f), Poses(1.0f)};
    u32 frame = 0;
    const u64 heapBefore = s_heapCalls;
    for (auto _ : state) {
        const std::vector<GrMatrix>& pose = poses[++frame & 1];
        for (u32 b = 0; b < BONES; ++b) {
            // Map views twelve consecutive floats as a row-major 3 x 4 matrix, and the assignment
            // copies them. This copy of all bones is the anchor's counterpart to
            // SetWorldTransforms.
            source[b] = Eigen::Map<const Bone>(pose[b].m_rows.m);
            sourceFlags[b] = pose[b].m_flags;
        }
        for (u32 g = 0; g < GROUPS; ++g) {
            const u32* b = &bones[BONES_PER_GROUP * g];
            // Equal weights make this a plain average of each element. For group 0 at t = 0, the x
            // offsets 0, 0.1, 0.2 and 0.3 give 0.15.
            blended[g] = (source[b[0]] + source[b[1]] + source[b[2]] + source[b[3]]) * 0.25f;
            // Flags cannot be averaged, so a group carries each flag that at least one of its four
            // bones has.
            blendedFlags[g] = sourceFlags[b[0]] | sourceFlags[b[1]] | sourceFlags[b[2]] | sourceFlags[b[3]];
        }
        benchmark::DoNotOptimize(blended.data());
        benchmark::DoNotOptimize(blendedFlags.data());
    }
    SetCounters(state, s_heapCalls - heapBefore);
}
BENCHMARK(BM_EigenBlendAnchor);

}  // namespace
