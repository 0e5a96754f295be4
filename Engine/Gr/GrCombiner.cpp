/*
 * Turns the transform lists of a model's geometry groups into a slot layout and a word program,
 * then runs that program to get blended group transforms and world bounds. Build checks the
 * geometry data, gives every world transform a slot and lets BuildProgram write the records. The
 * setters touch only m_worldTransform and raise m_combinedDirty, so their effect shows after the
 * next Update. Update replays the program if that mark is set and then recomputes the bounds in
 * any case. Build must have succeeded first, and later calls need the same submodels in the same
 * order, because offsets are positional.
 */
#include "Engine/Gr/GrCombiner.h"

#include <cmath>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDynaset.h"
#include "Engine/Gr/GrGeoset.h"
#include "Engine/Gr/GrSubmodel.h"

namespace {

// As the largest u32 it loses to every group key in Build, so one value serves as the starting key
// and as the mark for "no group reads this".
constexpr u32 UNPARKED = 0xFFFFFFFFu;
// The unit is far above GR_COMBINER_MAX_GROUPS, so subtracting a slot never changes the order by
// transform count: keys of single-transform groups end at 2^24, and those of two-transform groups
// lie above it.
constexpr u32 GROUP_KEY_UNIT = 1u << 24;  // key = transform count x 2^24 - slot
constexpr u32 MAX_GROUP_TRANSFORMS = 4;
constexpr float TRANSLATION_LIMIT = 10000000.0f;
constexpr u32 BAD_TRANSFORM_LOG_LINES = 8;

// Bad world transforms logged so far by this process (graphics thread only).
u32 s_badTransformCount = 0;

// The groups of a submodel's drawn geometry.
struct GroupList {
    u32 groupCount;
    const u32* counts;      // transforms per group
    const u32* transforms;  // the groups' world transform indices, one run per group
    u32 slotCount;          // world transform slots the geometry addresses
};

// The geoset wins when present; otherwise the dynaset is dereferenced, so a submodel must have one
// of them.
GroupList GroupsOf(const GrSubmodel& submodel) {
    GroupList list;
    if (submodel.geoset) {
        submodel.geoset->GetGroupTransforms(&list.counts, &list.transforms);
        list.groupCount = IGrGeosetGetGroupCount(submodel.geoset);
        list.slotCount = IGrGeosetGetTransformSlotCount(submodel.geoset);
    } else {
        submodel.dynaset->GetGroupTransforms(&list.counts, &list.transforms);
        list.groupCount = submodel.dynaset->m_groupCount;
        list.slotCount = submodel.dynaset->m_transformSlotCount;
    }
    return list;
}

// Section records "dest s1 .. sN": dest = mean of the N slots, flags ORed. dest may be
// one of the sources, so the mean is formed aside first.
template <unsigned N>
const u32* RunMeans(GrMatrix* slot, const u32* word) {
    constexpr float SCALE = N == 4 ? 0.25f : N == 3 ? 0.33333334f : 0.5f;
    for (; *word != GR_COMBINER_END; word += N + 1) {
        const GrMatrix& a = slot[word[1]];
        const GrMatrix& b = slot[word[2]];
        // For a smaller N the unused references fall back to the second source, so a word of the
        // next record is never taken for a slot index.
        const GrMatrix& c = slot[word[N >= 3 ? 3 : 2]];
        const GrMatrix& d = slot[word[N >= 4 ? 4 : 2]];
        float mean[12];
        for (unsigned e = 0; e < 12; ++e) {
            float sum = a.m_rows.m[e] + b.m_rows.m[e];
            if constexpr (N >= 3)
                sum += c.m_rows.m[e];
            if constexpr (N >= 4)
                sum += d.m_rows.m[e];
            mean[e] = sum * SCALE;
        }
        GrMatrix& dest = slot[word[0]];
        // All source flags are read before dest's are stored, since dest may be a source. The OR
        // keeps a rotate or scale bit of any source, which stops Update from treating the mean as
        // a pure translation.
        dest.m_flags = a.m_flags | b.m_flags | (N >= 3 ? c.m_flags : 0) | (N >= 4 ? d.m_flags : 0);
        memcpy(dest.m_rows.m, mean, sizeof mean);
    }
    // Steps over the end word, so the result is the start of the next section.
    return word + 1;
}

}  // namespace

