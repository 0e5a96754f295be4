/*
 * Sends light, fog, direction and clip-plane commands to context 1 and compares the values stored
 * there with ones worked out by hand. Lights, fog and directions are converted when the command
 * runs and are read straight from the context. Clip planes take two steps: the command stores
 * them, and they reach the device when applied, either at once on request or later through a
 * frustum change. Tests that look at the device call Attach first, since they read its state or
 * count its calls.
 */
#include <cmath>
#include <limits>

#include "Core/Platform/Linux/Standalone/Error.h"
#include "Engine/Gr/Dx9/tests/Dx9DeviceFixture.h"

namespace {

using namespace Platform;
using Dx9LightTest = Dx9DeviceFixture;

// The stored record is the type, the position, the colour and the ambient colour with their
// components reversed and a zero after each colour, then the near and far distances. Colour 0.1,
// 0.2, 0.3 is thus kept as 0.3, 0.2, 0.1. An infinite far distance is stored as the finite 1e19.
TEST_F(Dx9LightTest, ALightRecordReversesColoursAndCapsTheFarDistance) {
    GrDdiSetLight light{};
    light.slot = 31;
    light.lightType = 1;
    const float color[3] = {0.1f, 0.2f, 0.3f}, ambient[3] = {0.4f, 0.5f, 0.6f}, position[3] = {7, 8, 9};
    memcpy(light.color, color, sizeof(color));
    memcpy(light.ambient, ambient, sizeof(ambient));
    memcpy(light.position, position, sizeof(position));
    light.nearDistance = 2;
    light.farDistance = std::numeric_limits<float>::infinity();
    ASSERT_EQ(Buffer().Add(light).Run(1), DDI_OK);
    const float* v = context->lights[31].values;
    u32 type;
    // The type is kept as integer bits in a float slot, so it has to be copied out. A numeric
    // conversion of the float would not give 1.
    memcpy(&type, &v[0], 4);
    EXPECT_EQ(type, 1u);
    const float expected[13] = {7, 8, 9, 0.3f, 0.2f, 0.1f, 0, 0.6f, 0.5f, 0.4f, 0, 2, 1e19f};
    for (u32 i = 0; i < 13; ++i)
        EXPECT_EQ(v[i + 1], expected[i]) << i + 1;

    light.farDistance = 500;
    Buffer().Add(light).Run(1);
    // The second record overwrote the same slot, so v still points at the current values, and a
    // finite distance is stored unchanged.
    EXPECT_EQ(v[13], 500.0f);
}

// A range becomes scale = 1 / (end - start) and offset = -start x scale. For 10 to 30 that is 1 /
// 20 = 0.05 and -10 x 0.05 = -0.5. The range 5 to 5 would divide by zero, so its scale is 0 and
// its offset is -5 x 0, a negative zero.
TEST_F(Dx9LightTest, FogRangesBecomeScaleAndOffsetAndAnEmptyRangeScalesByZero) {
    GrDdiSetFog fog{};
    fog.mode = 3;
    fog.color0[0] = 0.5f;
    fog.color1[3] = 0.25f;
    fog.range0Start = 10;
    fog.range0End = 30;
    fog.range1Start = 5;
    fog.range1End = 5;
    fog.param = 0.75f;
    ASSERT_EQ(Buffer().Add(fog).Run(1), DDI_OK);
    EXPECT_EQ(context->hazeMode, 3u);
    EXPECT_EQ(context->fogColors[0], 0.5f);
    // The two colours lie one after the other, four floats each and in their given order, so
    // color1[3] lands at 4 + 3 = 7.
    EXPECT_EQ(context->fogColors[7], 0.25f);
    EXPECT_EQ(context->fogValue, 0.75f);
    EXPECT_FLOAT_EQ(context->fogScales[0], 0.05f);
    EXPECT_FLOAT_EQ(context->fogScales[1], -0.5f);
    EXPECT_EQ(context->fogScales[2], 0.0f);
    EXPECT_EQ(context->fogScales[3], 0.0f);
    // Negative zero compares equal to zero, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(context->fogScales[3]));
}

// The block is the raw vector in 0 to 2, its length in 3, the unit vector times the value in 4 to
// 6 and the value itself in 7. For (3, 4, 0) and 2 the length is 5, and the scaled parts are 3 / 5
// x 2 = 1.2 and 4 / 5 x 2 = 1.6.
TEST_F(Dx9LightTest, TheDirectionBlockHoldsRawLengthScaledUnitAndValue) {
    GrDdiSetDirection dir{};
    dir.x = 3;
    dir.y = 4;
    dir.scale = 2;
    ASSERT_EQ(Buffer().Add(dir).Run(1), DDI_OK);
    const float* d = context->direction;
    EXPECT_EQ(d[0], 3.0f);
    EXPECT_EQ(d[1], 4.0f);
    EXPECT_NEAR(d[3], 5.0f, 5.0f * 0.005f);  // the fast square root
    EXPECT_NEAR(d[4], 1.2f, 0.01f);
    EXPECT_NEAR(d[5], 1.6f, 0.01f);
    EXPECT_EQ(d[6], 0.0f);
    EXPECT_EQ(d[7], 2.0f);

    dir = {};
    dir.scale = 2;
    Buffer().Add(dir).Run(1);
    // A zero vector has no direction, and its scaled part must come out as zeros, not as the NaN
    // of 0 / 0. Index 7 stays out of the loop because it holds the value.
    for (u32 i = 0; i < 7; ++i)
        EXPECT_EQ(d[i], 0.0f) << i;

    // The scaled unit vector is the unit vector (each component over the stored length)
    // times the value, rounded in that order.
    const float cases[][4] = {{3, 4, 0, 2}, {1, 2, 3, 0.7f}, {-7.5f, 0.25f, 9, 3.3f}, {0.1f, -0.2f, 0.3f, 1.9f}};
    for (const auto& c : cases) {
        dir = {};
        dir.x = c[0];
        dir.y = c[1];
        dir.z = c[2];
        dir.scale = c[3];
        Buffer().Add(dir).Run(1);
        for (u32 i = 0; i < 3; ++i) {
            // Dividing by the stored length, not the exact one, puts the error of the fast root on
            // both sides, so the results can be compared exactly.
            const float unit = c[i] / d[3];
            EXPECT_EQ(d[4 + i], unit * c[3]) << c[0] << ", " << c[1] << ", " << c[2] << " x " << c[3] << " [" << i << "]";
        }
    }
}

// Builds one complete clip-plane command: the fixed head followed directly by the planes, with the
// header size covering both. Buffer is not used because the length depends on the number of
// planes.
struct ClipPlanes {
    std::vector<u8> bytes;
    ClipPlanes(u32 applyNow, std::initializer_list<GrDdiPlane> planes) {
        GrDdiSetClipPlanes head{};
        head.header = {u32(sizeof(head) + planes.size() * sizeof(GrDdiPlane)), DDI_CMD_SET_CLIP_PLANES};
        head.applyNow = applyNow;
        head.planeCount = u32(planes.size());
        bytes.resize(head.header.size);
        memcpy(bytes.data(), &head, sizeof(head));
        // An empty list may have a null begin pointer, which memcpy must not be given even for
        // zero bytes.
        if (planes.size())
            memcpy(bytes.data() + sizeof(head), planes.begin(), planes.size() * sizeof(GrDdiPlane));
    }
    i32 Run() const { return Dx9DdiEntry(1, u32(bytes.size()), bytes.data()); }
};

DWORD ClipEnable(IDirect3DDevice9* device) {
    // The start value differs from the masks expected in these tests (0, 1 and 3), so a read that
    // leaves it untouched cannot pass.
    DWORD value = 0xDEAD;
    device->GetRenderState(D3DRS_CLIPPLANEENABLE, &value);
    return value;
}

TEST_F(Dx9LightTest, ClipPlanesAreSetWhenAskedAndCountZeroDisablesThemAll) {
    Attach();
    ASSERT_EQ(ClipPlanes(1, {{1, 0, 0, 0}, {0, 1, 0, -2}}).Run(), DDI_OK);
    // The mask has one bit per plane, so two planes give binary 11, which is 3.
    EXPECT_EQ(ClipEnable(context->device), 3u);
    EXPECT_EQ(context->clipPlanes, 2u);
    EXPECT_EQ(context->clipFrustumId, DDI_INVALID_ID);
    float plane[4];
    context->device->GetClipPlane(1, plane);
    EXPECT_EQ(plane[3], -2.0f);

    // Stored, not applied: outside a frame, and while the device is lost.
    s_calls.clear();
    ASSERT_EQ(ClipPlanes(0, {{0, 0, 1, 0}}).Run(), DDI_OK);
    context->devLost = 1;
    ASSERT_EQ(ClipPlanes(1, {{0, 0, 1, 0}}).Run(), DDI_OK);
    context->devLost = 0;
    // The call log was cleared just before these two commands, so an empty log shows that neither
    // one touched the device. The newly stored plane replaced the earlier two, yet the device
    // keeps their mask of 3.
    EXPECT_TRUE(s_calls.empty());
    EXPECT_EQ(context->clipPlaneArray.Count(), 1u);
    EXPECT_EQ(ClipEnable(context->device), 3u);

    ASSERT_EQ(ClipPlanes(1, {}).Run(), DDI_OK);
    EXPECT_EQ(ClipEnable(context->device), 0u);
    EXPECT_EQ(context->clipPlanes, 0u);
}

// With the compatibility flag set, the context still counts and stores the three planes, but
// neither the planes nor the enable mask is sent to the device.
TEST_F(Dx9LightTest, WithoutUserClipPlanesThePlanesAreCountedButNeverSet) {
    Attach();
    context->adapter.compatFlags |= DX9_COMPAT_NO_CLIP_PLANES;
    ASSERT_EQ(ClipPlanes(1, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}).Run(), DDI_OK);
    EXPECT_EQ(context->clipPlanes, 3u);
    EXPECT_EQ(context->clipPlaneArray.Count(), 3u);
    EXPECT_EQ(CountCalls("SetClipPlane"), 0u);
    EXPECT_EQ(CountCalls("SetRenderState"), 0u);
}

