// The interior cover: floods over a grid of cells and boxes grown over the reached cells.
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/PerfProfile/PerfProfile.h"
#include "Services/Random/Random.h"
#include "Services/Voxel/VoxelInternal.h"

namespace {

constexpr u32 INTERIOR_PROFILE_MS = 1;
constexpr u32 INTERIOR_PROFILE_BYTES = 262144;
constexpr wchar INTERIOR_PROFILE_FILE[] = u"interior.perf";

struct Cell {
    i32 c[3];
};

i32 DimOf(const VoxelDims& dims, unsigned a) { return i32(VoxelAxis(dims, a)); }

bool Inside(const VoxelDims& dims, const i32 c[3]) {
    for (unsigned a = 0; a < 3; ++a)
        if (c[a] < 0 || c[a] >= DimOf(dims, a))
            return false;
    return true;
}

size_t IndexOf(const VoxelDims& dims, const i32 c[3]) { return VoxelIndex(dims, u32(c[0]), u32(c[1]), u32(c[2])); }

Coord3f PointOf(const Coord3f& min, float spacing, const i32 c[3]) {
    return {min.x + float(c[0]) * spacing, min.y + float(c[1]) * spacing, min.z + float(c[2]) * spacing};
}

// The layer just outside face f of the box [lo, hi): -1 rejected (a cell outside the
// grid or holding -mark), 1 accepted (some cell holds mark), 0 neither.
int LayerState(const VoxelDims& dims, const u8* grid, const i32 lo[3], const i32 hi[3], unsigned f, u8 mark) {
    const unsigned a = f % 3, u = (a + 1) % 3, v = (a + 2) % 3;
    i32 n[3];
    n[a] = f < 3 ? hi[a] : lo[a] - 1;
    if (n[a] < 0 || n[a] >= DimOf(dims, a))
        return -1;
    const u8 negated = u8(0u - mark);  // 1 and 0xFF are each other's negation
    bool marked = false;
    for (n[v] = lo[v]; n[v] < hi[v]; ++n[v])
        for (n[u] = lo[u]; n[u] < hi[u]; ++n[u]) {
            const u8 value = grid[IndexOf(dims, n)];
            if (value == negated)
                return -1;
            marked |= value == mark;
        }
    return marked ? 1 : 0;
}

}  // namespace

bool VoxelInteriorDims(const Coord3f& min, const Coord3f& max, float spacing, VoxelDims* dims) {
    *dims = {0, 0, 0};
    if (!(spacing > 0.0f) || !std::isfinite(spacing) || !VoxelIsFinite(min) || !VoxelIsFinite(max))
        return false;
    double count = 1.0;
    for (unsigned a = 0; a < 3; ++a) {
        const double cells = std::ceil((double(VoxelAxis(max, a)) - double(VoxelAxis(min, a))) / double(spacing));
        const double n = cells > 0.0 ? cells : 0.0;
        if (n >= double(MAX_ALLOC))
            return false;
        (&dims->x)[a] = u32(n);
        count *= n;
    }
    if (count >= double(MAX_ALLOC)) {
        *dims = {0, 0, 0};
        return false;
    }
    return true;
}

void VoxelInteriorCell(const Coord3f& point, const Coord3f& min, float spacing, const VoxelDims& dims, i32 cell[3]) {
    for (unsigned a = 0; a < 3; ++a) {
        const double c = std::floor((double(VoxelAxis(point, a)) - double(VoxelAxis(min, a))) / double(spacing));
        const double high = double(DimOf(dims, a)) + 1.0;
        cell[a] = !(c >= -2.0) ? -2 : c > high ? i32(high) : i32(c);
    }
}

