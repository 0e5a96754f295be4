// The occlusion tree's walks of several receivers at once, included once for each
// instruction set they are built for (OcclusionTree.cpp), after that copy's lane types
// (OcclusionLanes.inl), LanePart (its native float vector), PartBits(part) (bit l set for
// a lane l whose sign is set), PartMultiplyAdd(a, b, c), PartClamp01(part),
// PartReciprocalSqrt(part) and PartReciprocal(part) (the estimates).

constexpr u32 OCCLUSION_PART_LANES = sizeof(LanePart) / sizeof(float);
constexpr u32 OCCLUSION_PARTS = OCCLUSION_LANES / OCCLUSION_PART_LANES;

// Bit l set where lane l of mask is set.
[[gnu::always_inline]] inline u32 LaneBits(LaneI mask) {
    LanePart parts[OCCLUSION_PARTS];
    __builtin_memcpy(parts, &mask, sizeof mask);
    u32 bits = 0;
    for (u32 i = 0; i < OCCLUSION_PARTS; ++i)
        bits |= PartBits(parts[i]) << OCCLUSION_PART_LANES * i;
    return bits;
}

// Op applied to v part by part.
template <LanePart (*Op)(LanePart)>
[[gnu::always_inline]] inline LaneF ByParts(LaneF v) {
    LanePart parts[OCCLUSION_PARTS];
    __builtin_memcpy(parts, &v, sizeof v);
    for (u32 i = 0; i < OCCLUSION_PARTS; ++i)
        parts[i] = Op(parts[i]);
    __builtin_memcpy(&v, parts, sizeof v);
    return v;
}

// a * b + c.
[[gnu::always_inline]] inline LaneF MultiplyAdd(LaneF a, LaneF b, LaneF c) {
    LanePart pa[OCCLUSION_PARTS], pb[OCCLUSION_PARTS], pc[OCCLUSION_PARTS];
    __builtin_memcpy(pa, &a, sizeof a);
    __builtin_memcpy(pb, &b, sizeof b);
    __builtin_memcpy(pc, &c, sizeof c);
    for (u32 i = 0; i < OCCLUSION_PARTS; ++i)
        pa[i] = PartMultiplyAdd(pa[i], pb[i], pc[i]);
    __builtin_memcpy(&a, pa, sizeof a);
    return a;
}

[[gnu::always_inline]] inline LaneF Dot(LaneF ax, LaneF ay, LaneF az, LaneF bx, LaneF by, LaneF bz) {
    return MultiplyAdd(az, bz, MultiplyAdd(ay, by, ax * bx));
}

// Every lane s.
[[gnu::always_inline]] inline LaneF Splat(float s) {
    LaneF v;
    for (u32 l = 0; l < OCCLUSION_LANES; ++l)
        v[l] = s;
    return v;
}

// v clamped to [0, 1]; NaN stays NaN.
[[gnu::always_inline]] inline LaneF Clamp01Lanes(LaneF v) { return ByParts<PartClamp01>(v); }

// 1 / sqrt(v) and 1 / v, the estimates refined by one Newton step.
[[gnu::always_inline]] inline LaneF ReciprocalSqrtLanes(LaneF v) {
    const LaneF estimate = ByParts<PartReciprocalSqrt>(v);
    return estimate * MultiplyAdd(-0.5f * v * estimate, estimate, Splat(1.5f));
}

[[gnu::always_inline]] inline LaneF ReciprocalLanes(LaneF v) {
    const LaneF estimate = ByParts<PartReciprocal>(v);
    return MultiplyAdd(estimate, MultiplyAdd(0.0f - v, estimate, Splat(1.0f)), estimate);
}

// An internal node's response for the unit directions (x, y, z) to it.
[[gnu::always_inline]] inline LaneF Response(const OcclusionResponse& c, LaneF x, LaneF y, LaneF z) {
    const LaneF alongX =
        MultiplyAdd(Splat(c.xx_yy), x, MultiplyAdd(Splat(c.xz), z, MultiplyAdd(Splat(c.xy), y, Splat(c.x_))));
    const LaneF alongY = MultiplyAdd(Splat(-c.xx_yy), y, MultiplyAdd(Splat(c.yz), z, Splat(c.y_)));
    const LaneF alongZ = MultiplyAdd(Splat(c.zz), z, Splat(c.z_));
    return MultiplyAdd(z, alongZ, MultiplyAdd(y, alongY, MultiplyAdd(x, alongX, Splat(c.constant))));
}

