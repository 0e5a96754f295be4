// The lane types of one copy of the occlusion walks (OcclusionTree.cpp), included after
// that copy's OCCLUSION_LANES.

using LaneF = float __attribute__((vector_size(4 * OCCLUSION_LANES)));
using LaneI = i32 __attribute__((vector_size(4 * OCCLUSION_LANES)));
using LaneU = u32 __attribute__((vector_size(4 * OCCLUSION_LANES)));

// The receivers of a walk, lane by lane.
struct OcclusionLanes {
    LaneF px, py, pz, nx, ny, nz;
};

// One walk of OCCLUSION_LANES receivers.
struct OcclusionGroupWalk {
    OcclusionLanes receivers;
    LaneU resume;  // a lane takes part again from this node on
    u32 node;      // the node visited next, POINT_NONE once the walk is over
    u32 index;     // among the walks stepped in turn
    u32 taken[2];  // of takes[0] (clusters) and takes[1] (leaves)
    LaneF sums[2];
    OcclusionTake takes[2][OCCLUSION_TAKES];
};
constexpr u32 OCCLUSION_BATCH = OCCLUSION_WALKS * OCCLUSION_LANES;  // receivers

// Lane l all set where bit l of lanes is: from a table for eight lanes, bit by bit for more.
[[gnu::always_inline]] inline LaneI LaneMask(u32 lanes) {
    if constexpr (OCCLUSION_LANES == 8) {
        LaneI mask;
        __builtin_memcpy(&mask, s_laneMasks.lanes[lanes], sizeof mask);
        return mask;
    } else {
        LaneI bit;
        for (u32 l = 0; l < OCCLUSION_LANES; ++l)
            bit[l] = 1 << l;
        return (bit & i32(lanes)) != 0;
    }
}