namespace {

// Floods on from the cells on the stack (already marked): each popped cell tries its
// neighbours, dz outermost and dx innermost.
void FloodStack(TFArray<Cell>* stack, VoxelSegmentTest test, void* context, const Coord3f& min, float spacing,
                const VoxelDims& dims, u8* grid, u8 mark) {
    while (stack->Count()) {
        const Cell c = stack->Pop();
        const Coord3f p = PointOf(min, spacing, c.c);
        for (i32 dz = -1; dz <= 1; ++dz)
            for (i32 dy = -1; dy <= 1; ++dy)
                for (i32 dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy && !dz)
                        continue;
                    const Cell n = {{c.c[0] + dx, c.c[1] + dy, c.c[2] + dz}};
                    if (!Inside(dims, n.c))
                        continue;
                    u8& value = grid[IndexOf(dims, n.c)];
                    if (value == mark || test(context, p, PointOf(min, spacing, n.c)))
                        continue;
                    value = mark;
                    stack->Add(n);
                }
    }
}

// The outside flood from beyond the grid's border: every border cell reached by an
// unblocked segment from a point one spacing outside the bounds across its border face
// gets the outside mark, and the flood goes on from those cells. Those points lie
// outside the mesh's bounds, so what they reach is outside the mesh wherever it lies.
void FloodFromBorder(VoxelSegmentTest test, void* context, const Coord3f& min, const Coord3f& max, float spacing,
                     const VoxelDims& dims, u8* grid) {
    TFArray<Cell> stack;
    Cell c;
    for (c.c[2] = 0; c.c[2] < DimOf(dims, 2); ++c.c[2])
        for (c.c[1] = 0; c.c[1] < DimOf(dims, 1); ++c.c[1])
            for (c.c[0] = 0; c.c[0] < DimOf(dims, 0); ++c.c[0]) {
                u8& value = grid[IndexOf(dims, c.c)];
                const Coord3f p = PointOf(min, spacing, c.c);
                for (unsigned a = 0; a < 3 && value != VOXEL_INTERIOR_OUTSIDE; ++a)
                    for (int side = 0; side < 2 && value != VOXEL_INTERIOR_OUTSIDE; ++side) {
                        if (c.c[a] != (side ? DimOf(dims, a) - 1 : 0))
                            continue;
                        Coord3f beyond = p;
                        (&beyond.x)[a] = side ? VoxelAxis(max, a) + spacing : VoxelAxis(min, a) - spacing;
                        if (!test(context, beyond, p)) {
                            value = VOXEL_INTERIOR_OUTSIDE;
                            stack.Add(c);
                        }
                    }
            }
    FloodStack(&stack, test, context, min, spacing, dims, grid, VOXEL_INTERIOR_OUTSIDE);
}

}  // namespace

void VoxelInteriorFlood(const i32 start[3], VoxelSegmentTest test, void* context, const Coord3f& min, float spacing,
                        const VoxelDims& dims, u8* grid, u8 mark) {
    TFArray<Cell> stack;
    stack.Add({{start[0], start[1], start[2]}});
    FloodStack(&stack, test, context, min, spacing, dims, grid, mark);
}

void VoxelInteriorBoxes(const i32 start[3], const Coord3f& min, float spacing, const VoxelDims& dims, u8* grid, u8 mark,
                        TFArray<Coord3f>* out) {
    CRandom random;
    random.Seed(0);
    TFArray<Cell> stack;
    stack.Add({{start[0], start[1], start[2]}});
    while (stack.Count()) {
        const Cell cell = stack.Pop();
        if (!Inside(dims, cell.c) || grid[IndexOf(dims, cell.c)] != mark)
            continue;
        i32 lo[3] = {cell.c[0], cell.c[1], cell.c[2]};
        i32 hi[3] = {cell.c[0] + 1, cell.c[1] + 1, cell.c[2] + 1};
        for (bool grew = true; grew;) {
            grew = false;
            for (unsigned f = 0; f < 6; ++f) {
                if (LayerState(dims, grid, lo, hi, f, mark) <= 0)
                    continue;
                if (f < 3)
                    ++hi[f];
                else
                    --lo[f - 3];
                grew = true;
            }
        }
        out->Add(PointOf(min, spacing, lo));
        out->Add(PointOf(min, spacing, hi));

        i32 n[3];
        for (n[2] = lo[2] - 1; n[2] <= hi[2]; ++n[2])
            for (n[1] = lo[1] - 1; n[1] <= hi[1]; ++n[1])
                for (n[0] = lo[0] - 1; n[0] <= hi[0]; ++n[0]) {
                    if (!Inside(dims, n))
                        continue;
                    u8& value = grid[IndexOf(dims, n)];
                    const bool inBox = n[0] >= lo[0] && n[0] < hi[0] && n[1] >= lo[1] && n[1] < hi[1] &&
                                       n[2] >= lo[2] && n[2] < hi[2];
                    if (inBox)
                        value = 0;
                    else if (value == mark)
                        stack.Add({{n[0], n[1], n[2]}});
                }
        const unsigned size = stack.Count();
        for (unsigned i = 0; i < size; ++i) {
            const unsigned j = random.NextInt() % size;
            const Cell swap = stack[i];
            stack[i] = stack[j];
            stack[j] = swap;
        }
    }
}

