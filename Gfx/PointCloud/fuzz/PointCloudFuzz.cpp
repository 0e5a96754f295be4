// Reads arbitrary bytes as a point-cloud file, then builds both trees over what loaded
// and queries them: no value from the file may reach an assertion or a fault, and what
// Load accepts must keep the trees' sorts well defined.

#include <cstddef>
#include <cstdint>

#include "Gfx/PointCloud/PointCloud.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000 || !size)
        return 0;
    IPointCloud* cloud = PointCloudCreate();
    cloud->AddPoint({1, 2, 3}, {0, 0, 1}, 1.0f, 0);
    if (cloud->LoadMemory(u32(size), data) && cloud->GetPointCount() <= 2048) {
        volatile float sink = 0.0f;
        const Coord3f receiver = {0.5f, -0.25f, 0.0f};
        IPointBSP* tree = PointBspCreate(cloud);
        u32 nearest = tree->GetNearestPoint(receiver);
        if (nearest != POINT_NONE) {
            Coord3f position;
            cloud->GetPoint(nearest, &position, nullptr, nullptr, nullptr);
            sink = sink + position.x;
        }
        tree->Release();
        IPointHierarchy* hierarchy = PointHierarchyCreate(cloud);
        Coord3f irradiance;
        sink = sink + hierarchy->ComputeOcclusion(receiver, {0, 0, 1}, 4.0f);
        sink = sink + hierarchy->ComputeIrradiance(&irradiance, receiver, {0, 1, 0}, 4.0f)->x;
        hierarchy->Release();
        sink = sink + float(cloud->IsInside(receiver));
        TFArray<u8> image;
        cloud->SaveMemory(&image);
    }
    cloud->Release();
    return 0;
}