bool GrCombinerCheckWorldTransform(const GrMatrix& m, u32 index, u32 fileId) {
    float lengthSq[3];
    // A sheared matrix is refused, counted and logged like the other bad ones rather than
    // asserted: the world stack it comes from is driven by scripts.
    bool good = !(m.m_flags & GR_MATRIX_SHEAR);
    for (unsigned row = 0; row < 3; ++row) {
        // The square overflows to infinity for elements beyond about 1.8e19, so such rows are
        // refused although their elements are finite.
        lengthSq[row] = m.At(row, 0) * m.At(row, 0) + m.At(row, 1) * m.At(row, 1) + m.At(row, 2) * m.At(row, 2);
        // Negated comparisons so that a NaN fails them.
        if (!(lengthSq[row] < INFINITY) || !(std::fabs(m.At(row, 3)) < TRANSLATION_LIMIT))
            good = false;
    }
    if (good)
        return true;
    // Every refusal is counted, but only those that find the counter at 0 to 7 are printed.
    if (s_badTransformCount++ < BAD_TRANSFORM_LOG_LINES) {
        LogWrite(LOG_TYPE_ERROR, "Bad transform (index %d) set on model 0x%x. (%f, %f, %f)", index, fileId,
                 lengthSq[0], lengthSq[1], lengthSq[2]);
        for (unsigned row = 0; row < 3; ++row)
            LogWrite(LOG_TYPE_ERROR, "(%f, %f, %f, %f)", m.At(row, 0), m.At(row, 1), m.At(row, 2), m.At(row, 3));
    }
    return false;
}

// With the dirty mark at 0 and no dynaset links, NeedsUpdate answers false until a Build gets
// through.
void GrCombiner::Clear() {
    m_dynasetToBound.SetCount(0);
    m_combinedBound.SetCount(0);
    m_combinedDirty = 0;
    m_submodelOffset.SetCount(0);
    m_combinedTransform.SetCount(0);
    m_combinedTransformedBound.SetCount(0);
    m_instruction.SetCount(0);
    m_worldToCombined.SetCount(0);
    m_worldTransform.SetCount(0);
}

