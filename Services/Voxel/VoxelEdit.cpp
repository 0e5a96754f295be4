// The grid edits: stamps, integer boxes, mixing and the filters.
#include <cmath>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Voxel/VoxelInternal.h"

namespace {

// Half-open cell ranges of a box on each axis; empty when any lo >= hi.
struct VoxelRange {
    // lo is inclusive and hi exclusive, in x, y, z order. StampRange and BoxRange keep both within
    // the grid, so the loops over a range need no further bounds checks.
    u32 lo[3], hi[3];

    bool Empty() const { return lo[0] >= hi[0] || lo[1] >= hi[1] || lo[2] >= hi[2]; }
};

// v clamped to [0, max]; NaN gives 0.
u32 ClampCell(float v, u32 max) {
    // The negated test catches NaN as well as negative values, because a comparison with NaN is
    // false.
    if (!(v >= 0.0f))
        return 0;
    // The limit is tested before the cast, since converting a float beyond the range of u32 is
    // undefined.
    return v >= float(max) ? max : u32(v);
}

// The cells a stamp visits: lo = clamp(floor(c - 1.5r), 0, n - 1) and
// hi = clamp(ceil(c + 1.5r), 0, n - 1), hi exclusive, so the last layer stays untouched.
VoxelRange StampRange(const VoxelDims& dims, const Coord3f& centre, const Coord3f& radii) {
    VoxelRange range;
    for (unsigned a = 0; a < 3; ++a) {
        const float c = VoxelAxis(centre, a), r = VoxelAxis(radii, a);
        // A reach of 1.5 radii holds the whole box shell, which fades to 0 about 1.41 radii out.
        // With n = 8 and r = 1, a centre of 4 gives cells 2 to 5 and a centre of 7 gives cells 5
        // and 6.
        range.lo[a] = ClampCell(floorf(c - 1.5f * r), VoxelAxis(dims, a) - 1);
        range.hi[a] = ClampCell(ceilf(c + 1.5f * r), VoxelAxis(dims, a) - 1);
    }
    return range;
}

// An integer box minimum <= i < maximum with both bounds clamped to [0, n].
VoxelRange BoxRange(const VoxelDims& dims, const i32 minimum[3], const i32 maximum[3]) {
    VoxelRange range;
    for (unsigned a = 0; a < 3; ++a) {
        // Held as i64 so that negative bounds compare correctly with the unsigned size. With n =
        // 8, bounds of -3 and 20 become 0 and 8.
        const i64 n = VoxelAxis(dims, a);
        range.lo[a] = u32(minimum[a] < 0 ? 0 : minimum[a] > n ? n : minimum[a]);
        range.hi[a] = u32(maximum[a] < 0 ? 0 : maximum[a] > n ? n : maximum[a]);
    }
    return range;
}

// voxel + floor(add), clamped to 0..255 (NaN adds nothing).
u8 AddClamped(u8 voxel, float add) {
    // floorf rounds downwards, so an add of 10.7 gives 10 but one of -0.5 takes off 1.
    const float sum = float(voxel) + floorf(add);
    if (!(sum == sum))
        return voxel;
    return sum <= 0.0f ? 0 : sum >= 255.0f ? 255 : u8(sum);
}

// Calls visit(byte, p) for every cell of the range, z outermost, x innermost.
template <class Visit>
void ForRange(const VoxelDims& dims, u8* voxels, const VoxelRange& range, Visit visit) {
    if (range.Empty())
        return;
    for (u32 k = range.lo[2]; k < range.hi[2]; ++k)
        for (u32 j = range.lo[1]; j < range.hi[1]; ++j) {
            u8* row = voxels + VoxelIndex(dims, 0, j, k);
            for (u32 i = range.lo[0]; i < range.hi[0]; ++i)
                visit(row[i], Coord3f{float(i), float(j), float(k)});
        }
}

u8 Mix(u32 d, u32 s, u32 mode) {
    switch (mode) {
    case MIX_ADD:
        return u8(d + s > 255 ? 255 : d + s);
    case MIX_ADD_SMOOTH: {
        // For d = 200 and s = 100 this gives 300 - 78 = 222, where MIX_ADD would saturate at 255.
        const u32 v = d + s - d * s / 255;
        return u8(v > 255 ? 255 : v);
    }
    case MIX_MODULATE:
        return u8(d * s / 255);
    case MIX_REPLACE:
        return u8(s);
    case MIX_SUBTRACT:
        return u8(d > s ? d - s : 0);
    }
    return u8(d);
}

// floor(s / d) by a multiply and a shift, exact while 255·d² < 2^40 (sums of at most
// 255·d): the blur's hot loops avoid a division per voxel.
struct Divider {
    // m is 2^40 / divisor rounded up. Rounded down it would miss exact multiples: for divisor 3
    // and s = 765 the shift would give 254 instead of 255. An m of 0 marks a divisor too large for
    // this, and operator() then divides.
    explicit Divider(u64 divisor) : d(divisor), m(divisor < DIVIDER_FAST ? ((u64(1) << 40) + divisor - 1) / divisor : 0) {}
    u64 operator()(u64 s) const { return m ? (s * m) >> 40 : s / d; }