// The form factors of the nodes taken (leaves when leaf), each for the lanes that take
// it, weighted by the node's accessibility and added to sum in list order.
[[gnu::always_inline]] inline void SumTakes(OcclusionWalk walk, const OcclusionLanes& r, const OcclusionTake* takes,
                                            u32 count, bool leaf, LaneF* sum) {
    LaneF total = *sum;
    for (u32 i = 0; i < count; ++i) {
        const u32 k = takes[i].node;
        const OcclusionWalkNode& node = walk.nodes[k];
        const LaneF vx = node.position.x - r.px, vy = node.position.y - r.py, vz = node.position.z - r.pz;
        const LaneF d2 = Dot(vx, vy, vz, vx, vy, vz);
        const LaneF inverse = ReciprocalSqrtLanes(d2);
        const LaneF dx = vx * inverse, dy = vy * inverse, dz = vz * inverse;
        const LaneF cosR = Clamp01Lanes(Dot(dx, dy, dz, r.nx, r.ny, r.nz));
        const OcclusionShape& shape = walk.shapes[k];
        const Coord3f& facing = shape.facing;
        const LaneF cosE = Clamp01Lanes(leaf ? Dot(dx, dy, dz, Splat(facing.x), Splat(facing.y), Splat(facing.z))
                                             : Response(shape.response, dx, dy, dz));
        const LaneF term = node.weight * cosR * cosE * ReciprocalLanes(node.share + d2);
        total += LaneF(LaneI(term) & LaneMask(takes[i].lanes));
    }
    *sum = total;
}

// Starts a walk of count (1 ... OCCLUSION_LANES) receivers; lanes past count repeat the
// first receiver.
[[gnu::always_inline]] inline void StartWalk(OcclusionGroupWalk* g, u32 index, u32 root,
                                             const OcclusionNode* receivers, u32 count) {
    for (u32 l = 0; l < OCCLUSION_LANES; ++l) {
        const OcclusionNode& receiver = receivers[l < count ? l : 0];
        g->receivers.px[l] = receiver.position.x, g->receivers.py[l] = receiver.position.y;
        g->receivers.pz[l] = receiver.position.z;
        g->receivers.nx[l] = receiver.normal.x, g->receivers.ny[l] = receiver.normal.y;
        g->receivers.nz[l] = receiver.normal.z;
    }
    g->resume = LaneU{};
    g->node = root;
    g->index = index;
    g->taken[0] = g->taken[1] = 0;
    g->sums[0] = g->sums[1] = LaneF{};
}

// Sums a list of the walk (leaves when list is 1) and keeps it in the record, if any.
[[gnu::always_inline]] inline void SumList(OcclusionWalk walk, OcclusionGroupWalk* g, u32 list, u32 count,
                                           OcclusionRecord* record) {
    SumTakes(walk, g->receivers, g->takes[list], count, list != 0, &g->sums[list]);
    if (record)
        record->Add(g->index, list, g->takes[list], count);
}

// Visits the walk's node: lists it for the lanes that take it whole, then moves to its
// first child when any lane opens it, else to its next. Without branches on the lanes'
// decisions. Full lists are summed and kept in the record, if any.
[[gnu::always_inline]] inline void StepWalk(OcclusionWalk walk, float threshold, OcclusionGroupWalk* g,
                                            OcclusionRecord* record) {
    const u32 k = g->node;
    const OcclusionWalkNode& node = walk.nodes[k];
    const OcclusionLanes& r = g->receivers;
    const LaneI active = LaneI(g->resume <= k);
    const LaneF vx = node.position.x - r.px, vy = node.position.y - r.py, vz = node.position.z - r.pz;
    const LaneF d2 = Dot(vx, vy, vz, vx, vy, vz);
    const u32 leaf = node.leaf;
    const LaneI inner = LaneI{} + (i32(leaf) - 1);  // all set for an internal node
    const LaneI descend = active & inner & ~LaneI(threshold * node.area < d2);
    const LaneI accept = active & ~descend;
    const u32 lanes = LaneBits(accept & LaneI(d2 > OCCLUSION_NEAREST_SQ));
    u32& taken = g->taken[leaf];
    g->takes[leaf][taken] = {k, lanes};
    taken += lanes != 0;
    if (taken == OCCLUSION_TAKES) {
        SumList(walk, g, leaf, OCCLUSION_TAKES, record);
        taken = 0;
    }
    g->resume = accept ? LaneU{} + node.next : g->resume;
    // With no lane opening the node, every lane still walking waits at or past its next:
    // a lane waiting elsewhere took a node whose subtree holds this one.
    g->node = LaneBits(descend) ? k + 1 : node.next;  // the first child follows its parent
}