// Example: group 0 reads transforms {0, 1} and group 1 reads {1}. Transform 1 parks in slot 1,
// whose group reads fewer, and transform 0 in slot 0. The program then holds the one record "0 0
// 1", and group 1 needs none.
bool GrCombiner::Build(u32 submodelCount, const GrSubmodel* submodels) {
    Clear();
    // Limits first: the counts come from geometry data.
    u32 worldCount = 0;
    u32 groupTotal = 0;
    u32 transformTotal = 0;
    for (u32 s = 0; s < submodelCount; ++s) {
        GroupList list = GroupsOf(submodels[s]);
        // Submodels index one shared set of world transforms, so the largest slot count is enough
        // for all.
        if (list.slotCount > worldCount)
            worldCount = list.slotCount;
        groupTotal += list.groupCount;
        if (worldCount > GR_COMBINER_MAX_WORLD_TRANSFORMS || groupTotal > GR_COMBINER_MAX_GROUPS) {
            LogWrite(LOG_TYPE_ERROR, "GrCombiner: a model takes at most %u world transforms and %u groups",
                     GR_COMBINER_MAX_WORLD_TRANSFORMS, GR_COMBINER_MAX_GROUPS);
            return false;
        }
        for (u32 g = 0, t = 0; g < list.groupCount; t += list.counts[g++]) {
            // BuildProgram has sections for one to four sources only, and a count of 0 would also
            // break the key arithmetic below.
            if (!list.counts[g] || list.counts[g] > MAX_GROUP_TRANSFORMS) {
                LogWrite(LOG_TYPE_ERROR, "GrCombiner: group %u of submodel %u reads %u transforms (1 to 4)", g, s,
                         list.counts[g]);
                return false;
            }
            for (u32 i = 0; i < list.counts[g]; ++i) {
                // Later passes use these indices unchecked. The geometry's own slot count is at
                // most worldCount, so this test covers them.
                if (list.transforms[t + i] >= list.slotCount) {
                    LogWrite(LOG_TYPE_ERROR, "GrCombiner: group %u of submodel %u reads transform %u of %u", g, s,
                             list.transforms[t + i], list.slotCount);
                    return false;
                }
            }
            transformTotal += list.counts[g];
        }
    }
    // Also catches a submodel count of 0. Update asserts that there is at least one group sphere.
    if (!groupTotal) {
        LogWrite(LOG_TYPE_ERROR, "GrCombiner: the geometries have no groups");
        return false;
    }

    // The extra last entry lets a group count be read as a difference: submodels of 3 and 2 groups
    // give 0, 3, 5.
    m_submodelOffset.SetCount(submodelCount + 1);
    m_submodelOffset[0] = 0;
    for (u32 s = 0; s < submodelCount; ++s)
        m_submodelOffset[s + 1] = m_submodelOffset[s] + GroupsOf(submodels[s]).groupCount;

    // Park each world transform in the slot of the group with the fewest transforms that
    // reads it, the highest such slot on a tie: that group's record is the last to read it.
    TFArray<u32> key(worldCount);
    m_worldToCombined.SetCount(worldCount);
    for (u32 w = 0; w < worldCount; ++w)
        key[w] = m_worldToCombined[w] = UNPARKED;
    for (u32 s = 0; s < submodelCount; ++s) {
        GroupList list = GroupsOf(submodels[s]);
        // Runs differ in length, so t adds up the counts: groups of 2, 1 and 3 transforms start at
        // 0, 2 and 3. c is the group's slot in the whole model.
        for (u32 g = 0, t = 0, c = m_submodelOffset[s]; g < list.groupCount; t += list.counts[g++], ++c) {
            // Single-transform groups in slots 2 and 5 get the keys 16777214 and 16777211, so the
            // later slot wins the tie.
            u32 groupKey = list.counts[g] * GROUP_KEY_UNIT - c;
            for (u32 i = 0; i < list.counts[g]; ++i) {
                u32 w = list.transforms[t + i];
                if (groupKey < key[w]) {
                    key[w] = groupKey;
                    m_worldToCombined[w] = c;
                }
            }
        }
    }

    // Only the lowest world transform parked in a slot keeps it; the others, and those
    // no group reads, get extra slots from the top down.
    TFArray<u32> lowestParked(groupTotal);
    for (u32 c = 0; c < groupTotal; ++c)
        lowestParked[c] = UNPARKED;
    // Walking down makes the last write to each slot the lowest transform parked there.
    for (u32 w = worldCount; w-- > 0;)
        if (m_worldToCombined[w] != UNPARKED)
            lowestParked[m_worldToCombined[w]] = w;
    // Example: a lone group reading {0, 1, 2} parks all three in slot 0. Transform 0 stays, 2
    // moves to slot 1 and 1 to slot 2.
    u32 next = groupTotal;
    u32 directCount = 0;
    for (u32 w = worldCount; w-- > 0;) {
        // Such a key comes from a single-transform group. That group reads nothing else, so no
        // other transform can be parked in its slot.
        if (key[w] <= GROUP_KEY_UNIT)
            ++directCount;
        else if (m_worldToCombined[w] == UNPARKED || lowestParked[m_worldToCombined[w]] < w)
            m_worldToCombined[w] = next++;
    }
    // Together these keep the unsigned word count below from wrapping.
    if (!ASSERT(directCount <= groupTotal) || !ASSERT(transformTotal >= groupTotal))
        return false;

    GrMatrix identity;
    identity.Identity();
    m_combinedTransform.SetCount(next);
    for (u32 c = 0; c < next; ++c)
        m_combinedTransform[c] = identity;
    m_worldTransform.SetCount(worldCount);
    for (u32 w = 0; w < worldCount; ++w)
        m_worldTransform[w] = identity;

    // Each record takes one word for dest and one per source, and each section one end word; a
    // direct placement saves its two words. The example at Build gives 2 + 3 + 4 - 2 = 7.
    m_instruction.SetCount(groupTotal + transformTotal + 4 - 2 * directCount);
    if (!BuildProgram(submodelCount, submodels))
        return false;

    m_combinedBound.GrowCount(groupTotal, true);  // flags 0: local bounds
    m_combinedTransformedBound.SetCount(groupTotal);
    for (u32 s = 0; s < submodelCount; ++s) {
        const GrSubmodel& submodel = submodels[s];
        u32 offset = m_submodelOffset[s];
        // Geoset bounds are computed once, here. A dynaset is linked as well, so that Update can
        // fetch its current bound.
        if (submodel.geoset) {
            submodel.geoset->CalcGroupBounds(&m_combinedBound[offset]);
        } else {
            submodel.dynaset->GetGroupBounds(&m_combinedBound[offset]);
            m_dynasetToBound.Add({submodel.dynaset, offset});
        }
    }
    // While every slot is identity the local spheres are also the world spheres, so
    // GetTransformedBounds has values before the first Update.
    for (u32 c = 0; c < groupTotal; ++c) {
        const GrBound& b = m_combinedBound[c];
        m_combinedTransformedBound[c] = {b.m_center.x, b.m_center.y, b.m_center.z, b.m_sphereRadius};
    }
    m_combinedDirty = 1;
    return true;
}