    static constexpr u64 DIVIDER_FAST = 65536;
    u64 d, m;
};

// Blur along x: every row of n bytes, wrapping; sum of 2r + 1 voxels from x - r.
void BlurRows(const u8* source, u8* dest, u32 n, size_t rows, u32 r) {
    const u64 width = 2 * u64(r) + 1;
    const Divider divide(width);
    // A window wider than the row covers it more than once: cycles counts the full passes, rest
    // the cells left over. With n = 4 and r = 3 the width is 7, so cycles = 1, rest = 3 and first
    // = 1: the whole row once, then cells 1, 2 and 3.
    const u64 cycles = width / n, rest = width % n;
    const u32 first = u32((n - u64(r) % n) % n);  // (x - r) mod n at x = 0
    for (size_t row = 0; row < rows; ++row) {
        const u8* in = source + row * n;
        u8* out = dest + row * n;
        u64 total = 0, sum = 0;
        if (cycles)
            for (u32 i = 0; i < n; ++i)
                total += in[i];
        sum = total * cycles;
        for (u64 t = 0, i = first; t < rest; ++t, i = i + 1 == n ? 0 : i + 1)
            sum += in[i];
        // Moving the window on by one cell adds cell x + r + 1 and drops cell x - r, both modulo
        // n, so the cost per voxel does not grow with the radius.
        u32 leaving = first, entering = u32((u64(first) + width) % n);
        for (u32 x = 0; x < n; ++x) {
            // in and out must be separate blocks, because the running sum still reads cells of in
            // after the same positions of out have been written.
            out[x] = u8(divide(sum));
            sum += in[entering];
            sum -= in[leaving];
            entering = entering + 1 == n ? 0 : entering + 1;
            leaving = leaving + 1 == n ? 0 : leaving + 1;
        }
    }
}

// Blur along an outer axis: lines of n slices of `slice` contiguous bytes, `count` such
// blocks. Strips of slices are summed at once, so the inner loops run over contiguous
// bytes and the running sums stay in a fixed buffer.
void BlurSlices(const u8* source, u8* dest, u32 n, size_t slice, size_t count, u32 r) {
    // Each sum takes 8 bytes, so the buffer stays at 16 KB of stack however large a slice is.
    constexpr size_t STRIP = 2048;
    const u64 width = 2 * u64(r) + 1;
    const Divider divide(width);
    const u64 cycles = width / n, rest = width % n;
    const u32 first = u32((n - u64(r) % n) % n);
    u64 sum[STRIP];
    for (size_t block = 0; block < count; ++block)
        for (size_t e0 = 0; e0 < slice; e0 += STRIP) {
            // The last strip may be shorter: a slice of 5000 bytes is done as 2048, 2048 and 904.
            const size_t strip = slice - e0 < STRIP ? slice - e0 : STRIP;
            const u8* in = source + block * n * slice + e0;
            u8* out = dest + block * n * slice + e0;
            for (size_t e = 0; e < strip; ++e)
                sum[e] = 0;
            if (cycles) {
                for (u32 i = 0; i < n; ++i)
                    for (size_t e = 0; e < strip; ++e)
                        sum[e] += in[i * slice + e];
                for (size_t e = 0; e < strip; ++e)
                    sum[e] *= cycles;
            }
            for (u64 t = 0, i = first; t < rest; ++t, i = i + 1 == n ? 0 : i + 1)
                for (size_t e = 0; e < strip; ++e)
                    sum[e] += in[i * slice + e];
            u32 leaving = first, entering = u32((u64(first) + width) % n);
            for (u32 x = 0; x < n; ++x) {
                u8* o = out + x * slice;
                const u8* enter = in + entering * slice;
                const u8* leave = in + leaving * slice;
                for (size_t e = 0; e < strip; ++e) {
                    o[e] = u8(divide(sum[e]));
                    sum[e] = sum[e] + enter[e] - leave[e];
                }
                entering = entering + 1 == n ? 0 : entering + 1;
                leaving = leaving + 1 == n ? 0 : leaving + 1;
            }
        }
}

// Calls visit(index) for every interior voxel (1 <= i <= n - 2 on each axis).
template <class Visit>
void ForInterior(const VoxelDims& dims, Visit visit) {
    if (dims.x < 3 || dims.y < 3 || dims.z < 3)
        return;
    // Staying one cell off each border lets the visitors read all six neighbours without bounds
    // checks. A 4x4x4 grid has 8 interior voxels.
    for (u32 k = 1; k + 1 < dims.z; ++k)
        for (u32 j = 1; j + 1 < dims.y; ++j) {
            const size_t row = VoxelIndex(dims, 0, j, k);
            for (u32 i = 1; i + 1 < dims.x; ++i)
                visit(row + i);
        }
}

}  // namespace

