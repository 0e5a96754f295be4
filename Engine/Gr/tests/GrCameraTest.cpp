/*
 * Checks a camera's hold on its frustum and scene, its pass flags, and the view queries it answers
 * from the frustum. GrCameraSetFrustum takes the current frustum, which follows the transforms,
 * and later queries use the one held, so a changed view needs another call. Lifetimes are observed
 * through reference counts and frustum ids. The tests act through the handle and look at the
 * members through a raw pointer fetched once in SetUp.
 */
#include <gtest/gtest.h>

#include "Engine/Gr/GrCamera.h"
#include "Engine/Gr/tests/GrFrustumFixture.h"

namespace grtest {
namespace {

class GrCameraTest : public GrFrustumTest {
protected:
    void SetUp() override {
        GrFrustumTest::SetUp();
        m_camera = GrCameraCreate();
        m_ptr = IGrCameraGet(m_camera);
    }
    void TearDown() override {
        // The camera goes before the base is torn down, the reverse of SetUp. A test that closes
        // the camera itself must null m_camera, or the handle would be closed twice.
        HandleCloseSafe(m_camera);
        GrFrustumTest::TearDown();
    }

    HGrCamera m_camera = nullptr;
    // Borrowed from m_camera and dangling once that handle is closed.
    CIGrCamera* m_ptr = nullptr;
};

TEST_F(GrCameraTest, NewCameraHasEveryPassAndNothingToRender) {
    ASSERT_TRUE(m_ptr);
    EXPECT_EQ(m_ptr->m_scene, nullptr);
    EXPECT_EQ(m_ptr->m_frustum, nullptr);
    EXPECT_EQ(m_ptr->m_passFlags, 0xFFFFFFFFu);
    Matrix4x4f m;
    EXPECT_FALSE(GrCameraGetViewProjection(m_camera, &m));
    EXPECT_TRUE(ErrorSaid(u"IGrCameraGetViewProjection: frustum"));
    // False is also the proper answer for an eye below the plane, so only the error tells that the
    // frustum was absent.
    EXPECT_FALSE(GrCameraIsAboveZ(m_camera));
    EXPECT_TRUE(ErrorSaid(u"IGrCameraIsAboveZ: frustum"));
    EXPECT_FALSE(GrCameraSetPassFlags(nullptr, 0));
    EXPECT_TRUE(ErrorSaid(u"GrCameraSetPassFlags: cameraPtr"));
}

TEST_F(GrCameraTest, SettingTheFrustumAgainDestroysAFrustumOnlyTheCameraHeld) {
    ASSERT_TRUE(GrCameraSetFrustum(m_camera));
    CIGrFrustum* first = m_ptr->m_frustum;
    ASSERT_TRUE(first);
    i32 firstId = first->GetId();
    EXPECT_EQ(first->GetRefCount(), 2);  // the cache and the camera

    // Changing the view makes the cache drop its frustum, leaving the camera's reference as the
    // last one. The camera does not follow the change by itself.
    ASSERT_TRUE(GrTransformTranslate(GR_TRANSFORM_VIEW, {0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(first->GetId(), firstId);
    ASSERT_TRUE(GrCameraSetFrustum(m_camera));
    // The old frustum is gone by now, so first serves only as an address to compare. The id saved
    // while it lived is what proves its destruction.
    EXPECT_NE(m_ptr->m_frustum, first);
    EXPECT_EQ(m_ptr->m_frustum, IGrFrustumGetCurrent());
    EXPECT_FALSE(IGrIdExists(DDI_ID_FRUSTUM, firstId));

    // Setting the same frustum again keeps one reference.
    ASSERT_TRUE(GrCameraSetFrustum(m_camera));
    EXPECT_EQ(m_ptr->m_frustum->GetRefCount(), 2);
}

// The camera's frustum outlives the cache's last user and dies with the camera.
TEST_F(GrCameraTest, CameraKeepsItsFrustumAfterTheLastDevice) {
    ASSERT_TRUE(GrCameraSetFrustum(m_camera));
    i32 id = m_ptr->m_frustum->GetId();
    // The cache gives up its reference with the last device, so the count falls from 2 to 1.
    Close(m_devices.back());
    EXPECT_TRUE(IGrIdExists(DDI_ID_FRUSTUM, id));
    EXPECT_EQ(m_ptr->m_frustum->GetRefCount(), 1);
    HandleClose(m_camera);
    m_camera = nullptr;
    EXPECT_FALSE(IGrIdExists(DDI_ID_FRUSTUM, id));
    // Without a device there is no current frustum to take. The new camera is stored in m_camera
    // so that TearDown closes it, but m_ptr still points to the old one and must not be used from
    // here on.
    EXPECT_FALSE(GrCameraSetFrustum(m_camera = GrCameraCreate()));
    EXPECT_TRUE(ErrorSaid(u"IGrFrustumGetCurrent: IGrDeviceGetCount()"));
}

TEST_F(GrCameraTest, PassFlagsMayNotNameTheInternalBitsAlone) {
    // All bits set is accepted as a whole, although it includes the internal ones. 0xFFFFFFFE
    // lacks just one bit, so it loses that exception and is refused.
    const struct {
        u32 flags;
        bool accepted;
    } cases[] = {
        {0xFFFFFFFFu, true}, {0x1FFFFFFFu, true},  {0u, true},
        {0x80000000u, false}, {0x20000000u, false}, {0xFFFFFFFEu, false},
    };
    for (const auto& c : cases) {
        // A known value is set first, so that a refused call can be seen to leave the flags
        // unchanged.
        ASSERT_TRUE(GrCameraSetPassFlags(m_camera, 0x12345u));
        s_errors.clear();
        EXPECT_EQ(GrCameraSetPassFlags(m_camera, c.flags), c.accepted) << std::hex << c.flags;
        EXPECT_EQ(m_ptr->m_passFlags, c.accepted ? c.flags : 0x12345u) << std::hex << c.flags;
        EXPECT_EQ(s_errors.empty(), c.accepted);
    }
    // The list is cleared in each round, so this message comes from the last case, which is a
    // refused one.
    EXPECT_TRUE(ErrorSaid(u"GrCameraSetPassFlags: (flags == (unsigned)-1) || !(flags & GrSubmodelInfo::INTERNAL_FLAG_MASK)"));
}

TEST_F(GrCameraTest, SceneReferencesFollowTheCamera) {
    HGrScene a = GrSceneCreate(), b = GrSceneCreate();
    ASSERT_TRUE(GrCameraSetArea(m_camera, a));
    // One reference is the test's handle and the other the camera's. Setting another scene, null,
    // or closing the camera must each give the camera's one back.
    EXPECT_EQ(HandleGetRefCount(a), 2);
    ASSERT_TRUE(GrCameraSetArea(m_camera, b));
    EXPECT_EQ(HandleGetRefCount(a), 1);
    EXPECT_EQ(HandleGetRefCount(b), 2);
    ASSERT_TRUE(GrCameraSetArea(m_camera, nullptr));
    EXPECT_EQ(HandleGetRefCount(b), 1);
    ASSERT_TRUE(GrCameraSetArea(m_camera, a));
    HandleClose(m_camera);
    m_camera = nullptr;
    EXPECT_EQ(HandleGetRefCount(a), 1);
    HandleClose(a);
    HandleClose(b);
}

TEST_F(GrCameraTest, EyeSideAndViewProjectionComeFromTheFrustum) {
    Perspective(10.0f);
    for (float z : {5.0f, -5.0f}) {
        // Resets the view in each round, so that nothing of the previous eye is left in it.
        ASSERT_TRUE(GrTransformIdentity(GR_TRANSFORM_VIEW));
        LookAt({0.0f, 0.0f, z}, {0.0f, 10.0f, z}, {0.0f, 0.0f, 1.0f});
        ASSERT_TRUE(GrCameraSetFrustum(m_camera));
        EXPECT_EQ(GrCameraIsAboveZ(m_camera), z > 0.0f);
    }
    // A world point 4 ahead of the eye on the axis: centred, clip w 4.
    Matrix4x4f m;
    // The last round of the loop left the eye at z = -5, which is why the point below is at that
    // height.
    ASSERT_TRUE(GrCameraGetViewProjection(m_camera, &m));
    Coord3f p = {0.0f, 4.0f, -5.0f};
    float clip[4];
    // The point is a row vector with w = 1 multiplied from the left, so elements 12 to 15 hold the
    // translation. clip[2] is not checked, as depth also depends on the near and far planes.
    for (unsigned j = 0; j < 4; ++j)
        clip[j] = p.x * m[j] + p.y * m[4 + j] + p.z * m[8 + j] + m[12 + j];
    EXPECT_NEAR(clip[0], 0.0f, 1e-5f);
    EXPECT_NEAR(clip[1], 0.0f, 1e-5f);
    EXPECT_NEAR(clip[3], 4.0f, 1e-5f);
}

}  // namespace
}  // namespace grtest