// Writes the sections from four sources down to one, with groups in slot order inside each. The
// parking in Build depends on exactly this order: a record may overwrite its slot only once no
// later record reads the transform parked there.
bool GrCombiner::BuildProgram(u32 submodelCount, const GrSubmodel* submodels) {
    u32 at = 0;
    const u32 wordCount = m_instruction.Count();
    for (u32 k = MAX_GROUP_TRANSFORMS; k >= 1; --k) {
        for (u32 s = 0; s < submodelCount; ++s) {
            GroupList list = GroupsOf(submodels[s]);
            for (u32 g = 0, t = 0, c = m_submodelOffset[s]; g < list.groupCount; t += list.counts[g++], ++c) {
                if (list.counts[g] != k)
                    continue;
                // RunProgram's initial copy already puts the transform in this slot.
                if (k == 1 && m_worldToCombined[list.transforms[t]] == c)
                    continue;  // a direct placement
                // The strict comparison leaves room for the section's end word after the record.
                if (!ASSERT(at + k + 1 < wordCount))
                    return false;
                m_instruction[at++] = c;
                for (u32 i = 0; i < k; ++i)
                    m_instruction[at++] = m_worldToCombined[list.transforms[t + i]];
            }
        }
        if (!ASSERT(at < wordCount))
            return false;
        m_instruction[at++] = GR_COMBINER_END;
    }
    // A shorter program would mean that Build's direct count and the skip above disagree.
    return ASSERT(at == wordCount);
}

void GrCombiner::RunProgram() {
    GrMatrix* slot = m_combinedTransform.Ptr();
    const u32* target = m_worldToCombined.Ptr();
    const GrMatrix* world = m_worldTransform.Ptr();
    // Build gives each world transform a different slot, so the copies cannot collide. Group slots
    // not filled here are written by their own record.
    for (u32 w = 0, count = m_worldToCombined.Count(); w < count; ++w)
        slot[target[w]] = world[w];
    const u32* word = m_instruction.Ptr();
    word = RunMeans<4>(slot, word);
    word = RunMeans<3>(slot, word);
    word = RunMeans<2>(slot, word);
    // A transform read by any single-transform group is parked in such a group's slot, so these
    // sources are direct placements that no record overwrites.
    for (; *word != GR_COMBINER_END; word += 2)
        slot[word[0]] = slot[word[1]];
}