// Sums what the walk has left listed (kept in the record, if any) and writes its count
// receivers' results.
[[gnu::always_inline]] inline void FinishWalk(OcclusionWalk walk, OcclusionGroupWalk* g, u32 count, float* results,
                                              OcclusionRecord* record) {
    for (u32 list = 0; list < 2; ++list)
        SumList(walk, g, list, g->taken[list], record);
    const LaneF sum = g->sums[0] + g->sums[1];
    for (u32 l = 0; l < count; ++l) {
        const float total = std::isnan(sum[l]) ? 0.0f : sum[l];
        results[l] = Clamp01(1.0f - total);
    }
}

// Sums the lists that batch's walks kept in the record, in the order kept.
void ReplayBatch(OcclusionWalk walk, const OcclusionRecord& record, u32 batch, OcclusionGroupWalk* walks) {
    const OcclusionTake* entry = record.takes + (batch ? record.batchEnds[batch - 1] : 0);
    const OcclusionTake* end = record.takes + record.batchEnds[batch];
    while (entry < end) {
        const u32 count = entry->node;
        OcclusionGroupWalk& g = walks[entry->lanes / 2];
        if (entry->lanes % 2)
            SumTakes(walk, g.receivers, entry + 1, count, true, &g.sums[1]);
        else
            SumTakes(walk, g.receivers, entry + 1, count, false, &g.sums[0]);
        entry += 1 + count;
    }
}

// Query for count receivers, OCCLUSION_LANES to a walk, OCCLUSION_WALKS walks in turn.
// With a record (Compute's passes) the first pass keeps the walks' takes in it, the later
// ones sum the batches kept instead of walking.
void QueryGroups(OcclusionWalk walk, u32 root, const OcclusionNode* receivers, u32 count, float threshold,
                 float* results, OcclusionRecord* record) {
    OcclusionGroupWalk walks[OCCLUSION_WALKS];
    OcclusionRecord* keep = record && !record->replay ? record : nullptr;
    for (u32 first = 0; first < count; first += OCCLUSION_BATCH) {
        u32 lanes[OCCLUSION_WALKS];
        for (u32 w = 0; w < OCCLUSION_WALKS; ++w) {
            const u32 begin = first + w * OCCLUSION_LANES;
            lanes[w] = begin >= count ? 0 : count - begin < OCCLUSION_LANES ? count - begin : OCCLUSION_LANES;
            StartWalk(&walks[w], w, lanes[w] ? root : POINT_NONE, receivers + (lanes[w] ? begin : 0),
                      lanes[w] ? lanes[w] : 1);
        }
        const u32 batch = first / OCCLUSION_BATCH;
        if (record && record->replay && batch < record->batchEnds.Count()) {
            ReplayBatch(walk, *record, batch, walks);
        } else {
            for (bool walking = true; walking;) {
                walking = false;
#pragma GCC unroll 4
                for (u32 w = 0; w < OCCLUSION_WALKS; ++w) {
                    if (walks[w].node == POINT_NONE)
                        continue;
                    StepWalk(walk, threshold, &walks[w], keep);
                    walking = true;
                }
            }
        }
        for (u32 w = 0; w < OCCLUSION_WALKS; ++w)
            if (lanes[w])
                FinishWalk(walk, &walks[w], lanes[w], results + first + w * OCCLUSION_LANES, keep);
        if (keep)
            keep->EndBatch();
    }
}
