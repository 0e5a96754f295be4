// The position vertex the OpenSubdiv anchors interpolate (Far::PrimvarRefiner's
// vertex interface).
#pragma once

struct OsdVertex {
    void Clear(void* = nullptr) { x = y = z = 0.0f; }
    void AddWithWeight(const OsdVertex& source, float weight) {
        x += weight * source.x;
        y += weight * source.y;
        z += weight * source.z;
    }
    float x, y, z;
};