// Hot: runs for every changed model every frame. No allocation, no searching.
void GrCombiner::Update(u32 submodelCount, GrSubmodel* submodels, u32 fileId) {
    // The first check catches a combiner without a successful Build, the second a submodel list of
    // another length.
    if (!ASSERT(m_combinedTransformedBound.Count()) || !ASSERT(submodelCount + 1 == m_submodelOffset.Count()))
        return;
    if (m_combinedDirty) {
        m_combinedDirty = 0;
        RunProgram();
        // SetWorldTransforms does not check flags, so an all-ones word can come in that way, and
        // the OR passes it on to every mean that reads it. It is only reported; the update
        // continues.
        for (u32 c = m_combinedTransform.Count(); c-- > 0;) {
            if (m_combinedTransform[c].m_flags == GR_COMBINER_UNSET)
                LogWrite(LOG_TYPE_ERROR, "Unset transform %u of %u on model 0x%x", c, m_combinedTransform.Count(),
                         fileId);
        }
    }
    GrBound* bound = m_combinedBound.Ptr();
    // Runs even when no transform changed, because a dynaset's bound can change by itself; this is
    // why NeedsUpdate stays true while links exist.
    for (u32 i = 0; i < m_dynasetToBound.Count(); ++i)
        bound[m_dynasetToBound[i].bound] = m_dynasetToBound[i].dynaset->m_bound;

    const GrMatrix* slot = m_combinedTransform.Ptr();
    Coord4f* spheres = m_combinedTransformedBound.Ptr();
    // Group c owns slot c, so the bound count also keeps the loop out of the extra slots.
    for (u32 c = m_combinedBound.Count(); c-- > 0;) {
        const GrBound& b = bound[c];
        Coord4f& sphere = spheres[c];
        sphere = {b.m_center.x, b.m_center.y, b.m_center.z, b.m_sphereRadius};
        if (b.m_flags)
            continue;  // already in world space
        const GrMatrix& m = slot[c];
        if (!(m.m_flags & (GR_MATRIX_ROTATE | GR_MATRIX_SCALE))) {
            sphere.x += m.At(0, 3);
            sphere.y += m.At(1, 3);
            sphere.z += m.At(2, 3);
        } else {
            Coord3f center = m.TransformPoint(b.m_center);
            sphere = {center.x, center.y, center.z, b.m_sphereRadius * m.GetMaxScale()};
        }
    }

    const u32* submodelOffset = m_submodelOffset.Ptr();
    for (u32 s = 0; s < submodelCount; ++s) {
        GrSubmodel& submodel = submodels[s];
        u32 offset = submodelOffset[s];
        u32 count = submodelOffset[s + 1] - offset;
        const GrMatrix& m = slot[offset];
        // Several groups need a common bound, and rotation or scale would change the box, so those
        // cases are rebuilt from the world spheres instead.
        if (count == 1 && !(m.m_flags & (GR_MATRIX_ROTATE | GR_MATRIX_SCALE))) {
            // A translated box keeps its extent.
            submodel.bound = bound[offset];
            // A flagged bound is in world space, and adding the translation would shift it twice.
            if (!submodel.bound.m_flags) {
                submodel.bound.m_center.x += m.At(0, 3);
                submodel.bound.m_center.y += m.At(1, 3);
                submodel.bound.m_center.z += m.At(2, 3);
            }
        } else {
            submodel.bound.SetFromBounds(count, spheres + offset);
        }
        const GrBound& b = submodel.bound;
        // Bits from the previous update must go first, as the tests below only set them. A box
        // from z -1 to 3 gets both bits, while one from -3 to 0 gets only FLAG_Z_BELOW.
        submodel.flags &= ~(GrSubmodel::FLAG_Z_BELOW | GrSubmodel::FLAG_Z_ABOVE);
        if (b.m_center.z - b.m_boxExtent.z <= 0.0f)
            submodel.flags |= GrSubmodel::FLAG_Z_BELOW;
        if (b.m_center.z + b.m_boxExtent.z > 0.0f)
            submodel.flags |= GrSubmodel::FLAG_Z_ABOVE;
    }
}

// A refused matrix leaves the earlier transform in place and does not mark the combiner dirty.
bool GrCombiner::SetWorldTransform(u32 index, const GrMatrix& m, u32 fileId) {
    if (index >= m_worldTransform.Count()) {
        LogWrite(LOG_TYPE_ERROR, "World transform %u of a model with %u", index, m_worldTransform.Count());
        return false;
    }
    if (!GrCombinerCheckWorldTransform(m, index, fileId))
        return false;
    m_worldTransform[index] = m;
    m_combinedDirty = 1;
    return true;
}

