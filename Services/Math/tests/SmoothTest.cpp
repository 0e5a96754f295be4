/*
 * Checks the smoothers against a hand-worked result, against each other and at their limits. Each
 * test fills a smoother in the order smoothTime, value, target, velocity, calls Update with a time
 * step, then reads back value and velocity, which Update changes in place. The scalar form is
 * pinned to the formula first, so it can serve as the reference for the vector forms.
 */
#include <gtest/gtest.h>

#include "Services/Math/Smooth.h"

namespace {

// By hand: omega 2, x 0.2, e = 1 / 1.2213333 = 0.8187773, temp = -0.2,
// value = 1 + (-1 - 0.2) e, velocity = 0.4 e.
TEST(SmoothTest, OneUpdateFollowsTheCubicFormula) {
    SmoothFloat s = {1.0f, 0.0f, 1.0f, 0.0f};
    s.Update(0.1f);
    EXPECT_NEAR(s.value, 0.0174672f, 1e-6);
    EXPECT_NEAR(s.velocity, 0.3275109f, 1e-6);
    EXPECT_EQ(s.target, 1.0f);
    EXPECT_EQ(s.smoothTime, 1.0f);
}

// Every component of the vector forms moves exactly as a scalar smoother would.
TEST(SmoothTest, VectorFormsMatchTheScalarPerComponent) {
    // The last component starts on its target but with velocity 2, so only the velocity can move
    // it.
    const float value[4] = {0, 3, -2, 5}, target[4] = {1, -1, 4, 5}, velocity[4] = {0.5f, 0, -1, 2};
    SmoothCoord4f v4 = {0.3f, {0, 3, -2, 5}, {1, -1, 4, 5}, {0.5f, 0, -1, 2}};
    SmoothCoord3f v3 = {0.3f, {0, 3, -2}, {1, -1, 4}, {0.5f, 0, -1}};
    SmoothCoord2f v2 = {0.3f, {0, 3}, {1, -1}, {0.5f, 0}};
    for (int step = 0; step < 3; ++step) {
        v4.Update(0.05f);
        v3.Update(0.05f);
        v2.Update(0.05f);
    }
    const float* got4 = &v4.value.x;
    const float* got3 = &v3.value.x;
    const float* got2 = &v2.value.x;
    for (int i = 0; i < 4; ++i) {
        SmoothFloat s = {0.3f, value[i], target[i], velocity[i]};
        for (int step = 0; step < 3; ++step)
            s.Update(0.05f);
        // Exact equality: doing the float operations in another order in one form could round
        // differently and fail here.
        EXPECT_EQ(got4[i], s.value) << i;
        EXPECT_EQ((&v4.velocity.x)[i], s.velocity) << i;
        if (i < 3) {
            EXPECT_EQ(got3[i], s.value) << i;
        }
        if (i < 2) {
            EXPECT_EQ(got2[i], s.value) << i;
        }
    }
}

TEST(SmoothTest, ASmoothingTimeOfZeroOrBelowJumpsToTheTarget) {
    for (float time : {0.0f, -1.0f}) {
        SmoothFloat s = {time, 0.0f, 2.0f, 3.0f};
        s.Update(0.1f);
        EXPECT_EQ(s.value, 2.0f);
        EXPECT_EQ(s.velocity, 0.0f);
        SmoothCoord3f c = {time, {0, 0, 0}, {1, 2, 3}, {1, 1, 1}};
        c.Update(0.1f);
        EXPECT_EQ(c.value.z, 3.0f);
        EXPECT_EQ(c.velocity.x, 0.0f);
    }
}

TEST(SmoothTest, SettlesOnTheTargetWithoutOvershoot) {
    SmoothFloat s = {0.5f, 0.0f, 1.0f, 0.0f};
    // 200 steps of 1/60 s cover about 3.3 s, over six smoothing times, enough to come within 1e-4.
    for (int i = 0; i < 200; ++i) {
        s.Update(1.0f / 60);
        ASSERT_LE(s.value, 1.0f);
    }
    EXPECT_NEAR(s.value, 1.0f, 1e-4);
}

}  // namespace
