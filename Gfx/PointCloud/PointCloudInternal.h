// What only the point-cloud files (and their tests) touch: the file record, the median
// split of the two trees, and the raster cube of the disk hierarchy.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Gfx/PointCloud/PointCloud.h"

namespace NPointCloud {

inline float Dot(const Coord3f& a, const Coord3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Axis(const Coord3f& v, unsigned axis) { return (&v.x)[axis]; }

// ---- The file record ---------------------------------------------------------------------
// An array in host layout, as the pack converts it.
template <class T>
struct PointCloudArray {
    u32 count;
    const T* data;
};

// The "PNTS" chunk's record in host layout (32 bytes in the file: four u32 counts and
// four 32-bit references).
struct PointCloudData {
    PointCloudArray<Coord3f> position;
    PointCloudArray<Coord3f> normal;
    PointCloudArray<float> radius;
    PointCloudArray<u32> color;
};
static_assert(sizeof(PointCloudData) == 64 && offsetof(PointCloudData, color) == 48);

extern const PackTypeDef* const PointCloudDataType;

// ---- Median split --------------------------------------------------------------------------
// A point as the trees' builds order it: its position beside its index in the cloud, so
// that the selections walk one flat array.
struct PointSortItem {
    Coord3f position;
    u32 point;
};

// One item per point of the cloud, in index order.
void PointSortItems(const IPointCloud* cloud, TFArray<PointSortItem>* items);
// Orders items[begin, end) (end - begin >= 2) about the item of rank mid on the largest
// axis of the positions' box: items[mid] is that item, those before it are not greater
// on the axis and those after it not smaller. Returns the axis. Equal coordinates fall in
// no defined order.
unsigned PointMedianSplit(PointSortItem* items, u32 begin, u32 end, u32 mid);

// ---- The raster cube ---------------------------------------------------------------------
constexpr unsigned RASTER_CUBE_FACES = 6;
constexpr unsigned RASTER_CUBE_SIZE = 16;  // texels across a face
constexpr unsigned RASTER_CUBE_TEXELS = RASTER_CUBE_FACES * RASTER_CUBE_SIZE * RASTER_CUBE_SIZE;
// A splat nearer than this along its dominant axis is dropped.
constexpr float RASTER_CUBE_NEAREST = 0.1f;

struct RasterSplat {
    float u, v;            // centre in face coordinates, -1 ... 1 across the face
    float red, green, blue;
    float size;            // area divided by depth (not depth squared)
    float depth;           // distance along the dominant axis
};
static_assert(sizeof(RasterSplat) == 28);

// The receiver's micro-buffer: six 16 x 16 faces of RGB texels, texel (face f, row y,
// column x) at (f * 16 + y) * 16 + x, and one splat list per face. Face f is the square
// N + u U + v V (u, v in -1 ... 1) of the face table in RasterCube.cpp. Lives for one
// query; about 18 KB.
class CRasterCube {
public:
    CRasterCube();

    // Adds the disk or cluster at offset v from the receiver to every face whose normal
    // points to its side, projected by the distance m along v's dominant axis (size
    // area / m); nothing when m < RASTER_CUBE_NEAREST.
    void AddSplat(const Coord3f& v, const Coord3f& color, float area);
    // Draws every face's splats in list order as squares of side sqrt(size) (later ones
    // overwrite), clipped to the face.
    void Rasterize();
    // The average texel colour: of every texel (weighted false), or weighted by
    // normal . (N + a U + b V) over the texels where that is positive (the direction is
    // not normalised; the outermost texels sit on the face border). Black when no texel
    // counts.
    Coord3f Integrate(const Coord3f& normal, bool weighted) const;

    const Coord3f& Texel(unsigned face, unsigned row, unsigned column) const {
        return m_texels[(face * RASTER_CUBE_SIZE + row) * RASTER_CUBE_SIZE + column];
    }
    const TFArray<RasterSplat>& Splats(unsigned face) const { return m_splats[face]; }

private:
    Coord3f m_texels[RASTER_CUBE_TEXELS];
    TFArray<RasterSplat> m_splats[RASTER_CUBE_FACES];
};

}  // namespace NPointCloud