void GrCombiner::SetWorldTransforms(u32 count, const GrMatrix* matrices) {
    if (count > m_worldTransform.Count())
        count = m_worldTransform.Count();
    // The copy is skipped for a count of 0, but the combiner is still marked dirty.
    if (count)
        memcpy(m_worldTransform.Ptr(), matrices, count * sizeof(GrMatrix));
    m_combinedDirty = 1;
}

void GrCombiner::SetWorldTransforms4x4(u32 count, const Matrix4x4f* matrices) {
    if (count > m_worldTransform.Count())
        count = m_worldTransform.Count();
    for (u32 w = 0; w < count; ++w) {
        // Elements 3, 7, 11 and 15 are dropped, so only an affine matrix converts without loss;
        // the translation in 12 to 14 becomes the fourth column.
        const float* m = matrices[w].m;
        // Column i of the row-vector matrix is row i of ours.
        m_worldTransform[w].FromRows({m[0], m[4], m[8], m[12]}, {m[1], m[5], m[9], m[13]},
                                     {m[2], m[6], m[10], m[14]});
    }
    m_combinedDirty = 1;
}

bool GrCombiner::ResetWorldTransform(u32 index) {
    if (index >= m_worldTransform.Count()) {
        LogWrite(LOG_TYPE_ERROR, "World transform %u of a model with %u", index, m_worldTransform.Count());
        return false;
    }
    m_worldTransform[index].Identity();
    m_combinedDirty = 1;
    return true;
}

void GrCombiner::GetWorldTransforms(TFArray<GrMatrix>* array) const { *array = m_worldTransform; }

// The pointer leads into an array that Build resizes, so it must not be kept across a Build.
const GrMatrix* GrCombiner::GetWorldTransform(u32 index) const {
    if (index >= m_worldTransform.Count()) {
        LogWrite(LOG_TYPE_ERROR, "World transform %u of a model with %u", index, m_worldTransform.Count());
        return nullptr;
    }
    return &m_worldTransform[index];
}

// Answers the result of the last program run; a transform set since then is not included until
// Update.
bool GrCombiner::GetSubmodelTransforms(u32 submodel, u32* count, const GrMatrix** transforms) const {
    if (!ASSERT(submodel + 1 < m_submodelOffset.Count()))
        return false;
    u32 offset = m_submodelOffset[submodel];
    *count = m_submodelOffset[submodel + 1] - offset;
    // The bound count equals the group count, so the range cannot reach into the extra slots.
    if (!ASSERT(offset + *count <= m_combinedBound.Count()))
        return false;
    *transforms = &m_combinedTransform[offset];
    return true;
}

void GrCombiner::GetTransformedBounds(u32* count, const Coord4f** spheres) const {
    *count = m_combinedTransformedBound.Count();
    *spheres = m_combinedTransformedBound.Ptr();
}

void GrCombiner::ReportInvalid(u32 submodelCount, const GrSubmodel* submodels, u32 instruction, u32 fileId) {
    const u32 count = m_instruction.Count();
    LogWrite(LOG_TYPE_ERROR, "GrCombiner: Invalid combine instruction at %u of %u for model 0x%x", instruction, count,
             fileId);
    constexpr u32 SHOWN = 8;
    const bool all = count < SHOWN;
    u32 first = all ? 0 : instruction;
    // The window is cut at the program's end: instruction 5 of 12 shows words 5 to 11.
    u32 end = all ? count : (first + SHOWN < count ? first + SHOWN : count);
    // Each word prints as eight hex digits and a space, with one more element for the terminator.
    wchar line[SHOWN * 9 + 1] = {};
    for (u32 i = first; i < end; ++i) {
        u32 used = StrLen(line);
        StrPrintf(line + used, arrsize(line) - used, u"%08x ", m_instruction[i]);
    }
    LogWrite(LOG_TYPE_ERROR, u"GrCombiner: %s%s", all ? u"All instructions: " : u"Instructions: ", line);
    // Rewrites the words in place from the slot layout Build left, so the submodels must be the
    // ones it was given.
    BuildProgram(submodelCount, submodels);
}