void VoxelAddBall(const VoxelDims& dims, u8* voxels, const Coord3f& centre, const Coord3f& radii, float strength) {
    const Coord3f r2 = {radii.x * radii.x, radii.y * radii.y, radii.z * radii.z};
    ForRange(dims, voxels, StampRange(dims, centre, radii), [&](u8& voxel, const Coord3f& p) {
        const float dx = centre.x - p.x, dy = centre.y - p.y, dz = centre.z - p.z;
        // d2 is 1 on the ellipsoid's surface. With radius 2 and strength 1, a cell one step along
        // an axis has d2 = 0.25 and gains floor(255 - 255·0.0625) = 239.
        const float d2 = dx * dx / r2.x + dy * dy / r2.y + dz * dz / r2.z;
        // Cells of the range outside the ellipsoid get t = 1 and gain 0; without the upper limit
        // their amount would turn negative and erode them.
        const float t = d2 < 0.0f ? 0.0f : d2 > 1.0f ? 1.0f : d2;
        voxel = AddClamped(voxel, (255.0f - 255.0f * (t * t)) * strength);
    });
}

void VoxelAddBox(const VoxelDims& dims, u8* voxels, const Coord3f& centre, const Coord3f& halfSizes, float strength) {
    const Coord3f r2 = {halfSizes.x * halfSizes.x, halfSizes.y * halfSizes.y, halfSizes.z * halfSizes.z};
    ForRange(dims, voxels, StampRange(dims, centre, halfSizes), [&](u8& voxel, const Coord3f& p) {
        const float dx = centre.x - p.x, dy = centre.y - p.y, dz = centre.z - p.z;
        const float qx = fabsf(dx * dx / r2.x), qy = fabsf(dy * dy / r2.y), qz = fabsf(dz * dz / r2.z);
        const float qxy = qy > qx ? qy : qx;
        // The largest axis term decides, so cells of equal m form a box. With half-size 2 and
        // strength 1, one step from the centre gives m = 0.25 and adds 111; two steps give m = 1
        // and add 255.
        const float m = qxy > qz ? qxy : qz;
        const float w0 = (1.0f - m) * (1.0f - m);
        const float w = w0 > 1.0f ? 1.0f : w0;
        voxel = AddClamped(voxel, (255.0f - 255.0f * w) * strength);
    });
}

void VoxelBoxIncrement(const VoxelDims& dims, u8* voxels, const i32 minimum[3], const i32 maximum[3], u32 amount) {
    // The sum wraps modulo 256 instead of saturating as the stamps do: 250 + 10 gives 4.
    ForRange(dims, voxels, BoxRange(dims, minimum, maximum), [&](u8& voxel, const Coord3f&) { voxel = u8(voxel + amount); });
}

void VoxelBoxSet(const VoxelDims& dims, u8* voxels, const i32 minimum[3], const i32 maximum[3], u32 value) {
    const VoxelRange range = BoxRange(dims, minimum, maximum);
    // Without this test a reversed x range would make hi - lo wrap to a huge fill length.
    if (range.Empty())
        return;
    for (u32 k = range.lo[2]; k < range.hi[2]; ++k)
        for (u32 j = range.lo[1]; j < range.hi[1]; ++j)
            MemFill(voxels + VoxelIndex(dims, range.lo[0], j, k), int(value & 0xFF), range.hi[0] - range.lo[0]);
}

bool VoxelBoxTest(const VoxelDims& dims, const u8* voxels, const i32 minimum[3], const i32 maximum[3], u32 test,
                  u32 value) {
    if (test >= TEST_COUNT) {
        ASSERT_SWITCH(test);
        return false;
    }
    const VoxelRange range = BoxRange(dims, minimum, maximum);
    const bool all = test == TEST_ALL;
    if (range.Empty())
        return all;
    const u8 byte = u8(value);
    for (u32 k = range.lo[2]; k < range.hi[2]; ++k)
        for (u32 j = range.lo[1]; j < range.hi[1]; ++j) {
            const u8* row = voxels + VoxelIndex(dims, 0, j, k);
            // Stops at the first voxel that settles the answer: a differing byte makes TEST_ALL
            // false, an equal byte makes TEST_ANY true.
            for (u32 i = range.lo[0]; i < range.hi[0]; ++i)
                if ((row[i] == byte) != all)
                    return !all;
        }
    return all;
}

