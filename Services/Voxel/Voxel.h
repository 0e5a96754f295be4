// Voxel grids: a dense 3D array of bytes used as a density field. 0 is empty, 255 full;
// the surface lies at level 128 and a voxel is solid when its top bit is set.
//
// A grid is a (dims, bytes) pair with no class of its own: x·y·z bytes in one MemAlloc
// block, owned by whoever holds the grid; cell (i, j, k) is byte (k·y + j)·x + i and sits
// at the point (i, j, k) of voxel-index space (no half-voxel offset, no transform).
//
// Every call here takes a valid grid: each dimension at least 1 and x·y·z below
// MAX_ALLOC (VoxelDimsValid). Grids read from files are checked before they are handed
// out. Scripting thread only; VoxelTriangulate shares one process-wide edge cache, so
// one triangulation runs at a time.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

struct VoxelDims {
    u32 x, y, z;
};

// x·y·z, in 64 bits so that no product wraps.
inline u64 VoxelCount(const VoxelDims& dims) { return u64(dims.x) * dims.y * dims.z; }
// Every dimension at least 1 and x·y·z below MAX_ALLOC.
bool VoxelDimsValid(const VoxelDims& dims);
// A new zero-filled block of x·y·z bytes (the dims must be valid).
u8* VoxelAlloc(const VoxelDims& dims);

// ---- Files ----------------------------------------------------------------------------
// A "VOXL" pack holding chunk "VOXL" version 0 ({dims, voxels}), stored as the pack
// image or, when that is smaller, as a u32 image size followed by the compressed image.
// Only paths ending in ".voxel" (any ASCII case) pass VoxelSave and VoxelLoad.
bool VoxelHasExtension(const wchar* path);

// Writes beside the path and renames over it, so a failed write leaves an older file as
// it was; false with an Error line when the file could not be written.
bool VoxelWrite(const wchar* path, const VoxelDims& dims, const u8* voxels);
// VoxelWrite after the extension check (false, and nothing logged, for another extension).
bool VoxelSave(const wchar* path, const VoxelDims& dims, const u8* voxels);
// The file image VoxelWrite stores, appended to out.
void VoxelWriteMemory(const VoxelDims& dims, const u8* voxels, TFArray<u8>* out);
// A new block owned by the caller and its dims; null with dims (0, 0, 0) when the file
// cannot be opened (nothing logged) or its content is refused (one Error line).
u8* VoxelRead(const wchar* path, VoxelDims* dims);
// VoxelRead after the extension check (null, nothing logged, for another extension).
u8* VoxelLoad(const wchar* path, VoxelDims* dims);
// VoxelRead of a file's content. Refused: a stated image size at or above MAX_ALLOC or a
// stream that does not restore exactly it; no "VOXL" version-0 chunk; x·y·z of 0, at or
// above MAX_ALLOC or unequal to the stored voxel count.
u8* VoxelReadMemory(u32 bytes, const void* data, VoxelDims* dims);

// ---- Stamps, box edits, mixing and filters --------------------------------------------
enum VoxelMixMode : u32 {
    MIX_ADD = 0,         // min(255, d + s)
    MIX_ADD_SMOOTH = 1,  // min(255, d + s - d·s/255)
    MIX_MODULATE = 2,    // d·s/255
    MIX_REPLACE = 3,     // s
    MIX_SUBTRACT = 4,    // max(0, d - s)
    MIX_MODE_COUNT = 5,
};
enum VoxelTest : u32 {
    TEST_ALL = 0,  // every voxel of the box equals the value (an empty box: true)
    TEST_ANY = 1,  // some voxel equals it (an empty box: false)
    TEST_COUNT = 2,
};

// Stamps visit the cells lo <= i < hi per axis with lo = clamp(floor(c - 1.5r), 0, n - 1)
// and hi = clamp(ceil(c + 1.5r), 0, n - 1): the last layer of an axis is never stamped.
// Each radius must be non-zero and not NaN (negative radii give an empty region).
// Ellipsoid: adds floor((255 - 255·min(d², 1)²)·strength), clamped to 0..255.
void VoxelAddBall(const VoxelDims& dims, u8* voxels, const Coord3f& centre, const Coord3f& radii, float strength);
// Box shell: m = largest (c - p)²/r² per axis; adds floor((255 - 255·min((1 - m)², 1))·
// strength): 0 at the centre, 255·strength on the box's surface, 0 again at m = 2.
void VoxelAddBox(const VoxelDims& dims, u8* voxels, const Coord3f& centre, const Coord3f& halfSizes,
                 float strength);

