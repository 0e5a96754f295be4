/*
 * Exercises the transform stacks through their public calls and checks the results in the stacks
 * themselves. The fixture first resets the stacks, because they are process-wide and keep what an
 * earlier test left, then installs hooks that supply the aspect ratio and count the frustum
 * releases. A test then makes a call and reads back the current slot, the push level, the release
 * count and the captured error lines. The projection stack gets the closest look: its inverse is
 * kept on a stack of its own, which has to move in step with it. Refusal tests compare whole
 * stacks byte by byte, so a partial change shows up as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/Platform/Common/Log.h"
#include "Core/Standalone/TestMain/TestErrorLog.h"
#include "Engine/Gr/GrTransform.h"
#include "Engine/Gr/tests/GrTransformReset.h"
#include "Services/Math/Math.h"
#include "Services/Math/tests/MathTestUtil.h"

namespace {

// Raised by the release hook. Tests set it back to 0 after their own preparation, so that they
// count just the calls under test.
unsigned s_releases;
// The aspect hook reads this at the time of the call, so a test can change the aspect after the
// hook is installed.
float s_aspect = 1.0f;

// The reference is to the live stack: one taken at the start of a test shows the indices as later
// calls leave them.
const GrTransformStack& Stack(unsigned id) { return IGrTransformGetStack(id); }
// The result names the slot that is current now. After a call that moves m_matrixIndex it still
// refers to the old slot, so a test that wants to keep a matrix copies it and otherwise asks
// again.
const GrMatrix& Current(unsigned id) { return Stack(id).m_matrix[Stack(id).m_matrixIndex]; }

// Every stack back to its base level with the identity current, hooks installed.
class GrTransformTest : public testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT inside the helper returns from the helper alone; this wrapper makes
        // SetUp stop too.
        ASSERT_NO_FATAL_FAILURE(grtest::TransformStacksReset());
        s_aspect = 1.0f;
        IGrTransformSetAspectHook([] { return s_aspect; });
        IGrTransformSetFrustumReleaseHook([] { ++s_releases; });
        // Cleared after the reset and the hook installation, so a test starts from 0 whatever came
        // before.
        s_releases = 0;
        s_errors.clear();
        LogAddCallback(CaptureLog);
    }
    void TearDown() override {
        LogRemoveCallback(CaptureLog);
        // The hooks go with the fixture, the stacks stay as the test left them. The next SetUp
        // brings them back to base level.
        IGrTransformSetFrustumReleaseHook(nullptr);
        IGrTransformSetAspectHook(nullptr);
    }

    // The largest deviation of projection x inverse projection from the identity.
    static float InverseError() {
        GrMatrix product;
        product.Multiply(Current(GR_TRANSFORM_PROJECTION), Current(GR_TRANSFORM_INVERSE_PROJECTION));
        float worst = 0;
        // The matrix has three rows of four columns. Column 3 is the translation, where the
        // identity has 0, so a wrong translation counts as a deviation too.
        for (unsigned i = 0; i < 3; ++i)
            for (unsigned j = 0; j < 4; ++j)
                worst = fmaxf(worst, fabsf(product.At(i, j) - (i == j ? 1.0f : 0.0f)));
        return worst;
    }
};

// Covers how slots are used: a push marks the current slot, and the first change after it goes
// into the slot above, which is why a pop can restore the old matrix by index alone.
TEST_F(GrTransformTest, PushTranslatePopUsesSlotsWithoutCopies) {
    const GrTransformStack& s = Stack(GR_TRANSFORM_WORLD);
    // Starting from a rotation makes the order of the products visible: with an identity, a
    // translation applied on the wrong side would give the same point.
    ASSERT_TRUE(GrTransformRotate(GR_TRANSFORM_WORLD, 0.7f, {0, 0, 1}));
    GrMatrix pushed = Current(GR_TRANSFORM_WORLD);
    unsigned slot = s.m_matrixIndex;

    ASSERT_TRUE(GrTransformPush(GR_TRANSFORM_WORLD));
    ASSERT_TRUE(GrTransformTranslate(GR_TRANSFORM_WORLD, {1, 2, 3}));
    EXPECT_EQ(s.m_matrixIndex, slot + 1);  // the pushed slot is copied up, not written
    // The new translation acts before the pushed matrix, so the origin lands where that matrix
    // sends (1, 2, 3).
    ExpectNear(Current(GR_TRANSFORM_WORLD).TransformPoint({0, 0, 0}), pushed.TransformPoint({1, 2, 3}), 1e-6f);
    ASSERT_TRUE(GrTransformTranslate(GR_TRANSFORM_WORLD, {1, 0, 0}));
    EXPECT_EQ(s.m_matrixIndex, slot + 1);  // unprotected: changed in place
    // The two translations add up to (1, 2, 3) + (1, 0, 0) = (2, 2, 3) in the space of the pushed
    // matrix.
    ExpectNear(Current(GR_TRANSFORM_WORLD).TransformPoint({0, 0, 0}), pushed.TransformPoint({2, 2, 3}), 1e-6f);

    ASSERT_TRUE(GrTransformPop(GR_TRANSFORM_WORLD, 1));
    EXPECT_EQ(s.m_matrixIndex, slot);
    // Compared as bytes, not within a tolerance: the pushed slot must come back untouched, not be
    // recomputed.
    EXPECT_EQ(memcmp(&Current(GR_TRANSFORM_WORLD), &pushed, sizeof(GrMatrix)), 0);

    ASSERT_TRUE(GrTransformPush(GR_TRANSFORM_WORLD));
    // Several changes above the pushed slot, so that the identity has something to fall back from.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(GrTransformScale(GR_TRANSFORM_WORLD, {2, 2, 2}));
    ASSERT_TRUE(GrTransformIdentity(GR_TRANSFORM_WORLD));
    // The identity needs none of this level's earlier matrices, so it takes the slot right above
    // the pushed one, however far the scales had climbed.
    EXPECT_EQ(s.m_matrixIndex, s.m_push[s.m_pushIndex] + 1);
    EXPECT_EQ(Current(GR_TRANSFORM_WORLD).m_flags, 0u);

    // PushPop(1) returns to the matrix of the last push and keeps the level.
    ASSERT_TRUE(GrTransformPushPop(GR_TRANSFORM_WORLD, 1));
    EXPECT_EQ(s.m_pushIndex, 1u);
    EXPECT_EQ(memcmp(&Current(GR_TRANSFORM_WORLD), &pushed, sizeof(GrMatrix)), 0);
    EXPECT_EQ(s_releases, 0u);  // world changes keep the frustum
}

// There are two separate limits: push levels, and matrix slots shared by the levels. Reaching one
// does not mean reaching the other.
TEST_F(GrTransformTest, LevelsAndSlotsRunOut) {
    const GrTransformStack& s = Stack(GR_TRANSFORM_PROJECTION);
    // From level 0, 29 pushes succeed and the 30th is refused with the level unchanged.
    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(GrTransformPush(GR_TRANSFORM_PROJECTION)) << i;
    EXPECT_FALSE(GrTransformPush(GR_TRANSFORM_PROJECTION));
    EXPECT_EQ(s.m_pushIndex, 29u);
    // Pushing the projection pushes its inverse as well, and the refused push moved neither.
    EXPECT_EQ(Stack(GR_TRANSFORM_INVERSE_PROJECTION).m_pushIndex, 29u);
    ASSERT_TRUE(GrTransformPop(GR_TRANSFORM_PROJECTION, 29));

    // A rotation takes a new slot even where nothing is pushed, so the index climbs to the last
    // one, 95. The loop relies on that: if rotations worked in place, it would not end.
    while (s.m_matrixIndex + 1 < GrTransformStack::MATRIX_COUNT)
        ASSERT_TRUE(GrTransformRotate(GR_TRANSFORM_PROJECTION, 0.1f, {1, 0, 0}));
    EXPECT_EQ(s.m_matrixIndex, 95u);
    // A scale needs a new slot as a rotation does, while the translation below can still change
    // the last slot.
    EXPECT_FALSE(GrTransformScale(GR_TRANSFORM_PROJECTION, {2, 2, 2}));
    ASSERT_TRUE(GrTransformTranslate(GR_TRANSFORM_PROJECTION, {1, 0, 0}));  // in place
    // The push itself needs no slot. It does protect slot 95, so the same translation that just
    // worked now needs slot 96 and fails.
    ASSERT_TRUE(GrTransformPush(GR_TRANSFORM_PROJECTION));
    EXPECT_FALSE(GrTransformTranslate(GR_TRANSFORM_PROJECTION, {1, 0, 0}));  // the pushed slot needs a copy
    EXPECT_EQ(s.m_matrixIndex, 95u);
    // One line per refused call, in call order; the calls that succeeded logged nothing.
    EXPECT_EQ(ErrorTexts(), (std::vector<std::string>{"GrTransformPush: the stack has no room for another push",
                                                  "GrTransformScale: the stack has no room for another matrix",
                                                  "GrTransformTranslate: the stack has no room for another matrix"}));
}

// The camera load leaves the matrices of the identity and the two products, pushes
// nothing (so it works under every level), and refuses as a whole when a stack is full.
TEST_F(GrTransformTest, LoadLookAtWorksUnderEveryPushLevel) {
    const Coord3f eye = {1, 2, -5}, target = {0, 0.5f, 3}, up = {0, 1, 0};
    // Set before both ways of building the camera, since the perspective depends on the aspect and
    // the results are compared bit for bit.
    s_aspect = 1.6f;
    // The reference result, built from separate calls, each product on a fresh identity.
    ASSERT_TRUE(GrTransformIdentity(GR_TRANSFORM_VIEW));
    ASSERT_TRUE(GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, up));
    ASSERT_TRUE(GrTransformIdentity(GR_TRANSFORM_PROJECTION));
    ASSERT_TRUE(GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.3f, 1000));
    // Copies, because the reset below changes the stacks they come from.
    const GrMatrix view = Current(GR_TRANSFORM_VIEW), projection = Current(GR_TRANSFORM_PROJECTION),
                   inverse = Current(GR_TRANSFORM_INVERSE_PROJECTION);
    ASSERT_NO_FATAL_FAILURE(grtest::TransformStacksReset());
    // Both stacks go to the deepest level, where a load that pushed would be refused. A different
    // translation is made before each push: 0 at the base level, then 1 to 28.
    for (unsigned id : {GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION})
        for (int i = 0; i < 29; ++i) {
            ASSERT_TRUE(GrTransformTranslate(id, {float(i), 0, 0}));
            ASSERT_TRUE(GrTransformPush(id));
        }
    // The preparation above dropped the frustum as well, and those releases must not count for the
    // load.
    s_releases = 0;
    ASSERT_TRUE(GrTransformLoadLookAt(eye, target, up, 1.3f, 1000));
    EXPECT_GT(s_releases, 0u) << "the frustum of the old matrices is dropped";
    // The comparison takes in m_flags too, so the load has to leave the same flags as the separate
    // calls, not just the same numbers.
    EXPECT_EQ(memcmp(&Current(GR_TRANSFORM_VIEW), &view, sizeof(GrMatrix)), 0);
    EXPECT_EQ(memcmp(&Current(GR_TRANSFORM_PROJECTION), &projection, sizeof(GrMatrix)), 0);
    EXPECT_EQ(memcmp(&Current(GR_TRANSFORM_INVERSE_PROJECTION), &inverse, sizeof(GrMatrix)), 0);
    for (unsigned id : {GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION, GR_TRANSFORM_INVERSE_PROJECTION})
        EXPECT_EQ(Stack(id).m_pushIndex, 29u) << id;
    ASSERT_TRUE(GrTransformPop(GR_TRANSFORM_VIEW, 29));
    ASSERT_TRUE(GrTransformPop(GR_TRANSFORM_PROJECTION, 29));
    // The base level was translated by i = 0, the levels above it by 1 to 28, so 0 here means that
    // the pops reached the right matrix.
    EXPECT_EQ(Current(GR_TRANSFORM_VIEW).At(0, 3), 0.0f) << "the base level's matrix came back";

    // A full projection stack refuses the load: the view stack, which has room, keeps its matrix too.
    while (Stack(GR_TRANSFORM_PROJECTION).m_matrixIndex + 1 < GrTransformStack::MATRIX_COUNT)
        ASSERT_TRUE(GrTransformRotate(GR_TRANSFORM_PROJECTION, 0.1f, {1, 0, 0}));
    // With the last slot pushed, not even a change in place is possible, so the load finds no room
    // on this stack.
    ASSERT_TRUE(GrTransformPush(GR_TRANSFORM_PROJECTION));
    // Whole stacks, so that the check covers indices, push marks and unused slots besides the
    // current matrices.
    GrTransformStack before[GR_TRANSFORM_STACKS];
    for (unsigned id = 0; id < GR_TRANSFORM_STACKS; ++id)
        before[id] = Stack(id);
    s_errors.clear();
    EXPECT_FALSE(GrTransformLoadLookAt(eye, target, up, 1.3f, 1000));
    // The message names the load itself and appears once: the room is checked for the load as a
    // whole, not by the steps it stands for.
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"GrTransformLoadLookAt: the stack has no room for another matrix"});
    // The view comes out unchanged although it had room, so the load must know that both stacks
    // have room before it writes to either.
    for (unsigned id = 0; id < GR_TRANSFORM_STACKS; ++id)
        EXPECT_EQ(memcmp(&before[id], &Stack(id), sizeof(GrTransformStack)), 0) << id;
}

// Each refused call has to log exactly one message, keep the frustum and leave the stacks as they
// were.
TEST_F(GrTransformTest, BadArgumentsAreRefusedWithoutAChange) {
    // Gives the projection and its inverse contents other than the identity, so that a refused
    // call which reset them would be noticed. No push is made, so a single pop or an invert is
    // already one too many.
    ASSERT_TRUE(GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.0f, 100));
    float nan = NAN;
    // A call that builds on another reports under the inner name: the camera load fails with the
    // look-at or perspective messages, and an invert without a push with the pop message.
    struct Case {
        std::function<bool()> call;
        // The full text is compared, numbers included. The basis message, for example, prints
        // squared lengths: a row of length 1.5 appears as 2.25.
        const char* error;
    } cases[] = {
        {[] { return GrTransformTranslate(3, {1, 0, 0}); }, "GrTransformTranslate: no such transform stack"},
        {[] { return GrTransformPop(GR_TRANSFORM_WORLD, 0); }, "GrTransformPop: the pop count is 0"},
        {[] { return GrTransformPop(GR_TRANSFORM_PROJECTION, 1); }, "GrTransformPop: more pops than pushes"},
        {[] { return GrTransformInvert(GR_TRANSFORM_VIEW); }, "GrTransformInvert: more pops than pushes"},
        {[] { return GrTransformRotate(GR_TRANSFORM_VIEW, 1, {1, 1, 0}); },
         "GrTransformRotate: the axis (1, 1, 0) is not of unit length"},
        {[] { return GrTransformLookAt(GR_TRANSFORM_VIEW, {0, 0, 0}, {0, 0, 1}, {0, 2, 0}); },
         "GrTransformLookAt: the up vector (0, 2, 0) is not of unit length"},
        {[] { return GrTransformLookAt(GR_TRANSFORM_VIEW, {1, 1, 1}, {1, 1, 1}, {0, 1, 0}); },
         "GrTransformLookAt: the eye and the target are the same point (1, 1, 1)"},
        {[] { return GrTransformLookAt(GR_TRANSFORM_VIEW, {0, 0, -30}, {0, 0, 0}, {0, 0, -1}); },
         "GrTransformLookAt: the up vector (0, 0, -1) is parallel to the view direction"},
        {[] { return GrTransformBasis(GR_TRANSFORM_PROJECTION, {1, 0, 0, 0}, {0, 1.5f, 0, 0}, {0, 0, 1, 0}); },
         "GrTransformBasis: Invalid or unset transform.  Magnitude = (1.000000,2.250000,1.000000)"},
        {[] { return GrTransformScale(GR_TRANSFORM_PROJECTION, {1, 0, 1}); },
         "GrTransformScale: the scale (1, 0, 1) has a part that is not above 0"},
        {[] { return GrTransformScale(GR_TRANSFORM_VIEW, {1, 1, 1}); },
         "GrTransformScale: the view stack takes no scale or projection"},
        {[] { return GrTransformScaleUniform(GR_TRANSFORM_WORLD, 20000); },
         "GrTransformScaleUniform: the scale is not below 10000"},
        {[] { return GrTransformTransformation(GR_TRANSFORM_PROJECTION, {0, 0, 0}, {0, 0, 0}, -1); },
         "GrTransformTransformation: the scale is not above 0"},
        {[] { return GrTransformOrtho(GR_TRANSFORM_PROJECTION, {-1, -1, 1, 1}, 0); }, "GrTransformOrtho: the depth is 0"},
        {[] { return GrTransformOrtho(GR_TRANSFORM_PROJECTION, {1, -1, 1, 1}, 5); },
         "GrTransformOrtho: the rectangle has no width"},
        {[] { return GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-1, 2, 1, 2}, 5); },
         "GrTransformPerspectiveOffCenter: the rectangle has no height"},
        {[] { return GrTransformPerspectiveOffCenter(GR_TRANSFORM_VIEW, {-1, -1, 1, 1}, 5); },
         "GrTransformPerspectiveOffCenter: the view stack takes no scale or projection"},
        {[] { return GrTransformPerspective(GR_TRANSFORM_PROJECTION, 0, 5); },
         "GrTransformPerspective: tan(fieldOfView / 2) is finite and non-zero"},
        {[nan] { return GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1, nan); },
         "GrTransformPerspective: arguments are finite"},
        {[nan] { return GrTransformTranslate(GR_TRANSFORM_PROJECTION, {0, nan, 0}); },
         "GrTransformTranslate: arguments are finite"},
        {[] { return GrTransformRemap(GR_TRANSFORM_PROJECTION, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0}, {1, 1}, false); },
         "GrTransformRemap: the source rectangle has no width"},
        {[] { return GrTransformLoadLookAt({0, 0, 0}, {0, 0, 1}, {0, 2, 0}, 1, 100); },
         "GrTransformLookAt: the up vector (0, 2, 0) is not of unit length"},
        {[] { return GrTransformLoadLookAt({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0, 100); },
         "GrTransformPerspective: tan(fieldOfView / 2) is finite and non-zero"},
        {[] { return GrTransformLoadLookAt({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1, 0); },
         "GrTransformPerspectiveOffCenter: the depth is 0"},
        {[] { return GrTransformSet(GR_TRANSFORM_VIEW, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}); },
         "GrTransformSet: only the world stack is set or read as a basis"},
        {[] {
             Coord4f x, y, z;
             return GrTransformGet(GR_TRANSFORM_PROJECTION, &x, &y, &z);
         },
         "GrTransformGet: only the world stack is set or read as a basis"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, so a failure is reported for the case that caused it and does
        // not spread to the later ones.
        GrTransformStack before[GR_TRANSFORM_STACKS];
        for (unsigned id = 0; id < GR_TRANSFORM_STACKS; ++id)
            before[id] = Stack(id);
        s_errors.clear();
        s_releases = 0;
        EXPECT_FALSE(c.call()) << c.error;
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{c.error});
        EXPECT_EQ(s_releases, 0u) << c.error;
        // This matters most for the camera loads whose view part is valid and whose projection
        // part is not: the view must not be written before the projection arguments are checked.
        for (unsigned id = 0; id < GR_TRANSFORM_STACKS; ++id)
            EXPECT_EQ(memcmp(&before[id], &Stack(id), sizeof(GrTransformStack)), 0) << c.error << " stack " << id;
    }
}

TEST_F(GrTransformTest, InverseProjectionFollowsEveryOperation) {
    // Gives the later step that multiplies by the inverse view a view other than the identity.
    ASSERT_TRUE(GrTransformLookAt(GR_TRANSFORM_VIEW, {1, 2, 3}, {4, 2, 7}, {0, 1, 0}));
    EXPECT_EQ(s_releases, 1u);  // the view counts for the frustum too
    // About 0.7071, which makes the basis rows (k, 0, k) and (-k, 0, k) of length 1, since k * k +
    // k * k = 1. Other lengths would be refused.
    float k = 1.0f / sqrtf(2.0f);
    // The steps run in order on one stack, each on the matrix the last one left. The two pushes
    // matter: invert, push pop and pop need a level to work on. One push is left at the end for
    // the next reset.
    struct Step {
        const char* name;
        std::function<bool()> call;
    } steps[] = {
        {"push", [] { return GrTransformPush(GR_TRANSFORM_PROJECTION); }},
        {"off-centre", [] { return GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-2, -1, 3, 2}, 10); }},
        {"translate", [] { return GrTransformTranslate(GR_TRANSFORM_PROJECTION, {0.5f, -1, 2}); }},
        {"translate in place", [] { return GrTransformTranslate(GR_TRANSFORM_PROJECTION, {1, 1, 1}); }},
        {"rotate", [] { return GrTransformRotate(GR_TRANSFORM_PROJECTION, 0.4f, {0, 0.6f, 0.8f}); }},
        {"scale", [] { return GrTransformScale(GR_TRANSFORM_PROJECTION, {2, 0.5f, 3}); }},
        {"scale uniform", [] { return GrTransformScaleUniform(GR_TRANSFORM_PROJECTION, 1.5f); }},
        {"scale translate", [] { return GrTransformScaleTranslate(GR_TRANSFORM_PROJECTION, {1, 2, 0.5f}, {1, 0, -1}); }},
        {"push again", [] { return GrTransformPush(GR_TRANSFORM_PROJECTION); }},
        {"transformation",
         [] { return GrTransformTransformation(GR_TRANSFORM_PROJECTION, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, 2); }},
        {"look at", [] { return GrTransformLookAt(GR_TRANSFORM_PROJECTION, {0, 0, -3}, {1, 0, 0}, {0, 1, 0}); }},
        {"basis",
         [k] { return GrTransformBasis(GR_TRANSFORM_PROJECTION, {k, 0, k, 1}, {0, 1, 0, 2}, {-k, 0, k, 3}); }},
        {"invert", [] { return GrTransformInvert(GR_TRANSFORM_PROJECTION); }},
        {"ortho", [] { return GrTransformOrtho(GR_TRANSFORM_PROJECTION, {-4, -3, 2, 5}, 20); }},
        {"remap", [] {
             return GrTransformRemap(GR_TRANSFORM_PROJECTION, {-1, -1, 1, 1}, {0, 0, 4, 2}, {0.5f, 0}, {1, 2}, false);
         }},
        {"remap perspective", [] {
             return GrTransformRemap(GR_TRANSFORM_PROJECTION, {-1, -1, 1, 1}, {-1, -1, 2, 1}, {0, 0}, {1, 1}, true);
         }},
        {"multiply inverse view", [] { return GrTransformMultiplyInverseView(GR_TRANSFORM_PROJECTION); }},
        {"strip translation", [] { return GrTransformStrip(GR_TRANSFORM_PROJECTION, GR_MATRIX_STRIP_TRANSLATION); }},
        {"push pop", [] { return GrTransformPushPop(GR_TRANSFORM_PROJECTION, 1); }},
        {"perspective", [] { return GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.2f, 50); }},
        {"pop", [] { return GrTransformPop(GR_TRANSFORM_PROJECTION, 1); }},
        {"identity", [] { return GrTransformIdentity(GR_TRANSFORM_PROJECTION); }},
    };
    for (const Step& step : steps) {
        unsigned releases = s_releases;
        ASSERT_TRUE(step.call()) << step.name;
        // The matrix and its inverse are changed separately, so errors could build up over the
        // steps; the product has to stay near the identity after each of them.
        EXPECT_LT(InverseError(), 1e-5f) << step.name;
        // Exactly one release per step, for pushes as well, so a step made of several products
        // must not drop the frustum more than once.
        EXPECT_EQ(s_releases, releases + 1) << step.name;
        EXPECT_EQ(Stack(GR_TRANSFORM_INVERSE_PROJECTION).m_pushIndex, Stack(GR_TRANSFORM_PROJECTION).m_pushIndex)
            << step.name;
    }
    EXPECT_TRUE(s_errors.empty());
}

// The field of view is measured across the diagonal of the screen, so the half extents follow from
// the aspect a as a / sqrt(a * a + 1) and 1 / sqrt(a * a + 1).
TEST_F(GrTransformTest, PerspectiveSpansTheDiagonal) {
    struct Case {
        // For aspect 2 these are about 0.894 and 0.447. Their squares add up to 1, which puts the
        // corner of the screen at the full half angle.
        float aspect, w, h;  // half extents at depth d over t d
    } cases[] = {{1, 1 / sqrtf(2), 1 / sqrtf(2)}, {2, 2 / sqrtf(5), 1 / sqrtf(5)}};
    float fov = 1.3f, d = 100, t = tanf(fov / 2);
    for (const Case& c : cases) {
        s_aspect = c.aspect;
        // A perspective multiplies onto the current matrix, so the previous case has to be cleared
        // first.
        ASSERT_TRUE(GrTransformIdentity(GR_TRANSFORM_PROJECTION));
        ASSERT_TRUE(GrTransformPerspective(GR_TRANSFORM_PROJECTION, fov, d));
        const GrMatrix& inverse = Current(GR_TRANSFORM_INVERSE_PROJECTION);
        // The inverse takes the screen edge back to the half width at the far depth: for aspect 1
        // about 0.7071 * 0.7602 * 100 = 53.8.
        EXPECT_NEAR(inverse.At(0, 0), c.w * t * d, 1e-3f) << c.aspect;
        EXPECT_NEAR(inverse.At(1, 1), c.h * t * d, 1e-3f) << c.aspect;
        // The non-uniform flag is expected for aspect 1 too, where x and y are scaled alike but
        // the depth is not.
        EXPECT_EQ(Current(GR_TRANSFORM_PROJECTION).m_flags, GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
        Coord2f tangents;
        ASSERT_TRUE(GrTransformGetHalfAngleTangents(&tangents));
        // The same extents without the depth, about 0.538 for aspect 1.
        EXPECT_NEAR(tangents.x, c.w * t, 1e-6f);
        EXPECT_NEAR(tangents.y, c.h * t, 1e-6f);
    }
}

TEST_F(GrTransformTest, ScreenQueriesFollowTheCamera) {
    // Eye at (1, 2, 3) looking along +x with y up: right is up x forward = -z.
    ASSERT_TRUE(GrTransformLookAt(GR_TRANSFORM_VIEW, {1, 2, 3}, {11, 2, 3}, {0, 1, 0}));
    // Spans 40 by 20 units at depth 100, so the screen corner (1, 1) lies 20 to the right and 10
    // up at the far end.
    ASSERT_TRUE(GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-20, -10, 20, 10}, 100));
    Coord3f p;
    // With true the point lies at the far depth: the screen centre is 100 along +x from the eye,
    // at (101, 2, 3).
    ASSERT_TRUE(GrTransformScreenToWorld(&p, 0, 0, true));
    ExpectNear(p, {101, 2, 3}, 1e-3f);
    ASSERT_TRUE(GrTransformScreenToWorld(&p, 1, 1, true));
    // 10 up gives y = 2 + 10, and 20 to the right, which is -z here, gives z = 3 - 20.
    ExpectNear(p, {101, 12, -17}, 1e-3f);
    ASSERT_TRUE(GrTransformScreenToWorld(&p, 1, 1, false));
    // With false the point lies on the same ray at 1/8192 of the far depth, about 0.0122 in front
    // of the eye.
    ExpectNear(p, {1 + 100.0f / 8192, 2 + 10.0f / 8192, 3 - 20.0f / 8192}, 1e-5f);

    Coord3f ray;
    ASSERT_TRUE(GrTransformScreenRay(&ray, 1, 0));
    float n = sqrtf(100 * 100 + 20 * 20);
    // The ray is a direction of length 1: (100, 0, -20) over its length of about 101.98, without
    // the eye position. The tolerance is wider than for the points.
    ExpectNear(ray, {100 / n, 0, -20 / n}, 0.005f);

    // Project the far point back: the 4x4 form gives clip w = view depth.
    Coord3f world[] = {{101, 12, -17}};
    ASSERT_TRUE(GrTransformCoord(GR_TRANSFORM_VIEW, false, 1, world));
    // The world point in view space: 20 right, 10 up, 100 deep.
    ExpectNear(world[0], {20, 10, 100}, 1e-3f);
    Coord4f clip[] = {{world[0].x, world[0].y, world[0].z, 1}};
    ASSERT_TRUE(GrTransformProject(1, clip));
    // Dividing by w gives the screen position, so the corner comes back as (1, 1) and the round
    // trip closes.
    EXPECT_NEAR(clip[0].x / clip[0].w, 1, 1e-5f);
    EXPECT_NEAR(clip[0].y / clip[0].w, 1, 1e-5f);
    EXPECT_NEAR(clip[0].w, 100, 1e-3f);

    Matrix4x4f view, projection;
    ASSERT_TRUE(GrTransformGetFrustum(&view, &projection));
    const GrMatrix& v = Current(GR_TRANSFORM_VIEW);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 4; ++c)
            EXPECT_EQ(view[4 * c + r], v.At(r, c));
    EXPECT_EQ(view[15], 1.0f);
    // Element 11 is row 3 of column 2: it carries the view depth into w.
    EXPECT_EQ(projection[11], 1.0f);

    // A projection turned away from perspective has no 4x4 form.
    ASSERT_TRUE(GrTransformRotate(GR_TRANSFORM_PROJECTION, MATH_PI / 2, {1, 0, 0}));
    EXPECT_FALSE(GrTransformProject(1, clip));
    EXPECT_FALSE(GrTransformGetFrustum(&view, &projection));
}

TEST_F(GrTransformTest, CoordAndVectorInverse) {
    // The setups do not clear their stack, so the second world case works on the product of both
    // transformations.
    struct Case {
        unsigned stack;
        std::function<bool()> setup;
    } cases[] = {
        {GR_TRANSFORM_WORLD, [] { return GrTransformTransformation(GR_TRANSFORM_WORLD, {1, 2, 3}, {0.3f, 0, 1}, 2); }},
        {GR_TRANSFORM_WORLD, [] { return GrTransformScaleTranslate(GR_TRANSFORM_WORLD, {1, 2, 4}, {1, 2, 3}); }},
        {GR_TRANSFORM_VIEW, [] { return GrTransformOrtho(GR_TRANSFORM_VIEW, {-1, -2, 3, 4}, 10); }},
        {GR_TRANSFORM_PROJECTION,
         [] { return GrTransformPerspectiveOffCenter(GR_TRANSFORM_PROJECTION, {-1, -2, 3, 4}, 10); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.setup());
        Coord3f original = {0.5f, -1.5f, 2.5f};
        // One copy goes through as a point, the other as a vector. Both have to return to the
        // start when the inverse is applied.
        Coord3f points[2] = {original, original};
        ASSERT_TRUE(GrTransformCoord(c.stack, false, 1, points));
        ASSERT_TRUE(GrTransformVector(c.stack, false, 1, points + 1));
        ASSERT_TRUE(GrTransformCoord(c.stack, true, 1, points));
        ASSERT_TRUE(GrTransformVector(c.stack, true, 1, points + 1));
        ExpectNear(points[0], original, 1e-5f);
        ExpectNear(points[1], original, 1e-5f);
    }
    // The stack number is checked even when there are no points to transform.
    EXPECT_FALSE(GrTransformCoord(4, false, 0, nullptr));
    EXPECT_EQ(GrTransformGetMatrix(3), nullptr);
}

TEST_F(GrTransformTest, SetGetAndSetMatrix) {
    // The first three values of each row are a quarter turn about z scaled by 2; the fourth is the
    // translation (1, 2, 3).
    Coord4f x = {0, 2, 0, 1}, y = {-2, 0, 0, 2}, z = {0, 0, 2, 3};
    ASSERT_TRUE(GrTransformSet(GR_TRANSFORM_WORLD, x, y, z));
    // The flags are worked out from the rows. Each row has length 2, so the scale is uniform and
    // the non-uniform flag stays off.
    EXPECT_EQ(GrTransformGetMatrix(GR_TRANSFORM_WORLD)->m_flags, GR_MATRIX_ROTATE | GR_MATRIX_SCALE);
    Coord4f rows[3];
    ASSERT_TRUE(GrTransformGet(GR_TRANSFORM_WORLD, &rows[0], &rows[1], &rows[2]));
    Coord4f expected[3] = {x, y, z};
    EXPECT_EQ(memcmp(rows, expected, sizeof(rows)), 0);

    GrMatrix m;
    // The flag does not fit the rows on purpose of the check below: the comparison includes
    // m_flags, so a raw set has to keep the flags as given and not work them out again.
    m.SetRows(x, y, z, GR_MATRIX_SHEAR);
    ASSERT_TRUE(GrTransformSetMatrix(GR_TRANSFORM_PROJECTION, m));
    EXPECT_EQ(memcmp(GrTransformGetMatrix(GR_TRANSFORM_PROJECTION), &m, sizeof(m)), 0);
    EXPECT_EQ(s_releases, 0u);  // a raw set neither drops the frustum nor touches the inverse
    // Still the identity from the reset, so after a raw set the two projection stacks no longer
    // belong together.
    EXPECT_EQ(Current(GR_TRANSFORM_INVERSE_PROJECTION).m_flags, 0u);
}

TEST_F(GrTransformTest, RemapMapsTheSourceOntoTheTarget) {
    ASSERT_TRUE(GrTransformRemap(GR_TRANSFORM_WORLD, {-1, -1, 1, 1}, {0, 0, 4, 2}, {0, 0}, {1, 1}, false));
    // The source is 2 by 2 and the target 4 by 2, so x is scaled by 2 and y by 1, which makes the
    // scale non-uniform.
    EXPECT_EQ(Current(GR_TRANSFORM_WORLD).m_flags, GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE);
    Coord3f corners[] = {{-1, -1, 7}, {1, 1, 7}};
    ASSERT_TRUE(GrTransformCoord(GR_TRANSFORM_WORLD, false, 2, corners));
    // x maps to 2x + 2 and y to y + 1, so (-1, -1) goes to (0, 0) and (1, 1) to (4, 2). The depth
    // of 7 passes through unchanged.
    ExpectNear(corners[0], {0, 0, 7}, 1e-6f);
    ExpectNear(corners[1], {4, 2, 7}, 1e-6f);
}

}  // namespace
