/*
 * Holds a cloud of oriented, coloured disks in four parallel arrays and answers ray and inside
 * queries by scanning them linearly. One index names the same disk in each array, so adding and
 * loading must change the four together and keep the bounds in step. Loading runs from file to
 * memory image to pack chunk, and the cloud's contents are replaced only after the whole record
 * has passed validation; saving runs the other way. The free functions at the end supply the tree
 * builder with sortable copies of the positions and with the split of a range about its median
 * item.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Platform/Common/Log.h"
#include "Gfx/PointCloud/PointCloudInternal.h"
#include "Services/File/File.h"
#include "Services/File/FileReplace.h"

namespace NPointCloud {
namespace {

// The entries stand in the order in which SaveMemory fills PointCloudData, so the table and the
// struct have to change together.
constexpr PackTypeDef POINT_CLOUD_DATA[] = {
    {PACK_TYPE_VARIABLE_ARRAY, "position", PackTypeFloat3, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "normal", PackTypeFloat3, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "radius", PackTypeFloat, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "color", PackTypeByte4, 0},
    {PACK_TYPE_END, "PointCloudData", nullptr, 32},
};

// The rays IsInside casts, in order.
constexpr Coord3f POINT_CLOUD_INSIDE_RAYS[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

constexpr PackChunkVersion POINT_CLOUD_VERSIONS[] = {{POINT_CLOUD_DATA, nullptr, 0}};
constexpr PackChunkTable POINT_CLOUD_CHUNKS[] = {{POINT_CLOUD_CHUNK_ID, 1, POINT_CLOUD_VERSIONS}};

// False with an Error line when the record breaks the cloud's invariants: the four
// counts must be equal and every position, normal and radius finite (the trees sort on
// the positions).
bool RecordValid(const PointCloudData& record) {
    // The position count is the reference for the other three. A record with no points passes, and
    // loading it empties the cloud.
    const u32 n = record.position.count;
    if (record.normal.count != n || record.radius.count != n || record.color.count != n) {
        LogWrite(LOG_TYPE_ERROR,
                 "PointCloud::Load - the arrays differ in length (%u positions, %u normals, %u radii, %u colours)", n,
                 record.normal.count, record.radius.count, record.color.count);
        return false;
    }
    // Colours are not checked, since any 32-bit value is a usable colour. The scan stops at the
    // first bad point, so one line is logged per rejected record.
    for (u32 i = 0; i < n; ++i) {
        if (!MathIsFinite(record.position.data[i]) || !MathIsFinite(record.normal.data[i]) ||
            !std::isfinite(record.radius.data[i])) {
            LogWrite(LOG_TYPE_ERROR, "PointCloud::Load - point %u is not finite", i);
            return false;
        }
    }
    return true;
}

class CPointCloud : public TRefCounted<IPointCloud> {
public:
    // Extend grows the box from its current state, so it has to be cleared before the first point
    // arrives.
    CPointCloud() { m_bounds.Clear(); }

    void AddPoint(const Coord3f& position, const Coord3f& normal, float radius, u32 color) override {
        ASSERT(MathIsUnitVector(normal, POINT_CLOUD_NORMAL_TOLERANCE));
        m_position.Add(position);
        m_normal.Add(normal);
        m_radius.Add(radius);
        m_color.Add(color);
        m_bounds.Extend(position);
    }

    // Appends the other cloud's disks after the present ones, keeping their order.
    void AddPoints(IPointCloud* other) override {
        // Both counts are read before the arrays grow. When a cloud of 3 disks is added to itself,
        // c and n are 3: disks 0 to 2 are read and 3 to 5 written.
        const u32 n = other->GetPointCount();
        const u32 c = m_position.Count();
        m_position.SetCount(c + n);
        m_normal.SetCount(c + n);
        m_radius.SetCount(c + n);
        m_color.SetCount(c + n);
        // Reading disk i of this very cloud is safe: it lies below c.
        for (u32 i = 0; i < n; ++i) {
            other->GetPoint(i, &m_position[c + i], &m_normal[c + i], &m_radius[c + i], &m_color[c + i]);
            m_bounds.Extend(m_position[c + i]);
        }
    }

    void GetBounds(Coord3f* min, Coord3f* max) const override {
        *min = m_bounds.min;
        *max = m_bounds.max;
    }

    u32 GetPointCount() const override { return m_position.Count(); }

    // Each output may be null when the caller does not need it. An index out of range leaves the
    // outputs untouched.
    void GetPoint(u32 index, Coord3f* position, Coord3f* normal, float* radius, u32* color) const override {
        if (!ASSERT(index < m_position.Count()))
            return;
        if (position)
            *position = m_position[index];
        if (normal)
            *normal = m_normal[index];
        if (radius)
            *radius = m_radius[index];
        if (color)
            *color = m_color[index];
    }

    // The pointer leads into the cloud's own array, so fetch it again after adding or loading
    // points.
    const Coord3f* GetPositions() const override { return m_position.Ptr(); }

    // Lets the first disk hit along each of six axis directions vote, and needs a strict majority
    // for inside.
    bool IsInside(const Coord3f& point) const override {
        if (!m_position.Count())
            return false;
        int votes = 0;  // inside minus outside
        for (const Coord3f& ray : POINT_CLOUD_INSIDE_RAYS) {
            float distance;
            u32 hit;
            // A ray that meets no disk casts no vote, so gaps in the surface weaken the result
            // without deciding it.
            if (!Intersect(point, ray, INFINITY, &distance, &hit))
                continue;
            // A normal pointing along the ray means the disk is seen from behind, hence from
            // inside. From the origin, a disk at (2, 0, 0) with normal (1, 0, 0) gives a dot
            // product of 2 and a vote of +1.
            votes += Dot(m_normal[hit], m_position[hit] - point) >= 0.0f ? 1 : -1;
        }
        // A tie, such as three votes each way or no hits, counts as outside.
        return votes > 0;
    }

    // Finds the nearest disk by testing every one. Distances are in multiples of direction's
    // length, and maxDistance itself is excluded. On a miss dist and hitIndex are not written.
    bool Intersect(const Coord3f& origin, const Coord3f& direction, float maxDistance, float* dist,
                   u32* hitIndex) const override {
        if (!ASSERT(dist) || !ASSERT(hitIndex))
            return false;
        float best = maxDistance;
        u32 hit = POINT_NONE;
        const u32 n = m_position.Count();
        for (u32 i = 0; i < n; ++i) {
            const Coord3f& p = m_position[i];
            const Coord3f& normal = m_normal[i];
            // The plane through p with this normal: p = (0, 0, 5) and normal (0, 0, 1) give (0, 0,
            // 1, -5), which a ray from the origin along +z meets at t = 5.
            const Coord4f plane = {normal.x, normal.y, normal.z, -Dot(p, normal)};
            float t;
            // The negated comparisons also reject a NaN t. As t must be strictly below best, the
            // lower index wins among disks hit at equal distance.
            if (!MathIntersectRayPlane(origin, direction, plane, &t) || !(t >= 0.0f) || !(t < best))
                continue;
            if (MathMagnitudeSq(p - (origin + direction * t)) <= m_radius[i] * m_radius[i]) {
                best = t;
                hit = i;
            }
        }
        if (hit == POINT_NONE)
            return false;
        *dist = best;
        *hitIndex = hit;
        return true;
    }

    bool Load(const wchar* path) override {
        bool loaded = false;
        // The callback returns true even when parsing fails; that outcome travels in loaded, apart
        // from the read error reported below.
        if (!FileUseData(path, FILE_OPEN_READ | FILE_OPEN_SHARED, [&](const void* data, u32 bytes) {
                loaded = LoadMemory(bytes, data);
                return true;
            }))
            LogWrite(LOG_TYPE_ERROR, "PointCloud::Load - '%S' cannot be read", path);
        return loaded;
    }

    bool LoadMemory(u32 bytes, const void* data) override {
        IPackFile* pack = PackFileCreateOfType("PointCloud::Load", POINT_CLOUD_FILE_TYPE, bytes, data);
        // LoadPack releases the pack on success and failure alike, so it must not be used after
        // this call.
        return pack && LoadPack(pack);
    }

    bool Save(const wchar* path) const override {
        TFArray<u8> image;
        SaveMemory(&image);
        return FileReplaceOrLog("PointCloud::Save", path, image.Ptr(), image.Count());
    }

    void SaveMemory(TFArray<u8>* out) const override {
        // The record refers to the cloud's arrays directly, so they must not change until the pack
        // has been saved.
        PointCloudData record = {
            {m_position.Count(), m_position.Ptr()},
            {m_normal.Count(), m_normal.Ptr()},
            {m_radius.Count(), m_radius.Ptr()},
            {m_color.Count(), m_color.Ptr()},
        };
        IPackFile* pack = PackFileCreate(POINT_CLOUD_FILE_TYPE);
        pack->SetChunk(POINT_CLOUD_CHUNK_ID, POINT_CLOUD_CHUNK_VERSION, POINT_CLOUD_DATA, &record);
        out->SetCount(0);
        pack->Save(out);
        pack->Release();
    }

private:
    // Takes the disks of the pack's "PNTS" chunk and releases the pack.
    bool LoadPack(IPackFile* pack) {
        bool loaded = false;
        TFArray<u32> ids;
        pack->GetChunkIds(&ids);
        const u32* idsBegin = ids.Ptr();
        const u32* idsEnd = idsBegin + ids.Count();
        if (std::find(idsBegin, idsEnd, POINT_CLOUD_CHUNK_ID) == idsEnd) {
            LogWrite(LOG_TYPE_ERROR, "PointCloud::Load - the file has no 'PNTS' chunk");
        } else {
            // A chunk of another version, or one that does not match the record, is
            // dropped by the pack, which logs why.
            pack->ApplyFilters(1, POINT_CLOUD_CHUNKS, nullptr);
            if (const auto* record =
                    FindChunk<PointCloudData>(pack, POINT_CLOUD_CHUNK_ID, POINT_CLOUD_CHUNK_VERSION)) {
                // Validation comes before Take, so a rejected record leaves the existing disks and
                // bounds as they were.
                loaded = RecordValid(*record);
                if (loaded)
                    Take(*record);
                pack->UnlockChunk(POINT_CLOUD_CHUNK_ID);
            }
        }
        pack->Release();
        return loaded;
    }

    // Replaces the whole cloud. It relies on RecordValid having found the four counts equal.
    void Take(const PointCloudData& record) {
        m_position.Copy(record.position.data, record.position.count);
        m_normal.Copy(record.normal.data, record.normal.count);
        m_radius.Copy(record.radius.data, record.radius.count);
        m_color.Copy(record.color.data, record.color.count);
        m_bounds.Clear();
        for (u32 i = 0; i < m_position.Count(); ++i)
            m_bounds.Extend(m_position[i]);
    }

    // Encloses the disk centres only; the radii are not added, so a disk's rim can reach beyond
    // it.
    Box3f m_bounds;
    TFArray<Coord3f> m_position;
    TFArray<Coord3f> m_normal;
    TFArray<float> m_radius;
    TFArray<u32> m_color;  // 0xAARRGGBB
};

}  // namespace

const PackTypeDef* const PointCloudDataType = POINT_CLOUD_DATA;

// Pairs each position with its cloud index, so that the items can be reordered and still name
// their point.
void PointSortItems(const IPointCloud* cloud, TFArray<PointSortItem>* items) {
    const u32 n = cloud->GetPointCount();
    const Coord3f* positions = cloud->GetPositions();
    items->SetCount(n);
    for (u32 i = 0; i < n; ++i)
        (*items)[i] = {positions[i], i};
}

// Reorders items[begin, end) so that the median lands at mid, and returns the axis used. With
// coordinates 4, 1, 3 on that axis and mid = begin + 1, 3 lands at mid, 1 before it and 4 after.
// Items equal to the median may fall on either side.
unsigned PointMedianSplit(PointSortItem* items, u32 begin, u32 end, u32 mid) {
    Box3f box;
    box.Clear();
    for (u32 i = begin; i < end; ++i)
        box.Extend(items[i].position);
    const unsigned axis = MathLargestAxis(box);
    // Only the item at mid and the sides it parts matter to the trees, so a selection
    // serves where a full sort would give the same tree in O(n log n) more time.
    std::nth_element(items + begin, items + mid, items + end, [axis](const PointSortItem& a, const PointSortItem& b) {
        return Axis(a.position, axis) < Axis(b.position, axis);
    });
    return axis;
}

}  // namespace NPointCloud

unsigned MathLargestAxis(const Box3f& box) {
    return MathDominantAxis(box.max - box.min);
}

// Compares magnitudes, so signs do not matter: (-4, 1, 2) gives 0.
unsigned MathDominantAxis(const Coord3f& v) {
    const float x = fabsf(v.x), y = fabsf(v.y), z = fabsf(v.z);
    if (x > y && x > z)
        return 0;
    if (y > x && y > z)
        return 1;
    return 2;
}

// The caller receives one reference and must release it.
IPointCloud* PointCloudCreate() {
    IPointCloud* cloud = new NPointCloud::CPointCloud;
    cloud->AddRef();
    return cloud;
}
