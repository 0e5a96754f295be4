// The texture tests' fixture: Error and Perf lines captured, the texture callbacks in
// the back ends' table, one device record so that releases can be read from its queue 0,
// and every handle made through Keep closed at the end, after which no 2D texture data
// may be left alive.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/GrDevice.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/GrQueue.h"
#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/tests/GrTestBytes.h"

namespace textest {

inline std::vector<std::u16string> s_errors;
inline std::vector<std::u16string> s_perf;

inline void Capture(int severity, const wchar* text) {
    if (severity == LOG_TYPE_ERROR)
        s_errors.push_back(text);
    else if (severity == LOG_TYPE_PERF)
        s_perf.push_back(text);
}

// An 8-bit pattern of ARGB 8888 texels: the value of texel (x, y) of level 0.
inline u32 Texel(u32 x, u32 y) { return 0xFF000000u | (x * 16 & 0xFF) << 16 | (y * 16 & 0xFF) << 8 | ((x ^ y) * 8 & 0xFF); }

// What a back end reads of a texture.
struct Desc {
    Coord2u dims;
    u32 levels;
    u32 flags;
    int format;
};

inline Desc Describe(CIGrTexture* texture) {
    Desc desc{};
    IGrTextureGetData(texture)->GetInfo(&desc.dims, &desc.levels, &desc.flags);
    desc.format = IGrTextureGetData(texture)->GetFormat();
    return desc;
}

// The rounded box mean of the four level-0 texels of the 2 x 2 block at (x, y), per byte:
// texel (x, y) of level 1 of a generated chain.
inline u32 BoxMean(u32 x, u32 y) {
    u32 result = 0;
    for (u32 shift = 0; shift < 32; shift += 8) {
        u32 sum = 0;
        for (u32 t : {Texel(2 * x, 2 * y), Texel(2 * x + 1, 2 * y), Texel(2 * x, 2 * y + 1), Texel(2 * x + 1, 2 * y + 1)})
            sum += (t >> shift) & 0xFF;
        result |= ((sum + 2) / 4) << shift;
    }
    return result;
}

class GrTexTest : public testing::Test {
protected:
    void SetUp() override {
        s_errors.clear();
        s_perf.clear();
        LogAddCallback(Capture);
        GrPerfStartup();
        GrTextureStartup();
        m_device = std::make_unique<CIGrDeviceQueues>(GR_INTERFACE_BUILT_IN);
    }
    void TearDown() override {
        for (HGrTexture texture : m_handles)
            HandleClose(texture);
        EXPECT_EQ(IGrTexture2dGetCount(), 0u) << "texture data left alive";
        GrIdDeviceFree(DeviceId());
        m_device.reset();
        GrPerfShutdown();
        LogRemoveCallback(Capture);
    }

    HGrTexture Keep(HGrTexture texture) {
        if (texture)
            m_handles.push_back(texture);
        return texture;
    }
    static CIGrTexture* Ptr(HGrTexture texture) {
        return static_cast<CIGrTexture*>(HandleGetObject(texture, GR_TEXTURE_KEY));
    }
    static CIGrTexture2dData* Data(HGrTexture texture) {
        return static_cast<CIGrTexture2dData*>(IGrTextureGetData(Ptr(texture)));
    }
    u32 DeviceId() const { return u32(m_device->GetId()); }
    // The back end of the device made its copy of the texture.
    void MarkCreated(HGrTexture texture) { GrIdMarkCreated(DeviceId(), DDI_ID_TEXTURE, IGrTextureGetId(Ptr(texture))); }
    // Queue 0 of the device since the last call.
    Bytes TakeReleases() {
        TFArray<u8>& q = m_device->m_queue[0];
        Bytes bytes(q.Ptr(), q.Ptr() + q.Count());
        q.SetCount(0);
        return bytes;
    }
    static Bytes ReleaseOf(HGrTexture texture) {
        return Words({16, DDI_CMD_RELEASE_ID, DDI_ID_TEXTURE, u32(IGrTextureGetId(Ptr(texture)))});
    }

    // A full-chain-sized ARGB 8888 block of dims holding Texel in level 0 only.
    static ImgBits Pattern(const Coord2u& dims, u32 levels = 0) {
        ImgBits bits = ImgMemAlloc(GR_FORMAT_ARGB_8888, dims, levels, nullptr);
        auto* level0 = static_cast<u32*>(bits[0]);
        for (u32 y = 0; y < dims.y; ++y)
            for (u32 x = 0; x < dims.x; ++x)
                level0[y * dims.x + x] = Texel(x, y);
        return bits;
    }

    std::unique_ptr<CIGrDeviceQueues> m_device;
    std::vector<HGrTexture> m_handles;
};

}  // namespace textest