// The command stores the plane without applying it, and the frustum call then transforms and sets
// it. The first component is 1 + 10 + 27 + 52 = 90. Multiplying from the other side would give 1 +
// 4 + 9 + 16 = 30, so the numbers tell the two conventions apart.
TEST_F(Dx9LightTest, AFrustumMatrixTransformsThePlanesAsRowVectors) {
    Attach();
    ASSERT_EQ(ClipPlanes(0, {{1, 2, 3, 4}}).Run(), DDI_OK);
    Matrix4x4f m{};
    for (u32 i = 0; i < 16; ++i)
        m[i] = float(i + 1);  // row k = (4k + 1 .. 4k + 4)
    Dx9SetClipFrustum(context, &m, 7);
    EXPECT_EQ(context->clipFrustumId, 7);
    float plane[4];
    context->device->GetClipPlane(0, plane);
    // component j = sum over k of plane[k] x m[k][j]
    const float expected[4] = {1 * 1 + 2 * 5 + 3 * 9 + 4 * 13, 1 * 2 + 2 * 6 + 3 * 10 + 4 * 14,
                               1 * 3 + 2 * 7 + 3 * 11 + 4 * 15, 1 * 4 + 2 * 8 + 3 * 12 + 4 * 16};
    for (u32 j = 0; j < 4; ++j)
        EXPECT_EQ(plane[j], expected[j]) << j;
    EXPECT_EQ(ClipEnable(context->device), 1u);

    // A failed call answers 7.
    D3d9InjectFault("SetClipPlane", 1, D3DERR_INVALIDCALL);
    EXPECT_EQ(Dx9ApplyClipPlanes(context, nullptr), DDI_ERR_NOT_SUPPORTED);
    // The failed call has still replaced the frustum id 7 set earlier.
    EXPECT_EQ(context->clipFrustumId, DDI_INVALID_ID);
}

// A valid frustum id needs a matrix, and a null one is accepted just with DDI_INVALID_ID. The bars
// in the pattern are escaped because an unescaped bar means alternation in a regular expression.
TEST(Dx9LightDeathTest, AFrustumWithoutItsMatrixAsserts) {
    Platform::D3d9TestHeadless();
    EXPECT_EXIT(
        {
            ErrorSetHandler(PrintText, 0, 0);
            Buffer().Add(CreateContext()).Run(1);
            Dx9SetClipFrustum(Dx9ContextGet(1), nullptr, 3);
        },
        testing::ExitedWithCode(1), "report frustumId == DDI_INVALID_ID \\|\\| matrix");
}

}  // namespace