// Integer boxes: minimum <= i < maximum per axis, both clamped to [0, n].
void VoxelBoxIncrement(const VoxelDims& dims, u8* voxels, const i32 minimum[3], const i32 maximum[3], u32 amount);
void VoxelBoxSet(const VoxelDims& dims, u8* voxels, const i32 minimum[3], const i32 maximum[3], u32 value);
// test is a VoxelTest (asserted).
bool VoxelBoxTest(const VoxelDims& dims, const u8* voxels, const i32 minimum[3], const i32 maximum[3], u32 test,
                  u32 value);

// Source voxel p lands on destination voxel p + offset, where that lies inside the
// destination; mode is a VoxelMixMode (asserted).
void VoxelMix(const VoxelDims& sourceDims, const u8* source, const VoxelDims& destDims, u8* dest,
              const i32 offset[3], u32 mode);

// Separable box filter of 2r + 1 voxels per axis, wrapping at the borders, truncated.
// dest must not overlap source.
void VoxelBlur(const VoxelDims& dims, const u8* source, u8* dest, u32 radius);
// Interior voxels only (the border of dest is not written): (2·centre + 6 neighbours) / 8.
void VoxelSmooth(const VoxelDims& dims, const u8* source, u8* dest);
// Interior voxels only: min(255, centre + 6 neighbours).
void VoxelDilate(const VoxelDims& dims, const u8* source, u8* dest);
// destDims must be sourceDims / 2 per axis (asserted); each voxel the rounded mean of
// its eight source voxels.
void VoxelDownsample(const VoxelDims& sourceDims, const u8* source, const VoxelDims& destDims, u8* dest);

// ---- Sampling, ray marching and rasterisation ------------------------------------------
// Trilinear value at a point, clamped to the grid, floored.
u32 VoxelSample(const VoxelDims& dims, const u8* voxels, const Coord3f& point);
// Unit vector from the grid's centre (dims / 2) towards the cell; zero at the centre.
Coord3f VoxelRadialDirection(const VoxelDims& dims, const u32 cell[3]);
// A displacement for VoxelDistort. Its context is the grid's dims rather than an opaque
// pointer: the one displacement in use (VoxelRadialDirection) needs nothing else.
typedef Coord3f (*VoxelDisplaceFunc)(const VoxelDims& dims, const u32 cell[3]);
// dest = the source sampled at p + displace(p)·amount (a zero displacement copies).
void VoxelDistort(const VoxelDims& dims, const u8* source, u8* dest, VoxelDisplaceFunc displace, float amount);
// Marches unit steps from start towards end: the fraction of the segment before the step
// that met the first solid voxel, 0 when the start is solid, -1 when none is met (or the
// segment has zero length). Both points must be finite.
float VoxelIntersect(const VoxelDims& dims, const u8* voxels, const Coord3f& start, const Coord3f& end);
// Writes value into the cells the triangle covers, splitting it until each piece lies
// within half a voxel of its centroid. Pieces wholly outside the grid are dropped at
// once, so work follows the part inside and a non-finite triangle writes nothing.
void VoxelRasterizeTriangle(const VoxelDims& dims, u8* voxels, const Coord3f& p0, const Coord3f& p1,
                            const Coord3f& p2, u8 value);
// Rasterises every whole triangle of indices after transforming its corners by matrix.
// False, with nothing written, when an index is past vertexCount or a transformed
// corner is not finite.
bool VoxelRasterizeMesh(const VoxelDims& dims, u8* voxels, const Coord3f* positions, u32 vertexCount,
                        const u16* indices, u32 indexCount, const Matrix4x3f& matrix, u8 value);

// ---- Surface extraction -------------------------------------------------------------------
// Vertices per piece after which VoxelTriangulate stops (a cell adds at most 12).
constexpr u32 VOXEL_VERTEX_LIMIT = 65520;