bool VoxelCalculateInterior(const Coord3f& max, const Coord3f& min, VoxelSegmentTest test, void* context,
                            const Coord3f& centre, u32 seedCount, const Coord3f* seeds, float spacing,
                            TFArray<Coord3f>* out) {
    VoxelDims dims;
    if (!VoxelInteriorDims(min, max, spacing, &dims))
        return false;
    // A script that profiles on its own keeps its profile; this call then writes none.
    const bool profiling = !PerfProfileActive();
    if (profiling)
        PerfProfileStart(INTERIOR_PROFILE_MS, INTERIOR_PROFILE_BYTES);
    else
        LogWrite(LOG_TYPE_ERROR, "VoxelCalculateInterior - the profiler already runs; no '%S' is written",
                 INTERIOR_PROFILE_FILE);

    if (VoxelCount(dims)) {
        u8* grid = VoxelAlloc(dims);
        i32 cell[3];
        FloodFromBorder(test, context, min, max, spacing, dims, grid);
        i32 centreCell[3];
        VoxelInteriorCell(centre, min, spacing, dims, centreCell);
        const bool centreOutside =
            Inside(dims, centreCell) && grid[IndexOf(dims, centreCell)] == VOXEL_INTERIOR_OUTSIDE;
        for (u32 s = 0; s < seedCount; ++s) {
            VoxelInteriorCell(seeds[s], min, spacing, dims, cell);
            VoxelInteriorFlood(cell, test, context, min, spacing, dims, grid, VOXEL_INTERIOR_OUTSIDE);
        }
        const size_t count = VoxelCount(dims);
        if (centreOutside) {
            // The centre lies outside (in a torus's hole): the inside is every cell the
            // outside did not reach.
            for (size_t i = 0; i < count; ++i)
                if (!grid[i])
                    grid[i] = VOXEL_INTERIOR_CENTRE;
        } else {
            VoxelInteriorFlood(centreCell, test, context, min, spacing, dims, grid, VOXEL_INTERIOR_CENTRE);
        }
        VoxelInteriorBoxes(centreCell, min, spacing, dims, grid, VOXEL_INTERIOR_CENTRE, out);
        // Parts of the inside the centre's cells do not reach (the ring of a torus).
        for (cell[2] = 0; cell[2] < DimOf(dims, 2); ++cell[2])
            for (cell[1] = 0; cell[1] < DimOf(dims, 1); ++cell[1])
                for (cell[0] = 0; cell[0] < DimOf(dims, 0); ++cell[0])
                    if (grid[IndexOf(dims, cell)] == VOXEL_INTERIOR_CENTRE)
                        VoxelInteriorBoxes(cell, min, spacing, dims, grid, VOXEL_INTERIOR_CENTRE, out);
        MemFree(grid);
    }

    // Stopped first: the rings stay for the save, and no sampling signal lands in the
    // middle of writing the file.
    if (profiling) {
        PerfProfileStop();
        if (!PerfProfileSave(INTERIOR_PROFILE_FILE))
            LogWrite(LOG_TYPE_ERROR, "VoxelCalculateInterior - '%S' could not be written", INTERIOR_PROFILE_FILE);
    }
    return true;
}
