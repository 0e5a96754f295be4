// The frustum and camera tests' fixture: the device fixture with the frustum cache
// started, one device, and fresh projection and view levels that are popped at the end.
// Closing the device (the cache's last user) destroys every spare frustum, so a test
// that leaves one behind fails the cache's exit check.
#pragma once

#include "Engine/Gr/GrFrustum.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"

namespace grtest {

class GrFrustumTest : public GrDeviceTest {
protected:
    void SetUp() override {
        GrDeviceTest::SetUp();
        GrFrustumStartup();
        for (unsigned t : {GR_TRANSFORM_PROJECTION, GR_TRANSFORM_VIEW}) {
            ASSERT_TRUE(GrTransformPush(t));
            ASSERT_TRUE(GrTransformIdentity(t));
        }
        if (m_withDevice) {
            ASSERT_TRUE(Create());
        }
    }
    void TearDown() override {
        for (unsigned t : {GR_TRANSFORM_PROJECTION, GR_TRANSFORM_VIEW})
            EXPECT_TRUE(GrTransformPop(t, 1));
        GrDeviceTest::TearDown();
        IGrTransformSetFrustumReleaseHook(nullptr);
        IGrDeviceCallbacks().DdiTransformGetView = nullptr;
    }

    // A symmetric perspective of the square (-1, -1, 1, 1) at the depth.
    static void Perspective(float depth) {
        ASSERT_TRUE(GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-1.0f, -1.0f, 1.0f, 1.0f}, depth));
    }
    static void LookAt(const Coord3f& eye, const Coord3f& target, const Coord3f& up) {
        ASSERT_TRUE(GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, up));
    }
    static bool IsSpare(const CIGrFrustum* f) { return f->GetId() == DDI_INVALID_ID && f->m_spareLink.IsLinked(); }

    bool m_withDevice = true;
};

}  // namespace grtest