// The classic marching-cubes triangle table: per cube index (bit i set when corner i is
// below 128) up to five triangles of edge numbers, ended by -1.
extern const i8 VoxelTriangleTable[256][16];
// Corner offsets (dx, dy, dz) and the two corners of each edge.
extern const u8 VoxelCornerOffset[8][3];
extern const u8 VoxelEdgeCorner[12][2];

// Level-128 surface by marching cubes over the cells 1 ... n - 3 of each axis, into
// positions (voxel-index space), normals (minus the gradient, not normalised) and 16-bit
// indices, all emptied first. cursor: the cell to start from; on return the cell the
// next piece starts from (whose triangles end this piece and begin the next) or the
// dims when the grid is done. A null cursor starts at (1, 1, 1). Either way a piece
// stops after the cell that brings it to VOXEL_VERTEX_LIMIT vertices.
void VoxelTriangulate(const VoxelDims& dims, const u8* voxels, TFArray<Coord3f>* positions, TFArray<Coord3f>* normals,
                      TFArray<u16>* indices, u32* cursor);

// ---- Interior cover -----------------------------------------------------------------------
// The space a closed mesh encloses, as axis-aligned boxes. The bounds are sampled on a
// grid of cells (one byte each, index (k·y + j)·x + i), cell (i, j, k) standing for the
// point min + (i, j, k)·spacing (its corner). Floods step from cell to cell among the 26
// neighbours as long as the segment between their points is not blocked.

// Cell marks.
constexpr u8 VOXEL_INTERIOR_OUTSIDE = 0xFF;
constexpr u8 VOXEL_INTERIOR_CENTRE = 1;

// True when the segment from a to b is blocked (crosses the surface).
typedef bool (*VoxelSegmentTest)(void* context, const Coord3f& a, const Coord3f& b);

// The cell grid of the bounds: ceil((max - min) / spacing) per axis, 0 on an axis of no
// extent (or a reversed or NaN one). False when spacing is not above 0, a bound is not
// finite or the grid would hold MAX_ALLOC cells or more.
bool VoxelInteriorDims(const Coord3f& min, const Coord3f& max, float spacing, VoxelDims* dims);
// The cell holding point: floor((point - min) / spacing) per axis, kept within two cells
// of the grid (a cell further out reaches no cell of the grid either way).
void VoxelInteriorCell(const Coord3f& point, const Coord3f& min, float spacing, const VoxelDims& dims, i32 cell[3]);

// Depth-first flood from start (which may lie outside the grid and is itself not marked):
// each popped cell tries its neighbours, dz outermost and dx innermost; a neighbour
// inside the grid that does not hold mark yet, reached by an unblocked segment, gets mark
// and is pushed. A later flood with another mark re-marks the cells it reaches.
void VoxelInteriorFlood(const i32 start[3], VoxelSegmentTest test, void* context, const Coord3f& min, float spacing,
                        const VoxelDims& dims, u8* grid, u8 mark);
// Covers the cells holding mark that are reachable from start with boxes grown greedily
// (a face moves out while its outside layer stays in the grid, holds no -mark cell and
// some mark cell); each box is appended as its minimum and maximum corner (min + cell ·
// spacing, maximum exclusive) and its cells are cleared. The pending cells are shuffled
// after each box by a CRandom seeded with 0, so equal input gives equal boxes.
void VoxelInteriorBoxes(const i32 start[3], const Coord3f& min, float spacing, const VoxelDims& dims, u8* grid, u8 mark,
                        TFArray<Coord3f>* out);
// Profiles itself into "interior.perf" (1 ms, 262144 bytes) unless the profiler already
// runs (then one Error line, no file); floods with the outside mark from beyond the
// grid's border (points one spacing outside the bounds) and from each seed, then from
// centre with the centre mark (or, when the outside reached the centre, takes every
// unreached cell as inside), and covers the inside cells with boxes appended to out,
// those reachable from centre first. A grid without cells appends nothing. False, nothing done, when VoxelInteriorDims
// refuses the bounds.
bool VoxelCalculateInterior(const Coord3f& max, const Coord3f& min, VoxelSegmentTest test, void* context,
                            const Coord3f& centre, u32 seedCount, const Coord3f* seeds, float spacing,
                            TFArray<Coord3f>* out);