void VoxelMix(const VoxelDims& sourceDims, const u8* source, const VoxelDims& destDims, u8* dest, const i32 offset[3],
              u32 mode) {
    if (mode >= MIX_MODE_COUNT) {
        ASSERT_SWITCH(mix);
        return;
    }
    // Source cells p with 0 <= p + offset < the destination's size, per axis.
    u32 lo[3], hi[3];
    for (unsigned a = 0; a < 3; ++a) {
        // 64-bit values keep -o and d - o from overflowing. With a source of 5, a destination of 4
        // and an offset of -2, l = 2 and h = min(6, 5) = 5, so source cells 2 to 4 land on cells 0
        // to 2.
        const i64 o = offset[a], s = VoxelAxis(sourceDims, a), d = VoxelAxis(destDims, a);
        const i64 l = o < 0 ? -o : 0, h = d - o < s ? d - o : s;
        if (l >= h)
            return;
        lo[a] = u32(l);
        hi[a] = u32(h);
    }
    for (u32 k = lo[2]; k < hi[2]; ++k)
        for (u32 j = lo[1]; j < hi[1]; ++j) {
            const u8* in = source + VoxelIndex(sourceDims, 0, j, k);
            // offset[0] goes into the pointer so that one index i serves both rows.
            u8* out = dest + VoxelIndex(destDims, 0, u32(j + offset[1]), u32(k + offset[2])) + offset[0];
            for (u32 i = lo[0]; i < hi[0]; ++i)
                out[i] = Mix(out[i], in[i], mode);
        }
}

void VoxelBlur(const VoxelDims& dims, const u8* source, u8* dest, u32 radius) {
    const size_t plane = size_t(dims.x) * dims.y;
    if (!radius) {
        MemCopy(dest, source, plane * dims.z);
        return;
    }
    // The passes run source to dest, dest to temp and temp to dest, because none may work in
    // place. Each one truncates to bytes, so rounding losses add up over the axes.
    BlurRows(source, dest, dims.x, size_t(dims.y) * dims.z, radius);
    u8* temp = VoxelAlloc(dims);
    // Along y a slice is one row of x bytes and each z layer is a block; along z a slice is a
    // whole x·y plane and the grid is a single block.
    BlurSlices(dest, temp, dims.y, dims.x, dims.z, radius);
    BlurSlices(temp, dest, dims.z, plane, 1, radius);
    MemFree(temp);
}

void VoxelSmooth(const VoxelDims& dims, const u8* source, u8* dest) {
    const size_t sx = 1, sy = dims.x, sz = size_t(dims.x) * dims.y;
    ForInterior(dims, [&](size_t v) {
        // The sum is at most 8·255, so the quotient fits a byte: a centre of 100 among neighbours
        // of 50 gives 500 / 8 = 62.
        const u32 sum = 2u * source[v] + source[v - sx] + source[v + sx] + source[v - sy] + source[v + sy] +
                        source[v - sz] + source[v + sz];
        dest[v] = u8(sum / 8);
    });
}

void VoxelDilate(const VoxelDims& dims, const u8* source, u8* dest) {
    const size_t sx = 1, sy = dims.x, sz = size_t(dims.x) * dims.y;
    ForInterior(dims, [&](size_t v) {
        const u32 sum = u32(source[v]) + source[v - sx] + source[v + sx] + source[v - sy] + source[v + sy] +
                        source[v - sz] + source[v + sz];
        dest[v] = u8(sum > 255 ? 255 : sum);
    });
}

void VoxelDownsample(const VoxelDims& sourceDims, const u8* source, const VoxelDims& destDims, u8* dest) {
    if (destDims.x != sourceDims.x / 2 || destDims.y != sourceDims.y / 2 || destDims.z != sourceDims.z / 2) {
        ASSERT_TEXT("destDims == sourceDims / 2");
        return;
    }
    // An odd source size loses its last layer: 5 cells give 2, and layer 4 is not read.
    const size_t sy = sourceDims.x, sz = size_t(sourceDims.x) * sourceDims.y;
    for (u32 k = 0; k < destDims.z; ++k)
        for (u32 j = 0; j < destDims.y; ++j) {
            u8* out = dest + VoxelIndex(destDims, 0, j, k);
            const u8* in = source + VoxelIndex(sourceDims, 0, 2 * j, 2 * k);
            for (u32 i = 0; i < destDims.x; ++i) {
                const u8* c = in + 2 * i;
                const u32 sum = u32(c[0]) + c[1] + c[sy] + c[sy + 1] + c[sz] + c[sz + 1] + c[sz + sy] + c[sz + sy + 1];
                // Adding 4 rounds to nearest, halves upwards: a sum of 11 gives 1 and a sum of 12
                // gives 2.
                out[i] = u8((sum + 4) / 8);
            }
        }
}
